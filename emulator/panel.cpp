// The e-ink panel: it shows nothing of the windows until a print or frame
// update names a rectangle, and then only in the panel's gray levels.
#include <cstring>

#include "emulator.h"

namespace emu {

// Luma of 0x00RRGGBB, rounded to one of 16 levels (0, 17, ... 255).
uint8_t grayOf(uint32_t rgb) {
    uint32_t r = (rgb >> 16) & 0xFF, gg = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    uint32_t luma = (299 * r + 587 * gg + 114 * b + 500) / 1000;  // 0-255
    uint32_t level = (luma * 15 + 127) / 255;                     // 0-15
    return uint8_t(level * kGrayStep);
}

void printRect(Rect area, const char *what) {
    area = intersect(area, Rect{0, 0, W, H});
    if (empty(area)) return;
    // Windows in stacking order, bottom first: later ones cover earlier ones.
    for (const auto &w : g.windows) {
        Rect sr;
        if (!screenRect(w, sr)) continue;
        Rect i = intersect(sr, area);
        if (empty(i)) continue;
        for (int y = i.y; y < i.y + i.h; ++y) {
            const uint32_t *src = w.pixels.data() + size_t(y - sr.y) * w.w + (i.x - sr.x);
            uint8_t *dst = g.panel.data() + size_t(y) * W + i.x;
            // Runs of one colour are common (backgrounds, text): convert once per run.
            uint32_t last = ~0u;
            uint8_t gray = 0;
            for (int x = 0; x < i.w; ++x) {
                if (src[x] != last) {
                    last = src[x];
                    gray = grayOf(last);
                }
                dst[x] = gray;
            }
        }
    }
    g.refreshes.push_back(Refresh{area, what});
}

void fillRect(Rect area, uint8_t gray, const char *what) {
    area = intersect(area, Rect{0, 0, W, H});
    if (empty(area)) return;
    for (int y = area.y; y < area.y + area.h; ++y) std::memset(g.panel.data() + size_t(y) * W + area.x, gray, size_t(area.w));
    g.refreshes.push_back(Refresh{area, what});
}

void showFrame(Rect area, const char *what) {
    area = intersect(area, Rect{0, 0, W, H});
    if (empty(area)) return;
    for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x) {
            uint32_t level = (g.frame[size_t(y) * 150 + size_t(x) / 4] >> (6 - 2 * (x % 4))) & 3;
            g.panel[size_t(y) * W + x] = kLevelGray[level];
        }
    g.refreshes.push_back(Refresh{area, what});
}

void publish() {
    if (g.refreshes.empty()) return;
    std::lock_guard<std::mutex> lock(shared.mu);
    shared.panel = g.panel;
    for (const auto &r : g.refreshes) {
        ++shared.seq;
        shared.recent.emplace_back(shared.seq, r);
    }
    if (shared.recent.size() > 64) shared.recent.erase(shared.recent.begin(), shared.recent.end() - 64);
    g.refreshes.clear();
    shared.changed.notify_all();
}

}  // namespace emu
