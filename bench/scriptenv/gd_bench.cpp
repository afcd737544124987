// bench_gd: the gd module's drawing costs on the host's 600 x 800 true-colour
// screen, measured through the interpreter as an app pays them.
//   page_of_text   40 lines of 60 characters with stringFT (DejaVu Sans 12pt)
//   fill_screen    one full-screen filledRectangle
//   random_lines   1000 lines between random points
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "interpreter.h"

namespace {

constexpr const char setup_script[] = R"lua(
  local font = ...
  screen = gd.createTrueColor(600, 800)
  local line = string.rep("The quick brown fox jumps over a lazy dog. ", 2):sub(1, 60)
  function page_of_text()
    for i = 1, 40 do
      assert(screen:stringFT(0xffffff, font, 12, 0, 4, i * 19, line))
    end
  end
  function fill_screen(c)
    screen:filledRectangle(0, 0, 599, 799, c)
  end
  local seed = 12345
  local function rand(n)  -- a fixed sequence, the same on every run
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed % n
  end
  local pts = {}
  for i = 1, 4000 do pts[i] = rand(800) end
  function random_lines()
    for i = 1, 4000, 4 do
      screen:line(pts[i] % 600, pts[i + 1], pts[i + 2] % 600, pts[i + 3], 0x00ff00)
    end
  end
)lua";

// One interpreter for all benchmarks, set up once.
lua_State *interpreter() {
  static lua_State *L = [] {
    lua_State *s = luaL_newstate();
    davok_open_libs(s);
    if (luaL_loadstring(s, setup_script) != 0) {
      std::fprintf(stderr, "bench_gd: %s\n", lua_tostring(s, -1));
      std::exit(1);
    }
    lua_pushstring(s, DAVOK_BENCH_FONT);
    if (lua_pcall(s, 1, 0, 0) != 0) {
      std::fprintf(stderr, "bench_gd: %s\n", lua_tostring(s, -1));
      std::exit(1);
    }
    return s;
  }();
  return L;
}

void call(benchmark::State &state, lua_State *L, const char *fn, int arg) {
  lua_getglobal(L, fn);
  lua_pushnumber(L, arg);
  if (lua_pcall(L, 1, 0, 0) != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
}

void page_of_text(benchmark::State &state) {
  lua_State *L = interpreter();
  for (auto _ : state) call(state, L, "page_of_text", 0);
  state.SetItemsProcessed(state.iterations() * 40 * 60);  // characters
}
BENCHMARK(page_of_text)->Unit(benchmark::kMillisecond);

void fill_screen(benchmark::State &state) {
  lua_State *L = interpreter();
  int c = 0;
  for (auto _ : state) call(state, L, "fill_screen", (c++ & 1) ? 0xffffff : 0);
  state.SetItemsProcessed(state.iterations() * 600 * 800);  // pixels
}
BENCHMARK(fill_screen)->Unit(benchmark::kMillisecond);

void random_lines(benchmark::State &state) {
  lua_State *L = interpreter();
  for (auto _ : state) call(state, L, "random_lines", 0);
  state.SetItemsProcessed(state.iterations() * 1000);  // lines
}
BENCHMARK(random_lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
