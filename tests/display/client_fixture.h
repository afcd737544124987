// Helpers shared by the display-client tests: a connected client talking to a
// test::TestPeer, a capture of descriptor 2, and hand-made wire bytes.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "nxclient.h"
#include "test_peer.h"

namespace test {

// Connects the client's socket straight to the peer: no opening packet and
// no SysV objects, so tests of the transport and of events neither wait for
// the shared keys nor leave anything behind (the open itself is tested on
// its own).
inline int attachClient(TestPeer &peer) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, peer.path().c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) abort();
    nx_client.fd = fd;
    peer.accept();
    return fd;
}

// A client attached to a fresh peer.  Leaves the client's process-wide
// state (queue, handler, watched set, empty request buffer) as it found it.
struct Session {
    TestPeer peer;
    int fd = attachClient(peer);

    ~Session() {
        NxEvent ev;
        while (nx_client.queue != nullptr) {
            nxUnqueueEvent(&ev);
            free(ev.payload);
        }
        nxReplaceErrorHandler(nxFatalErrorHandler);
        nxUnwatchDescriptor(-1);
        nxFlushRequests();
        close(nx_client.fd);
        nx_client.fd = -1;
    }
};

// Collects what is written to descriptor 2 while it lives.
class StderrCapture {
  public:
    StderrCapture() {
        char tmpl[] = "/tmp/davok-stderr-XXXXXX";
        file_ = mkstemp(tmpl);
        unlink(tmpl);
        saved_ = dup(2);
        dup2(file_, 2);
    }
    ~StderrCapture() {
        restore();
        close(file_);
    }
    // Stops capturing and returns everything written.
    std::string text() {
        restore();
        std::string out;
        lseek(file_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(file_, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        return out;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    int file_ = -1;
    int saved_ = -1;
};

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        for (uint8_t b : p) out.push_back(b);
    return out;
}

inline Bytes bytesOf(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// The 4-byte request with no fields beyond the header: opcode, 0, length 4.
inline Bytes bareRequest(uint8_t opcode) {
    return Bytes{opcode, 0, 4, 0};
}

inline NxEvent blankEvent() {
    NxEvent ev;
    std::memset(&ev, 0, sizeof ev);
    return ev;
}

inline uint32_t word(const NxEvent &ev, size_t index) {
    const uint8_t *p = ev.wire + 4 * index;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace test
