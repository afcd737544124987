-- The module as scripts probe it: function set, absent features, result
-- shapes (nothing versus nil), argument errors.

local count = 0
for _, v in pairs(gd) do
  if type(v) == "function" then count = count + 1 end
end
check.eq(count, 87, "number of functions")
check.cases({"gif", "jpeg", "createFromXpm", "createFromXbm", "createFromJpeg", "createFromGif",
             "useFontConfig", "destroy", "xbm", "jpegStr"}, function(name)
  check.eq(gd[name], nil, name)
end)

local im = gd.createTrueColor(4, 3)
local pal = gd.create(4, 3)
check.eq(getmetatable(im).__index, gd, "methods come from the gd table")
check.eq(select("#", im:setPixel(0, 0, 0)), 0, "a void function returns nothing")
check.eq(select("#", im:getTransparent()), 1, "a lookup returns one value")
check.eq(im:getTransparent(), nil, "no transparent colour is nil")
check.eq(select("#", im:sizeXY()), 2, "sizeXY")
check.eq(select("#", im:getClip()), 4, "getClip")
check.eq(im:boundsSafe(3, 2), true, "boundsSafe inside")
check.eq(im:boundsSafe(4, 2), false, "boundsSafe outside")

-- Creation: sizes that libgd refuses give nil.
check.cases({
  {name = "zero width", w = 0, h = 5},
  {name = "negative height", w = 5, h = -1},
  {name = "area overflows", w = 2^30, h = 2^30},
  {name = "side of 2^31", w = 2^31, h = 1},
}, function(c)
  check.eq(gd.create(c.w, c.h), nil, "create")
  check.eq(gd.createTrueColor(c.w, c.h), nil, "createTrueColor")
end)
check.eq(gd.createPalette(7.9, 2):sizeX(), 7, "sizes are truncated")

-- Argument errors name the argument, the function and the expected type.
check.cases({
  {name = "not an image", fn = function() gd.sizeX({}) end, text = "bad argument #1 to 'sizeX' (gdImagePtr_handle expected, got table)"},
  {name = "bad self", fn = function() im.sizeX(5) end, text = "gdImagePtr_handle expected, got number"},
  {name = "invalid image", fn = function() gd.sizeX(testenv.null_image()) end, text = "attempt to use an invalid gdImagePtr_handle"},
  {name = "number expected", fn = function() im:line(0, 0, "x", 1, 1) end, text = "bad argument #3 to 'line' (number expected, got string)"},
  {name = "font", fn = function() im:string(5, 0, 0, "x", 1) end, text = "bad argument #1 to 'string' (Standard GD Font expected, got number)"},
  {name = "font type", fn = function() gd.string(im, {}, 0, 0, "x", 1) end, text = "Standard GD Font expected, got table"},
  {name = "second image", fn = function() im:copy(7, 0, 0, 0, 0, 1, 1) end, text = "bad argument #1 to 'copy' (gdImagePtr_handle expected, got number)"},
  {name = "transparent omitted", fn = function() pal:colorTransparent() end, text = "number expected, got no value"},
  {name = "wbmp argument order", fn = function() pal:wbmp("x.wbmp", 1) end, text = "number expected, got string"},
  {name = "stringFT false image", fn = function() gd.stringFT(false, 1, "f", 12, 0, 0, 0, "x") end, text = "gdImagePtr_handle expected, got boolean"},
  {name = "stringFTEx table", fn = function() gd.stringFTEx(nil, 1, "f", 12, 0, 0, 0, "x") end, text = "table expected, got no value"},
}, function(c) check.errors(c.fn, c.text) end)

-- Numbers and numeric strings are accepted where a number or a string is read.
im:setPixel("1", "1.9", 0xffffff)
check.eq(im:getPixel(1, 1), 0xffffff, "numeric strings as coordinates")
gd.string(pal, "1", 0, 0, 42, 0)  -- font as a string, text as a number

-- Flags: only nil and false are false.
im:interlace(0)
check.eq(im:getInterlaced(), 1, "0 is true")
im:interlace(false)
check.eq(im:getInterlaced(), nil, "getInterlaced off is nil")
im:interlace()
check.eq(im:getInterlaced(), nil, "a missing flag is false")
