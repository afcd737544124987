// The rest of the display client's requests: one operation per request the
// server understands beyond the window, drawing, timer, event and e-ink ones.
//
// Most operations are named after their opcode (nxRequestNN); the server
// gives them their meaning.  Parameters follow the request's field order:
//  - 32-bit fields take uint32_t, 16- and 8-bit fields take int; a field
//    carries the low bits of its parameter (negative values in two's
//    complement).
//  - "out" storage is the caller's, of the size named in the comment; a null
//    destination reads the reply and drops it, so the stream stays in step.
//  - Operations with a 4-byte or 2-byte reply return the value read, or 0
//    when the reply cannot be read (the reason is printed).
//  - Variable data that would not fit one request (65532 bytes in all), a
//    negative count, or a null data pointer with a non-zero count sends
//    nothing; an operation with a reply then returns 0.
//  - A null text is sent as the empty text.
//  - Requests stay in the request buffer until the next flush point, except
//    those marked "flushes".
//  - Storage the client allocates for a reply (79, 91, 97, 105) belongs to the
//    caller.  A reply announcing more than nxMaxReplyStorage bytes, or one whose
//    storage cannot be allocated, is read and dropped and the caller's pointer
//    stays null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nxclient.h"

// Largest block the client allocates for one piece of a reply (16 MiB).
constexpr size_t nxMaxReplyStorage = size_t(1) << 24;

// Request 63's record: 16 bytes, sent as they are.
struct NxRecord63 {
    uint32_t words[4];
};

// Request 85's record.  On the wire words 0-7 become 16-bit fields and word 8
// a 32-bit field; the two locations are sent as the data they point to
// (height x stride bytes, then `count` 32-bit entries).
struct NxRecord85 {
    uint32_t words[9];        // word 1 height, word 4 stride, word 7 entry count
    const uint32_t *entries;  // word 9: word 7 entries
    const void *data;         // word 10: word 1 x word 4 bytes
};

// Request 119's record: 104 bytes, sent as they are.
struct NxRecord119 {
    uint8_t bytes[104];
};

// Request 122's record: seven 32-bit words.
struct NxRecord122 {
    uint32_t words[7];
};

// One pair of request 105's reply.  Each text is malloc'd, holds the bytes
// received and a terminating zero added by the client.
struct NxTextPair {
    char *first;
    char *second;
};

// 2: reply 88 bytes -> out.
void nxRequest2(void *out);
// 3: creates a window (layout of nxCreateWindowEx); returns its id.
uint32_t nxCreateWindow(uint32_t parent, int x, int y, int width, int height, int border_width,
                        uint32_t background, uint32_t border_colour);
// 4: four 16-bit values after an id; returns the 4-byte reply.
uint32_t nxRequest4(uint32_t p1, int p2, int p3, int p4, int p5);
// 6: header only; returns the 4-byte reply.
uint32_t nxRequest6();
// 7: one id; returns the 4-byte reply.
uint32_t nxRequest7(uint32_t p1);
// 8: one id; reply 40 bytes -> out.
void nxRequest8(uint32_t p1, void *out);
// 12, 13: one id.
void nxRequest12(uint32_t p1);
void nxRequest13(uint32_t p1);
// 15: id, two 16-bit values.
void nxRequest15(uint32_t p1, int p2, int p3);
// 16: one id; reply 68 bytes -> out.
void nxRequest16(uint32_t p1, void *out);
// 17: one id; reply 296 bytes -> out.
void nxRequest17(uint32_t p1, void *out);
// 19: two 32-bit values.
void nxRequest19(uint32_t p1, uint32_t p2);
// 20: id, five 16-bit values.
void nxRequest20(uint32_t p1, int p2, int p3, int p4, int p5, int p6);
// 25, 27, 28, 31, 32: two ids, four 16-bit values.
void nxRequest25(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6);
void nxRequest27(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6);
void nxRequest28(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6);
void nxRequest31(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6);
void nxRequest32(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6);
// 26: two ids, two 16-bit values.
void nxRequest26(uint32_t p1, uint32_t p2, int p3, int p4);
// 29, 30, 86: two ids, then `count` 8-byte entries.
void nxRequest29(uint32_t p1, uint32_t p2, int count, const void *entries);
void nxRequest30(uint32_t p1, uint32_t p2, int count, const void *entries);
void nxRequest86(uint32_t p1, uint32_t p2, int count, const void *entries);
// 35: one id (request length 12).
void nxRequest35(uint32_t p1);
// 36: id, one 16-bit value.
void nxRequest36(uint32_t p1, int p2);
// 37: two 32-bit values.
void nxRequest37(uint32_t p1, uint32_t p2);
// 38: id, text flags, count and the text (text rule of nxTextEx); the reply's
// three 32-bit values go to r1, r2, r3 (0 each when it cannot be read).
void nxRequest38(uint32_t p1, uint32_t flags, int count, const void *text, uint32_t *r1,
                 uint32_t *r2, uint32_t *r3);
// 39: id, x, y, width, height (sizes 0-65535, else nothing is sent); reply
// width x height bytes -> out.
void nxRequest39(uint32_t p1, int p2, int p3, int width, int height, void *out);
// 41: a 1-bit bitmap (layout of nxBitmapEx).
void nxBitmap(uint32_t wid, uint32_t gc, int x, int y, int width, int height,
              const uint16_t *bitmap);
// 42: text (layout and text rule of nxTextEx).
void nxText(uint32_t wid, uint32_t gc, int x, int y, const void *text, int count, uint32_t flags);
// 43: width, height, two 16-bit values, two 32-bit values, then two bitmaps of
// width x height; returns the 4-byte reply.  A null bitmap sends nothing.
uint32_t nxRequest43(int width, int height, int p3, int p4, uint32_t p5, uint32_t p6,
                     const uint16_t *first, const uint16_t *second);
// 44: two 16-bit values.
void nxRequest44(int p1, int p2);
// 45: header only; reply 1028 bytes -> out.
void nxRequest45(void *out);
// 46: one id; reply 1 byte -> out.
void nxRequest46(uint32_t p1, uint8_t *out);
// 47: two ids, two 16-bit values.
void nxRequest47(uint32_t p1, uint32_t p2, int p3, int p4);
// 48: two ids, four 16-bit values, a 32-bit value, the text with its zero.
void nxRequest48(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, const char *text,
                 uint32_t p8);
// 49: the text with its zero and a 16-bit value; returns the 4-byte reply.
uint32_t nxRequest49(const char *text, int p2);
// 50: two 16-bit values; returns the 4-byte reply.
uint32_t nxRequest50(int p1, int p2);
// 51: two ids, four 16-bit values, 32, 16, 16, 32 bits.
void nxRequest51(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, uint32_t p7, int p8,
                 int p9, uint32_t p10);
// 52: id, one 16-bit value.
void nxRequest52(uint32_t p1, int p2);
// 53: the text with its zero and a 16-bit value; returns the 4-byte reply.
uint32_t nxRequest53(const char *text, int p2);
// 54: one id.
void nxRequest54(uint32_t p1);
// 57: id, one 16-bit value.
void nxRequest57(uint32_t p1, int p2);
// 58: id, two 16-bit values.
void nxRequest58(uint32_t p1, int p2, int p3);
// 59: a table of up to 256 32-bit entries in a request of 1032 bytes (count
// at 4, entries from 8).  A count outside 0-256 sends nothing.
void nxRequest59(const uint32_t *entries, int count);
// 60: form 0 (three 16-bit values and one byte) and form 1 (id, two 16-bit
// values, two bytes); both flush.
void nxRequest60Form0(int p1, int p2, int p3, int p4);
void nxRequest60Form1(uint32_t p1, int p2, int p3, int p4, int p5);
// 61: header only; returns the 4-byte reply.
uint32_t nxRequest61();
// 62: one id.
void nxRequest62(uint32_t p1);
// 63: id and, when `record` is not null, its 16 bytes.
void nxRequest63(uint32_t p1, const NxRecord63 *record);
// 64, 65, 67, 68: three 32-bit values.  66: two.
void nxRequest64(uint32_t p1, uint32_t p2, uint32_t p3);
void nxRequest65(uint32_t p1, uint32_t p2, uint32_t p3);
void nxRequest66(uint32_t p1, uint32_t p2);
void nxRequest67(uint32_t p1, uint32_t p2, uint32_t p3);
void nxRequest68(uint32_t p1, uint32_t p2, uint32_t p3);
// 69: id, two 16-bit values; returns the 16-bit reply.
uint16_t nxRequest69(uint32_t p1, int p2, int p3);
// 70: id, four 16-bit values; returns the 16-bit reply.
uint16_t nxRequest70(uint32_t p1, int p2, int p3, int p4, int p5);
// 71: one id; returns the 16-bit reply.
uint16_t nxRequest71(uint32_t p1);
// 72: two 32-bit values; returns the 16-bit reply.
uint16_t nxRequest72(uint32_t p1, uint32_t p2);
// 73: id, two 16-bit values.
void nxRequest73(uint32_t p1, int p2, int p3);
// 74: one id; reply 16 bytes -> out, then a second reply whose 16-bit value is
// returned.  A null `out` sends nothing and returns 0.
uint16_t nxRequest74(uint32_t p1, void *out);
// 75: a 16-bit value and `count` 8-byte entries; returns the 4-byte reply.  A
// count of 0 sends request 61 instead and returns its reply; null entries
// with a positive count send nothing and return 0.
uint32_t nxRequest75(int p1, int count, const void *entries);
// 76: two ids, nine 16-bit values.
void nxRequest76(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, int p7, int p8, int p9,
                 int p10, int p11);
// 77: two ids, seven 16-bit values.
void nxRequest77(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, int p7, int p8, int p9);
// 79: reads a window's properties into `props`.  A non-empty title arrives in
// new storage (zero-terminated) that the caller frees; otherwise the title is
// null.  When the reply cannot be read the record is cleared.
void nxGetWindowProperties(uint32_t wid, NxWindowProperties *props);
// 80: one id; then releases shared frame memory (the frame pointer becomes
// null, so that nothing writes the released memory).
void nxRequest80(uint32_t p1);
// 81, 83, 89, 96, 100, 129: one id.
void nxRequest81(uint32_t p1);
// 82: two ids, four 16-bit values, one 32-bit value.
void nxRequest82(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, uint32_t p7);
void nxRequest83(uint32_t p1);
// 84: one id; reply 1060 bytes -> out.
void nxRequest84(uint32_t p1, void *out);
// 85: two ids, two 16-bit values and the record (see NxRecord85).  Null
// locations with non-zero sizes send nothing.
void nxRequest85(uint32_t p1, uint32_t p2, int p3, int p4, const NxRecord85 *record);
// 88: one 16-bit value (request length 6); returns the 4-byte reply.
uint32_t nxRequest88(int p1);
void nxRequest89(uint32_t p1);
// 90: a 32-bit value and, when it is not 0, the text with its zero.
void nxRequest90(uint32_t p1, const char *text);
// 91: returns the 4-byte reply; when it is not 0 a text follows, delivered in
// new zero-terminated storage through *out (null when empty or unavailable).
uint32_t nxRequest91(char **out);
// 92: three 32-bit values and a 16-bit value.
void nxRequest92(uint32_t p1, uint32_t p2, uint32_t p3, int p4);
// 93: sends `total` bytes as consecutive requests of at most 65512 bytes of
// data, each repeating p1-p3 and the total.  A total of 0 sends nothing.
void nxSendLargeBlock(uint32_t p1, uint32_t p2, uint32_t p3, uint32_t total, const void *bytes);
// 94: header only.
void nxRequest94();
// 95, 106: three 32-bit values.
void nxRequest95(uint32_t p1, uint32_t p2, uint32_t p3);
void nxRequest96(uint32_t p1);
// 97: one id; reply: a 32-bit value -> *p2, a count -> *count, and that many
// 32-bit values in new storage -> *values (null when the count is 0 or the
// storage is unavailable).
void nxRequest97(uint32_t p1, uint32_t *p2, uint32_t **values, uint32_t *count);
void nxRequest100(uint32_t p1);
// 101: announces an upload of `size` bytes; returns the handle.
uint32_t nxRequest101(uint32_t size);
// 102: one upload chunk (at most 65520 bytes).
void nxRequest102(uint32_t handle, const void *chunk, int length);
// 103: names an upload with a 16-bit value; returns the 4-byte reply.
uint32_t nxRequest103(uint32_t handle, int p3);
// 104: two ids, four 16-bit values, the upload's handle and a 32-bit value.
void nxRequest104(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, uint32_t handle,
                  uint32_t p9);
// Uploads (101, 102 chunks of at most 65520 bytes, then the final request).
// A negative handle sends no chunk; a handle of 0 or less sends no final
// request and returns 0.
uint32_t nxUpload103(const void *bytes, uint32_t size, int p3);
void nxUpload104(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, const void *bytes,
                 uint32_t size, uint32_t p9);
uint32_t nxUpload123(const void *bytes, uint32_t size, const char *text, int p4);
// 105: reads a list of text pairs into new storage: *pairs gets an array of
// the returned number of entries (an entry may be null when its storage was
// unavailable).  Free with nxFreeTextPairs.  0 and null when the reply cannot
// be read or the list cannot be allocated.
int nxGetTextPairs(NxTextPair ***pairs);
// Frees what nxGetTextPairs returned and sets *pairs to null.
void nxFreeTextPairs(NxTextPair ***pairs, int count);
void nxRequest106(uint32_t p1, uint32_t p2, uint32_t p3);
// 107, 109, 111: id, one 16-bit value.
void nxRequest107(uint32_t p1, int p2);
// 108: header only; the reply's four 32-bit values go to p1-p4 (0 each when
// it cannot be read).
void nxRequest108(uint32_t *p1, uint32_t *p2, uint32_t *p3, uint32_t *p4);
void nxRequest109(uint32_t p1, int p2);
// 110: id and `count` bytes (count 0-65535).
void nxRequest110(uint32_t p1, const void *bytes, int count);
void nxRequest111(uint32_t p1, int p2);
// 112: id and a 1-bit bitmap of width x height.
void nxRequest112(uint32_t p1, const uint16_t *bitmap, int width, int height);
// 113: id, two 16-bit values.
void nxRequest113(uint32_t p1, int p2, int p3);
// 114: two ids, two 16-bit values.
void nxRequest114(uint32_t p1, uint32_t p2, int p3, int p4);
// 115: a 1-bit bitmap of width x height; returns the 4-byte reply.
uint32_t nxRequest115(const uint16_t *bitmap, int width, int height);
// 116: two ids, one 16-bit value.
void nxRequest116(uint32_t p1, uint32_t p2, int p3);
// 117, 118: id and the low byte of p2 as a 32-bit field.
void nxRequest117(uint32_t p1, uint32_t p2);
void nxRequest118(uint32_t p1, uint32_t p2);
// 119: the record's 104 bytes; returns the 4-byte reply.  A null record sends
// request 53 with the text and p2 instead and returns its reply.
uint32_t nxRequest119(const char *text, int p2, const NxRecord119 *record);
// 120: two ids, four 16-bit values, 32, then four 16-bit values, 32 bits.
void nxRequest120(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6, uint32_t p7, int p8,
                  int p9, int p10, int p11, uint32_t p12);
// 121, query form: kind 0-3; returns the reply's low 16 bits, 0xFFFF when it
// cannot be read.  A kind outside 0-3 sends nothing and returns 0.
uint16_t nxRequest121Query(uint32_t p1, int p2, int kind);
// 121, set form: kind 4 with p2.
void nxRequest121Set(uint32_t p1, int p2);
// 122: a presence flag and, when `record` is not null, its seven words.
void nxRequest122(const NxRecord122 *record);
// 123: names an upload with a text (first 15 characters) and a 16-bit value;
// returns the 4-byte reply.
uint32_t nxRequest123(uint32_t handle, const char *text, int p4);
// 124: id, one 16-bit value; returns the 4-byte reply.
uint32_t nxRequest124(uint32_t p1, int p2);
// 125: header only; flushes.
void nxRequest125();
// 126: header only; reply 88 bytes -> out.
void nxRequest126(void *out);
// 128: one id; reply 40 bytes -> out.
void nxRequest128(uint32_t p1, void *out);
void nxRequest129(uint32_t p1);
// 130, 131: two 32-bit values.
void nxRequest130(uint32_t p1, uint32_t p2);
void nxRequest131(uint32_t p1, uint32_t p2);
// 132: two ids, four 16-bit values.
void nxRequest132(uint32_t p1, uint32_t p2, int p3, int p4, int p5, int p6);
// 133: two ids, two 16-bit values.
void nxRequest133(uint32_t p1, uint32_t p2, int p3, int p4);
