#include "gd_module.h"

const luaL_Reg *const gd_function_tables[] = {nullptr};
