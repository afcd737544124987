// The emulator as a client sees it: a real davok-emulator process, a real
// Unix socket, request bytes and expected replies written out by hand.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <chrono>
#include <thread>

#include "emu_harness.h"
#include "sysv_lock.h"

using namespace emutest;

namespace {

Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes b;
    for (uint32_t w : ws) le32(b, w);
    return b;
}

// Fields of a rectangle request (139, 142, 147, 148): wid, gc, x, y, w, h.
Bytes rectFields(uint32_t wid, uint32_t gc, int x, int y, int w, int h) {
    Bytes f = words({wid, gc});
    le16(f, uint32_t(x));
    le16(f, uint32_t(y));
    le16(f, uint32_t(w));
    le16(f, uint32_t(h));
    return f;
}

uint32_t createGc(Client &c) {
    c.req(127, {});
    Bytes b;
    return c.reply(127, b, 4) ? rd32(b, 0) : 0;
}

struct Shot {
    Bytes px;
    int w = 0, h = 0;
    uint8_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

Shot stopAndShoot(Emulator &e) {
    Shot s;
    EXPECT_EQ(e.stop(), 0) << e.stderrText();
    EXPECT_TRUE(readPng(e.path("shot.png"), s.px, s.w, s.h));
    EXPECT_EQ(s.w, 600);
    EXPECT_EQ(s.h, 800);
    return s;
}

}  // namespace

TEST(EmulatorServer, AnswersTheHostsSetupRequestsWithIdentifiers) {
    Emulator e;
    ASSERT_TRUE(e.start({"--no-shm"}));
    Client c;
    ASSERT_TRUE(c.open(e.socket));
    c.req(87, {});  // focus query: the root has the focus at first
    Bytes b;
    ASSERT_TRUE(c.read(b, 6));
    EXPECT_EQ(b, (Bytes{87, 0, 1, 0, 0, 0}));
    uint32_t wid = c.setupWindow();
    EXPECT_GT(wid, 1u);
    uint32_t gc = createGc(c);
    EXPECT_GT(gc, 1u);
    EXPECT_NE(gc, wid);
    c.req(87, {});  // now the new window has it
    ASSERT_TRUE(c.reply(87, b, 4));
    EXPECT_EQ(rd32(b, 0), wid);
    c.req(98, words({wid, 1000}));
    ASSERT_TRUE(c.reply(98, b, 4));
    uint32_t timer = rd32(b, 0);
    EXPECT_NE(timer, 0u);
    EXPECT_NE(timer, gc);
}

TEST(EmulatorServer, EveryReplyHasTheSizeTheClientReads) {
    Emulator e;
    ASSERT_TRUE(e.start({"--no-shm"}));
    Client c;
    ASSERT_TRUE(c.open(e.socket));
    uint32_t wid = c.setupWindow(0);
    struct Case {
        uint8_t op;
        Bytes fields;
        size_t body;  // bytes after the packet type
    };
    Bytes f39 = words({wid});
    le16(f39, 0), le16(f39, 0), le16(f39, 3), le16(f39, 5);  // x, y, width 3, height 5
    Bytes f121q = words({wid});
    le16(f121q, 2), le16(f121q, 0);  // query form
    const Case cases[] = {
        {2, {}, 88},      {3, Bytes(24, 0), 4},  {4, Bytes(12, 0), 4},   {6, {}, 4},
        {7, words({0}), 4}, {8, words({wid}), 40}, {16, words({0}), 68},   {17, words({0}), 296},
        {39, f39, 15},    {45, {}, 1028},        {46, words({0}), 1},     {50, words({0}), 4},
        {61, {}, 4},      {69, Bytes(8, 0), 2},  {71, words({0}), 2},     {72, words({0, 0}), 2},
        {84, words({0}), 1060}, {88, {0, 0}, 4}, {101, words({0}), 4},    {108, {}, 16},
        {121, f121q, 4},  {124, Bytes(8, 0), 4}, {126, {}, 88},           {128, words({0}), 40},
        {143, rectFields(wid, 0, 0, 0, 5, 3), 6},  // rows of 2-bit pixels: (2*5+7)/8 = 2 bytes, 3 rows
    };
    for (const auto &k : cases) {
        c.req(k.op, k.fields);
        Bytes body;
        ASSERT_TRUE(c.reply(int16_t(k.op), body, k.body)) << "opcode " << int(k.op);
    }
    // Replies in several pieces: 74 (16 bytes, then a second unit of type 74
    // with 2), 79 (24-byte record, 16-bit title length 0), 97 (4, count 0).
    Bytes b;
    c.req(74, words({wid}));
    ASSERT_TRUE(c.reply(74, b, 16));
    ASSERT_TRUE(c.reply(74, b, 2));
    c.req(79, words({wid}));
    ASSERT_TRUE(c.reply(79, b, 24 + 2));
    EXPECT_EQ(rd16(b, 24), 0u);
    c.req(97, words({wid}));
    ASSERT_TRUE(c.reply(97, b, 8));
    EXPECT_EQ(rd32(b, 4), 0u);
    // Requests without a reply send nothing back; the stream is still in step.
    c.req(121, Bytes{0, 0, 0, 0, 4, 0, 1, 0});  // set form
    c.req(94, {});
    c.req(87, {});
    ASSERT_TRUE(c.reply(87, b, 4));
    EXPECT_EQ(rd32(b, 0), wid);
}

TEST(EmulatorServer, WindowPropertiesComeBackWithTheirTitle) {
    Emulator e;
    ASSERT_TRUE(e.start({"--no-shm"}));
    Client c;
    ASSERT_TRUE(c.open(e.socket));
    uint32_t wid = c.setupWindow(0);
    Bytes f = words({wid, 2 | 1, 16, 0xDEADBEEF, 7, 8, 9});
    f.insert(f.end(), {'h', 'i', 0});  // length 35
    c.req(78, f);
    c.req(79, words({wid}));
    Bytes b;
    ASSERT_TRUE(c.reply(79, b, 24 + 2 + 3));
    EXPECT_EQ(rd32(b, 0), 3u);
    EXPECT_EQ(rd32(b, 4), 16u);
    EXPECT_EQ(rd32(b, 8), 0u);  // the sender's pointer is not echoed
    EXPECT_EQ(rd32(b, 20), 9u);
    EXPECT_EQ(rd16(b, 24), 3u);
    EXPECT_EQ(b[26], 'h');
    EXPECT_EQ(b[28], 0);
}

TEST(EmulatorServer, MalformedInputClosesOnlyThatClient) {
    Emulator e;
    ASSERT_TRUE(e.start({"--no-shm"}));
    struct Case {
        const char *what;
        Bytes bytes;
        const char *reason;
    };
    Bytes short_area = {135, 0, 8, 0, 2, 0, 0, 0};
    Bytes big_area = {135, 0, 24, 0};  // claims 600x800 pixels, carries none
    big_area.resize(24, 0);
    big_area[16] = 0x58, big_area[17] = 0x02, big_area[18] = 0x20, big_area[19] = 0x03;
    const Case cases[] = {
        {"length under 4", {10, 0, 3, 0}, "length 3"},
        {"slot over 65532", {135, 1, 0, 0}, "over 65532"},
        {"largest length", {135, 0, 0xFF, 0xFF}, "over 65532"},
        {"unknown opcode", {200, 0, 4, 0}, "unknown opcode 200"},
        {"opcode no request has", {55, 0, 4, 0}, "unknown opcode 55"},
        {"fixed part cut short", short_area, "fixed part"},
        {"area without its pixels", big_area, "needs 1920000"},
    };
    Client good;
    ASSERT_TRUE(good.open(e.socket));
    for (const auto &k : cases) {
        Client bad;
        ASSERT_TRUE(bad.open(e.socket));
        bad.send(k.bytes);
        EXPECT_TRUE(bad.closedByServer()) << k.what;
        EXPECT_NE(e.stderrText().find(k.reason), std::string::npos) << k.what << ":\n" << e.stderrText();
        good.req(87, {});
        Bytes b;
        ASSERT_TRUE(good.reply(87, b, 4)) << "after " << k.what;
    }
    // One line for each closed client, nothing else about them.
    std::string err = e.stderrText();
    size_t lines = 0;
    for (size_t p = 0; (p = err.find("closing its connection", p)) != std::string::npos; ++p) ++lines;
    EXPECT_EQ(lines, std::size(cases));
    EXPECT_EQ(e.stop(), 0);
}

TEST(EmulatorServer, EventsWaitForTheEventRequestAndGoOnlyToSelectingWindows) {
    Emulator e;
    ASSERT_TRUE(e.start({"--no-shm"}));
    Client c;
    ASSERT_TRUE(c.open(e.socket));
    uint32_t wid = c.setupWindow(0x208102);  // mapping queues an exposure
    EXPECT_TRUE(c.quiet(200));               // nothing before the event wait
    Bytes ev;
    ASSERT_TRUE(c.waitEvent(ev));
    EXPECT_EQ(ev, words({1, wid, 0, 0, 600, 800, 0, 0, 0, 0, 0}));

    // A second window that selected nothing gets no timer events; the first does.
    Bytes f = words({wid});
    le16(f, 0), le16(f, 0), le16(f, 10), le16(f, 10), le32(f, 0), le32(f, 0), le16(f, 0), le16(f, 0);
    c.req(137, f);
    Bytes b;
    ASSERT_TRUE(c.reply(137, b, 4));
    uint32_t quiet_win = rd32(b, 0);
    c.req(98, words({quiet_win, 10}));
    ASSERT_TRUE(c.reply(98, b, 4));
    c.req(98, words({wid, 30}));
    ASSERT_TRUE(c.reply(98, b, 4));
    uint32_t timer = rd32(b, 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.waitEvent(ev));
        EXPECT_EQ(ev, words({21, wid, timer, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    // Destroying the timer stops it: a poll finds nothing (kind 0), and an
    // inspect answers type 24, an empty record and pending 0.
    c.req(99, words({timer}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.req(23, {});
    ASSERT_TRUE(c.reply(22, ev, 44));
    while (rd32(ev, 0) == 21) {  // an expiry that was already queued
        c.req(23, {});
        ASSERT_TRUE(c.reply(22, ev, 44));
    }
    EXPECT_EQ(ev, Bytes(44, 0));
    c.req(24, {});
    ASSERT_TRUE(c.reply(24, ev, 45));
    EXPECT_EQ(ev, Bytes(45, 0));
}

TEST(EmulatorServer, ExposesWindowsWhenShownAndWhenUncovered) {
    Emulator e;
    ASSERT_TRUE(e.start({"--no-shm"}));
    Client c;
    ASSERT_TRUE(c.open(e.socket));
    uint32_t back = c.setupWindow(0x2);  // exposures only
    Bytes ev;
    ASSERT_TRUE(c.waitEvent(ev));
    // A second top-level window over part of it, shown and hidden again.
    Bytes f = words({1});
    le16(f, 50), le16(f, 60), le16(f, 100), le16(f, 40), le32(f, 0), le32(f, 0), le16(f, 0), le16(f, 0);
    c.req(137, f);
    Bytes b;
    ASSERT_TRUE(c.reply(137, b, 4));
    uint32_t front = rd32(b, 0);
    c.req(21, words({front, 0x2}));
    c.req(10, words({front}));
    ASSERT_TRUE(c.waitEvent(ev));
    EXPECT_EQ(ev, words({1, front, 0, 0, 100, 40, 0, 0, 0, 0, 0}));
    c.req(11, words({front}));
    ASSERT_TRUE(c.waitEvent(ev));
    EXPECT_EQ(ev, words({1, back, 50, 60, 100, 40, 0, 0, 0, 0, 0}));
}

TEST(EmulatorServer, OnlyPrintedRectanglesReachThePanelInSixteenGrays) {
    Emulator e;
    ASSERT_TRUE(e.start({"--no-shm", "--screenshot", "shot.png"}));
    Client c;
    ASSERT_TRUE(c.open(e.socket));
    uint32_t wid = c.setupWindow();
    uint32_t gc = createGc(c);
    fillWindow(c, wid, gc, 0x00336699);                   // luma 93 -> level 5 -> 85
    c.req(142, rectFields(0, 0, 100, 200, 50, 20));        // print
    fillWindow(c, wid, gc, 0x00000000);                   // drawn, never printed
    c.req(147, rectFields(0, 0, 300, 300, 10, 10));        // gray
    c.req(148, rectFields(0, 0, 400, 300, 10, 10));        // background gray
    // Other pixel types into a small area, then printed: each pixel pure red
    // (luma 76 -> level 4 -> 68) or mid gray (128 -> level 8 -> 136).
    struct Px {
        uint16_t type;
        Bytes pixel;
        uint8_t gray;
    };
    const Px pxs[] = {
        {4, {0x00, 0x00, 0xFF}, 68},  // 3 bytes: blue, green, red
        {5, {0x00, 0xF8}, 68},        // 5-6-5
        {6, {0x00, 0x7C}, 68},        // 5-5-5
        {7, {0xE0}, 68},              // 3-3-2
        {1, {0x80}, 136},             // one gray byte
        {3, {0x80, 0x80, 0x80, 0x00}, 136},
    };
    int y = 500;
    for (const auto &p : pxs) {
        Bytes f = words({wid, gc});
        le16(f, 10), le16(f, uint32_t(y)), le16(f, 3), le16(f, 1), le16(f, p.type), le16(f, 0);
        for (int i = 0; i < 3; ++i) f.insert(f.end(), p.pixel.begin(), p.pixel.end());  // odd width: padded slot
        c.req(135, f);
        y += 2;
    }
    c.req(142, rectFields(0, 0, 10, 500, 3, 12));
    c.req(87, {});
    Bytes b;
    ASSERT_TRUE(c.reply(87, b, 4));
    Shot s = stopAndShoot(e);
    EXPECT_EQ(s.at(100, 200), 85);
    EXPECT_EQ(s.at(149, 219), 85);
    EXPECT_EQ(s.at(150, 219), 255);  // outside the print: still the blank panel
    EXPECT_EQ(s.at(99, 200), 255);
    EXPECT_EQ(s.at(0, 0), 255);
    EXPECT_EQ(s.at(305, 305), 0x88);
    EXPECT_EQ(s.at(405, 305), 0xCC);
    y = 500;
    for (const auto &p : pxs) {
        EXPECT_EQ(s.at(12, y), p.gray) << "pixel type " << p.type;
        EXPECT_EQ(s.at(13, y), 255);
        y += 2;
    }
}

TEST(EmulatorServer, BitmapsAndFullPrint) {
    Emulator e;
    ASSERT_TRUE(e.start({"--no-shm", "--screenshot", "shot.png"}));
    Client c;
    ASSERT_TRUE(c.open(e.socket));
    uint32_t wid = c.setupWindow();
    uint32_t gc = createGc(c);
    // 134: 17 pixels wide = two 16-bit words a row, leftmost pixel in bit 15.
    Bytes f = rectFields(wid, gc, 8, 4, 17, 2);
    f.insert(f.end(), {0x01, 0x80, 0x00, 0x80,    // row 0: pixels 0, 15, 16
                       0x00, 0x40, 0x00, 0x00});  // row 1: pixel 1
    c.req(134, f);
    c.req(87, {});
    Bytes b;
    ASSERT_TRUE(c.reply(87, b, 4));
    // Full print (141) of a window filled black, into the second run.
    Emulator e2;
    ASSERT_TRUE(e2.start({"--no-shm", "--screenshot", "shot.png"}));
    Client c2;
    ASSERT_TRUE(c2.open(e2.socket));
    uint32_t wid2 = c2.setupWindow();
    fillWindow(c2, wid2, createGc(c2), 0);
    c2.req(141, {});
    c2.req(87, {});
    ASSERT_TRUE(c2.reply(87, b, 4));

    Shot s = stopAndShoot(e);
    EXPECT_EQ(s.at(8, 4), 0);
    EXPECT_EQ(s.at(9, 4), 255);
    EXPECT_EQ(s.at(23, 4), 0);
    EXPECT_EQ(s.at(24, 4), 0);
    EXPECT_EQ(s.at(25, 4), 255);
    EXPECT_EQ(s.at(9, 5), 0);
    EXPECT_EQ(s.at(8, 5), 255);
    Shot full = stopAndShoot(e2);
    EXPECT_EQ(full.at(0, 0), 0);
    EXPECT_EQ(full.at(599, 799), 0);
}

TEST(EmulatorServer, SharedFrameUpdateAndTheSemaphore) {
    test::SysvKeysLock lock;
    test::removeServerIpc();
    Emulator e;
    ASSERT_TRUE(e.start({"--screenshot", "shot.png"}));
    int sem = semget(13436, 1, 0);
    ASSERT_GE(sem, 0);
    EXPECT_EQ(semctl(sem, 0, GETVAL), 1);
    int shm = shmget(567, 131072, 0);
    ASSERT_GE(shm, 0);
    auto *frame = static_cast<uint8_t *>(shmat(shm, nullptr, 0));
    ASSERT_NE(frame, reinterpret_cast<uint8_t *>(-1));

    Client c;
    ASSERT_TRUE(c.open(e.socket));
    uint32_t wid = c.setupWindow();
    struct sembuf take = {0, -1, 0};
    ASSERT_EQ(semop(sem, &take, 1), 0);
    frame[1] = 0x30;                  // pixel (5, 0): level 3
    frame[150 * 10 + 2] = 0x40;       // pixel (8, 10): level 1
    frame[150 * 10 + 3] = 0x80;       // pixel (12, 10) level 2, outside the update below
    c.req(139, rectFields(wid, 0, 0, 0, 12, 11));
    int value = 0;
    for (int i = 0; i < 200 && (value = semctl(sem, 0, GETVAL)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(value, 1);  // given back after the read
    // A frame update from a client that did not take it leaves it at 1.
    c.req(139, rectFields(wid, 0, 0, 0, 1, 1));
    c.req(87, {});
    Bytes b;
    ASSERT_TRUE(c.reply(87, b, 4));
    EXPECT_EQ(semctl(sem, 0, GETVAL), 1);
    shmdt(frame);
    c.close();

    Shot s = stopAndShoot(e);
    EXPECT_EQ(s.at(5, 0), 0);
    EXPECT_EQ(s.at(4, 0), 255);
    EXPECT_EQ(s.at(8, 10), 170);
    EXPECT_EQ(s.at(12, 10), 255);
    // Both objects are gone after the exit.
    EXPECT_LT(semget(13436, 1, 0), 0);
    EXPECT_LT(shmget(567, 0, 0), 0);
}

TEST(EmulatorServer, RefusesToStartOverAnotherServersObjects) {
    test::SysvKeysLock lock;
    test::removeServerIpc();
    int sem = -1, shm = -1;
    ASSERT_TRUE(test::createServerIpc(&sem, &shm));
    Emulator e;
    EXPECT_FALSE(e.start({}));
    EXPECT_EQ(e.stop(0), -1);  // already gone
    std::string err = e.stderrText();
    EXPECT_NE(err.find("13436"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Its objects were left alone.
    EXPECT_EQ(semget(13436, 1, 0), sem);
    test::removeServerIpc();
}

TEST(EmulatorServer, SurvivesRandomRequests) {
    // Requests with random opcodes, lengths and fields (a fixed sequence):
    // the emulator answers or closes each client, and keeps serving.
    Emulator e;
    ASSERT_TRUE(e.start({"--no-shm", "--screenshot", "shot.png"}));
    uint32_t seed = 2024;
    auto next = [&] {
        seed = seed * 1103515245 + 12345;
        return seed >> 8;
    };
    for (int round = 0; round < 60; ++round) {
        Client c;
        ASSERT_TRUE(c.open(e.socket));
        c.setupWindow();
        for (int i = 0; i < 20; ++i) {
            size_t len = 4 + next() % 64;
            if (next() % 8 == 0) len = next() % 70000;  // sometimes nonsense
            Bytes b(std::max<size_t>(4, (len + 3) & ~size_t(3)));
            for (auto &x : b) x = uint8_t(next());
            b[0] = uint8_t(next() % 152);
            b[1] = uint8_t(len >> 16);
            b[2] = uint8_t(len);
            b[3] = uint8_t(len >> 8);
            c.send(b);
        }
    }
    Client good;
    ASSERT_TRUE(good.open(e.socket));
    good.req(87, {});
    Bytes b;
    EXPECT_TRUE(good.reply(87, b, 4));
    EXPECT_EQ(e.stop(), 0) << e.stderrText();
}
