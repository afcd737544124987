// Window, drawing and timer requests against a peer on a real Unix socket.
// Expected bytes are written out by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "client_session.h"
#include "nxclient.h"

using test::Bytes;
using test::ClientSession;
using test::header;
using test::le16;
using test::le32;

namespace {

struct SimpleCase {
    const char *name;
    std::function<void()> call;
    Bytes expected;
};

// Each call must leave exactly its request waiting in the client buffer, and drain must then hand
// back the same bytes. For example, move packs -1 and 300 as 16-bit little-endian values FF FF and
// 2C 01 after the opcode, the length and the window id.
TEST(Requests, FixedRequestsAreBufferedThenSentAsWritten) {
    ClientSession s(test::Frame::Any);
    const SimpleCase cases[] = {
        {"destroy window", [] { nxDestroyWindow(0x01020304); }, {5, 0, 8, 0, 4, 3, 2, 1}},
        {"destroy gc", [] { nxDestroyGC(7); }, {9, 0, 8, 0, 7, 0, 0, 0}},
        {"map", [] { nxMapWindow(2); }, {10, 0, 8, 0, 2, 0, 0, 0}},
        {"unmap", [] { nxUnmapWindow(3); }, {11, 0, 8, 0, 3, 0, 0, 0}},
        {"move", [] { nxMoveWindow(6, -1, 300); }, {14, 0, 12, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0x2C, 0x01}},
        {"focus", [] { nxSetFocus(4); }, {18, 0, 8, 0, 4, 0, 0, 0}},
        {"select", [] { nxSelectEvents(6, 0x208102); }, {21, 0, 12, 0, 6, 0, 0, 0, 0x02, 0x81, 0x20, 0x00}},
        {"foreground", [] { nxSetForeground(8, 0xFF000000); }, {33, 0, 12, 0, 8, 0, 0, 0, 0, 0, 0, 0xFF}},
        {"background", [] { nxSetBackground(8, 0xFFFFFFFF); }, {34, 0, 12, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"destroy timer", [] { nxDestroyTimer(0x55); }, {99, 0, 8, 0, 0x55, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        EXPECT_EQ(test::pendingBytes(), c.expected.size()) << "sent before a flush point";
        EXPECT_EQ(s.drain(), c.expected);
    }
}

// The opcode lets the peer queue a matching reply before the call is made.
struct ReplyCase {
    const char *name;
    int16_t opcode;
    std::function<uint32_t()> call;
    Bytes expected;
};

// The timer interval 500 appears as F4 01, and the window's 600 and 800 appear as 58 02 and 20 03.
// The window request declares a length of 28, but only its first 26 bytes are listed here.
std::vector<ReplyCase> replyCases() {
    return {
        {"get focus", 87, [] { return nxGetFocus(); }, {87, 0, 4, 0}},
        {"create timer", 98, [] { return nxCreateTimer(9, 500); }, {98, 0, 12, 0, 9, 0, 0, 0, 0xF4, 0x01, 0, 0}},
        {"create gc", 127, [] { return nxCreateGC(); }, {127, 0, 4, 0}},
        // Arguments 6-8 (border width, background, border colour) land at
        // offsets 24, 16 and 20.
        {"create window",
         137,
         [] { return nxCreateWindowEx(7, -2, 3, 600, 800, 5, 0xFFFFFFFF, 0x11223344); },
         {137, 0, 28, 0, 7, 0, 0, 0, 0xFE, 0xFF, 3, 0, 0x58, 0x02, 0x20, 0x03,
          0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0x33, 0x22, 0x11, 5, 0}},
    };
}

// The peer sends each reply before the call, so the call's read finds it already waiting.
// Incrementing the id gives each case a new value (0xA0B0C0D1 first), so a leftover reply from an
// earlier case would not match.
TEST(Requests, IdentifierRepliesAreReturned) {
    ClientSession s(test::Frame::Any);
    uint32_t id = 0xA0B0C0D0;
    for (const auto &c : replyCases()) {
        SCOPED_TRACE(c.name);
        s.peer().send(test::reply32(c.opcode, ++id));
        EXPECT_EQ(c.call(), id);
        Bytes got = s.drain();
        // Bytes 26-27 of the window request are padding with no set value.
        if (c.opcode == 137 && got.size() == 28) got.resize(26);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Requests, UnreadableReplyGivesZero) {
    ClientSession s(test::Frame::Any);
    // Writes succeed on a write-only descriptor; the reply read then fails.
    int real_fd = nx_client.fd;
    nx_client.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nx_client.fd, 0);
    // Everything written to stderr during the calls is collected and read back by finish().
    test::StderrCapture err;
    for (const auto &c : replyCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), 0u);
    }
    std::string text = err.finish();
    close(nx_client.fd);
    nx_client.fd = real_fd;
    // Reading from a write-only descriptor fails with EBADF, which is errno 9 here, so every reply
    // read reports -1.
    EXPECT_NE(text.find("nxclient: bad readblock -1, errno 9\n"), std::string::npos) << text;
}

// The header plus seven words makes 32 bytes. The title, with its NUL, is appended only when flags
// is 2 and the pointer is non-null, giving 35 bytes for "ab". The peer then sees 36 bytes, because
// the request is padded to a 4-byte multiple.
TEST(Requests, WindowPropertiesCarryTheTitleOnlyWhenFlagged) {
    ClientSession s(test::Frame::Any);
    static const char title[] = "ab";
    // The title pointer itself also travels as a body word, cut to 32 bits.
    const uint32_t title_word = uint32_t(reinterpret_cast<uintptr_t>(title));
    struct Case {
        uint32_t flags;
        const char *title;
        uint32_t length;
        Bytes tail;
    } cases[] = {
        {1, title, 32, {}},
        {2, title, 35, {'a', 'b', 0}},
        {2, nullptr, 32, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        NxWindowProperties props = {c.flags, 16, c.title, 0x33, 0x44, 0x55};
        nxSetWindowProperties(0x0A, &props);
        Bytes want;
        header(want, 78, c.length);
        for (uint32_t w : {0x0Au, c.flags, 16u, c.title ? title_word : 0u, 0x33u, 0x44u, 0x55u})
            le32(want, w);
        for (uint8_t b : c.tail) want.push_back(b);
        Bytes got = s.drain();
        ASSERT_EQ(got.size() % 4, 0u);
        ASSERT_EQ(got.size(), (c.length + 3) / 4 * 4);
        got.resize(c.length);  // drop the slot padding
        EXPECT_EQ(got, want);
    }
}

TEST(Requests, WindowTitleThatCannotFitSendsNothing) {
    ClientSession s(test::Frame::Any);
    // A 65499-character title plus its NUL and the 32 fixed bytes gives 65532, which is 0xFFFC.
    // One character more and the request no longer fits, so nothing is sent.
    const std::string longest(65499, 't'), too_long(65500, 't');
    NxWindowProperties props = {2, 0, longest.c_str(), 0, 0, 0};
    nxSetWindowProperties(1, &props);
    Bytes got = s.drain();
    ASSERT_EQ(got.size(), 65532u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{78, 0, 0xFC, 0xFF}));
    EXPECT_EQ(got.back(), 0);
    props.title = too_long.c_str();
    nxSetWindowProperties(1, &props);
    EXPECT_EQ(s.drain(), Bytes{});
}

// Pixels whose every byte differs from its neighbours', so a misplaced band shows.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 7 + i / 251);
    return p;
}

// y is the first row of the band, rows is how many rows it carries, and length is the unpadded
// length from the request header.
struct Band {
    int y;
    int rows;
    uint32_t length;
};

// Checks a stream of area requests against the expected bands and returns
// the number of pixel bytes they carried in order, compared with `pixels`.
void expectBands(const Bytes &got, uint8_t opcode, uint32_t wid, uint32_t gc, int x, int width,
                 int pixtype, const std::vector<Band> &bands, const std::vector<uint8_t> &pixels) {
    // off walks the received stream and src walks the source pixels. Each band starts at a 4-byte
    // boundary, so off advances by the padded length.
    size_t off = 0, src = 0;
    for (size_t k = 0; k < bands.size(); ++k) {
        SCOPED_TRACE("band " + std::to_string(k));
        const Band &b = bands[k];
        ASSERT_LE(off + b.length, got.size());
        Bytes want;
        header(want, opcode, b.length);
        le32(want, wid);
        le32(want, gc);
        le16(want, uint32_t(x));
        le16(want, uint32_t(b.y));
        le16(want, uint32_t(width));
        le16(want, uint32_t(b.rows));
        le16(want, uint32_t(pixtype));
        // Only the first 22 bytes are compared (4 of header, two ids and five 16-bit fields).
        // Pixel data begins at byte 24, so bytes 22-23 are not checked.
        EXPECT_EQ(Bytes(got.begin() + off, got.begin() + off + 22), want);
        const size_t data = b.length - 24;
        ASSERT_LE(src + data, pixels.size());
        EXPECT_EQ(0, memcmp(got.data() + off + 24, pixels.data() + src, data));
        src += data;
        off += (b.length + 3) / 4 * 4;
    }
    EXPECT_EQ(off, got.size()) << "bytes after the last band";
    EXPECT_EQ(src, pixels.size()) << "pixels not sent";
}

// A 600-pixel row at 4 bytes a pixel is 2400 bytes. A band's pixel data is capped at 65508 bytes,
// so 27 rows (64800 bytes) fit and 28 do not. That gives 29 bands of 64824 bytes (64800 + 24),
// then 17 rows at y=783 with 40800 + 24 = 40824 bytes.
TEST(Requests, FullScreenAreaIsThirtyBands) {
    ClientSession s(test::Frame::Any);
    const std::vector<uint8_t> pixels = pattern(600 * 800 * 4);
    nxAreaEx(0x21, 0x22, 0, 0, 600, 800, pixels.data(), 0);
    std::vector<Band> bands;
    for (int k = 0; k < 29; ++k) bands.push_back({27 * k, 27, 64824});
    bands.push_back({783, 17, 40824});
    expectBands(s.drain(), 135, 0x21, 0x22, 0, 600, 0, bands, pixels);
}

// In the type 1 case each row is 600 bytes, so 109 rows give 65400 bytes and a length of 65424.
// The one row left starts at y = 5 + 109 = 114. Odd widths leave lengths such as 27 or 33, which
// exercise the padding step in expectBands.
TEST(Requests, AreaBandsFollowTheBytesPerPixel) {
    ClientSession s(test::Frame::Any);
    struct Case {
        const char *name;
        bool ex;  // nxAreaEx, else nxArea
        int x, y, width, height, pixtype;
        size_t bytes_per_pixel;
        std::vector<Band> bands;
    } cases[] = {
        {"10 rows fit one band", true, 0, 0, 600, 10, 0, 4, {{0, 10, 24024}}},
        {"type 4, 36 rows a band", true, 0, 0, 600, 40, 4, 3, {{0, 36, 64824}, {36, 4, 7224}}},
        {"type 1, 109 rows a band", true, 0, 5, 600, 110, 1, 1, {{5, 109, 65424}, {114, 1, 624}}},
        {"row of exactly 65508 bytes", true, 0, 0, 16377, 2, 0, 4, {{0, 1, 65532}, {1, 1, 65532}}},
        {"odd width, type 1", true, -3, 7, 3, 1, 1, 1, {{7, 1, 27}}},
        {"odd width, type 4", true, 0, 0, 3, 1, 4, 3, {{0, 1, 33}}},
        {"type 5", true, 0, 0, 1, 3, 5, 2, {{0, 3, 30}}},
        {"type 7, nxArea", false, 1, 2, 5, 2, 7, 1, {{2, 2, 34}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto pixels = pattern(size_t(c.width) * size_t(c.height) * c.bytes_per_pixel);
        (c.ex ? nxAreaEx : nxArea)(3, 4, c.x, c.y, c.width, c.height, pixels.data(), c.pixtype);
        expectBands(s.drain(), c.ex ? 135 : 40, 3, 4, c.x, c.width, c.pixtype, c.bands, pixels);
    }
}

// Each case is rejected in both calls. Types 8 and -1 are outside the known types. At 16378
// pixels, a single 4-byte-a-pixel row is 65512 bytes, which is over the 65508-byte limit. Widths
// and heights below 1 are refused as well.
TEST(Requests, AreasThatCannotBeSentSendNothing) {
    ClientSession s(test::Frame::Any);
    const auto pixels = pattern(16378 * 4);
    struct Case {
        const char *name;
        int width, height, pixtype;
    } cases[] = {
        {"pixel type 8", 10, 1, 8},     {"pixel type -1", 10, 1, -1},
        {"width 0", 0, 5, 0},           {"negative width", -4, 5, 0},
        {"row of 65512 bytes", 16378, 1, 0}, {"height 0", 10, 0, 0},
        {"negative height", 10, -3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nxAreaEx(1, 2, 0, 0, c.width, c.height, pixels.data(), c.pixtype);
        nxArea(1, 2, 0, 0, c.width, c.height, pixels.data(), c.pixtype);
        EXPECT_EQ(s.drain(), Bytes{});
    }
}

// The holder thread locks the client's lock before setting held, so once the main thread sees held
// the lock is certainly taken. The area calls with unknown types must then return within 10
// seconds without waiting for it.
TEST(Requests, UnknownPixelTypeTakesNoLock) {
    ClientSession s(test::Frame::Any);
    std::mutex mu;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread holder([&] {
        pthread_mutex_lock(&nx_client.lock);
        std::unique_lock<std::mutex> g(mu);
        held = true;
        cv.notify_all();
        cv.wait(g, [&] { return release; });
        pthread_mutex_unlock(&nx_client.lock);
    });
    {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [&] { return held; });
    }
    uint8_t pixels[16] = {};
    auto call = std::async(std::launch::async, [&] {
        nxAreaEx(1, 2, 0, 0, 1, 1, pixels, 8);
        nxAreaEx(1, 2, 0, 0, 1, 1, pixels, -1);
    });
    EXPECT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the area call waited for the lock";
    {
        // Releasing the holder even after a timeout lets a blocked area call finish, so the test
        // ends instead of hanging. call.wait() ensures the calls are done before drain checks that
        // nothing was sent.
        std::lock_guard<std::mutex> g(mu);
        release = true;
    }
    cv.notify_all();
    holder.join();
    call.wait();
    EXPECT_EQ(s.drain(), Bytes{});
}

}  // namespace
