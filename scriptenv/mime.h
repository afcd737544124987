// LuaSocket's MIME core, published as the global table `mime`.
#pragma once

#include <lua.hpp>

// Opener for the "mime_core" entry of the library-opening table: opens the MIME
// core, sets its `_VERSION` to "MIME 1.0.2" and enters the table as the global
// `mime` and as package.loaded.mime (never under "mime_core").  Returns 1.
int davok_open_mime(lua_State *L);
