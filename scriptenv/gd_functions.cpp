/*
 * Collects the per-group luaL_Reg tables of gd functions into one list, ended by a null pointer
 * instead of a count.
 */
#include "gd_binding.h"

const luaL_Reg *const gd_function_tables[] = {
    davok_gd_create_functions,
    davok_gd_save_functions,
    davok_gd_color_functions,
    davok_gd_pixel_functions,
    davok_gd_draw_functions,
    davok_gd_brush_functions,
    davok_gd_text_functions,
    davok_gd_freetype_functions,
    davok_gd_copy_functions,
    davok_gd_flag_functions,
    nullptr,
};
