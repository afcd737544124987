// davok-lua-test FILE.lua: runs a Lua test file in a fresh interpreter with
// the real environment, inside a fresh temporary working directory.
//
// The file sees the global `check` (tests/scriptenv/lib/check.lua) and the
// test-only table `testenv`:
//   testenv.setenv(name, value|nil)   set or unset an environment variable
//   testenv.mkdir(path)               make a directory (true or nil, message)
//   testenv.find_font(list [, size])  the font search into a buffer of size
//                                     bytes (default 4096): path, or nil
//   testenv.fresh(code)               run code in another fresh interpreter
//                                     opened now; returns true and its first
//                                     result as a string, or false and the error
//   testenv.null_image()              an image value holding no image
//   testenv.new_image(w, h)           a true-colour image value
//   testenv.check_image(v)            the image check; returns width, height
//   testenv.pinned_image()            an image whose rows belong to the runner;
//   testenv.pinned_image_intact()     true while its rows are still the runner's
//
// A failing check prints one line and gives exit status 1.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fonts.h"
#include "gd_module.h"
#include "interpreter.h"

#ifndef DAVOK_LUA_CHECK
#error "DAVOK_LUA_CHECK must name check.lua"
#endif

namespace {

// The pinned image: its row pointers are replaced by rows of the runner's
// own, as the host does with its screen buffer, so a finaliser that destroyed
// it would free memory the allocator never gave out.
constexpr int pinned_width = 4;
constexpr int pinned_height = 3;
int pinned_rows_storage[pinned_height][pinned_width];
int *pinned_rows[pinned_height];
gdImagePtr pinned_image_ptr;
int **pinned_original_rows;

int t_setenv(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  int rc = lua_isnoneornil(L, 2) ? unsetenv(name) : setenv(name, luaL_checkstring(L, 2), 1);
  if (rc != 0) return luaL_error(L, "setenv %s: %s", name, std::strerror(errno));
  return 0;
}

int t_mkdir(lua_State *L) {
  const char *path = luaL_checkstring(L, 1);
  if (mkdir(path, 0755) != 0) {
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", path, std::strerror(errno));
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

int t_find_font(lua_State *L) {
  const char *list = luaL_checkstring(L, 1);
  char path[4096];
  lua_Integer size = luaL_optinteger(L, 2, sizeof path);
  luaL_argcheck(L, size > 0 && size <= static_cast<lua_Integer>(sizeof path), 2, "size out of range");
  if (!davok_find_font(list, path, static_cast<size_t>(size))) return 0;
  lua_pushstring(L, path);
  return 1;
}

int t_fresh(lua_State *L) {
  const char *code = luaL_checkstring(L, 1);
  lua_State *other = luaL_newstate();
  if (other == nullptr) return luaL_error(L, "cannot create an interpreter");
  // Opening runs unprotected in the host; here it is protected so that a
  // failure is reported, not a panic.
  int rc = lua_cpcall(other, [](lua_State *S) { davok_open_libs(S); return 0; }, nullptr);
  if (rc == 0) rc = luaL_loadstring(other, code);
  if (rc == 0) rc = lua_pcall(other, 0, 1, 0);
  lua_pushboolean(L, rc == 0);
  const char *text = lua_tostring(other, -1);
  lua_pushstring(L, text != nullptr ? text : luaL_typename(other, -1));
  lua_close(other);
  return 2;
}

int t_null_image(lua_State *L) {
  davok_gd_push_image(L, nullptr);
  return 1;
}

int t_new_image(lua_State *L) {
  int w = luaL_checkint(L, 1);
  int h = luaL_checkint(L, 2);
  gdImagePtr im = gdImageCreateTrueColor(w, h);
  if (im == nullptr) return luaL_error(L, "gdImageCreateTrueColor failed");
  davok_gd_push_image(L, im);
  return 1;
}

int t_check_image(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  lua_pushnumber(L, gdImageSX(im));
  lua_pushnumber(L, gdImageSY(im));
  return 2;
}

int t_pinned_image(lua_State *L) {
  if (pinned_image_ptr == nullptr) {
    pinned_image_ptr = gdImageCreateTrueColor(pinned_width, pinned_height);
    if (pinned_image_ptr == nullptr) return luaL_error(L, "gdImageCreateTrueColor failed");
    pinned_original_rows = pinned_image_ptr->tpixels;
    for (int y = 0; y < pinned_height; y++) pinned_rows[y] = pinned_rows_storage[y];
    pinned_image_ptr->tpixels = pinned_rows;
    davok_gd_pin_image(pinned_image_ptr);
  }
  davok_gd_push_image(L, pinned_image_ptr);
  return 1;
}

int t_pinned_image_intact(lua_State *L) {
  lua_pushboolean(L, pinned_image_ptr != nullptr && davok_gd_is_pinned(pinned_image_ptr) &&
                         pinned_image_ptr->tpixels == pinned_rows);
  return 1;
}

void release_pinned_image() {
  if (pinned_image_ptr == nullptr) return;
  davok_gd_unpin_image(pinned_image_ptr);
  pinned_image_ptr->tpixels = pinned_original_rows;
  gdImageDestroy(pinned_image_ptr);
  pinned_image_ptr = nullptr;
}

const luaL_Reg testenv_functions[] = {
    {"setenv", t_setenv},
    {"mkdir", t_mkdir},
    {"find_font", t_find_font},
    {"fresh", t_fresh},
    {"null_image", t_null_image},
    {"new_image", t_new_image},
    {"check_image", t_check_image},
    {"pinned_image", t_pinned_image},
    {"pinned_image_intact", t_pinned_image_intact},
    {nullptr, nullptr},
};

// Opens the environment and the test helpers, then runs the test file.
// Everything here may raise; it runs under lua_cpcall.
int run_test(lua_State *L) {
  const char *file = static_cast<const char *>(lua_touserdata(L, 1));
  davok_open_libs(L);
  // A plain global, not a module: package.loaded stays as scripts see it.
  lua_newtable(L);
  luaL_register(L, nullptr, testenv_functions);
  lua_setglobal(L, "testenv");
  if (luaL_dofile(L, DAVOK_LUA_CHECK) != 0) lua_error(L);
  lua_setglobal(L, "check");
  if (luaL_loadfile(L, file) != 0) lua_error(L);
  lua_call(L, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: davok-lua-test FILE.lua\n");
    return 2;
  }
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::absolute(argv[1], ec);
  std::string dir_template = (std::filesystem::temp_directory_path(ec) / "davok-lua-XXXXXX").string();
  if (ec || mkdtemp(dir_template.data()) == nullptr || chdir(dir_template.c_str()) != 0) {
    std::fprintf(stderr, "davok-lua-test: cannot make a temporary directory: %s\n",
                 std::strerror(errno));
    return 2;
  }

  lua_State *L = luaL_newstate();
  int status = 2;
  if (L != nullptr) {
    int rc = lua_cpcall(L, run_test, const_cast<char *>(file.c_str()));
    if (rc != 0) {
      const char *msg = lua_tostring(L, -1);
      std::fprintf(stderr, "FAIL %s: %s\n", file.c_str(), msg != nullptr ? msg : "(no message)");
      status = 1;
    } else {
      status = 0;
    }
    lua_close(L);
  }
  release_pinned_image();

  if (chdir("/") == 0) std::filesystem::remove_all(dir_template, ec);
  return status;
}
