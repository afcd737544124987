// davok-emulator: a stand-in for the reader's display server.
//
// One process-global model (`emu::g`) of windows, graphics contexts, timers,
// connected clients and the e-ink panel.  The network loop feeds complete
// request slots to handleRequest(); replies and events go to each client's
// output buffer.  The web viewer thread only touches the `Shared` block
// under its mutex.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "protocol.h"

namespace emu {

constexpr int W = nx::kScreenWidth, H = nx::kScreenHeight;

using EventRec = std::array<uint8_t, nx::kEventSize>;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};
Rect intersect(Rect a, Rect b);
inline bool empty(Rect r) { return r.w <= 0 || r.h <= 0; }

struct Selection {
    int client;
    uint32_t mask;
};

struct Window {
    uint32_t id = 0, parent = 0;
    int x = 0, y = 0, w = 0, h = 0;  // x, y relative to the parent
    uint32_t bg = 0xFFFFFF, border = 0;
    int border_width = 0;
    bool mapped = false;
    int owner = 0;                    // client id, 0 for the root
    std::vector<uint32_t> pixels;     // w*h, 0x00RRGGBB
    std::vector<Selection> selections;
    uint32_t props[6] = {};
    std::string title;
};

struct Gc {
    uint32_t id = 0, fg = 0, bg = 0xFFFFFF;
    int owner = 0;
};

struct Timer {
    uint32_t id = 0, wid = 0;
    int64_t period = 1, next = 0;  // milliseconds of the emulator's clock
    int owner = 0;
};

struct Client {
    int id = 0;
    int fd = -1;
    int32_t pid = 0;
    bool opened = false;   // opening packet seen
    bool waiting = false;  // an event-wait request is outstanding
    bool closing = false;  // close requested or malformed: drop after flushing
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t out_pos = 0;
    std::deque<EventRec> events;
};

// What a refresh did, for the viewer's flash and the statistics.
struct Refresh {
    Rect r;
    const char *what;  // "print", "gray", "bggray", "frame", "bitmap", "full"
};

// The parts of the state the web viewer reads or writes, under `mu`.
struct Shared {
    std::mutex mu;
    std::condition_variable changed;     // notified on every panel change
    uint64_t seq = 0;                    // bumped on every panel change
    std::vector<uint8_t> panel_png;      // PNG of the panel at `png_seq`
    uint64_t png_seq = UINT64_MAX;
    std::vector<std::pair<uint64_t, Refresh>> recent;  // last refreshes
    std::vector<uint16_t> posted_keys;   // keys from the viewer, not yet delivered
    int posted_exposures = 0;
    std::array<uint8_t, W * H> panel{};  // copy of the panel at `seq`
};

struct State {
    std::vector<Window> windows;  // stacking order, bottom first; windows[0] is the root
    std::vector<Gc> gcs;
    std::vector<Timer> timers;
    std::deque<Client> clients;
    uint32_t next_id = 2;  // identifiers from one counter; 1 is the root
    int next_client = 1;
    uint32_t focus = 1;

    std::array<uint8_t, W * H> panel;  // 8-bit gray, what the panel shows
    std::array<uint8_t, 120000> frame{};  // 2-bit frame, the server's copy
    uint8_t *shm = nullptr;  // shared frame memory, or null
    int sem_id = -1;

    int64_t now = 0;  // emulator clock, ms
    FILE *trace = nullptr;
    std::vector<Refresh> refreshes;  // since the last publish()
    uint64_t requests = 0;
};

extern State g;
extern Shared shared;

// ---- model (model.cpp) ----
void reset();
Window *findWindow(uint32_t id);
Client *findClient(int id);
// Screen rectangle of a window; true when it and all its ancestors are mapped.
bool screenRect(const Window &w, Rect &r);
// Handles one complete request slot (`len` is the header's length, the slot
// holds at least that many bytes).  Returns false when the client must be
// closed; `why` then says why.
bool handleRequest(Client &c, const uint8_t *req, size_t len, std::string &why);
// Removes everything the client owned; exposes what that uncovers.
void dropClient(int id);
// Queues an event for every client that selected `kind` on window `wid`.
void deliver(uint32_t wid, const EventRec &ev);
EventRec makeEvent(int32_t kind, uint32_t wid);
void pressKey(uint16_t key);
void exposeAll();
// Sends queued events to the clients that wait for one.
void pumpEvents();
// True when every client waits with nothing queued for it.
bool allIdle();
// Fires due timers at `g.now`; returns the earliest next expiry, or -1.
int64_t fireTimers();
int64_t nextTimer();

// ---- panel (panel.cpp) ----
uint8_t grayOf(uint32_t rgb);             // true colour -> one of 16 gray levels
constexpr uint8_t kLevelGray[4] = {255, 170, 85, 0};  // frame levels 0-3
constexpr int kGrayStep = 17;                          // between two of the 16 printed grays
void printRect(Rect r, const char *what);  // windows -> panel
void fillRect(Rect r, uint8_t gray, const char *what);
void showFrame(Rect r, const char *what);  // frame -> panel
void publish();                            // hands panel changes to the viewer

// ---- PNG (png_io.cpp) ----
bool encodeGrayPng(const uint8_t *gray, int w, int h, std::vector<uint8_t> &out);
bool writeGrayPng(const char *path, const uint8_t *gray, int w, int h);
bool writeRgbPng(const char *path, const uint8_t *rgb, int w, int h);
// Reads any PNG as 8-bit gray; false with `err` set on failure.
bool readGrayPng(const char *path, std::vector<uint8_t> &gray, int &w, int &h, std::string &err);

// ---- trace (trace.cpp) ----
void traceRequest(const Client &c, const uint8_t *req, size_t len);
const char *opName(int op);

// ---- web viewer (viewer.cpp) ----
struct ViewerConfig {
    int port = 0;
    std::string app_log;     // the app's debug log file
    std::string app_stderr;  // a file holding the host's standard error
};
bool startViewer(const ViewerConfig &cfg, int wake_fd, std::string &err);
void stopViewer();
// Serves one PNG of the panel, encoding it only when it changed.
std::vector<uint8_t> panelPng(uint64_t *seq_out);

}  // namespace emu
