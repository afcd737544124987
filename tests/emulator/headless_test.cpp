// Headless runs: scripted input, the virtual clock, recording, and the
// comparison of the final panel with an expected screenshot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu_harness.h"

using namespace emutest;

namespace {

// Each value becomes 4 little-endian bytes.
Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes b;
    for (uint32_t w : ws) le32(b, w);
    return b;
}

// What a client saw: "k<value>" for a key, "t<timer id>" for a timer.
std::vector<std::string> runScriptedClient(Emulator &e, uint32_t &t1, uint32_t &t2) {
    std::vector<std::string> seen;
    Client c;
    if (!c.open(e.socket)) return seen;
    uint32_t wid = c.setupWindow(0x208100);  // keys and timers, no exposures
    Bytes b;
    // Opcode 98 takes a window id and a period in ms; its 4-byte reply is the timer id.
    c.req(98, words({wid, 100}));
    if (!c.reply(98, b, 4)) return seen;
    t1 = rd32(b, 0);
    c.req(98, words({wid, 300}));
    if (!c.reply(98, b, 4)) return seen;
    t2 = rd32(b, 0);
    Bytes ev;
    // Event kind is the word at 0; a key's value is 16 bits at 36 and a timer's id is at 8. Key 40
    // is the last scripted key, so it ends the loop; a timeout or close also ends it.
    while (c.waitEvent(ev)) {
        if (rd32(ev, 0) == 8) {
            seen.push_back("k" + std::to_string(rd16(ev, 36)));
            if (rd16(ev, 36) == 40) break;
        } else if (rd32(ev, 0) == 21) {
            seen.push_back("t" + std::to_string(rd32(ev, 8)));
        }
    }
    return seen;
}

}  // namespace

TEST(EmulatorHeadless, VirtualClockRunsTimersAndKeysInAFixedOrder) {
    // Keys at 0, 250 and 1000 ms; timers of 100 and 300 ms.  At equal times
    // keys come before timers, and timers in the order they were created.
    std::vector<std::string> runs[2];
    uint32_t t1 = 0, t2 = 0;
    // Runs the same script twice so the final check can show the emulated order does not vary
    // between runs.
    for (auto &seen : runs) {
        Emulator e;
        e.makeDir();
        // Comments, a trailing comment and a blank line must be accepted; the expected recording
        // drops them all.
        writeFile(e.path("keys.txt"), "# a comment\n0 key 25\n250 key 26   # trailing comment\n\n1000 key 40\n");
        ASSERT_TRUE(e.start({"--no-shm", "--virtual-clock", "--keys", "keys.txt", "--record", "rec.txt",
                             "--exit-when-idle"}));
        seen = runScriptedClient(e, t1, t2);
        // Signal 0: no signal is sent, because --exit-when-idle ends the run once the client
        // leaves.
        EXPECT_EQ(e.stop(0), 0) << e.stderrText();
        EXPECT_EQ(readFile(e.path("rec.txt")),
                  "# davok-emulator input, replay with --replay\n0 key 25\n250 key 26\n1000 key 40\n");
    }
    auto t = [](uint32_t id) { return "t" + std::to_string(id); };
    // Timeline: 0 k25; 100, 200 t1; 250 k26; 300 t1 t2; 400, 500 t1; 600 t1 t2; 700, 800 t1; 900
    // t1 t2; at 1000 k40 comes before t1's expiry and ends the loop.
    std::vector<std::string> want = {"k25",  t(t1), t(t1),  "k26",  t(t1), t(t2),  t(t1), t(t1),
                                     t(t1),  t(t2), t(t1),  t(t1),  t(t1), t(t2),  "k40"};
    EXPECT_EQ(runs[0], want);
    EXPECT_EQ(runs[1], runs[0]);
}

namespace {

// Draws a full-screen colour, prints it, and leaves; the emulator, told to
// exit when idle, ends by itself.
int paintAndLeave(const std::vector<std::string> &args, uint32_t colour, Emulator &e) {
    if (!e.start(args)) return -1;
    Client c;
    if (!c.open(e.socket)) return -1;
    uint32_t wid = c.setupWindow();
    // Opcode 127 has no fields; its 4-byte reply is used as the gc id for the fill.
    c.req(127, {});
    Bytes b;
    if (!c.reply(127, b, 4)) return -1;
    fillWindow(c, wid, rd32(b, 0), colour);
    Bytes print = words({0, 0});
    le16(print, 0), le16(print, 0), le16(print, 600), le16(print, 400);  // top half only
    c.req(142, print);
    // Closing the connection leaves the emulator idle, so it exits on its own and stop(0) only
    // collects the status.
    c.close();
    return e.stop(0);
}

}  // namespace

TEST(EmulatorHeadless, ExpectComparesTheFinalPanel) {
    Emulator ref;
    ASSERT_EQ(paintAndLeave({"--no-shm", "--exit-when-idle", "--screenshot", "ref.png"}, 0x404040, ref), 0)
        << ref.stderrText();

    Emulator same;
    same.makeDir();
    ASSERT_EQ(paintAndLeave({"--no-shm", "--exit-when-idle", "--expect", ref.path("ref.png"), "--diff", "diff.png"},
                            0x404040, same),
              0)
        << same.stderrText();
    // An identical panel leaves diff.png empty or absent, since readFile gives "" for both.
    EXPECT_TRUE(readFile(same.path("diff.png")).empty());

    Emulator other;
    other.makeDir();
    ASSERT_EQ(paintAndLeave({"--no-shm", "--exit-when-idle", "--expect", ref.path("ref.png"), "--diff", "diff.png"},
                            0x000000, other),
              2);
    std::string err = other.stderrText();
    EXPECT_NE(err.find("differs from"), std::string::npos) << err;
    // Only the printed top half changed: 600 * 400 = 240000 pixels.
    EXPECT_NE(err.find("240000 pixels (x 0-599, y 0-399)"), std::string::npos) << err;
    Bytes diff;
    int w = 0, h = 0;
    ASSERT_TRUE(readPng(other.path("diff.png"), diff, w, h));
    EXPECT_EQ(w, 600);
    // Pixel 0 is in the changed top half and row 500 is in the unprinted bottom half, so their
    // diff values must differ.
    EXPECT_NE(diff[0], diff[size_t(600) * 500]);  // changed pixels stand out from the rest

    // --tolerance: 0x555555 prints one gray level above 0x404040, 0x666666 two.
    struct Case {
        const char *tolerance;
        uint32_t colour;
        int status;
    };
    for (const Case &c : {Case{"1", 0x555555, 0}, Case{"1", 0x666666, 2}, Case{"0", 0x555555, 2}}) {
        Emulator near;
        near.makeDir();
        EXPECT_EQ(paintAndLeave({"--no-shm", "--exit-when-idle", "--expect", ref.path("ref.png"), "--tolerance",
                                 c.tolerance, "--diff", "diff.png"},
                                c.colour, near),
                  c.status)
            << "tolerance " << c.tolerance << ", colour " << std::hex << c.colour << ": " << near.stderrText();
    }
}

TEST(EmulatorHeadless, UntilEndsARunAtAnEmulatedTime) {
    Emulator e;
    ASSERT_TRUE(e.start({"--no-shm", "--virtual-clock", "--until", "5000", "--trace", "trace.txt"}));
    Client c;
    ASSERT_TRUE(c.open(e.socket));
    uint32_t wid = c.setupWindow(0x200000);
    // With period 1000 and --until 5000, the client should see five expiries before the emulator
    // closes the connection.
    c.req(98, words({wid, 1000}));
    Bytes b, ev;
    ASSERT_TRUE(c.reply(98, b, 4));
    int timers = 0;
    while (c.waitEvent(ev, 10000)) ++timers;  // until the emulator closes the connection
    EXPECT_EQ(timers, 5);
    EXPECT_EQ(e.stop(0), 0);
    std::string trace = readFile(e.path("trace.txt"));
    // Times are those of the emulated clock; the client number depends on
    // how many connections came before.
    EXPECT_THAT(trace, testing::ContainsRegex("\n0 client=[0-9]+ op=98 nxCreateTimer len=12 wid=" +
                                              std::to_string(wid) + " period=1000\n"));
    // The last traced request is the wait sent at emulated time 4000, and it ends the file.
    EXPECT_THAT(trace, testing::ContainsRegex("\n4000 client=[0-9]+ op=22 waitEvent len=4\n$"));
}

TEST(EmulatorHeadless, BadOptionsAndInputFilesGiveOneClearLine) {
    struct Case {
        std::vector<std::string> args;
        std::string keys;
        const char *message;
    };
    const Case cases[] = {
        {{"--frobnicate"}, "", "unknown option '--frobnicate'"},
        {{"--http", "port"}, "", "--http needs a port number"},
        {{"--keys", "keys.txt"}, "10 key\n", "keys.txt:1: expected 'key <value 0-65535>'"},
        {{"--keys", "keys.txt"}, "10 key 70000\n", "keys.txt:1:"},
        {{"--keys", "keys.txt"}, "20 key 1\n10 key 2\n", "keys.txt:2: times must not decrease"},
        {{"--keys", "keys.txt"}, "soon key 1\n", "keys.txt:1: expected a time"},
        {{"--keys", "missing.txt"}, "", "cannot open input file missing.txt"},
    };
    for (const auto &k : cases) {
        Emulator e;
        e.makeDir();
        // Only cases with contents get a file, so missing.txt stays absent.
        if (!k.keys.empty()) writeFile(e.path("keys.txt"), k.keys);
        std::vector<std::string> args = {"--no-shm"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        // Each bad input makes the emulator exit before its socket listens, so start() returns
        // false.
        EXPECT_FALSE(e.start(args));
        std::string err = e.stderrText();
        EXPECT_NE(err.find(k.message), std::string::npos) << err;
        // Exactly one newline: the message alone, with nothing else on stderr.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}
