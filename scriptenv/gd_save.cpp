// Saving: PNG, gd, gd2 and WBMP, to files and to strings.
//
// Every writer encodes into memory first and writes the file only from a
// complete encoding, so a failed encoding never leaves a broken file behind
// and is reported as a failure.
#include <cstdlib>

#include "gd_binding.h"
#include "gd_formats.h"

namespace {

// Which buffer release goes with the bytes.
enum class Owner { libgd, ours };

void release(void *data, Owner owner) {
  if (owner == Owner::libgd)
    gdFree(data);
  else
    std::free(data);
}

// Writes the bytes to path and releases them.  Returns whether the file was
// written in full.
bool write_and_release(const char *path, void *data, size_t size, Owner owner) {
  if (data == nullptr) return false;
  const bool ok = davok_gd_write_file(path, data, size);
  release(data, owner);
  return ok;
}

int push_string_and_release(lua_State *L, void *data, size_t size, Owner owner) {
  if (data == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushlstring(L, static_cast<const char *>(data), size);
  release(data, owner);
  return 1;
}

int gd_png(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const char *path = luaL_checkstring(L, 2);
  int size = 0;
  void *data = gdImagePngPtr(im, &size);
  lua_pushboolean(L, write_and_release(path, data, size_t(size), Owner::libgd));
  return 1;
}

int gd_pngStr(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  int size = 0;
  void *data = gdImagePngPtr(im, &size);
  return push_string_and_release(L, data, size_t(size), Owner::libgd);
}

// zlib levels, -1 meaning its default.  libgd refuses other levels too, but
// leaks memory doing it.
bool valid_png_level(int level) { return level >= -1 && level <= 9; }

int gd_pngEx(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const char *path = luaL_checkstring(L, 2);
  const int level = davok_gd_checkint(L, 3);
  int size = 0;
  void *data = valid_png_level(level) ? gdImagePngPtrEx(im, &size, level) : nullptr;
  lua_pushboolean(L, write_and_release(path, data, size_t(size), Owner::libgd));
  return 1;
}

int gd_pngStrEx(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int level = davok_gd_checkint(L, 2);
  int size = 0;
  void *data = valid_png_level(level) ? gdImagePngPtrEx(im, &size, level) : nullptr;
  return push_string_and_release(L, data, size_t(size), Owner::libgd);
}

int gd_gd(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const char *path = luaL_checkstring(L, 2);
  size_t size = 0;
  unsigned char *data = davok_gd_encode_gd(im, &size);
  lua_pushboolean(L, write_and_release(path, data, size, Owner::ours));
  return 1;
}

int gd_gdStr(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  size_t size = 0;
  unsigned char *data = davok_gd_encode_gd(im, &size);
  return push_string_and_release(L, data, size, Owner::ours);
}

int gd_gd2(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const char *path = luaL_checkstring(L, 2);
  const int chunk = davok_gd_checkint(L, 3);
  const int fmt = davok_gd_checkint(L, 4);
  size_t size = 0;
  unsigned char *data = davok_gd_encode_gd2(im, chunk, fmt, &size);
  lua_pushboolean(L, write_and_release(path, data, size, Owner::ours));
  return 1;
}

int gd_gd2Str(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int chunk = davok_gd_checkint(L, 2);
  const int fmt = davok_gd_checkint(L, 3);
  size_t size = 0;
  unsigned char *data = davok_gd_encode_gd2(im, chunk, fmt, &size);
  return push_string_and_release(L, data, size, Owner::ours);
}

// The colour comes before the path.  A failure gives nil, not false.
int gd_wbmp(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int fg = davok_gd_checkint(L, 2);
  const char *path = luaL_checkstring(L, 3);
  int size = 0;
  void *data = gdImageWBMPPtr(im, &size, fg);
  if (write_and_release(path, data, size_t(size), Owner::libgd))
    lua_pushboolean(L, 1);
  else
    lua_pushnil(L);
  return 1;
}

int gd_wbmpStr(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int fg = davok_gd_checkint(L, 2);
  int size = 0;
  void *data = gdImageWBMPPtr(im, &size, fg);
  return push_string_and_release(L, data, size_t(size), Owner::libgd);
}

}  // namespace

const luaL_Reg davok_gd_save_functions[] = {
    {"png", gd_png},
    {"pngStr", gd_pngStr},
    {"pngEx", gd_pngEx},
    {"pngStrEx", gd_pngStrEx},
    {"gd", gd_gd},
    {"gdStr", gd_gdStr},
    {"gd2", gd_gd2},
    {"gd2Str", gd_gd2Str},
    {"wbmp", gd_wbmp},
    {"wbmpStr", gd_wbmpStr},
    {nullptr, nullptr},
};
