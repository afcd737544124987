-- The MIME core: version, and each encoding step on inputs worked out by
-- hand (RFC 2045 Base64 and quoted-printable, CRLF line ends, SMTP dot
-- stuffing).

check.eq(mime._VERSION, "MIME 1.0.2", "mime._VERSION")
check.eq(mime.encode, nil, "no high-level filters")

check.cases({
  {name = "b64 padded", fn = mime.b64, args = {"hello"}, want = "aGVsbG8="},
  {name = "b64 two pads", fn = mime.b64, args = {"abcd"}, want = "YWJjZA=="},
  {name = "b64 alphabet end", fn = mime.b64, args = {"\251\255\191"}, want = "+/+/"},
  {name = "b64 alphabet start", fn = mime.b64, args = {"\0\16\131"}, want = "ABCD"},
  {name = "b64 across chunks", fn = mime.b64, args = {"ab", "c"}, want = "YWJj"},
  {name = "b64 keeps the rest", fn = mime.b64, args = {"abcd", ""}, want = "YWJj", rest = "d"},
  {name = "unb64", fn = mime.unb64, args = {"aGVsbG8="}, want = "hello"},
  {name = "unb64 binary", fn = mime.unb64, args = {"+/+/"}, want = "\251\255\191"},
  {name = "qp", fn = mime.qp, args = {"a=b caf\233"}, want = "a=3Db caf=E9"},
  {name = "qp line end", fn = mime.qp, args = {"x \r\n"}, want = "x=20\r\n"},
  {name = "unqp", fn = mime.unqp, args = {"a=3Db caf=E9"}, want = "a=b caf\233"},
  {name = "eol", fn = mime.eol, args = {0, "a\nb\n"}, want = "a\r\nb\r\n"},
  {name = "dot", fn = mime.dot, args = {2, ".x\r\n.y"}, want = "..x\r\n..y"},
  {name = "wrp", fn = mime.wrp, args = {5, "abcdefghij", 5}, want = "abcde\r\nfghij", rest = 0},
  {name = "qpwrp", fn = mime.qpwrp, args = {5, "abcdefghij", 5}, want = "abcd=\r\nefgh=\r\nij"},
}, function(c)
  local got, rest = c.fn(unpack(c.args))
  check.eq(got, c.want, c.name)
  if c.rest ~= nil then check.eq(rest, c.rest, c.name .. " second result") end
end)
