-- Text: the built-in fonts (bytes 128..255 drawn by char, the mended fault)
-- and FreeType text through the font search.  Boxes are compared with a
-- tolerance of 2 pixels.

local W = 0xffffff
local FONT = os.getenv("DAVOK_TEST_FONT")
local FONT_DIR, FONT_FILE = FONT:match("^(.*)/([^/]*)$")

local function pixels(im)
  local t = {}
  for y = 0, im:sizeY() - 1 do
    for x = 0, im:sizeX() - 1 do t[#t + 1] = im:getPixel(x, y) end
  end
  return table.concat(t, ",")
end
local function lit(im)
  local n = 0
  for y = 0, im:sizeY() - 1 do
    for x = 0, im:sizeX() - 1 do
      if im:getPixel(x, y) ~= 0 then n = n + 1 end
    end
  end
  return n
end
local function draw(f, font, s)
  local im = gd.createTrueColor(40, 40)
  im[f](im, font, 10, 25, s, W)
  return im
end

-- Built-in fonts.  char draws the first byte, unsigned, like string does.
check.cases({
  {name = "byte 200, large", font = gd.FONT_LARGE, s = "\200"},
  {name = "byte 255, giant", font = gd.FONT_GIANT, s = "\255xyz"},
  {name = "byte 65, small", font = gd.FONT_SMALL, s = "A"},
  {name = "tiny", font = gd.FONT_TINY, s = "\180"},
}, function(c)
  local by_string = draw("string", c.font, c.s:sub(1, 1))
  check.truthy(lit(by_string) > 0, "glyph drawn")
  check.eq(pixels(draw("char", c.font, c.s)), pixels(by_string), "char")
  check.eq(pixels(draw("charUp", c.font, c.s)), pixels(draw("stringUp", c.font, c.s:sub(1, 1))), "charUp")
end)
check.eq(pixels(draw("char", 2, 65)), pixels(draw("char", 2, "6")), "a number is its decimal text")
check.eq(lit(draw("char", 2, "")), 0, "empty text draws the blank glyph 0")
check.eq(pixels(draw("string", 1.9, "ab")), pixels(draw("string", gd.FONT_LARGE, "ab")), "font number truncated")
local a = draw("string", gd.FONT_MEDIUM, "ab")
local b = draw("char", gd.FONT_MEDIUM, "a")
b:char(gd.FONT_MEDIUM, 17, 25, "b", W)
check.eq(pixels(a), pixels(b), "string advances 7 pixels per byte in FONT_MEDIUM")
check.eq(lit(draw("string", 0, "a\0b")), lit(draw("string", 0, "a")), "text stops at NUL")

-- FreeType boxes.
local function near(got, want, what)
  check.eq(#got, #want, what .. ": number of results")
  for i = 1, #want do
    if math.abs(got[i] - want[i]) > 2 then
      error(what .. ": corner value " .. i .. " is " .. got[i] .. ", expected about " .. want[i], 2)
    end
  end
end
near({gd.stringFT(nil, W, FONT, 12, 0, 10, 20, "Hello")}, {11, 20, 50, 20, 50, 7, 11, 7}, "Hello 12pt")
local r = {gd.stringFT(nil, W, FONT, 12, math.pi / 2, 20, 60, "Hello")}
near({r[1], r[3], r[4], r[5]}, {20, 20, 21, 7}, "rotated a quarter turn counter-clockwise")

local im = gd.createTrueColor(60, 30)
local box = {im:stringFT(W, FONT, 12, 0, 10, 20, "Hello")}
check.eq(#box, 8, "stringFT on an image")
check.truthy(lit(im) > 20, "text drawn")
local outside = 0
for y = 0, 29 do
  for x = 0, 59 do
    if im:getPixel(x, y) ~= 0 and (x < box[1] - 2 or x > box[3] + 2 or y < box[6] - 2 or y > box[2] + 4) then
      outside = outside + 1
    end
  end
end
check.eq(outside, 0, "drawing stays inside the box")

-- Failures give exactly one nil.
check.cases({
  {name = "missing font", font = "no-such-font"},
  {name = "not a font", font = "notafont.ttf", make = true},
}, function(c)
  if c.make then
    local f = io.open(c.font, "wb")
    f:write(string.rep("not a font\n", 50))
    f:close()
  end
  check.eq(select("#", gd.stringFT(nil, W, c.font, 12, 0, 0, 0, "x")), 1, "stringFT")
  check.eq(gd.stringFT(nil, W, c.font, 12, 0, 0, 0, "x"), nil, "stringFT nil")
  check.eq(select("#", gd.stringFTEx(nil, W, c.font, 12, 0, 0, 0, "x", {xshow = true})), 1, "stringFTEx")
  check.eq(gd.createTrueColor(9, 9):stringFTCircle(4, 4, 3, 1, 0.5, c.font, 5, "a", "b", W), false, "circle")
end)
near({gd.stringFT(nil, W, FONT, "big", "x", 10, 20, "Hello")}, {10, 20, 10, 20, 10, 20, 10, 20},
     "size and angle that are not numbers read 0")

-- The font search: GDFONTPATH and name lists.
check.eq(gd.stringFT(nil, W, FONT_FILE, 12, 0, 0, 0, "x"), nil, "not in the default directories")
testenv.setenv("GDFONTPATH", FONT_DIR)
check.eq(select("#", gd.stringFT(nil, W, "nothing;" .. FONT_FILE:gsub("%.ttf$", ""), 12, 0, 0, 0, "x")), 8,
         "second name of a list, suffix added")
testenv.setenv("GDFONTPATH", nil)

-- stringFTEx options.
local function ex(text, opts) return {gd.stringFTEx(nil, W, FONT, 12, 0, 10, 20, text, opts)} end
near(ex("Hello", {}), {11, 20, 50, 20, 50, 7, 11, 7}, "no options")
local all = ex("Hello", {xshow = true, return_font_path_name = true})
check.eq(#all, 10, "xshow and font path")
check.truthy(all[9]:match("^[%d.]+ [%d.]+ [%d.]+ [%d.]+ [%d.]+$"), "xshow: five advances")
check.eq(all[10], FONT, "font path")
local one = {n = select("#", gd.stringFTEx(nil, W, FONT, 12, 0, 0, 0, "H", {xshow = true})),
             gd.stringFTEx(nil, W, FONT, 12, 0, 0, 0, "H", {xshow = true})}
check.eq(one.n, 9, "xshow slot counted for one character")
check.eq(one[9], nil, "and nil")
check.eq(#ex("Hello", {return_font_path_name = 1}), 9, "font path alone is result 9")
local wide = ex("Hello", {hdpi = 192})
check.truthy(math.abs((wide[3] - wide[1]) - 2 * (50 - 11)) <= 4, "hdpi 192 doubles the width")
check.truthy(math.abs((wide[2] - wide[6]) - 13) <= 2, "vdpi stays 96")
local tall1 = ex("a\nb", {linespacing = 1})
local tall2 = ex("a\nb", {linespacing = 3})
check.truthy((tall2[2] - tall2[6]) - (tall1[2] - tall1[6]) > 20, "linespacing")
check.eq(#ex("AV", {disable_kerning = true, charmap = false}), 8, "disable_kerning, charmap false is Unicode")
check.eq(#ex("AV", {charmap = "x"}), 8, "a charmap that is not a number is 0")
check.eq(#ex("AV", {charmap = 0.9}), 8, "charmap truncated")
check.eq(select("#", gd.stringFTEx(nil, W, FONT, 12, 0, 0, 0, "AV", {charmap = 2})), 1, "Big5 in a font without that map fails")
check.eq(#ex("Hello", setmetatable({}, {__index = function(_, k) if k == "xshow" then return true end end})), 9,
         "options read through __index")
check.eq(#ex("Hello", {fontconfig = true}), 8, "a fontconfig pattern") -- falls back to a default face
local fc = {gd.stringFTEx(nil, W, "DejaVu Sans", 12, 0, 10, 20, "Hello", {fontconfig = true, return_font_path_name = true})}
check.truthy(#fc == 9 and fc[9]:match("DejaVuSans"), "fontconfig pattern resolved")
check.cases({
  {name = "3", v = 3}, {name = "-1", v = -1}, {name = "numeric string", v = "7"},
}, function(c)
  check.errors(function() ex("x", {charmap = c.v}) end, "Invalid charset")
end)

-- Text on a circle.
im = gd.createTrueColor(100, 100)
check.eq(im:stringFTCircle(50, 50, 40, 10, 0.9, FONT, 12, "top", "bottom", W), true, "stringFTCircle")
check.truthy(lit(im) > 50, "circle text drawn")
-- Circles libgd cannot draw in bounded time (or at all) fail without drawing.
check.cases({
  {name = "radius 0", r = 0}, {name = "sub-pixel radius", r = 0.001},
  {name = "negative radius", r = -5}, {name = "infinite radius", r = math.huge},
  {name = "not a number", r = 0 / 0},
}, function(c)
  local blank = gd.createTrueColor(20, 20)
  check.eq(blank:stringFTCircle(10, 10, c.r, 5, 0.5, FONT, 8, "a", "b", W), false, c.name)
  check.eq(lit(blank), 0, c.name .. " draws nothing")
end)

-- Font cache.
check.eq(gd.fontCacheSetup(), true, "fontCacheSetup")
check.eq(select("#", gd.fontCacheShutdown()), 0, "fontCacheShutdown")
check.eq(#{gd.stringFT(nil, W, FONT, 12, 0, 0, 0, "x")}, 8, "text after the cache was shut down")
