// davok-emulator: entry, options, the SysV objects, and the poll loop that
// accepts clients, reads their requests and writes replies and events.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulator.h"
#include "protocol.h"

namespace {

using namespace emu;

// Printed for --help, after which the program exits 0. The defaults it names (display path,
// semaphore and segment keys, diff file) repeat values set in Options and protocol.h, so a change
// there needs the same change here.
const char *kUsage =
    "usage: davok-emulator [options]\n"
    "  --display PATH     listen at PATH (default /tmp/.nano-X)\n"
    "  --no-shm           create no SysV semaphore (13436) and segment (567)\n"
    "  --http PORT        web viewer on http://127.0.0.1:PORT/\n"
    "  --app-log FILE     the app's debug log, shown in the viewer\n"
    "  --app-stderr FILE  the app's standard error, shown in the viewer\n"
    "  --keys FILE        scripted input (see below); --replay FILE is the same\n"
    "  --record FILE      write the session's input in the --keys format\n"
    "  --virtual-clock    timers and scripted input run in emulated time\n"
    "  --exit-when-idle   end when the app has left, or waits with nothing scheduled\n"
    "  --until MS         end at this time of the emulator's clock\n"
    "  --screenshot FILE  write the panel as PNG at exit\n"
    "  --expect PNG       compare the final panel; exit status 2 when it differs\n"
    "  --diff FILE        difference image for --expect (default davok-diff.png)\n"
    "  --tolerance N      with --expect, let a pixel differ by up to N of the 16 gray\n"
    "                     levels (anti-aliased text differs slightly between builds)\n"
    "  --trace FILE       one line per request with its decoded fields\n"
    "Input file lines: '<ms> key <value>', '<ms> expose', '<ms> screenshot <file>',\n"
    "'<ms> end'; '#' starts a comment.  Times count from the app's first event wait.\n"
    "SIGUSR1 presses the quit key (40); SIGINT and SIGTERM end the emulator.\n";

// One parsed line of a --keys file. `at` is in milliseconds of the emulator clock, which counts
// from the first event wait; `key` is used only by Key entries and `file` only by Screenshot
// entries.
struct Input {
    int64_t at = 0;
    enum Kind { Key, Expose, Screenshot, End } kind = Key;
    uint16_t key = 0;
    std::string file;
};

// Filled once by parseOptions before anything else runs. `http` -1 means no viewer and `until` -1
// means no time limit; `keys` collects every --keys or --replay file, and main merges them.
struct Options {
    std::string display = nx::kDefaultDisplay;
    bool shm = true;
    int http = -1;
    std::string app_log, app_stderr, record, screenshot, expect, diff = "davok-diff.png", trace;
    int tolerance = 0;  // gray levels a pixel may differ by under --expect
    std::vector<std::string> keys;
    bool virtual_clock = false, exit_when_idle = false;
    int64_t until = -1;
};

Options opt;
// Every scripted input, sorted by time in main; script_pos indexes the next entry not yet played
// and only moves forward.
std::vector<Input> script;
size_t script_pos = 0;
FILE *record_file = nullptr;
int listen_fd = -1;
// Self-pipe: the signal handler and the viewer thread write a byte to wake[1] so that a blocked
// poll returns and the loop rereads its flags.
int wake[2] = {-1, -1};
// Holds the signal number of SIGINT or SIGTERM, 0 until one arrives.
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t quit_key_signal = 0;
bool started = false;  // the first client has waited for an event: the clock runs
// Real-time origin of g.now when the clock is not virtual; set when `started` becomes true.
std::chrono::steady_clock::time_point t0;
// -1 unless this process created the segment, so removeIpc never removes a segment it did not
// make.
int shm_id = -1;

// Runs as a signal handler, so it only sets flags and writes one byte to the wake pipe. The
// write's result is ignored: the pipe is non-blocking, and a full pipe already has a wakeup
// pending.
void onSignal(int sig) {
    if (sig == SIGUSR1)
        quit_key_signal = 1;
    else
        stop_signal = sig;
    if (wake[1] >= 0) {
        char b = 1;
        ssize_t r = write(wake[1], &b, 1);
        (void)r;
    }
}

void removeIpc();

// Never returns. It removes the SysV objects but not the socket file, which is why the viewer
// failure path in main unlinks the socket itself first.
void fail(const std::string &msg) {
    std::fprintf(stderr, "davok-emulator: %s\n", msg.c_str());
    removeIpc();  // only what this process created
    std::exit(1);
}

// Accepts only a complete base-10 number: "" fails because end == s, "12x" fails because *end is
// not zero, and an out-of-range value fails through errno.
bool parseInt(const char *s, int64_t &v) {
    char *end = nullptr;
    errno = 0;
    long long x = std::strtoll(s, &end, 10);
    if (errno || end == s || *end) return false;
    v = x;
    return true;
}

// Each line is cut at '#' and split into at most four words; a malformed line ends the program
// through fail with the file name and line number.
void loadInput(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) fail("cannot open input file " + path + ": " + std::strerror(errno));
    char line[1024];
    int n = 0;
    int64_t last = 0;
    while (std::fgets(line, sizeof line, f)) {
        ++n;
        if (char *h = std::strchr(line, '#')) *h = 0;
        char a[64] = "", b[64] = "", c[512] = "", extra[8] = "";
        // `got` counts the words read. For "100 key 40" it is 3; a fourth word lands in `extra`,
        // makes it 4 and fails every kind's check. A blank or comment-only line gives 0 or EOF and
        // is skipped.
        int got = std::sscanf(line, "%63s %63s %511s %7s", a, b, c, extra);
        if (got <= 0) continue;
        // Closes the file before fail exits the process.
        auto bad = [&](const char *why) {
            std::fclose(f);
            fail(path + ":" + std::to_string(n) + ": " + why);
        };
        Input in;
        if (!parseInt(a, in.at) || in.at < 0) bad("expected a time in milliseconds");
        // Times may not decrease within one file; entries from separate files are ordered later by
        // the sort in main.
        if (in.at < last) bad("times must not decrease");
        last = in.at;
        std::string kind = b;
        int64_t v = 0;
        if (kind == "key") {
            // The value must fit the 16-bit key field, so 0 to 65535.
            if (got != 3 || !parseInt(c, v) || v < 0 || v > 65535) bad("expected 'key <value 0-65535>'");
            in.kind = Input::Key;
            in.key = uint16_t(v);
        } else if (kind == "expose" && got == 2) {
            in.kind = Input::Expose;
        } else if (kind == "screenshot" && got == 3) {
            in.kind = Input::Screenshot;
            in.file = c;
        } else if (kind == "end" && got == 2) {
            in.kind = Input::End;
        } else {
            bad("expected 'key <value>', 'expose', 'screenshot <file>' or 'end'");
        }
        script.push_back(in);
    }
    std::fclose(f);
}

// value() consumes the next argument and fails when there is none. A repeated option overrides the
// earlier one, except --keys and --replay, which accumulate.
void parseOptions(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(a + " needs a value (see --help)");
            return argv[++i];
        };
        int64_t v = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--display") {
            opt.display = value();
        } else if (a == "--no-shm") {
            opt.shm = false;
        } else if (a == "--http") {
            std::string s = value();
            if (!parseInt(s.c_str(), v) || v < 0 || v > 65535) fail("--http needs a port number, got '" + s + "'");
            opt.http = int(v);
        } else if (a == "--app-log") {
            opt.app_log = value();
        } else if (a == "--app-stderr") {
            opt.app_stderr = value();
        } else if (a == "--keys" || a == "--replay") {
            opt.keys.push_back(value());
        } else if (a == "--record") {
            opt.record = value();
        } else if (a == "--virtual-clock") {
            opt.virtual_clock = true;
        } else if (a == "--exit-when-idle") {
            opt.exit_when_idle = true;
        } else if (a == "--until") {
            std::string s = value();
            if (!parseInt(s.c_str(), v) || v < 0) fail("--until needs milliseconds, got '" + s + "'");
            opt.until = v;
        } else if (a == "--screenshot") {
            opt.screenshot = value();
        } else if (a == "--expect") {
            opt.expect = value();
        } else if (a == "--diff") {
            opt.diff = value();
        } else if (a == "--tolerance") {
            std::string s = value();
            if (!parseInt(s.c_str(), v) || v < 0 || v > 15) fail("--tolerance needs 0-15 gray levels, got '" + s + "'");
            opt.tolerance = int(v);
        } else if (a == "--trace") {
            opt.trace = value();
        } else {
            fail("unknown option '" + a + "' (see --help)");
        }
    }
    // sun_path must hold the path plus its terminating zero, hence >=; the strcpy in setupSocket
    // relies on this check.
    if (opt.display.size() >= sizeof(sockaddr_un{}.sun_path)) fail("display path too long: " + opt.display);
}

// IPC_EXCL makes creation fail when the keys already exist. On EEXIST the message suggests ipcrm
// or --no-shm. `why` reads errno first, because building the string may change it.
void setupIpc() {
    auto why = [](const char *what, int key, const char *ipcrm) {
        int e = errno;
        return std::string("cannot create the ") + what + " with key " + std::to_string(key) + ": " +
               std::strerror(e) +
               (e == EEXIST ? std::string(" (another display server? remove it with 'ipcrm ") + ipcrm +
                                  "' or use --no-shm)"
                            : "");
    };
    // One-member semaphore, set to 1 just below through SETVAL with a union whose only member is
    // the value.
    g.sem_id = semget(nx::kSemKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (g.sem_id < 0) fail(why("semaphore", nx::kSemKey, "-S 13436"));
    union {
        int val;
    } arg{1};
    semctl(g.sem_id, 0, SETVAL, arg);
    shm_id = shmget(nx::kShmKey, nx::kFrameMemorySize, IPC_CREAT | IPC_EXCL | 0666);
    // If this fails, fail's removeIpc still removes the semaphore created above, since g.sem_id is
    // already set.
    if (shm_id < 0) fail(why("shared segment", nx::kShmKey, "-M 567"));
    void *p = shmat(shm_id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) fail(std::string("cannot attach the shared segment: ") + std::strerror(errno));
    g.shm = static_cast<uint8_t *>(p);
    // Zeroed so that clients attaching to the segment start with blank frame memory.
    std::memset(g.shm, 0, nx::kFrameMemorySize);
}

// Safe to call twice: each id is reset after removal, so a second call does nothing.
void removeIpc() {
    if (g.shm) shmdt(g.shm);
    g.shm = nullptr;
    if (shm_id >= 0) shmctl(shm_id, IPC_RMID, nullptr);
    shm_id = -1;
    if (g.sem_id >= 0) semctl(g.sem_id, 0, IPC_RMID);
    g.sem_id = -1;
}

// When a socket file already exists, a probe connect tells a live server from a leftover. The
// leftover is unlinked so that bind does not fail on the existing path.
void setupSocket() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, opt.display.c_str());
    struct stat st;
    if (lstat(addr.sun_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) fail(opt.display + " exists and is not a socket");
        // A socket nobody answers on is left over from an earlier run.
        int probe = socket(AF_UNIX, SOCK_STREAM, 0);
        bool alive = connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(probe);
        if (alive) fail("another display server is listening at " + opt.display);
        unlink(addr.sun_path);
    }
    // Non-blocking, so acceptClients can loop until accept4 reports no pending connection.
    listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0) fail(std::string("socket: ") + std::strerror(errno));
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        fail("cannot listen at " + opt.display + ": " + std::strerror(errno));
    // Lets clients running under other users connect.
    chmod(addr.sun_path, 0777);
    if (listen(listen_fd, 16) < 0) fail(std::string("listen: ") + std::strerror(errno));
}

// Only closes the descriptor and marks it -1. The Client stays in g.clients until the main loop's
// sweep calls dropClient and erases it. An empty `why` closes silently.
void closeClient(Client &c, const std::string &why) {
    if (!why.empty())
        std::fprintf(stderr, "davok-emulator: client %d (pid %d): %s; closing its connection\n", c.id, int(c.pid),
                     why.c_str());
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
}

// Parses every complete request in the client's input.  False: close it.
bool processInput(Client &c, std::string &why) {
    size_t pos = 0;
    bool ok = true;
    // A header is 4 bytes: opcode, length bits 16-23, then length bits 0-15. After a close request
    // (c.closing), the remaining input is ignored.
    while (ok && !c.closing && c.in.size() - pos >= 4) {
        const uint8_t *p = c.in.data() + pos;
        size_t len = size_t(p[1]) << 16 | nx::get16(p, 2);
        if (len < 4) {
            why = "request " + std::to_string(p[0]) + " with length " + std::to_string(len) + " (under 4)";
            ok = false;
            break;
        }
        // Slots are 4-byte aligned: a length of 10 takes a slot of 12, and all 12 bytes are
        // consumed.
        size_t slot = nx::slotLength(len);
        if (slot > nx::kMaxSlot) {
            why = "request " + std::to_string(p[0]) + " with a slot of " + std::to_string(slot) +
                  " bytes (over 65532)";
            ok = false;
            break;
        }
        // An incomplete slot waits for more bytes; pos stays at its start, so the erase below
        // keeps it.
        if (c.in.size() - pos < slot) break;
        ok = handleRequest(c, p, len, why);
        // Output is capped at 64 MB not yet sent, so a client that never reads cannot grow the
        // buffer without bound.
        if (ok && c.out.size() - c.out_pos > (size_t(64) << 20)) {
            why = "more than 64 MB of replies not read";
            ok = false;
        }
        // The clock starts when the first app has set up and waits for input.
        if (c.waiting && !started) {
            started = true;
            t0 = std::chrono::steady_clock::now();
        }
        pos += slot;
    }
    // Removes only the bytes of whole requests handled, keeping any partial request at the front.
    c.in.erase(c.in.begin(), c.in.begin() + long(pos));
    return ok;
}

// Sends until the buffer is empty or the socket would block. On EAGAIN, out_pos keeps its place
// and a later POLLOUT continues from there. The buffer is cleared only once everything has gone. A
// send of 0 or any other error means the peer is gone.
void flushOut(Client &c) {
    while (c.fd >= 0 && c.out_pos < c.out.size()) {
        ssize_t n = send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL);
        if (n > 0) {
            c.out_pos += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        closeClient(c, "");  // the client went away
        return;
    }
    c.out.clear();
    c.out_pos = 0;
}

void acceptClients() {
    for (;;) {
        // Takes every pending connection in one wakeup; client ids come from g.next_client and are
        // never reused.
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        Client c;
        c.id = g.next_client++;
        c.fd = fd;
        g.clients.push_back(std::move(c));
    }
}

// Writes the same "<ms> kind" format that loadInput reads, stamped with g.now, and flushes each
// line so the file stays complete if the process is killed.
void recordInput(const char *what) {
    if (!record_file) return;
    std::fprintf(record_file, "%" PRId64 " %s\n", g.now, what);
    std::fflush(record_file);
}

// Set by an 'end' entry; the main loop stops at its next check.
bool exitRequested = false;

// A failed write is only reported; it does not end the run.
void screenshotTo(const std::string &file) {
    if (!writeGrayPng(file.c_str(), g.panel.data(), W, H))
        std::fprintf(stderr, "davok-emulator: cannot write screenshot %s\n", file.c_str());
}

// Delivers scripted input that is due at the current time.
void runScript() {
    // Plays every entry due at or before now, several in one call when they share a time. Keys and
    // exposures are recorded; screenshot and end are not, so a recording replays only the input.
    while (script_pos < script.size() && script[script_pos].at <= g.now) {
        const Input &in = script[script_pos++];
        switch (in.kind) {
        case Input::Key:
            pressKey(in.key);
            recordInput(("key " + std::to_string(in.key)).c_str());
            break;
        case Input::Expose:
            exposeAll();
            recordInput("expose");
            break;
        case Input::Screenshot: screenshotTo(in.file); break;
        case Input::End: exitRequested = true; break;
        }
    }
}

void takePosted() {
    std::vector<uint16_t> keys;
    int exposures = 0;
    {
        // Swapping under the lock lets pressKey and exposeAll run without holding shared.mu, while
        // the viewer thread keeps posting into the emptied vector.
        std::lock_guard<std::mutex> lock(shared.mu);
        keys.swap(shared.posted_keys);
        exposures = shared.posted_exposures;
        shared.posted_exposures = 0;
    }
    // SIGUSR1 becomes key 40 here, pressed after any keys the viewer posted.
    if (quit_key_signal) {
        quit_key_signal = 0;
        keys.push_back(40);
    }
    for (uint16_t k : keys) {
        pressKey(k);
        recordInput(("key " + std::to_string(k)).c_str());
    }
    for (int i = 0; i < exposures; ++i) {
        exposeAll();
        recordInput("expose");
    }
}

// Used only after a stop signal. Reads without waiting until each socket is empty and handles what
// arrived; a client whose input fails is simply no longer read. No replies are written.
void drainClients() {
    for (auto &c : g.clients) {
        while (c.fd >= 0 && !c.closing) {
            uint8_t buf[65536];
            ssize_t r = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (r <= 0) break;
            c.in.insert(c.in.end(), buf, buf + r);
            std::string why;
            if (!processInput(c, why)) break;
        }
    }
    // Hands the panel changes from these last requests to the viewer.
    publish();
}

// -1 when the script is exhausted; earliest treats -1 as "nothing".
int64_t nextScripted() { return script_pos < script.size() ? script[script_pos].at : -1; }

// earliest(-1, 250) is 250, earliest(100, 250) is 100, and two -1s give -1.
int64_t earliest(int64_t a, int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

// Tears down clients, viewer, socket, IPC and files first, then writes the screenshot and
// compares. Returns 0 when the panel matches or there is no --expect, 1 when the expected image
// cannot be read, and 2 on a size mismatch or any differing pixel.
int finish() {
    for (auto &c : g.clients) closeClient(c, "");
    g.clients.clear();
    stopViewer();
    if (listen_fd >= 0) {
        close(listen_fd);
        unlink(opt.display.c_str());
    }
    removeIpc();
    if (g.trace) std::fclose(g.trace);
    if (record_file) std::fclose(record_file);
    int status = 0;
    if (!opt.screenshot.empty()) screenshotTo(opt.screenshot);
    if (!opt.expect.empty()) {
        std::vector<uint8_t> want;
        int w = 0, h = 0;
        std::string err;
        if (!readGrayPng(opt.expect.c_str(), want, w, h, err)) {
            std::fprintf(stderr, "davok-emulator: cannot read %s: %s\n", opt.expect.c_str(), err.c_str());
            return 1;
        }
        if (w != W || h != H) {
            std::fprintf(stderr, "davok-emulator: %s is %dx%d, the panel is 600x800\n", opt.expect.c_str(), w, h);
            return 2;
        }
        size_t differ = 0;
        int x0 = W, y0 = H, x1 = -1, y1 = -1;
        std::vector<uint8_t> diff(size_t(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                size_t i = size_t(y) * W + x;
                uint8_t *d = &diff[i * 3];
                // The tolerance is in steps of 17 gray values. With --tolerance 1, an expected 255
                // accepts 238 but not 221.
                if (std::abs(int(want[i]) - int(g.panel[i])) <= opt.tolerance * kGrayStep) {
                    // Unchanged pixels faded, so that differences stand out in red.
                    d[0] = d[1] = d[2] = uint8_t(192 + g.panel[i] / 4);
                    continue;
                }
                ++differ;
                // Bounding box of the differing pixels, reported in the message below.
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                d[0] = 255;
                // Differing pixels are red, with green and blue at half the panel's gray.
                d[1] = d[2] = uint8_t(g.panel[i] / 2);
            }
        if (differ) {
            writeRgbPng(opt.diff.c_str(), diff.data(), W, H);
            std::fprintf(stderr,
                         "davok-emulator: the panel differs from %s in %zu pixels (x %d-%d, y %d-%d); "
                         "difference image %s\n",
                         opt.expect.c_str(), differ, x0, x1, y0, y1, opt.diff.c_str());
            status = 2;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    parseOptions(argc, argv);
    for (const auto &k : opt.keys) loadInput(k);
    // Scripted input files given together are merged by time, file order kept within a time.
    std::stable_sort(script.begin(), script.end(), [](const Input &a, const Input &b) { return a.at < b.at; });
    reset();
    if (!opt.trace.empty()) {
        g.trace = std::fopen(opt.trace.c_str(), "w");
        if (!g.trace) fail("cannot write trace file " + opt.trace + ": " + std::strerror(errno));
        setvbuf(g.trace, nullptr, _IOLBF, 0);  // readable while the app runs
    }
    if (!opt.record.empty()) {
        record_file = std::fopen(opt.record.c_str(), "w");
        if (!record_file) fail("cannot write record file " + opt.record + ": " + std::strerror(errno));
        std::fprintf(record_file, "# davok-emulator input, replay with --replay\n");
    }
    // Created before the handlers are installed, so a handler can always wake the loop.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) < 0) fail(std::string("pipe: ") + std::strerror(errno));
    // Together with MSG_NOSIGNAL, a vanished client shows up as a send error, not a signal that
    // would end the process.
    signal(SIGPIPE, SIG_IGN);
    // sa_flags stays 0, so poll is interrupted with EINTR, and the loop handles that by rechecking
    // stop_signal.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);  // press the quit key, so that the app can end cleanly

    // The SysV objects first: a client that finds the socket finds them too.
    if (opt.shm) setupIpc();
    setupSocket();
    if (opt.http >= 0) {
        ViewerConfig vc;
        vc.port = opt.http;
        vc.app_log = opt.app_log;
        vc.app_stderr = opt.app_stderr;
        std::string err;
        // The viewer gets the pipe's write end to wake the loop after posting keys or exposures.
        if (!startViewer(vc, wake[1], err)) {
            unlink(opt.display.c_str());
            fail(err);
        }
    }
    std::fprintf(stderr, "davok-emulator: listening at %s%s\n", opt.display.c_str(),
                 opt.shm ? "" : " (no shared frame memory)");

    // Becomes true once any client has sent its opening packet; only then can --exit-when-idle end
    // the run.
    bool had_client = false;
    std::vector<pollfd> fds;
    // Each pass advances the clock, takes viewer input, plays script and timers, sends events and
    // output, publishes, sweeps closed clients, checks the end conditions, then polls.
    while (!stop_signal && !exitRequested) {
        // Until the first event wait, the clock is not advanced here.
        if (!opt.virtual_clock && started)
            g.now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                        .count();
        takePosted();
        if (started) {
            if (opt.virtual_clock) {
                // Emulated time moves only while every client waits for an
                // event: then it jumps to the next scripted input or timer.
                if (allIdle()) {
                    // Example: now 500, next script entry at 800, next timer at 650; now becomes
                    // 650, the timer fires and the script entry waits.
                    int64_t next = earliest(nextScripted(), nextTimer());
                    if (next > g.now) g.now = next;
                    // Stops before playing any input later than --until.
                    if (opt.until >= 0 && g.now > opt.until) break;
                    runScript();
                    fireTimers();
                }
            } else {
                runScript();
                fireTimers();
            }
        }
        // Runs after input and timers, so events made in this pass reach waiting clients in the
        // same pass.
        pumpEvents();
        for (auto &c : g.clients) flushOut(c);
        publish();
        // Clients that closed, asked to close or sent malformed input go now.
        for (auto &c : g.clients)
            if (c.closing && c.out.empty() && c.fd >= 0) closeClient(c, "");
        for (auto it = g.clients.begin(); it != g.clients.end();) {
            if (it->fd < 0) {
                // dropClient removes what the client owned before its record is erased.
                dropClient(it->id);
                it = g.clients.erase(it);
            } else {
                ++it;
            }
        }
        if (opt.until >= 0 && g.now >= opt.until) break;
        if (opt.exit_when_idle && had_client) {
            if (g.clients.empty()) break;
            // Every client waits and neither script nor timer is left to wake any of them.
            if (allIdle() && nextScripted() < 0 && nextTimer() < 0) break;
        }

        // -1 blocks until a descriptor is ready. Under the virtual clock, 0 returns at once so the
        // next pass can jump time forward. Under the real clock, poll waits until the next script
        // entry, timer or --until, capped at 60 s.
        int timeout = -1;
        if (started) {
            if (opt.virtual_clock) {
                if (allIdle() && earliest(nextScripted(), nextTimer()) >= 0) timeout = 0;
            } else {
                int64_t next = earliest(nextScripted(), nextTimer());
                if (opt.until >= 0) next = earliest(next, opt.until);
                if (next >= 0) timeout = int(std::clamp<int64_t>(next - g.now, 0, 60000));
            }
        }
        fds.clear();
        fds.push_back(pollfd{listen_fd, POLLIN, 0});
        fds.push_back(pollfd{wake[0], POLLIN, 0});
        for (const auto &c : g.clients)
            fds.push_back(pollfd{c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) fail(std::string("poll: ") + std::strerror(errno));
        // A timeout or EINTR restarts the pass, which rechecks stop_signal.
        if (n <= 0) continue;
        // The pipe's bytes carry nothing; they are read only so that the next poll blocks again.
        if (fds[1].revents) {
            char buf[64];
            while (read(wake[0], buf, sizeof buf) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) acceptClients();
        // Entries from index 2 are matched to clients by descriptor; clients accepted just above
        // have no entry in this poll.
        for (size_t i = 2; i < fds.size(); ++i) {
            Client *c = nullptr;
            for (auto &x : g.clients)
                if (x.fd == fds[i].fd) c = &x;
            if (!c || !fds[i].revents) continue;
            if (fds[i].revents & POLLOUT) flushOut(*c);
            // Skips the read when there is no input, hang-up or error, or when the flush above
            // closed the client.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)) || c->fd < 0) continue;
            uint8_t buf[65536];
            ssize_t r = read(c->fd, buf, sizeof buf);
            // End of file or a real error closes the client; EINTR and EAGAIN leave it for the
            // next pass.
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
                closeClient(*c, "");
                continue;
            }
            if (r < 0) continue;
            c->in.insert(c->in.end(), buf, buf + r);
            std::string why;
            bool ok = processInput(*c, why);
            // Only a client that opened counts as an app having come (not a
            // mere probe of the socket).
            had_client = had_client || c->opened;
            if (!ok) {
                // Whatever was answered before the bad request still goes out.
                flushOut(*c);
                closeClient(*c, why);
            }
        }
    }
    if (stop_signal) {
        // Requests already sent are still handled, so that a screenshot or
        // trace taken at the stop includes them.
        drainClients();
        std::fprintf(stderr, "davok-emulator: stopped by signal %d\n", int(stop_signal));
    }
    // finish's status becomes the process exit status.
    return finish();
}
