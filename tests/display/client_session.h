// A display client connected to a test::TestPeer, for request tests.
//
// The session holds test::SysvKeysLock throughout.  Unless it wants private
// frame memory it creates the server's semaphore and segment first, so that
// the client opens without its retry pauses.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/sem.h>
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

enum class Frame {
    Any,      // whatever the open finds; the keys are made first when free, for a quick open
    Shared,   // the session's own semaphore and segment
    Private,  // neither key present: private frame memory
};

class ClientSession {
public:
    explicit ClientSession(Frame frame) {
        if (frame != Frame::Private) {
            ipc_ = createServerIpc(&sem_id_, &shm_id_);
            if (!ipc_) dropPartialIpc();  // keys held by someone else: leave theirs alone
        }
        EXPECT_GE(nxOpenConnection(), 0);
        server_.accept();
        EXPECT_TRUE(server_.waitFor(8));  // the opening packet
        server_.clear();
        switch (frame) {
        case Frame::Any: ready_ = true; break;
        case Frame::Shared: ready_ = ipc_ && nx_client.shm_id == shm_id_; break;
        case Frame::Private: ready_ = nx_client.shm_id == -1 && nx_client.frame != nullptr; break;
        }
        if (!ready_) ADD_FAILURE() << "the server's SysV keys (13436, 567) are in use outside this test";
    }
    ~ClientSession() {
        nxCloseConnection();
        if (ipc_) removeServerIpc();
    }

    // False when the frame state asked for could not be had; tests stop then.
    bool ready() const { return ready_; }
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
    // Removes whichever of the two objects this session did create.
    void dropPartialIpc() {
        if (sem_id_ >= 0) semctl(sem_id_, 0, IPC_RMID);
        if (shm_id_ >= 0) shmctl(shm_id_, IPC_RMID, nullptr);
        sem_id_ = shm_id_ = -1;
    }

    SysvKeysLock keys_;
    int sem_id_ = -1, shm_id_ = -1;
    bool ipc_ = false, ready_ = false;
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
