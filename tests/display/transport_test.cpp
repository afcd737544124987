// The request transport over a real Unix socket: the request buffer, its
// flush points, framing of the length field and the slot, reply reading,
// and the paths that end the process.  Expected bytes are written by hand.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "client_fixture.h"
#include "nxclient.h"

using namespace test;

namespace {

// Drops the request buffer so the next reservation creates it afresh.
void freshBuffer() {
    // Flushes first so requests still pending reach the peer instead of being freed with the
    // buffer; free() of a null start is a no-op.
    nxFlushRequests();
    free(nx_client.req.start);
    nx_client.req = {nullptr, nullptr, nullptr};
}

size_t capacity() {
    return size_t(nx_client.req.end - nx_client.req.start);
}
// Bytes reserved since the last flush, including any padding of each slot.
size_t pending() {
    return size_t(nx_client.req.next - nx_client.req.start);
}

// Reserves a request under the lock and fills its fields and data with `fill`.
uint8_t *reserve(int opcode, int size, int extra, uint8_t fill) {
    pthread_mutex_lock(&nx_client.lock);
    uint8_t *slot = nxAllocReq(opcode, size, extra);
    // Skips the 4 header bytes nxAllocReq wrote (opcode, zero, 16-bit little-endian length);
    // padding past size + extra is left untouched.
    memset(slot + 4, fill, size_t(size + extra - 4));
    pthread_mutex_unlock(&nx_client.lock);
    return slot;
}

// Diagnostics carry this process id in their "nxclient <pid>:" prefix.
std::string pidText() {
    return std::to_string(getpid());
}

}  // namespace

TEST(RequestBuffer, FirstReservationCreatesTheBufferWithTheRequestAtItsStart) {
    Session s;
    freshBuffer();
    uint8_t *slot = reserve(33, 12, 0, 0);
    EXPECT_EQ(slot, nx_client.req.start);
    // A first slot that fits gets the default capacity of 2048 bytes.
    EXPECT_EQ(capacity(), 2048u);
    EXPECT_EQ(pending(), 12u);

    freshBuffer();
    slot = reserve(40, 24, 2976, 0);  // a first slot larger than 2048
    EXPECT_EQ(slot, nx_client.req.start);
    EXPECT_EQ(capacity(), 3000u);
    EXPECT_EQ(pending(), 3000u);
    freshBuffer();
}

TEST(RequestBuffer, SlotThatWouldFillTheBufferExactlyFlushesFirst) {
    Session s;
    freshBuffer();
    // 8 + 2032 = 2040 bytes; the length field is the unpadded 2040 (0x07f8, written low byte
    // first).
    reserve(40, 8, 2032, 0xaa);  // 2040 bytes pending
    reserve(10, 4, 0, 0);        // 2044: still fits with room to spare
    EXPECT_EQ(pending(), 2044u);
    // 2044 + 4 = 2048 would leave next equal to end, so the buffer is flushed first and this slot
    // goes to its start.
    uint8_t *slot = reserve(11, 4, 0, 0);  // would end exactly at the end
    EXPECT_EQ(slot, nx_client.req.start);
    EXPECT_EQ(pending(), 4u);
    ASSERT_TRUE(s.peer.waitFor(2044));
    Bytes got = s.peer.received();
    ASSERT_EQ(got.size(), 2044u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), Bytes({40, 0, 0xf8, 0x07}));  // length 2040
    // Offset 2039 is the last data byte of the first request, so the whole fill arrived.
    EXPECT_EQ(got[2039], 0xaa);
    EXPECT_EQ(Bytes(got.begin() + 2040, got.end()), Bytes({10, 0, 4, 0}));
    // Sends the remaining 4-byte request, bringing the total to 2044 + 4 = 2048.
    nxFlushRequests();
    ASSERT_TRUE(s.peer.waitFor(2048));
    EXPECT_EQ(s.peer.received().size(), 2048u);
}

TEST(RequestBuffer, LargeSlotWritesPendingRequestsAndGrowsToExactlyItsSize) {
    Session s;
    freshBuffer();
    reserve(33, 12, 0, 0x11);
    // 16 + 9984 = 10000 exceeds the 2048-byte buffer, so the 12 pending bytes are written and the
    // buffer is replaced by one of exactly 10000 bytes.
    uint8_t *big = reserve(40, 16, 9984, 0x22);  // slot of 10000 bytes
    ASSERT_TRUE(s.peer.waitFor(12));
    EXPECT_EQ(s.peer.received().size(), 12u);
    EXPECT_EQ(big, nx_client.req.start);
    EXPECT_EQ(capacity(), 10000u);
    EXPECT_EQ(pending(), 10000u);

    reserve(11, 4, 0, 0);  // no room left: the big request goes out
    // The buffer keeps its grown size after the flush; it does not shrink back to 2048.
    EXPECT_EQ(capacity(), 10000u);
    EXPECT_EQ(pending(), 4u);
    // 12 bytes of the first request plus the 10000-byte one.
    ASSERT_TRUE(s.peer.waitFor(10012));
    Bytes got = s.peer.received();
    ASSERT_EQ(got.size(), 10012u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), Bytes({33, 0, 12, 0}));
    // 10000 is 0x2710, so the length bytes read 0x10, 0x27.
    EXPECT_EQ(Bytes(got.begin() + 12, got.begin() + 16), Bytes({40, 0, 0x10, 0x27}));  // 10000
    EXPECT_EQ(got[10011], 0x22);
    // Drops the 10000-byte buffer so later tests start again from the default size.
    freshBuffer();
}

struct FramingCase {
    int size, extra;
    Bytes header;  // opcode 40, high length byte, low 16 bits of the unpadded length
    // size + extra rounded up to a multiple of 4, e.g. 16 + 5 = 21 gives 24.
    size_t slot;
};

// Lets gtest print a case's size and extra when it reports a failure.
void PrintTo(const FramingCase &c, std::ostream *os) {
    *os << "size " << c.size << " extra " << c.extra;
}

class RequestFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(RequestFraming, LengthFieldIsUnpaddedAndSlotIsPadded) {
    const FramingCase &c = GetParam();
    Session s;
    nxFlushRequests();
    pthread_mutex_lock(&nx_client.lock);
    uint8_t *slot = nxAllocReq(40, c.size, c.extra);
    // The fixed fields after the header get 0x5a; with size 6 that is just 2 bytes.
    memset(slot + 4, 0x5a, size_t(c.size - 4));
    memset(slot + c.size, 0xd1, size_t(c.extra));
    EXPECT_EQ(pending(), c.slot);
    // Where this 4-byte marker lands shows how much padding came before it: it must start at
    // c.slot.
    nxAllocReq(11, 4, 0);  // goes on the wire right after the padding
    pthread_mutex_unlock(&nx_client.lock);
    nxFlushRequests();
    ASSERT_TRUE(s.peer.waitFor(c.slot + 4));
    Bytes got = s.peer.received();
    ASSERT_EQ(got.size(), c.slot + 4);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), c.header);
    if (c.extra > 0) {
        EXPECT_EQ(got[size_t(c.size) - 1], 0x5a);
        EXPECT_EQ(got[size_t(c.size)], 0xd1) << "variable data starts at the fixed size";
        EXPECT_EQ(got[size_t(c.size + c.extra) - 1], 0xd1);
    }
    EXPECT_EQ(Bytes(got.end() - 4, got.end()), Bytes({11, 0, 4, 0}));
}

// Covers no padding, padding of the fixed part alone (6 -> 8), padding of variable data, and the
// largest slot, 65532, from both an exact fit (24 + 65508) and a padded one (24 + 65505 = 65529).
INSTANTIATE_TEST_SUITE_P(Cases, RequestFraming,
                         ::testing::Values(FramingCase{4, 0, {40, 0, 4, 0}, 4},
                                           FramingCase{6, 0, {40, 0, 6, 0}, 8},
                                           FramingCase{16, 5, {40, 0, 21, 0}, 24},
                                           FramingCase{8, 3, {40, 0, 11, 0}, 12},
                                           FramingCase{24, 65508, {40, 0, 0xfc, 0xff}, 65532},
                                           FramingCase{24, 65505, {40, 0, 0xf9, 0xff}, 65532}));

TEST(RequestBuffer, ReservationChecksStopTheProcess) {
    // The threadsafe style re-executes the test binary for each death test, so the child does not
    // carry over the state of threads started by other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With variable data the fixed size must be a multiple of 4; the passing case {6, 0} shows a
    // size of 6 is accepted when there is no extra.
    EXPECT_DEATH(nxAllocReq(40, 6, 2), "nxAllocReq.*\\(size & \\(long\\)\\(4-1\\)\\) == 0");
    // 24 + 65509 = 65533 pads to 65536, above the 65532 limit.
    EXPECT_DEATH(nxAllocReq(40, 24, 65509), "nxAllocReq.*aligned_len <= 65532");
}

TEST(RequestBuffer, RequestsWaitForAFlushPointAndDirectWritesPassThem) {
    Session s;
    reserve(10, 8, 0, 0x33);
    EXPECT_EQ(pending(), 8u) << "not written without a flush point";
    // Written at once, so these 3 bytes reach the peer before the 8-byte request reserved earlier.
    nxWriteAll("\x01\x02\x03", 3);  // straight to the socket, ahead of the buffer
    EXPECT_EQ(pending(), 8u);
    s.peer.send({0x7f});
    EXPECT_EQ(nxReadByte(), 0x7f);  // a read flushes first
    EXPECT_EQ(pending(), 0u);
    ASSERT_TRUE(s.peer.waitFor(11));
    // The direct bytes come first, then the buffered request with its fill, which proves the
    // ordering.
    EXPECT_EQ(s.peer.received(), Bytes({1, 2, 3, 10, 0, 8, 0, 0x33, 0x33, 0x33, 0x33}));
}

// ---- Replies ----

TEST(Replies, WrongPacketTypesAreReportedUntilTheReply) {
    Session s;
    // Two 2-byte packet types that are not 87 (3 and 0xfffe, read as -2) come before the real
    // reply.
    s.peer.send(concat({{3, 0, 0xfe, 0xff}, reply32(87, 0x01020304)}));
    pthread_mutex_lock(&nx_client.lock);
    nxAllocReq(87, 4, 0);
    uint8_t body[4] = {};
    StderrCapture err;
    // Each 2-byte packet type that is not 87 is reported and skipped; once 87 arrives, the 4-byte
    // body is read.
    int result = nxReadReply(body, 4, 87);
    pthread_mutex_unlock(&nx_client.lock);
    EXPECT_EQ(result, 0);
    std::string pid = pidText();
    EXPECT_EQ(err.text(), "nxclient " + pid + ": Wrong packet type 3 (expected 87)\nnxclient " +
                              pid + ": Wrong packet type -2 (expected 87)\n");
    EXPECT_EQ(body[0], 4);
    // The body arrives little-endian, so byte 0 is 0x04 and byte 3 is 0x01.
    EXPECT_EQ(body[3], 1);
}

TEST(Replies, ReadErrorsReturnMinus1WithTheirLines) {
    Session s;
    int saved = nx_client.fd;
    nx_client.fd = -1;  // nothing buffered, so only the read touches it
    StderrCapture err;
    EXPECT_EQ(nxReadByte(), -1);
    EXPECT_EQ(nxAwaitReply(87), -1);
    uint8_t body[4];
    EXPECT_EQ(nxReadReply(body, 4, 87), -1);
    // Puts the real descriptor back before the session ends.
    nx_client.fd = saved;
    std::string bad = "nxclient: bad readblock -1, errno " + std::to_string(EBADF) + "\n";
    std::string corrupted = "nxclient " + pidText() + ": Corrupted packet\n";
    // nxReadByte prints only the readblock line; nxAwaitReply and nxReadReply each add "Corrupted
    // packet" after it.
    EXPECT_EQ(err.text(), bad + bad + corrupted + bad + corrupted);
}

TEST(Diagnostics, OneLineCutTo1023BytesWithTheSystemErrorText) {
    StderrCapture err;
    errno = ENOENT;
    // %m expands to the text of the current errno; the return value is -1 in both calls.
    EXPECT_EQ(nxPrintDiag("nxclient: %m\n"), -1);
    std::string long_text(3000, 'q');
    EXPECT_EQ(nxPrintDiag("%s", long_text.c_str()), -1);
    // The 3000-byte text is cut to 1023 bytes and gets no newline added.
    EXPECT_EQ(err.text(), "nxclient: No such file or directory\n" + std::string(1023, 'q'));
}

// ---- Paths that end the process ----

TEST(TransportFailures, ServerClosingTheConnectionEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two bytes of the reply type and one stray byte, then end of file: the reply read cannot
    // complete and the process exits with status 1.
    EXPECT_EXIT(
        {
            TestPeer peer;
            attachClient(peer);
            peer.send({87, 0, 1});  // part of a reply, then gone
            peer.hangUp();
            pthread_mutex_lock(&nx_client.lock);
            uint8_t body[4];
            nxReadReply(body, 4, 87);
        },
        ::testing::ExitedWithCode(1), "^nxclient: lost connection to Nano-X server\n$");
}

// With SIGPIPE blocked the write to the closed peer fails with EPIPE instead of killing the
// process, so the exit goes through the flush's error path.
TEST(TransportFailures, WriteFailureEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            sigprocmask(SIG_BLOCK, &pipe_signal, nullptr);  // as the host does
            TestPeer peer;
            attachClient(peer);
            peer.hangUp();
            pthread_mutex_lock(&nx_client.lock);
            nxAllocReq(10, 8, 0);
            nxFlushRequests();
        },
        ::testing::ExitedWithCode(1), "^nxFlushReq: write failed: Broken pipe\n$");
}

// With no descriptor the reservation still succeeds; only the flush's write fails, with EBADF.
TEST(TransportFailures, NoConnectionFailsAtTheFirstFlush) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            nx_client.fd = -1;
            pthread_mutex_lock(&nx_client.lock);
            nxAllocReq(10, 8, 0);
            nxFlushRequests();
        },
        ::testing::ExitedWithCode(1), "^nxFlushReq: write failed: Bad file descriptor\n$");
}
