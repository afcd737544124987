// The remaining client requests, checked byte by byte against a stand-in
// server on a real Unix socket.  Every expected offset and width below is
// written out by hand from the request table, not taken from the client.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nxclient.h"
#include "sysv_lock.h"
#include "test_peer.h"

using test::Bytes;

namespace {

// Parameter K: low byte 0x10 + K, low 16 bits K << 8 | (0x10 + K), high byte
// 0x5A, so that every parameter and every truncation is distinct.
constexpr uint32_t P(int k) { return 0x5A000000u | uint32_t(k) << 8 | uint32_t(0x10 + k); }

// Keeps the low `bits` bits of v; 32 is handled apart because shifting 1u by 32 is undefined. With
// P(3) = 0x5A000313, low(P(3), 16) is 0x0313 and low(P(3), 8) is 0x13.
uint32_t low(uint32_t v, int bits) { return bits == 32 ? v : v & ((1u << bits) - 1); }

// One expected field: `value` in `bits` bits at `offset`.
struct Expect {
    size_t offset;
    int bits;
    uint32_t value;
};
// Parameter K's low bits at an offset.
Expect F(size_t offset, int k, int bits) { return {offset, bits, low(P(k), bits)}; }
// A given value.
Expect V(size_t offset, int bits, uint32_t value) { return {offset, bits, value}; }

// Reads bits / 8 bytes little-endian from off, so only multiples of 8 make sense; 8, 16 and 32 are
// used. b.at throws std::out_of_range past the end, so a short buffer fails the test rather than
// reading stray memory.
uint32_t readLE(const Bytes &b, size_t off, int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits / 8; ++i) v |= uint32_t(b.at(off + size_t(i))) << (8 * i);
    return v;
}

// Byte i is (seed + 7 * i) mod 256. Since 7 is odd, any 256 consecutive bytes are all different,
// so a copy that is shifted, truncated or taken from the wrong place does not compare equal.
Bytes pattern(size_t n, int seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + 7 * i);
    return b;
}

// Joins the parts in order into one buffer, used to build a reply followed by the extra bytes the
// client reads after it.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        for (uint8_t byte : p) out.push_back(byte);
    return out;
}

// Carries no terminating zero. Where a zero is expected on the wire, the rows pass
// std::string("xyz", 4) so that the zero is part of the text.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
// Appends each word through test::le32, giving 4 bytes per word in the order given.
Bytes le32s(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words) test::le32(b, w);
    return b;
}
// A reply whose whole body is one 16-bit value, for the rows whose operation returns 16 bits.
Bytes reply16(int16_t type, uint16_t v) {
    Bytes body;
    test::le16(body, v);
    return test::reply(type, body);
}

// The value a 4-byte reply carries in the table test, per opcode.
constexpr uint32_t R(int op) { return 0xC0DE0000u | uint32_t(op); }

// Rounds a request length up to a multiple of 4, the room it takes in the stream: slot(21) = 24,
// slot(15) = 16, slot(36) = 36.
size_t slot(size_t len) { return (len + 3) & ~size_t(3); }

// Tries the client lock from a separate thread, so a lock the test thread itself still holds
// counts as taken whatever kind of mutex it is. Returns true only when the lock was free; it is
// then released at once.
bool lockFree() {
    int r = -1;
    std::thread t([&] {
        r = pthread_mutex_trylock(&nx_client.lock);
        if (r == 0) pthread_mutex_unlock(&nx_client.lock);
    });
    t.join();
    return r == 0;
}

// Nothing the server sent is left unread: the client kept the stream in step.
bool socketDrained() {
    uint8_t b;
    return recv(nx_client.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

// Each test gets a fresh client connection to a TestPeer. SetUp and TearDown tear down in the
// reverse order of setup.
class OtherRequests : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken first and released last, so that the whole IPC setup and teardown happens while
        // keys_ is held.
        keys_ = std::make_unique<test::SysvKeysLock>();
        // A server's semaphore and segment make the connection open at once
        // and in the shared state.
        test::removeServerIpc();
        // Leftover IPC objects were removed just above, so these are created fresh. SetUp only
        // checks that creation succeeds; the ids are not used.
        int sem, shm;
        ASSERT_TRUE(test::createServerIpc(&sem, &shm));
        // The peer is created before nxOpenConnection so the client has something to connect to.
        // accept() is called only after the client has started connecting.
        peer_ = std::make_unique<test::TestPeer>();
        ASSERT_GE(nxOpenConnection(), 0);
        peer_->accept();
        // Waits for the first 8 bytes the client writes on opening. clear() then drops them, so
        // each exchange starts from an empty record.
        ASSERT_TRUE(peer_->waitFor(8));
        peer_->clear();
    }
    // Closes the client before destroying the peer, then removes the IPC objects, then releases
    // keys_.
    void TearDown() override {
        nxCloseConnection();
        peer_.reset();
        test::removeServerIpc();
        keys_.reset();
    }

    // Feeds `reply`, runs `call`, then marks the end of what it sent with a
    // 4-byte request of opcode 0xEE and returns everything before the mark.
    // When `at_once` is set the bytes must arrive without any flush.
    Bytes exchange(const Bytes &reply, const std::function<void()> &call, size_t at_once = 0) {
        // Clears what the peer recorded earlier, so got holds only this call's bytes plus the
        // mark.
        peer_->clear();
        // The reply is queued before the call, so a call that blocks reading its reply finds it
        // already waiting.
        if (!reply.empty()) peer_->send(reply);
        call();
        // waitFor runs before the mark is allocated or flushed. Passing therefore means the call
        // wrote its own bytes without waiting for a later flush.
        if (at_once > 0) {
            EXPECT_TRUE(peer_->waitFor(at_once)) << "not written at once";
        }
        // The mark is allocated with nx_client.lock held, and the lock is released before
        // nxFlushRequests. Opcode 0xEE, length 4, and 0 as the third argument.
        pthread_mutex_lock(&nx_client.lock);
        nxAllocReq(0xEE, 4, 0);
        pthread_mutex_unlock(&nx_client.lock);
        nxFlushRequests();
        // After the flush, the call must have left the lock free. It must also have read exactly
        // its reply: a byte left over, or one read too many, would upset later rows.
        EXPECT_TRUE(lockFree());
        EXPECT_TRUE(socketDrained());
        // The mark is the last 4 bytes once everything before it has come.
        Bytes got;
        // Starts by waiting for 4 bytes, then always for 4 more than have arrived so far. It stops
        // as soon as the last four bytes read EE 00 04 00 (opcode, a zero byte, little-endian
        // length 4), or when waitFor gives up.
        for (size_t want = 4;; want = got.size() + 4) {
            if (!peer_->waitFor(want)) break;
            got = peer_->received();
            size_t n = got.size();
            if (n >= 4 && got[n - 4] == 0xEE && got[n - 3] == 0 && got[n - 2] == 4 && got[n - 1] == 0) {
                got.resize(n - 4);
                return got;
            }
        }
        ADD_FAILURE() << "end mark never arrived";
        return got;
    }

    // Checks one request at `at` in `got`: header, fields, data; returns the
    // offset of the next slot.
    size_t expectRequest(const Bytes &got, size_t at, int opcode, size_t length,
                         const std::vector<Expect> &fields, const Bytes &data = {},
                         size_t data_at = 0) {
        // The request must have its full slot in got, padding included. Otherwise one failure is
        // reported and got.size() is returned, so a caller walking several requests stops there.
        if (got.size() < at + slot(length)) {
            ADD_FAILURE() << "request " << opcode << " missing: " << got.size() << " bytes";
            return got.size();
        }
        // Header layout: byte 0 is the opcode, byte 1 is zero, and bytes 2-3 hold the length in
        // bytes, little-endian, without the padding.
        EXPECT_EQ(got[at], opcode);
        EXPECT_EQ(got[at + 1], 0);
        EXPECT_EQ(readLE(got, at + 2, 16), length) << "opcode " << opcode;
        // Field offsets are relative to the start of the request, so the same Expect lists serve
        // requests found anywhere in got.
        for (const Expect &e : fields)
            EXPECT_EQ(readLE(got, at + e.offset, e.bits), e.value)
                << "opcode " << opcode << " offset " << e.offset;
        // Variable data is compared only when given: exactly data.size() bytes starting at
        // data_at. Padding after it is not checked.
        if (!data.empty()) {
            auto from = got.begin() + long(at + data_at);
            EXPECT_EQ(Bytes(from, from + long(data.size())), data) << "opcode " << opcode << " data";
        }
        // The next request starts at the padded end of this one; split() below walks the stream
        // the same way.
        return at + slot(length);
    }

    std::unique_ptr<test::SysvKeysLock> keys_;
    std::unique_ptr<test::TestPeer> peer_;
};

// One row of the table test.
struct Case {
    // Opcode and unpadded length expected in the header.
    int opcode;
    size_t length;
    std::vector<Expect> fields;
    Bytes reply;                 // fed before the call
    // Runs the client operation and checks what it returns or writes; exchange() then checks the
    // bytes it sent.
    std::function<void()> call;  // calls the operation and checks what it returns
    Bytes data = {};             // expected variable data, at data_at
    size_t data_at = 0;
    // When set, the test waits for slot(length) bytes before the mark is flushed.
    bool at_once = false;        // written without a flush
};

// A row with no reply to feed.
Case none(int op, size_t len, std::vector<Expect> f, std::function<void()> call) {
    return {op, len, std::move(f), {}, std::move(call)};
}
// Feeds a 32-bit reply tagged with the opcode and carrying R(op), and expects the call to return
// R(op) unchanged.
Case with32(int op, size_t len, std::vector<Expect> f, std::function<uint32_t()> call) {
    return {op, len, std::move(f), test::reply32(int16_t(op), R(op)),
            [op, call] { EXPECT_EQ(call(), R(op)) << "result of " << op; }};
}
// The reply value is 0xB000 | op, for example 0xB045 for opcode 69, so each row's result is
// distinct.
Case with16(int op, size_t len, std::vector<Expect> f, std::function<uint16_t()> call) {
    uint16_t v = uint16_t(0xB000 | op);
    return {op, len, std::move(f), reply16(int16_t(op), v),
            [op, v, call] { EXPECT_EQ(call(), v) << "result of " << op; }};
}
// An n-byte reply into the caller's storage, which must not be written past.
Case into(int op, size_t len, std::vector<Expect> f, size_t n, std::function<void(void *)> call) {
    // The reply body is pattern(n, op). The call writes into a buffer of n + 8 bytes preset to
    // 0xEE: the first n bytes must equal the body, and the 8 after them must still be 0xEE.
    Bytes body = pattern(n, op);
    return {op, len, std::move(f), test::reply(int16_t(op), body), [n, body, call] {
                Bytes out(n + 8, 0xEE);
                call(out.data());
                EXPECT_EQ(Bytes(out.begin(), out.begin() + long(n)), body);
                EXPECT_EQ(Bytes(out.begin() + long(n), out.end()), Bytes(8, 0xEE));
            }};
}
// Adds the expected variable data, checked at offset `at` of the request, to an existing row.
Case withData(Case c, Bytes data, size_t at) {
    c.data = std::move(data);
    c.data_at = at;
    return c;
}

// Four-, two- and N-byte shapes that recur below.
std::vector<Expect> id(int k = 1) { return {F(4, k, 32)}; }
// Naming used by these helpers: ids are 32-bit parameters starting at offset 4, and each 16 is a
// 16-bit parameter following them, parameters numbered from 1 in order.
std::vector<Expect> twoIds() { return {F(4, 1, 32), F(8, 2, 32)}; }
std::vector<Expect> twoIdsFour16() {
    return {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16), F(16, 5, 16), F(18, 6, 16)};
}
std::vector<Expect> twoIdsTwo16() { return {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16)}; }
std::vector<Expect> three32() { return {F(4, 1, 32), F(8, 2, 32), F(12, 3, 32)}; }
std::vector<Expect> id16() { return {F(4, 1, 32), F(8, 2, 16)}; }
std::vector<Expect> idTwo16() { return {F(4, 1, 32), F(8, 2, 16), F(10, 3, 16)}; }

// 24 bytes used as three 8-byte entries by requests 29, 30 and 86, and its first 16 bytes as two
// entries by request 75.
const Bytes kEntries = pattern(24, 3);      // three 8-byte entries
// At 20 wide a row takes (20 - 1) / 16 + 1 = 2 words, so 3 rows are 6 words, the 12 bytes after
// request 41's 20-byte header.
const uint16_t kBits20x3[6] = {0x8001, 0x1234, 0xFFFF, 0x0F0F, 0xA5A5, 0x5A5A};  // 20 wide, 3 rows
// 17 wide and 2 rows: 2 words a row, 4 words each; request 43 sends both arrays one after the
// other.
const uint16_t kBits17x2a[4] = {0x1111, 0x2222, 0x3333, 0x4444};
const uint16_t kBits17x2b[4] = {0x5555, 0x6666, 0x7777, 0x8888};
// At 33 wide a row takes 3 words, so 2 rows are these 6 words, 12 bytes.
const uint16_t kBits33x2[6] = {1, 2, 3, 4, 5, 6};

// Lays the words out 16 bits each, through test::le16, as the expected data of a bitmap.
Bytes wordBytes(const uint16_t *w, size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) test::le16(b, w[i]);
    return b;
}

// Builds the table fresh on each call. The records are static because the rows' lambdas capture
// nothing and refer to them by name.
std::vector<Case> allRows() {
    // Request 63 is expected to carry these four words at offsets 8, 12, 16 and 20, after the id
    // at 4.
    static const NxRecord63 rec63 = {{P(11), P(12), P(13), P(14)}};
    static NxRecord119 rec119;
    // Refilled on every call with byte i = 200 - i, truncated to 8 bits. Request 119 must copy the
    // first 104 bytes into offsets 4-107.
    for (size_t i = 0; i < sizeof rec119.bytes; ++i) rec119.bytes[i] = uint8_t(200 - i);
    // Request 122 sends these seven words at offsets 8-32 behind a 1 at offset 4; with a null
    // record it sends 0 at offset 4.
    static const NxRecord122 rec122 = {{P(21), P(22), P(23), P(24), P(25), P(26), P(27)}};
    static const uint32_t entries85[2] = {0x11223344, 0x55667788};
    static const Bytes data85 = pattern(12, 85);
    // Each 0x5A0010xx word must arrive as 0x10xx in a 16-bit field, so the 0x5A high byte would
    // show a field sent at the wrong width. The small words 3, 4 and 2 are the counts the row's
    // comment names.
    static const NxRecord85 rec85 = {
        {0x5A001001, 3, 0x5A001003, 0x5A001004, 4, 0x5A001006, 0x5A001007, 2, 0x5A001009},
        entries85, data85.data()};

    // Rows run in this order on one connection. Several opcodes appear more than once, and the 119
    // row without a record is listed under 53, which is why the test counts opcodes through a set.
    return {
        into(2, 4, {}, 88, [](void *o) { nxRequest2(o); }),
        with32(3, 28, {F(4, 1, 32), F(8, 2, 16), F(10, 3, 16), F(12, 4, 16), F(14, 5, 16), F(16, 7, 32), F(20, 8, 32), F(24, 6, 16)},
               [] { return nxCreateWindow(P(1), P(2), P(3), P(4), P(5), P(6), P(7), P(8)); }),
        with32(4, 16, {F(4, 1, 32), F(8, 2, 16), F(10, 3, 16), F(12, 4, 16), F(14, 5, 16)},
               [] { return nxRequest4(P(1), P(2), P(3), P(4), P(5)); }),
        with32(6, 4, {}, [] { return nxRequest6(); }),
        with32(7, 8, id(), [] { return nxRequest7(P(1)); }),
        into(8, 8, id(), 40, [](void *o) { nxRequest8(P(1), o); }),
        // Without storage the reply is read and dropped (the exchange checks the socket is drained).
        Case{8, 8, id(), test::reply(8, pattern(40, 8)), [] { nxRequest8(P(1), nullptr); }},
        none(12, 8, id(), [] { nxRequest12(P(1)); }),
        none(13, 8, id(), [] { nxRequest13(P(1)); }),
        none(15, 12, idTwo16(), [] { nxRequest15(P(1), P(2), P(3)); }),
        into(16, 8, id(), 68, [](void *o) { nxRequest16(P(1), o); }),
        into(17, 8, id(), 296, [](void *o) { nxRequest17(P(1), o); }),
        none(19, 12, twoIds(), [] { nxRequest19(P(1), P(2)); }),
        none(20, 20, {F(4, 1, 32), F(8, 2, 16), F(10, 3, 16), F(12, 4, 16), F(14, 5, 16), F(16, 6, 16)},
             [] { nxRequest20(P(1), P(2), P(3), P(4), P(5), P(6)); }),
        none(25, 20, twoIdsFour16(), [] { nxRequest25(P(1), P(2), P(3), P(4), P(5), P(6)); }),
        none(26, 16, twoIdsTwo16(), [] { nxRequest26(P(1), P(2), P(3), P(4)); }),
        none(27, 20, twoIdsFour16(), [] { nxRequest27(P(1), P(2), P(3), P(4), P(5), P(6)); }),
        none(28, 20, twoIdsFour16(), [] { nxRequest28(P(1), P(2), P(3), P(4), P(5), P(6)); }),
        withData(none(29, 12 + 24, twoIds(), [] { nxRequest29(P(1), P(2), 3, kEntries.data()); }), kEntries, 12),
        withData(none(30, 12 + 24, twoIds(), [] { nxRequest30(P(1), P(2), 3, kEntries.data()); }), kEntries, 12),
        none(31, 20, twoIdsFour16(), [] { nxRequest31(P(1), P(2), P(3), P(4), P(5), P(6)); }),
        none(32, 20, twoIdsFour16(), [] { nxRequest32(P(1), P(2), P(3), P(4), P(5), P(6)); }),
        none(35, 12, id(), [] { nxRequest35(P(1)); }),
        none(36, 12, id16(), [] { nxRequest36(P(1), P(2)); }),
        none(37, 12, twoIds(), [] { nxRequest37(P(1), P(2)); }),
        // Flags 0x100: no width bits, so five characters are five bytes.
        withData(Case{38, 16 + 5, {F(4, 1, 32), V(8, 32, 0x100), V(12, 32, 5)},
                      test::reply(38, le32s({0xA1, 0xA2, 0xA3})),
                      [] {
                          // The outputs start at 1 so an output left unwritten fails. The reply
                          // body is the three words 0xA1, 0xA2 and 0xA3. Only the first 5
                          // characters of the text may be sent: 16 + 5 = 21 bytes, padded to 24.
                          uint32_t r1 = 1, r2 = 1, r3 = 1;
                          nxRequest38(P(1), 0x100, 5, "hello world", &r1, &r2, &r3);
                          EXPECT_EQ(r1, 0xA1u);
                          EXPECT_EQ(r2, 0xA2u);
                          EXPECT_EQ(r3, 0xA3u);
                      }},
                 text("hello"), 16),
        into(39, 16, {F(4, 1, 32), F(8, 2, 16), F(10, 3, 16), V(12, 16, 3), V(14, 16, 5)}, 15,
             [](void *o) { nxRequest39(P(1), P(2), P(3), 3, 5, o); }),
        withData(none(41, 20 + 12, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16), V(16, 16, 20), V(18, 16, 3)},
                      [] { nxBitmap(P(1), P(2), P(3), P(4), 20, 3, kBits20x3); }),
                 wordBytes(kBits20x3, 6), 20),
        withData(none(42, 24 + 7, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16), V(16, 16, 7), V(20, 32, 0x100)},
                      [] { nxText(P(1), P(2), P(3), P(4), "abcdefg", -1, 0x100); }),
                 text("abcdefg"), 24),
        withData(with32(43, 20 + 16, {V(4, 16, 17), V(6, 16, 2), F(8, 3, 16), F(10, 4, 16), F(12, 5, 32), F(16, 6, 32)},
                        [] { return nxRequest43(17, 2, P(3), P(4), P(5), P(6), kBits17x2a, kBits17x2b); }),
                 concat({wordBytes(kBits17x2a, 4), wordBytes(kBits17x2b, 4)}), 20),
        none(44, 8, {F(4, 1, 16), F(6, 2, 16)}, [] { nxRequest44(P(1), P(2)); }),
        into(45, 4, {}, 1028, [](void *o) { nxRequest45(o); }),
        into(46, 8, id(), 1, [](void *o) { nxRequest46(P(1), static_cast<uint8_t *>(o)); }),
        none(47, 16, twoIdsTwo16(), [] { nxRequest47(P(1), P(2), P(3), P(4)); }),
        withData(none(48, 24 + 4, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16), F(16, 5, 16), F(18, 6, 16), F(20, 8, 32)},
                      [] { nxRequest48(P(1), P(2), P(3), P(4), P(5), P(6), "xyz", P(8)); }),
                 text(std::string("xyz", 4)), 24),
        withData(with32(49, 8 + 3, {F(4, 2, 16)}, [] { return nxRequest49("hi", P(2)); }), text(std::string("hi", 3)), 8),
        with32(50, 8, {F(4, 1, 16), F(6, 2, 16)}, [] { return nxRequest50(P(1), P(2)); }),
        none(51, 32, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16), F(16, 5, 16), F(18, 6, 16), F(20, 7, 32), F(24, 8, 16), F(26, 9, 16), F(28, 10, 32)},
             [] { nxRequest51(P(1), P(2), P(3), P(4), P(5), P(6), P(7), P(8), P(9), P(10)); }),
        none(52, 12, id16(), [] { nxRequest52(P(1), P(2)); }),
        withData(with32(53, 8 + 5, {F(4, 2, 16)}, [] { return nxRequest53("font", P(2)); }), text(std::string("font", 5)), 8),
        withData(with32(53, 8 + 1, {F(4, 2, 16)}, [] { return nxRequest53(nullptr, P(2)); }), Bytes{0}, 8),
        none(54, 8, id(), [] { nxRequest54(P(1)); }),
        none(57, 12, id16(), [] { nxRequest57(P(1), P(2)); }),
        none(58, 12, idTwo16(), [] { nxRequest58(P(1), P(2), P(3)); }),
        Case{60, 20, {F(4, 1, 16), F(6, 2, 16), F(8, 3, 16), F(10, 4, 8), V(16, 32, 0)}, {},
             [] { nxRequest60Form0(P(1), P(2), P(3), P(4)); }, {}, 0, true},
        Case{60, 20, {F(4, 1, 32), F(8, 2, 16), F(10, 3, 16), F(12, 4, 8), F(13, 5, 8), V(16, 32, 1)}, {},
             [] { nxRequest60Form1(P(1), P(2), P(3), P(4), P(5)); }, {}, 0, true},
        with32(61, 4, {}, [] { return nxRequest61(); }),
        none(62, 8, id(), [] { nxRequest62(P(1)); }),
        none(63, 24, {F(4, 1, 32), F(8, 11, 32), F(12, 12, 32), F(16, 13, 32), F(20, 14, 32)}, [] { nxRequest63(P(1), &rec63); }),
        none(64, 16, three32(), [] { nxRequest64(P(1), P(2), P(3)); }),
        none(65, 16, three32(), [] { nxRequest65(P(1), P(2), P(3)); }),
        none(66, 12, twoIds(), [] { nxRequest66(P(1), P(2)); }),
        none(67, 16, three32(), [] { nxRequest67(P(1), P(2), P(3)); }),
        none(68, 16, three32(), [] { nxRequest68(P(1), P(2), P(3)); }),
        with16(69, 12, idTwo16(), [] { return nxRequest69(P(1), P(2), P(3)); }),
        with16(70, 16, {F(4, 1, 32), F(8, 2, 16), F(10, 3, 16), F(12, 4, 16), F(14, 5, 16)},
               [] { return nxRequest70(P(1), P(2), P(3), P(4), P(5)); }),
        with16(71, 8, id(), [] { return nxRequest71(P(1)); }),
        with16(72, 12, twoIds(), [] { return nxRequest72(P(1), P(2)); }),
        none(73, 12, idTwo16(), [] { nxRequest73(P(1), P(2), P(3)); }),
        Case{74, 8, id(), concat({test::reply(74, pattern(16, 74)), reply16(74, 0x7474)}),
             [] {
                 // Request 74 takes two replies: a 16-byte body copied into out, then a 16-bit
                 // reply whose value 0x7474 is the return. The last 8 bytes of out guard against
                 // writing past 16.
                 Bytes out(24, 0xEE);
                 EXPECT_EQ(nxRequest74(P(1), out.data()), 0x7474);
                 EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), pattern(16, 74));
                 EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(8, 0xEE));
             }},
        withData(with32(75, 8 + 16, {F(4, 1, 16)}, [] { return nxRequest75(P(1), 2, kEntries.data()); }),
                 Bytes(kEntries.begin(), kEntries.begin() + 16), 8),
        none(76, 32, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16), F(16, 5, 16), F(18, 6, 16), F(20, 7, 16), F(22, 8, 16), F(24, 9, 16), F(26, 10, 16), F(28, 11, 16)},
             [] { nxRequest76(P(1), P(2), P(3), P(4), P(5), P(6), P(7), P(8), P(9), P(10), P(11)); }),
        none(77, 28, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16), F(16, 5, 16), F(18, 6, 16), F(20, 7, 16), F(22, 8, 16), F(24, 9, 16)},
             [] { nxRequest77(P(1), P(2), P(3), P(4), P(5), P(6), P(7), P(8), P(9)); }),
        Case{79, 8, id(),
             concat({test::reply(79, le32s({2, 16, 0xDEADBEEF, 3, 4, 5})), Bytes{3, 0}, text("abc")}),
             [] {
                 // The reply body is six words. The first two and the last three land in flags,
                 // props and value3 to value5; the third is not among the checked fields. A 16-bit
                 // length of 3 and the text "abc" follow the reply.
                 NxWindowProperties p{};
                 nxGetWindowProperties(P(1), &p);
                 EXPECT_EQ(p.flags, 2u);
                 EXPECT_EQ(p.props, 16u);
                 ASSERT_NE(p.title, nullptr);
                 EXPECT_STREQ(p.title, "abc");
                 EXPECT_EQ(p.value3, 3u);
                 EXPECT_EQ(p.value4, 4u);
                 EXPECT_EQ(p.value5, 5u);
                 // The title comes back as a zero-terminated copy that the caller releases with
                 // free().
                 free(const_cast<char *>(p.title));
             }},
        none(80, 8, id(), [] { nxRequest80(P(1)); }),
        none(81, 8, id(), [] { nxRequest81(P(1)); }),
        none(82, 24, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16), F(16, 5, 16), F(18, 6, 16), F(20, 7, 32)},
             [] { nxRequest82(P(1), P(2), P(3), P(4), P(5), P(6), P(7)); }),
        none(83, 8, id(), [] { nxRequest83(P(1)); }),
        into(84, 8, id(), 1060, [](void *o) { nxRequest84(P(1), o); }),
        // Record words 0-7 as 16 bits at 16-30, word 8 at 32; then h x s = 3 x 4
        // bytes from word 10 and c = 2 entries from word 9.
        withData(none(85, 36 + 12 + 8,
                      {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16), V(16, 16, 0x1001), V(18, 16, 3), V(20, 16, 0x1003),
                       V(22, 16, 0x1004), V(24, 16, 4), V(26, 16, 0x1006), V(28, 16, 0x1007), V(30, 16, 2), V(32, 32, 0x5A001009)},
                      [] { nxRequest85(P(1), P(2), P(3), P(4), &rec85); }),
                 concat({data85, le32s({0x11223344, 0x55667788})}), 36),
        withData(none(86, 12 + 24, twoIds(), [] { nxRequest86(P(1), P(2), 3, kEntries.data()); }), kEntries, 12),
        with32(88, 6, {F(4, 1, 16)}, [] { return nxRequest88(P(1)); }),
        none(89, 8, id(), [] { nxRequest89(P(1)); }),
        withData(none(90, 8 + 4, id(), [] { nxRequest90(P(1), "abc"); }), text(std::string("abc", 4)), 8),
        none(90, 8, {V(4, 32, 0)}, [] { nxRequest90(0, "abc"); }),
        Case{91, 4, {}, concat({test::reply32(91, 0x9191), Bytes{4, 0}, text("wxyz")}),
             [] {
                 // The reply value 0x9191 is followed by a 16-bit length of 4 and "wxyz". The call
                 // returns the value and hands back the text as a string freed with free().
                 char *out = nullptr;
                 EXPECT_EQ(nxRequest91(&out), 0x9191u);
                 ASSERT_NE(out, nullptr);
                 EXPECT_STREQ(out, "wxyz");
                 free(out);
             }},
        Case{91, 4, {}, test::reply32(91, 0),
             [] {
                 // out starts as a non-null pointer, so the test proves that a zero result stores
                 // nullptr rather than leaving out untouched.
                 char *out = reinterpret_cast<char *>(1);
                 EXPECT_EQ(nxRequest91(&out), 0u);
                 EXPECT_EQ(out, nullptr);
             }},
        none(92, 20, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 32), F(16, 4, 16)}, [] { nxRequest92(P(1), P(2), P(3), P(4)); }),
        withData(none(93, 20 + 10, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 32), V(16, 32, 10)},
                      [] { nxSendLargeBlock(P(1), P(2), P(3), 10, "0123456789"); }),
                 text("0123456789"), 20),
        none(94, 4, {}, [] { nxRequest94(); }),
        none(95, 16, three32(), [] { nxRequest95(P(1), P(2), P(3)); }),
        none(96, 8, id(), [] { nxRequest96(P(1)); }),
        Case{97, 8, id(), concat({test::reply(97, le32s({0x9797})), le32s({3, 7, 8, 9})}),
             [] {
                 // The reply body's word goes to first. Then a count of 3 and three words follow
                 // the reply; they come back in a buffer released with free().
                 uint32_t first = 0, count = 0, *values = nullptr;
                 nxRequest97(P(1), &first, &values, &count);
                 EXPECT_EQ(first, 0x9797u);
                 ASSERT_EQ(count, 3u);
                 ASSERT_NE(values, nullptr);
                 EXPECT_EQ(values[0], 7u);
                 EXPECT_EQ(values[1], 8u);
                 EXPECT_EQ(values[2], 9u);
                 free(values);
             }},
        Case{97, 8, id(), concat({test::reply(97, le32s({1})), le32s({0})}),
             [] {
                 // count and values start with non-zero junk, so a count of 0 must be stored and
                 // must come with a null values pointer.
                 uint32_t first = 0, count = 5, *values = reinterpret_cast<uint32_t *>(8);
                 nxRequest97(P(1), &first, &values, &count);
                 EXPECT_EQ(count, 0u);
                 EXPECT_EQ(values, nullptr);
             }},
        none(100, 8, id(), [] { nxRequest100(P(1)); }),
        with32(101, 8, id(), [] { return nxRequest101(P(1)); }),
        withData(none(102, 12 + 5, {F(4, 1, 32), V(8, 32, 5)}, [] { nxRequest102(P(1), "12345", 5); }), text("12345"), 12),
        with32(103, 12, {F(4, 1, 32), F(8, 3, 16)}, [] { return nxRequest103(P(1), P(3)); }),
        none(104, 28, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16), F(16, 5, 16), F(18, 6, 16), F(20, 7, 32), F(24, 9, 32)},
             [] { nxRequest104(P(1), P(2), P(3), P(4), P(5), P(6), P(7), P(9)); }),
        Case{105, 4, {}, concat({test::reply(105, le32s({2})), le32s({1}), text("a"), le32s({2}), text("bc"), le32s({0}), le32s({3}), text("def")}),
             [] {
                 // The reply body gives 2 pairs, then each text follows as a 32-bit length and its
                 // bytes. A length of 0 gives an empty string "", not a null pointer.
                 NxTextPair **pairs = nullptr;
                 ASSERT_EQ(nxGetTextPairs(&pairs), 2);
                 ASSERT_NE(pairs, nullptr);
                 ASSERT_NE(pairs[0], nullptr);
                 ASSERT_NE(pairs[1], nullptr);
                 EXPECT_STREQ(pairs[0]->first, "a");
                 EXPECT_STREQ(pairs[0]->second, "bc");
                 EXPECT_STREQ(pairs[1]->first, "");
                 EXPECT_STREQ(pairs[1]->second, "def");
                 // nxFreeTextPairs takes the pair count and resets the caller's pointer to
                 // nullptr.
                 nxFreeTextPairs(&pairs, 2);
                 EXPECT_EQ(pairs, nullptr);
             }},
        none(106, 16, three32(), [] { nxRequest106(P(1), P(2), P(3)); }),
        none(107, 12, id16(), [] { nxRequest107(P(1), P(2)); }),
        Case{108, 4, {}, concat({test::reply(108, le32s({0x81})), le32s({0x82, 0x83, 0x84})}),
             [] {
                 // The reply body supplies a, and three more words after the reply supply b, c and
                 // d, in that order.
                 uint32_t a = 0, b = 0, c = 0, d = 0;
                 nxRequest108(&a, &b, &c, &d);
                 EXPECT_EQ(a, 0x81u);
                 EXPECT_EQ(b, 0x82u);
                 EXPECT_EQ(c, 0x83u);
                 EXPECT_EQ(d, 0x84u);
             }},
        none(109, 12, id16(), [] { nxRequest109(P(1), P(2)); }),
        withData(none(110, 12 + 6, {F(4, 1, 32), V(8, 16, 6)}, [] { nxRequest110(P(1), "abcdef", 6); }), text("abcdef"), 12),
        none(111, 12, id16(), [] { nxRequest111(P(1), P(2)); }),
        // 33 wide: three words a row.
        withData(none(112, 12 + 12, {F(4, 1, 32), V(8, 16, 33), V(10, 16, 2)}, [] { nxRequest112(P(1), kBits33x2, 33, 2); }),
                 wordBytes(kBits33x2, 6), 12),
        none(113, 12, idTwo16(), [] { nxRequest113(P(1), P(2), P(3)); }),
        none(114, 16, twoIdsTwo16(), [] { nxRequest114(P(1), P(2), P(3), P(4)); }),
        // 17 wide: (17 - 1) / 16 + 1 = 2 words a row.
        withData(with32(115, 8 + 8, {V(4, 16, 17), V(6, 16, 2)}, [] { return nxRequest115(kBits17x2a, 17, 2); }),
                 wordBytes(kBits17x2a, 4), 8),
        none(116, 16, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16)}, [] { nxRequest116(P(1), P(2), P(3)); }),
        none(117, 12, {F(4, 1, 32), V(8, 32, 0x12)}, [] { nxRequest117(P(1), P(2)); }),
        none(118, 12, {F(4, 1, 32), V(8, 32, 0x12)}, [] { nxRequest118(P(1), P(2)); }),
        withData(with32(119, 108, {}, [] { return nxRequest119("unused", P(2), &rec119); }),
                 Bytes(rec119.bytes, rec119.bytes + 104), 4),
        // Without a record, 119 sends request 53 and returns its reply.
        withData(with32(53, 8 + 4, {F(4, 2, 16)}, [] { return nxRequest119("abc", P(2), nullptr); }),
                 text(std::string("abc", 4)), 8),
        none(120, 36, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16), F(16, 5, 16), F(18, 6, 16), F(20, 7, 32), F(24, 8, 16), F(26, 9, 16), F(28, 10, 16), F(30, 11, 16), F(32, 12, 32)},
             [] { nxRequest120(P(1), P(2), P(3), P(4), P(5), P(6), P(7), P(8), P(9), P(10), P(11), P(12)); }),
        Case{121, 12, {F(4, 1, 32), V(8, 16, 2), F(10, 2, 16)}, test::reply32(121, 0xABCD1234),
             [] { EXPECT_EQ(nxRequest121Query(P(1), P(2), 2), 0x1234); }},
        none(121, 12, {F(4, 1, 32), V(8, 16, 4), F(10, 2, 16)}, [] { nxRequest121Set(P(1), P(2)); }),
        none(122, 36, {V(4, 32, 1), F(8, 21, 32), F(12, 22, 32), F(16, 23, 32), F(20, 24, 32), F(24, 25, 32), F(28, 26, 32), F(32, 27, 32)},
             [] { nxRequest122(&rec122); }),
        none(122, 36, {V(4, 32, 0)}, [] { nxRequest122(nullptr); }),
        withData(with32(123, 28, {F(4, 1, 32), F(24, 4, 16)}, [] { return nxRequest123(P(1), "short", P(4)); }),
                 concat({text("short"), Bytes(11, 0)}), 8),
        with32(124, 12, id16(), [] { return nxRequest124(P(1), P(2)); }),
        Case{125, 4, {}, {}, [] { nxRequest125(); }, {}, 0, true},
        into(126, 4, {}, 88, [](void *o) { nxRequest126(o); }),
        into(128, 8, id(), 40, [](void *o) { nxRequest128(P(1), o); }),
        none(129, 8, id(), [] { nxRequest129(P(1)); }),
        none(130, 12, twoIds(), [] { nxRequest130(P(1), P(2)); }),
        none(131, 12, twoIds(), [] { nxRequest131(P(1), P(2)); }),
        none(132, 20, twoIdsFour16(), [] { nxRequest132(P(1), P(2), P(3), P(4), P(5), P(6)); }),
        none(133, 16, twoIdsTwo16(), [] { nxRequest133(P(1), P(2), P(3), P(4)); }),
    };
}

// Every row goes through the same connection in turn. A row that leaves a byte unread or sends
// extra bytes therefore shows up in its own exchange, and may shift the rows after it.
TEST_F(OtherRequests, EveryRowSendsItsFieldsAndReadsItsReply) {
    std::vector<Case> cases = allRows();
    std::set<int> opcodes;
    for (const Case &c : cases) {
        SCOPED_TRACE("opcode " + std::to_string(c.opcode));
        // Rows marked at_once must have written their whole padded slot before the mark is
        // flushed.
        Bytes got = exchange(c.reply, c.call, c.at_once ? slot(c.length) : 0);
        // Exactly one padded request per row; a second request or a missing one changes the size.
        EXPECT_EQ(got.size(), slot(c.length));
        expectRequest(got, 0, c.opcode, c.length, c.fields, c.data, c.data_at);
        opcodes.insert(c.opcode);
    }
    // Every opcode of the table is covered.
    EXPECT_EQ(opcodes.size(), 111u);
}

// ---- Uploads ----

// Parses the requests in `got` into (opcode, length, start offset).
struct Seen {
    // One request found in a stream: its opcode, unpadded length and start offset.
    int opcode;
    size_t length, at;
};
// Walks the stream by the header lengths, moving by slot(len) each time. Trailing bytes too short
// for a header are ignored.
std::vector<Seen> split(const Bytes &got) {
    std::vector<Seen> out;
    for (size_t at = 0; at + 4 <= got.size();) {
        size_t len = readLE(got, at + 2, 16);
        out.push_back({got[at], len, at});
        at += slot(len);
    }
    return out;
}

// 70000 bytes go out as 65520 + 4480. The first chunk fills a request to 12 + 65520 = 65532 bytes.
TEST_F(OtherRequests, UploadOf70000BytesGoesInTwoChunks) {
    Bytes block = pattern(70000, 1);
    uint32_t result = 0;
    // The first reply answers request 101 with handle 7, which every chunk and the final request
    // carry at offset 4. The second reply answers request 103 and becomes the result.
    Bytes got = exchange(concat({test::reply32(101, 7), test::reply32(103, 0x1033)}),
                         [&] { result = nxUpload103(block.data(), 70000, P(3)); });
    EXPECT_EQ(result, 0x1033u);
    std::vector<Seen> seen = split(got);
    ASSERT_EQ(seen.size(), 4u);
    // Request 101 announces the total size at offset 4 before any data.
    expectRequest(got, seen[0].at, 101, 8, {V(4, 32, 70000)});
    expectRequest(got, seen[1].at, 102, 12 + 65520, {V(4, 32, 7), V(8, 32, 65520)},
                  Bytes(block.begin(), block.begin() + 65520), 12);
    expectRequest(got, seen[2].at, 102, 12 + 4480, {V(4, 32, 7), V(8, 32, 4480)},
                  Bytes(block.begin() + 65520, block.end()), 12);
    // The final request carries the handle at 4 and the third argument's low 16 bits at 8.
    expectRequest(got, seen[3].at, 103, 12, {V(4, 32, 7), F(8, 3, 16)});
}

TEST_F(OtherRequests, UploadsFinishWith104And123) {
    // Only request 101 is answered; the final request 104 takes no reply here.
    Bytes got = exchange(test::reply32(101, 9), [] {
        nxUpload104(P(1), P(2), P(3), P(4), P(5), P(6), "abc", 3, P(9));
    });
    std::vector<Seen> seen = split(got);
    ASSERT_EQ(seen.size(), 3u);
    expectRequest(got, seen[0].at, 101, 8, {V(4, 32, 3)});
    // 12 + 3 = 15 bytes, padded to 16.
    expectRequest(got, seen[1].at, 102, 15, {V(4, 32, 9), V(8, 32, 3)}, text("abc"), 12);
    // The handle 9 sits at offset 20 between the 16-bit fields and P(9) at 24; no P(7) is sent.
    expectRequest(got, seen[2].at, 104, 28,
                  {F(4, 1, 32), F(8, 2, 32), F(12, 3, 16), F(14, 4, 16), F(16, 5, 16), F(18, 6, 16), V(20, 32, 9), F(24, 9, 32)});

    // A text of 20 characters carries its first 15 and a zero at byte 23.
    uint32_t result = 0;
    // Null data with size 0 still announces size 0 through request 101, then goes straight to
    // request 123.
    got = exchange(concat({test::reply32(101, 10), test::reply32(123, 0x1233)}),
                   [&] { result = nxUpload123(nullptr, 0, "ABCDEFGHIJKLMNOPQRST", P(4)); });
    EXPECT_EQ(result, 0x1233u);
    seen = split(got);
    ASSERT_EQ(seen.size(), 2u);  // a size of 0 sends no chunk
    expectRequest(got, seen[0].at, 101, 8, {V(4, 32, 0)});
    // Offsets 8-23 hold the text: 15 characters and the zero at 23. P(4)'s low 16 bits follow at
    // 24.
    expectRequest(got, seen[1].at, 123, 28, {V(4, 32, 10), F(24, 4, 16)},
                  concat({text("ABCDEFGHIJKLMNO"), Bytes{0}}), 8);
}

TEST_F(OtherRequests, NegativeAndZeroHandles) {
    // Negative: no chunk, no final request, result 0.
    uint32_t result = 1;
    // 0xFFFFFFFE is a negative handle when read as signed; after request 101 nothing more is sent
    // and the result is 0.
    Bytes got = exchange(test::reply32(101, 0xFFFFFFFE), [&] { result = nxUpload103("abcd", 4, 1); });
    EXPECT_EQ(result, 0u);
    std::vector<Seen> seen = split(got);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].opcode, 101);

    // Zero: the chunks go out with handle 0, but no final request.
    result = 1;
    // A zero handle still sends the 4-byte chunk, tagged 0, but not the final request, and returns
    // 0.
    got = exchange(test::reply32(101, 0), [&] { result = nxUpload123("abcd", 4, "t", 1); });
    EXPECT_EQ(result, 0u);
    seen = split(got);
    ASSERT_EQ(seen.size(), 2u);
    expectRequest(got, seen[1].at, 102, 16, {V(4, 32, 0), V(8, 32, 4)}, text("abcd"), 12);
}

// ---- Large block ----

TEST_F(OtherRequests, LargeBlockSplitsAfter65512Bytes) {
    // 20 + 65512 = 65532 fills one request exactly; one byte more needs a second request of 93.
    Bytes block = pattern(65513, 5);
    Bytes got = exchange({}, [&] { nxSendLargeBlock(P(1), P(2), P(3), 65512, block.data()); });
    std::vector<Seen> seen = split(got);
    ASSERT_EQ(seen.size(), 1u);
    expectRequest(got, 0, 93, 65532, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 32), V(16, 32, 65512)},
                  Bytes(block.begin(), block.begin() + 65512), 20);

    got = exchange({}, [&] { nxSendLargeBlock(P(1), P(2), P(3), 65513, block.data()); });
    seen = split(got);
    ASSERT_EQ(seen.size(), 2u);
    // Both requests carry the full size 65513 at offset 16. The second carries only the last byte:
    // 20 + 1 = 21, padded to 24.
    expectRequest(got, seen[0].at, 93, 65532, {V(16, 32, 65513)}, Bytes(block.begin(), block.begin() + 65512), 20);
    expectRequest(got, seen[1].at, 93, 21, {F(4, 1, 32), F(8, 2, 32), F(12, 3, 32), V(16, 32, 65513)},
                  Bytes{block.back()}, 20);

    // A size of 0 sends no request at all.
    EXPECT_TRUE(exchange({}, [&] { nxSendLargeBlock(P(1), P(2), P(3), 0, block.data()); }).empty());
}

// ---- Optional parameters and alternatives ----

TEST_F(OtherRequests, Request75WithCountZeroSends61) {
    // With a count of 0, request 61 goes out instead of 75, and its reply is the result.
    uint32_t result = 0;
    Bytes got = exchange(test::reply32(61, 0x6161), [&] { result = nxRequest75(P(1), 0, nullptr); });
    EXPECT_EQ(result, 0x6161u);
    ASSERT_EQ(got.size(), 4u);
    expectRequest(got, 0, 61, 4, {});

    // Null entries with a positive count: nothing sent.
    EXPECT_TRUE(exchange({}, [&] { EXPECT_EQ(nxRequest75(P(1), 2, nullptr), 0u); }).empty());
}

// Points the client at a descriptor that takes writes but fails reads, so
// that a reply read fails without ending the process.
class FailingReads {
public:
    // The client descriptor is swapped for a write-only /dev/null: writes succeed and are
    // discarded, and reads fail with EBADF. The socket descriptor is restored and /dev/null closed
    // when the object goes out of scope.
    FailingReads() : saved_(nx_client.fd) { nx_client.fd = open("/dev/null", O_WRONLY); }
    ~FailingReads() {
        close(nx_client.fd);
        nx_client.fd = saved_;
    }

private:
    int saved_;
};

TEST_F(OtherRequests, Request74NullStorageAndFailedReply) {
    // Null storage: nothing is sent and 0 is returned.
    EXPECT_TRUE(exchange({}, [] { EXPECT_EQ(nxRequest74(P(1), nullptr), 0); }).empty());

    uint8_t out[16];
    {
        FailingReads fail;
        // The failed read gives 0 and must release the client lock.
        EXPECT_EQ(nxRequest74(P(1), out), 0);
        EXPECT_TRUE(lockFree());
    }
    // The connection still works afterwards.
    Bytes got = exchange(test::reply32(61, 5), [] { EXPECT_EQ(nxRequest61(), 5u); });
    expectRequest(got, 0, 61, 4, {});
}

TEST_F(OtherRequests, FailedRepliesGiveTheirFallbacks) {
    // All these calls read from the failing descriptor; each returns its fallback and clears its
    // outputs.
    FailingReads fail;
    // The query falls back to 0xFFFF, where the other calls here fall back to 0.
    EXPECT_EQ(nxRequest121Query(P(1), P(2), 3), 0xFFFF);
    EXPECT_EQ(nxCreateWindow(1, 0, 0, 600, 800, 0, 0, 0), 0u);
    EXPECT_EQ(nxRequest69(1, 2, 3), 0);
    uint32_t a = 1, b = 1, c = 1;
    nxRequest38(1, 0, 1, "x", &a, &b, &c);
    EXPECT_EQ(a + b + c, 0u);
    // Every output starts non-zero, with a title that is not null, so each one must be
    // overwritten.
    NxWindowProperties p{7, 7, "x", 7, 7, 7};
    nxGetWindowProperties(1, &p);
    EXPECT_EQ(p.title, nullptr);
    EXPECT_EQ(p.flags, 0u);
    // pairs starts as a junk non-null pointer; a failed reply must store nullptr and return a
    // count of 0.
    NxTextPair **pairs = reinterpret_cast<NxTextPair **>(8);
    EXPECT_EQ(nxGetTextPairs(&pairs), 0);
    EXPECT_EQ(pairs, nullptr);
    EXPECT_TRUE(lockFree());
}

TEST_F(OtherRequests, Request121QueryWithKindAbove3SendsNothing) {
    // Kinds above 3, and -1, send nothing and return 0, unlike kind 2 in the table, which returns
    // the reply's low 16 bits (0xABCD1234 gives 0x1234).
    EXPECT_TRUE(exchange({}, [] {
                    EXPECT_EQ(nxRequest121Query(P(1), P(2), 4), 0);
                    EXPECT_EQ(nxRequest121Query(P(1), P(2), -1), 0);
                }).empty());
}

TEST_F(OtherRequests, Request79WithEmptyTitle) {
    NxWindowProperties p{0, 0, "stale", 0, 0, 0};
    // A 16-bit title length of 0 follows the reply. The "stale" pointer must be replaced by
    // nullptr, while the body words are still stored.
    Bytes got = exchange(concat({test::reply(79, le32s({1, 16, 0x12345678, 0, 0, 9})), Bytes{0, 0}}),
                         [&] { nxGetWindowProperties(P(1), &p); });
    expectRequest(got, 0, 79, 8, {F(4, 1, 32)});
    EXPECT_EQ(p.title, nullptr);
    EXPECT_EQ(p.flags, 1u);
    EXPECT_EQ(p.value5, 9u);
}

TEST_F(OtherRequests, Request59HoldsAtMost256Entries) {
    // 257 distinct entries, so a copy from the wrong place or one of the wrong size shows.
    std::vector<uint32_t> entries(257);
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = 0x590000 + uint32_t(i);
    Bytes got = exchange({}, [&] { nxRequest59(entries.data(), 256); });
    // The request is always 8 + 256 * 4 = 1032 bytes, whatever the count; here the last entry
    // lands at offset 1028.
    ASSERT_EQ(got.size(), 1032u);
    expectRequest(got, 0, 59, 1032, {V(4, 32, 256), V(8, 32, 0x590000), V(1028, 32, 0x5900FF)});

    got = exchange({}, [&] { nxRequest59(entries.data(), 3); });
    // With 3 entries the length is still 1032. Only the entries given are checked, at offsets 8 to
    // 16.
    expectRequest(got, 0, 59, 1032, {V(4, 32, 3), V(8, 32, 0x590000), V(16, 32, 0x590002)});

    // A count above 256, or a negative count, sends nothing.
    EXPECT_TRUE(exchange({}, [&] { nxRequest59(entries.data(), 257); }).empty());
    EXPECT_TRUE(exchange({}, [&] { nxRequest59(entries.data(), -1); }).empty());
}

TEST_F(OtherRequests, DataThatCannotFitOneRequestIsRefused) {
    // Static, so the 70000 bytes are zeroed and kept off the stack.
    static uint8_t big[70000];
    // 8190 entries of 8 bytes fill a request exactly: 12 + 65520 = 65532.
    Bytes got = exchange({}, [] { nxRequest29(1, 2, 8190, big); });
    // 8190 * 8 = 65520 bytes of entries plus the 12-byte header is 65532, the largest length the
    // tests accept.
    expectRequest(got, 0, 29, 65532, {V(4, 32, 1), V(8, 32, 2)});
    EXPECT_EQ(got.size(), 65532u);

    // Each call here must refuse its arguments without sending any bytes: too many entries, a
    // negative count, null data, data too long, a length below -1, a negative width, or null
    // second bits.
    EXPECT_TRUE(exchange({}, [] {
                    nxRequest29(1, 2, 8191, big);
                    nxRequest29(1, 2, -1, big);
                    nxRequest29(1, 2, 1, nullptr);
                    nxRequest110(1, big, 65536);
                    nxText(1, 2, 0, 0, "abc", -2, 0);
                    nxText(1, 2, 0, 0, "abc", -1, 1);  // -1 only with flags & 0x0F == 0
                    nxBitmap(1, 2, 0, 0, -16, 2, kBits20x3);
                    EXPECT_EQ(nxRequest43(17, 2, 0, 0, 0, 0, kBits17x2a, nullptr), 0u);
                }).empty());
}

// ---- Frame memory ----

TEST_F(OtherRequests, Request80DetachesSharedFrameMemory) {
    // The shared IPC set up in SetUp leaves a segment id and mapped frame memory.
    ASSERT_NE(nx_client.shm_id, -1);
    ASSERT_NE(nx_client.frame, nullptr);
    // Request 80 must clear the frame pointer.
    nxRequest80(P(1));
    EXPECT_EQ(nx_client.frame, nullptr);
}

// ---- Storage from replies ----

TEST_F(OtherRequests, AbsurdCountIsReadAndDropped) {
    // 2^22 + 1 values: 16 MiB + 4 bytes, over the client's storage limit.
    const uint32_t n = (1u << 22) + 1;
    // A count of n follows the reply's one body word, then n four-byte values.
    Bytes tail = concat({test::reply(97, le32s({0x97})), le32s({n})});
    Bytes values(size_t(n) * 4, 0x5A);
    // The values are fed from another thread: sends of this size can block until the client reads,
    // and the client reads only inside nxRequest97 below.
    std::thread feeder([&] {
        peer_->send(tail);
        peer_->send(values);
        peer_->send(test::reply32(61, 0x61));
    });
    uint32_t first = 0, count = 0, *vals = reinterpret_cast<uint32_t *>(8);
    nxRequest97(P(1), &first, &vals, &count);
    EXPECT_EQ(first, 0x97u);
    // The count is reported as sent, but no storage is returned; the values are still read so the
    // stream stays in step.
    EXPECT_EQ(count, n);
    EXPECT_EQ(vals, nullptr);
    // The stream is still in step: the next reply is read correctly.
    EXPECT_EQ(nxRequest61(), 0x61u);
    feeder.join();
    EXPECT_TRUE(socketDrained());
}

TEST_F(OtherRequests, TextPairsWithAnAbsurdTextKeepTheirPlace) {
    // 2^24 + 1 bytes of text, over the client's limit for one text.
    const uint32_t huge = (1u << 24) + 1;
    // Two pairs: the first pair's first text is "a", and its second announces the huge length.
    Bytes head = concat({test::reply(105, le32s({2})), le32s({1}), text("a"), le32s({huge})});
    Bytes blob(huge, 'z');
    Bytes rest = concat({le32s({2}), text("xy"), le32s({1}), text("q")});
    // Fed from another thread for the same reason as above: the client must read while the blob is
    // being sent.
    std::thread feeder([&] {
        peer_->send(head);
        peer_->send(blob);
        peer_->send(rest);
    });
    NxTextPair **pairs = nullptr;
    ASSERT_EQ(nxGetTextPairs(&pairs), 2);
    feeder.join();
    ASSERT_NE(pairs[0], nullptr);
    EXPECT_STREQ(pairs[0]->first, "a");
    // The oversized text comes back as nullptr, not as a truncated copy.
    EXPECT_EQ(pairs[0]->second, nullptr);
    ASSERT_NE(pairs[1], nullptr);
    // The second pair is parsed correctly only if every byte of the blob was read and dropped.
    EXPECT_STREQ(pairs[1]->first, "xy");
    EXPECT_STREQ(pairs[1]->second, "q");
    nxFreeTextPairs(&pairs, 2);
    EXPECT_EQ(pairs, nullptr);
    EXPECT_TRUE(socketDrained());
}

}  // namespace
