-- A clock: a timer ticks once a second, the time is drawn with a FreeType
-- font, and only the rectangle of the digits is refreshed on each tick, as
-- an e-ink app should (a full refresh flashes the whole panel).
--
-- DAVOK_CLOCK_START=HH:MM:SS makes the clock start at that time and count
-- timer ticks instead of reading the system clock, so that a headless run
-- gives the same screen every time.

local im = davok.window_image
local white = im:colorAllocate(255, 255, 255)
local black = im:colorAllocate(0, 0, 0)
local gray = im:colorAllocate(120, 120, 120)
local FONT = "DejaVuSans-Bold"
local SMALL = "DejaVuSans"

-- Seconds since midnight: from the system clock, or counted from the start time.
local start = os.getenv("DAVOK_CLOCK_START")
local ticks = 0
local function now()
  if start then
    local h, m, s = start:match("^(%d+):(%d+):(%d+)$")
    return (tonumber(h) * 3600 + tonumber(m) * 60 + tonumber(s) + ticks) % 86400
  end
  local t = os.date("*t")
  return t.hour * 3600 + t.min * 60 + t.sec
end

-- The digits' box, found once from the widest text the clock can show.
local SIZE = 72
local llx, lly, lrx, _, _, ury = gd.stringFT(nil, black, FONT, SIZE, 0, 0, 0, "00:00:00")
local text_w, text_h = lrx - llx, lly - ury
local DX = math.floor((600 - text_w) / 2)
local DY = 420                       -- baseline of the digits
local box = { DX - 10, DY - text_h - 10, DX + text_w + 10, DY + 20 }

local function draw_digits()
  local t = now()
  local text = string.format("%02d:%02d:%02d", math.floor(t / 3600), math.floor(t / 60) % 60, t % 60)
  im:filledRectangle(box[1], box[2], box[3] - 1, box[4] - 1, white)
  im:stringFT(black, FONT, SIZE, 0, DX, DY, text)
end

-- The whole screen once at start: title, frame and digits.
im:filledRectangle(0, 0, 599, 799, white)
im:stringFT(gray, SMALL, 20, 0, 40, 80, "davok clock")
im:rectangle(box[1] - 20, box[2] - 20, box[3] + 19, box[4] + 19, black)
im:stringFT(gray, SMALL, 14, 0, 40, 760, "Quit: Escape or q")
draw_digits()
-- The host shows the whole buffer before the first event; a timer of 1000
-- ms (the emulator counts its periods in milliseconds) drives the ticks.
davok.start_timer(0, 1000)
print("clock started")

function davok_handle_event(_, code, value)
  if code == EV_TICK and value ~= 0 then     -- value 0 is an exposure of the whole window
    ticks = ticks + 1
    draw_digits()
    davok.invalidate(box[1], box[2], box[3], box[4])   -- only the digits
  elseif code == EV_KEY and value == KEY.OK then
    davok.invalidate()                                  -- OK: a full refresh
  elseif code == EV_END then
    print("clock ended after " .. ticks .. " ticks")
  end
end
