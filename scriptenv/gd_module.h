// The frame of the `gd` module: its table, fields and image values.
#pragma once

#include <gd.h>
#include <lua.hpp>

// Registry name of the image metatable.
inline constexpr const char davok_gd_image_type[] = "gdImagePtr_handle";

// Opener for the "gd" entry: makes the table `gd` (global and
// package.loaded.gd) with every field, registers every function of
// gd_function_tables, and registers the image metatable with exactly
// `__index` (the gd table) and `__gc`.  Returns 1 (the table).
int luaopen_gd(lua_State *L);

// The gd functions, one luaL_Reg table per theme, each ending in
// {nullptr, nullptr}; the list itself ends in nullptr.
extern const luaL_Reg *const gd_function_tables[];

// Returns the image at idx.  Raises the standard argument error naming
// "gdImagePtr_handle" when the value is not an image, and "attempt to use an
// invalid gdImagePtr_handle" when it holds no image.
gdImagePtr davok_gd_check_image(lua_State *L, int idx);

// Pushes a new image value holding im (null is pushed as a value holding
// null).  The value's finaliser destroys im unless im is pinned.
void davok_gd_push_image(lua_State *L, gdImagePtr im);

// An image whose pixel rows belong to the caller (the host's screen image):
// the finaliser leaves it alone and functions that would free or replace its
// rows refuse it.  The caller unpins and releases it.
void davok_gd_pin_image(gdImagePtr im);
void davok_gd_unpin_image(gdImagePtr im);
bool davok_gd_is_pinned(gdImagePtr im);
