// The interpreter's libraries and settings as scripts see them.
#pragma once

#include <lua.hpp>

// Opens the ten libraries of the environment in order (base, package, table,
// io, os, string, math, debug, the MIME core as `mime`, `gd`), each opener
// called with its entry name as its one argument, then adjusts what Debian's
// Lua build does differently: module search paths, io.popen and dynamic
// library loading.  Call once, right after creating the state.
void davok_open_libs(lua_State *L);
