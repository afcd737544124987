// The rest of the client's requests.  Each request's fixed fields are a Row:
// its opcode, its fixed length (header included) and the list of
// {offset, parameter, bits} entries that store a parameter's low bits at an
// offset.  The operations are a few lines each over the shared helpers below:
// reserve and fill a row, append variable data, read a 4-, 2- or N-byte reply.
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>

#include <cstdint>

#include "nxclient.h"
#include "client_lock.h"

using namespace nx;

namespace {

// Stores the low bits of parameter param at offset. reserve stops at the first entry whose bits is
// 0, and unused entries of a Row are zero-initialized.
struct Field {
    uint8_t offset;
    uint8_t param;  // 1-based parameter number
    uint8_t bits;   // 8, 16 or 32; 0 ends the list
};

// Rows are template arguments, so each row is a compile-time constant that the static_asserts in
// reserve check when a call is instantiated.
struct Row {
    uint8_t opcode;
    uint16_t length;  // fixed length, header included
    Field fields[12];
};

// Returns the highest parameter number used by any field. For example, kReq3 names parameter 8, so
// every call of a kReq3 shape must pass eight values.
constexpr int maxParam(const Row &r) {
    int m = 0;
    for (const Field &f : r.fields)
        if (f.bits != 0 && f.param > m) m = f.param;
    return m;
}

// Each used field must be 1, 2 or 4 bytes wide, start at or after kReqHeaderSize and end within
// length. For example, kReq88 has length 6 and a 16-bit field at 4 that ends at byte 6, so it
// passes.
constexpr bool wellFormed(const Row &r) {
    for (const Field &f : r.fields) {
        if (f.bits == 0) continue;
        if (f.bits != 8 && f.bits != 16 && f.bits != 32) return false;
        if (f.offset < kReqHeaderSize || f.offset + f.bits / 8 > r.length) return false;
    }
    return true;
}

// Reserves row R with `extra` bytes of variable data and stores the
// parameters in its fields.  The caller holds the lock.
template <Row R, typename... P>
uint8_t *reserve(int64_t extra, P... p) {
    static_assert(maxParam(R) <= int(sizeof...(P)), "row names a parameter the call lacks");
    static_assert(wellFormed(R), "row field outside the fixed part or of odd width");
    // Parameters are converted to uint32_t in call order, so parameter k is v[k - 1]. The trailing
    // 0 keeps the array non-empty for rows that take no parameters. A negative int becomes its
    // two's-complement bits, and the field keeps their low 8, 16 or 32.
    const uint32_t v[sizeof...(P) + 1] = {uint32_t(p)..., 0};
    // R.length is passed as the fixed size. When extra is non-zero, nxAllocReq requires that size
    // to be a multiple of 4.
    uint8_t *req = nxAllocReq(R.opcode, R.length, int(extra));
    for (const Field &f : R.fields) {
        if (f.bits == 0) break;
        uint32_t x = v[f.param - 1];
        if (f.bits == 8)
            put8(req, f.offset, x);
        else if (f.bits == 16)
            put16(req, f.offset, x);
        else
            put32(req, f.offset, x);
    }
    return req;
}

// True when `extra` bytes of data after a fixed part fit one request slot.
bool fits(int64_t fixed, int64_t extra) { return extra >= 0 && fixed + extra <= int64_t(kMaxSlot); }

// Reads and drops `count` bytes.  0, or -1 after a read error.
int dropBytes(uint64_t count) {
    // Reads in pieces of at most 256 bytes through nxReadExact, so each piece also flushes pending
    // requests first.
    uint8_t scratch[256];
    while (count > 0) {
        size_t n = count < sizeof scratch ? size_t(count) : sizeof scratch;
        if (nxReadExact(scratch, n) < 0) return -1;
        count -= n;
    }
    return 0;
}

uint32_t reply32(int opcode) {
    uint8_t b[4];
    // A failed read gives 0, which cannot be told apart from a reply whose value is 0.
    return nxReadReply(b, 4, opcode) < 0 ? 0 : get32(b, 0);
}

uint16_t reply16(int opcode) {
    uint8_t b[2];
    return nxReadReply(b, 2, opcode) < 0 ? 0 : uint16_t(get16(b, 0));
}

// A reply of n bytes into the caller's storage; without storage it is dropped.
// 0, or -1 when it cannot be read.
int replyInto(void *out, size_t n, int opcode) {
    // With no storage, the function still waits for the reply's packet type and then drops its N
    // bytes, so the next reply starts at the right byte.
    if (out != nullptr) return nxReadReply(out, n, opcode);
    if (nxAwaitReply(opcode) != opcode) return -1;
    return dropBytes(n);
}

// Reads a further 32-bit piece of a reply (no packet type).  0 on failure.
uint32_t piece32(bool *failed) {
    uint8_t b[4];
    // Once *failed is set, later pieces read nothing and give 0. After one failure, every
    // remaining result of a chain of pieces is 0.
    if (*failed || nxReadExact(b, 4) < 0) {
        *failed = true;
        return 0;
    }
    return get32(b, 0);
}

// Reads `len` bytes of a reply into new storage followed by `zeros` zero
// bytes.  A length over nxMaxReplyStorage or storage that cannot be allocated
// reads the bytes and drops them, so that the stream stays in step, and gives
// null; so does a read error, which also sets *failed.
void *readStorage(uint64_t len, size_t zeros, bool *failed) {
    if (*failed) return nullptr;
    // For example, a 5-byte title with zeros = 1 allocates 6 bytes and sets the sixth to 0, which
    // terminates the text.
    void *mem = len <= nxMaxReplyStorage ? malloc(size_t(len) + zeros) : nullptr;
    if (mem == nullptr) {
        if (dropBytes(len) < 0) *failed = true;
        return nullptr;
    }
    if (len > 0 && nxReadExact(mem, size_t(len)) < 0) {
        free(mem);
        *failed = true;
        return nullptr;
    }
    memset(static_cast<uint8_t *>(mem) + size_t(len), 0, zeros);
    return mem;
}

// Bytes of text that a text request carries (the text rule of nxTextEx): a
// count of -1 with flags & 0x0F == 0 means "up to the terminating zero".
// Sets *count to the count sent; -1 when the count is not allowed.
int64_t textBytes(const void *text, int *count, uint32_t flags) {
    // With count -1 and none of the low four flag bits set, the count becomes the text's length,
    // capped at kMaxSlot bytes, or 0 for a null text.
    if (*count == -1 && (flags & 0x0F) == 0)
        *count = text == nullptr ? 0 : int(strnlen(static_cast<const char *>(text), kMaxSlot));
    if (*count < 0 || (*count > 0 && text == nullptr)) return -1;
    // Flag bits 0x02 or 0x08 mean 2 bytes per unit, and otherwise 0x04 means 4. For example, count
    // 10 gives 20 bytes with flags 0x02, 40 with 0x04 and 10 with 0. Because 0x0A is tested first,
    // flags 0x06 count 2 bytes.
    if (flags & 0x0A) return int64_t(2) * *count;
    if (flags & 0x04) return int64_t(4) * *count;
    return *count;
}

// Bytes of a 1-bit bitmap: rows of (width + 15) / 16 16-bit words; -1 for
// negative sizes.
int64_t bitmapBytes(int width, int height) {
    if (width < 0 || height < 0) return -1;
    // For example, width 17 and height 3 give (17 + 15) / 16 = 2 words per row, so 2 * 2 * 3 = 12
    // bytes. Width 0 gives 0 bytes.
    return int64_t(2) * ((int64_t(width) + 15) / 16) * height;
}

const char *orEmpty(const char *text) { return text == nullptr ? "" : text; }

// ---- The rows ----
//                  opcode length {offset, parameter, bits}...
constexpr Row kReq2{2, 4, {}};
// Parameters follow nxCreateWindow's argument order. The parent goes at 4, and x, y, width and
// height at 8-14. Parameter 6, the border width, goes at 24, and parameters 7 and 8, the colours,
// at 16 and 20.
constexpr Row kReq3{3, 28, {{4, 1, 32}, {8, 2, 16}, {10, 3, 16}, {12, 4, 16}, {14, 5, 16}, {16, 7, 32}, {20, 8, 32}, {24, 6, 16}}};
constexpr Row kReq4{4, 16, {{4, 1, 32}, {8, 2, 16}, {10, 3, 16}, {12, 4, 16}, {14, 5, 16}}};
constexpr Row kReq6{6, 4, {}};
constexpr Row kReq7{7, 8, {{4, 1, 32}}};
constexpr Row kReq8{8, 8, {{4, 1, 32}}};
constexpr Row kReq12{12, 8, {{4, 1, 32}}};
constexpr Row kReq13{13, 8, {{4, 1, 32}}};
constexpr Row kReq15{15, 12, {{4, 1, 32}, {8, 2, 16}, {10, 3, 16}}};
constexpr Row kReq16{16, 8, {{4, 1, 32}}};
constexpr Row kReq17{17, 8, {{4, 1, 32}}};
constexpr Row kReq19{19, 12, {{4, 1, 32}, {8, 2, 32}}};
constexpr Row kReq20{20, 20, {{4, 1, 32}, {8, 2, 16}, {10, 3, 16}, {12, 4, 16}, {14, 5, 16}, {16, 6, 16}}};
constexpr Row kReq25{25, 20, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}}};
constexpr Row kReq26{26, 16, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}}};
constexpr Row kReq27{27, 20, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}}};
constexpr Row kReq28{28, 20, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}}};
constexpr Row kReq29{29, 12, {{4, 1, 32}, {8, 2, 32}}};
constexpr Row kReq30{30, 12, {{4, 1, 32}, {8, 2, 32}}};
constexpr Row kReq31{31, 20, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}}};
constexpr Row kReq32{32, 20, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}}};
constexpr Row kReq35{35, 12, {{4, 1, 32}}};
constexpr Row kReq36{36, 12, {{4, 1, 32}, {8, 2, 16}}};
constexpr Row kReq37{37, 12, {{4, 1, 32}, {8, 2, 32}}};
constexpr Row kReq38{38, 16, {{4, 1, 32}, {8, 2, 32}, {12, 3, 32}}};
constexpr Row kReq39{39, 16, {{4, 1, 32}, {8, 2, 16}, {10, 3, 16}, {12, 4, 16}, {14, 5, 16}}};
constexpr Row kReq41{41, 20, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}}};
constexpr Row kReq42{42, 24, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 6, 16}, {20, 7, 32}}};
constexpr Row kReq43{43, 20, {{4, 1, 16}, {6, 2, 16}, {8, 3, 16}, {10, 4, 16}, {12, 5, 32}, {16, 6, 32}}};
constexpr Row kReq44{44, 8, {{4, 1, 16}, {6, 2, 16}}};
constexpr Row kReq45{45, 4, {}};
constexpr Row kReq46{46, 8, {{4, 1, 32}}};
constexpr Row kReq47{47, 16, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}}};
constexpr Row kReq48{48, 24, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}, {20, 8, 32}}};
// Only parameter 2 is stored, so askText's first value, 0, is never written.
constexpr Row kReq49{49, 8, {{4, 2, 16}}};
constexpr Row kReq50{50, 8, {{4, 1, 16}, {6, 2, 16}}};
constexpr Row kReq51{51, 32, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}, {20, 7, 32}, {24, 8, 16}, {26, 9, 16}, {28, 10, 32}}};
constexpr Row kReq52{52, 12, {{4, 1, 32}, {8, 2, 16}}};
constexpr Row kReq53{53, 8, {{4, 2, 16}}};
constexpr Row kReq54{54, 8, {{4, 1, 32}}};
constexpr Row kReq57{57, 12, {{4, 1, 32}, {8, 2, 16}}};
constexpr Row kReq58{58, 12, {{4, 1, 32}, {8, 2, 16}, {10, 3, 16}}};
constexpr Row kReq59{59, 1032, {{4, 1, 32}}};  // count; up to 256 32-bit entries from 8
// Request 60's form number sits at 16 (parameter 6 of form 0, 7 of form 1).
constexpr Row kReq60Form0{60, 20, {{4, 1, 16}, {6, 2, 16}, {8, 3, 16}, {10, 4, 8}, {16, 5, 32}}};
constexpr Row kReq60Form1{60, 20, {{4, 1, 32}, {8, 2, 16}, {10, 3, 16}, {12, 4, 8}, {13, 5, 8}, {16, 6, 32}}};
constexpr Row kReq61{61, 4, {}};
constexpr Row kReq62{62, 8, {{4, 1, 32}}};
// The only field is parameter 1. nxRequest63 fills bytes 8-23 from its record.
constexpr Row kReq63{63, 24, {{4, 1, 32}}};
constexpr Row kReq64{64, 16, {{4, 1, 32}, {8, 2, 32}, {12, 3, 32}}};
constexpr Row kReq65{65, 16, {{4, 1, 32}, {8, 2, 32}, {12, 3, 32}}};
constexpr Row kReq66{66, 12, {{4, 1, 32}, {8, 2, 32}}};
constexpr Row kReq67{67, 16, {{4, 1, 32}, {8, 2, 32}, {12, 3, 32}}};
constexpr Row kReq68{68, 16, {{4, 1, 32}, {8, 2, 32}, {12, 3, 32}}};
constexpr Row kReq69{69, 12, {{4, 1, 32}, {8, 2, 16}, {10, 3, 16}}};
constexpr Row kReq70{70, 16, {{4, 1, 32}, {8, 2, 16}, {10, 3, 16}, {12, 4, 16}, {14, 5, 16}}};
constexpr Row kReq71{71, 8, {{4, 1, 32}}};
constexpr Row kReq72{72, 12, {{4, 1, 32}, {8, 2, 32}}};
constexpr Row kReq73{73, 12, {{4, 1, 32}, {8, 2, 16}, {10, 3, 16}}};
constexpr Row kReq74{74, 8, {{4, 1, 32}}};
constexpr Row kReq75{75, 8, {{4, 1, 16}}};
constexpr Row kReq76{76, 32, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}, {20, 7, 16}, {22, 8, 16}, {24, 9, 16}, {26, 10, 16}, {28, 11, 16}}};
constexpr Row kReq77{77, 28, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}, {20, 7, 16}, {22, 8, 16}, {24, 9, 16}}};
constexpr Row kReq79{79, 8, {{4, 1, 32}}};
constexpr Row kReq80{80, 8, {{4, 1, 32}}};
constexpr Row kReq81{81, 8, {{4, 1, 32}}};
constexpr Row kReq82{82, 24, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}, {20, 7, 32}}};
constexpr Row kReq83{83, 8, {{4, 1, 32}}};
constexpr Row kReq84{84, 8, {{4, 1, 32}}};
// The parameters fill bytes 4-15. nxRequest85 fills bytes 16-35 from its record and appends its
// variable data after byte 36.
constexpr Row kReq85{85, 36, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}}};
constexpr Row kReq86{86, 12, {{4, 1, 32}, {8, 2, 32}}};
// This is the only fixed length that is not a multiple of 4. The request never carries extra data,
// so nxAllocReq's alignment assert does not apply to it.
constexpr Row kReq88{88, 6, {{4, 1, 16}}};
constexpr Row kReq89{89, 8, {{4, 1, 32}}};
constexpr Row kReq90{90, 8, {{4, 1, 32}}};
constexpr Row kReq91{91, 4, {}};
constexpr Row kReq92{92, 20, {{4, 1, 32}, {8, 2, 32}, {12, 3, 32}, {16, 4, 16}}};
constexpr Row kReq93{93, 20, {{4, 1, 32}, {8, 2, 32}, {12, 3, 32}, {16, 4, 32}}};
constexpr Row kReq94{94, 4, {}};
constexpr Row kReq95{95, 16, {{4, 1, 32}, {8, 2, 32}, {12, 3, 32}}};
constexpr Row kReq96{96, 8, {{4, 1, 32}}};
constexpr Row kReq97{97, 8, {{4, 1, 32}}};
constexpr Row kReq100{100, 8, {{4, 1, 32}}};
constexpr Row kReq101{101, 8, {{4, 1, 32}}};  // size
constexpr Row kReq102{102, 12, {{4, 1, 32}, {8, 2, 32}}};  // handle, chunk length
constexpr Row kReq103{103, 12, {{4, 1, 32}, {8, 2, 16}}};  // handle, then the upload's p3
// Request 104's handle is parameter 7 here and p9 parameter 8.
constexpr Row kReq104{104, 28, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}, {20, 7, 32}, {24, 8, 32}}};
constexpr Row kReq105{105, 4, {}};
constexpr Row kReq106{106, 16, {{4, 1, 32}, {8, 2, 32}, {12, 3, 32}}};
constexpr Row kReq107{107, 12, {{4, 1, 32}, {8, 2, 16}}};
constexpr Row kReq108{108, 4, {}};
constexpr Row kReq109{109, 12, {{4, 1, 32}, {8, 2, 16}}};
constexpr Row kReq110{110, 12, {{4, 1, 32}, {8, 3, 16}}};
constexpr Row kReq111{111, 12, {{4, 1, 32}, {8, 2, 16}}};
constexpr Row kReq112{112, 12, {{4, 1, 32}, {8, 3, 16}, {10, 4, 16}}};
constexpr Row kReq113{113, 12, {{4, 1, 32}, {8, 2, 16}, {10, 3, 16}}};
constexpr Row kReq114{114, 16, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}}};
constexpr Row kReq115{115, 8, {{4, 2, 16}, {6, 3, 16}}};
constexpr Row kReq116{116, 16, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}}};
constexpr Row kReq117{117, 12, {{4, 1, 32}, {8, 2, 32}}};  // p2 AND 0xFF
constexpr Row kReq118{118, 12, {{4, 1, 32}, {8, 2, 32}}};  // p2 AND 0xFF
// The row has no parameter fields. nxRequest119 copies a whole record into the bytes after the
// header.
constexpr Row kReq119{119, 108, {}};
constexpr Row kReq120{120, 36, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}, {20, 7, 32}, {24, 8, 16}, {26, 9, 16}, {28, 10, 16}, {30, 11, 16}, {32, 12, 32}}};
constexpr Row kReq121{121, 12, {{4, 1, 32}, {8, 3, 16}, {10, 2, 16}}};  // set form: p3 = 4
constexpr Row kReq122{122, 36, {{4, 1, 32}}};  // p1: 1 when the record is present
constexpr Row kReq123{123, 28, {{4, 1, 32}, {24, 2, 16}}};  // handle, the upload's p4; text at 8-23
constexpr Row kReq124{124, 12, {{4, 1, 32}, {8, 2, 16}}};
constexpr Row kReq125{125, 4, {}};
constexpr Row kReq126{126, 4, {}};
constexpr Row kReq128{128, 8, {{4, 1, 32}}};
constexpr Row kReq129{129, 8, {{4, 1, 32}}};
constexpr Row kReq130{130, 12, {{4, 1, 32}, {8, 2, 32}}};
constexpr Row kReq131{131, 12, {{4, 1, 32}, {8, 2, 32}}};
constexpr Row kReq132{132, 20, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}, {16, 5, 16}, {18, 6, 16}}};
constexpr Row kReq133{133, 16, {{4, 1, 32}, {8, 2, 32}, {12, 3, 16}, {14, 4, 16}}};

// ---- The shapes of operation ----

// A request without reply.
template <Row R, typename... P>
void send(P... p) {
    // The lock is held only while the request is reserved. The bytes stay in the buffer until
    // something flushes it: a reply read, a full buffer or an explicit flush.
    NxClientLock l;
    reserve<R>(0, p...);
}

// A request whose 4-byte reply is the result (0 when it cannot be read).
template <Row R, typename... P>
uint32_t ask32(P... p) {
    NxClientLock l;
    reserve<R>(0, p...);
    return reply32(R.opcode);
}

// A request whose 2-byte reply is the result (0 when it cannot be read).
template <Row R, typename... P>
uint16_t ask16(P... p) {
    NxClientLock l;
    reserve<R>(0, p...);
    return reply16(R.opcode);
}

// A request whose N-byte reply goes to the caller's storage.
template <Row R, size_t N, typename... P>
void askInto(void *out, P... p) {
    NxClientLock l;
    reserve<R>(0, p...);
    replyInto(out, N, R.opcode);
}

// A request followed by `len` bytes of data (the caller holds the lock and
// has checked that they fit).
template <Row R, typename... P>
uint8_t *reserveWith(const void *data, int64_t len, P... p) {
    uint8_t *req = reserve<R>(len, p...);
    // The data goes straight after the fixed part, at R.length.
    if (len > 0) memcpy(req + R.length, data, size_t(len));
    return req;
}

// A request followed by `len` bytes of data, without reply; nothing is sent
// when the data do not fit or are missing.
template <Row R, typename... P>
void sendWith(const void *data, int64_t len, P... p) {
    // A length of -1 from textBytes or bitmapBytes fails fits, so a rejected count sends nothing.
    if (!fits(R.length, len) || (len > 0 && data == nullptr)) return;
    NxClientLock l;
    reserveWith<R>(data, len, p...);
}

// As sendWith, with a 4-byte reply as the result (0 when nothing is sent).
template <Row R, typename... P>
uint32_t askWith(const void *data, int64_t len, P... p) {
    if (!fits(R.length, len) || (len > 0 && data == nullptr)) return 0;
    NxClientLock l;
    reserveWith<R>(data, len, p...);
    return reply32(R.opcode);
}

// A zero-terminated text with its zero as data, and a 4-byte reply.
template <Row R, typename... P>
uint32_t askText(const char *text, P... p) {
    text = orEmpty(text);
    // The +1 sends the terminating zero as part of the data. For example, "hello" sends 6 bytes.
    return askWith<R>(text, int64_t(strnlen(text, kMaxSlot)) + 1, p...);
}

}  // namespace

// ---- Fixed requests ----

void nxRequest2(void *out) { askInto<kReq2, 88>(out); }
uint32_t nxCreateWindow(uint32_t parent, int x, int y, int width, int height, int border_width,
                        uint32_t background, uint32_t border_colour) {
    return ask32<kReq3>(parent, x, y, width, height, border_width, background, border_colour);
}
uint32_t nxRequest4(uint32_t p1, int p2, int p3, int p4, int p5) { return ask32<kReq4>(p1, p2, p3, p4, p5); }
uint32_t nxRequest6() { return ask32<kReq6>(); }
uint32_t nxRequest7(uint32_t p1) { return ask32<kReq7>(p1); }
void nxRequest8(uint32_t p1, void *out) { askInto<kReq8, 40>(out, p1); }
void nxRequest12(uint32_t p1) { send<kReq12>(p1); }
void nxRequest13(uint32_t p1) { send<kReq13>(p1); }
void nxRequest15(uint32_t p1, int p2, int p3) { send<kReq15>(p1, p2, p3); }
void nxRequest16(uint32_t p1, void *out) { askInto<kReq16, 68>(out, p1); }
void nxRequest17(uint32_t p1, void *out) { askInto<kReq17, 296>(out, p1); }
void nxRequest19(uint32_t p1, uint32_t p2) { send<kReq19>(p1, p2); }
void nxRequest20(uint32_t p1, int p2, int p3, int p4, int p5, int p6) { send<kReq20>(p1, p2, p3, p4, p5, p6); }
void nxRequest25(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6) { send<kReq25>(p1, p2, p3, p4, p5, p6); }
void nxRequest26(uint32_t p1, uint32_t p2, int p3, int p4) { send<kReq26>(p1, p2, p3, p4); }
void nxRequest27(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6) { send<kReq27>(p1, p2, p3, p4, p5, p6); }
void nxRequest28(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6) { send<kReq28>(p1, p2, p3, p4, p5, p6); }
void nxRequest31(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6) { send<kReq31>(p1, p2, p3, p4, p5, p6); }
void nxRequest32(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6) { send<kReq32>(p1, p2, p3, p4, p5, p6); }
void nxRequest35(uint32_t p1) { send<kReq35>(p1); }
void nxRequest36(uint32_t p1, int p2) { send<kReq36>(p1, p2); }
void nxRequest37(uint32_t p1, uint32_t p2) { send<kReq37>(p1, p2); }
void nxRequest44(int p1, int p2) { send<kReq44>(p1, p2); }
void nxRequest45(void *out) { askInto<kReq45, 1028>(out); }
void nxRequest46(uint32_t p1, uint8_t *out) { askInto<kReq46, 1>(out, p1); }
void nxRequest47(uint32_t p1, uint32_t p2, int p3, int p4) { send<kReq47>(p1, p2, p3, p4); }
uint32_t nxRequest50(int p1, int p2) { return ask32<kReq50>(p1, p2); }
void nxRequest51(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, uint32_t p7, int p8,
                 int p9, uint32_t p10) {
    send<kReq51>(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10);
}
void nxRequest52(uint32_t p1, int p2) { send<kReq52>(p1, p2); }
void nxRequest54(uint32_t p1) { send<kReq54>(p1); }
void nxRequest57(uint32_t p1, int p2) { send<kReq57>(p1, p2); }
void nxRequest58(uint32_t p1, int p2, int p3) { send<kReq58>(p1, p2, p3); }
uint32_t nxRequest61() { return ask32<kReq61>(); }
void nxRequest62(uint32_t p1) { send<kReq62>(p1); }
void nxRequest64(uint32_t p1, uint32_t p2, uint32_t p3) { send<kReq64>(p1, p2, p3); }
void nxRequest65(uint32_t p1, uint32_t p2, uint32_t p3) { send<kReq65>(p1, p2, p3); }
void nxRequest66(uint32_t p1, uint32_t p2) { send<kReq66>(p1, p2); }
void nxRequest67(uint32_t p1, uint32_t p2, uint32_t p3) { send<kReq67>(p1, p2, p3); }
void nxRequest68(uint32_t p1, uint32_t p2, uint32_t p3) { send<kReq68>(p1, p2, p3); }
uint16_t nxRequest69(uint32_t p1, int p2, int p3) { return ask16<kReq69>(p1, p2, p3); }
uint16_t nxRequest70(uint32_t p1, int p2, int p3, int p4, int p5) { return ask16<kReq70>(p1, p2, p3, p4, p5); }
uint16_t nxRequest71(uint32_t p1) { return ask16<kReq71>(p1); }
uint16_t nxRequest72(uint32_t p1, uint32_t p2) { return ask16<kReq72>(p1, p2); }
void nxRequest73(uint32_t p1, int p2, int p3) { send<kReq73>(p1, p2, p3); }
void nxRequest76(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, int p7, int p8, int p9,
                 int p10, int p11) {
    send<kReq76>(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11);
}
void nxRequest77(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, int p7, int p8, int p9) {
    send<kReq77>(p1, p2, p3, p4, p5, p6, p7, p8, p9);
}
void nxRequest81(uint32_t p1) { send<kReq81>(p1); }
void nxRequest82(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, uint32_t p7) {
    send<kReq82>(p1, p2, p3, p4, p5, p6, p7);
}
void nxRequest83(uint32_t p1) { send<kReq83>(p1); }
void nxRequest84(uint32_t p1, void *out) { askInto<kReq84, 1060>(out, p1); }
uint32_t nxRequest88(int p1) { return ask32<kReq88>(p1); }
void nxRequest89(uint32_t p1) { send<kReq89>(p1); }
void nxRequest92(uint32_t p1, uint32_t p2, uint32_t p3, int p4) { send<kReq92>(p1, p2, p3, p4); }
void nxRequest94() { send<kReq94>(); }
void nxRequest95(uint32_t p1, uint32_t p2, uint32_t p3) { send<kReq95>(p1, p2, p3); }
void nxRequest96(uint32_t p1) { send<kReq96>(p1); }
void nxRequest100(uint32_t p1) { send<kReq100>(p1); }
uint32_t nxRequest101(uint32_t size) { return ask32<kReq101>(size); }
uint32_t nxRequest103(uint32_t handle, int p3) { return ask32<kReq103>(handle, p3); }
void nxRequest104(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, uint32_t handle,
                  uint32_t p9) {
    send<kReq104>(p1, p2, p3, p4, p5, p6, handle, p9);
}
void nxRequest106(uint32_t p1, uint32_t p2, uint32_t p3) { send<kReq106>(p1, p2, p3); }
void nxRequest107(uint32_t p1, int p2) { send<kReq107>(p1, p2); }
void nxRequest109(uint32_t p1, int p2) { send<kReq109>(p1, p2); }
void nxRequest111(uint32_t p1, int p2) { send<kReq111>(p1, p2); }
void nxRequest113(uint32_t p1, int p2, int p3) { send<kReq113>(p1, p2, p3); }
void nxRequest114(uint32_t p1, uint32_t p2, int p3, int p4) { send<kReq114>(p1, p2, p3, p4); }
void nxRequest116(uint32_t p1, uint32_t p2, int p3) { send<kReq116>(p1, p2, p3); }
// Only the low 8 bits of p2 are sent, although the field holds 32.
void nxRequest117(uint32_t p1, uint32_t p2) { send<kReq117>(p1, p2 & 0xFF); }
void nxRequest118(uint32_t p1, uint32_t p2) { send<kReq118>(p1, p2 & 0xFF); }
void nxRequest120(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, uint32_t p7, int p8,
                  int p9, int p10, int p11, uint32_t p12) {
    send<kReq120>(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12);
}
// In the set form, parameter 3, which row 121 stores at offset 8, is always 4. nxRequest121Query
// puts a kind of 0-3 there instead.
void nxRequest121Set(uint32_t p1, int p2) { send<kReq121>(p1, p2, 4); }
uint32_t nxRequest124(uint32_t p1, int p2) { return ask32<kReq124>(p1, p2); }
void nxRequest126(void *out) { askInto<kReq126, 88>(out); }
void nxRequest128(uint32_t p1, void *out) { askInto<kReq128, 40>(out, p1); }
void nxRequest129(uint32_t p1) { send<kReq129>(p1); }
void nxRequest130(uint32_t p1, uint32_t p2) { send<kReq130>(p1, p2); }
void nxRequest131(uint32_t p1, uint32_t p2) { send<kReq131>(p1, p2); }
void nxRequest132(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6) { send<kReq132>(p1, p2, p3, p4, p5, p6); }
void nxRequest133(uint32_t p1, uint32_t p2, int p3, int p4) { send<kReq133>(p1, p2, p3, p4); }

// ---- Requests with variable data ----

void nxRequest29(uint32_t p1, uint32_t p2, int count, const void *entries) {
    // Each entry is 8 bytes, so count 3 sends 24 bytes. A negative count gives a negative length,
    // and nothing is sent.
    sendWith<kReq29>(entries, int64_t(8) * count, p1, p2);
}
void nxRequest30(uint32_t p1, uint32_t p2, int count, const void *entries) {
    sendWith<kReq30>(entries, int64_t(8) * count, p1, p2);
}
void nxRequest86(uint32_t p1, uint32_t p2, int count, const void *entries) {
    sendWith<kReq86>(entries, int64_t(8) * count, p1, p2);
}
void nxBitmap(uint32_t wid, uint32_t gc, int x, int y, int width, int height, const uint16_t *bitmap) {
    sendWith<kReq41>(bitmap, bitmapBytes(width, height), wid, gc, x, y, width, height);
}
void nxText(uint32_t wid, uint32_t gc, int x, int y, const void *text, int count, uint32_t flags) {
    // textBytes may replace a count of -1 with the text's length, and the resolved count is what
    // row 42 stores at 16. The 0 fills parameter 5, which the row does not use.
    int64_t len = textBytes(text, &count, flags);
    sendWith<kReq42>(text, len, wid, gc, x, y, 0, count, flags);
}
void nxRequest48(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, const char *text,
                 uint32_t p8) {
    text = orEmpty(text);
    // The 0 fills parameter 7, which row 48 does not store, so p8 lands at 20.
    sendWith<kReq48>(text, int64_t(strnlen(text, kMaxSlot)) + 1, p1, p2, p3, p4, p5, p6, 0, p8);
}
uint32_t nxRequest49(const char *text, int p2) { return askText<kReq49>(text, 0, p2); }
uint32_t nxRequest53(const char *text, int p2) { return askText<kReq53>(text, 0, p2); }
void nxRequest90(uint32_t p1, const char *text) {
    text = orEmpty(text);
    // When p1 is 0, only the fixed part is sent, without any text.
    sendWith<kReq90>(text, p1 != 0 ? int64_t(strnlen(text, kMaxSlot)) + 1 : 0, p1);
}
void nxRequest110(uint32_t p1, const void *bytes, int count) {
    sendWith<kReq110>(bytes, count, p1, 0, count);
}
void nxRequest112(uint32_t p1, const uint16_t *bitmap, int width, int height) {
    sendWith<kReq112>(bitmap, bitmapBytes(width, height), p1, 0, width, height);
}
uint32_t nxRequest115(const uint16_t *bitmap, int width, int height) {
    // Rows of (width - 1) / 16 + 1 words; a width of 0 still takes one word.
    int64_t len = width < 0 || height < 0 ? -1 : int64_t(2) * ((width - 1) / 16 + 1) * height;
    // For example, width 0 and height 4 give (0 - 1) / 16 + 1 = 1 word per row, so 8 bytes, where
    // bitmapBytes would give 0.
    return askWith<kReq115>(bitmap, len, 0, width, height);
}


// ---- Requests with their own shape ----

void nxRequest38(uint32_t p1, uint32_t flags, int count, const void *text, uint32_t *r1,
                 uint32_t *r2, uint32_t *r3) {
    uint32_t results[3] = {0, 0, 0};
    // When the text is rejected, nothing is sent and all three results stay 0.
    int64_t len = textBytes(text, &count, flags);
    if (fits(kReq38.length, len)) {
        NxClientLock l;
        reserveWith<kReq38>(text, len, p1, flags, count);
        uint8_t b[4];
        // The first 32-bit value comes with the packet type, and the other two follow as bare
        // pieces. After a failure, the remaining pieces read nothing.
        bool failed = nxReadReply(b, 4, kReq38.opcode) < 0;
        if (!failed) results[0] = get32(b, 0);
        results[1] = piece32(&failed);
        results[2] = piece32(&failed);
    }
    if (r1 != nullptr) *r1 = results[0];
    if (r2 != nullptr) *r2 = results[1];
    if (r3 != nullptr) *r3 = results[2];
}

void nxRequest39(uint32_t p1, int p2, int p3, int width, int height, void *out) {
    // The reply's size follows the 16-bit fields the server sees.
    if (width < 0 || width > 0xFFFF || height < 0 || height > 0xFFFF) return;
    NxClientLock l;
    reserve<kReq39>(0, p1, p2, p3, width, height);
    // For example, width 10 and height 3 expect 30 reply bytes. A null out still reads and drops
    // them.
    replyInto(out, size_t(width) * size_t(height), kReq39.opcode);
}

uint32_t nxRequest43(int width, int height, int p3, int p4, uint32_t p5, uint32_t p6,
                     const uint16_t *first, const uint16_t *second) {
    int64_t one = bitmapBytes(width, height);
    // Both bitmaps have the same size, so the data is 2 * one bytes: first, then second. For
    // example, width 16 and height 2 give one = 4, so 8 bytes of data.
    if (one < 0 || !fits(kReq43.length, 2 * one) || first == nullptr || second == nullptr) return 0;
    NxClientLock l;
    uint8_t *req = reserve<kReq43>(2 * one, width, height, p3, p4, p5, p6);
    if (one > 0) {
        memcpy(req + kReq43.length, first, size_t(one));
        memcpy(req + kReq43.length + size_t(one), second, size_t(one));
    }
    return reply32(kReq43.opcode);
}

void nxRequest59(const uint32_t *entries, int count) {
    // The request has room for 256 entries and no more.
    if (count < 0 || count > 256 || (count > 0 && entries == nullptr)) return;
    NxClientLock l;
    uint8_t *req = reserve<kReq59>(0, count);
    // Entries are written at offsets 8, 12 and so on. 256 entries of 4 bytes after the 8-byte
    // fixed part make the 1032-byte length.
    for (int i = 0; i < count; ++i) put32(req, 8 + 4 * size_t(i), entries[i]);
}

void nxRequest60Form0(int p1, int p2, int p3, int p4) {
    NxClientLock l;
    // The trailing 0 is parameter 5, stored as the form number at 16. The flush sends the request
    // at once instead of leaving it in the buffer.
    reserve<kReq60Form0>(0, p1, p2, p3, p4, 0);
    nxFlushReq(0);
}

void nxRequest60Form1(uint32_t p1, int p2, int p3, int p4, int p5) {
    NxClientLock l;
    reserve<kReq60Form1>(0, p1, p2, p3, p4, p5, 1);
    nxFlushReq(0);
}

void nxRequest63(uint32_t p1, const NxRecord63 *record) {
    NxClientLock l;
    uint8_t *req = reserve<kReq63>(0, p1);
    if (record != nullptr)
        for (size_t i = 0; i < 4; ++i) put32(req, 8 + 4 * i, record->words[i]);
}

uint16_t nxRequest74(uint32_t p1, void *out) {
    // One request gets two replies: 16 bytes into out, then a 2-byte value as the result. A null
    // out sends nothing and returns 0.
    if (out == nullptr) return 0;
    NxClientLock l;
    reserve<kReq74>(0, p1);
    if (nxReadReply(out, 16, kReq74.opcode) < 0) return 0;
    return reply16(kReq74.opcode);
}

uint32_t nxRequest75(int p1, int count, const void *entries) {
    // A count of 0 is sent as request 61, which carries no entries.
    if (count == 0) return nxRequest61();
    if (count < 0 || entries == nullptr) return 0;
    // Entries are 8 bytes each, so count 2 sends 16 bytes.
    return askWith<kReq75>(entries, 8 * int64_t(count), p1);
}

void nxGetWindowProperties(uint32_t wid, NxWindowProperties *props) {
    NxWindowProperties got{};
    {
        NxClientLock l;
        reserve<kReq79>(0, wid);
        uint8_t rec[kWindowPropsSize];
        // Reads a record of kWindowPropsSize bytes, then a bare 2-byte title length, then the
        // title with a terminating zero added.
        if (nxReadReply(rec, sizeof rec, kReq79.opcode) == 0) {
            // The wire's title word (offset 8) has no meaning here: the title
            // follows as its own piece.
            got.flags = get32(rec, 0);
            got.props = get32(rec, 4);
            got.value3 = get32(rec, 12);
            got.value4 = get32(rec, 16);
            got.value5 = get32(rec, 20);
            uint8_t len[2];
            bool failed = nxReadExact(len, 2) < 0;
            uint32_t title_len = failed ? 0 : get16(len, 0);
            if (title_len > 0) got.title = static_cast<const char *>(readStorage(title_len, 1, &failed));
        }
    }
    // The lock is released before the caller's struct is written. With a null props, the title,
    // the only allocated member, is freed.
    if (props != nullptr)
        *props = got;
    else
        free(const_cast<char *>(got.title));
}

void nxRequest80(uint32_t p1) {
    NxClientLock l;
    reserve<kReq80>(0, p1);
    // Only a shared segment can be detached; the pointer is cleared so that
    // nothing writes the released memory afterwards.
    if (nx_client.frame != nullptr && nx_client.shm_id != -1) {
        shmdt(nx_client.frame);
        nx_client.frame = nullptr;
    }
}

void nxRequest85(uint32_t p1, uint32_t p2, int p3, int p4, const NxRecord85 *record) {
    if (record == nullptr) return;
    // The products are formed in 64 bits, so large words cannot wrap before the size check. For
    // example, words[1] = 4 and words[4] = 10 give 40 data bytes, and words[7] = 3 gives 12 entry
    // bytes, for 52 extra bytes in all.
    uint64_t data_len = uint64_t(record->words[1]) * record->words[4];
    uint64_t entries_len = 4 * uint64_t(record->words[7]);
    if (data_len + entries_len > kMaxSlot - kReq85.length) return;
    if ((data_len > 0 && record->data == nullptr) || (entries_len > 0 && record->entries == nullptr))
        return;
    NxClientLock l;
    uint8_t *req = reserve<kReq85>(int64_t(data_len + entries_len), p1, p2, p3, p4);
    // Eight 16-bit words fill bytes 16-31, and the ninth word is a 32-bit field at 32-35, just
    // before the data.
    for (size_t i = 0; i < 8; ++i) put16(req, 16 + 2 * i, record->words[i]);
    put32(req, 32, record->words[8]);
    if (data_len > 0) memcpy(req + kReq85.length, record->data, size_t(data_len));
    if (entries_len > 0) memcpy(req + kReq85.length + size_t(data_len), record->entries, size_t(entries_len));
}

uint32_t nxRequest91(char **out) {
    char *text = nullptr;
    uint32_t result;
    {
        NxClientLock l;
        reserve<kReq91>(0);
        result = reply32(kReq91.opcode);
        // A result of 0, which a failed read also gives, means no text is read.
        if (result != 0) {
            uint8_t len[2];
            bool failed = nxReadExact(len, 2) < 0;
            uint32_t text_len = failed ? 0 : get16(len, 0);
            if (text_len > 0) text = static_cast<char *>(readStorage(text_len, 1, &failed));
        }
    }
    if (out != nullptr)
        *out = text;
    else
        free(text);
    return result;
}

void nxSendLargeBlock(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t total, const void *bytes) {
    constexpr uint32_t kChunk = kMaxSlot - kReq93.length;  // 65512
    if (total == 0 || bytes == nullptr) return;
    const auto *p = static_cast<const uint8_t *>(bytes);
    // One lock covers every chunk, so the chunks go into the buffer one after another. For
    // example, total 70000 sends 65512 bytes and then 4488, and each chunk repeats p1-p3 and the
    // total.
    NxClientLock l;
    for (uint32_t done = 0; done < total;) {
        uint32_t n = total - done < kChunk ? total - done : kChunk;
        reserveWith<kReq93>(p + done, n, p1, p2, p3, total);
        done += n;
    }
}

void nxRequest97(uint32_t p1, uint32_t *p2, uint32_t **values, uint32_t *count) {
    uint32_t first = 0, n = 0;
    uint32_t *vals = nullptr;
    {
        NxClientLock l;
        reserve<kReq97>(0, p1);
        uint8_t b[4];
        if (nxReadReply(b, 4, kReq97.opcode) == 0) {
            first = get32(b, 0);
            bool failed = false;
            // The second piece counts the 32-bit values that follow, so n = 3 reads 12 bytes. If
            // the array is dropped, n is still reported.
            n = piece32(&failed);
            if (n > 0) vals = static_cast<uint32_t *>(readStorage(4 * uint64_t(n), 0, &failed));
        }
    }
    if (p2 != nullptr) *p2 = first;
    if (count != nullptr) *count = n;
    if (values != nullptr)
        *values = vals;
    else
        free(vals);
}

// ---- Uploads ----

namespace {

constexpr uint32_t kUploadChunk = kMaxSlot - kReq102.length;  // 65520

// Announces the block (101) and sends its chunks (102).  Returns the handle,
// or 0 when no final request is due.  The caller holds the lock.
uint32_t uploadBlock(const void *bytes, uint32_t size) {
    reserve<kReq101>(0, size);
    uint32_t handle = reply32(kReq101.opcode);
    // A handle with its top bit set counts as a refusal: no chunks are sent, and 0 is returned.
    if (int32_t(handle) < 0) return 0;
    const auto *p = static_cast<const uint8_t *>(bytes);
    // For example, size 140000 sends chunks of 65520, 65520 and 8960 bytes. Size 0 sends only
    // request 101.
    for (uint32_t done = 0; done < size;) {
        uint32_t n = size - done < kUploadChunk ? size - done : kUploadChunk;
        reserveWith<kReq102>(p + done, n, handle, n);
        done += n;
    }
    return handle;
}

// Fills request 123: the text's first 15 characters, zero-padded to 16 bytes.
void reserve123(uint32_t handle, const char *text, int p4) {
    uint8_t *req = reserve<kReq123>(0, handle, p4);
    text = orEmpty(text);
    // All 16 bytes are zeroed first, so at least one zero follows the at most 15 copied
    // characters.
    memset(req + 8, 0, 16);
    memcpy(req + 8, text, strnlen(text, 15));
}

}  // namespace

void nxRequest102(uint32_t handle, const void *chunk, int length) {
    // A negative length reaches sendWith, where fits refuses it.
    if (length > int(kUploadChunk)) return;
    sendWith<kReq102>(chunk, length, handle, length);
}

uint32_t nxRequest123(uint32_t handle, const char *text, int p4) {
    NxClientLock l;
    reserve123(handle, text, p4);
    return reply32(kReq123.opcode);
}

uint32_t nxUpload103(const void *bytes, uint32_t size, int p3) {
    if (size > 0 && bytes == nullptr) return 0;
    NxClientLock l;
    uint32_t handle = uploadBlock(bytes, size);
    // A handle of 0 means no final request is due, whether the reply refused the block or could
    // not be read.
    if (handle == 0) return 0;
    reserve<kReq103>(0, handle, p3);
    return reply32(kReq103.opcode);
}

void nxUpload104(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, const void *bytes,
                 uint32_t size, uint32_t p9) {
    if (size > 0 && bytes == nullptr) return;
    NxClientLock l;
    uint32_t handle = uploadBlock(bytes, size);
    if (handle == 0) return;
    reserve<kReq104>(0, p1, p2, p3, p4, p5, p6, handle, p9);
}

uint32_t nxUpload123(const void *bytes, uint32_t size, const char *text, int p4) {
    if (size > 0 && bytes == nullptr) return 0;
    NxClientLock l;
    uint32_t handle = uploadBlock(bytes, size);
    if (handle == 0) return 0;
    reserve123(handle, text, p4);
    return reply32(kReq123.opcode);
}

// ---- Text pairs ----

namespace {

void freePairs(NxTextPair **list, uint32_t n) {
    if (list == nullptr) return;
    for (uint32_t i = 0; i < n; ++i) {
        // Null slots belong to pairs that were never stored, so they are skipped.
        if (list[i] == nullptr) continue;
        free(list[i]->second);
        free(list[i]->first);
        free(list[i]);
    }
    free(list);
}

// One text of a pair: its 32-bit length, then its bytes, into new
// zero-terminated storage (null when dropped).
char *readPairText(bool *failed) {
    uint32_t len = piece32(failed);
    return static_cast<char *>(readStorage(len, 1, failed));
}

}  // namespace

int nxGetTextPairs(NxTextPair ***pairs) {
    NxTextPair **list = nullptr;
    uint32_t n = 0;
    {
        NxClientLock l;
        reserve<kReq105>(0);
        uint8_t b[4];
        bool failed = nxReadReply(b, 4, kReq105.opcode) < 0;
        n = failed ? 0 : get32(b, 0);
        // The list is allocated only when n pointers fit within nxMaxReplyStorage. calloc zeroes
        // every slot, so freePairs can skip the ones never filled.
        if (n > 0 && n <= nxMaxReplyStorage / sizeof(NxTextPair *))
            list = static_cast<NxTextPair **>(calloc(n, sizeof(NxTextPair *)));
        // Every pair is read, even without a list to keep it, so that the
        // stream stays in step.
        for (uint32_t i = 0; i < n && !failed; ++i) {
            char *first = readPairText(&failed);
            char *second = readPairText(&failed);
            // Without a list, each pair's texts are read and then freed at once.
            auto *pair = list != nullptr ? static_cast<NxTextPair *>(malloc(sizeof(NxTextPair))) : nullptr;
            if (pair == nullptr) {
                free(first);
                free(second);
                continue;
            }
            pair->first = first;
            pair->second = second;
            list[i] = pair;
        }
        // Any read failure discards the whole partial list and returns 0. A list that could not be
        // allocated also gives 0, even though all n pairs were read.
        if (failed || list == nullptr) {
            freePairs(list, n);
            list = nullptr;
            n = 0;
        }
    }
    if (pairs != nullptr)
        *pairs = list;
    else
        freePairs(list, n);
    return int(n);
}

void nxFreeTextPairs(NxTextPair ***pairs, int count) {
    if (pairs == nullptr) return;
    NxClientLock l;
    // A count of 0 or less frees only the pointer array, not any pairs.
    freePairs(*pairs, count > 0 ? uint32_t(count) : 0);
    *pairs = nullptr;
}

// ---- The rest ----

void nxRequest108(uint32_t *p1, uint32_t *p2, uint32_t *p3, uint32_t *p4) {
    uint32_t v[4] = {0, 0, 0, 0};
    {
        NxClientLock l;
        reserve<kReq108>(0);
        uint8_t b[4];
        bool failed = nxReadReply(b, 4, kReq108.opcode) < 0;
        if (!failed) v[0] = get32(b, 0);
        // The first value comes with the packet type, and the other three are bare pieces. After a
        // failure, every later value is 0.
        for (int i = 1; i < 4; ++i) v[i] = piece32(&failed);
    }
    uint32_t *out[4] = {p1, p2, p3, p4};
    for (int i = 0; i < 4; ++i)
        if (out[i] != nullptr) *out[i] = v[i];
}

uint32_t nxRequest119(const char *text, int p2, const NxRecord119 *record) {
    // With a record, neither text nor p2 is sent. Only the record's bytes follow the header.
    if (record == nullptr) return nxRequest53(text, p2);
    NxClientLock l;
    uint8_t *req = reserve<kReq119>(0);
    memcpy(req + 4, record->bytes, sizeof record->bytes);
    return reply32(kReq119.opcode);
}

uint16_t nxRequest121Query(uint32_t p1, int p2, int kind) {
    // The unsigned cast turns a negative kind into a large value, so only kinds 0-3 are sent.
    if (uint32_t(kind) > 3) return 0;
    NxClientLock l;
    reserve<kReq121>(0, p1, p2, kind);
    uint8_t b[4];
    // Only the low 16 bits of the 4-byte reply are returned, and 0xFFFF marks a failed read.
    return nxReadReply(b, 4, kReq121.opcode) < 0 ? 0xFFFF : uint16_t(get32(b, 0));
}

void nxRequest122(const NxRecord122 *record) {
    NxClientLock l;
    uint8_t *req = reserve<kReq122>(0, record != nullptr ? 1 : 0);
    if (record != nullptr)
        for (size_t i = 0; i < 7; ++i) put32(req, 8 + 4 * i, record->words[i]);
}

void nxRequest125() {
    NxClientLock l;
    reserve<kReq125>(0);
    // The flush sends the request at once, without waiting for another request or a reply.
    nxFlushReq(0);
}
