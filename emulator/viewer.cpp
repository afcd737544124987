// The web viewer: a page on 127.0.0.1 that shows the panel, flashes each
// refreshed rectangle, sends the reader's keys, and shows the app's debug
// log and standard error.  Runs on httplib's threads; it meets the server
// loop only in `shared` and by writing a byte to the loop's wake pipe.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "emulator.h"

namespace emu {

namespace {

// Created by startViewer and deleted by stopViewer or by a failed bind; null means no viewer is
// running, which makes stopViewer do nothing.
httplib::Server *server = nullptr;
// Runs listen_after_bind, which blocks until server->stop; stopViewer joins it.
std::thread thread;
// Copied at start so that the log routes, running on httplib's threads, can read the app_log and
// app_stderr paths.
ViewerConfig config;
int wake_fd = -1;
// Set once by stopViewer so the /events wait predicate returns at once instead of after its 10 s
// timeout.
bool stopping = false;  // under shared.mu

// watch() long-polls /events with the last seq it saw; on a new seq it loads /panel.png into an
// offscreen Image and swaps it in only once loaded, and queues each returned rectangle as an
// outline that fades over 400 ms, orange for "print" and blue otherwise. A failed poll waits 1 s
// before retrying. Keys go through keyMap to POST /key, and both logs are re-fetched every second.
const char *kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>davok emulator</title>
<style>
body { font-family: sans-serif; margin: 12px; background: #ddd; display: flex; gap: 16px; }
#screen { position: relative; width: 600px; height: 800px; border: 8px solid #333; border-radius: 6px; background: #fff; }
#panel { position: absolute; left: 0; top: 0; width: 600px; height: 800px; image-rendering: pixelated; }
#flash { position: absolute; left: 0; top: 0; pointer-events: none; }
#side { display: flex; flex-direction: column; gap: 8px; max-width: 560px; }
#keys button { min-width: 64px; margin: 2px; padding: 6px; }
pre { background: #fff; border: 1px solid #999; height: 260px; overflow: auto; margin: 0; padding: 4px; font-size: 12px; white-space: pre-wrap; }
#stderr { color: #a00; }
table { border-collapse: collapse; font-size: 12px; } td { border: 1px solid #aaa; padding: 1px 6px; }
</style></head>
<body>
<div id="screen"><img id="panel" src="/panel.png" alt="panel" data-seq="0"><canvas id="flash" width="600" height="800"></canvas></div>
<div id="side">
 <div id="keys">
  <button data-key="24">&#9664; Prev page</button><button data-key="25">Next page &#9654;</button><br>
  <button data-key="19">&larr; Left</button><button data-key="17">&uarr; Up</button><button data-key="18">&darr; Down</button><button data-key="20">&rarr; Right</button>
  <button data-key="21">OK</button><br>
  <button data-key="22">Menu</button><button data-key="23">Back</button><button data-key="40" id="quit">Quit (40)</button>
  <button id="expose">Expose</button> <a href="/screenshot.png" download="davok-screenshot.png">Screenshot</a>
 </div>
 <table id="map"><tr><td>Keyboard</td><td>Key</td><td>Value</td></tr>
  <tr><td>PageUp , </td><td>Prev page</td><td>24</td></tr><tr><td>PageDown . Space</td><td>Next page</td><td>25</td></tr>
  <tr><td>Arrows</td><td>Up / Down / Left / Right</td><td>17 / 18 / 19 / 20</td></tr>
  <tr><td>Enter</td><td>OK</td><td>21</td></tr><tr><td>m</td><td>Menu</td><td>22</td></tr>
  <tr><td>Backspace</td><td>Back</td><td>23</td></tr><tr><td>0-9</td><td>digits</td><td>48-57</td></tr>
  <tr><td>Escape q</td><td>Quit (the host ends)</td><td>40</td></tr></table>
 <div>Debug log</div><pre id="log"></pre>
 <div>Standard error</div><pre id="stderr"></pre>
</div>
<script>
const keyMap = { PageUp: 24, ',': 24, PageDown: 25, '.': 25, ' ': 25, ArrowUp: 17, ArrowDown: 18,
  ArrowLeft: 19, ArrowRight: 20, Enter: 21, m: 22, Backspace: 23, Escape: 40, q: 40 };
for (let d = 0; d <= 9; d++) keyMap[String(d)] = 48 + d;
const panel = document.getElementById('panel');
const flash = document.getElementById('flash').getContext('2d');
let seq = 0;
function sendKey(v) { fetch('/key?value=' + v, { method: 'POST' }); }
document.querySelectorAll('[data-key]').forEach(b => b.onclick = () => sendKey(b.dataset.key));
document.getElementById('expose').onclick = () => fetch('/expose', { method: 'POST' });
document.addEventListener('keydown', e => {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const v = keyMap[e.key];
  if (v !== undefined) { e.preventDefault(); sendKey(v); }
});
let flashes = [];
function drawFlashes() {
  const now = performance.now();
  flashes = flashes.filter(f => now - f.t < 400);
  flash.clearRect(0, 0, 600, 800);
  for (const f of flashes) {
    flash.globalAlpha = 1 - (now - f.t) / 400;
    flash.strokeStyle = f.what === 'print' ? '#f40' : '#06f';
    flash.lineWidth = 3;
    flash.strokeRect(f.x + 1.5, f.y + 1.5, Math.max(0, f.w - 3), Math.max(0, f.h - 3));
  }
  if (flashes.length) requestAnimationFrame(drawFlashes);
}
async function watch() {
  for (;;) {
    try {
      const r = await fetch('/events?since=' + seq);
      const j = await r.json();
      if (j.seq !== seq) {
        seq = j.seq;
        const img = new Image();
        img.onload = () => { panel.src = img.src; panel.dataset.seq = String(j.seq); };
        img.src = '/panel.png?seq=' + j.seq;
        const t = performance.now();
        for (const [x, y, w, h, what] of j.rects) flashes.push({ x, y, w, h, what, t });
        requestAnimationFrame(drawFlashes);
      }
    } catch (e) { await new Promise(r => setTimeout(r, 1000)); }
  }
}
async function tail(url, id) {
  try {
    const r = await fetch(url);
    const el = document.getElementById(id);
    const t = await r.text();
    if (el.textContent !== t) { el.textContent = t; el.scrollTop = el.scrollHeight; }
  } catch (e) {}
}
function tails() { tail('/log.txt', 'log'); tail('/stderr.txt', 'stderr'); }
tails();
setInterval(tails, 1000);
watch();
</script></body></html>
)HTML";

// The last 32 KiB of a file, or a note that it does not exist yet.
std::string tailOf(const std::string &path) {
    // An empty path and a file that cannot be opened both give an empty string.
    if (path.empty()) return "";
    std::ifstream f(path, std::ios::binary);
    if (!f) return "";
    f.seekg(0, std::ios::end);
    std::streamoff size = f.tellg();
    // For a 40000-byte file, from is 40000 - 32768 = 7232 and the read below takes the last 32768
    // bytes; a file of 32768 bytes or less is read whole.
    std::streamoff from = size > 32768 ? size - 32768 : 0;
    f.seekg(from);
    std::string s(size_t(size - from), '\0');
    f.read(s.data(), std::streamsize(s.size()));
    return s;
}

// The byte's value carries nothing; it only makes the pipe readable so the loop wakes. A failed
// write is ignored.
void wakeLoop() {
    char b = 1;
    ssize_t r = write(wake_fd, &b, 1);
    (void)r;
}

}  // namespace

// Returns the PNG of the published panel and, through seq_out, the seq it shows. The cached bytes
// are reused while png_seq matches seq; otherwise the panel and seq are copied under the lock and
// encoded outside it, so publish and the long polls are not held up by the encoding.
std::vector<uint8_t> panelPng(uint64_t *seq_out) {
    std::array<uint8_t, W * H> copy;
    uint64_t seq;
    {
        std::lock_guard<std::mutex> lock(shared.mu);
        if (shared.png_seq == shared.seq) {
            if (seq_out) *seq_out = shared.seq;
            return shared.panel_png;
        }
        copy = shared.panel;
        seq = shared.seq;
    }
    std::vector<uint8_t> png;
    encodeGrayPng(copy.data(), W, H, png);
    std::lock_guard<std::mutex> lock(shared.mu);
    // Another thread may have cached a newer seq while this one encoded; an older result is still
    // returned to its caller but does not replace the cache. A png_seq of UINT64_MAX always allows
    // the store.
    if (seq >= shared.png_seq || shared.png_seq == UINT64_MAX) {
        shared.panel_png = png;
        shared.png_seq = seq;
    }
    if (seq_out) *seq_out = seq;
    return png;
}

bool startViewer(const ViewerConfig &cfg, int wake, std::string &err) {
    config = cfg;
    wake_fd = wake;
    {
        std::lock_guard<std::mutex> lock(shared.mu);
        shared.panel = g.panel;
    }
    server = new httplib::Server;
    auto &s = *server;
    s.Get("/", [](const httplib::Request &, httplib::Response &res) { res.set_content(kPage, "text/html"); });
    s.Get("/panel.png", [](const httplib::Request &, httplib::Response &res) {
        uint64_t seq = 0;
        std::vector<uint8_t> png = panelPng(&seq);
        res.set_header("Cache-Control", "no-store");
        // The ?seq= that the page appends is never read here; it only makes each image URL
        // distinct.
        res.set_header("X-Panel-Seq", std::to_string(seq));
        res.set_content(reinterpret_cast<const char *>(png.data()), png.size(), "image/png");
    });
    s.Get("/screenshot.png", [](const httplib::Request &, httplib::Response &res) {
        std::vector<uint8_t> png = panelPng(nullptr);
        res.set_header("Content-Disposition", "attachment; filename=\"davok-screenshot.png\"");
        res.set_content(reinterpret_cast<const char *>(png.data()), png.size(), "image/png");
    });
    // Long poll: answers as soon as the panel changed after `since`, or after 10 s.
    s.Get("/events", [](const httplib::Request &req, httplib::Response &res) {
        uint64_t since = 0;
        // A missing since, or one strtoull cannot parse, counts as 0, so the answer lists every
        // rectangle still in recent.
        if (req.has_param("since")) since = std::strtoull(req.get_param_value("since").c_str(), nullptr, 10);
        std::ostringstream out;
        {
            std::unique_lock<std::mutex> lock(shared.mu);
            // Returns when seq differs from since, not only when it is greater, so a client
            // holding a seq this process never reached is answered at once. On timeout the reply
            // repeats the same seq with no rectangles. Example: since=5 and seq=8 give the
            // rectangles numbered 6, 7 and 8.
            shared.changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared.seq != since || stopping; });
            out << "{\"seq\":" << shared.seq << ",\"rects\":[";
            bool first = true;
            // recent keeps at most the last 64 refreshes, so a client further behind gets only
            // those, though its new seq still makes it fetch the whole panel.
            for (const auto &[n, r] : shared.recent) {
                if (n <= since) continue;
                out << (first ? "" : ",") << '[' << r.r.x << ',' << r.r.y << ',' << r.r.w << ',' << r.r.h << ",\""
                    << r.what << "\"]";
                first = false;
            }
            out << "]}";
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(out.str(), "application/json");
    });
    s.Post("/key", [](const httplib::Request &req, httplib::Response &res) {
        char *end = nullptr;
        std::string v = req.has_param("value") ? req.get_param_value("value") : "";
        long key = std::strtol(v.c_str(), &end, 10);
        // Rejects a missing or empty value, trailing characters such as "12a", negatives and
        // anything above 65535 with status 400.
        if (v.empty() || *end || key < 0 || key > 65535) {
            res.status = 400;
            res.set_content("key value 0-65535 expected\n", "text/plain");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(shared.mu);
            // The key is queued under the lock before the wake byte is written, so it is already
            // there when the loop wakes.
            shared.posted_keys.push_back(uint16_t(key));
        }
        wakeLoop();
        res.status = 204;
    });
    s.Post("/expose", [](const httplib::Request &, httplib::Response &res) {
        {
            std::lock_guard<std::mutex> lock(shared.mu);
            // A counter, so several clicks before the loop next looks at it add up.
            ++shared.posted_exposures;
        }
        wakeLoop();
        res.status = 204;
    });
    s.Get("/log.txt", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(tailOf(config.app_log), "text/plain; charset=utf-8");
    });
    s.Get("/stderr.txt", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(tailOf(config.app_stderr), "text/plain; charset=utf-8");
    });
    int port = cfg.port;
    // Port 0 means any free port: bind_to_any_port returns the chosen port, or a value not above 0
    // on failure, and port keeps it for the message below; the error text quotes cfg.port.
    bool bound = port == 0 ? (port = s.bind_to_any_port("127.0.0.1")) > 0 : s.bind_to_port("127.0.0.1", port);
    if (!bound) {
        err = "cannot serve the web viewer on 127.0.0.1:" + std::to_string(cfg.port);
        delete server;
        server = nullptr;
        return false;
    }
    thread = std::thread([] { server->listen_after_bind(); });
    std::fprintf(stderr, "davok-emulator: web viewer at http://127.0.0.1:%d/\n", port);
    return true;
}

void stopViewer() {
    if (!server) return;
    {
        // Wake long polls so that their threads can end.
        std::lock_guard<std::mutex> lock(shared.mu);
        // Set and notified before server->stop, so long polls stuck in wait_for end now and the
        // join below need not wait up to 10 s for them.
        stopping = true;
        shared.changed.notify_all();
    }
    server->stop();
    if (thread.joinable()) thread.join();
    delete server;
    server = nullptr;
}

}  // namespace emu
