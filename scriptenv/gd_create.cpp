// Creation and loading: new images, palette conversion, PNG, gd and gd2 files.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "gd_binding.h"
#include "gd_formats.h"

namespace {

// Pushes the new image, or nil when there is none.
int push_new_image(lua_State *L, gdImagePtr im) {
  // Nil is what scripts see when creation, opening or decoding fails; only a non-null image is
  // wrapped as an image value.
  if (im == nullptr)
    lua_pushnil(L);
  else
    davok_gd_push_image(L, im);
  return 1;
}

int gd_create(lua_State *L) {
  const int w = davok_gd_checkint(L, 1);
  const int h = davok_gd_checkint(L, 2);
  // The table also registers this function as createPalette.
  return push_new_image(L, gdImageCreate(w, h));
}

int gd_createTrueColor(lua_State *L) {
  const int w = davok_gd_checkint(L, 1);
  const int h = davok_gd_checkint(L, 2);
  return push_new_image(L, gdImageCreateTrueColor(w, h));
}

int gd_createPaletteFromTrueColor(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  // Any truthy value turns dithering on.
  const int dither = davok_gd_flag(L, 2);
  const int colors = davok_gd_checkint(L, 3);
  return push_new_image(L, gdImageCreatePaletteFromTrueColor(im, dither, colors));
}

int gd_trueColorToPalette(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int dither = davok_gd_flag(L, 2);
  const int colors = davok_gd_checkint(L, 3);
  // The conversion frees the true-colour rows and allocates new ones.
  if (davok_gd_is_pinned(im))
    return luaL_error(L, "trueColorToPalette: the rows of this image belong to the host; it cannot be converted");
  gdImageTrueColorToPalette(im, dither, colors);
  return 0;
}

int gd_createFromPng(lua_State *L) {
  const char *path = luaL_checkstring(L, 1);
  // A file that cannot be opened gives nil rather than an error.
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return push_new_image(L, nullptr);
  gdImagePtr im = gdImageCreateFromPng(f);
  // The file is closed before the push, so an error raised while pushing cannot leave it open.
  std::fclose(f);
  return push_new_image(L, im);
}

int gd_createFromPngStr(lua_State *L) {
  size_t size;
  const char *data = luaL_checklstring(L, 1, &size);
  // The pointer reader takes an int size; a longer string gives nil rather than a truncated size.
  if (size > INT_MAX) return push_new_image(L, nullptr);
  // The cast only fits the library signature, which takes a non-const pointer.
  return push_new_image(L, gdImageCreateFromPngPtr(int(size), const_cast<char *>(data)));
}

// Reads a whole file and decodes it with one of the gd/gd2 decoders.
template <typename Decode>
int from_file(lua_State *L, const char *path, Decode decode) {
  // A read failure leaves data null, so decode is skipped and the result is nil.
  size_t size = 0;
  unsigned char *data = davok_gd_read_file(path, &size);
  gdImagePtr im = data != nullptr ? decode(data, size) : nullptr;
  // The buffer is freed before the push, so an error raised there cannot leak it.
  std::free(data);
  return push_new_image(L, im);
}

int gd_createFromGd(lua_State *L) {
  return from_file(L, luaL_checkstring(L, 1), davok_gd_decode_gd);
}

int gd_createFromGdStr(lua_State *L) {
  size_t size;
  // The decoders read the Lua string's bytes in place; the string stays alive as argument 1 until
  // the call returns.
  const auto *data = reinterpret_cast<const unsigned char *>(luaL_checklstring(L, 1, &size));
  return push_new_image(L, davok_gd_decode_gd(data, size));
}

int gd_createFromGd2(lua_State *L) {
  return from_file(L, luaL_checkstring(L, 1), davok_gd_decode_gd2);
}

int gd_createFromGd2Str(lua_State *L) {
  size_t size;
  const auto *data = reinterpret_cast<const unsigned char *>(luaL_checklstring(L, 1, &size));
  return push_new_image(L, davok_gd_decode_gd2(data, size));
}

int gd_createFromGd2Part(lua_State *L) {
  const char *path = luaL_checkstring(L, 1);
  const int x = davok_gd_checkint(L, 2);
  const int y = davok_gd_checkint(L, 3);
  const int w = davok_gd_checkint(L, 4);
  const int h = davok_gd_checkint(L, 5);
  // The lambda carries the part rectangle so that it fits the (data, size) call that from_file
  // makes.
  return from_file(L, path, [x, y, w, h](const unsigned char *data, size_t size) {
    return davok_gd_decode_gd2_part(data, size, x, y, w, h);
  });
}

int gd_createFromGd2PartStr(lua_State *L) {
  size_t size;
  const auto *data = reinterpret_cast<const unsigned char *>(luaL_checklstring(L, 1, &size));
  const int x = davok_gd_checkint(L, 2);
  const int y = davok_gd_checkint(L, 3);
  const int w = davok_gd_checkint(L, 4);
  const int h = davok_gd_checkint(L, 5);
  return push_new_image(L, davok_gd_decode_gd2_part(data, size, x, y, w, h));
}

}  // namespace

const luaL_Reg davok_gd_create_functions[] = {
    {"create", gd_create},
    {"createPalette", gd_create},
    {"createTrueColor", gd_createTrueColor},
    {"createPaletteFromTrueColor", gd_createPaletteFromTrueColor},
    {"trueColorToPalette", gd_trueColorToPalette},
    {"createFromPng", gd_createFromPng},
    {"createFromPngStr", gd_createFromPngStr},
    {"createFromGd", gd_createFromGd},
    {"createFromGdStr", gd_createFromGdStr},
    {"createFromGd2", gd_createFromGd2},
    {"createFromGd2Str", gd_createFromGd2Str},
    {"createFromGd2Part", gd_createFromGd2Part},
    {"createFromGd2PartStr", gd_createFromGd2PartStr},
    {nullptr, nullptr},
};
