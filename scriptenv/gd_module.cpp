/*
 * Builds the Lua `gd` module table and manages image values, each a full userdata holding one
 * gdImagePtr. luaopen_gd fills the table from every function table and the constant fields, then
 * registers the image metatable, whose `__index` is that table so that `im:sizeX()` resolves to
 * `gd.sizeX(im)`. davok_gd_push_image creates such values, and davok_gd_check_image reads them
 * back, refusing a value whose pointer is null. The finaliser destroys the image unless it is in
 * the pinned list kept by the pin, unpin and is-pinned functions.
 */
#include "gd_module.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// One name and value pair, stored in the gd table as a Lua number.
struct NumberField {
  const char *name;
  int value;
};

// Each entry becomes a field of the gd table. Several entries share a value, so a lookup by value
// cannot recover a name.
constexpr std::array<NumberField, 22> number_fields{{
    {"MAX_COLORS", 256},
    {"GD2_FMT_RAW", 1},
    {"GD2_FMT_COMPRESSED", 2},
    {"ARC", 0},
    {"PIE", 0},
    {"CHORD", 1},
    {"NO_FILL", 2},
    {"EDGED", 4},
    {"STYLED", -2},
    {"BRUSHED", -3},
    {"STYLED_BRUSHED", -4},
    {"TILED", -5},
    {"TRANSPARENT", -6},
    {"ANTI_ALIASED", -7},
    {"FTEX_Unicode", 0},
    {"FTEX_Shift_JIS", 1},
    {"FTEX_Big5", 2},
    {"FONT_SMALL", 0},
    {"FONT_LARGE", 1},
    {"FONT_MEDIUM", 2},
    {"FONT_GIANT", 3},
    {"FONT_TINY", 4},
}};

constexpr const char version_text[] = "lua-gd 2.0.33r2";
constexpr const char copyright_text[] = "Copyright (C) the davok authors";
constexpr const char revision_text[] = "davok 1";

// Images whose rows the caller owns.  Only the host's screen image in
// practice, so a short list searched linearly.
std::vector<gdImagePtr> pinned_images;

// The `__gc` finaliser. Whether the image is pinned is checked at collection time, not when the
// value was pushed.
int gd_image_gc(lua_State *L) {
  auto *slot = static_cast<gdImagePtr *>(luaL_checkudata(L, 1, davok_gd_image_type));
  if (*slot != nullptr && !davok_gd_is_pinned(*slot)) gdImageDestroy(*slot);
  *slot = nullptr;  // a resurrected value must not destroy twice
  return 0;
}

}  // namespace

int luaopen_gd(lua_State *L) {
  static const luaL_Reg no_functions[] = {{nullptr, nullptr}};
  // Same as a module opener of this era: the table becomes package.loaded.gd
  // and the global `gd`.
  luaL_register(L, "gd", no_functions);
  // The list ends in nullptr. Each luaL_register call with a null name adds its entries to the gd
  // table on top of the stack, so a name repeated in a later table overwrites the earlier one.
  for (const luaL_Reg *const *table = gd_function_tables; *table != nullptr; ++table)
    luaL_register(L, nullptr, *table);

  // The gd table stays at -2 while each value is on top, so every lua_setfield targets it.
  for (const NumberField &field : number_fields) {
    lua_pushnumber(L, field.value);
    lua_setfield(L, -2, field.name);
  }
  lua_pushstring(L, version_text);
  lua_setfield(L, -2, "VERSION");
  lua_pushstring(L, copyright_text);
  lua_setfield(L, -2, "COPYRIGHT");
  lua_pushstring(L, revision_text);
  lua_setfield(L, -2, "REVISION");

  luaL_newmetatable(L, davok_gd_image_type);
  // A copy of the gd table becomes `__index`, so method calls on an image find the module
  // functions.
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, gd_image_gc);
  lua_setfield(L, -2, "__gc");
  // Pops the metatable, leaving the gd table as the single result.
  lua_pop(L, 1);
  return 1;
}

gdImagePtr davok_gd_check_image(lua_State *L, int idx) {
  auto *slot = static_cast<gdImagePtr *>(luaL_checkudata(L, idx, davok_gd_image_type));
  if (*slot == nullptr) luaL_error(L, "attempt to use an invalid %s", davok_gd_image_type);
  return *slot;
}

// Fetches the metatable from the registry. If luaopen_gd has not run, lua_setmetatable receives
// nil and the value gets no metatable: it is never finalised, and davok_gd_check_image rejects it.
void davok_gd_push_image(lua_State *L, gdImagePtr im) {
  auto *slot = static_cast<gdImagePtr *>(lua_newuserdata(L, sizeof(gdImagePtr)));
  *slot = im;
  luaL_getmetatable(L, davok_gd_image_type);
  lua_setmetatable(L, -2);
}

// Null and duplicates are ignored, so each image appears in the list at most once.
void davok_gd_pin_image(gdImagePtr im) {
  if (im != nullptr && !davok_gd_is_pinned(im)) pinned_images.push_back(im);
}

// Removes every equal entry. Unpinning an image that is not pinned does nothing.
void davok_gd_unpin_image(gdImagePtr im) {
  std::erase(pinned_images, im);
}

bool davok_gd_is_pinned(gdImagePtr im) {
  return im != nullptr && std::find(pinned_images.begin(), pinned_images.end(), im) != pinned_images.end();
}
