// FreeType text: strings with a box result, text on a circle, font cache.
//
// Font names go through davok_find_font and libgd is given the file found,
// except with the fontconfig option, where the name is a fontconfig pattern.
#include "fonts.h"
#include "gd_binding.h"

#include <gdfx.h>  // after gd.h, which it needs

#include <cmath>

namespace {

constexpr size_t font_path_size = 4096;

struct FTArgs {
  gdImagePtr im;  // null: compute the box only
  int fg;
  const char *font;
  double size, angle;
  int x, y;
  const char *text;
};

// (im, fg, font, size, angle, x, y, text), checked as fg, font, x, y, text,
// then im, which may be nil.
FTArgs check_ft(lua_State *L) {
  FTArgs a;
  a.fg = davok_gd_checkint(L, 2);
  a.font = luaL_checkstring(L, 3);
  a.size = davok_gd_optnum(L, 4);
  a.angle = davok_gd_optnum(L, 5);
  a.x = davok_gd_checkint(L, 6);
  a.y = davok_gd_checkint(L, 7);
  a.text = luaL_checkstring(L, 8);
  a.im = lua_isnil(L, 1) ? nullptr : davok_gd_check_image(L, 1);
  return a;
}

char *text_arg(const char *s) { return const_cast<char *>(s); }

void push_box(lua_State *L, const int brect[8]) {
  for (int i = 0; i < 8; i++) lua_pushnumber(L, brect[i]);
}

int gd_stringFT(lua_State *L) {
  const FTArgs a = check_ft(L);
  char path[font_path_size];
  int brect[8] = {};
  if (!davok_find_font(a.font, path, sizeof path) ||
      gdImageStringFT(a.im, brect, a.fg, path, a.size, a.angle, a.x, a.y, text_arg(a.text)) != nullptr) {
    lua_pushnil(L);
    return 1;
  }
  push_box(L, brect);
  return 8;
}

// Reads the option table at idx into ex (fields through lua_getfield, so
// __index is honoured).  Raises "Invalid charset" for a charmap outside 0..2.
void read_options(lua_State *L, int idx, gdFTStringExtra *ex) {
  ex->flags = 0;
  ex->hdpi = 96;
  ex->vdpi = 96;
  lua_getfield(L, idx, "linespacing");
  if (!lua_isnil(L, -1)) {
    ex->flags |= gdFTEX_LINESPACE;
    ex->linespacing = lua_tonumber(L, -1);
  }
  lua_getfield(L, idx, "charmap");
  if (!lua_isnil(L, -1)) {
    ex->flags |= gdFTEX_CHARMAP;
    const double m = lua_tonumber(L, -1);
    if (!(m > -1 && m < 3)) luaL_error(L, "Invalid charset");
    ex->charmap = static_cast<int>(m);  // 0, 1, 2: Unicode, Shift_JIS, Big5
  }
  lua_getfield(L, idx, "hdpi");
  if (!lua_isnil(L, -1)) {
    ex->flags |= gdFTEX_RESOLUTION;
    ex->hdpi = davok_gd_toint(lua_tonumber(L, -1));
  }
  lua_getfield(L, idx, "vdpi");
  if (!lua_isnil(L, -1)) {
    ex->flags |= gdFTEX_RESOLUTION;
    ex->vdpi = davok_gd_toint(lua_tonumber(L, -1));
  }
  struct Flag {
    const char *key;
    int bit;
  };
  static constexpr Flag flags[] = {
      {"disable_kerning", gdFTEX_DISABLE_KERNING},
      {"xshow", gdFTEX_XSHOW},
      {"return_font_path_name", gdFTEX_RETURNFONTPATHNAME},
      {"fontconfig", gdFTEX_FONTCONFIG},
  };
  for (const Flag &f : flags) {
    lua_getfield(L, idx, f.key);
    if (lua_toboolean(L, -1)) ex->flags |= f.bit;
  }
  lua_pop(L, 8);
}

// Pushes s (or nil) and releases it.
void push_and_free(lua_State *L, char *s) {
  if (s == nullptr) {
    lua_pushnil(L);
    return;
  }
  lua_pushstring(L, s);
  gdFree(s);
}

int gd_stringFTEx(lua_State *L) {
  const FTArgs a = check_ft(L);
  luaL_checktype(L, 9, LUA_TTABLE);
  gdFTStringExtra ex = {};
  read_options(L, 9, &ex);

  char path[font_path_size];
  const char *font = a.font;
  if (!(ex.flags & gdFTEX_FONTCONFIG)) {
    if (!davok_find_font(a.font, path, sizeof path)) {
      lua_pushnil(L);
      return 1;
    }
    font = path;
  }
  int brect[8] = {};
  const char *err = gdImageStringFTEx(a.im, brect, a.fg, text_arg(font), a.size, a.angle, a.x, a.y,
                                      text_arg(a.text), &ex);
  if (err != nullptr) {
    gdFree(ex.xshow);
    gdFree(ex.fontpath);
    lua_pushnil(L);
    return 1;
  }
  push_box(L, brect);
  int n = 8;
  if (ex.flags & gdFTEX_XSHOW) {
    push_and_free(L, ex.xshow);
    n++;
  }
  if (ex.flags & gdFTEX_RETURNFONTPATHNAME) {
    push_and_free(L, ex.fontpath);
    n++;
  }
  return n;
}

int gd_stringFTCircle(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int cx = davok_gd_checkint(L, 2);
  const int cy = davok_gd_checkint(L, 3);
  const double radius = davok_gd_optnum(L, 4);
  const double text_radius = davok_gd_optnum(L, 5);
  const double fill = davok_gd_optnum(L, 6);
  const char *font = luaL_checkstring(L, 7);
  const double points = davok_gd_optnum(L, 8);
  const char *top = luaL_checkstring(L, 9);
  const char *bottom = luaL_checkstring(L, 10);
  const int c = davok_gd_checkint(L, 11);
  // libgd's time grows as 1/radius and its conversions of a non-finite or
  // sub-pixel radius differ between platforms (on ARM one never ends): such
  // circles draw nothing and report failure.
  const bool drawable = std::isfinite(radius) && radius >= 1 && std::isfinite(text_radius) &&
                        std::isfinite(fill) && std::isfinite(points);
  char path[font_path_size];
  const bool ok = drawable && davok_find_font(font, path, sizeof path) &&
                  gdImageStringFTCircle(im, cx, cy, radius, text_radius, fill, path, points,
                                        text_arg(top), text_arg(bottom), c) == nullptr;
  lua_pushboolean(L, ok);
  return 1;
}

int gd_fontCacheSetup(lua_State *L) {
  lua_pushboolean(L, gdFontCacheSetup() == 0);
  return 1;
}

int gd_fontCacheShutdown(lua_State *) {
  gdFontCacheShutdown();
  return 0;
}

}  // namespace

const luaL_Reg davok_gd_freetype_functions[] = {
    {"stringFT", gd_stringFT},
    {"stringFTEx", gd_stringFTEx},
    {"stringFTCircle", gd_stringFTCircle},
    {"fontCacheSetup", gd_fontCacheSetup},
    {"fontCacheShutdown", gd_fontCacheShutdown},
    {nullptr, nullptr},
};
