-- Module search paths, dynamic libraries, require, io.popen and os.tmpname.

local default_path = "./?.lua;/usr/local/share/lua/5.1/?.lua;/usr/local/share/lua/5.1/?/init.lua;" ..
  "/usr/local/lib/lua/5.1/?.lua;/usr/local/lib/lua/5.1/?/init.lua"
local default_cpath = "./?.so;/usr/local/lib/lua/5.1/?.so;/usr/local/lib/lua/5.1/loadall.so"
local no_dynamic = "dynamic libraries not enabled; check your Lua installation"

local function write_file(name, text)
  local f = assert(io.open(name, "wb"))
  f:write(text)
  f:close()
end

-- The runner starts with LUA_PATH and LUA_CPATH unset.
check.eq(package.path, default_path, "package.path")
check.eq(package.cpath, default_cpath, "package.cpath")
check.eq(package.config, "/\n;\n?\n!\n-", "package.config")

-- The variables are read when the package library is opened; ";;" stands
-- for the default path.
check.cases({
  {name = "template then ;;", path = "/opt/app/?.lua;;",
   want = "/opt/app/?.lua;" .. default_path .. ";"},
  {name = ";; first", path = ";;./x/?.lua", want = ";" .. default_path .. ";./x/?.lua"},
  {name = ";; twice", path = "a;;b;;", want = "a;" .. default_path .. ";b;" .. default_path .. ";"},
  {name = "no ;;", path = "/only/?.lua", want = "/only/?.lua"},
  {name = "single ;", path = "a;b", want = "a;b"},
  {name = "empty", path = "", want = ""},
  {name = "cpath", cpath = "/opt/?.so;;", want_cpath = "/opt/?.so;" .. default_cpath .. ";"},
  {name = "cpath alone", cpath = ";;", want_cpath = ";" .. default_cpath .. ";"},
}, function(c)
  testenv.setenv("LUA_PATH", c.path)
  testenv.setenv("LUA_CPATH", c.cpath)
  local ok, path = testenv.fresh("return package.path")
  check.truthy(ok, path)
  check.eq(path, c.want or default_path, "package.path")
  local ok2, cpath = testenv.fresh("return package.cpath")
  check.truthy(ok2, cpath)
  check.eq(cpath, c.want_cpath or default_cpath, "package.cpath")
end)
testenv.setenv("LUA_PATH", "/changed/?.lua")
check.eq(package.path, default_path, "package.path after a later change of LUA_PATH")
testenv.setenv("LUA_PATH", nil)
testenv.setenv("LUA_CPATH", nil)

-- No dynamic libraries.
do
  local n = select("#", package.loadlib("./whatever.so", "luaopen_whatever"))
  local f, msg, where = package.loadlib("./whatever.so", "luaopen_whatever")
  check.eq(n, 3, "package.loadlib result count")
  check.eq(f, nil, "package.loadlib")
  check.eq(msg, no_dynamic, "package.loadlib message")
  check.eq(where, "absent", "package.loadlib word")
  check.errors(function() package.loadlib() end, "bad argument #1 to 'loadlib'")
end

-- require: Lua files are loaded; a module found only on package.cpath fails
-- to load; a module found nowhere lists the places tried.
write_file("luamod.lua", "return {answer = 42}")
check.eq(require("luamod").answer, 42, "require of a Lua file")
write_file("cmod.so", "not a library")
check.cases({
  {name = "cpath-only", module = "cmod",
   want = "error loading module 'cmod' from file './cmod.so':\n\t" .. no_dynamic},
  {name = "cpath root of a dotted name", module = "cmod.sub",
   want = "error loading module 'cmod.sub' from file './cmod.so':\n\t" .. no_dynamic},
}, function(c)
  local ok, err = pcall(require, c.module)
  check.eq(ok, false, "require succeeded")
  check.eq(err, c.want, "error")
end)
do
  local ok, err = pcall(require, "no.such_module")
  check.eq(ok, false, "require of a missing module")
  check.eq(err, "module 'no.such_module' not found:" ..
    "\n\tno field package.preload['no.such_module']" ..
    "\n\tno file './no/such_module.lua'" ..
    "\n\tno file '/usr/local/share/lua/5.1/no/such_module.lua'" ..
    "\n\tno file '/usr/local/share/lua/5.1/no/such_module/init.lua'" ..
    "\n\tno file '/usr/local/lib/lua/5.1/no/such_module.lua'" ..
    "\n\tno file '/usr/local/lib/lua/5.1/no/such_module/init.lua'" ..
    "\n\tno file './no/such_module.so'" ..
    "\n\tno file '/usr/local/lib/lua/5.1/no/such_module.so'" ..
    "\n\tno file '/usr/local/lib/lua/5.1/loadall.so'" ..
    "\n\tno file './no.so'" ..
    "\n\tno file '/usr/local/lib/lua/5.1/no.so'" ..
    "\n\tno file '/usr/local/lib/lua/5.1/loadall.so'", "not-found list")
end
do
  local saved = package.cpath
  package.cpath = nil
  check.errors(function() require("other_missing") end, "'package.cpath' must be a string")
  package.cpath = saved
end

-- require of the built-in modules uses no loader at all.
do
  local saved = package.loaders
  package.loaders = {function(name) error("searched for " .. name) end}
  local ok_gd, got_gd = pcall(require, "gd")
  local ok_mime, got_mime = pcall(require, "mime")
  package.loaders = saved
  check.truthy(ok_gd, got_gd)
  check.eq(got_gd, gd, "require 'gd'")
  check.truthy(ok_mime, got_mime)
  check.eq(got_mime, mime, "require 'mime'")
end
-- io.popen is not available, with the caller's position in the message.
do
  local err = check.errors(function() io.popen("echo hi") end, "'popen' not supported")
  check.truthy(string.find(err, "^.*package_test%.lua:%d+: 'popen' not supported$"), err)
  check.errors(function() io.popen() end, "'popen' not supported")
end

-- os.tmpname returns a fresh name and creates the file (the safe form).
do
  local a, b = os.tmpname(), os.tmpname()
  check.truthy(a ~= b, "two names differ")
  local f = io.open(a, "r")
  check.truthy(f, "os.tmpname created " .. a)
  f:close()
  os.remove(a)
  os.remove(b)
end
