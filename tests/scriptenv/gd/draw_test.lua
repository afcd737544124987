-- Pixels, clipping and drawing, read back with getPixel.  Includes the
-- mended faults: reversed filledRectangle corners, empty style lists, brush
-- and tile lifetime, setTile's argument, fills that libgd never ends.

local W, R, B = 0xffffff, 0xff0000, 0x0000ff

local function count(im, c, x0, y0, x1, y1)
  local n = 0
  for y = y0 or 0, y1 or im:sizeY() - 1 do
    for x = x0 or 0, x1 or im:sizeX() - 1 do
      if im:getPixel(x, y) == c then n = n + 1 end
    end
  end
  return n
end

-- Clip rectangle: getPixel, setPixel and boundsSafe all use it.
local im = gd.createTrueColor(10, 10)
im:setPixel(0, 0, W)
im:setClip(2, 2, 5, 5)
check.eq(select(1, im:getClip()), 2, "getClip")
check.eq(im:getPixel(0, 0), 0, "getPixel outside the clip reads 0")
check.eq(im:boundsSafe(1, 3), false, "boundsSafe uses the clip")
im:setPixel(6, 6, W)
im:setClip(-5, -5, 100, 100)
check.eq(table.concat({im:getClip()}, ","), "0,0,9,9", "setClip clamps into the image")
check.eq(im:getPixel(0, 0), W, "pixel kept")
check.eq(im:getPixel(6, 6), 0, "setPixel outside the clip did nothing")
im:setClip(5, 5, 2, 2)
im:setPixel(3, 3, W)
im:setPixel(6, 6, W)
im:setClip(0, 0, 9, 9)
check.eq(count(im, W), 1, "a reversed clip rectangle clips everything")

-- Lines and rectangles.
im = gd.createTrueColor(20, 20)
im:line(2, 5, 12, 5, W)
check.eq(count(im, W), 11, "horizontal line")
im:setThickness(3)
im:line(2, 10, 12, 10, R)
check.eq(count(im, R), 33, "thick line")
im:setThickness(1)
im = gd.createTrueColor(20, 20)
im:rectangle(12, 15, 3, 4, W)
check.eq(count(im, W), 2 * 10 + 2 * 10, "rectangle outline, corners in any order")
check.eq(im:getPixel(7, 9), 0, "rectangle inside untouched")
im = gd.createTrueColor(20, 20)
im:setThickness(3)
im:rectangle(5, 5, 14, 14, W)
check.eq(count(im, W), 120, "thick outline")
im:setThickness(100000)  -- libgd alone spends minutes on this
im:rectangle(5, 5, 10, 10, R)
check.eq(count(im, R), 400, "very thick outline covers the image")
im:setThickness(1)
im = gd.createTrueColor(20, 20)
im:filledRectangle(3, 4, 5, 6, R)
check.eq(count(im, R), 9, "filled rectangle")
im:filledRectangle(10, 10, 5, 5, B)
im:filledRectangle(5, 10, 10, 5, B)
check.eq(count(im, B), 0, "reversed corners draw nothing")

-- Polygons.
local tri = {{2, 2}, {17, 2}, {2, 17}}
im = gd.createTrueColor(20, 20)
im:polygon(tri, W)
check.eq(im:getPixel(2, 10), W, "closing edge drawn")
check.eq(im:getPixel(5, 5), 0, "outline only")
im = gd.createTrueColor(20, 20)
im:openPolygon(tri, W)
check.eq(im:getPixel(2, 10), 0, "open polygon leaves the closing edge out")
check.eq(im:getPixel(10, 2), W, "open polygon edges")
im = gd.createTrueColor(20, 20)
im:filledPolygon(tri, W)
check.eq(im:getPixel(5, 5), W, "filled polygon inside")
check.eq(im:getPixel(15, 15), 0, "filled polygon outside")
check.cases({
  {name = "empty", pts = {}, f = "polygon", n = 0},
  {name = "one point", pts = {{3, 3}}, f = "polygon", n = 1},
  {name = "filled, one point", pts = {{3, 3}}, f = "filledPolygon", n = 0},
  {name = "filled, two points", pts = {{3, 3}, {3, 7}}, f = "filledPolygon", n = 5},
  {name = "open, empty", pts = {}, f = "openPolygon", n = 0},
  {name = "numeric strings", pts = {{"3", "3.7"}, {3, "5"}}, f = "openPolygon", n = 3},
}, function(c)
  local p = gd.createTrueColor(10, 10)
  p[c.f](p, c.pts, W)
  check.eq(count(p, W), c.n)
end)
check.cases({
  {name = "extra argument", fn = function() im:polygon(tri, W, 1) end, text = "table expected, got number"},
  {name = "not a table", fn = function() gd.filledPolygon(im, 5, W) end, text = "bad argument #2 to 'filledPolygon' (table expected, got number)"},
  {name = "point not a table", fn = function() gd.polygon(im, {{1, 1}, "x"}, W) end, text = "bad argument #2 to 'polygon' (Point expected, got string)"},
  {name = "missing coordinate", fn = function() gd.openPolygon(im, {{1}}, W) end, text = "bad argument #-1 to 'openPolygon' (number expected, got nil)"},
  {name = "colour missing", fn = function() gd.polygon(im, tri) end, text = "bad argument #3 to 'polygon' (number expected, got no value)"},
}, function(c) check.errors(c.fn, c.text) end)

-- Arcs and ellipses.
im = gd.createTrueColor(41, 41)
im:arc(20, 20, 30, 30, 0, 90, W)
check.eq(im:getPixel(35, 20), W, "arc starts at 3 o'clock")
check.eq(im:getPixel(20, 35), W, "and runs clockwise to 6 o'clock")
check.eq(im:getPixel(5, 20), 0, "not the other side")
im:filledArc(20, 20, 30, 30, 180, 270, R, gd.PIE)
check.eq(im:getPixel(12, 12), R, "pie filled")
im:filledArc(20, 20, 30, 30, 270, 360, B, gd.CHORD + gd.NO_FILL)
check.eq(im:getPixel(28, 12), 0, "NO_FILL leaves the inside")
im = gd.createTrueColor(41, 41)
im:filledEllipse(20, 20, 20, 10, W)
check.eq(im:getPixel(20, 20), W, "ellipse centre")
check.eq(im:getPixel(28, 20), W, "ellipse width")
check.eq(im:getPixel(20, 27), 0, "ellipse height")
im:filledEllipse(2^31 - 3, 20, 10, 10, W)  -- edge at the end of int: libgd never returns
im:filledEllipse(-2^31 + 3, 20, 10, 10, W)

-- Fills.
im = gd.createTrueColor(20, 20)
im:rectangle(5, 5, 14, 14, W)
im:fill(10, 10, R)
check.eq(count(im, R), 64, "fill stops at other colours")
im:fill(0, 0, B)
check.eq(count(im, B), 400 - 64 - 36, "fill outside")
im = gd.createTrueColor(20, 20)
im:rectangle(5, 5, 14, 14, W)
im:fillToBorder(10, 10, W, R)
check.eq(count(im, R), 64, "fillToBorder")

-- fillToBorder where libgd recursed until the stack overflowed: pixels
-- that never take the colour (clip rectangle, blended translucent colour).
im = gd.createTrueColor(20, 20)
im:rectangle(5, 5, 14, 14, W)
im:setClip(0, 0, 9, 19)
im:fillToBorder(7, 7, W, R)
im:setClip(0, 0, 19, 19)
check.eq(count(im, R), 4 * 8, "clipped fillToBorder fills only inside the clip")
check.eq(im:getPixel(12, 12), 0, "and leaves the rest")
im = gd.createTrueColor(20, 20)
im:rectangle(5, 5, 14, 14, W)
im:fillToBorder(10, 10, W, 0x40ff0000)
check.eq(count(im, 0x40ff0000), 64, "translucent fillToBorder")

-- Styles.
im = gd.createTrueColor(12, 3)
im:setStyle({W, W, R, gd.TRANSPARENT})
im:line(0, 1, 11, 1, gd.STYLED)
check.eq(count(im, W), 6, "style: white")
check.eq(count(im, R), 3, "style: red")
check.cases({
  {name = "empty list", fn = function() im:setStyle({}) end, text = "style list is empty"},
  {name = "numeric string", fn = function() gd.setStyle(im, {1, "2"}) end, text = "bad argument #-1 to 'setStyle' (Number expected, got string)"},
  {name = "extra argument", fn = function() gd.setStyle(im, {1}, 2) end, text = "table expected, got number"},
  {name = "no list", fn = function() gd.setStyle(im) end, text = "table expected, got no value"},
}, function(c) check.errors(c.fn, c.text) end)
im:line(0, 2, 11, 2, gd.STYLED)  -- the old style is still in place after the refusals
check.eq(count(im, R), 6, "style kept")

-- Brushes and tiles stay alive while set; setTile uses its argument.
im = gd.createTrueColor(20, 20)
do
  local brush = gd.createTrueColor(3, 3)
  brush:filledRectangle(0, 0, 2, 2, R)
  im:setBrush(brush)
  local tile = gd.createTrueColor(2, 2)
  tile:filledRectangle(0, 0, 1, 1, B)
  im:setTile(tile)
end
collectgarbage()
collectgarbage()
im:line(5, 10, 14, 10, gd.BRUSHED)
check.eq(count(im, R), 12 * 3, "brushed line after the brush value was dropped")
im:filledRectangle(0, 0, 3, 3, gd.TILED)
check.eq(count(im, B), 16, "tiled with the given tile, kept alive")
im:fill(19, 19, gd.TILED)
check.eq(im:getPixel(19, 19), B, "tiled fill")
im:setBrush(im)  -- an image may be its own brush
im:setPixel(1, 1, gd.BRUSHED)
check.errors(function() im:setTile() end, "gdImagePtr_handle expected, got no value", "setTile needs a tile")

-- A finaliser may draw with an image whose brush was finalised in the same
-- collection; the brush is then unset rather than read after it was freed.
local drew
do
  local a = gd.createTrueColor(10, 10)
  local proxy = newproxy(true)
  local b = gd.createTrueColor(3, 3)
  a:setBrush(b)
  a:setTile(b)
  getmetatable(proxy).__gc = function()
    drew = pcall(function()
      a:line(0, 0, 9, 9, gd.BRUSHED)
      a:filledRectangle(0, 0, 9, 9, gd.TILED)
    end)
  end
end
collectgarbage()
collectgarbage()
check.truthy(drew ~= nil, "the finaliser ran")

-- Antialiasing; the colour not to blend against is passed on.
local function blended(dont_blend)
  local a = gd.createTrueColor(20, 20)
  a:filledRectangle(0, 0, 19, 19, B)
  a:setAntiAliasedDontBlend(W, dont_blend)
  a:line(0, 3, 19, 11, gd.ANTI_ALIASED)
  local n = 0
  for y = 0, 19 do
    for x = 0, 19 do
      local p = a:getPixel(x, y)
      if p ~= B and p ~= W then n = n + 1 end
    end
  end
  return n
end
check.truthy(blended(nil) > 0, "antialiased line blends")
check.eq(blended(B), 0, "no blending against the dontblend colour")
