// Pixels and geometry: reading and setting pixels, size, clip rectangle.
#include "gd_binding.h"

namespace {

// Coordinates are passed to libgd unchecked. The result is the raw pixel value, a palette index or
// a truecolor value, as a Lua number.
int gd_getPixel(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int x = davok_gd_checkint(L, 2);
  const int y = davok_gd_checkint(L, 3);
  lua_pushnumber(L, gdImageGetPixel(im, x, y));
  return 1;
}

int gd_setPixel(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int x = davok_gd_checkint(L, 2);
  const int y = davok_gd_checkint(L, 3);
  const int c = davok_gd_checkint(L, 4);
  // Runs before the write, with the image's stack index and the colour.
  davok_gd_guard_links(L, 1, im, c);
  gdImageSetPixel(im, x, y, c);
  return 0;
}

// Returns a Lua boolean: true only when (x, y) lies inside the image's current clip rectangle, not
// just inside its size.
int gd_boundsSafe(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int x = davok_gd_checkint(L, 2);
  const int y = davok_gd_checkint(L, 3);
  lua_pushboolean(L, gdImageBoundsSafe(im, x, y) != 0);
  return 1;
}

int gd_sizeX(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  lua_pushnumber(L, gdImageSX(im));
  return 1;
}

int gd_sizeY(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  lua_pushnumber(L, gdImageSY(im));
  return 1;
}

// Returns two values, width then height.
int gd_sizeXY(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  lua_pushnumber(L, gdImageSX(im));
  lua_pushnumber(L, gdImageSY(im));
  return 2;
}

// Returns the four inclusive clip corners in the order x1, y1, x2, y2, matching the argument order
// of setClip.
int gd_getClip(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  int x1, y1, x2, y2;
  gdImageGetClip(im, &x1, &y1, &x2, &y2);
  lua_pushnumber(L, x1);
  lua_pushnumber(L, y1);
  lua_pushnumber(L, x2);
  lua_pushnumber(L, y2);
  return 4;
}

// libgd clamps the corners into the image, so getClip can return values different from the ones
// set here.
int gd_setClip(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int x1 = davok_gd_checkint(L, 2);
  const int y1 = davok_gd_checkint(L, 3);
  const int x2 = davok_gd_checkint(L, 4);
  const int y2 = davok_gd_checkint(L, 5);
  gdImageSetClip(im, x1, y1, x2, y2);
  return 0;
}

}  // namespace

// Registered into the gd table, so each function is callable both as `gd.name(im, ...)` and as
// `im:name(...)`. The trailing pair is the end marker that luaL_register requires.
const luaL_Reg davok_gd_pixel_functions[] = {
    {"getPixel", gd_getPixel},
    {"setPixel", gd_setPixel},
    {"boundsSafe", gd_boundsSafe},
    {"sizeX", gd_sizeX},
    {"sizeY", gd_sizeY},
    {"sizeXY", gd_sizeXY},
    {"getClip", gd_getClip},
    {"setClip", gd_setClip},
    {nullptr, nullptr},
};
