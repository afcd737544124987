-- The gd module's frame: the table and its fields, image values, the image
-- metatable, the image checks and pinned images.

check.eq(require("gd"), gd, "require 'gd'")
check.eq(package.loaded.gd, gd, "package.loaded.gd")

check.cases({
  {"VERSION", "lua-gd 2.0.33r2"}, {"MAX_COLORS", 256}, {"GD2_FMT_RAW", 1},
  {"GD2_FMT_COMPRESSED", 2}, {"ARC", 0}, {"PIE", 0}, {"CHORD", 1}, {"NO_FILL", 2},
  {"EDGED", 4}, {"STYLED", -2}, {"BRUSHED", -3}, {"STYLED_BRUSHED", -4}, {"TILED", -5},
  {"TRANSPARENT", -6}, {"ANTI_ALIASED", -7}, {"FTEX_Unicode", 0}, {"FTEX_Shift_JIS", 1},
  {"FTEX_Big5", 2}, {"FONT_SMALL", 0}, {"FONT_LARGE", 1}, {"FONT_MEDIUM", 2},
  {"FONT_GIANT", 3}, {"FONT_TINY", 4},
}, function(c)
  check.eq(gd[c[1]], c[2], "gd." .. c[1])
  check.eq(type(gd[c[1]]), type(c[2]), "type of gd." .. c[1])
end)
check.eq(type(gd.COPYRIGHT), "string", "gd.COPYRIGHT")
check.eq(type(gd.REVISION), "string", "gd.REVISION")
-- Every other entry is a function; scripts probe for these optional features.
local non_functions = 0
for _, v in pairs(gd) do
  if type(v) ~= "function" then non_functions = non_functions + 1 end
end
check.eq(non_functions, 25, "fields other than functions")
for _, name in ipairs({"gif", "jpeg", "createFromJpeg", "createFromGif", "createFromXpm",
                       "createFromXbm", "useFontConfig", "destroy"}) do
  check.eq(gd[name], nil, "gd." .. name)
end

-- One metatable for all images: exactly __index (the gd table) and __gc.
do
  local a, b = testenv.new_image(3, 2), testenv.new_image(5, 4)
  local mt = getmetatable(a)
  check.eq(type(a), "userdata", "image type")
  check.eq(getmetatable(b), mt, "one metatable for all images")
  check.eq(mt, debug.getregistry().gdImagePtr_handle, "registered as gdImagePtr_handle")
  check.eq(mt.__index, gd, "__index")
  check.eq(type(mt.__gc), "function", "__gc")
  local keys = {}
  for k in pairs(mt) do keys[#keys + 1] = k end
  table.sort(keys)
  check.eq(table.concat(keys, " "), "__gc __index", "metatable entries")
  check.eq(a.MAX_COLORS, 256, "fields read through an image")
  check.truthy(string.find(tostring(a), "^userdata: "), "tostring of an image")
  local w, h = testenv.check_image(b)
  check.eq(w, 5, "width through the check")
  check.eq(h, 4, "height through the check")
end

-- The image check: a value holding no image, and values that are not images.
check.errors(function() testenv.check_image(testenv.null_image()) end,
  "attempt to use an invalid gdImagePtr_handle")
do
  local err = check.errors(function() testenv.check_image(testenv.null_image()) end,
    "attempt to use an invalid gdImagePtr_handle")
  check.truthy(string.find(err, "gd_frame_test%.lua:%d+: attempt to use an invalid gdImagePtr_handle$"),
    "position prefix: " .. err)
end
check.cases({
  {name = "table", value = {}, got = "table"},
  {name = "nil", value = nil, got = "nil"},
  {name = "number", value = 1, got = "number"},
  {name = "string", value = "img", got = "string"},
  {name = "file", value = io.stdout, got = "userdata"},
  {name = "proxy with a metatable", value = newproxy(true), got = "userdata"},
}, function(c)
  check.errors(function() testenv.check_image(c.value) end,
    "bad argument #1 to 'check_image' (gdImagePtr_handle expected, got " .. c.got .. ")")
end)
check.errors(function() testenv.check_image() end,
  "bad argument #1 to 'check_image' (gdImagePtr_handle expected, got no value)")
do
  -- A value that only looks like an image is not one.
  local fake = newproxy(true)
  getmetatable(fake).__index = gd
  check.errors(function() testenv.check_image(fake) end, "gdImagePtr_handle expected")
end

-- Collection: images are destroyed, null values are harmless, and a pinned
-- image (whose rows the caller owns) is left alone.
do
  for i = 1, 50 do testenv.new_image(8, 8) end
  local _ = testenv.null_image()
  local pinned = testenv.pinned_image()
  check.eq(testenv.check_image(pinned), 4, "pinned image width")
  pinned, _ = nil, nil
  collectgarbage("collect")
  collectgarbage("collect")
  check.truthy(testenv.pinned_image_intact(), "pinned image survives collection")
  -- A second value for the same pinned image, left to the closing of the
  -- interpreter: the runner then releases the image itself.
  rawset(_G, "kept_pinned", testenv.pinned_image())
end
