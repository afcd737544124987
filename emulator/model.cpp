// The server's model: windows, graphics contexts, timers, event selection
// and the dispatch of every request by opcode.
#include <sys/sem.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "emulator.h"
#include "protocol.h"

namespace emu {

// The model state the functions here read and change; reset() rebuilds it from scratch.
State g;
Shared shared;

using nx::get16;
using nx::get16s;
using nx::get32;
using nx::get32s;
using nx::put16;
using nx::put32;

constexpr size_t kMaxWindowSide = 4096;
// Checked when a window is created: a side above kMaxWindowSide is refused with error code 5. A
// total above this pixel count, counted over every window including the root, is refused with code
// 4.
constexpr size_t kMaxWindowPixels = size_t(32) << 20;  // all windows together, 128 MB

// A disjoint pair gives a zero-sized rectangle at the larger corner. For example, {0,0,2,2} and
// {5,5,1,1} give {5,5,0,0}, while {0,0,10,10} and {5,5,10,10} give {5,5,5,5}.
Rect intersect(Rect a, Rect b) {
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return Rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Identifiers for windows, timers and graphics contexts all come from one counter that restarts at
// 2. The root becomes the only window, mapped and filled with its white background at W×H.
void reset() {
    g.windows.clear();
    g.gcs.clear();
    g.timers.clear();
    g.clients.clear();
    g.next_id = 2;
    g.next_client = 1;
    g.focus = nx::kRootWindow;
    Window root;
    root.id = nx::kRootWindow;
    root.w = W;
    root.h = H;
    root.mapped = true;
    root.bg = 0xFFFFFF;
    root.pixels.assign(size_t(W) * H, root.bg);
    g.windows.push_back(std::move(root));
    g.panel.fill(255);
    g.frame.fill(0);
    g.refreshes.clear();
}

// Linear search. The pointer points into g.windows, so it is invalidated by any later push_back or
// erase on that vector.
Window *findWindow(uint32_t id) {
    for (auto &w : g.windows)
        if (w.id == id) return &w;
    return nullptr;
}

static Gc *findGc(uint32_t id) {
    for (auto &gc : g.gcs)
        if (gc.id == id) return &gc;
    return nullptr;
}

Client *findClient(int id) {
    for (auto &c : g.clients)
        if (c.id == id) return &c;
    return nullptr;
}

// Screen rectangle of a window, and whether it and all its ancestors are mapped.
bool screenRect(const Window &w, Rect &r) {
    // Offsets add up along the parent chain, but width and height stay the window's own and are
    // not clipped to the parents. A window at (10,20) inside a parent at (100,0) yields x=110,
    // y=20.
    r = Rect{w.x, w.y, w.w, w.h};
    bool visible = w.mapped;
    uint32_t p = w.parent;
    // The depth bound ends the walk on a parent cycle; a parent that no longer exists counts as
    // not visible.
    for (int depth = 0; p != 0 && depth < 1000; ++depth) {
        const Window *pw = findWindow(p);
        if (!pw) return false;
        r.x += pw->x;
        r.y += pw->y;
        visible = visible && pw->mapped;
        p = pw->parent;
    }
    return visible;
}

// A window counts as its own descendant, so callers that pass a subtree root also match the root
// itself.
static bool isDescendant(uint32_t id, uint32_t ancestor) {
    for (int depth = 0; id != 0 && depth < 1000; ++depth) {
        if (id == ancestor) return true;
        const Window *w = findWindow(id);
        if (!w) return false;
        id = w->parent;
    }
    return false;
}

EventRec makeEvent(int32_t kind, uint32_t wid) {
    // Kind at byte 0, window at byte 4, every other byte zero until the caller fills it.
    EventRec ev{};
    put32(ev.data(), 0, uint32_t(kind));
    put32(ev.data(), 4, wid);
    return ev;
}

static void queueTo(Client &c, const EventRec &ev) {
    // A slow client must not make the queue grow without bound: timer
    // expiries of a timer already queued are merged into the queued one.
    if (get32s(ev.data(), 0) == nx::EventTimer) {
        for (const auto &q : c.events)
            if (get32s(q.data(), 0) == nx::EventTimer && get32(q.data(), 8) == get32(ev.data(), 8)) return;
    }
    // At 4096 queued events, new ones of any kind, errors included, are silently dropped.
    if (c.events.size() >= 4096) return;
    c.events.push_back(ev);
}

// Only clients whose selection on this exact window includes the event's mask bit get a copy; an
// unknown window drops the event.
void deliver(uint32_t wid, const EventRec &ev) {
    Window *w = findWindow(wid);
    if (!w) return;
    uint32_t bit = nx::eventMaskBit(get32s(ev.data(), 0));
    for (const auto &s : w->selections) {
        if (!(s.mask & bit)) continue;
        if (Client *c = findClient(s.client)) queueTo(*c, ev);
    }
}

static void sendError(Client &c, const char *text, int code, uint32_t value) {
    EventRec ev = makeEvent(nx::EventError, 0);
    // Text at 4..31, zero-terminated.
    std::memset(ev.data() + 4, 0, 28);
    // At most 27 bytes are copied, so byte 31 always stays the terminator. Error codes used below:
    // 1 unknown window, 2 unknown graphics context, 4 pixel budget, 5 window side.
    std::memcpy(ev.data() + 4, text, std::min<size_t>(27, std::strlen(text)));
    put32(ev.data(), 32, uint32_t(code));
    put32(ev.data(), 36, value);
    queueTo(c, ev);
}

static void expose(Window &w, Rect local) {
    EventRec ev = makeEvent(nx::EventExposure, w.id);
    // The exposed rectangle is in the window's own coordinates, at bytes 8, 12, 16 and 20.
    put32(ev.data(), 8, uint32_t(local.x));
    put32(ev.data(), 12, uint32_t(local.y));
    put32(ev.data(), 16, uint32_t(local.w));
    put32(ev.data(), 20, uint32_t(local.h));
    deliver(w.id, ev);
}

// Exposes the visible parts of `area` (screen coordinates) on every visible
// window other than `except` and its descendants.
static void exposeUnder(Rect area, uint32_t except) {
    for (auto &w : g.windows) {
        // The root never gets exposures. except == 0 skips nothing. Stacking is not considered, so
        // every visible window overlapping the area is told. Area {0,0,100,100} over a window at
        // screen {50,50,100,100} gives local {0,0,50,50}.
        if (w.id == nx::kRootWindow || (except && isDescendant(w.id, except))) continue;
        Rect sr;
        if (!screenRect(w, sr)) continue;
        Rect i = intersect(sr, area);
        if (empty(i)) continue;
        expose(w, Rect{i.x - sr.x, i.y - sr.y, i.w, i.h});
    }
}

// Exposes a newly shown window and its visible descendants.
static void exposeShown(uint32_t id) {
    for (auto &w : g.windows) {
        // Because isDescendant matches the window itself, the shown window gets a full exposure
        // along with each visible descendant.
        if (!isDescendant(w.id, id)) continue;
        Rect sr;
        if (screenRect(w, sr)) expose(w, Rect{0, 0, w.w, w.h});
    }
}

void pressKey(uint16_t key) {
    EventRec ev = makeEvent(nx::EventKeyPress, g.focus);
    // The key code goes at byte 36. The window field is overwritten below with the window that
    // actually takes the press. If no window in the chain selected key presses, the press is
    // dropped.
    put16(ev.data(), 36, key);
    // The focused window, or the nearest ancestor that selected key presses.
    uint32_t id = g.focus;
    for (int depth = 0; id != 0 && depth < 1000; ++depth) {
        Window *w = findWindow(id);
        if (!w) break;
        bool selected = false;
        for (const auto &s : w->selections) selected = selected || (s.mask & nx::eventMaskBit(nx::EventKeyPress));
        if (selected) {
            put32(ev.data(), 4, id);
            deliver(id, ev);
            return;
        }
        id = w->parent;
    }
}

void exposeAll() {
    // Each visible window except the root receives one exposure covering its whole area.
    for (auto &w : g.windows) {
        Rect sr;
        if (w.id != nx::kRootWindow && screenRect(w, sr)) expose(w, Rect{0, 0, w.w, w.h});
    }
}

static void destroyWindow(uint32_t id) {
    Window *w = findWindow(id);
    if (!w || id == nx::kRootWindow) return;
    Rect sr;
    // The screen rectangle is taken before erasing, since w dangles after the erase below.
    bool was_visible = screenRect(*w, sr);
    // Focus inside the removed subtree falls back to the destroyed window's parent.
    if (isDescendant(g.focus, id)) g.focus = w->parent ? w->parent : nx::kRootWindow;
    std::vector<uint32_t> gone;
    for (const auto &x : g.windows)
        if (isDescendant(x.id, id)) gone.push_back(x.id);
    auto in_gone = [&](uint32_t wid) { return std::find(gone.begin(), gone.end(), wid) != gone.end(); };
    std::erase_if(g.timers, [&](const Timer &t) { return in_gone(t.wid); });
    std::erase_if(g.windows, [&](const Window &x) { return in_gone(x.id); });
    if (was_visible) exposeUnder(sr, 0);
}

void dropClient(int id) {
    // Identifiers are gathered first because destroyWindow erases from g.windows. An owned window
    // already removed with an owned ancestor is then a no-op, as findWindow fails. The Client
    // entry itself stays in g.clients.
    std::vector<uint32_t> owned;
    for (const auto &w : g.windows)
        if (w.owner == id) owned.push_back(w.id);
    for (uint32_t wid : owned) destroyWindow(wid);
    std::erase_if(g.gcs, [&](const Gc &x) { return x.owner == id; });
    std::erase_if(g.timers, [&](const Timer &t) { return t.owner == id; });
    for (auto &w : g.windows) std::erase_if(w.selections, [&](const Selection &s) { return s.client == id; });
}

void pumpEvents() {
    for (auto &c : g.clients) {
        // Closing clients get nothing more.
        if (!c.waiting || c.events.empty() || c.closing) continue;
        // Each pass sends at most one event per client: opcode 22 and then 44 event bytes.
        // Clearing waiting means the client must send request 22 again for the next one.
        uint8_t pkt[2 + 44];
        put16(pkt, 0, 22);
        std::memcpy(pkt + 2, c.events.front().data(), 44);
        c.events.pop_front();
        c.out.insert(c.out.end(), pkt, pkt + sizeof pkt);
        c.waiting = false;
    }
}

bool allIdle() {
    // With no clients this returns false. Otherwise it is true only when every client has opened,
    // is waiting and has an empty queue.
    bool any = false;
    for (const auto &c : g.clients) {
        if (!c.opened) return false;
        if (!c.waiting || !c.events.empty()) return false;
        any = true;
    }
    return any;
}

int64_t nextTimer() {
    // Returns the earliest expiry, or -1 when there are no timers.
    int64_t t = -1;
    for (const auto &x : g.timers)
        if (t < 0 || x.next < t) t = x.next;
    return t;
}

int64_t fireTimers() {
    // Fixed order: by expiry time, then by identifier, so runs repeat exactly.
    for (;;) {
        // Each pass fires the single most overdue timer. Each firing pushes that timer's next past
        // its old value (period is at least 1), so the loop ends. Example: period 10, next 100,
        // now 135 gives 110, then 145, so one event rather than four.
        Timer *due = nullptr;
        for (auto &t : g.timers)
            if (t.next <= g.now && (!due || t.next < due->next || (t.next == due->next && t.id < due->id))) due = &t;
        if (!due) break;
        EventRec ev = makeEvent(nx::EventTimer, due->wid);
        put32(ev.data(), 8, due->id);
        due->next += due->period;
        // A clock that fell far behind (a stopped process) does not fire a burst.
        if (due->next <= g.now) due->next = g.now + due->period;
        deliver(due->wid, ev);
    }
    return nextTimer();
}

// ---- replies ----

static void reply(Client &c, int op, const void *body, size_t n) {
    // Every reply starts with a 2-byte opcode header written by put16; the body follows it
    // directly.
    uint8_t t[2];
    put16(t, 0, uint32_t(op));
    c.out.insert(c.out.end(), t, t + 2);
    const uint8_t *b = static_cast<const uint8_t *>(body);
    c.out.insert(c.out.end(), b, b + n);
}

static void replyZeros(Client &c, int op, size_t n) {
    std::vector<uint8_t> z(n, 0);
    reply(c, op, z.data(), n);
}

static void reply32(Client &c, int op, uint32_t v) {
    uint8_t b[4];
    put32(b, 0, v);
    reply(c, op, b, 4);
}

static void appendRaw(Client &c, const void *body, size_t n) {
    // Adds bytes with no header, so they extend the body of the reply just sent.
    const uint8_t *b = static_cast<const uint8_t *>(body);
    c.out.insert(c.out.end(), b, b + n);
}

// ---- pixel conversion ----

static uint32_t pixelAt(const uint8_t *p, int type) {
    // Scales each channel to 0..255. For 5-6-5, red 31 becomes 255, so a value with only the red
    // bits set gives 0xFF0000. For 3-3-2, blue has 2 bits and is scaled by 255/3. Types 1 and 2
    // repeat one gray byte, so 0x80 gives 0x808080.
    switch (type) {
    case 0:
    case 3: return get32(p, 0) & 0xFFFFFF;  // 0x??RRGGBB, alpha ignored
    case 4: return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;  // B, G, R
    case 5: {  // 5-6-5
        uint32_t v = get16(p, 0);
        uint32_t r = (v >> 11) & 31, gg = (v >> 5) & 63, b = v & 31;
        return (r * 255 / 31) << 16 | (gg * 255 / 63) << 8 | (b * 255 / 31);
    }
    case 6: {  // 5-5-5
        uint32_t v = get16(p, 0);
        uint32_t r = (v >> 10) & 31, gg = (v >> 5) & 31, b = v & 31;
        return (r * 255 / 31) << 16 | (gg * 255 / 31) << 8 | (b * 255 / 31);
    }
    case 7: {  // 3-3-2
        uint32_t v = p[0];
        uint32_t r = (v >> 5) & 7, gg = (v >> 2) & 7, b = v & 3;
        return (r * 255 / 7) << 16 | (gg * 255 / 7) << 8 | (b * 255 / 3);
    }
    default: return uint32_t(p[0]) * 0x010101;  // types 1 and 2: one gray byte
    }
}

static void areaRequest(Client &c, const uint8_t *req, size_t len, bool &ok, std::string &why) {
    // A 24-byte header is followed by the pixel rows, each w×bpp bytes. Protocol violations clear
    // ok and fill why; an unknown window only sends an error event.
    uint32_t wid = get32(req, 4);
    int x = get16s(req, 12), y = get16s(req, 14);
    int w = int(get16(req, 16)), h = int(get16(req, 18));
    int type = int(get16(req, 20));
    // The type is read unsigned, so only the upper bound needs checking before indexing
    // kBytesPerPixel.
    if (type > 7) {
        ok = false;
        why = "area request with pixel type " + std::to_string(type);
        return;
    }
    int bpp = nx::kBytesPerPixel[type];
    size_t need = size_t(w) * size_t(bpp) * size_t(h);
    if (len < 24 || len - 24 < need) {
        ok = false;
        why = "area request of " + std::to_string(w) + "x" + std::to_string(h) + " carries " +
              std::to_string(len < 24 ? 0 : len - 24) + " pixel bytes, needs " + std::to_string(need);
        return;
    }
    Window *win = findWindow(wid);
    if (!win) {
        sendError(c, "nxArea", 1, wid);
        return;
    }
    // Writes go only into the window's own pixel buffer, clipped to it. The source offset skips
    // the clipped-off part: with x=-3, each source row starts 3×bpp bytes in.
    Rect r = intersect(Rect{x, y, w, h}, Rect{0, 0, win->w, win->h});
    const uint8_t *data = req + 24;
    size_t row_bytes = size_t(w) * bpp;
    for (int yy = r.y; yy < r.y + r.h; ++yy) {
        const uint8_t *src = data + size_t(yy - y) * row_bytes + size_t(r.x - x) * bpp;
        uint32_t *dst = win->pixels.data() + size_t(yy) * win->w + r.x;
        // Types 0 and 3 take a direct path with the same result as pixelAt.
        if (type == 0 || type == 3) {
            for (int i = 0; i < r.w; ++i) dst[i] = get32(src, size_t(i) * 4) & 0xFFFFFF;
        } else {
            for (int i = 0; i < r.w; ++i) dst[i] = pixelAt(src + size_t(i) * bpp, type);
        }
    }
}

static Rect clipScreen(const uint8_t *req) {
    // Uses the same x, y, w, h layout at bytes 12..18 as the area and bitmap requests.
    return intersect(Rect{get16s(req, 12), get16s(req, 14), int(get16(req, 16)), int(get16(req, 18))},
                     Rect{0, 0, W, H});
}

static void frameUpdate(const uint8_t *req) {
    // The frame holds 2-bit pixels, four to a byte and 150 bytes to a row. Each row copies whole
    // bytes: x=5, w=6 covers bytes 1 and 2, so neighbouring pixels sharing those bytes are copied
    // too.
    Rect r = clipScreen(req);
    if (g.shm && !empty(r)) {
        for (int y = r.y; y < r.y + r.h; ++y) {
            // Whole bytes cover the rectangle's pixels; copying them is exact
            // because the client wrote the bytes it names.
            size_t b0 = size_t(y) * 150 + size_t(r.x) / 4, b1 = size_t(y) * 150 + size_t(r.x + r.w - 1) / 4;
            std::memcpy(g.frame.data() + b0, g.shm + b0, b1 - b0 + 1);
        }
    }
    // The frame is shown even without shared memory or with an empty rectangle.
    showFrame(r, "frame");
    // The client took the semaphore before writing; give it back once read.
    // Only from 0 to 1, so that a client that did not take it cannot raise it.
    if (g.sem_id >= 0 && semctl(g.sem_id, 0, GETVAL) == 0) {
        struct sembuf op = {0, 1, 0};
        semop(g.sem_id, &op, 1);
    }
}

static void bitmapRequest(const uint8_t *req, size_t len, bool &ok, std::string &why) {
    int x = get16s(req, 12), y = get16s(req, 14);
    int w = int(get16(req, 16)), h = int(get16(req, 18));
    // Source rows are padded to 16-bit words, with the leftmost pixel in the top bit. w=20 gives 2
    // words, so 4 bytes per row.
    size_t words = (size_t(w) + 15) / 16;
    size_t need = 2 * words * size_t(h);
    if (len - 20 < need) {
        ok = false;
        why = "bitmap request of " + std::to_string(w) + "x" + std::to_string(h) + " carries " +
              std::to_string(len - 20) + " bytes, needs " + std::to_string(need);
        return;
    }
    const uint8_t *bits = req + 20;
    Rect r = intersect(Rect{x, y, w, h}, Rect{0, 0, W, H});
    for (int yy = r.y; yy < r.y + r.h; ++yy) {
        for (int xx = r.x; xx < r.x + r.w; ++xx) {
            size_t i = size_t(xx - x);
            uint32_t word = get16(bits, (size_t(yy - y) * words + i / 16) * 2);
            // A set bit draws level 3 and a clear bit level 0, straight into the frame. Pixel
            // xx%4==0 lands in the top two bits of its byte.
            uint32_t level = (word >> (15 - i % 16)) & 1 ? 3 : 0;
            uint8_t &b = g.frame[size_t(yy) * 150 + size_t(xx) / 4];
            int shift = 6 - 2 * (xx % 4);
            b = uint8_t((b & ~(3 << shift)) | (level << shift));
        }
    }
    showFrame(r, "bitmap");
}

// Fixed sizes of the requests whose fields the server reads.
static size_t minLength(int op) {
    // Any opcode not listed needs only the default 4 bytes.
    switch (op) {
    case 0: return 8;
    case 5: case 9: case 10: case 11: case 18: case 99: case 79: return 8;
    case 14: case 21: case 33: case 34: case 98: return 12;
    case 3: case 137: return 28;
    case 78: return 32;
    case 40: case 135: return 24;
    case 134: case 139: case 142: case 143: case 147: case 148: return 20;
    case 39: return 16;
    case 121: return 12;
    default: return 4;
    }
}

// A reply the client sizes from its own request fields; larger than this it
// cannot be meant (the whole panel at 32 bits is under 2 MB).
constexpr size_t kMaxReply = size_t(4) << 20;

// op comes from one byte, so this allows 0..149 except 55, 56 and 140.
static bool knownOpcode(int op) { return op <= 149 && op != 55 && op != 56 && op != 140; }

bool handleRequest(Client &c, const uint8_t *req, size_t len, std::string &why) {
    // Protocol violations return false with why set. Client-level mistakes, such as unknown
    // identifiers, become error events instead. Checks run in order: opcode, length, trace,
    // opening packet. Rejected requests are still counted.
    int op = req[0];
    ++g.requests;
    if (!knownOpcode(op)) {
        why = "unknown opcode " + std::to_string(op);
        return false;
    }
    if (len < minLength(op)) {
        why = "request " + std::to_string(op) + " (" + opName(op) + ") of length " + std::to_string(len) +
              ", shorter than its " + std::to_string(minLength(op)) + "-byte fixed part";
        return false;
    }
    if (g.trace) traceRequest(c, req, len);
    if (!c.opened && op != 0) {
        why = "request " + std::to_string(op) + " before the opening packet";
        return false;
    }
    bool ok = true;
    switch (op) {
    case 0:
        if (c.opened) {
            why = "a second opening packet";
            return false;
        }
        c.opened = true;
        c.pid = get32s(req, 4);
        break;
    case 1:
        // From here on pumpEvents stops handing this client events.
        c.closing = true;
        break;
    case 3:
    case 137: {
        uint32_t parent = get32(req, 4);
        Window *p = findWindow(parent);
        if (!p) {
            sendError(c, op == 3 ? "nxCreateWindow" : "nxCreateWindowEx", 1, parent);
            // A failed create still replies with identifier 0, so the client's read of the reply
            // completes.
            reply32(c, op, 0);
            break;
        }
        // Sizes are 16-bit on the wire; the panel is 600x800.  Bound what one
        // window and all windows together may hold.
        size_t want_w = get16(req, 12), want_h = get16(req, 14);
        if (want_w > kMaxWindowSide || want_h > kMaxWindowSide) {
            sendError(c, op == 3 ? "nxCreateWindow" : "nxCreateWindowEx", 5, uint32_t(std::max(want_w, want_h)));
            reply32(c, op, 0);
            break;
        }
        size_t total = 0;
        // The root's W×H pixels count toward the budget. A single 4096×4096 window is 16,777,216
        // pixels, about half of it.
        for (const auto &x : g.windows) total += x.pixels.size();
        if (total + want_w * want_h > kMaxWindowPixels) {
            sendError(c, op == 3 ? "nxCreateWindow" : "nxCreateWindowEx", 4, 0);
            reply32(c, op, 0);
            break;
        }
        Window w;
        w.id = g.next_id++;
        w.parent = parent;
        w.x = get16s(req, 8);
        w.y = get16s(req, 10);
        w.w = get16(req, 12);
        w.h = get16(req, 14);
        w.bg = get32(req, 16) & 0xFFFFFF;
        w.border = get32(req, 20) & 0xFFFFFF;
        w.border_width = get16(req, 24);
        w.owner = c.id;
        w.pixels.assign(size_t(w.w) * w.h, w.bg);
        uint32_t id = w.id;
        // Creation sends no exposure.
        g.windows.push_back(std::move(w));
        reply32(c, op, id);
        break;
    }
    case 5:
        // Destroying the root is silently ignored.
        if (uint32_t id = get32(req, 4); id != nx::kRootWindow) {
            if (findWindow(id))
                destroyWindow(id);
            else
                sendError(c, "nxDestroyWindow", 1, id);
        }
        break;
    // An unknown graphics-context identifier is ignored without an error.
    case 9: std::erase_if(g.gcs, [&](const Gc &x) { return x.id == get32(req, 4); }); break;
    case 10:
    case 11: {
        uint32_t id = get32(req, 4);
        Window *w = findWindow(id);
        if (!w) {
            sendError(c, op == 10 ? "nxMapWindow" : "nxUnmapWindow", 1, id);
            break;
        }
        // The existence check comes first, so the root never produces an error here. It is never
        // unmapped.
        if (id == nx::kRootWindow) break;  // the root is always shown
        Rect before;
        bool was_visible = screenRect(*w, before);
        w->mapped = op == 10;
        Rect after;
        bool visible = screenRect(*w, after);
        // Exposures follow only a change in real visibility. Mapping a child of an unmapped window
        // sends none.
        if (visible && !was_visible) exposeShown(id);
        if (was_visible && !visible) exposeUnder(before, id);
        break;
    }
    case 14: {
        uint32_t id = get32(req, 4);
        Window *w = findWindow(id);
        if (!w) {
            sendError(c, "nxMoveWindow", 1, id);
            break;
        }
        if (id == nx::kRootWindow) break;
        Rect before;
        bool was_visible = screenRect(*w, before);
        int nx_ = get16s(req, 8), ny = get16s(req, 10);
        if (nx_ == w->x && ny == w->y) break;
        w->x = nx_;
        w->y = ny;
        // Moving an invisible window exposes nothing. Otherwise the old area is exposed on windows
        // outside the moved subtree, then the whole subtree at its new place.
        if (was_visible) {
            exposeUnder(before, id);
            exposeShown(id);
        }
        break;
    }
    case 18: {
        uint32_t id = get32(req, 4);
        // Any existing window can take focus, mapped or not.
        if (findWindow(id))
            g.focus = id;
        else
            sendError(c, "nxSetFocus", 1, id);
        break;
    }
    case 21: {
        uint32_t id = get32(req, 4);
        Window *w = findWindow(id);
        if (!w) {
            sendError(c, "nxSelectEvents", 1, id);
            break;
        }
        // Each client keeps at most one selection per window; a zero mask just removes it.
        std::erase_if(w->selections, [&](const Selection &s) { return s.client == c.id; });
        if (uint32_t mask = get32(req, 8)) w->selections.push_back(Selection{c.id, mask});
        break;
    }
    // The answer comes later from pumpEvents.
    case 22: c.waiting = true; break;
    case 23: {
        // Takes an event without waiting. An empty queue gives an all-zero event, and the reply
        // carries opcode 22, not 23.
        EventRec ev{};
        if (!c.events.empty()) {
            ev = c.events.front();
            c.events.pop_front();
        }
        reply(c, 22, ev.data(), ev.size());
        break;
    }
    case 24: {
        EventRec ev{};
        // Peeks without removing, then adds one byte: 1 if the queue is non-empty.
        if (!c.events.empty()) ev = c.events.front();
        reply(c, 24, ev.data(), ev.size());
        uint8_t pending = c.events.empty() ? 0 : 1;
        appendRaw(c, &pending, 1);
        break;
    }
    case 33:
    case 34:
        if (Gc *gc = findGc(get32(req, 4)))
            (op == 33 ? gc->fg : gc->bg) = get32(req, 8);
        else
            sendError(c, op == 33 ? "nxSetForeground" : "nxSetBackground", 2, get32(req, 4));
        break;
    case 40:
    case 135: areaRequest(c, req, len, ok, why); break;
    case 78: {
        Window *w = findWindow(get32(req, 4));
        if (!w) {
            sendError(c, "nxSetWindowProperties", 1, get32(req, 4));
            break;
        }
        // Six 32-bit properties come from bytes 8..28. The title runs from byte 32 to its first
        // zero byte or the end of the request.
        for (int i = 0; i < 6; ++i) w->props[i] = get32(req, 8 + 4 * size_t(i));
        w->props[2] = 0;  // the client's pointer means nothing here
        if (w->props[0] & nx::kWindowPropsTitleFlag) {
            const char *t = reinterpret_cast<const char *>(req + 32);
            w->title.assign(t, strnlen(t, len - 32));
        }
        break;
    }
    case 79: {
        Window *w = findWindow(get32(req, 4));
        uint8_t rec[24] = {};
        std::string title;
        // An unknown window gets zero properties and no title, with no error event.
        if (w) {
            for (int i = 0; i < 6; ++i) put32(rec, 4 * size_t(i), w->props[i]);
            title = w->title;
        }
        reply(c, op, rec, 24);
        uint8_t l[2];
        // The length counts the terminator, so "ab" sends 3 followed by 'a', 'b', 0. An empty
        // title sends length 0 and no bytes.
        size_t n = title.empty() ? 0 : std::min<size_t>(title.size() + 1, 65535);
        put16(l, 0, uint32_t(n));
        appendRaw(c, l, 2);
        appendRaw(c, title.c_str(), n);
        break;
    }
    case 87: reply32(c, op, g.focus); break;
    case 98: {
        uint32_t wid = get32(req, 4);
        if (!findWindow(wid)) {
            sendError(c, "nxCreateTimer", 1, wid);
            reply32(c, op, 0);
            break;
        }
        Timer t;
        t.id = g.next_id++;
        t.wid = wid;
        // The first expiry is one period from now. The timer dies with its window or its owner.
        t.period = std::max<int64_t>(1, get32s(req, 8));
        t.next = g.now + t.period;
        t.owner = c.id;
        g.timers.push_back(t);
        reply32(c, op, t.id);
        break;
    }
    // Any timer identifier is accepted; unknown ones are ignored.
    case 99: std::erase_if(g.timers, [&](const Timer &t) { return t.id == get32(req, 4); }); break;
    case 127: {
        Gc gc;
        gc.id = g.next_id++;
        gc.owner = c.id;
        g.gcs.push_back(gc);
        reply32(c, op, gc.id);
        break;
    }
    case 41:
    case 134: bitmapRequest(req, len, ok, why); break;
    case 139: frameUpdate(req); break;
    case 141: printRect(Rect{0, 0, W, H}, "full"); break;
    case 142: printRect(clipScreen(req), "print"); break;
    case 147: fillRect(clipScreen(req), 0x88, "gray"); break;
    case 148: fillRect(clipScreen(req), 0xCC, "bggray"); break;
    case 143: {
        // Read-back of the frame: 2-bit pixels, rows rounded up to bytes.
        Rect want{get16s(req, 12), get16s(req, 14), int(get16(req, 16)), int(get16(req, 18))};
        // Rows round up to whole bytes: w=5 is 10 bits, so 2 bytes. The size is checked before
        // allocating.
        size_t row = (2 * size_t(want.w) + 7) / 8;
        if (row * size_t(want.h) > kMaxReply) {
            why = "request 143 asks for a reply of " + std::to_string(row * size_t(want.h)) + " bytes";
            return false;
        }
        std::vector<uint8_t> out(row * size_t(want.h), 0);
        for (int yy = 0; yy < want.h; ++yy)
            for (int xx = 0; xx < want.w; ++xx) {
                int sx = want.x + xx, sy = want.y + yy;
                // Pixels off the screen stay 0, while the output keeps the requested geometry.
                if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
                uint32_t level = (g.frame[size_t(sy) * 150 + size_t(sx) / 4] >> (6 - 2 * (sx % 4))) & 3;
                out[size_t(yy) * row + size_t(xx) / 4] |= uint8_t(level << (6 - 2 * (xx % 4)));
            }
        reply(c, op, out.data(), out.size());
        break;
    }
    // Replies of the remaining requests: the sizes the client reads, zero-filled
    // where the emulator has nothing to say.
    case 2: case 126: replyZeros(c, op, 88); break;
    // Each of these consumes a fresh identifier from the shared counter.
    case 4: case 6: case 7: reply32(c, op, g.next_id++); break;
    case 8: case 128: replyZeros(c, op, 40); break;
    case 16: replyZeros(c, op, 68); break;
    case 17: replyZeros(c, op, 296); break;
    case 38: replyZeros(c, op, 12); break;
    case 39: {
        // Both factors are 16-bit, so the product can reach about 4.29 billion. Anything above
        // kMaxReply is refused.
        size_t n = size_t(get16(req, 12)) * get16(req, 14);
        if (n > kMaxReply) {
            why = "request 39 asks for a reply of " + std::to_string(n) + " bytes";
            return false;
        }
        replyZeros(c, op, n);
        break;
    }
    case 43: case 49: case 50: case 53: case 61: case 75: case 88: case 101: case 103: case 115:
    case 119: case 123: case 124: reply32(c, op, 0); break;
    case 45: replyZeros(c, op, 1028); break;
    case 46: replyZeros(c, op, 1); break;
    case 69: case 70: case 71: case 72: replyZeros(c, op, 2); break;
    // Two replies, each with its own opcode header.
    case 74: replyZeros(c, op, 16); replyZeros(c, op, 2); break;
    case 84: replyZeros(c, op, 1060); break;
    case 91: reply32(c, op, 0); break;
    // A 4-byte reply body followed by 4 more zero bytes.
    case 97: replyZeros(c, op, 4); appendRaw(c, "\0\0\0\0", 4); break;
    case 105: reply32(c, op, 0); break;
    case 108: replyZeros(c, op, 16); break;
    case 121:
        // Replies only when the field at byte 8 is 3 or less; otherwise nothing is sent.
        if (get16(req, 8) <= 3) reply32(c, op, 0);
        break;
    default: break;  // no reply, nothing to model
    }
    return ok;
}

}  // namespace emu
