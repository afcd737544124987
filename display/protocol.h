// The display-server protocol as both ends see it: opcodes, record sizes,
// event kinds, fixed IPC keys, and the little-endian offset helpers with
// which every wire record is read and written.
//
// Shared by the display client and the emulator.  Tests never use this file
// to work out the bytes they expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nx {

// ---- Offset helpers: wire records are byte images, little-endian. ----

inline void put8(void *rec, size_t off, uint32_t v) { static_cast<uint8_t *>(rec)[off] = uint8_t(v); }
inline void put16(void *rec, size_t off, uint32_t v) {
    uint8_t *p = static_cast<uint8_t *>(rec) + off;
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(void *rec, size_t off, uint32_t v) {
    uint8_t *p = static_cast<uint8_t *>(rec) + off;
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint32_t get8(const void *rec, size_t off) { return static_cast<const uint8_t *>(rec)[off]; }
inline uint32_t get16(const void *rec, size_t off) {
    const uint8_t *p = static_cast<const uint8_t *>(rec) + off;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t get32(const void *rec, size_t off) {
    const uint8_t *p = static_cast<const uint8_t *>(rec) + off;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t get32s(const void *rec, size_t off) { return int32_t(get32(rec, off)); }
inline int16_t get16s(const void *rec, size_t off) { return int16_t(get16(rec, off)); }

// ---- Framing ----

constexpr size_t kReqHeaderSize = 4;      // opcode, length bits 16-23, length bits 0-15
constexpr size_t kMaxSlot = 65532;        // largest request slot (length rounded up to 4)
constexpr size_t kAreaFixedSize = 24;
constexpr size_t kAreaPayloadBudget = kMaxSlot - kAreaFixedSize;  // 65508
constexpr size_t kInitialReqBuffer = 2048;
constexpr size_t kDiagMax = 1024;         // one diagnostic, terminating zero included
constexpr int16_t kPacketEvent = 22;      // packet type of an event packet
constexpr size_t kEventSize = 44;         // wire image of NxEvent
constexpr size_t kOpeningPacketSize = 8;

inline constexpr size_t slotLength(size_t len) { return (len + 3) & ~size_t(3); }

// ---- Connection and IPC ----

constexpr const char *kDefaultDisplay = "/tmp/.nano-X";
constexpr int kSemKey = 13436;            // 0x347C, one member
constexpr int kShmKey = 567;              // 0x237
constexpr size_t kFrameMemorySize = 131072;
constexpr int kConnectAttempts = 10;

// ---- Screen and frame ----

constexpr int kScreenWidth = 600;
constexpr int kScreenHeight = 800;
constexpr size_t kFrameStride = 150;      // 2 bits per pixel
constexpr size_t kFrameSize = kFrameStride * kScreenHeight;  // 120000
constexpr uint32_t kRootWindow = 1;

// ---- Event kinds (word 0 of an event record) ----

enum EventKind : int32_t {
    EventError = -1,
    EventNone = 0,
    EventExposure = 1,
    EventKeyPress = 8,
    EventFdReady = 12,
    EventUpdate = 13,
    EventTimeout = 16,
    EventData = 19,
    EventTimer = 21,
    EventBuffer = 23,
};

// Byte offsets inside the 44-byte event record.
namespace ev {
constexpr size_t kind = 0, wid = 4;
constexpr size_t expX = 8, expY = 12, expW = 16, expH = 20;   // exposure
constexpr size_t key = 36;                                    // key press, 16 bits
constexpr size_t timerId = 8;                                 // timer
constexpr size_t updateKind = 28;                             // update
constexpr size_t dataLen = 20, dataPtr = 24;                  // kind 19 payload
constexpr size_t bufLen = 8, bufPtr = 12;                     // kind 23 payload
constexpr size_t errText = 4, errTextLen = 28, errCode = 32, errValue = 36;  // error
}  // namespace ev

constexpr uint32_t eventMaskBit(int kind) { return kind >= 0 && kind < 32 ? uint32_t(1) << kind : 0; }

// ---- Opcodes ----

enum Opcode : uint8_t {
    OpOpen = 0,
    OpClose = 1,
    OpCreateWindow = 3,
    OpDestroyWindow = 5,
    OpDestroyGC = 9,
    OpMapWindow = 10,
    OpUnmapWindow = 11,
    OpMoveWindow = 14,
    OpSetFocus = 18,
    OpSelectEvents = 21,
    OpWaitEvent = 22,
    OpPollEvent = 23,
    OpInspectEvent = 24,
    OpSetForeground = 33,
    OpSetBackground = 34,
    OpArea = 40,
    OpBitmap = 41,
    OpText = 42,
    OpSetWindowProperties = 78,
    OpGetWindowProperties = 79,
    OpGetFocus = 87,
    OpCreateTimer = 98,
    OpDestroyTimer = 99,
    OpCreateGC = 127,
    OpBitmapEx = 134,
    OpAreaEx = 135,
    OpTextEx = 136,
    OpCreateWindowEx = 137,
    OpSendIdEx = 138,
    OpFrameUpdate = 139,
    OpFullPrint = 141,
    OpPartialPrint = 142,
    OpReadScreenArea = 143,
    OpSendDataEx = 144,
    OpSendByteEx = 145,
    OpTextEx2 = 146,
    OpGrayPrint = 147,
    OpBgGrayPrint = 148,
    OpSendTextEx = 149,
};

// Bytes per pixel of the area requests' pixel types 0-7.
constexpr int kBytesPerPixel[8] = {4, 1, 1, 4, 3, 2, 2, 1};

// Window properties record on the wire: six 32-bit words.
constexpr size_t kWindowPropsSize = 24;
constexpr uint32_t kWindowPropsTitleFlag = 2;

}  // namespace nx
