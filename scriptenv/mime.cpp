#include "mime.h"

extern "C" int luaopen_mime_core(lua_State *L);

int davok_open_mime(lua_State *L) {
  lua_pushcfunction(L, luaopen_mime_core);
  lua_call(L, 0, 1);
  // Scripts see the release of the MIME core they were written for.
  lua_pushstring(L, "MIME 1.0.2");
  lua_setfield(L, -2, "_VERSION");
  lua_pushvalue(L, -1);
  lua_setglobal(L, "mime");
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "mime");
  lua_pop(L, 1);
  return 1;
}
