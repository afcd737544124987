// Window, graphics-context, event-selection, area-copy and timer requests.
// None of them flushes; the ones with a reply read it under the lock.
#include <string.h>

#include <cstdint>

#include "client_lock.h"
#include "nxclient.h"

using namespace nx;

namespace {

void sendId(Opcode op, uint32_t id) {
    NxClientLock hold;
    uint8_t *req = nxAllocReq(op, 8, 0);
    put32(req, 4, id);
}

void sendIdValue(Opcode op, uint32_t id, uint32_t value) {
    NxClientLock hold;
    uint8_t *req = nxAllocReq(op, 12, 0);
    put32(req, 4, id);
    put32(req, 8, value);
}

// Finishes a request whose reply is one 32-bit identifier; 0 when the reply
// cannot be read.  The caller holds the lock and has filled the request.
uint32_t readId(Opcode op) {
    uint8_t body[4];
    if (nxReadReply(body, sizeof body, op) < 0) return 0;
    return get32(body, 0);
}

void sendArea(Opcode op, uint32_t wid, uint32_t gc, int x, int y, int width, int height,
              const void *pixels, int pixtype) {
    if (unsigned(pixtype) > 7) return;
    // Rows wider than one request's payload cannot be split into bands, and
    // a non-positive width has no rows to send.
    const int64_t row_bytes = int64_t(width) * kBytesPerPixel[pixtype];
    if (height > 0 && (row_bytes <= 0 || row_bytes > int64_t(kAreaPayloadBudget))) return;

    NxClientLock hold;
    const auto *src = static_cast<const uint8_t *>(pixels);
    const size_t row = size_t(row_bytes > 0 ? row_bytes : 0);
    while (height > 0) {
        int rows = int(kAreaPayloadBudget / row);
        if (rows > height) rows = height;
        const size_t bytes = row * size_t(rows);
        uint8_t *req = nxAllocReq(op, int(kAreaFixedSize), int(bytes));
        put32(req, 4, wid);
        put32(req, 8, gc);
        put16(req, 12, uint32_t(x));
        put16(req, 14, uint32_t(y));
        put16(req, 16, uint32_t(width));
        put16(req, 18, uint32_t(rows));
        put16(req, 20, uint32_t(pixtype));
        memcpy(req + kAreaFixedSize, src, bytes);
        src += bytes;
        y += rows;
        height -= rows;
    }
}

}  // namespace

void nxDestroyWindow(uint32_t wid) { sendId(OpDestroyWindow, wid); }
void nxDestroyGC(uint32_t gc) { sendId(OpDestroyGC, gc); }
void nxMapWindow(uint32_t wid) { sendId(OpMapWindow, wid); }
void nxUnmapWindow(uint32_t wid) { sendId(OpUnmapWindow, wid); }

void nxMoveWindow(uint32_t wid, int x, int y) {
    NxClientLock hold;
    uint8_t *req = nxAllocReq(OpMoveWindow, 12, 0);
    put32(req, 4, wid);
    put16(req, 8, uint32_t(x));
    put16(req, 10, uint32_t(y));
}

void nxSetFocus(uint32_t wid) { sendId(OpSetFocus, wid); }
void nxSelectEvents(uint32_t wid, uint32_t mask) { sendIdValue(OpSelectEvents, wid, mask); }
void nxSetForeground(uint32_t gc, uint32_t colour) { sendIdValue(OpSetForeground, gc, colour); }
void nxSetBackground(uint32_t gc, uint32_t colour) { sendIdValue(OpSetBackground, gc, colour); }

void nxSetWindowProperties(uint32_t wid, const NxWindowProperties *props) {
    size_t title_len = 0;
    if ((props->flags & kWindowPropsTitleFlag) != 0 && props->title != nullptr)
        title_len = strlen(props->title) + 1;
    // A title too long for one request is not sent at all.
    if (8 + kWindowPropsSize + title_len > kMaxSlot) return;

    NxClientLock hold;
    uint8_t *req = nxAllocReq(OpSetWindowProperties, 8, int(kWindowPropsSize + title_len));
    put32(req, 4, wid);
    // The wire's title word is a 32-bit slot the server ignores; a 64-bit
    // pointer cannot go there, so only its low half travels.
    put32(req, 8, props->flags);
    put32(req, 12, props->props);
    put32(req, 16, uint32_t(reinterpret_cast<uintptr_t>(props->title)));
    put32(req, 20, props->value3);
    put32(req, 24, props->value4);
    put32(req, 28, props->value5);
    if (title_len != 0) memcpy(req + 8 + kWindowPropsSize, props->title, title_len);
}

uint32_t nxGetFocus() {
    NxClientLock hold;
    nxAllocReq(OpGetFocus, 4, 0);
    return readId(OpGetFocus);
}

uint32_t nxCreateTimer(uint32_t wid, int period) {
    NxClientLock hold;
    uint8_t *req = nxAllocReq(OpCreateTimer, 12, 0);
    put32(req, 4, wid);
    put32(req, 8, uint32_t(period));
    return readId(OpCreateTimer);
}

void nxDestroyTimer(uint32_t timer) { sendId(OpDestroyTimer, timer); }

uint32_t nxCreateGC() {
    NxClientLock hold;
    nxAllocReq(OpCreateGC, 4, 0);
    return readId(OpCreateGC);
}

void nxAreaEx(uint32_t wid, uint32_t gc, int x, int y, int width, int height, const void *pixels,
              int pixtype) {
    sendArea(OpAreaEx, wid, gc, x, y, width, height, pixels, pixtype);
}

void nxArea(uint32_t wid, uint32_t gc, int x, int y, int width, int height, const void *pixels,
            int pixtype) {
    sendArea(OpArea, wid, gc, x, y, width, height, pixels, pixtype);
}

uint32_t nxCreateWindowEx(uint32_t parent, int x, int y, int width, int height, int border_width,
                          uint32_t background, uint32_t border_colour) {
    NxClientLock hold;
    uint8_t *req = nxAllocReq(OpCreateWindowEx, 28, 0);
    put32(req, 4, parent);
    put16(req, 8, uint32_t(x));
    put16(req, 10, uint32_t(y));
    put16(req, 12, uint32_t(width));
    put16(req, 14, uint32_t(height));
    put32(req, 16, background);
    put32(req, 20, border_colour);
    put16(req, 24, uint32_t(border_width));
    return readId(OpCreateWindowEx);
}
