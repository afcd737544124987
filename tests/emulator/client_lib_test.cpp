// The real display client library against the real emulator: the opening,
// the shared frame memory and semaphore it finds, a reply, and the close.
#include <gtest/gtest.h>
#include <sys/sem.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "emu_harness.h"
#include "nxclient.h"
#include "sysv_lock.h"

using namespace emutest;

TEST(EmulatorWithClientLibrary, ConnectsWithSharedFrameMemoryAndClosesCleanly) {
    test::SysvKeysLock lock;
    test::removeServerIpc();
    Emulator e;
    ASSERT_TRUE(e.start({"--screenshot", "shot.png", "--trace", "trace.txt"}));
    setenv("NXDISPLAY", e.socket.c_str(), 1);
    ASSERT_GE(nxOpenConnection(), 0);
    EXPECT_GE(nx_client.sem_id, 0);
    ASSERT_GE(nx_client.shm_id, 0);  // the segment the emulator created, attached
    ASSERT_NE(nx_client.frame, nullptr);

    // The focus query through the transport: the root window has the focus.
    pthread_mutex_lock(&nx_client.lock);
    nxAllocReq(87, 4, 0);
    uint8_t focus[4] = {};
    ASSERT_EQ(nxReadReply(focus, 4, 87), 0);
    pthread_mutex_unlock(&nx_client.lock);
    EXPECT_EQ(focus[0], 1);

    // Write pixel (2, 1) at level 3 into the shared frame under the
    // semaphore, name it in a frame update, and wait for the semaphore back.
    struct sembuf take = {0, -1, 0};
    ASSERT_EQ(semop(nx_client.sem_id, &take, 1), 0);
    nx_client.frame[150 * 1 + 0] = 0x0C;
    pthread_mutex_lock(&nx_client.lock);
    uint8_t *r = nxAllocReq(139, 20, 0);
    const uint8_t rect[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0};  // x 0, y 0, 4 x 2
    std::copy(rect, rect + 16, r + 4);
    pthread_mutex_unlock(&nx_client.lock);
    nxFlushRequests();
    struct sembuf again = {0, -1, 0};
    EXPECT_EQ(semop(nx_client.sem_id, &again, 1), 0);  // would block forever if not given back

    nxCloseConnection();
    EXPECT_EQ(e.stop(), 0);
    Bytes px;
    int w = 0, h = 0;
    ASSERT_TRUE(readPng(e.path("shot.png"), px, w, h));
    EXPECT_EQ(px[600 * 1 + 2], 0);
    EXPECT_EQ(px[600 * 1 + 1], 255);
    std::string trace = readFile(e.path("trace.txt"));
    EXPECT_NE(trace.find(" op=0 open len=8 pid=" + std::to_string(getpid()) + "\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" op=1 close len=4\n"), std::string::npos) << trace;
    EXPECT_EQ(e.stderrText().find("closing its connection"), std::string::npos) << e.stderrText();
}
