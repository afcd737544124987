#include "screen_image.h"

#include <cstdio>

#include "gd_module.h"

extern "C" {
#include <lua.h>
}

alignas(16) int screen_buffer[kScreenHeight * kScreenWidth];
gdImagePtr screen_image = nullptr;

gdImagePtr create_screen_image() {
    // libgd fills in every field itself; we only swap its row storage for ours.
    gdImagePtr im = gdImageCreateTrueColor(kScreenWidth, kScreenHeight);
    if (!im) return nullptr;
    for (int y = 0; y < kScreenHeight; y++) {
        gdFree(im->tpixels[y]);
        im->tpixels[y] = &screen_buffer[y * kScreenWidth];
    }
    return im;
}

void push_screen_image(lua_State *L) {
    screen_image = create_screen_image();
    if (screen_image)
        davok_gd_pin_image(screen_image);
    else  // scripts get an image value holding null, which every gd function rejects
        std::fprintf(stderr, "davok: cannot create the screen image (out of memory)\n");
    davok_gd_push_image(L, screen_image);
    lua_setfield(L, -2, "window_image");
}

void detach_screen_rows() {
    if (!screen_image) return;
    for (int y = 0; y < kScreenHeight; y++) screen_image->tpixels[y] = nullptr;
}

void destroy_screen_image() {
    if (!screen_image) return;
    davok_gd_unpin_image(screen_image);
    gdImageDestroy(screen_image);  // frees the row array and the record; the rows are null
    screen_image = nullptr;
}
