-- What a script finds after the library-opening routine: the globals, the
-- contents of each library, package.loaded, versions, numbers and the
-- compatibility settings of the interpreter.

local function sorted_keys(t)
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = tostring(k) end
  table.sort(keys)
  return table.concat(keys, " ")
end

local function words(text)
  local list = {}
  for w in string.gmatch(text, "%S+") do list[#list + 1] = w end
  table.sort(list)
  return table.concat(list, " ")
end

-- The globals of a fresh interpreter, exactly (the runner's own globals are
-- not in it).
local ok, globals = testenv.fresh([[
  local keys = {}
  for k in pairs(_G) do keys[#keys + 1] = k end
  table.sort(keys)
  return table.concat(keys, " ")
]])
check.truthy(ok, globals)
check.eq(globals, words([[
  assert collectgarbage dofile error gcinfo getfenv getmetatable loadfile load
  loadstring next pcall print rawequal rawget rawset select setfenv setmetatable
  tonumber tostring type unpack xpcall _G _VERSION ipairs pairs newproxy coroutine
  package module require table io os string math debug mime gd]]), "globals")

-- The function tables of each library, exactly.
check.cases({
  {name = "coroutine", t = coroutine, keys = "create resume running status wrap yield"},
  {name = "package", t = package, keys = "loadlib seeall path cpath config loaded preload loaders"},
  {name = "table", t = table, keys = "concat foreach foreachi getn maxn insert remove setn sort"},
  {name = "io", t = io, keys = [[close flush input lines open output popen read tmpfile type
    write stdin stdout stderr]]},
  {name = "os", t = os, keys = [[clock date difftime execute exit getenv remove rename
    setlocale time tmpname]]},
  {name = "string", t = string, keys = [[byte char dump find format gfind gmatch gsub len
    lower match rep reverse sub upper]]},
  {name = "math", t = math, keys = [[abs acos asin atan2 atan ceil cosh cos deg exp floor
    fmod frexp ldexp log10 log max min modf pow rad random randomseed sinh sin sqrt tanh
    tan pi huge mod]]},
  {name = "debug", t = debug, keys = [[debug getfenv gethook getinfo getlocal getregistry
    getmetatable getupvalue setfenv sethook setlocal setmetatable setupvalue traceback]]},
  {name = "mime", t = mime, keys = "dot b64 eol qp qpwrp unb64 unqp wrp _VERSION"},
}, function(c)
  check.eq(sorted_keys(c.t), words(c.keys), c.name)
end)

-- File methods and string methods.
local file_methods = getmetatable(io.stdout).__index
for _, m in ipairs({"close", "flush", "lines", "read", "seek", "setvbuf", "write"}) do
  check.eq(type(file_methods[m]), "function", "file method " .. m)
end
check.eq(getmetatable("").__index, string, "string methods")
check.eq(("abc"):upper(), "ABC", "string method call")

-- package.loaded holds every library under its global name, and nothing else.
check.eq(sorted_keys(package.loaded), words(
  "_G coroutine package table io os string math debug mime gd"), "package.loaded")
check.cases({
  {name = "_G", t = _G}, {name = "coroutine", t = coroutine}, {name = "package", t = package},
  {name = "table", t = table}, {name = "io", t = io}, {name = "os", t = os},
  {name = "string", t = string}, {name = "math", t = math}, {name = "debug", t = debug},
  {name = "mime", t = mime}, {name = "gd", t = gd},
}, function(c)
  check.eq(package.loaded[c.name], c.t, "package.loaded." .. c.name)
  check.eq(require(c.name), c.t, "require '" .. c.name .. "'")
end)
check.eq(package.loaded.mime_core, nil, "package.loaded.mime_core")

-- Versions.
check.eq(_VERSION, "Lua 5.1", "_VERSION")
check.eq(mime._VERSION, "MIME 1.0.2", "mime._VERSION")
check.eq(gd.VERSION, "lua-gd 2.0.33r2", "gd.VERSION")

-- Numbers are doubles written with "%.14g" by tostring, concatenation and
-- io.write.
check.eq(tostring(1 / 3), "0.33333333333333", "tostring(1/3)")
check.eq(tostring(2 ^ 53), "9.007199254741e+15", "tostring(2^53)")
check.eq("" .. 1 / 3, "0.33333333333333", "concatenation")
check.eq(2 ^ 53 + 1, 2 ^ 53, "53-bit mantissa")
check.eq(tonumber("0x10"), 16, "hexadecimal text")
do
  local f = assert(io.open("numbers.txt", "w"))
  f:write(1 / 3, " ", 2 ^ 53, " ", 100, " ", -0.5)
  f:close()
  f = assert(io.open("numbers.txt"))
  check.eq(f:read("*a"), "0.33333333333333 9.007199254741e+15 100 -0.5", "io.write")
  f:close()
end

-- Compatibility settings.
check.eq(math.mod, math.fmod, "math.mod is math.fmod")
check.eq(math.mod(7, 3), 1, "math.mod(7, 3)")
check.eq(string.gfind, string.gmatch, "string.gfind is string.gmatch")
do
  local seen = {}
  for w in string.gfind("one two three", "%a+") do seen[#seen + 1] = w end
  check.eq(table.concat(seen, ","), "one,two,three", "string.gfind iteration")
end
do
  local function implicit(...) return arg end
  local a = implicit(5, nil, 7)
  check.eq(type(a), "table", "implicit arg")
  check.eq(a.n, 3, "arg.n")
  check.eq(a[1], 5, "arg[1]")
  check.eq(a[3], 7, "arg[3]")
  local function explicit(...) return arg, select("#", ...) end
  local global_arg = arg
  check.eq(explicit(1, 2), global_arg, "no implicit arg when '...' is used")
end
do
  local f, err = loadstring("return [[a [[b]] c]]")
  check.eq(f, nil, "nested long string")
  check.truthy(string.find(err, "nesting of [[...]] is deprecated", 1, true), err)
  check.eq(loadstring("return [==[a [[b]] c]==]")(), "a [[b]] c", "long string with level")
end
check.errors(function() table.setn({}, 1) end, "'setn' is obsolete")
check.eq(rawget(_G, "loadlib"), nil, "no global loadlib")
