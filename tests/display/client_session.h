// A display client connected to a test::TestPeer, for request tests.
//
// With `shared` the session creates the server's semaphore and segment first
// (holding test::SysvKeysLock throughout), so the client opens without its
// retry pauses and finds shared frame memory.  Without it the session holds
// the lock and relies on both keys being absent: private frame memory.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "nxclient.h"
#include "sysv_lock.h"
#include "test_peer.h"

namespace test {

// The header of a request, worked out by hand: opcode, 0, length (16 bits LE).
inline void header(Bytes &b, uint8_t opcode, uint32_t length) {
    b.push_back(opcode);
    b.push_back(0);
    le16(b, length);
}

inline void pad(Bytes &b) {
    while (b.size() % 4 != 0) b.push_back(0);
}

class ClientSession {
public:
    explicit ClientSession(bool shared) {
        if (shared) {
            ipc_ = createServerIpc(&sem_id_, &shm_id_);
            EXPECT_TRUE(ipc_) << "the server's SysV keys exist already";
        }
        EXPECT_GE(nxOpenConnection(), 0);
        server_.accept();
        EXPECT_TRUE(server_.waitFor(8));  // the opening packet
        server_.clear();
    }
    ~ClientSession() {
        nxCloseConnection();
        if (ipc_) removeServerIpc();
    }

    int semId() const { return sem_id_; }
    int shmId() const { return shm_id_; }

    // Everything the client has sent since the last call: a marker request
    // is flushed after it, and the bytes before the marker are returned.
    Bytes drain() {
        static const uint8_t kMarker[8] = {138, 0, 8, 0, 0xEF, 0xBE, 0xAD, 0xDE};
        nxSendIdEx(0xDEADBEEF);
        nxFlushRequests();
        size_t want = sizeof kMarker;
        for (;;) {
            if (!peer().waitFor(want)) {
                ADD_FAILURE() << "marker never arrived";
                return {};
            }
            Bytes got = peer().received();
            if (got.size() >= sizeof kMarker &&
                std::equal(got.end() - sizeof kMarker, got.end(), kMarker)) {
                peer().clear();
                got.resize(got.size() - sizeof kMarker);
                return got;
            }
            want = got.size() + 1;
        }
    }

    TestPeer &peer() { return server_; }

private:
    SysvKeysLock keys_;
    int sem_id_ = -1, shm_id_ = -1;
    bool ipc_ = false;
    TestPeer server_;  // after keys_: listening before the client connects
};

// Bytes still waiting in the client's request buffer.
inline size_t pendingBytes() { return size_t(nx_client.req.next - nx_client.req.start); }

// Collects what the client writes to descriptor 2.
class StderrCapture {
public:
    StderrCapture() {
        fflush(stderr);
        saved_ = dup(2);
        file_ = tmpfile();
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() { finish(); }
    std::string finish() {
        if (saved_ < 0) return text_;
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
        fclose(file_);
        return text_;
    }

private:
    int saved_ = -1;
    FILE *file_ = nullptr;
    std::string text_;
};

}  // namespace test
