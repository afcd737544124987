#include "gd_binding.h"

#include <gdfontg.h>
#include <gdfontl.h>
#include <gdfontmb.h>
#include <gdfonts.h>
#include <gdfontt.h>

namespace {

// Marks an image value's environment table as the one holding its links
// (a fresh value's environment is the globals table).
char links_marker;

// Pushes the links table of the image at im_idx, or nil when it has none.
void push_links(lua_State *L, int im_idx) {
  lua_getfenv(L, im_idx);
  if (lua_istable(L, -1)) {
    lua_pushlightuserdata(L, &links_marker);
    lua_rawget(L, -2);
    const bool ours = lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (ours) return;
  }
  lua_pop(L, 1);
  lua_pushnil(L);
}

// True if the value of key in the links table at -1 is an image value whose
// image is target.
bool link_alive(lua_State *L, const char *key, gdImagePtr target) {
  lua_getfield(L, -1, key);
  void *slot = lua_touserdata(L, -1);
  const bool alive = slot != nullptr && *static_cast<gdImagePtr *>(slot) == target;
  lua_pop(L, 1);
  return alive;
}

}  // namespace

gdFontPtr davok_gd_check_font(lua_State *L, int idx) {
  if (lua_isnumber(L, idx)) {
    switch (lua_tointeger(L, idx)) {
      case 0: return gdFontGetSmall();
      case 1: return gdFontGetLarge();
      case 2: return gdFontGetMediumBold();
      case 3: return gdFontGetGiant();
      case 4: return gdFontGetTiny();
      default: break;
    }
  }
  luaL_typerror(L, idx, "Standard GD Font");
  return nullptr;
}

void davok_gd_keep_link(lua_State *L, int im_idx, const char *key, int value_idx) {
  if (im_idx < 0) im_idx = lua_gettop(L) + im_idx + 1;
  if (value_idx < 0) value_idx = lua_gettop(L) + value_idx + 1;
  push_links(L, im_idx);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 3);
    lua_pushlightuserdata(L, &links_marker);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pushvalue(L, -1);
    lua_setfenv(L, im_idx);
  }
  lua_pushvalue(L, value_idx);
  lua_setfield(L, -2, key);
  lua_pop(L, 1);
}

void davok_gd_guard_links(lua_State *L, int im_idx, gdImagePtr im, int c) {
  const bool brushed = c == gdBrushed || c == gdStyledBrushed;
  const bool tiled = c == gdTiled;
  if (!(brushed && im->brush != nullptr) && !(tiled && im->tile != nullptr)) return;
  push_links(L, im_idx);
  const bool have = lua_istable(L, -1);
  if (brushed && im->brush != nullptr && !(have && link_alive(L, "brush", im->brush))) im->brush = nullptr;
  if (tiled && im->tile != nullptr && !(have && link_alive(L, "tile", im->tile))) im->tile = nullptr;
  lua_pop(L, 1);
}
