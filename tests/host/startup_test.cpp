// Start-up of the real davok executable: the window set-up on the wire, the
// first update, script loading and its error reports, signals, DAVOK_ROOT.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "host_fixture.h"

namespace test {
namespace {

Bytes bytes(std::initializer_list<uint32_t> b) {
    Bytes out;
    // Keeps only the low byte of each value, so a request can be written as a list of plain
    // numbers.
    for (uint32_t v : b) out.push_back(uint8_t(v));
    return out;
}

Bytes head(uint8_t op, uint16_t len) {
    Bytes b{op, 0};
    // Every request starts with its opcode, a zero byte, and its total length in bytes as a
    // little-endian 16-bit value.
    le16(b, len);
    return b;
}

Bytes idRequest(uint8_t op, uint32_t id) {
    Bytes b = head(op, 8);
    le32(b, id);
    return b;
}

Bytes idValueRequest(uint8_t op, uint32_t id, uint32_t value) {
    Bytes b = head(op, 12);
    le32(b, id);
    le32(b, value);
    return b;
}

TEST_F(HostTest, SetUpFirstUpdateAndShutdownOnTheWire) {
    script("davok.lua", kLoggingHandler);
    script("app.lua",
           "print(davok.platform, davok.executable_path, davok.executable_dir, davok.script_path,\n"
           "      davok.script_dir, davok.init_script_path)\n");
    // The extra command-line arguments must change nothing this test checks.
    start(true, {"--ignored", "argument"});
    auto rs = server_->requests();

    // The opening message is opcode 0, length 8, followed by the host's process id.
    Bytes opening = head(0, 8);
    le32(opening, uint32_t(host_->pid()));
    EXPECT_EQ(server_->opening(), opening);

    // Window set-up, field by field.
    Bytes create = head(137, 28);
    le32(create, 1);
    le16(create, 0), le16(create, 0), le16(create, 600), le16(create, 800);
    le32(create, 0xFFFFFFFF), le32(create, 0), le16(create, 0);
    Bytes props = head(78, 32);
    for (uint32_t w : {0x42u, 1u, 16u, 0u, 0u, 0u, 0u}) le32(props, w);
    Bytes move = head(14, 12);
    le32(move, 0x42), le16(move, 0), le16(move, 0);
    // The eleven set-up requests, in this order. 0x31, 0x42 and 0x53 are the server's default ids
    // for the focus, the new window and the GC, so each request must carry the id the server
    // answered with.
    std::vector<Bytes> setup = {
        head(87, 4),
        idRequest(11, 0x31),
        create,
        head(127, 4),
        idValueRequest(33, 0x53, 0xFF000000),
        idValueRequest(34, 0x53, 0xFFFFFFFF),
        props,
        idValueRequest(21, 0x42, 0x208102),
        move,
        idRequest(10, 0x42),
        idRequest(18, 0x42),
    };
    // The eleven set-up requests, thirty bands and the print come first, then one more request
    // (index 42) before any event.
    ASSERT_GE(rs.size(), setup.size() + 32);
    for (size_t i = 0; i < setup.size(); i++) {
        Bytes got = rs[i].bytes;
        if (rs[i].opcode == 137) got.resize(26);  // bytes 26-27 are padding with no set value
        EXPECT_EQ(got, setup[i]) << "set-up request " << i;
    }

    // The first update: the whole black buffer in 30 bands, then the print.
    for (size_t band = 0; band < 30; band++) {
        const Bytes &b = rs[11 + band].bytes;
        // The 800 rows split into bands of 27: 29 full bands cover rows 0-782, and the last holds
        // the 17 rows 783-799.
        uint32_t rows = band < 29 ? 27 : 17;
        // The length counts header and pixels. A full band is 24 + 2400 x 27 = 64824 bytes, which
        // still fits the 16-bit field.
        Bytes fields = head(135, uint16_t(24 + 2400 * rows));
        le32(fields, 0x42), le32(fields, 0x53);
        le16(fields, 0), le16(fields, uint32_t(27 * band)), le16(fields, 600), le16(fields, rows), le16(fields, 0);
        ASSERT_EQ(b.size(), 24 + 2400 * rows) << "band " << band;
        // Only the first 22 header bytes are compared; bytes 22-23 are not checked.
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 22), fields) << "band " << band;
        // The first update sends an all-black buffer, so every pixel byte is zero.
        EXPECT_EQ(std::count(b.begin() + 24, b.end(), 0), long(2400 * rows)) << "band " << band;
    }
    // The print after the bands: opcode 142, length 20, zero fields, then 600 (0x258) and 800
    // (0x320) as little-endian 16-bit values.
    EXPECT_EQ(rs[41].bytes, bytes({142, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x58, 2, 0x20, 3}));
    // Index 42 is the four-byte opcode 22 request that the longest-root test waits for before
    // sending its key.
    EXPECT_EQ(rs[42].bytes, head(22, 4));

    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0) << host_->stderrText();
    ASSERT_TRUE(server_->waitForClose());
    rs = server_->requests();
    // Key 40 adds nothing before teardown: the 43 earlier requests plus the five teardown requests
    // make 48.
    ASSERT_EQ(rs.size(), 48u) << summary(rs);
    std::vector<Bytes> teardown = {idRequest(5, 0x42), idRequest(9, 0x53), idRequest(10, 0x31),
                                   idRequest(18, 0x31), head(1, 4)};
    for (size_t i = 0; i < teardown.size(); i++) EXPECT_EQ(rs[43 + i].bytes, teardown[i]) << "teardown " << i;

    std::string r = root_ + "/";
    // Paths are absolute under the root, and directory values end with a slash. script_path is the
    // application script, while init_script_path is davok.lua.
    EXPECT_EQ(log(), (std::vector<std::string>{">> kolvar", ">> " + r + "davok.exe.fb2", ">> " + r, ">> " + r + "app.lua",
                                               ">> " + r, ">> " + r + "davok.lua", ">> 0,123,40,0", ">> 0,125,0,0"}));
    EXPECT_EQ(host_->stderrText(), "");
}

// Each load failure: what standard error shows, whether the application
// script ran, and that the main loop starts with the full update regardless.
struct LoadCase {
    const char *name;
    const char *init;  // null: no file
    const char *app;   // null: no file
    const char *stderr_text;  // with R for the root directory; a trailing '*' matches any rest
    bool app_runs;
    int quit_status;  // after key 40: 0, or 1 when no handler exists
};

const char *kApp = "print('app ran')\n";
const char *kHandler = "function davok_handle_event(a, c, v, d) print(c) end\n";

// A missing init script or a syntax error leaves no handler, so key 40 gives status 1. An error
// raised after the handler is defined keeps the handler, so those cases quit with 0. Replacing the
// debug global drops the traceback.
const LoadCase kLoadCases[] = {
    {"missing_init", nullptr, kApp, "davok: cannot open R/davok.lua: No such file or directory\n", false, 1},
    {"missing_app", kHandler, nullptr, "davok: cannot open R/app.lua: No such file or directory\n", false, 0},
    {"syntax_error", "local x = 1\nx = = 2\n", kApp, "davok: R/davok.lua:2: unexpected symbol near '='\n", false, 1},
    {"error_table", "function davok_handle_event() end\nerror({})\n", kApp, "davok: (error object is not a string)\n",
     false, 0},
    {"error_nil", "function davok_handle_event() end\nerror(nil)\n", kApp, "", false, 0},
    {"error_number", "function davok_handle_event() end\nerror(42, 0)\n", kApp, "davok: 42\nstack traceback:\n*", false,
     0},
    {"traceback", "function davok_handle_event() end\nlocal function f() error('boom') end\nf()\n", kApp,
     "davok: R/davok.lua:2: boom\nstack traceback:\n\t[C]: in function 'error'\n*", false, 0},
    {"debug_replaced", "function davok_handle_event() end\ndebug = 1\nerror('boom')\n", kApp,
     "davok: R/davok.lua:3: boom\n", false, 0},
    {"app_error", kHandler, "print('app ran')\nerror('late')\n", "davok: R/app.lua:2: late\nstack traceback:\n*", true,
     0},
    {"clean", kHandler, kApp, "", true, 0},
};

// Lets gtest output show the case name rather than the structure's raw bytes.
void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class LoadTest : public HostTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, ReportsAndGoesOnToTheMainLoop) {
    const LoadCase &c = GetParam();
    if (c.init) script("davok.lua", c.init);
    if (c.app) script("app.lua", c.app);
    writeFile(root_ + "/davok_debug.txt", "old log\n");
    start();
    // Whatever failed while loading, the set-up and the full first update are still sent.
    EXPECT_EQ(summary(server_->requests()), kSetupSummary + " " + kFirstUpdate);

    std::string expected = c.stderr_text;
    // Left to right, past each replacement: the root's random name may itself hold "R/".
    for (size_t at = 0; (at = expected.find("R/", at)) != std::string::npos; at += root_.size())
        expected.replace(at, 1, root_);
    std::string err = host_->stderrText();
    // A trailing '*' means only the text before it must match, which covers tracebacks whose later
    // frames vary.
    if (!expected.empty() && expected.back() == '*') {
        expected.pop_back();
        EXPECT_EQ(err.substr(0, expected.size()), expected);
    } else {
        EXPECT_EQ(err, expected);
    }

    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), c.quit_status);
    auto lines = log();
    bool ran = std::find(lines.begin(), lines.end(), ">> app ran") != lines.end();
    EXPECT_EQ(ran, c.app_runs);
    // Status 1 comes from a panic when the host calls a handler that was never defined.
    if (c.quit_status == 1) {
        EXPECT_NE(host_->stderrText().find("PANIC: unprotected error in call to Lua API (attempt to call a nil value)\n"),
                  std::string::npos);
        // With no init script, or when the app never ran, nothing was printed, and the old log
        // survives untouched.
        if (!c.init || !c.app_runs) {
            EXPECT_EQ(readFile(root_ + "/davok_debug.txt"), "old log\n");
        }
    }
}

// Test names are taken from the case names.
INSTANTIATE_TEST_SUITE_P(Scripts, LoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostTest, ScriptsShareGlobalsAndSeeTheirPaths) {
    script("davok.lua", std::string(kLoggingHandler) + "shared = davok.init_script_path\n");
    script("app.lua", "print(shared, davok.script_path)\n");
    start();
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0);
    auto lines = log();
    ASSERT_GE(lines.size(), 2u);
    // The global set in davok.lua is still visible in app.lua, and each script sees its own path.
    EXPECT_EQ(lines[0], ">> " + root_ + "/davok.lua");
    EXPECT_EQ(lines[1], ">> " + root_ + "/app.lua");
}

TEST_F(HostTest, InterruptAndTerminationSignalsHaveNoEffect) {
    script("davok.lua", kLoggingHandler);
    script("app.lua", "");
    start();
    // The signals are sent after start-up, and the run must go on as if none had arrived.
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) host_->signal(sig);
    // Gives the signals time to be delivered before the keys.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    deliver(keyEvent(65));
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{">> 0,123,65,0", ">> 0,123,40,0", ">> 0,125,0,0"}));
}

TEST_F(HostTest, InterruptDuringLoadingStaysPending) {
    // The script has a shell send SIGINT to the host (the shell's parent)
    // while the script runs: with every signal blocked nothing interrupts it.
    script("davok.lua", std::string(kLoggingHandler) + "os.execute('kill -INT $PPID')\nprint('not interrupted')\n");
    script("app.lua", "print('app ran')\n");
    start();
    deliver(keyEvent(40));
    EXPECT_EQ(host_->wait(), 0);
    // Both scripts ran to the end, and the interrupt left pending never took effect afterwards.
    EXPECT_EQ(log(), (std::vector<std::string>{">> not interrupted", ">> app ran", ">> 0,123,40,0", ">> 0,125,0,0"}));
    EXPECT_EQ(host_->stderrText(), "");
}

struct RootCase {
    const char *name;
    std::string value;
};

void PrintTo(const RootCase &c, std::ostream *os) { *os << c.name; }

class RootTest : public HostTest, public ::testing::WithParamInterface<RootCase> {};

TEST_P(RootTest, UnusableRootIsRefusedBeforeConnecting) {
    HostServer server;
    // Built directly rather than through start(), so DAVOK_ROOT and NXDISPLAY (this test's own
    // server) are the only settings given.
    HostProcess host({}, {{"DAVOK_ROOT", GetParam().value.c_str()}, {"NXDISPLAY", server.path().c_str()}});
    EXPECT_EQ(host.wait(), 1);
    std::string err = host.stderrText();
    // The report starts with 'davok: DAVOK_ROOT ' and is exactly one line.
    EXPECT_EQ(err.rfind("davok: DAVOK_ROOT ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The server never got an opening message, so the root is checked before connecting.
    EXPECT_TRUE(server.opening().empty());
}

// The too-long root has 241 characters, two more than the 239 accepted below.
INSTANTIATE_TEST_SUITE_P(Root, RootTest,
                         ::testing::Values(RootCase{"relative", "scripts/here"}, RootCase{"empty", ""},
                                           RootCase{"too_long", "/" + std::string(240, 'd')}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostTest, LongestRootThatFitsIsAccepted) {
    // 239 characters plus the "/" added by the host plus "davok_debug.txt" fill 255 bytes.
    std::string deep = root_;
    while (deep.size() < 239) deep += "/" + std::string(std::min<size_t>(60, 238 - deep.size()), 'd');
    ASSERT_EQ(deep.size(), 239u);
    std::filesystem::create_directories(deep);
    writeFile(deep + "/davok.lua", std::string(kLoggingHandler) + "print(davok.init_script_path)\n");
    HostServer server;
    HostProcess host({}, {{"DAVOK_ROOT", deep.c_str()}, {"NXDISPLAY", server.path().c_str()}});
    // Opcode 22 shows start-up reached that request, so the key goes to a running loop. No app.lua
    // exists in this directory.
    ASSERT_TRUE(server.waitForOpcode(22)) << host.stderrText();
    server.sendEvent(keyEvent(40));
    EXPECT_EQ(host.wait(), 0) << host.stderrText();
    // The log at the full 255-byte path was written and holds the init path and the two handler
    // lines.
    EXPECT_EQ(readFile(deep + "/davok_debug.txt"), ">> " + deep + "/davok.lua\n>> 0,123,40,0\n>> 0,125,0,0\n");
}

}  // namespace
}  // namespace test
