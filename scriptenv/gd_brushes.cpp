// Brushes, tiles, styles, antialiasing colour and line thickness.
#include <climits>

#include "gd_binding.h"

namespace {

// libgd keeps only a pointer to the brush and the tile, so the image value
// keeps a reference to them for as long as they are set.
int gd_setBrush(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  gdImagePtr brush = davok_gd_check_image(L, 2);
  gdImageSetBrush(im, brush);
  davok_gd_keep_link(L, 1, "brush", 2);
  return 0;
}

int gd_setTile(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  gdImagePtr tile = davok_gd_check_image(L, 2);
  gdImageSetTile(im, tile);
  davok_gd_keep_link(L, 1, "tile", 2);
  return 0;
}

// The list is the last argument, so an extra argument after it is refused.
// Elements must be numbers (numeric strings are not).
int gd_setStyle(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int t = lua_gettop(L) > 2 ? lua_gettop(L) : 2;
  luaL_checktype(L, t, LUA_TTABLE);
  const size_t n = lua_objlen(L, t);
  // libgd frees its old style and keeps a dangling pointer when given none.
  luaL_argcheck(L, n > 0, t, "style list is empty");
  luaL_argcheck(L, n <= INT_MAX / sizeof(int), t, "style list too long");
  int *style = static_cast<int *>(lua_newuserdata(L, n * sizeof(int)));
  for (size_t i = 0; i < n; i++) {
    lua_rawgeti(L, t, int(i + 1));
    if (lua_type(L, -1) != LUA_TNUMBER) luaL_typerror(L, -1, "Number");
    style[i] = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  gdImageSetStyle(im, style, int(n));
  return 0;
}

int gd_setThickness(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int thickness = davok_gd_checkint(L, 2);
  gdImageSetThickness(im, thickness);
  return 0;
}

int gd_setAntiAliased(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int c = davok_gd_checkint(L, 2);
  gdImageSetAntiAliased(im, c);
  return 0;
}

// The third argument is the colour not to blend against; 1 when absent.
int gd_setAntiAliasedDontBlend(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int c = davok_gd_checkint(L, 2);
  const int dont_blend = static_cast<int>(luaL_optinteger(L, 3, 1));
  gdImageSetAntiAliasedDontBlend(im, c, dont_blend);
  return 0;
}

}  // namespace

const luaL_Reg davok_gd_brush_functions[] = {
    {"setBrush", gd_setBrush},
    {"setTile", gd_setTile},
    {"setStyle", gd_setStyle},
    {"setThickness", gd_setThickness},
    {"setAntiAliased", gd_setAntiAliased},
    {"setAntiAliasedDontBlend", gd_setAntiAliasedDontBlend},
    {nullptr, nullptr},
};
