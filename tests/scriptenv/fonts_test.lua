-- The font search of the gd text functions, over copies of a real font in
-- directories under the test's fresh working directory.  Each case makes its
-- own files, so presence and absence decide the result, not the order in
-- which the code happens to look.

local source = os.getenv("DAVOK_TEST_FONT") or "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
local font_bytes
do
  local f = assert(io.open(source, "rb"))
  font_bytes = f:read("*a")
  f:close()
end

local made = {}
local function put_font(path)
  local dir = string.match(path, "^(.*)/[^/]*$")
  if dir and not made[dir] then
    local prefix = ""
    for piece in string.gmatch(dir, "[^/]+") do
      prefix = prefix == "" and piece or prefix .. "/" .. piece
      if not made[prefix] then testenv.mkdir(prefix); made[prefix] = true end
    end
  end
  local f = assert(io.open(path, "wb"))
  f:write(font_bytes)
  f:close()
end

check.cases({
  -- GDFONTPATH unset: "." comes first; all four suffixes are tried in one
  -- directory before the next directory.
  {name = "default, .ttf first", files = {"a.ttf", "a.pfa", "a.pfb", "a.dfont"}, font = "a",
   want = "./a.ttf"},
  {name = "default, .pfa", files = {"b.pfa", "b.pfb", "b.dfont"}, font = "b", want = "./b.pfa"},
  {name = "default, .pfb", files = {"c.pfb", "c.dfont"}, font = "c", want = "./c.pfb"},
  {name = "default, .dfont", files = {"d.dfont"}, font = "d", want = "./d.dfont"},
  {name = "default, with suffix", files = {"e.ttf"}, font = "e.ttf", want = "./e.ttf"},
  {name = "default, suffix name gets no suffix", files = {"f.v2.ttf"}, font = "f.v2", want = nil},
  {name = "default, other file names ignored", files = {"g", "g.TTF", "g.otf"}, font = "g",
   want = nil},

  -- GDFONTPATH replaces the default; directories in order.
  {name = "first directory wins", path = "d1:d2", files = {"d1/h.ttf", "d2/h.ttf"}, font = "h",
   want = "d1/h.ttf"},
  {name = "any suffix in an earlier directory wins", path = "d1:d2",
   files = {"d1/i.dfont", "d2/i.ttf"}, font = "i", want = "d1/i.dfont"},
  {name = "second directory", path = "d1:d2", files = {"d2/j.pfb"}, font = "j", want = "d2/j.pfb"},
  {name = "suffix name only as dir/name", path = "d1:d2", files = {"d1/k.v2.ttf", "d2/k.v2"},
   font = "k.v2", want = "d2/k.v2"},
  {name = "one directory: . is not searched", path = "d3", files = {"l.ttf"}, font = "l",
   want = nil},
  {name = "one directory", path = "d3", files = {"l2.ttf", "d3/l2.ttf"}, font = "l2",
   want = "d3/l2.ttf"},
  {name = "trailing / still joined with /", path = "d4/", files = {"d4/m.ttf"}, font = "m",
   want = "d4//m.ttf"},
  {name = "empty directories skipped", path = "::d5:", files = {"d5/n.ttf"}, font = "n",
   want = "d5/n.ttf"},
  {name = "empty GDFONTPATH searches nothing", path = "", files = {"o.ttf"}, font = "o",
   want = nil},

  -- Names that are paths are tried as they stand first.
  {name = "relative path", path = "d6", files = {"sub/p.ttf", "d6/sub/p.ttf"}, font = "sub/p.ttf",
   want = "sub/p.ttf"},
  {name = "path not readable: directories", path = "d6", files = {"d6/sub/q.ttf"},
   font = "sub/q.ttf", want = "d6/sub/q.ttf"},
  {name = "path without suffix gets suffixes", path = "d6", files = {"d6/sub/r.ttf"},
   font = "sub/r", want = "d6/sub/r.ttf"},
  {name = "drive-letter path", path = "d7", files = {"c:\\s"}, font = "c:\\s", want = "c:\\s"},
  {name = "colon name is not a path", path = "d7", files = {"x:t", "d7/x:t.ttf"}, font = "x:t",
   want = "d7/x:t.ttf"},

  -- Name lists.
  {name = "list falls through to the second name", path = "d8:d9", files = {"d9/v2.ttf"},
   font = "v1;v2", want = "d9/v2.ttf"},
  {name = "list keeps its order", path = "d8:d9", files = {"d9/w1.ttf", "d8/w2.ttf"},
   font = "w1;w2", want = "d9/w1.ttf"},
  {name = "empty names skipped", path = "d8", files = {"d8/x2.ttf"}, font = ";;x2;", want = "d8/x2.ttf"},
  {name = "nothing found", path = "d8:d9", files = {}, font = "y1;y2", want = nil},
}, function(c)
  for _, file in ipairs(c.files) do put_font(file) end
  testenv.setenv("GDFONTPATH", c.path)
  check.eq(testenv.find_font(c.font), c.want, c.font)
end)

-- GDFONTPATH is read at each search.
put_font("e1/z.ttf")
put_font("e2/z.ttf")
testenv.setenv("GDFONTPATH", "e1")
check.eq(testenv.find_font("z"), "e1/z.ttf", "GDFONTPATH=e1")
testenv.setenv("GDFONTPATH", "e2")
check.eq(testenv.find_font("z"), "e2/z.ttf", "GDFONTPATH=e2")

-- The absolute path of the real font.
testenv.setenv("GDFONTPATH", nil)
check.eq(testenv.find_font(source), source, "absolute path")

-- Readable means permitted to read.  Only observable when not running as
-- root, since root may read any file.
put_font("u1/perm.ttf")
put_font("u2/perm.ttf")
os.execute("chmod 000 u1/perm.ttf")
local probe = io.open("u1/perm.ttf", "rb")
if probe then
  probe:close()
else
  testenv.setenv("GDFONTPATH", "u1:u2")
  check.eq(testenv.find_font("perm"), "u2/perm.ttf", "unreadable file passed over")
end

-- A candidate that does not fit the caller's buffer is passed over, never
-- cut short into the name of another file ("g1/a.tt" is a decoy).
put_font("g1/a.ttf")
put_font("g1/a.tt")
put_font("g2/a.ttf")
testenv.setenv("GDFONTPATH", "g1:g2")
check.eq(testenv.find_font("a", 9), "g1/a.ttf", "path that just fits")
check.eq(testenv.find_font("a", 8), nil, "path one byte too long")
