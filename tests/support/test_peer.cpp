/*
 * Stands in for the display server's side of its Unix socket, and builds the little-endian byte
 * sequences exchanged with the client. The constructor listens and sets NXDISPLAY, so the client
 * under test must connect before accept() is called. accept() then starts a reader thread that
 * appends everything received to data_ under mu_ and signals cv_; the wait methods block on that
 * condition variable. hangUp() and the destructor stop the reader before the descriptor is closed.
 */
#include "test_peer.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace test {

int listenInTempDir(const char *prefix, std::string &dir, std::string &path) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    path = dir + "/display";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zero-filled and the copy stops one byte short, so sun_path always stays
    // nul-terminated, even when a long path is truncated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // A failed socket() is caught here too, since bind and listen are only reached when fd is
    // valid.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0)
        throw std::runtime_error("cannot listen on " + path);
    return fd;
}

TestPeer::TestPeer() {
    listen_fd_ = listenInTempDir("davok-peer", dir_, path_);
    // The third argument of 1 overwrites any existing NXDISPLAY.
    setenv("NXDISPLAY", path_.c_str(), 1);
}

TestPeer::~TestPeer() {
    hangUp();
    if (reader_.joinable()) reader_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

void TestPeer::accept() {
    conn_fd_ = ::accept(listen_fd_, nullptr, nullptr);
    if (conn_fd_ < 0) throw std::runtime_error("accept failed");
    reader_ = std::thread([this] { readLoop(); });
}

// Runs until read returns 0 (EOF) or an error; both set closed_, which wakes waitFor and
// waitForClose.
void TestPeer::readLoop() {
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(conn_fd_, buf, sizeof buf);
        // The lock is taken only after read returns, so a blocked read never holds up the waiters.
        std::lock_guard<std::mutex> g(mu_);
        if (n <= 0) {
            closed_ = true;
            cv_.notify_all();
            return;
        }
        data_.insert(data_.end(), buf, buf + n);
        cv_.notify_all();
    }
}

void TestPeer::send(const Bytes &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        // Short writes are resumed at the new offset; a zero or failed write throws instead.
        ssize_t n = write(conn_fd_, bytes.data() + off, bytes.size() - off);
        if (n <= 0) throw std::runtime_error("peer write failed");
        off += size_t(n);
    }
}

void TestPeer::hangUp() {
    // The shutdown wakes the reader out of its blocking read, so the join cannot hang; the close
    // comes after the join so the reader never reads from a closed descriptor.
    if (conn_fd_ >= 0) shutdown(conn_fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (conn_fd_ >= 0) close(conn_fd_);
    conn_fd_ = -1;
}

bool TestPeer::waitFor(size_t n) {
    std::unique_lock<std::mutex> g(mu_);
    // The second size check separates success from an early close: with 3 bytes received and then
    // a close, waitFor(5) returns false.
    return cv_.wait_for(g, std::chrono::seconds(10), [&] { return data_.size() >= n || closed_; }) &&
           data_.size() >= n;
}

bool TestPeer::waitForClose() {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::seconds(10), [&] { return closed_; });
}

Bytes TestPeer::received() {
    std::lock_guard<std::mutex> g(mu_);
    return data_;
}

void TestPeer::clear() {
    std::lock_guard<std::mutex> g(mu_);
    data_.clear();
}

// Only the low 16 bits are kept: 0x1234 gives 34 12.
void le16(Bytes &b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void le32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes reply(int16_t type, const Bytes &body) {
    Bytes b;
    le16(b, uint16_t(type));
    for (uint8_t byte : body) b.push_back(byte);  // insert() trips a GCC 12 -Warray-bounds false positive
    return b;
}

Bytes reply32(int16_t type, uint32_t value) {
    Bytes body;
    le32(body, value);
    return reply(type, body);
}

Bytes eventPacket(const std::vector<uint32_t> &words) {
    Bytes b;
    le16(b, 22);
    // Missing words are sent as 0 and words past the eleventh are dropped, so {1, 2} gives 2 + 44
    // = 46 bytes.
    for (size_t i = 0; i < 11; ++i) le32(b, i < words.size() ? words[i] : 0);
    return b;
}

}  // namespace test
