// Image flags: alpha blending, saving alpha, interlacing.
#include "gd_binding.h"

namespace {

int gd_alphaBlending(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  gdImageAlphaBlending(im, davok_gd_flag(L, 2));
  return 0;
}

int gd_saveAlpha(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  gdImageSaveAlpha(im, davok_gd_flag(L, 2));
  return 0;
}

int gd_interlace(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  gdImageInterlace(im, davok_gd_flag(L, 2));
  return 0;
}

// The stored value, or nil when it is 0 (never a boolean).
int gd_getInterlaced(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int on = gdImageGetInterlaced(im);
  if (on != 0)
    lua_pushnumber(L, on);
  else
    lua_pushnil(L);
  return 1;
}

}  // namespace

const luaL_Reg davok_gd_flag_functions[] = {
    {"alphaBlending", gd_alphaBlending},
    {"saveAlpha", gd_saveAlpha},
    {"interlace", gd_interlace},
    {"getInterlaced", gd_getInterlaced},
    {nullptr, nullptr},
};
