// Text in the five built-in fonts.
#include "gd_binding.h"

namespace {

struct TextArgs {
  gdImagePtr im;
  gdFontPtr font;
  int x, y;
  const char *s;
  int c;
};

// (im, font, x, y, s, c), checked in that order.
TextArgs check_text(lua_State *L) {
  TextArgs a;
  a.im = davok_gd_check_image(L, 1);
  a.font = davok_gd_check_font(L, 2);
  a.x = davok_gd_checkint(L, 3);
  a.y = davok_gd_checkint(L, 4);
  a.s = luaL_checkstring(L, 5);
  a.c = davok_gd_checkint(L, 6);
  davok_gd_guard_links(L, 1, a.im, a.c);
  return a;
}

unsigned char *bytes(const char *s) {
  return reinterpret_cast<unsigned char *>(const_cast<char *>(s));
}

int gd_string(lua_State *L) {
  const TextArgs a = check_text(L);
  gdImageString(a.im, a.font, a.x, a.y, bytes(a.s), a.c);
  return 0;
}

int gd_stringUp(lua_State *L) {
  const TextArgs a = check_text(L);
  gdImageStringUp(a.im, a.font, a.x, a.y, bytes(a.s), a.c);
  return 0;
}

// The first byte only, as an unsigned value, so bytes 128..255 draw as they
// do in `string`.
int gd_char(lua_State *L) {
  const TextArgs a = check_text(L);
  gdImageChar(a.im, a.font, a.x, a.y, static_cast<unsigned char>(a.s[0]), a.c);
  return 0;
}

int gd_charUp(lua_State *L) {
  const TextArgs a = check_text(L);
  gdImageCharUp(a.im, a.font, a.x, a.y, static_cast<unsigned char>(a.s[0]), a.c);
  return 0;
}

}  // namespace

const luaL_Reg davok_gd_text_functions[] = {
    {"string", gd_string},
    {"stringUp", gd_stringUp},
    {"char", gd_char},
    {"charUp", gd_charUp},
    {nullptr, nullptr},
};
