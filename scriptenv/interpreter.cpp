#include "interpreter.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gd_module.h"
#include "mime.h"

// Everything below runs inside Lua calls that can raise (longjmp): only plain
// C data lives in these frames.

namespace {

struct LibraryEntry {
  const char *name;
  lua_CFunction open;
};

constexpr std::array<LibraryEntry, 10> library_opening_table{{
    {"", luaopen_base},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_IOLIBNAME, luaopen_io},
    {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_DBLIBNAME, luaopen_debug},
    {"mime_core", davok_open_mime},
    {"gd", luaopen_gd},
}};

constexpr char default_lua_path[] =
    "./?.lua;/usr/local/share/lua/5.1/?.lua;/usr/local/share/lua/5.1/?/init.lua;"
    "/usr/local/lib/lua/5.1/?.lua;/usr/local/lib/lua/5.1/?/init.lua";
constexpr char default_lua_cpath[] =
    "./?.so;/usr/local/lib/lua/5.1/?.so;/usr/local/lib/lua/5.1/loadall.so";

constexpr char dynamic_libraries_disabled[] =
    "dynamic libraries not enabled; check your Lua installation";

// Sets package[field] from the environment variable, where ";;" stands for
// the default path, or to the default when the variable is not set.
void set_search_path(lua_State *L, int package, const char *field, const char *variable,
                     const char *default_path) {
  const char *value = std::getenv(variable);
  if (value == nullptr) {
    lua_pushstring(L, default_path);
  } else {
    value = luaL_gsub(L, value, ";;", ";\1;");
    luaL_gsub(L, value, "\1", default_path);
    lua_remove(L, -2);
  }
  lua_setfield(L, package, field);
}

int io_popen(lua_State *L) {
  return luaL_error(L, "'popen' not supported");
}

int package_loadlib(lua_State *L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_pushnil(L);
  lua_pushstring(L, dynamic_libraries_disabled);
  lua_pushstring(L, "absent");
  return 3;
}

bool readable(const char *filename) {
  std::FILE *f = std::fopen(filename, "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// Pushes the next template of a ";"-separated path; returns where the rest
// begins, or null when none is left.
const char *push_next_template(lua_State *L, const char *path) {
  while (*path == ';') path++;
  if (*path == '\0') return nullptr;
  const char *end = std::strchr(path, ';');
  if (end == nullptr) end = path + std::strlen(path);
  lua_pushlstring(L, path, end - path);
  return end;
}

// Searches package.cpath (package is the upvalue) for name.  Returns the
// readable file name found (on the stack), or null with the list of places
// tried on top of the stack.
const char *find_c_file(lua_State *L, const char *name) {
  name = luaL_gsub(L, name, ".", "/");
  lua_getfield(L, lua_upvalueindex(1), "cpath");
  const char *path = lua_tostring(L, -1);
  if (path == nullptr) luaL_error(L, "'package.cpath' must be a string");
  lua_pushliteral(L, "");
  while ((path = push_next_template(L, path)) != nullptr) {
    const char *filename = luaL_gsub(L, lua_tostring(L, -1), "?", name);
    lua_remove(L, -2);
    if (readable(filename)) return filename;
    lua_pushfstring(L, "\n\tno file '%s'", filename);
    lua_remove(L, -2);
    lua_concat(L, 2);
  }
  return nullptr;
}

// A C module was found but cannot be loaded: this build loads no dynamic
// libraries.
int fail_to_load(lua_State *L, const char *filename) {
  return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1),
                    filename, dynamic_libraries_disabled);
}

// The C loaders of package.loaders, with the package library's search and
// messages.
int loader_c(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  const char *filename = find_c_file(L, name);
  if (filename == nullptr) return 1;
  return fail_to_load(L, filename);
}

int loader_c_root(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  const char *dot = std::strchr(name, '.');
  if (dot == nullptr) return 0;
  lua_pushlstring(L, name, dot - name);
  const char *filename = find_c_file(L, lua_tostring(L, -1));
  if (filename == nullptr) return 1;
  return fail_to_load(L, filename);
}

void adjust_package(lua_State *L) {
  lua_getglobal(L, LUA_LOADLIBNAME);
  const int package = lua_gettop(L);
  set_search_path(L, package, "path", "LUA_PATH", default_lua_path);
  set_search_path(L, package, "cpath", "LUA_CPATH", default_lua_cpath);

  lua_pushcfunction(L, package_loadlib);
  lua_setfield(L, package, "loadlib");

  // The loaders are preload, Lua files, C files, C roots; the last two are
  // replaced by loaders that find the same files and refuse to load them.
  lua_getfield(L, package, "loaders");
  lua_pushvalue(L, package);
  lua_pushcclosure(L, loader_c, 1);
  lua_rawseti(L, -2, 3);
  lua_pushvalue(L, package);
  lua_pushcclosure(L, loader_c_root, 1);
  lua_rawseti(L, -2, 4);
  lua_pop(L, 2);
}

void adjust_io(lua_State *L) {
  lua_getglobal(L, LUA_IOLIBNAME);
  lua_pushcfunction(L, io_popen);
  lua_setfield(L, -2, "popen");
  lua_pop(L, 1);
}

}  // namespace

void davok_open_libs(lua_State *L) {
  for (const LibraryEntry &entry : library_opening_table) {
    lua_pushcfunction(L, entry.open);
    lua_pushstring(L, entry.name);
    lua_call(L, 1, 0);
  }
  adjust_package(L);
  adjust_io(L);
}
