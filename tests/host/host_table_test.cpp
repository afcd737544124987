// The host table and print, driven by scripts in the real davok executable.
#include <filesystem>

#include "host_fixture.h"

namespace test {
namespace {

// ">> <type>:<address>", the address as printf's %p writes it.
bool isAddressLine(const std::string &line, const std::string &type) {
    std::string prefix = ">> " + type + ":0x";
    // At least one character must follow "0x"; a line that stops right after the prefix is
    // refused.
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size()) return false;
    // Every remaining character must be a lowercase hex digit, so ">> table:0x1f" passes but ">>
    // table:0x1F" and ">> table:0x1f " do not.
    return line.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

TEST_F(HostTest, InvalidateArgumentCounts) {
    script("davok.lua", kLoggingHandler);
    script("app.lua",
           "davok.invalidate()\n"
           "davok.invalidate({})\n"
           "davok.invalidate(1, 2)\n"
           "davok.invalidate(1, 2, 3)\n"
           "davok.invalidate(10, 20, 110, 70)\n"
           "davok.invalidate(1, 2, 3, 4, 5)\n"
           "davok.invalidate('10', 20.9, 110.9, '70')\n"   // numeric text counts; truncation toward zero
           "davok.invalidate('a', {}, nil, true)\n"       // non-numbers count as 0
           "davok.invalidate(0, 0, 601, 800)\n");         // refused by the print, copy still sent
    start();
    // Six of the nine calls copy the buffer in thirty bands (A30). Two whole-screen prints come
    // before the first rectangle. The corners (10,20,110,70) print as P(10,20,100,50), and the
    // text-and-fraction call truncates to the same rectangle. Non-numbers give P(0,0,0,0). The
    // last copy has no print because x2 of 601 passes the 600-pixel width. The other three calls
    // send nothing.
    EXPECT_EQ(afterSetup(),
              "A30 P(0,0,600,800) A30 P(0,0,600,800) A30 P(10,20,100,50) A30 P(10,20,100,50) A30 P(0,0,0,0) A30 " +
                  kFirstUpdate);
    // The refused print shows only as this one line on standard error, and the run carries on.
    EXPECT_EQ(host_->stderrText(), "GrPartialPrint_Teskel: Partial print area not in the screen.\n");
    // Key 40 ends the run, and the host exits with status 0.
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0);
}

TEST_F(HostTest, InvalidateFromAnEventCall) {
    script("davok.lua",
           "function davok_handle_event(a, c, v, d)\n"
           "  if c == 123 then davok.invalidate(100, 200, 300, 400) end\n"
           "end\n");
    script("app.lua", "");
    start();
    deliver(keyEvent(65));
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0);
    // Each key call's copy and print go out before the next event wait W. Corners (100,200) to
    // (300,400) give a 200 by 200 print, once for key 65 and once for key 40, since both arrive as
    // code 123.
    EXPECT_EQ(afterSetup(), kFirstUpdate + " A30 P(100,200,200,200) W A30 P(100,200,200,200) " + kShutdownSummary);
}

TEST_F(HostTest, TimersStartAndStop) {
    // The server answers timer creations with 0x101, 0x80000102, 0x103, 0x104, ...
    script("davok.lua", kLoggingHandler);
    script("app.lua",
           "davok.start_timer(500)\n"          // one argument: nothing
           "davok.start_timer(nil, 500)\n"     // 0x101
           "davok.start_timer(1, 500.7)\n"     // 0x80000102; the first is forgotten
           "davok.stop_timer()\n"              // no argument: nothing
           "davok.stop_timer(0)\n"             // destroys 0x80000102
           "davok.stop_timer('x')\n"           // none running: destroy request for 0
           "davok.start_timer(1, '250')\n"
           "davok.start_timer(1, -2.9)\n"
           "davok.start_timer(1, {})\n");
    start();
    // Traced: 500.7 truncates to 500. stop_timer(0) destroys the latest id, although 0x101 itself
    // is never destroyed. The next stop finds no timer and sends a destroy for 0. '250' converts
    // from text, -2.9 truncates toward zero to -2, and a table counts as 0.
    EXPECT_EQ(afterSetup(), "T+500 T+500 T-80000102 T-0 T+250 T+-2 T+0 " + kFirstUpdate);
    // Request 11 is the first after the eleven set-up requests: opcode 98, length 12, then window
    // id 0x42 and the period 500, little-endian.
    Bytes create{98, 0, 12, 0};
    le32(create, 0x42);
    le32(create, 500);
    EXPECT_EQ(server_->requests()[11].bytes, create);
    deliver(timerEvent(0x80000102));
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0);
    // The timer event reaches the handler as code 126, with the id as an unsigned number:
    // 0x80000102 = 2147483906.
    EXPECT_EQ(log(), (std::vector<std::string>{">> 0,126,2147483906,0", ">> 0,123,40,0", ">> 0,125,0,0"}));
}

TEST_F(HostTest, DoNothingFunctionsAcceptAnythingAndReturnNothing) {
    script("davok.lua", kLoggingHandler);
    script("app.lua",
           "for _, name in ipairs({'os_shell', 'os_netConnect', 'os_netDisconnect', 'sent_socket_events',\n"
           "    'sent_socket_read_events', 'sent_socket_write_events', 'stop_socket_events',\n"
           "    'invalidate', 'post_quit', 'start_timer', 'stop_timer'}) do\n"
           "  print(name, select('#', davok[name](1, 2, 3)))\n"
           "end\n");
    start();
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0);
    auto lines = log();
    // Each of the eleven names gives a name line and a count line (22 lines), plus the key-40 and
    // quit lines: 24.
    ASSERT_EQ(lines.size(), 24u);
    // Odd lines hold select('#', ...), so every function returns no values.
    for (size_t i = 0; i < 11; i++) EXPECT_EQ(lines[2 * i + 1], ">> 0") << lines[2 * i];
    // Three arguments: invalidate sends nothing, start_timer reads its second.
    EXPECT_EQ(afterSetup(), "T+2 T-101 " + kFirstUpdate + " " + kShutdownSummary);
}

TEST_F(HostTest, PrintWritesOneLinePerValueToTheLog) {
    script("davok.lua", kLoggingHandler);
    script("app.lua",
           "print('text', 1, nil, true, {})\n"
           "print()\n"
           "print(1/3, 2^53, false, 'a\\0b', -0.5)\n"
           "print(print)\n");
    // The stale content must not show up in the log, because the run's first print starts the file
    // afresh.
    writeFile(root_ + "/davok_debug.txt", "a previous run\n");
    start();
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0);
    auto lines = log();
    // Thirteen lines: five values, nothing for the empty print, five more, one for the function,
    // then the two handler lines.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{">> text", ">> 1", ">> nil", ">> true"}));
    EXPECT_TRUE(isAddressLine(lines[4], "table")) << lines[4];
    // Numbers keep 14 significant digits, so 2^53 loses its tail. The string stops at its embedded
    // zero byte.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.begin() + 10),
              (std::vector<std::string>{">> 0.33333333333333", ">> 9.007199254741e+15", ">> false", ">> a",
                                        ">> -0.5"}));
    EXPECT_TRUE(isAddressLine(lines[10], "function")) << lines[10];
    // Print writes only to the log file, never to standard output.
    EXPECT_EQ(host_->stdoutText(), "");
}

TEST_F(HostTest, PrintRetriesALogThatCannotBeOpened) {
    std::filesystem::create_directory(root_ + "/davok_debug.txt");  // fopen "w" fails on a directory
    script("davok.lua", kLoggingHandler);
    script("app.lua",
           "print('lost')\n"
           "os.remove(davok.script_dir .. 'davok_debug.txt')\n"
           "print('kept')\n");
    start();
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0);
    // 'lost' is dropped while the log path is a directory. Once os.remove deletes that empty
    // directory, the next print opens the file, so a failed open is retried at each print.
    EXPECT_EQ(log(), (std::vector<std::string>{">> kept", ">> 0,123,40,0", ">> 0,125,0,0"}));
}

}  // namespace
}  // namespace test
