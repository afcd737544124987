// Drawing: lines, rectangles, polygons, arcs, ellipses and fills.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "gd_binding.h"

namespace {

int gd_line(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int x1 = davok_gd_checkint(L, 2);
  const int y1 = davok_gd_checkint(L, 3);
  const int x2 = davok_gd_checkint(L, 4);
  const int y2 = davok_gd_checkint(L, 5);
  const int c = davok_gd_checkint(L, 6);
  davok_gd_guard_links(L, 1, im, c);
  gdImageLine(im, x1, y1, x2, y2, c);
  return 0;
}

// A thick outline is four bands.  libgd sets their pixels one by one, on
// the image or not, which takes minutes for a thickness of 10^5; in a plain
// colour the same bands are drawn as filled rectangles cut to the image.
// (Pseudo-colours depend on the order pixels are visited, so they are left
// to libgd.)
void thick_rectangle(gdImagePtr im, int x1, int y1, int x2, int y2, int c) {
  const int64_t thick = im->thick, half = thick >> 1;
  const int64_t left = std::min(x1, x2) - half, top = std::min(y1, y2) - half;
  const int64_t right = std::max(x1, x2) + half, bottom = std::max(y1, y2) + half;
  const auto band = [im, c](int64_t bx1, int64_t by1, int64_t bx2, int64_t by2) {
    bx1 = std::max<int64_t>(bx1, 0);
    by1 = std::max<int64_t>(by1, 0);
    bx2 = std::min<int64_t>(bx2, im->sx - 1);
    by2 = std::min<int64_t>(by2, im->sy - 1);
    if (bx1 <= bx2 && by1 <= by2) gdImageFilledRectangle(im, int(bx1), int(by1), int(bx2), int(by2), c);
  };
  band(left, top, right, top + thick - 1);
  band(left, bottom - thick + 1, right, bottom);
  band(left, top + thick, left + thick, bottom - thick);
  band(right - thick, top + thick, right, bottom - thick);
}

int gd_rectangle(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int x1 = davok_gd_checkint(L, 2);
  const int y1 = davok_gd_checkint(L, 3);
  const int x2 = davok_gd_checkint(L, 4);
  const int y2 = davok_gd_checkint(L, 5);
  const int c = davok_gd_checkint(L, 6);
  davok_gd_guard_links(L, 1, im, c);
  if (im->thick > 1 && c >= 0)
    thick_rectangle(im, x1, y1, x2, y2, c);
  else
    gdImageRectangle(im, x1, y1, x2, y2, c);
  return 0;
}

// Reversed corners draw nothing (libgd would swap them).
int gd_filledRectangle(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int x1 = davok_gd_checkint(L, 2);
  const int y1 = davok_gd_checkint(L, 3);
  const int x2 = davok_gd_checkint(L, 4);
  const int y2 = davok_gd_checkint(L, 5);
  const int c = davok_gd_checkint(L, 6);
  if (x1 > x2 || y1 > y2) return 0;
  davok_gd_guard_links(L, 1, im, c);
  gdImageFilledRectangle(im, x1, y1, x2, y2, c);
  return 0;
}

// Reads the arguments of the polygon functions: (im, points, c) and nothing
// after them (the list is taken just below the colour at the top, so an
// extra argument is refused as "table expected").  The points go into a
// buffer owned by Lua, so nothing leaks when an element is refused.
struct PolygonArgs {
  gdImagePtr im;
  gdPointPtr points;
  int n;
  int c;
};

PolygonArgs check_polygon(lua_State *L) {
  PolygonArgs a;
  a.im = davok_gd_check_image(L, 1);
  a.c = davok_gd_checkint(L, 3);
  const int t = lua_gettop(L) > 3 ? lua_gettop(L) - 1 : 2;
  luaL_checktype(L, t, LUA_TTABLE);
  const size_t n = lua_objlen(L, t);
  luaL_argcheck(L, n <= INT_MAX / sizeof(gdPoint), t, "too many points");
  a.n = int(n);
  a.points = static_cast<gdPointPtr>(lua_newuserdata(L, n * sizeof(gdPoint) + 1));
  for (int i = 0; i < a.n; i++) {
    lua_rawgeti(L, t, i + 1);
    if (!lua_istable(L, -1))
      luaL_argerror(L, 2, lua_pushfstring(L, "Point expected, got %s", luaL_typename(L, -1)));
    lua_rawgeti(L, -1, 1);
    a.points[i].x = davok_gd_checkint(L, -1);
    lua_pop(L, 1);
    lua_rawgeti(L, -1, 2);
    a.points[i].y = davok_gd_checkint(L, -1);
    lua_pop(L, 2);
  }
  davok_gd_guard_links(L, 1, a.im, a.c);
  return a;
}

int gd_polygon(lua_State *L) {
  const PolygonArgs a = check_polygon(L);
  if (a.n > 0) gdImagePolygon(a.im, a.points, a.n, a.c);
  return 0;
}

int gd_openPolygon(lua_State *L) {
  const PolygonArgs a = check_polygon(L);
  if (a.n > 0) gdImageOpenPolygon(a.im, a.points, a.n, a.c);
  return 0;
}

int gd_filledPolygon(lua_State *L) {
  const PolygonArgs a = check_polygon(L);
  if (a.n > 0) gdImageFilledPolygon(a.im, a.points, a.n, a.c);
  return 0;
}

int gd_arc(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int cx = davok_gd_checkint(L, 2);
  const int cy = davok_gd_checkint(L, 3);
  const int w = davok_gd_checkint(L, 4);
  const int h = davok_gd_checkint(L, 5);
  const int s = davok_gd_checkint(L, 6);
  const int e = davok_gd_checkint(L, 7);
  const int c = davok_gd_checkint(L, 8);
  davok_gd_guard_links(L, 1, im, c);
  gdImageArc(im, cx, cy, w, h, s, e, c);
  return 0;
}

int gd_filledArc(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int cx = davok_gd_checkint(L, 2);
  const int cy = davok_gd_checkint(L, 3);
  const int w = davok_gd_checkint(L, 4);
  const int h = davok_gd_checkint(L, 5);
  const int s = davok_gd_checkint(L, 6);
  const int e = davok_gd_checkint(L, 7);
  const int c = davok_gd_checkint(L, 8);
  const int style = davok_gd_checkint(L, 9);
  davok_gd_guard_links(L, 1, im, c);
  gdImageFilledArc(im, cx, cy, w, h, s, e, c, style);
  return 0;
}

// libgd walks every pixel of the ellipse, on the image or not, with int loop
// bounds that never end when an edge lies at INT_MAX.  An ellipse that
// cannot touch the image (allowing for the brush) is skipped, and so is one
// with a negative size, from which libgd draws stray pixels for a time that
// grows with the size.
bool ellipse_can_touch(gdImagePtr im, int cx, int cy, int w, int h, int c) {
  if (w < 0 || h < 0) return false;
  const int64_t a = w >> 1, b = h >> 1;
  const int64_t x0 = std::min<int64_t>(cx - a, cx + a), x1 = std::max<int64_t>(cx - a, cx + a);
  const int64_t y0 = std::min<int64_t>(cy - b, cy + b), y1 = std::max<int64_t>(cy - b, cy + b);
  if (x0 <= INT_MIN || x1 >= INT_MAX || y0 <= INT_MIN || y1 >= INT_MAX) return false;
  int64_t margin = 0;
  if ((c == gdBrushed || c == gdStyledBrushed) && im->brush != nullptr)
    margin = std::max(im->brush->sx, im->brush->sy);
  return x1 + margin >= 0 && x0 - margin < im->sx && y1 + margin >= 0 && y0 - margin < im->sy;
}

int gd_filledEllipse(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int cx = davok_gd_checkint(L, 2);
  const int cy = davok_gd_checkint(L, 3);
  const int w = davok_gd_checkint(L, 4);
  const int h = davok_gd_checkint(L, 5);
  const int c = davok_gd_checkint(L, 6);
  davok_gd_guard_links(L, 1, im, c);
  if (ellipse_can_touch(im, cx, cy, w, h, c)) gdImageFilledEllipse(im, cx, cy, w, h, c);
  return 0;
}

int gd_fill(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int x = davok_gd_checkint(L, 2);
  const int y = davok_gd_checkint(L, 3);
  const int c = davok_gd_checkint(L, 4);
  davok_gd_guard_links(L, 1, im, c);
  gdImageFill(im, x, y, c);
  return 0;
}

// libgd's fill to border recurses into the rows above and below until every
// pixel reads back as the fill colour.  A pixel that never does (outside the
// clip rectangle, or blended with a colour that is not opaque) makes it
// recurse until the stack overflows.  So the fill runs without blending and
// without clipping, and the pixels outside the clip rectangle are put back
// afterwards.
void fill_to_border(gdImagePtr im, int x, int y, int border, int c) {
  int cx1, cy1, cx2, cy2;
  gdImageGetClip(im, &cx1, &cy1, &cx2, &cy2);
  const bool clipped = cx1 != 0 || cy1 != 0 || cx2 != im->sx - 1 || cy2 != im->sy - 1;
  std::vector<int> saved;
  if (clipped) {
    saved.reserve(size_t(im->sx) * im->sy);
    for (int yy = 0; yy < im->sy; yy++)
      for (int xx = 0; xx < im->sx; xx++)
        saved.push_back(im->trueColor ? im->tpixels[yy][xx] : im->pixels[yy][xx]);
    gdImageSetClip(im, 0, 0, im->sx - 1, im->sy - 1);
  }
  const int blending = im->alphaBlendingFlag;
  im->alphaBlendingFlag = 0;
  gdImageFillToBorder(im, x, y, border, c);
  im->alphaBlendingFlag = blending;
  if (!clipped) return;
  gdImageSetClip(im, cx1, cy1, cx2, cy2);
  const bool reversed = cx1 > cx2 || cy1 > cy2;
  for (int yy = 0; yy < im->sy; yy++)
    for (int xx = 0; xx < im->sx; xx++) {
      if (!reversed && xx >= cx1 && xx <= cx2 && yy >= cy1 && yy <= cy2) continue;
      const int p = saved[size_t(yy) * im->sx + xx];
      if (im->trueColor)
        im->tpixels[yy][xx] = p;
      else
        im->pixels[yy][xx] = static_cast<unsigned char>(p);
    }
}

int gd_fillToBorder(lua_State *L) {
  gdImagePtr im = davok_gd_check_image(L, 1);
  const int x = davok_gd_checkint(L, 2);
  const int y = davok_gd_checkint(L, 3);
  const int border = davok_gd_checkint(L, 4);
  const int c = davok_gd_checkint(L, 5);
  davok_gd_guard_links(L, 1, im, c);
  fill_to_border(im, x, y, border, c);
  return 0;
}

}  // namespace

const luaL_Reg davok_gd_draw_functions[] = {
    {"line", gd_line},
    {"rectangle", gd_rectangle},
    {"filledRectangle", gd_filledRectangle},
    {"polygon", gd_polygon},
    {"openPolygon", gd_openPolygon},
    {"filledPolygon", gd_filledPolygon},
    {"arc", gd_arc},
    {"filledArc", gd_filledArc},
    {"filledEllipse", gd_filledEllipse},
    {"fill", gd_fill},
    {"fillToBorder", gd_fillToBorder},
    {nullptr, nullptr},
};
