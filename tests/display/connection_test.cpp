// Opening and closing the connection against a real Unix socket and the real
// SysV objects.  Tests that create the objects or need them absent hold
// test::SysvKeysLock and remove what they made.
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "client_fixture.h"
#include "nxclient.h"
#include "sysv_lock.h"

using namespace test;

namespace {

// The SysV keys that the client opens. Tests create the semaphore and segment under these keys by
// hand.
constexpr int kSemKey = 13436;
constexpr int kShmKey = 567;
// A bare request with opcode 1 and a 16-bit little-endian length of 4.
const Bytes kCloseRequest = {1, 0, 4, 0};

// Eight bytes: opcode 0, a zero byte, length 8, then the process id as a little-endian 32-bit
// value.
Bytes openingPacket(pid_t pid) {
    Bytes b = {0, 0, 8, 0};
    le32(b, uint32_t(pid));
    return b;
}

// IPC_EXCL makes this fail with -1 if the key already exists. KeysHeld removes both objects
// beforehand.
int createSemaphore() {
    return semget(kSemKey, 1, IPC_CREAT | IPC_EXCL | 0666);
}
// The size, 131072 bytes, matches the frame indices 0 and 131071 that the tests write. The mode is
// a parameter so that one test can make a segment others cannot attach.
int createSegment(int mode) {
    return shmget(kShmKey, 131072, IPC_CREAT | IPC_EXCL | mode);
}

// Holds the keys and starts and ends with neither object present.
struct KeysHeld {
    // Members are built before the constructor body and destroyed after the destructor body, so
    // both removals happen while the lock is held.
    SysvKeysLock lock;
    KeysHeld() { removeServerIpc(); }
    ~KeysHeld() { removeServerIpc(); }
};

// Whether text printed to the standard output stream reaches descriptor 1 at once.
bool stdoutIsUnbuffered() {
    // Flushes earlier output first, so that only the probe can reach the temporary file.
    fflush(stdout);
    char tmpl[] = "/tmp/davok-stdout-XXXXXX";
    int file = mkstemp(tmpl);
    unlink(tmpl);
    int saved = dup(1);
    dup2(file, 1);
    fputs("probe", stdout);
    // Any bytes in the file before the flush below mean the stream wrote the probe at once.
    bool unbuffered = lseek(file, 0, SEEK_END) > 0;
    // Flushed before descriptor 1 is restored, so the probe ends up in the discarded file rather
    // than in real output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(file);
    return unbuffered;
}

}  // namespace

TEST(Connection, OpensSendsTheOpeningPacketAndSharesTheFrame) {
    KeysHeld keys;
    int sem, shm;
    ASSERT_TRUE(createServerIpc(&sem, &shm));
    TestPeer peer;
    StderrCapture err;
    int fd = nxOpenConnection();
    // Taken before any assertion, so that a failure message goes to the real descriptor 2 and not
    // into the capture.
    std::string diagnostics = err.text();
    ASSERT_GE(fd, 0);
    peer.accept();
    EXPECT_EQ(fd, nx_client.fd);
    EXPECT_EQ(diagnostics, "");
    // The test expects a successful open to leave the standard output stream unbuffered.
    EXPECT_TRUE(stdoutIsUnbuffered());
    ASSERT_TRUE(peer.waitFor(8));
    EXPECT_EQ(peer.received(), openingPacket(getpid()));
    EXPECT_EQ(nx_client.sem_id, sem);
    EXPECT_EQ(nx_client.shm_id, shm);

    // The frame memory is the server's segment.
    auto *server_view = static_cast<uint8_t *>(shmat(shm, nullptr, 0));
    ASSERT_NE(server_view, reinterpret_cast<uint8_t *>(-1));
    // The client writes through its own attachment, and the reads go through the test's separate
    // attachment. Equal values show that the memory is shared rather than private.
    nx_client.frame[0] = 0x5a;
    nx_client.frame[131071] = 0xa5;
    EXPECT_EQ(server_view[0], 0x5a);
    EXPECT_EQ(server_view[131071], 0xa5);
    shmdt(server_view);

    // Closing: buffered requests, then one close request, then the socket closes.
    peer.clear();
    pthread_mutex_lock(&nx_client.lock);
    // Allocates a request with opcode 10 and length 8 under the client lock. Byte 4 gets 9, and
    // bytes 5 to 7 are never checked. That gives 8 bytes of request plus the 4-byte close request,
    // 12 bytes in all.
    nxAllocReq(10, 8, 0)[4] = 9;
    pthread_mutex_unlock(&nx_client.lock);
    nxCloseConnection();
    ASSERT_TRUE(peer.waitForClose());
    Bytes got = peer.received();
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), Bytes({10, 0, 8, 0, 9}));
    EXPECT_EQ(Bytes(got.begin() + 8, got.end()), kCloseRequest);
    EXPECT_EQ(nx_client.fd, -1);
    EXPECT_EQ(nx_client.frame, nullptr);
    shmid_ds info;
    ASSERT_EQ(shmctl(shm, IPC_STAT, &info), 0);
    // A count of zero covers both the test's shmdt above and the client's own detach.
    EXPECT_EQ(info.shm_nattch, 0u) << "the segment is detached";

    nxCloseConnection();  // a second close does nothing
    EXPECT_EQ(nx_client.fd, -1);
}

TEST(Connection, ReconnectsAfterAClose) {
    KeysHeld keys;
    int sem, shm;
    ASSERT_TRUE(createServerIpc(&sem, &shm));
    for (int round = 0; round < 2; ++round) {
        TestPeer peer;
        ASSERT_GE(nxOpenConnection(), 0) << "round " << round;
        peer.accept();
        NxEvent ev;
        peer.send(eventPacket({8, 1}));
        nxWaitEvent(&ev);  // takes and releases the lock
        // The first wire word of the received event must be the 8 that the peer sent.
        EXPECT_EQ(test::word(ev, 0), 8u);
        nxCloseConnection();
        ASSERT_TRUE(peer.waitForClose());
        Bytes got = peer.received();
        EXPECT_EQ(Bytes(got.end() - 4, got.end()), kCloseRequest);
    }
}

TEST(Connection, SecondOpenReplacesTheSocketWithoutAClose) {
    KeysHeld keys;
    int sem, shm;
    ASSERT_TRUE(createServerIpc(&sem, &shm));
    TestPeer first;
    ASSERT_GE(nxOpenConnection(), 0);
    first.accept();
    uint8_t *first_frame = nx_client.frame;
    TestPeer second;  // now NXDISPLAY names the second peer
    ASSERT_GE(nxOpenConnection(), 0);
    second.accept();
    // The second open closes the old socket without sending it a close request. The first peer
    // sees only the opening packet, then end of stream.
    ASSERT_TRUE(first.waitForClose());
    EXPECT_EQ(first.received(), openingPacket(getpid())) << "no close request on the old socket";
    ASSERT_TRUE(second.waitFor(8));
    EXPECT_EQ(second.received(), openingPacket(getpid()));
    nxCloseConnection();
    shmdt(first_frame);  // the first open's attachment is the caller's to release
}

TEST(Connection, MissingSegmentGivesPrivateFrameMemoryAndOneLine) {
    KeysHeld keys;
    int sem = createSemaphore();
    ASSERT_GE(sem, 0);
    TestPeer peer;
    StderrCapture err;
    ASSERT_GE(nxOpenConnection(), 0);
    // A missing segment gives exactly one diagnostic line. The semaphore is still used.
    EXPECT_EQ(err.text(), "nxclient: Can't shmget key 567: No such file or directory\n");
    peer.accept();
    EXPECT_EQ(nx_client.sem_id, sem);
    EXPECT_EQ(nx_client.shm_id, -1);
    ASSERT_NE(nx_client.frame, nullptr);
    // Writes to both ends of the private block to check that it is 131072 bytes long.
    nx_client.frame[0] = 1;  // a private block of the full size
    nx_client.frame[131071] = 1;
    nxCloseConnection();
    EXPECT_TRUE(peer.waitForClose());
}

TEST(Connection, MissingSemaphoreIsQuietlyMinus1) {
    KeysHeld keys;
    int shm = createSegment(0666);
    ASSERT_GE(shm, 0);
    TestPeer peer;
    StderrCapture err;
    ASSERT_GE(nxOpenConnection(), 0);
    EXPECT_EQ(err.text(), "");
    peer.accept();
    // A missing semaphore prints nothing and leaves the id at -1, while the segment is still
    // attached.
    EXPECT_EQ(nx_client.sem_id, -1);
    EXPECT_EQ(nx_client.shm_id, shm);
    nxCloseConnection();
}

TEST(Connection, SegmentThatCannotBeAttachedGivesPrivateFrameMemoryQuietly) {
    KeysHeld keys;
    int sem = createSemaphore();
    int shm = createSegment(0400);  // read-only for its owner, nothing for others
    ASSERT_GE(sem, 0);
    ASSERT_GE(shm, 0);
    TestPeer peer;
    // Root may attach anything: open as an ordinary user instead.
    bool as_root = geteuid() == 0;
    if (as_root) {
        // The temporary directory and socket are opened up so that the unprivileged id can still
        // connect.
        chmod(peer.dir().c_str(), 0755);
        chmod(peer.path().c_str(), 0777);
        ASSERT_EQ(seteuid(65534), 0);
    }
    StderrCapture err;
    int fd = nxOpenConnection();
    // The capture is read and the effective user restored before any ASSERT, so that a failure
    // cannot leave the process running as the lowered id.
    std::string diagnostics = err.text();
    if (as_root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    ASSERT_GE(fd, 0);
    peer.accept();
    EXPECT_EQ(diagnostics, "");
    EXPECT_EQ(nx_client.shm_id, -1);
    ASSERT_NE(nx_client.frame, nullptr);
    nx_client.frame[131071] = 1;
    nxCloseConnection();
}

TEST(Connection, DisplayPathLimitIs107Characters) {
    KeysHeld keys;
    int sem, shm;
    ASSERT_TRUE(createServerIpc(&sem, &shm));
    char tmpl[] = "/tmp/davok-path-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/";
    // sun_path holds 108 bytes, so 107 characters plus the terminator is the longest path. The
    // padding brings the path to exactly that length.
    path += std::string(107 - path.size(), 's');
    ASSERT_EQ(path.size(), 107u);

    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the terminator as well.
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    setenv("NXDISPLAY", path.c_str(), 1);
    int fd = nxOpenConnection();
    EXPECT_GE(fd, 0) << "107 characters fit";
    if (fd >= 0) nxCloseConnection();

    // At 108 characters the open is refused before any connect, and the descriptor stays -1.
    std::string too_long = path + "s";
    setenv("NXDISPLAY", too_long.c_str(), 1);
    StderrCapture err;
    EXPECT_EQ(nxOpenConnection(), -1);
    EXPECT_EQ(err.text(), "nxclient: display path too long (108 characters, at most 107)\n");
    EXPECT_EQ(nx_client.fd, -1);

    close(listener);
    unlink(path.c_str());
    rmdir(tmpl);
}

// The one slow test: ten attempts two seconds apart.  Run in a fresh child so
// that the standard output stream's buffering is that of a new process.
TEST(Connection, NoServerMeansTenAttemptsThenMinus1) {
    // The threadsafe style runs the death test in a newly executed copy of the test binary, so the
    // child's standard output buffering is that of a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char tmpl[] = "/tmp/davok-noserver-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/display";
    std::string expected = "^";
    // One line per attempt, numbered 1 to 10. The pattern is anchored at both ends, so the child
    // may print nothing else on descriptor 2.
    for (int i = 1; i <= 10; ++i)
        expected += "nxclient: retry connect attempt " + std::to_string(i) + "\n";
    // Brackets are escaped for the regular expression. A failed open is expected to leave the
    // standard output stream buffered.
    expected += "\\[result -1, fd -1, stdout buffered\\]\n$";
    EXPECT_EXIT(
        {
            setenv("NXDISPLAY", path.c_str(), 1);
            int result = nxOpenConnection();
            fprintf(stderr, "[result %d, fd %d, stdout %s]\n", result, nx_client.fd,
                    stdoutIsUnbuffered() ? "unbuffered" : "buffered");
            exit(0);
        },
        ::testing::ExitedWithCode(0), expected);
    // Nothing was ever bound inside the directory, so it is empty and rmdir removes it.
    rmdir(tmpl);
}
