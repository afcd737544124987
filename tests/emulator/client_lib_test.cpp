// The real display client library against the real emulator: the host's
// requests, events, the shared frame with its semaphore, and the private
// frame path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "emu_harness.h"
#include "nxclient.h"
#include "sysv_lock.h"

using namespace emutest;

namespace {

uint32_t word(const NxEvent &ev, size_t off) { return uint32_t(nxEventWord(&ev, off)); }

struct Panel {
    Bytes px;
    int w = 0, h = 0;
    uint8_t at(int x, int y) const { return px[size_t(y) * 600 + x]; }
};

Panel stopAndRead(Emulator &e) {
    Panel p;
    EXPECT_EQ(e.stop(), 0) << e.stderrText();
    EXPECT_TRUE(readPng(e.path("shot.png"), p.px, p.w, p.h));
    return p;
}

}  // namespace

TEST(EmulatorWithClientLibrary, HostRequestsEventsAndTheSharedFrame) {
    test::SysvKeysLock lock;
    test::removeServerIpc();
    Emulator e;
    ASSERT_TRUE(e.start({"--screenshot", "shot.png", "--trace", "trace.txt"}));
    setenv("NXDISPLAY", e.socket.c_str(), 1);
    ASSERT_GE(nxOpenConnection(), 0);
    EXPECT_GE(nx_client.sem_id, 0);
    ASSERT_GE(nx_client.shm_id, 0);  // the segment the emulator created, attached

    // The host's set-up, as in its start-up.
    EXPECT_EQ(nxGetFocus(), 1u);
    uint32_t wid = nxCreateWindowEx(1, 0, 0, 600, 800, 0, 0xFFFFFFFF, 0);
    ASSERT_GT(wid, 1u);
    uint32_t gc = nxCreateGC();
    ASSERT_GT(gc, 1u);
    NxWindowProperties props = {2 | 1, 16, "hi", 0, 0, 0};
    nxSetWindowProperties(wid, &props);
    nxSelectEvents(wid, 0x208102);
    nxMapWindow(wid);
    nxSetFocus(wid);
    EXPECT_EQ(nxGetFocus(), wid);
    NxWindowProperties back = {};
    nxGetWindowProperties(wid, &back);
    EXPECT_EQ(back.flags, 3u);
    ASSERT_NE(back.title, nullptr);
    EXPECT_STREQ(back.title, "hi");
    std::free(const_cast<char *>(back.title));

    NxEvent ev = {};
    nxWaitEvent(&ev);  // mapping exposed the window
    EXPECT_EQ(nxEventKind(&ev), 1);
    EXPECT_EQ(word(ev, 4), wid);
    EXPECT_EQ(word(ev, 16), 600u);
    EXPECT_EQ(word(ev, 20), 800u);

    // The whole screen buffer in 30 bands, then a print of its left half.
    std::vector<uint32_t> screen(600 * 800, 0x00808080);
    nxAreaEx(wid, gc, 0, 0, 600, 800, screen.data(), 0);
    GrPartialPrint_Teskel(0, 0, 300, 800);

    // Two bitmaps through the shared frame: the second waits on the
    // semaphore, which the emulator gives back after reading the first.
    const uint8_t bits[2] = {0xFF, 0xFF};
    nxSetBitmapDepth(1);
    GrBitmapEx_Teskel(wid, gc, 400, 10, 16, 1, 0, 0, 16, 1, bits);
    GrBitmapEx_Teskel(wid, gc, 400, 12, 8, 1, 0, 0, 16, 1, bits);

    // A timer's expiry arrives as kind 21 with its identifier.
    uint32_t timer = nxCreateTimer(wid, 20);
    ASSERT_NE(timer, 0u);
    nxWaitEvent(&ev);
    EXPECT_EQ(nxEventKind(&ev), 21);
    EXPECT_EQ(word(ev, 8), timer);
    nxDestroyTimer(timer);
    nxDestroyWindow(wid);
    nxDestroyGC(gc);
    nxCloseConnection();

    Panel p = stopAndRead(e);
    EXPECT_EQ(p.at(0, 0), 136);    // 0x808080 printed: level 8 of 16
    EXPECT_EQ(p.at(299, 799), 136);
    EXPECT_EQ(p.at(300, 400), 255);  // drawn but never printed
    EXPECT_EQ(p.at(400, 10), 0);
    EXPECT_EQ(p.at(415, 10), 0);
    EXPECT_EQ(p.at(416, 10), 255);
    EXPECT_EQ(p.at(407, 12), 0);
    EXPECT_EQ(p.at(408, 12), 255);
    std::string trace = readFile(e.path("trace.txt"));
    EXPECT_NE(trace.find(" op=139 nxFrameUpdate len=20 wid=" + std::to_string(wid) + " gc=" + std::to_string(gc) +
                         " x=400 y=12 w=8 h=1\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(e.stderrText().find("closing its connection"), std::string::npos) << e.stderrText();
}

TEST(EmulatorWithClientLibrary, PrivateFrameReachesThePanelAsBitmaps) {
    test::SysvKeysLock lock;  // the client must find no segment, not another test's
    test::removeServerIpc();
    Emulator e;
    ASSERT_TRUE(e.start({"--no-shm", "--screenshot", "shot.png"}));
    setenv("NXDISPLAY", e.socket.c_str(), 1);
    ASSERT_GE(nxOpenConnection(), 0);  // no segment: private frame memory
    ASSERT_EQ(nx_client.shm_id, -1);
    uint32_t wid = nxCreateWindowEx(1, 0, 0, 600, 800, 0, 0xFFFFFFFF, 0);
    uint32_t gc = nxCreateGC();
    const uint8_t bits[1] = {0xA0};  // pixels 0 and 2 set
    nxSetBitmapDepth(1);
    GrBitmapEx_Teskel(wid, gc, 100, 700, 4, 1, 0, 0, 8, 1, bits);
    nxFlushRequests();
    EXPECT_EQ(nxGetFocus(), 1u);  // a round trip: everything before it was handled
    nxCloseConnection();

    Panel p = stopAndRead(e);
    EXPECT_EQ(p.at(100, 700), 0);
    EXPECT_EQ(p.at(101, 700), 255);
    EXPECT_EQ(p.at(102, 700), 0);
    EXPECT_EQ(p.at(103, 700), 255);
}
