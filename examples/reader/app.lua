-- A text reader: pages book.txt with a FreeType font.  Next/Prev (or
-- Right/Left) turn pages.  Turning a page refreshes only the text area,
-- which is quick but leaves ghosts on e-ink; every fifth page turn is a
-- full-screen refresh that clears them.

local im = davok.window_image
local white = im:colorAllocate(255, 255, 255)
local black = im:colorAllocate(0, 0, 0)
local gray = im:colorAllocate(110, 110, 110)
local FONT, SIZE, LINE = "DejaVuSerif", 17, 30
local LEFT, RIGHT, TOP, BOTTOM = 40, 560, 70, 740   -- the text area
local FULL_EVERY = 5

-- Reads the book from the app's folder.
local function read_book()
  local f = io.open(davok.script_dir .. "book.txt", "r")
  if not f then return "book.txt is missing from " .. davok.script_dir end
  local text = f:read("*a")
  f:close()
  return text
end

local function width(s)
  local llx, _, lrx = gd.stringFT(nil, black, FONT, SIZE, 0, 0, 0, s)
  return llx and (lrx - llx) or 0
end

-- Breaks the paragraphs into lines that fit the text area (an empty line
-- between paragraphs), then the lines into pages.
local function paginate(text)
  local lines = {}
  for para in (text .. "\n\n"):gmatch("(.-)\n%s*\n") do
    local line = ""
    for word in para:gmatch("%S+") do
      local try = line == "" and word or line .. " " .. word
      if width(try) <= RIGHT - LEFT or line == "" then
        line = try
      else
        lines[#lines + 1] = line
        line = word
      end
    end
    if line ~= "" then lines[#lines + 1] = line end
    lines[#lines + 1] = ""
  end
  local per_page = math.floor((BOTTOM - TOP) / LINE)
  local pages = {}
  for i = 1, #lines, per_page do
    local page = {}
    for j = i, math.min(i + per_page - 1, #lines) do page[#page + 1] = lines[j] end
    pages[#pages + 1] = page
  end
  return pages
end

local pages = paginate(read_book())
local current, turns = 1, 0

local function draw_page()
  im:filledRectangle(0, 0, 599, 799, white)
  im:stringFT(gray, "DejaVuSans", 12, 0, LEFT, 40, "davok reader")
  im:line(LEFT, 50, RIGHT, 50, gray)
  for i, line in ipairs(pages[current]) do
    im:stringFT(black, FONT, SIZE, 0, LEFT, TOP + i * LINE - 8, line)
  end
  im:line(LEFT, BOTTOM + 10, RIGHT, BOTTOM + 10, gray)
  im:stringFT(gray, "DejaVuSans", 12, 0, LEFT, 780, string.format("page %d of %d", current, #pages))
end

local function turn(delta)
  local target = math.max(1, math.min(#pages, current + delta))
  if target == current then return end
  current = target
  turns = turns + 1
  draw_page()
  if turns % FULL_EVERY == 0 then
    davok.invalidate()                    -- full refresh against ghosting
  else
    davok.invalidate(0, 55, 600, 800)     -- the text and the page number; the title stays
  end
end

draw_page()
print("reader: " .. #pages .. " pages")

function davok_handle_event(_, code, value)
  if code == EV_KEY then
    if value == KEY.NEXT or value == KEY.RIGHT or value == KEY.DOWN then turn(1)
    elseif value == KEY.PREV or value == KEY.LEFT or value == KEY.UP then turn(-1) end
  end
end
