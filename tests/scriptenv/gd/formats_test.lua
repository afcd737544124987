-- Image files: gd and gd2 (our own codec) against bytes worked out by hand,
-- round trips, damaged data; PNG and WBMP through libgd.  Pixels are checked
-- by decoding, never by comparing PNG bytes.

local function bytes(t) return string.char(unpack(t)) end
local function word(v) return string.char(math.floor(v / 256) % 256, v % 256) end
local function int32(v)
  if v < 0 then v = v + 2^32 end
  return string.char(math.floor(v / 2^24) % 256, math.floor(v / 2^16) % 256,
                     math.floor(v / 2^8) % 256, v % 256)
end

local function same_pixels(a, b, what)
  check.eq(a:sizeX(), b:sizeX(), what .. ": width")
  check.eq(a:sizeY(), b:sizeY(), what .. ": height")
  for y = 0, a:sizeY() - 1 do
    for x = 0, a:sizeX() - 1 do
      if a:getPixel(x, y) ~= b:getPixel(x, y) then
        error(what .. ": pixel " .. x .. "," .. y .. " differs", 2)
      end
    end
  end
end

-- A 2x1 true-colour image as .gd.
local tc2 = gd.createTrueColor(2, 1)
tc2:alphaBlending(false)
tc2:setPixel(0, 0, 0x00112233)
tc2:setPixel(1, 0, 0x7f010203)
check.eq(tc2:gdStr(), bytes{0xff, 0xfe, 0, 2, 0, 1, 1, 0xff, 0xff, 0xff, 0xff,
                            0x00, 0x11, 0x22, 0x33, 0x7f, 0x01, 0x02, 0x03}, ".gd true colour bytes")

-- The same image as compressed .gd2: header, index, colour block, one zlib stream.
local z = tc2:gd2Str(0, gd.GD2_FMT_COMPRESSED)
check.eq(z:sub(1, 18), "gd2\0" .. word(2) .. word(2) .. word(1) .. word(128) .. word(4) .. word(1) .. word(1),
         ".gd2 true colour header")
check.eq(z:sub(19, 22), int32(31), "chunk offset")
check.eq(z:sub(23, 26), int32(#z - 31), "chunk length")
check.eq(z:sub(27, 31), bytes{1, 0xff, 0xff, 0xff, 0xff}, "true colour block")
same_pixels(gd.createFromGd2Str(z), tc2, "compressed .gd2 round trip")

-- A 2x1 palette image as raw .gd2.
local p2 = gd.create(2, 1)
p2:colorAllocate(10, 20, 30)
p2:colorAllocateAlpha(40, 50, 60, 7)
p2:setPixel(1, 0, 1)
local palette_block = bytes{0} .. word(2) .. int32(-1) .. bytes{10, 20, 30, 0, 40, 50, 60, 7}
                      .. string.rep("\0", 254 * 4)
check.eq(p2:gd2Str(0, gd.GD2_FMT_RAW),
         "gd2\0" .. word(2) .. word(2) .. word(1) .. word(128) .. word(1) .. word(1) .. word(1)
         .. palette_block .. bytes{0, 1}, ".gd2 raw palette bytes")
check.eq(p2:gdStr(), word(0xffff) .. word(2) .. word(1) .. palette_block .. bytes{0, 1}, ".gd palette bytes")
check.eq(p2:gd2Str(7, 99):sub(13, 14), word(2), "an invalid format means compressed")
check.eq(p2:gd2Str(7, 1):sub(11, 12), word(64), "chunk size clamped up to 64")
check.eq(p2:gd2Str(9999, 1):sub(11, 12), word(4096), "chunk size clamped down to 4096")

-- An old gd 1.x file: no signature, byte colour count, 257 for no transparency.
local old = word(2) .. word(1) .. bytes{2} .. word(257) .. bytes{1, 2, 3, 4, 5, 6}
            .. string.rep("\0", 254 * 3) .. bytes{1, 0}
local o = gd.createFromGdStr(old)
check.eq(o:getPixel(0, 0), 1, "1.x pixel")
check.eq(o:blue(1), 6, "1.x palette")
check.eq(o:getTransparent(), nil, "1.x no transparency")
check.eq(o:colorsTotal(), 2, "1.x colour count")

-- A version 1 .gd2 file has the 1.x colour block.
local v1 = gd.createFromGd2Str("gd2\0" .. word(1) .. word(2) .. word(1) .. word(64) .. word(1) .. word(1) .. word(1)
                               .. bytes{2} .. word(1) .. bytes{1, 2, 3, 4, 5, 6} .. string.rep("\0", 254 * 3)
                               .. bytes{1, 0})
check.eq(v1:getPixel(0, 0), 1, "gd2 version 1 pixel")
check.eq(v1:getTransparent(), 1, "gd2 version 1 transparent index")
check.eq(v1:green(1), 5, "gd2 version 1 palette")

-- Round trips keep size, palette, transparency and pixels.
local function sample(truecolor)
  local im = truecolor and gd.createTrueColor(150, 70) or gd.create(150, 70)
  local bg = im:colorAllocate(255, 255, 255)
  local fg = im:colorAllocateAlpha(200, 10, 30, 40)
  im:filledRectangle(0, 0, 149, 69, bg)
  im:filledEllipse(75, 35, 120, 50, fg)
  im:line(0, 69, 149, 0, im:colorAllocate(0, 0, 255))
  im:colorTransparent(bg)
  return im
end
check.cases({
  {name = "palette .gd", tc = false, enc = function(im) return im:gdStr() end, dec = gd.createFromGdStr},
  {name = "true colour .gd", tc = true, enc = function(im) return im:gdStr() end, dec = gd.createFromGdStr},
  {name = "palette .gd2 compressed", tc = false, enc = function(im) return im:gd2Str(0, gd.GD2_FMT_COMPRESSED) end, dec = gd.createFromGd2Str},
  {name = "true colour .gd2 raw", tc = true, enc = function(im) return im:gd2Str(64, gd.GD2_FMT_RAW) end, dec = gd.createFromGd2Str},
  {name = "true colour .gd2 compressed, chunk 64", tc = true, enc = function(im) return im:gd2Str(64, 2) end, dec = gd.createFromGd2Str},
}, function(c)
  local im = sample(c.tc)
  local back = c.dec(c.enc(im))
  same_pixels(back, im, c.name)
  check.eq(back:getTransparent(), im:getTransparent(), "transparent")
  check.eq(back:colorsTotal(), im:colorsTotal(), "colorsTotal")
  for i = 0, im:colorsTotal() - 1 do
    check.eq(back:red(i) + back:green(i) * 256 + back:blue(i) * 65536 + back:alpha(i) * 2^24,
             im:red(i) + im:green(i) * 256 + im:blue(i) * 65536 + im:alpha(i) * 2^24, "palette entry " .. i)
  end
end)

-- Parts: the region's pixels, 0 where the region leaves the image.
local src = sample(true)
for _, fmt in ipairs{gd.GD2_FMT_RAW, gd.GD2_FMT_COMPRESSED} do
  local s = src:gd2Str(64, fmt)
  local part = gd.createFromGd2PartStr(s, 100, 50, 40, 30)
  check.eq(part:sizeX(), 40, "part width")
  check.eq(part:sizeY(), 30, "part height")
  for y = 0, 29 do
    for x = 0, 39 do
      local want = (x + 100 < 150 and y + 50 < 70) and src:getPixel(x + 100, y + 50) or 0
      if part:getPixel(x, y) ~= want then error("part pixel " .. x .. "," .. y) end
    end
  end
  local neg = gd.createFromGd2PartStr(s, -5, -5, 10, 10)
  check.eq(neg:getPixel(4, 4), 0, "left of the image")
  check.eq(neg:getPixel(5, 5), src:getPixel(0, 0), "region starting left of the image")
  check.eq(gd.createFromGd2PartStr(s, 0, 0, 0, 10), nil, "empty region")
end

-- Damaged data gives nil, never a crash.
local good_gd = p2:gdStr()
local good_tc = tc2:gdStr()
local good_z = sample(false):gd2Str(64, gd.GD2_FMT_COMPRESSED)
local good_raw = p2:gd2Str(0, gd.GD2_FMT_RAW)
check.cases({
  {name = "empty", s = "", dec = gd.createFromGdStr},
  {name = "pixels cut short", s = good_gd:sub(1, -2), dec = gd.createFromGdStr},
  {name = "colour block cut short", s = good_gd:sub(1, 100), dec = gd.createFromGdStr},
  {name = "true colour pixels cut short", s = good_tc:sub(1, -2), dec = gd.createFromGdStr},
  {name = "signature disagrees with flag", s = word(0xfffe) .. good_gd:sub(3), dec = gd.createFromGdStr},
  {name = "transparent outside the palette", s = good_gd:sub(1, 9) .. int32(256) .. good_gd:sub(14), dec = gd.createFromGdStr},
  {name = "zero width", s = word(0xffff) .. word(0) .. good_gd:sub(5), dec = gd.createFromGdStr},
  {name = "not gd2", s = "gd3\0" .. good_z:sub(5), dec = gd.createFromGd2Str},
  {name = "gd2 version 3", s = good_z:sub(1, 4) .. word(3) .. good_z:sub(7), dec = gd.createFromGd2Str},
  {name = "gd2 chunk size 32", s = good_z:sub(1, 10) .. word(32) .. good_z:sub(13), dec = gd.createFromGd2Str},
  {name = "gd2 format 5", s = good_z:sub(1, 12) .. word(5) .. good_z:sub(15), dec = gd.createFromGd2Str},
  {name = "gd2 header cut short", s = good_z:sub(1, 15), dec = gd.createFromGd2Str},
  {name = "gd2 index cut short", s = good_z:sub(1, 30), dec = gd.createFromGd2Str},
  {name = "gd2 chunk outside the data", s = good_z:sub(1, 18) .. int32(#good_z) .. good_z:sub(23), dec = gd.createFromGd2Str},
  {name = "gd2 negative chunk length", s = good_z:sub(1, 22) .. int32(-1) .. good_z:sub(27), dec = gd.createFromGd2Str},
  {name = "gd2 chunk that does not inflate", s = good_z:sub(1, -20) .. string.rep("x", 19), dec = gd.createFromGd2Str},
  {name = "gd2 palette flag on true colour", s = good_z:sub(1, 12) .. word(4) .. good_z:sub(15), dec = gd.createFromGd2Str},
  {name = "gd2 raw colour block cut short", s = good_raw:sub(1, 500), dec = gd.createFromGd2Str},
}, function(c)
  check.eq(c.dec(c.s), nil, c.name)
end)
-- Raw gd2 data that ends early reads as 0.
local short = gd.createFromGd2Str(good_raw:sub(1, -2))
check.eq(short:getPixel(0, 0), 0, "raw pixel present")
check.eq(short:getPixel(1, 0), 0, "raw pixel missing reads 0")

-- Files.
check.eq(p2:gd("p.gd"), true, "gd writes")
same_pixels(gd.createFromGd("p.gd"), p2, "gd file")
check.eq(tc2:gd2("t.gd2", 0, gd.GD2_FMT_COMPRESSED), true, "gd2 writes")
same_pixels(gd.createFromGd2("t.gd2"), tc2, "gd2 file")
check.eq(gd.createFromGd2Part("t.gd2", 1, 0, 1, 1):getPixel(0, 0), 0x7f010203, "gd2 part file")
check.eq(p2:gd("no-such-dir/p.gd"), false, "gd: unopenable file")
check.eq(p2:gd2("no-such-dir/p.gd2", 0, 1), false, "gd2: unopenable file")
check.eq(gd.createFromGd("missing.gd"), nil, "missing file")
check.eq(gd.createFromGd2(123), nil, "a number is a file name")
check.eq(gd.createFromGd("."), nil, "a directory")
check.eq(gd.createFromGd2Part("/dev/zero", 0, 0, 1, 1), nil, "a device")
check.eq(gd.createTrueColor(70000, 1):gdStr(), nil, "a side too long for the format")

-- PNG.
local im = sample(true)
im:saveAlpha(true)
same_pixels(gd.createFromPngStr(im:pngStr()), im, "PNG string")
check.eq(im:png("a.png"), true, "png writes")
same_pixels(gd.createFromPng("a.png"), im, "PNG file")
check.eq(im:pngEx("b.png", 9), true, "pngEx")
same_pixels(gd.createFromPng("b.png"), im, "PNG level 9")
same_pixels(gd.createFromPngStr(im:pngStrEx(-1)), im, "pngStrEx default level")
check.eq(im:pngStrEx(10), nil, "pngStrEx level out of range")
check.eq(im:pngEx("c.png", 10), false, "pngEx level out of range fails")
check.eq(io.open("c.png"), nil, "and leaves no broken file")
check.eq(im:png("no-such-dir/a.png"), false, "png: unopenable file")
local pal = sample(false)
local back = gd.createFromPngStr(pal:pngStr())
same_pixels(back, pal, "palette PNG")
check.eq(back:getTransparent(), pal:getTransparent(), "palette PNG transparency")
local png = im:pngStr()
check.cases({
  {name = "cut short", s = png:sub(1, math.floor(#png / 2))},
  {name = "damaged header", s = png:sub(1, 20) .. "xxxx" .. png:sub(25)},
  {name = "not a PNG", s = "hello"},
  {name = "empty", s = ""},
}, function(c) check.eq(gd.createFromPngStr(c.s), nil) end)
check.eq(gd.createFromPng("missing.png"), nil, "missing PNG file")

-- WBMP: foreground pixels are black (0 bits), rows padded to bytes.
local wb = gd.create(3, 2)
wb:colorAllocate(255, 255, 255)
local fg = wb:colorAllocate(0, 0, 0)
wb:setPixel(0, 0, fg)
wb:setPixel(2, 1, fg)
check.eq(wb:wbmpStr(fg), bytes{0, 0, 3, 2, 0x60, 0xc0}, "WBMP bytes")
check.eq(wb:wbmp(fg, "a.wbmp"), true, "wbmp writes")
local f = io.open("a.wbmp", "rb")
check.eq(f:read("*a"), bytes{0, 0, 3, 2, 0x60, 0xc0}, "WBMP file")
f:close()
check.eq(wb:wbmp(fg, "no-such-dir/a.wbmp"), nil, "wbmp: unopenable file gives nil")
