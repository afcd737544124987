// E-ink refresh and device requests against a peer on a real Unix socket,
// with the server's real semaphore and frame segment where the test needs the
// shared state.  Expected bytes are written out by hand.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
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

// Request 139 naming a rectangle, as the server should see it.
Bytes frameUpdate(uint32_t wid, uint32_t gc, int x, int y, int w, int h) {
    Bytes b;
    // Four header bytes, two 32-bit ids and four 16-bit fields make the 20 bytes. Each coordinate
    // keeps only its low 16 bits, so a width of -3 goes out as FD FF and INT_MIN as 00 00.
    header(b, 139, 20);
    le32(b, wid);
    le32(b, gc);
    le16(b, uint32_t(x));
    le16(b, uint32_t(y));
    le16(b, uint32_t(w));
    le16(b, uint32_t(h));
    return b;
}

// GETVAL reads the count of semaphore 0 in the set. The tests expect 1 while nobody holds the
// frame and 0 while a frame write waits for the server side.
int semValue(int sem_id) { return semctl(sem_id, 0, GETVAL); }

// The test's own view of the server's segment, as the server would map it.
struct Segment {
    // shmat yields (void *)-1 on failure, which every test checks before touching mem; through
    // this mapping the test sees the same bytes the client writes.
    explicit Segment(int shm_id) : mem(static_cast<uint8_t *>(shmat(shm_id, nullptr, 0))) {}
    // Detaching in the destructor ends the test's view of the segment when the test returns.
    ~Segment() { shmdt(mem); }
    uint8_t *mem;
};

// Plays the server's part after a frame write: checks that the client took
// the semaphore, reads the request, and gives the semaphore back.
Bytes serverReads(ClientSession &s) {
    // A frame write is expected to leave the semaphore taken (0) until the server side answers, so
    // this is checked before anything is released.
    EXPECT_EQ(semValue(s.semId()), 0) << "the client did not take the semaphore";
    Bytes got = s.drain();
    // Adds one to semaphore 0 with no flags, putting the count back to 1 so the next frame write
    // can take it without blocking. SecondFrameWriteWaitsForTheServer shows what happens when this
    // step is left out.
    sembuf give = {0, 1, 0};
    EXPECT_EQ(semop(s.semId(), &give, 1), 0);
    return got;
}

TEST(Eink, PrintIsWrittenAtOnceAfterBufferedBands) {
    ClientSession s(test::Frame::Any);
    // 600 x 10 pixels of four bytes each makes 24000 bytes of pixel data, which stay in the
    // client's buffer after nxAreaEx.
    std::vector<uint8_t> pixels(600 * 10 * 4, 0x5A);
    nxAreaEx(1, 2, 0, 0, 600, 10, pixels.data(), 0);
    // The 24000 pixel bytes plus a 24-byte request head give 24024; the header checked below names
    // the same total, since 0x5DD8 is 24024.
    ASSERT_EQ(test::pendingBytes(), 24024u);
    // The partial print pushes the buffered area and its own 20-byte request onto the socket with
    // no flush call. The peer then sees 24044 bytes and nothing stays pending.
    GrPartialPrint_Teskel(0, 0, 600, 800);
    EXPECT_EQ(test::pendingBytes(), 0u);
    ASSERT_TRUE(s.peer().waitFor(24024 + 20)) << "not on the socket without a flush";
    Bytes got = s.peer().received();
    s.peer().clear();
    ASSERT_EQ(got.size(), 24044u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{135, 0, 0xD8, 0x5D}));
    // The print request follows the area request: two zero ids, x and y 0, then width 600 (0x0258)
    // and height 800 (0x0320).
    EXPECT_EQ(Bytes(got.begin() + 24024, got.end()),
              (Bytes{142, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x58, 0x02, 0x20, 0x03}));

    // The gray requests go out at once too; a width of 0 on the screen is sent.
    struct Case {
        void (*fn)(int, int, int, int);
        uint8_t opcode;
    } cases[] = {{GrGrayPrint_Teskel, 147}, {GrBgGrayPrint_Teskel, 148}, {GrPartialPrint_Teskel, 142}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.opcode));
        // (599, 799) is the last pixel, and a width of 0 passes the screen check; they go out as
        // 0x0257, 0x031F, 0 and 1.
        c.fn(599, 799, 0, 1);
        ASSERT_TRUE(s.peer().waitFor(20));
        EXPECT_EQ(s.peer().received(),
                  (Bytes{c.opcode, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x57, 0x02, 0x1F, 0x03, 0, 0, 1, 0}));
        s.peer().clear();
    }
}

TEST(Eink, OffScreenPrintAndGrayAreRefused) {
    ClientSession s(test::Frame::Any);
    struct Fn {
        void (*fn)(int, int, int, int);
        const char *diag;
    } fns[] = {
        {GrPartialPrint_Teskel, "GrPartialPrint_Teskel: Partial print area not in the screen.\n"},
        {GrGrayPrint_Teskel, "GrGrayPrint_Teskel: to be grayed area not in the screen.\n"},
        {GrBgGrayPrint_Teskel, "GrBgGrayPrint_Teskel: to be grayed area not in the screen.\n"},
    };
    struct Rect {
        int x, y, w, h;
    } rects[] = {{1, 0, 600, 800}, {-1, 0, 10, 10}, {0, 1, 10, 800}, {0, -1, 10, 10}, {0, 0, 0x7FFFFFFF, 1}};
    for (const auto &f : fns) {
        for (const auto &r : rects) {
            SCOPED_TRACE(std::string(f.diag) + std::to_string(r.x) + "," + std::to_string(r.y));
            test::StderrCapture err;
            f.fn(r.x, r.y, r.w, r.h);
            // Each function prints its own diagnostic for every refused rectangle and sends
            // nothing, so drain sees no bytes.
            EXPECT_EQ(err.finish(), f.diag);
            EXPECT_EQ(s.drain(), Bytes{});
        }
    }
}

TEST(Eink, BitmapSetsOnlyThePixelsBits) {
    ClientSession s(test::Frame::Shared);
    ASSERT_TRUE(s.ready());
    Segment seg(s.shmId());
    ASSERT_NE(seg.mem, reinterpret_cast<uint8_t *>(-1));
    // Bytes 0 and 2 are sentinels. The frame holds four 2-bit pixels per byte, with pixel 0 in
    // bits 7-6.
    seg.mem[0] = 0x11;
    seg.mem[1] = 0x42;  // 01 00 00 10
    seg.mem[2] = 0x99;
    // From here on, source pixels are 1 bit each: a set bit is written as level 3 (both bits) and
    // a clear bit as level 0.
    nxSetBitmapDepth(1);
    const uint8_t set[1] = {0x80};
    // Destination x 5 is the second pixel of byte 1, in bits 5-4, so 0x42 becomes 0x72 while the
    // neighbouring bits keep their values.
    GrBitmapEx_Teskel(7, 8, 5, 0, 1, 1, 0, 0, 1, 1, set);
    EXPECT_EQ(serverReads(s), frameUpdate(7, 8, 5, 0, 1, 1));
    EXPECT_EQ(seg.mem[1], 0x72);  // bits 5-4 now 11
    EXPECT_EQ(seg.mem[0], 0x11);
    EXPECT_EQ(seg.mem[2], 0x99);

    const uint8_t clear[1] = {0x7F};  // pixel 0 clear, the rest set
    // With a source 8 pixels wide, only source pixel 0 is used. It is clear, so x 7, in bits 1-0
    // of byte 1, becomes 00.
    GrBitmapEx_Teskel(7, 8, 7, 0, 1, 1, 0, 0, 8, 1, clear);
    EXPECT_EQ(serverReads(s), frameUpdate(7, 8, 7, 0, 1, 1));
    EXPECT_EQ(seg.mem[1], 0x70);  // bits 1-0 now 00
}

TEST(Eink, BitmapSourceAddressing) {
    ClientSession s(test::Frame::Shared);
    ASSERT_TRUE(s.ready());
    Segment seg(s.shmId());
    ASSERT_NE(seg.mem, reinterpret_cast<uint8_t *>(-1));
    struct Case {
        const char *name;
        int depth, src_x, src_y, src_width, src_height;
        Bytes src;
        uint8_t level;  // expected at frame pixel (0, 1), bits 7-6 of byte 150
    } cases[] = {
        {"1-bit, x 8 is bit 7 of byte 1", 1, 8, 0, 16, 1, {0x00, 0x80}, 3},
        {"1-bit, x 8 clear", 1, 8, 0, 16, 1, {0xFF, 0x7F}, 0},
        {"1-bit, row stride of 9 columns is 2", 1, 0, 1, 9, 2, {0x00, 0x00, 0x80, 0x00}, 3},
        {"2-bit, x 8 is bits 7-6 of byte 2", 2, 8, 0, 12, 1, {0xFF, 0xFF, 0x80}, 2},
        {"2-bit, x 9 is bits 5-4 of byte 2", 2, 9, 0, 12, 1, {0xFF, 0xFF, 0x10}, 1},
        {"2-bit, row stride of 5 columns is 2", 2, 0, 1, 5, 2, {0x00, 0x00, 0xC0, 0x00}, 3},
        {"depth other than 1 means 2", 7, 0, 0, 4, 1, {0x40}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // 0x2A leaves bits 7-6 at 0, so the expected byte is the level in bits 7-6 over the
        // untouched low six bits; level 2 gives 0xAA.
        seg.mem[150] = 0x2A;  // 00 10 10 10
        nxSetBitmapDepth(c.depth);
        // One pixel at frame (0, 1) is taken from source (src_x, src_y). A source row is src_width
        // pixels rounded up to whole bytes: 9 one-bit pixels take 2 bytes, and 5 two-bit pixels
        // take 10 bits, so also 2 bytes.
        GrBitmapEx_Teskel(3, 4, 0, 1, 1, 1, c.src_x, c.src_y, c.src_width, c.src_height, c.src.data());
        EXPECT_EQ(serverReads(s), frameUpdate(3, 4, 0, 1, 1, 1));
        EXPECT_EQ(seg.mem[150], uint8_t(c.level << 6 | 0x2A));
    }
}

TEST(Eink, BitmapClippingAndRefusal) {
    ClientSession s(test::Frame::Shared);
    ASSERT_TRUE(s.ready());
    Segment seg(s.shmId());
    ASSERT_NE(seg.mem, reinterpret_cast<uint8_t *>(-1));
    nxSetBitmapDepth(1);
    // 40 x 30 one-bit pixels take 150 bytes; the extra 8 are slack past the end.
    const std::vector<uint8_t> ones(40 * 30 / 8 + 8, 0xFF);  // 40 x 30 source, all set

    // Right edge: x 590, width 20 becomes 10; nothing spills into the next row.
    GrBitmapEx_Teskel(1, 2, 590, 2, 20, 1, 0, 0, 40, 30, ones.data());
    // Pixels 590-599 fill the last bytes of row 2, which starts at offset 300. Byte 147 holds
    // pixels 588-591, so only its low four bits change, giving 0x0F.
    EXPECT_EQ(serverReads(s), frameUpdate(1, 2, 590, 2, 10, 1));
    EXPECT_EQ(seg.mem[300 + 147], 0x0F);  // pixels 590-591
    EXPECT_EQ(seg.mem[300 + 148], 0xFF);
    EXPECT_EQ(seg.mem[300 + 149], 0xFF);
    // Byte 450 is the first byte of row 3 and is expected to stay 0.
    EXPECT_EQ(seg.mem[450], 0x00);

    // Bottom edge: y 790, height 20 becomes 10, whatever x is.
    for (int x : {0, 590}) {
        // Rows 790-799 are kept whether the rectangle starts at the left edge or near the right
        // one.
        GrBitmapEx_Teskel(1, 2, x, 790, 5, 20, 0, 0, 40, 30, ones.data());
        EXPECT_EQ(serverReads(s), frameUpdate(1, 2, x, 790, 5, 10));
    }
    EXPECT_EQ(seg.mem[799 * 150], 0xFF);  // row 799 written, 120000 is past the frame

    // The source limits the area: 40 - 36 = 4 columns, 30 - 28 = 2 rows.
    memset(seg.mem + 600, 0, 150 * 3);
    // From source column 36 only 4 of 40 columns remain, and from row 28 only 2 of 30 rows, so the
    // 10 x 10 request shrinks to 4 x 2. Byte 600 (pixels 0-3 of row 4) and byte 750 (row 5) get
    // set, while byte 601 and row 6 do not.
    GrBitmapEx_Teskel(1, 2, 0, 4, 10, 10, 36, 28, 40, 30, ones.data());
    EXPECT_EQ(serverReads(s), frameUpdate(1, 2, 0, 4, 4, 2));
    EXPECT_EQ(seg.mem[600], 0xFF);
    EXPECT_EQ(seg.mem[601], 0x00);
    EXPECT_EQ(seg.mem[750], 0xFF);
    EXPECT_EQ(seg.mem[900], 0x00);

    struct Refused {
        int x, y, w, h;
    } refused[] = {{600, 0, 1, 1}, {-1, 0, 1, 1}, {0, 800, 1, 1}, {0, -1, 1, 1}};
    for (const auto &r : refused) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
        test::StderrCapture err;
        GrBitmapEx_Teskel(1, 2, r.x, r.y, r.w, r.h, 0, 0, 40, 30, ones.data());
        EXPECT_EQ(err.finish(), "GrBitmapEx_Teskel: bitmap not in the screen.\n");
        EXPECT_EQ(semValue(s.semId()), 1) << "semaphore taken for a refused bitmap";
        EXPECT_EQ(s.drain(), Bytes{});
    }

    // No source, or a source position before its start: silently nothing.
    test::StderrCapture err;
    // A null source, a negative src_x or a negative src_y each end the call before any diagnostic,
    // semaphore step or request.
    GrBitmapEx_Teskel(1, 2, 0, 0, 1, 1, 0, 0, 40, 30, nullptr);
    GrBitmapEx_Teskel(1, 2, 0, 0, 1, 1, -8, 0, 40, 30, ones.data());
    GrBitmapEx_Teskel(1, 2, 0, 0, 1, 1, 0, -1, 40, 30, ones.data());
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(semValue(s.semId()), 1);
    EXPECT_EQ(s.drain(), Bytes{});

    // A source narrower than its x writes nothing; the rectangle still names
    // the (negative) width, and a huge negative source width does not wrap.
    memset(seg.mem, 0, 150);
    // Source width 2 minus src_x 5 leaves -3 columns. The frame update is still sent, with width
    // -3, and byte 0 stays 0.
    GrBitmapEx_Teskel(1, 2, 0, 0, 10, 1, 5, 0, 2, 30, ones.data());
    EXPECT_EQ(serverReads(s), frameUpdate(1, 2, 0, 0, -3, 1));
    // INT_MIN minus 5 cannot be formed in an int; the update is expected to carry INT_MIN itself,
    // whose low 16 bits are 0.
    GrBitmapEx_Teskel(1, 2, 0, 0, 10, 1, 5, 0, INT_MIN, 30, ones.data());
    EXPECT_EQ(serverReads(s), frameUpdate(1, 2, 0, 0, INT_MIN, 1));
    EXPECT_EQ(seg.mem[0], 0x00);
}

TEST(Eink, FillFrameSharedState) {
    ClientSession s(test::Frame::Shared);
    ASSERT_TRUE(s.ready());
    Segment seg(s.shmId());
    ASSERT_NE(seg.mem, reinterpret_cast<uint8_t *>(-1));
    for (int fill : {5, 0}) {
        SCOPED_TRACE(fill);
        // A nonzero fill sets every byte of the 120000-byte frame (600 x 800 pixels at four per
        // byte) to 0xFF and a zero fill clears them. Either way the update names the whole screen.
        nxFillFrame(0x31, 0x32, fill);
        EXPECT_EQ(serverReads(s), frameUpdate(0x31, 0x32, 0, 0, 600, 800));
        const uint8_t want = fill ? 0xFF : 0x00;
        size_t wrong = 0;
        // Counting mismatches, rather than asserting on each byte, keeps a failure down to one
        // message.
        for (size_t i = 0; i < 120000; ++i) wrong += seg.mem[i] != want;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(Eink, SecondFrameWriteWaitsForTheServer) {
    ClientSession s(test::Frame::Shared);
    ASSERT_TRUE(s.ready());
    Segment seg(s.shmId());
    ASSERT_NE(seg.mem, reinterpret_cast<uint8_t *>(-1));
    // drain reads the update but does not give the semaphore back, so it stays at 0 after this
    // fill.
    nxFillFrame(1, 2, 0);
    EXPECT_EQ(s.drain(), frameUpdate(1, 2, 0, 0, 600, 800));  // semaphore not given back

    // The second fill runs on its own thread because it is expected to block in semop until the
    // semaphore is given back.
    auto second = std::async(std::launch::async, [] { nxFillFrame(1, 2, 1); });
    // Wait until the client sleeps in the semaphore.
    for (int i = 0; i < 1000 && semctl(s.semId(), 0, GETNCNT) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // GETNCNT counts the waiters sleeping for the semaphore to rise. A count of 1 means the second
    // fill is asleep there, found after at most ten seconds of polling.
    EXPECT_EQ(semctl(s.semId(), 0, GETNCNT), 1);
    // Byte 0 still holds the 0x00 from the first fill, so the second fill has not written before
    // taking the semaphore.
    EXPECT_EQ(seg.mem[0], 0x00) << "written before the server read the last write";
    sembuf give = {0, 1, 0};
    ASSERT_EQ(semop(s.semId(), &give, 1), 0);
    // Once the semaphore is given, the blocked fill wakes, writes the frame and sends its update;
    // serverReads then finds the semaphore taken again.
    second.wait();
    EXPECT_EQ(serverReads(s), frameUpdate(1, 2, 0, 0, 600, 800));
    EXPECT_EQ(seg.mem[0], 0xFF);
}

// One private-state band: header and fields by hand, then 15200 bytes.
void expectBand(const Bytes &got, size_t k, uint32_t wid, uint32_t gc, const std::vector<uint8_t> &rows) {
    SCOPED_TRACE("band " + std::to_string(k));
    // Bands lie back to back, each 15220 bytes long: a 20-byte request-134 head followed by 200
    // rows of 76 bytes.
    const size_t off = k * 15220;
    ASSERT_LE(off + 15220, got.size());
    Bytes want;
    header(want, 134, 15220);
    le32(want, wid);
    le32(want, gc);
    le16(want, 0);
    // Band k names x 0, y 200k, width 600 and height 200, so four bands cover rows 0-799.
    le16(want, uint32_t(200 * k));
    le16(want, 600);
    le16(want, 200);
    EXPECT_EQ(Bytes(got.begin() + off, got.begin() + off + 20), want);
    size_t wrong = 0;
    // Each row holds one bit per pixel in 38 little-endian 16-bit words. Byte 1 of a word holds
    // the word's first 8 pixels, so byte 74, the low byte of word 37, would hold pixels 600-607.
    for (size_t i = 0; i < 15200; ++i) {
        if (i % 76 == 74) continue;  // pixels 600-607 do not exist
        if (got[off + 20 + i] != rows[i]) {
            // Only the first four wrong bytes are reported one by one; the count covers the rest.
            if (++wrong < 5) ADD_FAILURE() << "byte " << i << ": " << int(got[off + 20 + i]) << " want " << int(rows[i]);
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(Eink, PrivateStateSendsTheWholeFrame) {
    ClientSession s(test::Frame::Private);  // ~2 s: the client pauses while looking for the keys
    ASSERT_TRUE(s.ready());

    // In the private state the fill writes the client's own frame copy, nx_client.frame, and sends
    // only request 139.
    nxFillFrame(5, 6, 1);
    EXPECT_EQ(s.drain(), frameUpdate(5, 6, 0, 0, 600, 800));
    EXPECT_EQ(nx_client.frame[0], 0xFF);
    EXPECT_EQ(nx_client.frame[119999], 0xFF);
    nxFillFrame(5, 6, 0);
    EXPECT_EQ(s.drain(), frameUpdate(5, 6, 0, 0, 600, 800));
    EXPECT_EQ(nx_client.frame[0], 0x00);
    EXPECT_EQ(nx_client.frame[119999], 0x00);

    // Levels at (0,0) 3, (1,0) 2, (2,0) 1, (15,0) 2, (9,1) 2, then (599,799) 3.
    nxSetBitmapDepth(2);
    const uint8_t top[8] = {0xE4, 0x00, 0x00, 0x02, 0x00, 0x00, 0x20, 0x00};
    // In this state a bitmap goes out as the whole frame in four 200-row bands of request 134,
    // with no request 139.
    GrBitmapEx_Teskel(5, 6, 0, 0, 16, 2, 0, 0, 16, 2, top);
    EXPECT_EQ(s.drain().size(), 4u * 15220);
    const uint8_t corner[2] = {0x00, 0x03};
    // The corner bitmap's bands are left buffered. Because the frame copy keeps the earlier top
    // bitmap, band 0 of this send still shows that bitmap.
    GrBitmapEx_Teskel(5, 6, 592, 799, 8, 1, 0, 0, 8, 1, corner);
    EXPECT_TRUE(test::pendingBytes() > 0 && test::pendingBytes() % 15220 == 0)
        << "the last band is left for the next flush point";
    Bytes got = s.drain();
    ASSERT_EQ(got.size(), 4u * 15220) << "exactly four bands and no request 139";

    // Levels 2 and 3 become a set bit and levels 0 and 1 a clear bit, as the band contents below
    // show.
    std::vector<uint8_t> band0(15200, 0), blank(15200, 0), band3(15200, 0);
    band0[1] = 0xC0;        // row 0, pixels 0-7: levels 3 2 1 0 ... -> bits 1 1 0 0
    band0[0] = 0x01;        // row 0, pixels 8-15: pixel 15 level 2
    band0[76 + 0] = 0x40;   // row 1, pixels 8-15: pixel 9 level 2
    band3[199 * 76 + 75] = 0x01;  // row 799, pixels 592-599: pixel 599
    expectBand(got, 0, 5, 6, band0);
    expectBand(got, 1, 5, 6, blank);
    expectBand(got, 2, 5, 6, blank);
    expectBand(got, 3, 5, 6, band3);

    // Without frame memory nothing is written or sent but the frame update.
    uint8_t *frame = nx_client.frame;
    nx_client.frame = nullptr;
    GrBitmapEx_Teskel(5, 6, 0, 0, 16, 2, 0, 0, 16, 2, top);
    nxFillFrame(5, 6, 1);
    nx_client.frame = frame;
    EXPECT_EQ(s.drain(), frameUpdate(5, 6, 0, 0, 600, 800));
}

TEST(Eink, TextLengthRule) {
    ClientSession s(test::Frame::Any);
    struct Case {
        const char *name;
        const char *text;
        int count;
        uint32_t flags;
        int sent_count;  // -1: nothing sent
        size_t bytes;
    } cases[] = {
        {"count -1, flags 0: up to the zero", "hello", -1, 0, 5, 5},
        {"count -1, flags 0x10: low bits 0", "hey", -1, 0x10, 3, 3},
        {"flags 2: two bytes each", "abcdef", 3, 2, 3, 6},
        {"flags 8: two bytes each", "abcd", 2, 8, 2, 4},
        {"flags 4: four bytes each", "abcdefgh", 2, 4, 2, 8},
        {"flags 1: one byte each", "abc", 3, 1, 3, 3},
        {"count 0", "abc", 0, 0, 0, 0},
        {"count -1 with flags 1", "abc", -1, 1, -1, 0},
        {"count -2", "abc", -2, 0, -1, 0},
    };
    // Both text calls share one length rule. Count -1 means up to the terminating zero when the
    // low flag bits are 0; flags 2 and 8 take two bytes per character, 4 takes four and 1 takes
    // one. Count -1 with flags 1, or any count below -1, sends nothing, while count 0 sends a
    // request with no text.
    for (bool two : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(two ? "nxTextEx2: " : "nxTextEx: ") + c.name);
            if (two)
                nxTextEx2(1, 2, -3, 4, 0x77, c.text, c.count, c.flags);
            else
                nxTextEx(1, 2, -3, 4, c.text, c.count, c.flags);
            Bytes got = s.drain();
            if (c.sent_count < 0) {
                EXPECT_EQ(got, Bytes{});
                continue;
            }
            Bytes want;
            // The request length is 24 plus the text bytes, and x -3 goes out as 0xFFFD.
            header(want, two ? 146 : 136, uint32_t(24 + c.bytes));
            le32(want, 1);
            le32(want, 2);
            le16(want, 0xFFFD);
            le16(want, 4);
            // nxTextEx puts the count at offset 16, while nxTextEx2 puts its extra 0x77 there and
            // the count at offset 18.
            le16(want, two ? 0x77 : uint32_t(c.sent_count));
            le16(want, two ? uint32_t(c.sent_count) : 0);
            le32(want, c.flags);
            for (size_t i = 0; i < c.bytes; ++i) want.push_back(uint8_t(c.text[i]));
            // The socket carries the request padded to a multiple of four, so the 29 bytes for
            // "hello" become 32. The padding is cut off before comparing.
            ASSERT_EQ(got.size(), (want.size() + 3) / 4 * 4);
            got.resize(want.size());
            if (!two) got[18] = got[19] = 0;  // not set by nxTextEx
            EXPECT_EQ(got, want);
        }
    }
}

// Variable data up to the last byte of a 65532-byte slot is sent; one byte
// more would overflow the slot and sends nothing.
TEST(Eink, OversizedRequestsSendNothing) {
    ClientSession s(test::Frame::Any);
    // 65509 characters with a terminating zero, so count -1 measures all 65509 of them.
    const std::string text(65509, 'x');
    // Width 16 takes one 16-bit word per row, so 32756 rows are 65512 bytes.
    const std::vector<uint16_t> bitmap(32757, 0xAAAA);
    const std::vector<uint8_t> data(65517, 0x33);
    // Each limit follows from the head size. Text 24 + 65508, data 16 + 65516 and bitmap 20 +
    // 65512 reach 65532 exactly, while 24 + 65510 for the two-byte text, or any negative length or
    // width, sends nothing.
    struct Case {
        const char *name;
        std::function<void()> call;
        size_t sent;  // bytes on the socket, 0 for nothing
    } cases[] = {
        {"text of 65508 bytes", [&] { nxTextEx(1, 2, 0, 0, text.c_str(), 65508, 0); }, 65532},
        {"text of 65509 bytes", [&] { nxTextEx(1, 2, 0, 0, text.c_str(), -1, 0); }, 0},
        {"text2 of 2 x 32755 bytes", [&] { nxTextEx2(1, 2, 0, 0, 0, text.c_str(), 32755, 2); }, 0},
        {"device text of 65508", [&] { nxSendTextEx(text.c_str() + 1); }, 65532},
        {"device text of 65509", [&] { nxSendTextEx(text.c_str()); }, 0},
        {"data of 65516 bytes", [&] { nxSendDataEx(1, data.data(), 65516); }, 65532},
        {"data of 65517 bytes", [&] { nxSendDataEx(1, data.data(), 65517); }, 0},
        {"data of -1 bytes", [&] { nxSendDataEx(1, data.data(), -1); }, 0},
        {"bitmap of 65512 bytes", [&] { nxBitmapEx(1, 2, 0, 0, 16, 32756, bitmap.data()); }, 65532},
        {"bitmap of 65514 bytes", [&] { nxBitmapEx(1, 2, 0, 0, 16, 32757, bitmap.data()); }, 0},
        {"bitmap of width -20", [&] { nxBitmapEx(1, 2, 0, 0, -20, 1, bitmap.data()); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        Bytes got = s.drain();
        EXPECT_EQ(got.size(), c.sent);
        if (c.sent != 0 && got.size() >= 4) {
            // Bytes 2-3 are the length field, and 0xFFFC is 65532.
            EXPECT_EQ(Bytes(got.begin() + 2, got.begin() + 4), (Bytes{0xFC, 0xFF}));
        }
    }
}

TEST(Eink, SmallDeviceRequests) {
    ClientSession s(test::Frame::Shared);
    ASSERT_TRUE(s.ready());
    Bytes pid;
    le32(pid, uint32_t(getpid()));

    // The id is buffered rather than written: 8 bytes, holding 0x01020304 little-endian, wait in
    // the request buffer until drain.
    nxSendIdEx(0x01020304);
    EXPECT_EQ(test::pendingBytes(), 8u);
    EXPECT_EQ(s.drain(), (Bytes{138, 0, 8, 0, 4, 3, 2, 1}));

    // Written at once: full print, data, byte.
    nxFullPrint();
    ASSERT_TRUE(s.peer().waitFor(4));
    EXPECT_EQ(s.peer().received(), (Bytes{141, 0, 4, 0}));
    s.peer().clear();

    // Request 144's length field is 19: a 4-byte head, the process id, 0x99, the length 3 and the
    // three bytes. The socket gets it padded to 20.
    nxSendDataEx(0x99, "xyz", 3);
    ASSERT_TRUE(s.peer().waitFor(20));
    Bytes data = s.peer().received();
    s.peer().clear();
    ASSERT_EQ(data.size(), 20u);
    Bytes want = {144, 0, 19, 0};
    for (uint8_t b : pid) want.push_back(b);
    le32(want, 0x99);
    le32(want, 3);
    for (char c : std::string("xyz")) want.push_back(uint8_t(c));
    data.resize(19);
    EXPECT_EQ(data, want);

    // Only the low byte 0xAB of 0x1AB is sent, at offset 4, and the process id sits at offset 8.
    nxSendByteEx(0x1AB);
    ASSERT_TRUE(s.peer().waitFor(12));
    Bytes byte = s.peer().received();
    s.peer().clear();
    ASSERT_EQ(byte.size(), 12u);
    EXPECT_EQ(Bytes(byte.begin(), byte.begin() + 5), (Bytes{145, 0, 12, 0, 0xAB}));
    EXPECT_EQ(Bytes(byte.begin() + 8, byte.end()), pid);

    // A null text sends nothing, so only the 26-byte request for "hi", padded to 28, is drained.
    // Its count 2 is at offset 16 and the text starts at offset 24.
    nxSendTextEx("hi");
    nxSendTextEx(nullptr);
    Bytes text = s.drain();
    ASSERT_EQ(text.size(), 28u);
    EXPECT_EQ(Bytes(text.begin(), text.begin() + 4), (Bytes{149, 0, 26, 0}));
    EXPECT_EQ(Bytes(text.begin() + 16, text.begin() + 18), (Bytes{2, 0}));
    EXPECT_EQ(Bytes(text.begin() + 24, text.begin() + 26), (Bytes{'h', 'i'}));

    // Width 17: two words a row, stored little-endian.
    const uint16_t words[4] = {0x8001, 0x0203, 0xF00F, 0x4000};
    // y -4 is sent as FC FF. 17 pixels need two 16-bit words per row, so two rows carry the four
    // words, each written low byte first.
    nxBitmapEx(1, 2, 3, -4, 17, 2, words);
    EXPECT_EQ(s.drain(), (Bytes{134, 0, 28, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0xFC, 0xFF, 17, 0, 2, 0,
                                0x01, 0x80, 0x03, 0x02, 0x0F, 0xF0, 0x00, 0x40}));

    // Read-back: ((2 * 5 + 7) / 8) * 3 = 6 bytes of reply.
    s.peer().send(test::reply(143, {9, 8, 7, 6, 5, 4}));
    uint8_t area[8] = {0, 0, 0, 0, 0, 0, 0xEE, 0xEE};
    // The reply is already on the socket before the call. The call sends request 143 with the
    // rectangle and copies exactly the reply's 6 bytes into area, leaving the 0xEE guard bytes
    // alone.
    nxReadScreenArea(1, 2, 3, 4, 5, 3, area);
    EXPECT_EQ(Bytes(area, area + 8), (Bytes{9, 8, 7, 6, 5, 4, 0xEE, 0xEE}));
    EXPECT_EQ(s.drain(), (Bytes{143, 0, 20, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 4, 0, 5, 0, 3, 0}));

    // The semaphore helpers, on the server's semaphore (value 1).
    EXPECT_EQ(nxFrameLock(s.semId(), 0), 1);
    EXPECT_EQ(semValue(s.semId()), 0);
    EXPECT_EQ(nxFrameUnlock(s.semId(), 0), 1);
    EXPECT_EQ(semValue(s.semId()), 1);
    EXPECT_EQ(nxFrameUnlock(-1, 0), 0);
}

}  // namespace
