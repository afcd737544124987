/*
 * Plays the display server for a single host connection. A background thread accepts on a Unix
 * socket in a temporary directory, reads an 8-byte opening, then splits the stream into requests,
 * answers the few that need an identifier and records every request. Tests on the main thread
 * queue or send events and block on cv_ until the recorded requests satisfy a predicate or the
 * connection closes. mu_ guards the request list, event queue, wait count, opening and flags.
 * write_mu_ serialises writes, so an event sent from the test thread never interleaves with a
 * reply from the serving thread.
 */
#include "host_server.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace test {

namespace {

// Fields are little-endian.
uint32_t rd16(const Bytes &b, size_t off) { return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8; }
uint32_t rd32(const Bytes &b, size_t off) { return rd16(b, off) | rd16(b, off + 2) << 16; }
int16_t rd16s(const Bytes &b, size_t off) { return int16_t(rd16(b, off)); }

// Opcodes the server answers or watches for.
constexpr uint8_t kGetFocus = 87, kCreateWindowEx = 137, kCreateGC = 127, kCreateTimer = 98;
constexpr uint8_t kWaitEvent = 22, kArea = 135, kPrint = 142, kDestroyTimer = 99;

}  // namespace

// The thread starts last, so the listening socket and path exist before serve runs.
HostServer::HostServer(ServerIds ids) : ids_(std::move(ids)) {
    listen_fd_ = test::listenInTempDir("davok-server", dir_, path_);
    thread_ = std::thread([this] { serve(); });
}

HostServer::~HostServer() {
    {
        std::lock_guard<std::mutex> g(mu_);
        stop_ = true;
    }
    // Shutting the connection down ends a read blocked in serve so that join returns; before
    // accept, the 100 ms poll loop sees stop_ instead.
    if (conn_fd_ >= 0) shutdown(conn_fd_, SHUT_RDWR);
    thread_.join();
    if (conn_fd_ >= 0) close(conn_fd_);
    close(listen_fd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

bool HostServer::readExact(uint8_t *dest, size_t n) {
    while (n > 0) {
        ssize_t got = read(conn_fd_, dest, n);
        // A zero-byte read (end of stream) or an error ends the read with false, and whatever was
        // read so far is dropped.
        if (got <= 0) return false;
        dest += got;
        n -= size_t(got);
    }
    return true;
}

void HostServer::writeAll(const Bytes &bytes) {
    std::lock_guard<std::mutex> g(write_mu_);
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(conn_fd_, bytes.data() + off, bytes.size() - off);
        if (n <= 0) return;  // the client has gone; the test sees it as a close
        off += size_t(n);
    }
}

void HostServer::serve() {
    // Accept with a timeout loop so that a test whose client never comes ends cleanly.
    for (;;) {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (stop_) return;
        }
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) break;
    }
    conn_fd_ = accept(listen_fd_, nullptr, nullptr);
    if (conn_fd_ < 0) return;
    Bytes opening(8);
    // The opening is kept only if all 8 bytes arrived; otherwise the loop is skipped and the
    // connection is marked closed.
    bool ok = readExact(opening.data(), 8);
    {
        std::lock_guard<std::mutex> g(mu_);
        if (ok) opening_ = opening;
    }
    while (ok) {
        Request req;
        uint8_t head[4];
        if (!readExact(head, 4)) break;
        req.opcode = head[0];
        // The length's high byte comes first, then the low byte, then the middle one: {135,0,24,0}
        // gives 24 and {135,1,0,0} gives 65536.
        size_t len = size_t(head[1]) << 16 | size_t(head[2]) | size_t(head[3]) << 8;
        // A length under 4 cannot even cover the header, so the connection is treated as closed.
        if (len < 4) {
            std::fprintf(stderr, "HostServer: request %u with length %zu\n", head[0], len);
            break;
        }
        // Requests occupy a slot padded to four bytes: a length of 26 reads 28 bytes, then the
        // body is trimmed back to 26.
        size_t slot = (len + 3) & ~size_t(3);
        Bytes body(slot);
        std::memcpy(body.data(), head, 4);
        if (!readExact(body.data() + 4, slot - 4)) break;
        body.resize(len);
        if (req.opcode == kArea && !keep_pixels_) body.resize(24);
        req.bytes = std::move(body);
        // Replies are written before the request is recorded, so a test that wakes on the request
        // can already read its answer.
        handle(req);
        std::lock_guard<std::mutex> g(mu_);
        requests_.push_back(std::move(req));
        cv_.notify_all();
    }
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
    cv_.notify_all();
}

void HostServer::handle(const Request &req) {
    auto answer = [&](uint32_t id) { writeAll(reply32(int16_t(req.opcode), id)); };
    switch (req.opcode) {
    case kGetFocus: answer(ids_.focus); break;
    case kCreateWindowEx: answer(ids_.window); break;
    case kCreateGC: answer(ids_.gc); break;
    case kCreateTimer:
        // Timer identifiers come from ids_.timers in order, then 0x7000 plus the index: with two
        // listed, the third request gets 0x7002.
        answer(next_timer_ < ids_.timers.size() ? ids_.timers[next_timer_] : 0x7000 + uint32_t(next_timer_));
        next_timer_++;
        break;
    // Each event wait takes at most one queued event. With none queued it is counted, so the next
    // sendEvent writes straight away.
    case kWaitEvent: {
        std::unique_lock<std::mutex> g(mu_);
        if (events_.empty()) {
            waits_++;
        } else {
            auto words = events_.front();
            events_.pop_front();
            // mu_ is released before writing, so a slow write never blocks the test thread's
            // queries.
            g.unlock();
            writeAll(eventPacket(words));
        }
        break;
    }
    default: break;
    }
}

void HostServer::sendEvent(const std::vector<uint32_t> &words) {
    std::unique_lock<std::mutex> g(mu_);
    if (waits_ > 0) {
        waits_--;
        g.unlock();
        writeAll(eventPacket(words));
    } else {
        events_.push_back(words);
    }
}

bool HostServer::waitUntil(const std::function<bool(const std::vector<Request> &)> &pred, int seconds) {
    std::unique_lock<std::mutex> g(mu_);
    // The wait ends early on a close, but the result is true only if the predicate itself holds.
    return cv_.wait_for(g, std::chrono::seconds(seconds), [&] { return pred(requests_) || closed_; }) &&
           pred(requests_);
}

bool HostServer::waitForOpcode(uint8_t opcode, size_t n, int seconds) {
    return waitUntil(
        [&](const std::vector<Request> &rs) {
            size_t c = 0;
            for (const auto &r : rs) c += r.opcode == opcode;
            return c >= n;
        },
        seconds);
}

bool HostServer::waitForClose(int seconds) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::seconds(seconds), [&] { return closed_; });
}

std::vector<Request> HostServer::requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

size_t HostServer::count(uint8_t opcode) {
    std::lock_guard<std::mutex> g(mu_);
    size_t c = 0;
    for (const auto &r : requests_) c += r.opcode == opcode;
    return c;
}

Bytes HostServer::opening() {
    std::lock_guard<std::mutex> g(mu_);
    return opening_;
}

bool HostServer::closed() {
    std::lock_guard<std::mutex> g(mu_);
    return closed_;
}

std::string summary(const std::vector<Request> &requests) {
    std::string out;
    char item[64];
    // Each request becomes one item, separated by spaces; runs of area requests collapse into a
    // single item.
    for (size_t i = 0; i < requests.size();) {
        const Request &r = requests[i];
        if (r.opcode == kArea) {
            size_t j = i;
            // A run is one area copy: it ends where the next copy starts again at row 0.
            do j++;
            while (j < requests.size() && requests[j].opcode == kArea && rd16(requests[j].bytes, 14) != 0);
            std::snprintf(item, sizeof item, "A%zu", j - i);
            i = j;
        } else {
            // A print shows a signed x and y and an unsigned width and height; a timer creation
            // shows its signed interval word; a destruction shows the timer's identifier in hex.
            if (r.opcode == kPrint)
                std::snprintf(item, sizeof item, "P(%d,%d,%u,%u)", rd16s(r.bytes, 12), rd16s(r.bytes, 14),
                              rd16(r.bytes, 16), rd16(r.bytes, 18));
            else if (r.opcode == kCreateTimer)
                std::snprintf(item, sizeof item, "T+%d", int32_t(rd32(r.bytes, 8)));
            else if (r.opcode == kDestroyTimer)
                std::snprintf(item, sizeof item, "T-%x", rd32(r.bytes, 4));
            else if (r.opcode == kWaitEvent)
                std::snprintf(item, sizeof item, "W");
            else
                std::snprintf(item, sizeof item, "#%u", r.opcode);
            i++;
        }
        if (!out.empty()) out += ' ';
        out += item;
    }
    return out;
}

}  // namespace test
