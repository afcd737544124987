-- A gallery of the gd drawing functions, one page per theme.  Next/Prev
-- turn pages; each page is drawn in full and refreshed in full.

local im = davok.window_image
local white = im:colorAllocate(255, 255, 255)
local black = im:colorAllocate(0, 0, 0)
local dark = im:colorAllocate(80, 80, 80)
local mid = im:colorAllocate(150, 150, 150)
local light = im:colorAllocate(210, 210, 210)
local SANS = "DejaVuSans"

local function caption(x, y, text)
  im:stringFT(black, SANS, 12, 0, x, y, text)
end

local pages = {
  { "Lines and thickness", function()
      for i = 0, 9 do
        im:setThickness(1 + i)
        im:line(40, 100 + i * 40, 280, 120 + i * 40, black)
      end
      im:setThickness(1)
      caption(40, 530, "line with setThickness 1 to 10")
      -- A fan of thin lines from one corner.
      for a = 0, 90, 6 do
        local r = math.rad(a)
        im:line(320, 500, 320 + math.floor(240 * math.cos(r)), 500 - math.floor(240 * math.sin(r)), dark)
      end
      caption(320, 530, "a fan of lines")
      -- A dashed line: setStyle with the STYLED pseudo-colour.
      im:setStyle({ black, black, black, black, white, white, white, white })
      im:line(40, 600, 560, 600, gd.STYLED)
      caption(40, 630, "setStyle and gd.STYLED")
    end },
  { "Rectangles and polygons", function()
      im:rectangle(40, 90, 200, 250, black)
      im:filledRectangle(240, 90, 400, 250, mid)
      im:filledRectangle(440, 90, 560, 250, black)
      caption(40, 280, "rectangle, filledRectangle")
      im:polygon({ { 100, 320 }, { 180, 480 }, { 20, 480 } }, black)
      im:filledPolygon({ { 300, 320 }, { 380, 400 }, { 340, 490 }, { 260, 490 }, { 220, 400 } }, dark)
      im:openPolygon({ { 440, 480 }, { 480, 320 }, { 520, 480 }, { 560, 320 } }, black)
      caption(40, 520, "polygon, filledPolygon, openPolygon")
      -- A checkerboard of filled squares.
      for row = 0, 5 do
        for col = 0, 11 do
          if (row + col) % 2 == 0 then
            im:filledRectangle(40 + col * 43, 560 + row * 30, 82 + col * 43, 589 + row * 30, light)
          end
        end
      end
    end },
  { "Arcs and ellipses", function()
      im:arc(150, 200, 200, 200, 0, 360, black)
      im:arc(150, 200, 140, 140, 0, 180, dark)
      im:filledEllipse(430, 200, 220, 140, mid)
      caption(40, 330, "arc, filledEllipse")
      im:filledArc(150, 480, 200, 200, 0, 270, dark, gd.PIE)
      im:filledArc(430, 480, 200, 200, 45, 315, black, gd.CHORD + gd.NO_FILL + gd.EDGED)
      caption(40, 610, "filledArc: PIE, and CHORD + NO_FILL + EDGED")
      -- Flood fill inside an outline.
      im:rectangle(40, 640, 560, 760, black)
      im:line(300, 640, 300, 760, black)
      im:fill(100, 700, light)
      caption(50, 705, "fill")
    end },
  { "Text", function()
      local y = 120
      for _, size in ipairs({ 10, 14, 20, 28, 40 }) do
        im:stringFT(black, SANS, size, 0, 40, y, size .. " pt DejaVu Sans")
        y = y + size + 30
      end
      im:stringFT(black, "DejaVuSerif", 24, 0, 40, y + 10, "Serif, and DejaVuSansMono:")
      im:stringFT(dark, "DejaVuSansMono", 20, 0, 40, y + 50, "0123456789 {}[]")
      im:stringFT(black, SANS, 24, math.rad(30), 300, 700, "at 30 degrees")
      im:string(gd.FONT_LARGE, 40, 740, "gd.string with a built-in font", black)
    end },
}

local current = 1

local function draw()
  im:filledRectangle(0, 0, 599, 799, white)
  im:stringFT(black, "DejaVuSans-Bold", 20, 0, 40, 50, pages[current][1])
  im:stringFT(dark, SANS, 12, 0, 470, 50, current .. " / " .. #pages)
  pages[current][2]()
  im:stringFT(mid, SANS, 11, 0, 40, 790, "Next / Prev to turn pages")
end

draw()

function davok_handle_event(_, code, value)
  if code ~= EV_KEY then return end
  local target = current
  if value == KEY.NEXT or value == KEY.RIGHT then target = current % #pages + 1
  elseif value == KEY.PREV or value == KEY.LEFT then target = (current - 2) % #pages + 1 end
  if target ~= current then
    current = target
    draw()
    davok.invalidate()
  end
end
