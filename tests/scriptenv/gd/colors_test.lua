-- Colours: allocation, lookups, components and transparency, including the
-- mended faults (closest index 0, components of indexes outside the palette,
-- transparency that keeps the line thickness).

local pal = gd.create(20, 20)
local white = pal:colorAllocate(255, 255, 255)
local red = pal:colorAllocate(255, 0, 0)
check.eq(white, 0, "first palette index")
check.eq(red, 1, "second palette index")
check.eq(pal:colorClosestAlpha(250, 250, 250, 0), 0, "closest alpha may be index 0")
check.eq(pal:colorClosest(250, 10, 10), red, "closest")
check.eq(pal:colorExact(255, 0, 0), red, "exact")
check.eq(pal:colorExact(1, 2, 3), nil, "no exact match is nil")
check.eq(pal:colorResolve(255, 255, 255), white, "resolve finds")
check.eq(pal:colorResolve(1, 2, 3), 2, "resolve allocates")
check.eq(pal:colorsTotal(), 3, "colorsTotal")
check.eq(gd.create(2, 2):colorClosest(1, 2, 3), nil, "closest in an empty palette")

pal:colorDeallocate(red)
check.eq(pal:colorsTotal(), 3, "deallocation does not lower colorsTotal")
check.eq(pal:colorExact(255, 0, 0), nil, "deallocated slots are not found")
check.eq(pal:colorAllocate(0, 0, 255), red, "the freed slot is reused")

local full = gd.create(2, 2)
for i = 0, 255 do full:colorAllocate(i, 0, 0) end
check.eq(full:colorAllocate(1, 1, 1), nil, "full palette")
check.eq(full:colorAllocateAlpha(1, 1, 1, 5), nil, "full palette (alpha)")

-- Components of a palette entry; indexes outside the palette read 0.
check.cases({
  {name = "red", f = "red", c = 1, v = 0},
  {name = "blue", f = "blue", c = 1, v = 255},
  {name = "green", f = "green", c = 0, v = 255},
  {name = "alpha", f = "alpha", c = 0, v = 0},
  {name = "index 256", f = "red", c = 256, v = 0},
  {name = "index -1", f = "green", c = -1, v = 0},
  {name = "huge index", f = "alpha", c = 2^31 - 1, v = 0},
}, function(c) check.eq(pal[c.f](pal, c.c), c.v) end)

-- True colour: packed values.
local tc = gd.createTrueColor(4, 4)
check.eq(tc:colorAllocate(1, 2, 3), 0x010203, "packed")
local c = tc:colorAllocateAlpha(1, 2, 3, 127)
check.eq(c, 127 * 2^24 + 0x010203, "packed with alpha")
check.eq(tc:alpha(c), 127, "alpha of a packed value")
check.eq(tc:red(0x7f112233), 0x11, "red bits")
check.eq(tc:colorsTotal(), 0, "true colour has no palette")
check.eq(tc:colorExact(9, 9, 9), 0x090909, "exact on true colour")
check.eq(tc:colorClosestAlpha(0, 0, 0, 0), 0, "closest alpha of opaque black")

-- Transparency on a palette image.
local p = gd.create(30, 30)
local bg = p:colorAllocate(0, 0, 0)
local w = p:colorAllocate(255, 255, 255)
p:setThickness(5)
p:colorTransparent(w)
check.eq(p:getTransparent(), w, "transparent set")
check.eq(p:alpha(w), 127, "the transparent entry gets alpha 127")
p:line(2, 15, 27, 15, w)
for y = 13, 17 do check.eq(p:getPixel(15, y), w, "thickness kept, row " .. y) end
check.eq(p:getPixel(15, 12), bg, "line no thicker than 5")
p:colorTransparent(bg)
check.eq(p:alpha(w), 0, "the old transparent entry is opaque again")
p:colorTransparent(nil)
check.eq(p:getTransparent(), nil, "explicit nil clears")
check.eq(p:alpha(bg), 0, "cleared entry is opaque")
p:colorTransparent(300)
check.eq(p:getTransparent(), nil, "an index outside the palette is ignored")

tc:colorTransparent(0x123456)
check.eq(tc:getTransparent(), 0x123456, "true colour transparent")
tc:colorTransparent(nil)
check.eq(tc:getTransparent(), nil, "true colour transparent cleared")
