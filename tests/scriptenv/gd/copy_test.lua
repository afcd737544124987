-- Copying, transforms, palette conversion and flags, with the mended
-- squareToCircle result and the refusal to convert the host's screen image.

local W, R, B = 0xffffff, 0xff0000, 0x0000ff

local function count(im, c)
  local n = 0
  for y = 0, im:sizeY() - 1 do
    for x = 0, im:sizeX() - 1 do
      if im:getPixel(x, y) == c then n = n + 1 end
    end
  end
  return n
end

local src = gd.createTrueColor(10, 10)
src:filledRectangle(0, 0, 4, 9, R)
src:filledRectangle(5, 0, 9, 9, B)

-- 1:1 copies, including rectangles reaching past either image.
check.cases({
  {name = "inside", args = {2, 3, 3, 0, 4, 5}, red = 10, blue = 10, at = {2, 3, R}},
  {name = "past the right edge", args = {18, 0, 0, 0, 10, 10}, red = 20, blue = 0, at = {19, 9, R}},
  {name = "from left of the image", args = {-3, -3, 0, 0, 10, 10}, red = 14, blue = 35, at = {0, 0, R}},
  {name = "huge rectangle", args = {0, 0, 0, 0, 2^31 - 1, 2^31 - 1}, red = 50, blue = 50, at = {19, 19, 0}},
  {name = "negative size", args = {0, 0, 0, 0, -5, 5}, red = 0, blue = 0, at = {0, 0, 0}},
}, function(c)
  local dst = gd.createTrueColor(20, 20)
  dst:copy(src, unpack(c.args))
  check.eq(count(dst, R), c.red, "red")
  check.eq(count(dst, B), c.blue, "blue")
  check.eq(dst:getPixel(c.at[1], c.at[2]), c.at[3], "pixel")
  local merged = gd.createTrueColor(20, 20)
  merged:copyMerge(src, c.args[1], c.args[2], c.args[3], c.args[4], c.args[5], c.args[6], 100)
  check.eq(count(merged, R), c.red, "copyMerge 100 is a copy")
end)

local dst = gd.createTrueColor(20, 20)
dst:copy(src, 0, 0, 0, 0, 10, 10, "extra", "arguments")
dst:copyResized(src, 0, 0, 0, 0, 20, 20, 10, 10)
check.eq(count(dst, R), 200, "copyResized doubles")
dst = gd.createTrueColor(5, 5)
dst:copyResampled(src, 0, 0, 0, 0, 5, 5, 10, 10)
check.eq(dst:getPixel(0, 0), R, "copyResampled")
dst = gd.createTrueColor(20, 20)
dst:copyRotated(src, 10, 10, 0, 0, 10, 10, 90)
check.eq(dst:getPixel(10, 13), R, "rotated counter-clockwise: the left half goes down")
check.eq(dst:getPixel(10, 7), B, "and the right half up")
check.eq(dst:getPixel(3, 10), 0, "centred on (10, 10)")
dst:copyRotated(src, 1 / 0, 0, 0, 0, 10, 10, 0)  -- libgd would step towards infinity for ever
dst:copyRotated(src, 2^60, 0 / 0, 0, 0, 10, 10, 0)
dst = gd.createTrueColor(10, 10)
dst:filledRectangle(0, 0, 9, 9, W)
dst:copyMerge(src, 0, 0, 0, 0, 10, 10, 0)
check.eq(count(dst, W), 100, "copyMerge 0 does nothing")
dst:copyMergeGray(src, 0, 0, 0, 0, 10, 10, 50)
local p = dst:getPixel(7, 7)
check.eq(dst:red(p), dst:green(p), "copyMergeGray greys the destination")

-- squareToCircle returns the new image (mended), nil for a non-square one.
local sq = gd.createTrueColor(20, 20)
sq:filledRectangle(0, 0, 19, 19, W)
local circle = sq:squareToCircle(15)
check.eq(circle:sizeX(), 30, "2r wide")
check.eq(circle:sizeY(), 30, "2r high")
check.eq(gd.createTrueColor(20, 10):squareToCircle(5), nil, "not square")

-- sharpen changes true-colour edges only.
local sh = gd.createTrueColor(10, 10)
sh:filledRectangle(0, 0, 4, 9, 0x808080)
sh:filledRectangle(5, 0, 9, 9, 0x404040)
sh:sharpen(80)
check.truthy(sh:getPixel(4, 5) ~= 0x808080, "sharpened edge")
check.eq(sh:getPixel(0, 5), 0x808080, "flat area kept")

-- Palettes.
local pal = gd.createPaletteFromTrueColor(src, false, 8)
check.eq(pal:colorsTotal() >= 2, true, "palette made")
check.truthy(pal:red(pal:getPixel(0, 0)) > 240 and pal:blue(pal:getPixel(0, 0)) < 16, "palette pixel")
check.eq(src:colorsTotal(), 0, "source unchanged")
local copy = gd.createPaletteFromTrueColor(pal, true, 256)
check.eq(copy:red(copy:getPixel(9, 9)), pal:red(pal:getPixel(9, 9)), "from a palette image: the same colours")
local conv = gd.createTrueColor(10, 10)
conv:copy(src, 0, 0, 0, 0, 10, 10)
conv:trueColorToPalette(false, 16)
check.eq(conv:colorsTotal() >= 2, true, "converted in place")
check.truthy(conv:blue(conv:getPixel(9, 0)) > 240 and conv:red(conv:getPixel(9, 0)) < 16, "converted pixel")
local target = gd.create(4, 4)
target:colorAllocate(0, 0, 0)
target:colorAllocate(255, 255, 255)
target:paletteCopy(conv)
check.eq(target:colorsTotal(), conv:colorsTotal(), "paletteCopy")

-- The host's screen image: drawing works, conversion is refused, its rows stay.
local screen = testenv.pinned_image()
screen:setPixel(1, 1, W)
check.eq(screen:getPixel(1, 1), W, "drawing on the screen image")
check.errors(function() screen:trueColorToPalette(false, 256) end, "belong to the host")
check.truthy(gd.createPaletteFromTrueColor(screen, false, 16), "a palette copy of the screen image")
screen:sharpen(50)
check.eq(screen:squareToCircle(2), nil, "the screen image is not square")
check.truthy(testenv.pinned_image_intact(), "rows still the host's")
check.eq(screen:getPixel(1, 1), W, "and still true colour")

-- Flags.
local f = gd.createTrueColor(2, 1)
check.eq(select("#", f:alphaBlending(0)), 0, "alphaBlending returns nothing")
f:setPixel(0, 0, 0x40ff0000)
check.eq(f:getPixel(0, 0) == 0x40ff0000, false, "0 turns blending on")
f:alphaBlending(false)
f:setPixel(1, 0, 0x40ff0000)
check.eq(f:getPixel(1, 0), 0x40ff0000, "blending off stores the colour")
f:saveAlpha(true)
check.eq(gd.createFromPngStr(f:pngStr()):getPixel(1, 0), 0x40ff0000, "saveAlpha keeps alpha in PNG")
f:saveAlpha(nil)
check.eq(gd.createFromPngStr(f:pngStr()):getPixel(1, 0), 0xff0000, "without saveAlpha alpha is dropped")
