-- The robustness sweep: every function, called with no arguments, then with
-- each argument in turn (and one extra argument) replaced by values of the
-- wrong type and extreme values.  Each call must return or raise a Lua
-- error; nothing else is asserted.  Run under the sanitizers, this is the
-- module's guarantee that nothing a script passes crashes it or corrupts
-- memory.

local FONT = os.getenv("DAVOK_TEST_FONT")
local SLOW = tonumber(os.getenv("DAVOK_SWEEP_REPORT_SLOW") or "")

-- Files and strings for the loaders.
local seed = gd.createTrueColor(8, 8)
seed:filledRectangle(2, 2, 5, 5, 0xff0000)
local png, gdstr, gd2str = seed:pngStr(), seed:gdStr(), seed:gd2Str(0, 2)
seed:png("x.png")
seed:gd("x.gd")
seed:gd2("x.gd2", 0, 1)

local truecolor = true
local function image(other)
  local tc = truecolor
  if other then tc = not tc end
  local im = tc and gd.createTrueColor(8, 8) or gd.create(8, 8)
  im:colorAllocate(0, 0, 0)
  im:colorAllocate(255, 255, 255)
  return im
end
local I = image  -- an image argument, made fresh for every call

-- Valid arguments for every function; the sweep varies one at a time.
local calls = {
  create = {8, 8}, createPalette = {8, 8}, createTrueColor = {8, 8},
  createPaletteFromTrueColor = {I, true, 16}, trueColorToPalette = {I, true, 16},
  createFromPng = {"x.png"}, createFromPngStr = {png},
  createFromGd = {"x.gd"}, createFromGdStr = {gdstr},
  createFromGd2 = {"x.gd2"}, createFromGd2Str = {gd2str},
  createFromGd2Part = {"x.gd2", 1, 1, 4, 4}, createFromGd2PartStr = {gd2str, 1, 1, 4, 4},
  png = {I, "o.png"}, pngStr = {I}, pngEx = {I, "o.png", 5}, pngStrEx = {I, 5},
  gd = {I, "o.gd"}, gdStr = {I}, gd2 = {I, "o.gd2", 0, 2}, gd2Str = {I, 0, 2},
  wbmp = {I, 1, "o.wbmp"}, wbmpStr = {I, 1},
  colorAllocate = {I, 1, 2, 3}, colorAllocateAlpha = {I, 1, 2, 3, 4},
  colorClosest = {I, 1, 2, 3}, colorClosestAlpha = {I, 1, 2, 3, 4}, colorClosestHWB = {I, 1, 2, 3},
  colorExact = {I, 1, 2, 3}, colorExactAlpha = {I, 1, 2, 3, 4},
  colorResolve = {I, 1, 2, 3}, colorResolveAlpha = {I, 1, 2, 3, 4},
  colorsTotal = {I}, red = {I, 1}, green = {I, 1}, blue = {I, 1}, alpha = {I, 1},
  getTransparent = {I}, colorTransparent = {I, 1}, colorDeallocate = {I, 1},
  getPixel = {I, 1, 1}, setPixel = {I, 1, 1, 1}, boundsSafe = {I, 1, 1},
  sizeX = {I}, sizeY = {I}, sizeXY = {I}, getClip = {I}, setClip = {I, 1, 1, 5, 5},
  line = {I, 0, 0, 7, 5, 1}, rectangle = {I, 1, 1, 5, 5, 1}, filledRectangle = {I, 1, 1, 5, 5, 1},
  polygon = {I, {{1, 1}, {6, 2}, {3, 6}}, 1}, openPolygon = {I, {{1, 1}, {6, 2}, {3, 6}}, 1},
  filledPolygon = {I, {{1, 1}, {6, 2}, {3, 6}}, 1},
  arc = {I, 4, 4, 6, 6, 0, 180, 1}, filledArc = {I, 4, 4, 6, 6, 0, 180, 1, 0},
  filledEllipse = {I, 4, 4, 6, 6, 1}, fill = {I, 1, 1, 1}, fillToBorder = {I, 1, 1, 1, 1},
  setBrush = {I, I}, setTile = {I, I}, setStyle = {I, {1, 0}}, setThickness = {I, 2},
  setAntiAliased = {I, 1}, setAntiAliasedDontBlend = {I, 1, 0},
  alphaBlending = {I, true}, saveAlpha = {I, true}, getInterlaced = {I}, interlace = {I, true},
  string = {I, 1, 0, 0, "ab", 1}, stringUp = {I, 1, 0, 7, "ab", 1},
  char = {I, 1, 0, 0, "a", 1}, charUp = {I, 1, 0, 7, "a", 1},
  copy = {I, I, 0, 0, 0, 0, 4, 4}, copyResized = {I, I, 0, 0, 0, 0, 4, 4, 8, 8},
  copyResampled = {I, I, 0, 0, 0, 0, 4, 4, 8, 8}, copyRotated = {I, I, 4, 4, 0, 0, 4, 4, 45},
  copyMerge = {I, I, 0, 0, 0, 0, 4, 4, 50}, copyMergeGray = {I, I, 0, 0, 0, 0, 4, 4, 50},
  paletteCopy = {I, I}, squareToCircle = {I, 4}, sharpen = {I, 50},
  stringFT = {I, 1, FONT, 10, 0, 1, 7, "ab"}, stringFTEx = {I, 1, FONT, 10, 0, 1, 7, "ab", {xshow = true}},
  stringFTCircle = {I, 4, 4, 4, 2, 0.5, FONT, 6, "a", "b", 1},
  fontCacheSetup = {}, fontCacheShutdown = {},
}

local n = 0
for name in pairs(gd) do
  if type(gd[name]) == "function" then
    check.truthy(calls[name], "the sweep covers " .. name)
    n = n + 1
  end
end
check.eq(n, 87, "functions swept")

-- Values of the wrong type and extreme values, tried in every position.
local function pack(...) return {n = select("#", ...), ...} end
local odd = pack(
  nil, false, true, 0, -1, 1.5, -0.5, 255, 256, -2^31, 2^31 - 1, 2^31, 2^32 + 3, -2^63, 2^53,
  1e300, -1e300, 1 / 0, -1 / 0, 0 / 0, "", "12", "-7.5", "x", string.rep("\255", 100), "\0\1\2",
  ".", {}, {{}}, {{1, 2}, {3}}, {1, "2"}, {{2^31 - 1, -2^31}, {0, 0}, {2^31 - 1, 2^31 - 1}},
  setmetatable({}, {__index = function() error("index") end}),
  print, coroutine.create(function() end), newproxy(), testenv.null_image(), "IMAGE", "OTHER IMAGE")

-- Arguments for which libgd's time grows with the value itself (it visits
-- every pixel of the rectangle or ellipse asked for, on the image or not, or
-- renders text that large): large values there take seconds to hours, and
-- fail nothing.  They get only the small values.
local area_args = {
  copyResized = {7, 8, 9, 10}, copyResampled = {7, 8, 9, 10}, filledEllipse = {4, 5},
  stringFTCircle = {4, 5, 6, 8},
}
local function skipped(name, pos, v)
  if type(v) ~= "number" or not (v > 64) or not area_args[name] then return false end
  for _, p in ipairs(area_args[name]) do
    if p == pos then return true end
  end
  return false
end

local slow = {}
local function call(name, args, nargs, pos)
  local real = {}
  for i = 1, nargs do
    local v = args[i]
    if v == I or v == "IMAGE" or v == "OTHER IMAGE" then v = image(v == "OTHER IMAGE") end
    real[i] = v
  end
  if SLOW then io.stderr:write(string.format("%s %s %s\n", name, tostring(pos), tostring(real[pos or 0]))) end
  local t0 = os.clock()
  local ok, err = pcall(gd[name], unpack(real, 1, nargs))
  if not ok and type(err) ~= "string" then error(name .. ": error value is a " .. type(err)) end
  if args.valid and not ok then error(name .. " fails with valid arguments: " .. err) end
  if SLOW and os.clock() - t0 > SLOW then
    slow[#slow + 1] = string.format("%s position %s = %s (%.2fs)", name, tostring(pos), tostring(real[pos or 0]), os.clock() - t0)
  end
end

local names = {}
for name in pairs(calls) do names[#names + 1] = name end
table.sort(names)
for _, kind in ipairs{true, false} do
  truecolor = kind
  for _, name in ipairs(names) do
    local base = calls[name]
    local nbase = table.maxn(base)
    call(name, {}, 0)
    base.valid = true
    call(name, base, nbase)
    base.valid = nil
    for pos = 1, nbase + 1 do
      for k = 1, odd.n do
        local args = {unpack(base, 1, nbase)}
        args[pos] = odd[k]
        if not skipped(name, pos, odd[k]) then call(name, args, math.max(nbase, pos), pos) end
      end
    end
    collectgarbage()
  end
end
if SLOW then for _, s in ipairs(slow) do io.stderr:write("slow: ", s, "\n") end end

-- Damaged files: every truncation of small gd, gd2 and PNG files, and every
-- byte set to 0x00, 0xff and 0x80, decoded whole and as a part.
local function damaged(s, decode)
  for len = 0, #s - 1 do decode(s:sub(1, len)) end
  for i = 1, #s do
    for _, b in ipairs{"\0", "\255", "\128"} do decode(s:sub(1, i - 1) .. b .. s:sub(i + 1)) end
  end
end
local function gd2_both(s)
  gd.createFromGd2Str(s)
  gd.createFromGd2PartStr(s, 2, 3, 5, 4)
end
for _, tc in ipairs{true, false} do
  truecolor = tc
  local im = image()
  im:setPixel(3, 3, 1)
  damaged(im:gdStr(), gd.createFromGdStr)
  damaged(im:gd2Str(0, gd.GD2_FMT_RAW), gd2_both)
  damaged(im:gd2Str(0, gd.GD2_FMT_COMPRESSED), gd2_both)
  damaged(im:pngStr(), gd.createFromPngStr)
  collectgarbage()
end
