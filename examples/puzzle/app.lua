-- The fifteen puzzle: arrow keys slide a tile into the gap, OK shuffles.
-- Each move refreshes only the two cells that changed, plus the move
-- counter; a solved board gets a full refresh and a message.

local im = davok.window_image
local white = im:colorAllocate(255, 255, 255)
local black = im:colorAllocate(0, 0, 0)
local gray = im:colorAllocate(100, 100, 100)
local tile_bg = im:colorAllocate(225, 225, 225)
local FONT = "DejaVuSans-Bold"
local N, CELL, X0, Y0 = 4, 130, 40, 160

local board, gap, moves = {}, N * N, 0

-- A small fixed random sequence, so that every run deals the same board.
local seed = 12345
local function random(n)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return math.floor(seed / 65536) % n + 1
end

local function cell_rect(i)
  local r, c = math.floor((i - 1) / N), (i - 1) % N
  return X0 + c * CELL, Y0 + r * CELL, X0 + (c + 1) * CELL, Y0 + (r + 1) * CELL
end

local function draw_cell(i)
  local x1, y1, x2, y2 = cell_rect(i)
  im:filledRectangle(x1, y1, x2 - 1, y2 - 1, white)
  if board[i] ~= 0 then
    im:filledRectangle(x1 + 4, y1 + 4, x2 - 5, y2 - 5, tile_bg)
    im:rectangle(x1 + 4, y1 + 4, x2 - 5, y2 - 5, black)
    local text = tostring(board[i])
    local llx, _, lrx = gd.stringFT(nil, black, FONT, 40, 0, 0, 0, text)
    im:stringFT(black, FONT, 40, 0, x1 + math.floor((CELL - (lrx - llx)) / 2), y2 - 42, text)
  end
end

local function draw_status()
  im:filledRectangle(0, 720, 599, 799, white)
  im:stringFT(gray, "DejaVuSans", 18, 0, X0, 760, "moves: " .. moves)
end

local function solved()
  for i = 1, N * N - 1 do
    if board[i] ~= i then return false end
  end
  return true
end

-- Slides the tile on the side `dr`, `dc` of the gap into it.
local function slide(dr, dc)
  local r, c = math.floor((gap - 1) / N) + dr, (gap - 1) % N + dc
  if r < 0 or r >= N or c < 0 or c >= N then return false end
  local from = r * N + c + 1
  board[gap], board[from] = board[from], 0
  local old = gap
  gap = from
  return true, old
end

local function deal()
  for i = 1, N * N - 1 do board[i] = i end
  board[N * N], gap, moves = 0, N * N, 0
  -- Random legal moves from the solved board: always solvable.
  local dirs = { { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } }
  for _ = 1, 200 do
    local d = dirs[random(4)]
    slide(d[1], d[2])
  end
end

local function draw_all()
  im:filledRectangle(0, 0, 599, 799, white)
  im:stringFT(black, FONT, 28, 0, X0, 90, "Fifteen")
  im:stringFT(gray, "DejaVuSans", 14, 0, X0, 125, "Arrows slide a tile into the gap; OK deals again")
  for i = 1, N * N do draw_cell(i) end
  draw_status()
end

deal()
draw_all()

function davok_handle_event(_, code, value)
  if code ~= EV_KEY then return end
  -- An arrow moves the tile on the opposite side of the gap toward it.
  local dir = ({ [KEY.UP] = { 1, 0 }, [KEY.DOWN] = { -1, 0 }, [KEY.LEFT] = { 0, 1 }, [KEY.RIGHT] = { 0, -1 } })[value]
  if value == KEY.OK then
    deal()
    draw_all()
    davok.invalidate()
  elseif dir then
    local moved, old = slide(dir[1], dir[2])
    if not moved then return end
    moves = moves + 1
    draw_cell(old)
    draw_cell(gap)
    draw_status()
    if solved() then
      im:stringFT(black, FONT, 30, 0, X0, 700, "Solved in " .. moves .. " moves!")
      davok.invalidate()
      return
    end
    -- The two cells form one rectangle: they are neighbours.
    local ax1, ay1, ax2, ay2 = cell_rect(old)
    local bx1, by1, bx2, by2 = cell_rect(gap)
    davok.invalidate(math.min(ax1, bx1), math.min(ay1, by1), math.max(ax2, bx2), math.max(ay2, by2))
    davok.invalidate(0, 720, 600, 800)
  end
end
