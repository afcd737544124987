// Copying between images, and the transforms of gdfx.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "gd_binding.h"

#include <gdfx.h>  // after gd.h, which it needs

namespace {

// A 1:1 copy rectangle cut down to the part that lands on dst: libgd visits
// every pixel of the rectangle, which takes forever for huge sizes, and
// pixels outside dst are not drawn anyway.
void clip_to_dst(gdImagePtr dst, int *dx, int *dy, int *sx, int *sy, int *w, int *h) {
  int64_t x0 = *dx, y0 = *dy, x1 = int64_t(*dx) + *w, y1 = int64_t(*dy) + *h;
  const int64_t cut_x = x0 < 0 ? -x0 : 0, cut_y = y0 < 0 ? -y0 : 0;
  x1 = std::min<int64_t>(x1, dst->sx);
  y1 = std::min<int64_t>(y1, dst->sy);
  x0 += cut_x;
  y0 += cut_y;
  *dx = int(x0);
  *dy = int(y0);
  *sx = int(std::clamp<int64_t>(int64_t(*sx) + cut_x, INT_MIN, INT_MAX));
  *sy = int(std::clamp<int64_t>(int64_t(*sy) + cut_y, INT_MIN, INT_MAX));
  *w = int(std::max<int64_t>(x1 - x0, 0));
  *h = int(std::max<int64_t>(y1 - y0, 0));
}

int gd_copy(lua_State *L) {
  gdImagePtr dst = davok_gd_check_image(L, 1);
  gdImagePtr src = davok_gd_check_image(L, 2);
  int dx = davok_gd_checkint(L, 3);
  int dy = davok_gd_checkint(L, 4);
  int sx = davok_gd_checkint(L, 5);
  int sy = davok_gd_checkint(L, 6);
  int w = davok_gd_checkint(L, 7);
  int h = davok_gd_checkint(L, 8);
  clip_to_dst(dst, &dx, &dy, &sx, &sy, &w, &h);
  if (w > 0 && h > 0) gdImageCopy(dst, src, dx, dy, sx, sy, w, h);
  return 0;
}

// A rectangle with no area copies nothing.  libgd's scaling copies do not
// see that: with a negative or minimal size they run for tens of seconds
// (and copyResampled scatters a few pixels).
template <void (*Copy)(gdImagePtr, gdImagePtr, int, int, int, int, int, int, int, int)>
int copy_scaled(lua_State *L) {
  gdImagePtr dst = davok_gd_check_image(L, 1);
  gdImagePtr src = davok_gd_check_image(L, 2);
  const int dx = davok_gd_checkint(L, 3);
  const int dy = davok_gd_checkint(L, 4);
  const int sx = davok_gd_checkint(L, 5);
  const int sy = davok_gd_checkint(L, 6);
  const int dw = davok_gd_checkint(L, 7);
  const int dh = davok_gd_checkint(L, 8);
  const int sw = davok_gd_checkint(L, 9);
  const int sh = davok_gd_checkint(L, 10);
  if (dw > 0 && dh > 0 && sw > 0 && sh > 0) Copy(dst, src, dx, dy, sx, sy, dw, dh, sw, sh);
  return 0;
}

// The destination centre is a number.  libgd steps from centre - radius to
// centre + radius one pixel at a time, which never ends when the centre is
// not finite or so large that adding 1 changes nothing; such a centre cannot
// land a pixel on any image, so nothing is drawn.
int gd_copyRotated(lua_State *L) {
  gdImagePtr dst = davok_gd_check_image(L, 1);
  gdImagePtr src = davok_gd_check_image(L, 2);
  const double dx = davok_gd_optnum(L, 3);
  const double dy = davok_gd_optnum(L, 4);
  const int sx = davok_gd_checkint(L, 5);
  const int sy = davok_gd_checkint(L, 6);
  const int sw = davok_gd_checkint(L, 7);
  const int sh = davok_gd_checkint(L, 8);
  const int angle = davok_gd_checkint(L, 9);
  constexpr double far = 1e12;
  if (!(std::fabs(dx) < far && std::fabs(dy) < far)) return 0;
  gdImageCopyRotated(dst, src, dx, dy, sx, sy, sw, sh, angle);
  return 0;
}

template <void (*Merge)(gdImagePtr, gdImagePtr, int, int, int, int, int, int, int)>
int copy_merge(lua_State *L) {
  gdImagePtr dst = davok_gd_check_image(L, 1);
  gdImagePtr src = davok_gd_check_image(L, 2);
  int dx = davok_gd_checkint(L, 3);
  int dy = davok_gd_checkint(L, 4);
  int sx = davok_gd_checkint(L, 5);
  int sy = davok_gd_checkint(L, 6);
  int w = davok_gd_checkint(L, 7);
  int h = davok_gd_checkint(L, 8);
  const int pct = davok_gd_checkint(L, 9);
  clip_to_dst(dst, &dx, &dy, &sx, &sy, &w, &h);
  if (w > 0 && h > 0) Merge(dst, src, dx, dy, sx, sy, w, h, pct);
  return 0;
}

int gd_paletteCopy(lua_State *L) {
  gdImagePtr dst = davok_gd_check_image(L, 1);
  gdImagePtr src = davok_gd_check_image(L, 2);
  gdImagePaletteCopy(dst, src);
  return 0;
}

// Returns the new 2r x 2r image, or nil when im is not square.
int gd_squareToCircle(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int radius = davok_gd_checkint(L, 2);
  gdImagePtr circle = gdImageSquareToCircle(im, radius);
  if (circle == nullptr)
    lua_pushnil(L);
  else
    davok_gd_push_image(L, circle);
  return 1;
}

int gd_sharpen(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int pct = davok_gd_checkint(L, 2);
  gdImageSharpen(im, pct);
  return 0;
}

}  // namespace

const luaL_Reg davok_gd_copy_functions[] = {
    {"copy", gd_copy},
    {"copyResized", copy_scaled<gdImageCopyResized>},
    {"copyResampled", copy_scaled<gdImageCopyResampled>},
    {"copyRotated", gd_copyRotated},
    {"copyMerge", copy_merge<gdImageCopyMerge>},
    {"copyMergeGray", copy_merge<gdImageCopyMergeGray>},
    {"paletteCopy", gd_paletteCopy},
    {"squareToCircle", gd_squareToCircle},
    {"sharpen", gd_sharpen},
    {nullptr, nullptr},
};
