// The main loop of the real davok executable: which events reach the
// script, with which numbers, and how the run ends.
#include <algorithm>

#include "host_fixture.h"

namespace test {
namespace {

TEST_F(HostTest, EventsBecomeScriptCalls) {
    script("davok.lua", kLoggingHandler);
    script("app.lua", "");
    start();
    deliver(keyEvent(65));
    deliver(kindEvent(15));                        // selected, but ignored
    deliver(kindEvent(13));                        // any other kind: ignored
    deliver(kindEvent(0));
    deliver(exposureEvent(0, 0, 600, 800));        // copy, print, then the timer code with x
    deliver(exposureEvent(10, 20, 30, 40));
    deliver(timerEvent(7));
    deliver(timerEvent(0x80000102));                // top bit set: still unsigned
    deliver(keyEvent(0xABCDFFFF));                  // the key is the low 16 bits of word 9
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0) << host_->stderrText();
    ASSERT_TRUE(server_->waitForClose());
    EXPECT_EQ(log(), (std::vector<std::string>{">> 0,123,65,0", ">> 0,126,0,0", ">> 0,126,10,0", ">> 0,126,7,0",
                                               ">> 0,126,2147483906,0", ">> 0,123,65535,0", ">> 0,123,40,0",
                                               ">> 0,125,0,0"}));
    EXPECT_EQ(afterSetup(), kFirstUpdate + " W W W W A30 P(0,0,600,800) W A30 P(10,20,30,40) W W W W " +
                                kShutdownSummary);
}

TEST_F(HostTest, PostQuitEndsTheRunAfterTheCurrentCallButNotAtLoadTime) {
    // The handler replaces itself during a call: the next event finds the new one.
    script("davok.lua",
           "davok.post_quit()\n"
           "function davok_handle_event(a, c, v, d)\n"
           "  print('first ' .. c .. ' ' .. v)\n"
           "  function davok_handle_event(a, c, v, d)\n"
           "    print('second ' .. c .. ' ' .. v)\n"
           "    if v == 66 then davok.post_quit(); print('still in the call') end\n"
           "  end\n"
           "end\n");
    script("app.lua", "davok.post_quit()\n");
    start();
    deliver(keyEvent(65));
    deliver(keyEvent(66));
    EXPECT_EQ(host_->wait(), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{">> first 123 65", ">> second 123 66", ">> still in the call",
                                               ">> second 125 0"}));
    EXPECT_EQ(afterSetup(), kFirstUpdate + " W " + kShutdownSummary);
}

TEST_F(HostTest, ErrorInHandlerPanicsWithStatusOneAndKeepsTheLog) {
    script("davok.lua",
           "function davok_handle_event(a, c, v, d)\n"
           "  print('before')\n"
           "  error('bad key ' .. v)\n"
           "end\n");
    script("app.lua", "");
    start();
    server_->sendEvent(keyEvent(65));
    EXPECT_EQ(host_->wait(), 1);
    EXPECT_EQ(host_->stderrText(),
              "PANIC: unprotected error in call to Lua API (" + root_ + "/davok.lua:3: bad key 65)\n");
    EXPECT_EQ(log(), std::vector<std::string>{">> before"});
    ASSERT_TRUE(server_->waitForClose());
    EXPECT_EQ(afterSetup(), kFirstUpdate);  // no teardown requests
}

TEST_F(HostTest, ErrorEventEndsTheRunThroughTheDisplayClient) {
    script("davok.lua", kLoggingHandler);
    script("app.lua", "");
    start();
    // Text "oops" at offset 4, code 1 (bad window id) at 32, value 7 at 36.
    server_->sendEvent({0xFFFFFFFF, 0x73706F6F, 0, 0, 0, 0, 0, 0, 1, 7, 0});
    EXPECT_EQ(host_->wait(), 1);
    std::string err = host_->stderrText();
    EXPECT_NE(err.find(": Error (oops) Bad window id: 7\n"), std::string::npos) << err;
    EXPECT_EQ(readFile(root_ + "/davok_debug.txt"), "");  // no script call
}

TEST_F(HostTest, LostServerEndsTheRunWithStatusOne) {
    script("davok.lua", kLoggingHandler);
    script("app.lua", "");
    start();
    server_.reset();
    EXPECT_EQ(host_->wait(), 1);
    EXPECT_NE(host_->stderrText().find("nxclient: lost connection to Nano-X server\n"), std::string::npos);
}

}  // namespace
}  // namespace test
