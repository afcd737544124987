-- Checks for Lua-level tests.  A failing check raises an error that names
-- the line of the test file, so the runner can print it as one line.
local check = {}

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

local function fail(level, what, text)
  error((what and (what .. ": ") or "") .. text, level + 1)
end

-- check.eq(actual, expected, what): primitive equality (==).
function check.eq(actual, expected, what)
  if actual ~= expected then
    fail(2, what, "expected " .. show(expected) .. ", got " .. show(actual))
  end
end

-- check.truthy(value, what)
function check.truthy(value, what)
  if not value then fail(2, what, "expected a true value, got " .. show(value)) end
end

-- check.errors(fn, text, what): fn must raise an error whose message
-- contains text (plain, not a pattern).  Returns the message.
function check.errors(fn, text, what)
  local ok, err = pcall(fn)
  if ok then fail(2, what, "expected an error containing " .. show(text) .. ", got none") end
  if text and not string.find(tostring(err), text, 1, true) then
    fail(2, what, "expected an error containing " .. show(text) .. ", got " .. show(err))
  end
  return err
end

-- check.cases(cases, fn): calls fn(case) for every case of the list; a
-- failure names the case (its `name` field, or its index).
function check.cases(cases, fn)
  for i, case in ipairs(cases) do
    local ok, err = pcall(fn, case)
    if not ok then
      error("case " .. show(case.name or i) .. ": " .. tostring(err), 0)
    end
  end
end

return check
