// Cost of the emulator's hot paths, in process: a full-screen update as the
// host sends it (30 area bands and a print, through to the panel image),
// and one PNG encoding of the panel for the web viewer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulator.h"
#include "protocol.h"

namespace {

// The 30 area requests of a 600x800 true-colour screen and one print.
std::vector<std::vector<uint8_t>> fullScreenUpdate(uint32_t wid, uint32_t gc, uint32_t seed) {
    // Rows go out in bands of 27: 800 rows give 29 full bands (783 rows) and a last band of 17, so
    // 30 area requests. Each has a 24-byte header and rows * 2400 pixel bytes (600 pixels of 4
    // bytes), so a full band is 24 + 64800 = 64824 bytes.
    std::vector<std::vector<uint8_t>> reqs;
    for (int y = 0; y < 800; y += 27) {
        int rows = std::min(27, 800 - y);
        std::vector<uint8_t> r(24 + size_t(rows) * 2400);
        size_t len = r.size();
        nx::put8(r.data(), 0, nx::OpAreaEx);
        nx::put16(r.data(), 2, uint32_t(len));
        nx::put32(r.data(), 4, wid);
        nx::put32(r.data(), 8, gc);
        nx::put16(r.data(), 14, uint32_t(y));
        nx::put16(r.data(), 16, 600);
        nx::put16(r.data(), 18, uint32_t(rows));
        // Text-like content: mostly white with runs of dark pixels.
        for (size_t i = 0; i < size_t(rows) * 600; ++i) {
            // A linear congruential step: a pixel is dark when (seed >> 16) % 7 is 0, roughly one
            // in seven, and white otherwise. The same seed always gives the same content.
            seed = seed * 1103515245 + 12345;
            uint32_t px = (seed >> 16) % 7 == 0 ? 0x202020 : 0xFFFFFF;
            nx::put32(r.data(), 24 + 4 * i, px);
        }
        reqs.push_back(std::move(r));
    }
    // The print covers the whole 600 x 800 screen at the origin; every field not set stays zero
    // from the vector's initialisation.
    std::vector<uint8_t> print(20);
    nx::put8(print.data(), 0, nx::OpPartialPrint);
    nx::put16(print.data(), 2, 20);
    nx::put16(print.data(), 16, 600);
    nx::put16(print.data(), 18, 800);
    reqs.push_back(print);
    return reqs;
}

// Resets the emulator's global state and adds one opened client with id 1. It then sends a
// create-window request and a map request for window 2 through the same handler the benchmarks
// use, and clears c.out, so the benchmark starts with that client's output empty.
emu::Client &setUp() {
    emu::reset();
    emu::g.clients.emplace_back();
    emu::Client &c = emu::g.clients.back();
    c.id = 1;
    c.opened = true;
    std::string why;
    uint8_t win[28] = {};
    nx::put8(win, 0, nx::OpCreateWindowEx);
    nx::put16(win, 2, 28);
    nx::put32(win, 4, 1);
    nx::put16(win, 12, 600);
    nx::put16(win, 14, 800);
    emu::handleRequest(c, win, sizeof win, why);
    uint8_t map[8] = {};
    nx::put8(map, 0, nx::OpMapWindow);
    nx::put16(map, 2, 8);
    nx::put32(map, 4, 2);
    emu::handleRequest(c, map, sizeof map, why);
    c.out.clear();
    return c;
}

void BM_FullScreenUpdate(benchmark::State &state) {
    emu::Client &c = setUp();
    auto reqs = fullScreenUpdate(2, 3, 1);
    std::string why;
    for (auto _ : state) {
        for (const auto &r : reqs) emu::handleRequest(c, r.data(), r.size(), why);
        // Cleared in every iteration, so each pass starts with the same empty refresh list.
        emu::g.refreshes.clear();
        benchmark::DoNotOptimize(emu::g.panel.data());
    }
    // Bytes counted are the 600 * 800 * 4 pixel payload only, without the request headers.
    state.SetBytesProcessed(int64_t(state.iterations()) * 600 * 800 * 4);
    state.counters["updates/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullScreenUpdate)->Unit(benchmark::kMillisecond);

void BM_PanelPng(benchmark::State &state) {
    emu::Client &c = setUp();
    // The update is applied once, before the loop, so only the PNG encoding of the resulting panel
    // is timed.
    auto reqs = fullScreenUpdate(2, 3, 7);
    std::string why;
    for (const auto &r : reqs) emu::handleRequest(c, r.data(), r.size(), why);
    std::vector<uint8_t> png;
    for (auto _ : state) {
        emu::encodeGrayPng(emu::g.panel.data(), 600, 800, png);
        benchmark::DoNotOptimize(png.data());
    }
    // All iterations encode the same panel, so the last size stands for every one.
    state.counters["png bytes"] = double(png.size());
}
BENCHMARK(BM_PanelPng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
