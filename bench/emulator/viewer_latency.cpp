// Key-to-visible latency through the web viewer's path: a key posted to the
// viewer, the app (a small client on the emulator's socket) repaints the
// whole screen and prints it, the viewer's long poll reports the change, and
// the panel PNG with the change is fetched.  Prints the figures.
//
// usage: emulator_viewer_latency [iterations]
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol.h"

namespace {

// Returns true only after exactly n bytes have arrived, and false on end of stream or a read
// error.
bool readAll(int fd, uint8_t *p, size_t n) {
    while (n) {
        ssize_t r = read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Stops silently on an error or a zero-byte write, so the caller never learns of a short write.
void writeAll(int fd, const std::vector<uint8_t> &b) {
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = write(fd, b.data() + off, b.size() - off);
        if (n <= 0) return;
        off += size_t(n);
    }
}

// The buffer is nx::slotLength(len) bytes and zero-filled. The opcode goes in byte 0 and len
// itself in bytes 2-3, so every field a caller leaves unset is 0.
std::vector<uint8_t> req(uint8_t op, size_t len) {
    std::vector<uint8_t> r(nx::slotLength(len), 0);
    nx::put8(r.data(), 0, op);
    nx::put16(r.data(), 2, uint32_t(len));
    return r;
}

// The app: paints the screen black or white at each key and prints it.
void app(const std::string &path, std::atomic<bool> &ready) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
    // The opening packet is opcode 0 and length 8, with this process's id at offset 4.
    auto open = req(0, 8);
    nx::put32(open.data(), 4, uint32_t(getpid()));
    writeAll(fd, open);
    auto win = req(nx::OpCreateWindowEx, 28);
    nx::put32(win.data(), 4, 1);
    nx::put16(win.data(), 12, 600);
    nx::put16(win.data(), 14, 800);
    writeAll(fd, win);
    // The create reply is read as 6 bytes with the window id at offset 2; that id is used by every
    // later request.
    uint8_t reply[6];
    readAll(fd, reply, 6);
    uint32_t wid = nx::get32(reply, 2);
    auto sel = req(nx::OpSelectEvents, 12);
    nx::put32(sel.data(), 4, wid);
    nx::put32(sel.data(), 8, 0x208102);
    writeAll(fd, sel);
    auto map = req(nx::OpMapWindow, 8);
    nx::put32(map.data(), 4, wid);
    writeAll(fd, map);
    auto focus = req(nx::OpSetFocus, 8);
    nx::put32(focus.data(), 4, wid);
    writeAll(fd, focus);
    // Set only after the focus request is written, so main posts no key before the window exists.
    ready = true;
    uint32_t colour = 0;
    for (;;) {
        // Each pass sends one wait request and reads a fixed 46-byte event. Events other than a
        // key press use up a wait and change nothing.
        writeAll(fd, req(nx::OpWaitEvent, 4));
        uint8_t ev[46];
        if (!readAll(fd, ev, sizeof ev)) return;
        if (nx::get32s(ev, 2) != nx::EventKeyPress) continue;
        // Flips between 0 and 0xFFFFFF on each key, so every key changes every pixel of the
        // screen.
        colour ^= 0xFFFFFF;
        std::vector<uint8_t> all;
        for (int y = 0; y < 800; y += 27) {
            int rows = std::min(27, 800 - y);
            auto band = req(nx::OpAreaEx, 24 + size_t(rows) * 2400);
            nx::put32(band.data(), 4, wid);
            nx::put16(band.data(), 14, uint32_t(y));
            nx::put16(band.data(), 16, 600);
            nx::put16(band.data(), 18, uint32_t(rows));
            for (size_t i = 0; i < size_t(rows) * 600; ++i) nx::put32(band.data(), 24 + 4 * i, colour);
            all.insert(all.end(), band.begin(), band.end());
        }
        auto print = req(nx::OpPartialPrint, 20);
        nx::put16(print.data(), 16, 600);
        nx::put16(print.data(), 18, 800);
        all.insert(all.end(), print.begin(), print.end());
        // All 30 bands and the print go out in one buffer, in a single writeAll.
        writeAll(fd, all);
    }
}

// Parses the digits after "seq": (6 characters); a body without it yields 0.
uint64_t seqOf(const std::string &json) {
    size_t p = json.find("\"seq\":");
    return p == std::string::npos ? 0 : std::strtoull(json.c_str() + p + 6, nullptr, 10);
}

}  // namespace

int main(int argc, char **argv) {
    int iterations = argc > 1 ? std::atoi(argv[1]) : 50;
    char tmpl[] = "/tmp/davok-latency-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string sock = dir + "/display", err = dir + "/stderr.txt";
    // The child's stderr goes to a file, because the parent reads the HTTP port from that text.
    pid_t emu = fork();
    if (emu == 0) {
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        execl(DAVOK_EMULATOR_PATH, "davok-emulator", "--display", sock.c_str(), "--no-shm", "--http", "0",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int port = 0;
    for (int i = 0; i < 500 && !port; ++i) {
        std::ifstream f(err);
        std::stringstream s;
        s << f.rdbuf();
        size_t p = s.str().find("127.0.0.1:");
        if (p != std::string::npos && access(sock.c_str(), F_OK) == 0) port = std::atoi(s.str().c_str() + p + 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!port) {
        std::fprintf(stderr, "emulator_viewer_latency: the emulator did not start\n");
        kill(emu, SIGTERM);
        return 1;
    }
    std::atomic<bool> ready{false};
    std::thread app_thread(app, sock, std::ref(ready));
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    httplib::Client cli("127.0.0.1", port);
    // Kept long, 15 s, so the /events long poll is not cut off while waiting for a change.
    cli.set_read_timeout(15, 0);
    // The seq in this reply is the baseline for the first key; it stays 0 if the request fails.
    auto first = cli.Get("/events?since=18446744073709551615");
    uint64_t seq = first ? seqOf(first->body) : 0;
    std::vector<double> ms;
    size_t png_bytes = 0;
    for (int i = 0; i < iterations; ++i) {
        // The timed span covers the key post, the long poll for the change and the PNG fetch.
        auto t0 = std::chrono::steady_clock::now();
        cli.Post("/key?value=25");
        auto ev = cli.Get(("/events?since=" + std::to_string(seq)).c_str());
        if (!ev) break;
        seq = seqOf(ev->body);
        auto png = cli.Get("/panel.png");
        if (!png) break;
        png_bytes = png->body.size();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // Ending the emulator closes the app's socket, so its readAll fails and app returns; only
    // after that can join finish.
    kill(emu, SIGTERM);
    int st;
    waitpid(emu, &st, 0);
    app_thread.join();
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return 1;
    if (ms.empty()) {
        std::fprintf(stderr, "emulator_viewer_latency: no measurement\n");
        return 1;
    }
    // Sorted so that percentiles are indices: with 50 samples the median is ms[25] and p90 is
    // ms[45].
    std::sort(ms.begin(), ms.end());
    std::printf("key-to-visible latency through the web viewer, %zu keys (full-screen repaint + print each):\n",
                ms.size());
    std::printf("  min %.2f ms, median %.2f ms, p90 %.2f ms, max %.2f ms; panel PNG %zu bytes\n", ms.front(),
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), png_bytes);
    return 0;
}
