/*
 * Helpers for tests that run the emulator as a child process and talk to it over its Unix socket.
 * Byte helpers write and read little-endian 16- and 32-bit values, and request() frames fields the
 * way the client does. Emulator forks and execs the emulator in a temporary directory, waits until
 * its socket accepts connections, and later collects its exit status or kills it. Client sends
 * hand-built requests and reads exact byte counts against a deadline, and its reply and event
 * helpers assume replies arrive in request order. The PNG and file helpers read back the
 * screenshots, traces and recordings the emulator leaves in that directory.
 */
#include "emu_harness.h"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace emutest {

// Appends the low 16 bits of v, low byte first.
void le16(Bytes &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void le32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Reads 4 bytes at off as a little-endian value; the caller must ensure off + 4 <= size.
uint32_t rd32(const Bytes &b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}
uint32_t rd16(const Bytes &b, size_t off) { return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8; }

// The length field holds the unpadded size, 4 + fields, and the zero padding comes after it, e.g.
// 5 field bytes give length 9 in a 12-byte packet.
Bytes request(uint8_t op, const Bytes &fields) {
    size_t len = 4 + fields.size();
    Bytes b(4 + fields.size());
    b[0] = op;
    b[1] = 0;
    b[2] = uint8_t(len);
    b[3] = uint8_t(len >> 8);
    std::copy(fields.begin(), fields.end(), b.begin() + 4);
    while (b.size() % 4) b.push_back(0);
    return b;
}

// A successful connect only shows that the socket is listening; the connection is closed at once.
static bool connectable(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Does nothing once a directory exists, so tests can call it early to place input files before
// start().
void Emulator::makeDir() {
    if (!dir.empty()) return;
    char tmpl[] = "/tmp/davok-emu-test-XXXXXX";
    dir = mkdtemp(tmpl);
}

// The child sends stdout and stderr to stderr.txt and works inside dir, so relative names such as
// shot.png or keys.txt resolve there; it exits with 126 if chdir fails and 127 if exec fails. The
// parent polls the socket 1000 times at 10 ms, about 10 seconds.
bool Emulator::start(const std::vector<std::string> &args) {
    makeDir();
    socket = dir + "/display";
    std::vector<std::string> argv;
    // The optional launcher (qemu-arm on the ARM build) runs the emulator.
    if (const char *l = std::getenv("DAVOK_TEST_LAUNCHER"); l && *l) {
        std::istringstream words(l);
        for (std::string w; words >> w;) argv.push_back(w);
    }
    argv.push_back(DAVOK_EMULATOR_PATH);
    argv.push_back("--display");
    argv.push_back(socket);
    argv.insert(argv.end(), args.begin(), args.end());
    pid = fork();
    if (pid == 0) {
        int out = ::open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char *> av;
        for (auto &a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
        if (connectable(socket)) return true;
        int st;
        // A child that exits before listening, for example on a bad option, ends the wait early
        // with pid cleared so neither stop() nor the destructor waits on it.
        if (waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Polls timeout_s * 100 times at 10 ms, so the default 20 gives 2000 polls. Returns the exit code,
// 128 + signal, -2 after a forced SIGKILL, or -1 when no child is running. A sig of 0 only waits.
int Emulator::stop(int sig, int timeout_s) {
    if (pid < 0) return -1;
    if (sig) kill(pid, sig);
    int st = 0;
    for (int i = 0; i < timeout_s * 100; ++i) {
        if (waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    pid = -1;
    return -2;
}

std::string Emulator::stderrText() const { return readFile(dir + "/stderr.txt"); }

int Emulator::httpPort() const {
    std::string s = stderrText();
    size_t p = s.find("http://127.0.0.1:");
    return p == std::string::npos ? 0 : std::atoi(s.c_str() + p + 17);
}

// Kills a child that is still running, then removes dir unless DAVOK_KEEP_TEST_DIRS is set.
Emulator::~Emulator() {
    if (pid > 0) stop(SIGKILL, 5);
    if (!dir.empty() && !std::getenv("DAVOK_KEEP_TEST_DIRS")) {
        std::string cmd = "rm -rf '" + dir + "'";
        int r = std::system(cmd.c_str());
        (void)r;
    }
}

bool Client::open(const std::string &path, int32_t pid) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
    // Opening packet: opcode 0, length 8, then the pid as a 32-bit little-endian value.
    Bytes open{0, 0, 8, 0};
    le32(open, uint32_t(pid));
    send(open);
    return true;
}

void Client::send(const Bytes &b) {
    size_t off = 0;
    while (off < b.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error rather than SIGPIPE; partial
        // sends loop, and an error ends the send with no report.
        ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += size_t(n);
    }
}

// One deadline covers the whole read, and each poll waits only for the time still left. On
// failure, out keeps its n bytes with only the first part filled.
bool Client::read(Bytes &out, size_t n, int timeout_ms) {
    out.assign(n, 0);
    size_t got = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got < n) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                           .count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

bool Client::reply(int16_t type, Bytes &body, size_t n) {
    Bytes t;
    // The 2-byte type is compared as signed, so negative packet types can be matched.
    if (!read(t, 2) || int16_t(rd16(t, 0)) != type) return false;
    return read(body, n);
}

bool Client::quiet(int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

// Received data is discarded; only end of file or ECONNRESET counts as closed. Polls in 100 ms
// steps until the deadline.
bool Client::closedByServer(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
    }
    return false;
}

// Request 137 carries 24 field bytes (length 28) and its 4-byte reply is the window id. Opcodes 21
// (id and mask), 10 and 18 (id) follow with no replies read.
uint32_t Client::setupWindow(uint32_t mask) {
    Bytes f;
    le32(f, 1);          // parent: root
    le16(f, 0);          // x
    le16(f, 0);          // y
    le16(f, 600);        // width
    le16(f, 800);        // height
    le32(f, 0xFFFFFFFF); // background
    le32(f, 0);          // border colour
    le16(f, 0);          // border width
    le16(f, 0);
    req(137, f);
    Bytes body;
    if (!reply(137, body, 4)) return 0;
    uint32_t wid = rd32(body, 0);
    Bytes s;
    le32(s, wid);
    le32(s, mask);
    req(21, s);
    Bytes m;
    le32(m, wid);
    req(10, m);
    req(18, m);
    return wid;
}

bool Client::waitEvent(Bytes &ev, int timeout_ms) {
    req(22, {});
    Bytes t;
    // Any packet type other than 22, a timeout or a close returns false before the 44-byte body is
    // read.
    if (!read(t, 2, timeout_ms) || rd16(t, 0) != 22) return false;
    return read(ev, 44, timeout_ms);
}

void Client::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void fillWindow(Client &c, uint32_t wid, uint32_t gc, uint32_t colour) {
    // 27-row bands: 29 full bands cover 783 rows and the last covers 17, so 30 in all. A full band
    // is 16 field bytes plus 27 * 600 * 4 = 64800, length 64820, under the 65532 slot limit.
    for (int y = 0; y < 800; y += 27) {
        int rows = std::min(27, 800 - y);
        Bytes f;
        le32(f, wid);
        le32(f, gc);
        le16(f, 0);
        le16(f, uint32_t(y));
        le16(f, 600);
        le16(f, uint32_t(rows));
        le16(f, 0);  // pixel type 0
        le16(f, 0);
        f.reserve(f.size() + size_t(rows) * 2400);
        for (int i = 0; i < rows * 600; ++i) le32(f, colour);
        c.req(135, f);
    }
}

bool readPng(const std::string &path, Bytes &gray, int &w, int &h) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    // The simplified libpng API converts whatever the file holds to 8-bit gray, one byte per
    // pixel, with rows w bytes apart.
    img.format = PNG_FORMAT_GRAY;
    w = int(img.width);
    h = int(img.height);
    gray.assign(size_t(w) * h, 0);
    return png_image_finish_read(&img, nullptr, gray.data(), w, nullptr) != 0;
}

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A missing file reads as an empty string.
std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace emutest
