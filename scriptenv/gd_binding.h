// Shared pieces of the gd functions: the theme tables and the argument
// readers every theme uses.
//
// Every function checks and reads all its arguments first (these readers may
// raise), then calls libgd, then pushes its results.  A Lua error is a
// longjmp, so no C++ object with a destructor is alive across a call that can
// raise.
#pragma once

#include <gd.h>
#include <lua.hpp>

#include "gd_module.h"

// One table per theme, each ending in {nullptr, nullptr}.
extern const luaL_Reg davok_gd_create_functions[];
extern const luaL_Reg davok_gd_save_functions[];
extern const luaL_Reg davok_gd_color_functions[];
extern const luaL_Reg davok_gd_pixel_functions[];
extern const luaL_Reg davok_gd_draw_functions[];
extern const luaL_Reg davok_gd_brush_functions[];
extern const luaL_Reg davok_gd_text_functions[];
extern const luaL_Reg davok_gd_freetype_functions[];
extern const luaL_Reg davok_gd_copy_functions[];
extern const luaL_Reg davok_gd_flag_functions[];

// An integer argument: numbers and numeric strings, the fraction truncated
// toward zero; values beyond int wrap.
inline int davok_gd_checkint(lua_State *L, int idx) {
  return static_cast<int>(luaL_checkinteger(L, idx));
}

// A number argument that is not checked: anything else reads as 0.
inline double davok_gd_optnum(lua_State *L, int idx) {
  return lua_tonumber(L, idx);
}

// A flag argument: only nil, false and none are false.
inline int davok_gd_flag(lua_State *L, int idx) {
  return lua_toboolean(L, idx) ? 1 : 0;
}

// A built-in font, 0..4; anything else raises "Standard GD Font expected".
gdFontPtr davok_gd_check_font(lua_State *L, int idx);

// Keeps the image at value_idx referenced by the image at im_idx under key
// ("brush" or "tile"), so it is not collected while libgd points at it.
void davok_gd_keep_link(lua_State *L, int im_idx, const char *key, int value_idx);

// Before drawing with colour c: if c uses the brush or tile and that image
// is no longer alive, unset it so that libgd does not read freed memory.
// (A finaliser may run script code on an image whose brush was finalised
// in the same collection.)
void davok_gd_guard_links(lua_State *L, int im_idx, gdImagePtr im, int c);
