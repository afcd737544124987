// Colours: allocation, lookups, components, transparency.
#include "gd_binding.h"

namespace {

// Lookups give nil when libgd finds nothing (a negative result).
int push_color(lua_State *L, int c) {
  if (c >= 0)
    lua_pushnumber(L, c);
  else
    lua_pushnil(L);
  return 1;
}

// The functions taking (im, r, g, b).
template <int (*Lookup)(gdImagePtr, int, int, int)>
int rgb_lookup(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int r = davok_gd_checkint(L, 2);
  const int g = davok_gd_checkint(L, 3);
  const int b = davok_gd_checkint(L, 4);
  return push_color(L, Lookup(im, r, g, b));
}

// The functions taking (im, r, g, b, a).
template <int (*Lookup)(gdImagePtr, int, int, int, int)>
int rgba_lookup(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int r = davok_gd_checkint(L, 2);
  const int g = davok_gd_checkint(L, 3);
  const int b = davok_gd_checkint(L, 4);
  const int a = davok_gd_checkint(L, 5);
  return push_color(L, Lookup(im, r, g, b, a));
}

int gd_colorsTotal(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  lua_pushnumber(L, gdImageColorsTotal(im));
  return 1;
}

// Palette components exist only for indexes 0..255; anything else reads 0.
enum class Component { red, green, blue, alpha };

template <Component Which>
int component(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int c = davok_gd_checkint(L, 2);
  int v = 0;
  if (im->trueColor || (c >= 0 && c < gdMaxColors)) {
    switch (Which) {
      case Component::red: v = gdImageRed(im, c); break;
      case Component::green: v = gdImageGreen(im, c); break;
      case Component::blue: v = gdImageBlue(im, c); break;
      case Component::alpha: v = gdImageAlpha(im, c); break;
    }
  }
  lua_pushnumber(L, v);
  return 1;
}

int gd_getTransparent(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  return push_color(L, gdImageGetTransparent(im));
}

// An explicit nil clears the transparent colour; a missing argument raises.
//
// The fields are set here rather than by gdImageColorTransparent: that one
// cannot clear the colour (it ignores -1), leaves the old palette entry
// transparent, and on the first call writes one slot before the alpha array
// (the line thickness).
int gd_colorTransparent(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int c = lua_isnil(L, 2) ? -1 : davok_gd_checkint(L, 2);
  if (im->trueColor) {
    im->transparent = c;
    return 0;
  }
  if (c < -1 || c >= gdMaxColors) return 0;
  if (im->transparent >= 0 && im->transparent < gdMaxColors) im->alpha[im->transparent] = gdAlphaOpaque;
  if (c >= 0) im->alpha[c] = gdAlphaTransparent;
  im->transparent = c;
  return 0;
}

int gd_colorDeallocate(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int c = davok_gd_checkint(L, 2);
  if (!im->trueColor && c >= 0 && c < gdMaxColors) gdImageColorDeallocate(im, c);
  return 0;
}

}  // namespace

const luaL_Reg davok_gd_color_functions[] = {
    {"colorAllocate", rgb_lookup<gdImageColorAllocate>},
    {"colorAllocateAlpha", rgba_lookup<gdImageColorAllocateAlpha>},
    {"colorClosest", rgb_lookup<gdImageColorClosest>},
    {"colorClosestAlpha", rgba_lookup<gdImageColorClosestAlpha>},
    {"colorClosestHWB", rgb_lookup<gdImageColorClosestHWB>},
    {"colorExact", rgb_lookup<gdImageColorExact>},
    {"colorExactAlpha", rgba_lookup<gdImageColorExactAlpha>},
    {"colorResolve", rgb_lookup<gdImageColorResolve>},
    {"colorResolveAlpha", rgba_lookup<gdImageColorResolveAlpha>},
    {"colorsTotal", gd_colorsTotal},
    {"red", component<Component::red>},
    {"green", component<Component::green>},
    {"blue", component<Component::blue>},
    {"alpha", component<Component::alpha>},
    {"getTransparent", gd_getTransparent},
    {"colorTransparent", gd_colorTransparent},
    {"colorDeallocate", gd_colorDeallocate},
    {nullptr, nullptr},
};
