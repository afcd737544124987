// --trace: one line per request with its decoded fields.
#include <cinttypes>
#include <cstdio>

#include "emulator.h"
#include "protocol.h"

namespace emu {

using nx::get16;
using nx::get16s;
using nx::get32;

// Maps a request's opcode byte to the name printed in the trace; any code without a case here,
// such as 2 or 4, prints as "request".
const char *opName(int op) {
    switch (op) {
    case 0: return "open";
    case 1: return "close";
    case 3: return "nxCreateWindow";
    case 5: return "nxDestroyWindow";
    case 9: return "nxDestroyGC";
    case 10: return "nxMapWindow";
    case 11: return "nxUnmapWindow";
    case 14: return "nxMoveWindow";
    case 18: return "nxSetFocus";
    case 21: return "nxSelectEvents";
    case 22: return "waitEvent";
    case 23: return "pollEvent";
    case 24: return "inspectEvent";
    case 33: return "nxSetForeground";
    case 34: return "nxSetBackground";
    case 40: return "nxArea";
    case 41: return "nxBitmap";
    case 78: return "nxSetWindowProperties";
    case 79: return "nxGetWindowProperties";
    case 87: return "nxGetFocus";
    case 98: return "nxCreateTimer";
    case 99: return "nxDestroyTimer";
    case 127: return "nxCreateGC";
    case 134: return "nxBitmapEx";
    case 135: return "nxAreaEx";
    case 136: return "nxTextEx";
    case 137: return "nxCreateWindowEx";
    case 138: return "nxSendIdEx";
    case 139: return "nxFrameUpdate";
    case 141: return "nxFullPrint";
    case 142: return "GrPartialPrint_Teskel";
    case 143: return "nxReadScreenArea";
    case 144: return "nxSendDataEx";
    case 145: return "nxSendByteEx";
    case 146: return "nxTextEx2";
    case 147: return "GrGrayPrint_Teskel";
    case 148: return "GrBgGrayPrint_Teskel";
    case 149: return "nxSendTextEx";
    default: return "request";
    }
}

// The line starts with the clock g.now, the client id, the op, its name and the length, then the
// fields for that op. len is only printed: each case reads fixed offsets, so q must be long enough
// for its op (26 bytes for window creation, which reads up to byte 25).
void traceRequest(const Client &c, const uint8_t *q, size_t len) {
    FILE *f = g.trace;
    int op = q[0];
    std::fprintf(f, "%" PRId64 " client=%d op=%d %s len=%zu", g.now, c.id, op, opName(op), len);
    switch (op) {
    // The process id is read as signed, unlike the identifiers below.
    case 0: std::fprintf(f, " pid=%d", int(nx::get32s(q, 4))); break;
    case 5: case 10: case 11: case 18: std::fprintf(f, " wid=%u", get32(q, 4)); break;
    case 9: std::fprintf(f, " gc=%u", get32(q, 4)); break;
    case 99: std::fprintf(f, " timer=%u", get32(q, 4)); break;
    case 14: std::fprintf(f, " wid=%u x=%d y=%d", get32(q, 4), get16s(q, 8), get16s(q, 10)); break;
    case 21: std::fprintf(f, " wid=%u mask=0x%x", get32(q, 4), get32(q, 8)); break;
    case 33: case 34: std::fprintf(f, " gc=%u colour=0x%08x", get32(q, 4), get32(q, 8)); break;
    case 98: std::fprintf(f, " wid=%u period=%d", get32(q, 4), int(nx::get32s(q, 8))); break;
    // Both window-creation forms share one layout: parent at 4, signed 16-bit position at 8 and
    // 10, unsigned size at 12 and 14, background and border colours at 16 and 20, border width at
    // 24.
    case 3: case 137:
        std::fprintf(f, " parent=%u x=%d y=%d w=%u h=%u bg=0x%08x border=0x%08x border_width=%u", get32(q, 4),
                     get16s(q, 8), get16s(q, 10), get16(q, 12), get16(q, 14), get32(q, 16), get32(q, 20),
                     get16(q, 24));
        break;
    case 78: std::fprintf(f, " wid=%u flags=0x%x props=0x%x", get32(q, 4), get32(q, 8), get32(q, 12)); break;
    case 79: std::fprintf(f, " wid=%u", get32(q, 4)); break;
    case 40: case 135:
        std::fprintf(f, " wid=%u gc=%u x=%d y=%d w=%u h=%u type=%u", get32(q, 4), get32(q, 8), get16s(q, 12),
                     get16s(q, 14), get16(q, 16), get16(q, 18), get16(q, 20));
        break;
    // These share the area requests' header (window, GC, rectangle) but have no type word at 20.
    case 41: case 134: case 139: case 143:
        std::fprintf(f, " wid=%u gc=%u x=%d y=%d w=%u h=%u", get32(q, 4), get32(q, 8), get16s(q, 12),
                     get16s(q, 14), get16(q, 16), get16(q, 18));
        break;
    // The print requests show only the rectangle at bytes 12 to 18; bytes 4 to 11 are not decoded.
    case 142: case 147: case 148:
        std::fprintf(f, " x=%d y=%d w=%u h=%u", get16s(q, 12), get16s(q, 14), get16(q, 16), get16(q, 18));
        break;
    default: break;
    }
    // An op without a case still gets its line, with the header fields only.
    std::fputc('\n', f);
}

}  // namespace emu
