// A scripted display server for the host's integration tests: listens on a
// real Unix socket in a fresh directory, takes one client, splits what it
// sends into requests, answers the requests that expect a reply (focus query,
// window, GC and timer creation) and hands out cued events one per event-wait
// request, as the device's server does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_peer.h"

namespace test {

struct Request {
    uint8_t opcode;
    Bytes bytes;  // header included, padding excluded
};

struct ServerIds {
    uint32_t focus = 0x00000031;   // the window that had the focus
    uint32_t window = 0x00000042;  // the host's new window
    uint32_t gc = 0x00000053;
    std::vector<uint32_t> timers{0x00000101, 0x80000102, 0x00000103, 0x00000104};
};

class HostServer {
public:
    explicit HostServer(ServerIds ids = {});
    ~HostServer();
    HostServer(const HostServer &) = delete;
    HostServer &operator=(const HostServer &) = delete;

    const std::string &path() const { return path_; }

    // Area requests are recorded without their pixels unless kept (they are
    // 1.9 MB per screen update).
    void keepPixels(bool keep) { keep_pixels_ = keep; }

    // Queues an event (eleven words); it goes out at the next event-wait request.
    void sendEvent(const std::vector<uint32_t> &words);

    // Waits (up to `seconds`) until `pred` holds for the requests so far.
    bool waitUntil(const std::function<bool(const std::vector<Request> &)> &pred, int seconds = 20);
    // Waits until the n-th request with this opcode has arrived.
    bool waitForOpcode(uint8_t opcode, size_t n = 1, int seconds = 20);
    // Waits until the client has closed the connection.
    bool waitForClose(int seconds = 20);

    std::vector<Request> requests();
    size_t count(uint8_t opcode);
    Bytes opening();
    bool closed();

private:
    void serve();
    bool readExact(uint8_t *dest, size_t n);
    void writeAll(const Bytes &bytes);
    void handle(const Request &req);

    ServerIds ids_;
    size_t next_timer_ = 0;
    std::string dir_, path_;
    int listen_fd_ = -1;
    std::atomic<int> conn_fd_{-1};
    bool keep_pixels_ = false;
    std::thread thread_;
    std::mutex mu_, write_mu_;
    std::condition_variable cv_;
    std::vector<Request> requests_;
    Bytes opening_;
    std::deque<std::vector<uint32_t>> events_;
    int waits_ = 0;
    bool closed_ = false, stop_ = false;
};

// A compact, readable rendering of a request list: runs of area requests as
// "A<count>", prints as "P(x,y,w,h)", timer creation "T+<period>", timer
// destruction "T-<id in hex>", event waits "W", anything else "#<opcode>".
std::string summary(const std::vector<Request> &requests);

}  // namespace test
