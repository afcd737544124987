// The device's e-ink requests: print and gray rectangles, 1- and 2-bit
// bitmaps written into the 2-bit frame memory, and the small device requests.
#include <string.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "client_lock.h"
#include "nxclient.h"

using namespace nx;

namespace {

// Bits of pixel x within its frame byte are kept by AND with this mask.
constexpr std::array<uint8_t, 4> kClearMask = {0x3F, 0xCF, 0xF3, 0xFC};

// Rows of the whole frame sent per bitmap request when the server cannot see
// the frame memory, and the bytes of one such row (38 words of 16 pixels).
constexpr int kBandRows = 200;
constexpr size_t kBandRowBytes = 2 * ((kScreenWidth + 15) / 16);  // 76
constexpr size_t kBandBytes = kBandRowBytes * kBandRows;           // 15200

constexpr size_t kBitmapFixedSize = 20;
constexpr size_t kTextFixedSize = 24;
constexpr size_t kSendDataFixedSize = 16;

bool fitsOneRequest(size_t fixed, int64_t extra) { return extra >= 0 && int64_t(fixed) + extra <= int64_t(kMaxSlot); }

bool sharedFrame() { return nx_client.shm_id != -1; }

// Waits until the server has read the previous write into the shared frame.
void takeFrameSemaphore() {
    if (!sharedFrame() || nx_client.sem_id == -1) return;
    nxFrameLock(nx_client.sem_id, 0);
}

void syncFrame() {
    if (nx_client.frame != nullptr) msync(nx_client.frame, kFrameSize, MS_SYNC);
}

// One 20-byte rectangle request, written out at once.
void sendRect(Opcode op, uint32_t wid, uint32_t gc, int x, int y, int width, int height) {
    NxClientLock hold;
    uint8_t *req = nxAllocReq(op, 20, 0);
    put32(req, 4, wid);
    put32(req, 8, gc);
    put16(req, 12, uint32_t(x));
    put16(req, 14, uint32_t(y));
    put16(req, 16, uint32_t(width));
    put16(req, 18, uint32_t(height));
    nxFlushReq(0);
}

bool onScreen(int x, int y, int width, int height) {
    return x >= 0 && y >= 0 && int64_t(x) + width <= kScreenWidth && int64_t(y) + height <= kScreenHeight;
}

// The high bits of four 2-bit pixels of one frame byte, as a nibble with the
// leftmost pixel in bit 3.
constexpr uint8_t highBits(uint8_t b) {
    return uint8_t(((b >> 4) & 0x8) | ((b >> 3) & 0x4) | ((b >> 2) & 0x2) | ((b >> 1) & 0x1));
}

// Builds rows [first, first + 200) of the frame as 1-bit rows of 16-bit
// little-endian words, leftmost pixel in bit 15 of its word.
void buildBand(const uint8_t *frame, int first, uint8_t *out) {
    for (int r = 0; r < kBandRows; ++r) {
        const uint8_t *src = frame + size_t(first + r) * kFrameStride;
        uint8_t *dst = out + size_t(r) * kBandRowBytes;
        for (size_t j = 0; j < kBandRowBytes / 2; ++j) {
            // Word j covers frame bytes 4j .. 4j+3; the last word's second
            // half lies past the row and is left 0.
            const size_t b = 4 * j;
            auto nib = [&](size_t k) -> uint8_t { return k < kFrameStride ? highBits(src[k]) : 0; };
            dst[2 * j + 1] = uint8_t(nib(b) << 4 | nib(b + 1));
            dst[2 * j] = uint8_t(nib(b + 2) << 4 | nib(b + 3));
        }
    }
}

// Text bytes for a count under the text flags; -1 when the count breaks the rule.
int64_t textBytes(const void *text, int *count, uint32_t flags) {
    if (*count == -1 && (flags & 0x0F) == 0) {
        if (text == nullptr) return -1;
        *count = int(strlen(static_cast<const char *>(text)));
    }
    if (*count < 0) return -1;
    int64_t bytes = *count;
    if ((flags & 0x0A) != 0)
        bytes *= 2;
    else if ((flags & 0x04) != 0)
        bytes *= 4;
    if (bytes > 0 && text == nullptr) return -1;
    return bytes;
}

}  // namespace

void GrPartialPrint_Teskel(int x, int y, int width, int height) {
    if (!onScreen(x, y, width, height)) {
        nxPrintDiag("%s: Partial print area not in the screen.\n", "GrPartialPrint_Teskel");
        return;
    }
    sendRect(OpPartialPrint, 0, 0, x, y, width, height);
}

void GrGrayPrint_Teskel(int x, int y, int width, int height) {
    if (!onScreen(x, y, width, height)) {
        nxPrintDiag("%s: to be grayed area not in the screen.\n", "GrGrayPrint_Teskel");
        return;
    }
    sendRect(OpGrayPrint, 0, 0, x, y, width, height);
}

void GrBgGrayPrint_Teskel(int x, int y, int width, int height) {
    if (!onScreen(x, y, width, height)) {
        nxPrintDiag("%s: to be grayed area not in the screen.\n", "GrBgGrayPrint_Teskel");
        return;
    }
    sendRect(OpBgGrayPrint, 0, 0, x, y, width, height);
}

void GrBitmapEx_Teskel(uint32_t wid, uint32_t gc, int x, int y, int width, int height, int src_x,
                       int src_y, int src_width, int src_height, const uint8_t *src_bits) {
    // One depth for the whole call, so that stride and pixel decoding agree
    // even if another thread changes the setting meanwhile.
    const int depth = nx_client.bitmap_depth == 1 ? 1 : 2;
    const int per_byte = 8 / depth;
    const int64_t stride = (int64_t(src_width) + per_byte - 1) / per_byte;

    if (x < kScreenWidth && int64_t(x) + width > kScreenWidth) width = kScreenWidth - x;
    if (y < kScreenHeight && int64_t(y) + height > kScreenHeight) height = kScreenHeight - y;
    if (!onScreen(x, y, width, height)) {
        nxPrintDiag("%s: bitmap not in the screen.\n", "GrBitmapEx_Teskel");
        return;
    }
    // Source positions before the bitmap's start would read outside it.
    if (src_bits == nullptr || src_x < 0 || src_y < 0) return;
    // Kept within int: a source size near INT_MIN must not wrap to a large width.
    const int64_t src_cols = std::max<int64_t>(int64_t(src_width) - src_x, INT_MIN);
    const int64_t src_rows = std::max<int64_t>(int64_t(src_height) - src_y, INT_MIN);
    if (src_cols < width) width = int(src_cols);
    if (src_rows < height) height = int(src_rows);

    takeFrameSemaphore();
    uint8_t *frame = nx_client.frame;
    if (frame != nullptr && width > 0) {
        for (int r = 0; r < height; ++r) {
            const uint8_t *src_row = src_bits + (int64_t(src_y) + r) * stride;
            uint8_t *dst_row = frame + size_t(y + r) * kFrameStride;
            for (int i = 0; i < width; ++i) {
                const int sx = src_x + i;
                uint8_t level;
                if (depth == 1)
                    level = (src_row[sx / 8] >> (7 - sx % 8)) & 1 ? 3 : 0;
                else
                    level = (src_row[sx / 4] >> (6 - 2 * (sx % 4))) & 3;
                const int fx = x + i;
                uint8_t &b = dst_row[fx / 4];
                b = uint8_t((b & kClearMask[fx % 4]) | level << (6 - 2 * (fx % 4)));
            }
        }
    }

    if (sharedFrame()) {
        sendRect(OpFrameUpdate, wid, gc, x, y, width, height);
        return;
    }
    // The server cannot see private frame memory: send the whole frame.
    if (frame == nullptr) return;
    std::array<uint8_t, kBandBytes> band;
    for (int first = 0; first < kScreenHeight; first += kBandRows) {
        buildBand(frame, first, band.data());
        syncFrame();
        NxClientLock hold;
        uint8_t *req = nxAllocReq(OpBitmapEx, int(kBitmapFixedSize), int(kBandBytes));
        put32(req, 4, wid);
        put32(req, 8, gc);
        put16(req, 12, 0);
        put16(req, 14, uint32_t(first));
        put16(req, 16, uint32_t(kScreenWidth));
        put16(req, 18, uint32_t(kBandRows));
        memcpy(req + kBitmapFixedSize, band.data(), kBandBytes);
    }
}

void nxFillFrame(uint32_t wid, uint32_t gc, int fill) {
    takeFrameSemaphore();
    if (nx_client.frame != nullptr) memset(nx_client.frame, fill != 0 ? 0xFF : 0x00, kFrameSize);
    syncFrame();
    sendRect(OpFrameUpdate, wid, gc, 0, 0, kScreenWidth, kScreenHeight);
}

void nxSetBitmapDepth(int depth) { nx_client.bitmap_depth = depth == 1 ? 1 : 2; }

int nxFrameLock(int sem_id, int member) {
    sembuf op = {static_cast<unsigned short>(member), -1, 0};
    return semop(sem_id, &op, 1) == 0 ? 1 : 0;
}

int nxFrameUnlock(int sem_id, int member) {
    sembuf op = {static_cast<unsigned short>(member), 1, 0};
    return semop(sem_id, &op, 1) == 0 ? 1 : 0;
}

void nxBitmapEx(uint32_t wid, uint32_t gc, int x, int y, int width, int height,
                const uint16_t *bitmap) {
    const int64_t words = int64_t((uint32_t(width) + 15u) / 16);
    const int64_t bytes = 2 * words * height;
    if (!fitsOneRequest(kBitmapFixedSize, bytes) || (bytes > 0 && bitmap == nullptr)) return;

    NxClientLock hold;
    uint8_t *req = nxAllocReq(OpBitmapEx, int(kBitmapFixedSize), int(bytes));
    put32(req, 4, wid);
    put32(req, 8, gc);
    put16(req, 12, uint32_t(x));
    put16(req, 14, uint32_t(y));
    put16(req, 16, uint32_t(width));
    put16(req, 18, uint32_t(height));
    for (int64_t k = 0; k < words * height; ++k) put16(req, kBitmapFixedSize + 2 * size_t(k), bitmap[k]);
}

void nxTextEx(uint32_t wid, uint32_t gc, int x, int y, const void *text, int count, uint32_t flags) {
    const int64_t bytes = textBytes(text, &count, flags);
    if (!fitsOneRequest(kTextFixedSize, bytes)) return;

    NxClientLock hold;
    uint8_t *req = nxAllocReq(OpTextEx, int(kTextFixedSize), int(bytes));
    put32(req, 4, wid);
    put32(req, 8, gc);
    put16(req, 12, uint32_t(x));
    put16(req, 14, uint32_t(y));
    put16(req, 16, uint32_t(count));
    put32(req, 20, flags);
    if (bytes > 0) memcpy(req + kTextFixedSize, text, size_t(bytes));
}

void nxTextEx2(uint32_t wid, uint32_t gc, int x, int y, int extra, const void *text, int count,
               uint32_t flags) {
    const int64_t bytes = textBytes(text, &count, flags);
    if (!fitsOneRequest(kTextFixedSize, bytes)) return;

    NxClientLock hold;
    uint8_t *req = nxAllocReq(OpTextEx2, int(kTextFixedSize), int(bytes));
    put32(req, 4, wid);
    put32(req, 8, gc);
    put16(req, 12, uint32_t(x));
    put16(req, 14, uint32_t(y));
    put16(req, 16, uint32_t(extra));
    put16(req, 18, uint32_t(count));
    put32(req, 20, flags);
    if (bytes > 0) memcpy(req + kTextFixedSize, text, size_t(bytes));
}

void nxReadScreenArea(uint32_t wid, uint32_t gc, int x, int y, int width, int height, void *dest) {
    // A negative size has no reply length that both ends would agree on.
    if (width < 0 || height < 0) return;
    const int64_t bytes = (2 * int64_t(width) + 7) / 8 * height;
    if (bytes > 0 && dest == nullptr) return;

    NxClientLock hold;
    uint8_t *req = nxAllocReq(OpReadScreenArea, 20, 0);
    put32(req, 4, wid);
    put32(req, 8, gc);
    put16(req, 12, uint32_t(x));
    put16(req, 14, uint32_t(y));
    put16(req, 16, uint32_t(width));
    put16(req, 18, uint32_t(height));
    nxReadReply(dest, size_t(bytes), OpReadScreenArea);
}

void nxSendIdEx(uint32_t id) {
    NxClientLock hold;
    uint8_t *req = nxAllocReq(OpSendIdEx, 8, 0);
    put32(req, 4, id);
}

void nxFullPrint() {
    NxClientLock hold;
    nxAllocReq(OpFullPrint, 4, 0);
    nxFlushReq(0);
}

void nxSendDataEx(uint32_t value, const void *bytes, int count) {
    if (!fitsOneRequest(kSendDataFixedSize, count) || (count > 0 && bytes == nullptr)) return;
    {
        NxClientLock hold;
        uint8_t *req = nxAllocReq(OpSendDataEx, int(kSendDataFixedSize), count);
        put32(req, 4, uint32_t(getpid()));
        put32(req, 8, value);
        put32(req, 12, uint32_t(count));
        if (count > 0) memcpy(req + kSendDataFixedSize, bytes, size_t(count));
    }
    nxFlushReq(0);
}

void nxSendByteEx(int value) {
    {
        NxClientLock hold;
        uint8_t *req = nxAllocReq(OpSendByteEx, 12, 0);
        put8(req, 4, uint32_t(value));
        put32(req, 8, uint32_t(getpid()));
    }
    nxFlushReq(0);
}

void nxSendTextEx(const char *text) {
    if (text == nullptr) return;
    const size_t n = strlen(text);
    if (!fitsOneRequest(kTextFixedSize, int64_t(n))) return;

    NxClientLock hold;
    uint8_t *req = nxAllocReq(OpSendTextEx, int(kTextFixedSize), int(n));
    put16(req, 16, uint32_t(n));
    memcpy(req + kTextFixedSize, text, n);
}
