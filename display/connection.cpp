// Opening and closing the connection, and the frame memory shared with the
// server through System V IPC.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>

#include "nxclient.h"
#include "nxproto_internal.h"

using namespace nx;

// The close destroys the lock; a later open (tests, reconnecting tools) must
// find a usable one again.
static bool lock_destroyed = false;

// Recursive, so a thread that holds the lock can take it again in nested request functions.
// Clearing lock_destroyed lets the next close run again.
static void initLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&nx_client.lock, &attr);
    pthread_mutexattr_destroy(&attr);
    lock_destroyed = false;
}

// shm_id of -1 marks the frame as malloc'd, so nxClosingSequence frees it instead of detaching it.
static void usePrivateFrame() {
    nx_client.shm_id = -1;
    nx_client.frame = static_cast<uint8_t *>(malloc(kFrameMemorySize));
}

int nxOpenConnection() {
    const char *path = getenv("NXDISPLAY");
    if (path == nullptr) path = kDefaultDisplay;

    sockaddr_un addr;
    size_t path_len = strlen(path);
    // The path must fit sun_path together with its terminating NUL.
    if (path_len >= sizeof addr.sun_path) {
        nxPrintDiag("nxclient: display path too long (%zu characters, at most %zu)\n", path_len,
                    sizeof addr.sun_path - 1);
        return -1;
    }
    if (lock_destroyed) initLock();

    // An open connection is closed first, so reopening replaces it rather than keeping two
    // sockets.
    if (nx_client.fd >= 0) {
        close(nx_client.fd);
        nx_client.fd = -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;

    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path, path_len + 1);
    // The address length counts the path and its NUL, not the whole structure.
    socklen_t addr_len = socklen_t(offsetof(sockaddr_un, sun_path) + path_len + 1);

    bool connected = false;
    // Tries up to kConnectAttempts times and sleeps 2 s after each failure, including the last.
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), addr_len) == 0) {
            connected = true;
            break;
        }
        sleep(2);
        nxPrintDiag("nxclient: retry connect attempt %d\n", attempt);
    }
    if (!connected) {
        close(fd);
        return -1;
    }
    nx_client.fd = fd;

    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);

    uint8_t opening[kOpeningPacketSize];
    put8(opening, 0, OpOpen);
    put8(opening, 1, 0);
    put16(opening, 2, kOpeningPacketSize);
    put32(opening, 4, uint32_t(getpid()));
    nxWriteAll(opening, sizeof opening);

    // Retried once after 1 s. If both tries fail, sem_id stays -1, and takeFrameSemaphore then
    // skips waiting.
    nx_client.sem_id = semget(kSemKey, 1, 0666);
    if (nx_client.sem_id == -1) {
        sleep(1);
        nx_client.sem_id = semget(kSemKey, 1, 0666);
    }

    int shm_id = shmget(kShmKey, kFrameMemorySize, 0);
    if (shm_id == -1) {
        sleep(1);
        shm_id = shmget(kShmKey, kFrameMemorySize, 0);
    }
    // errno is saved across usePrivateFrame so that %m reports shmget's error. The connection
    // still succeeds, with the private frame.
    if (shm_id == -1) {
        int err = errno;
        usePrivateFrame();
        errno = err;
        nxPrintDiag("nxclient: Can't shmget key %d: %m\n", kShmKey);
        return fd;
    }
    void *mem = shmat(shm_id, nullptr, 0);
    if (mem == reinterpret_cast<void *>(-1)) {
        usePrivateFrame();
        return fd;
    }
    nx_client.shm_id = shm_id;
    nx_client.frame = static_cast<uint8_t *>(mem);
    return fd;
}

// A second call after close does nothing. The frame is released according to shm_id, and the
// 4-byte close request is flushed while the lock is held. The lock is destroyed last, and
// lock_destroyed makes the next open initialise it again.
void nxClosingSequence() {
    if (lock_destroyed) return;  // already closed
    pthread_mutex_lock(&nx_client.lock);
    if (nx_client.shm_id == -1)
        free(nx_client.frame);
    else
        shmdt(nx_client.frame);
    nx_client.frame = nullptr;  // never left pointing at released memory
    nxAllocReq(OpClose, 4, 0);
    nxFlushReq(0);
    pthread_mutex_unlock(&nx_client.lock);
    close(nx_client.fd);
    nx_client.fd = -1;
    pthread_mutex_destroy(&nx_client.lock);
    lock_destroyed = true;
}

void nxCloseConnection() { nxClosingSequence(); }
