// davok display client: the client side of the device's display-server
// protocol.  One process-global connection, guarded by one recursive lock.
//
// Conventions for every operation below:
//  - Requests are appended to the client's request buffer and reach the server
//    at the next flush point: a reply or event read, a reservation that does
//    not fit, nxFlushRequests, or an operation documented as "flushes".
//  - A lost connection, a failed write, or a request buffer that cannot be
//    allocated ends the process with exit status 1 after a diagnostic on
//    standard error (most begin "nxclient").  Nothing else ends the process,
//    except an error event under the default error handler.
//  - Operations with a reply return 0 (identifiers) or -1 when the reply
//    cannot be read; the reason has been printed.
//  - No operation throws.
#pragma once

#include <pthread.h>
#include <sys/select.h>

#include <cstddef>
#include <cstdint>

#include "protocol.h"

// ===================================================================
// Records
// ===================================================================

// An event: the 44-byte wire image (eleven little-endian 32-bit words; word 0
// the kind, word 1 the window id) plus the payload of kinds 19 and 23.
// The payload pointer is kept outside the wire image so that it is a full
// pointer on every platform; the wire word that would hold it (offset 24 for
// kind 19, offset 12 for kind 23) is set to 0 by the client.
struct NxEvent {
    uint8_t wire[nx::kEventSize];
    void *payload;  // kinds 19/23 with a non-zero length: malloc'd, owned by the receiver
};

inline int32_t nxEventKind(const NxEvent *ev) { return nx::get32s(ev->wire, nx::ev::kind); }
inline int32_t nxEventWord(const NxEvent *ev, size_t off) { return nx::get32s(ev->wire, off); }
inline void nxSetEventKind(NxEvent *ev, int32_t kind) { nx::put32(ev->wire, nx::ev::kind, uint32_t(kind)); }

struct NxEventNode {
    NxEventNode *next;
    NxEvent event;
};

using NxErrorHandler = void (*)(NxEvent *ev);
using NxEventMatch = int16_t (*)(int wid, int mask, int update, NxEvent *ev, void *arg);
using NxEventCallback = void (*)(NxEvent *ev);

struct NxRequestBuffer {
    uint8_t *start;  // first byte of the storage
    uint8_t *end;    // one past the last byte
    uint8_t *next;   // first free byte
};

// The client's one process-global state.
struct NxClientState {
    int fd;                  // connected socket, -1 when none
    pthread_mutex_t lock;    // recursive
    NxRequestBuffer req;
    int sem_id;              // -1 when the server's semaphore set is absent
    int shm_id;              // -1 when the frame memory is a private block
    uint8_t *frame;          // 131072 bytes: shared segment or private block
    NxErrorHandler error_handler;
    NxEventNode *queue;      // head of the FIFO event queue
    uint32_t watched[32];    // descriptors 0-1023
    int watched_limit;       // highest watched descriptor + 1, or -1
    int bitmap_depth;        // bits per pixel of GrBitmapEx_Teskel sources: 1 or 2
};

extern NxClientState nx_client;

// ===================================================================
// Transport (unit nxproto)
// ===================================================================

// Reserves one request slot (fixed size including the 4-byte header, plus
// extra bytes of variable data), writes its header and returns the slot.  The
// caller holds the lock.  A fixed size that is not a multiple of 4 with extra
// data, or a slot over 65532 bytes, is a programming error: the process aborts.
uint8_t *nxAllocReq(int opcode, int size, int extra);

// Writes all buffered requests, then makes sure the buffer can take `needed`
// bytes.  Write failure or lack of memory: diagnostic and exit status 1.
void nxFlushReq(long needed);
void nxFlushRequests();

// Writes bytes straight to the socket, past the buffer.  Failure: exit 1.
void nxWriteAll(const void *bytes, size_t count);

// Flush, then read exactly `count` bytes.  0, or -1 after a read error (the
// reason printed).  The server closing the connection: diagnostic, exit 1.
int nxReadExact(void *dest, size_t count);
// Flush, then read one byte: 0-255, or -1 after a read error.
int nxReadByte();

// Reads packet types until `expected` arrives, queueing events met on the
// way.  Returns the packet type (sign-extended), or -1 on a read error.
int nxAwaitReply(int expected);
// nxAwaitReply, then exactly `count` bytes of reply body.  0, or -1.
int nxReadReply(void *dest, size_t count, int opcode);
// For a kind-19 event read from the socket: reads its payload.
void nxReadEventData(NxEvent *ev);

// Formats one diagnostic (printf style, %m allowed) and writes it to
// descriptor 2 with one write.  Longer than 1023 bytes: cut.  Returns -1.
int nxPrintDiag(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The event queue: append a copy (dropped silently without memory); take the head.
void nxQueueEvent(const NxEvent *ev);
void nxUnqueueEvent(NxEvent *ev);

// ===================================================================
// Connection and frame memory
// ===================================================================

// Connects to $NXDISPLAY (default "/tmp/.nano-X") with up to 10 attempts two
// seconds apart, sends the opening packet, then obtains the server's
// semaphore and frame segment (private frame memory when the segment is
// missing or cannot be attached).  Returns the socket, or -1 when no socket
// could be made, the path does not fit a socket address, or every attempt failed.
int nxOpenConnection();
// Releases the frame memory, sends the close request after everything
// buffered, closes the socket and destroys the lock.
void nxCloseConnection();

// ===================================================================
// Events
// ===================================================================

// Every taker below: an error event (kind -1) goes to the error handler
// first and then reads as kind 0; with a null handler it reads as kind -1.
// A stream that cannot be read (read error; the reason printed, then
// "Corrupted packet") gives kind 0 with no payload.  Kinds 19 and 23 come
// with their payload in ev->payload (malloc'd, the receiver's to free; null
// for length 0 or when no storage could be had, the bytes then skipped).

// Next event, waiting without limit: the queue first, else the server.
void nxWaitEvent(NxEvent *ev);
// Next event, or kind 16 (other words untouched) when `ms` runs out; 0 = no limit.
void nxWaitEventFor(NxEvent *ev, unsigned ms);
// Next event if one is available now; kind 0 otherwise.
void nxPollEvent(NxEvent *ev);
// Copy of the next event without removing it.  From the queue: 1 (a payload
// stays owned by the queued entry).  From the server: 1 when its pending
// flag was above 0, else 0.
int nxInspectEvent(NxEvent *ev);
// Waits for an event and returns a copy, leaving it at the head of the queue
// (a payload stays owned by the queued entry).
void nxWaitInspectEvent(NxEvent *ev);
// Moves every event pending at the server into the queue, then removes and
// returns the first queued event that `match` accepts (its kind is the
// result).  None and block == 0: kind 0, result 0.  block != 0: waits for more.
int nxFindEvent(int wid, int mask, int update, NxEvent *ev, int16_t block, NxEventMatch match,
                void *arg);
int nxFindTypedEvent(int wid, int mask, int update, NxEvent *ev, int16_t block);
// The standard predicate: prints one line per call on standard error.
int16_t GetTypedEventCallback(int wid, int mask, int update, NxEvent *ev, void *arg);

// Installs a handler for error events (null: callers see kind -1); returns the old one.
NxErrorHandler nxReplaceErrorHandler(NxErrorHandler handler);
// The default handler: for kind -1 prints the error (text bounded to its 28
// bytes; a code outside 0-16 as "Unknown error <code>"), runs the closing
// sequence and exits with status 1.  Other kinds: returns.
void nxFatalErrorHandler(NxEvent *ev);

// Watched descriptors are reported as kind-12 events by the waits.
// Descriptors outside 0-1023 are ignored; -1 unwatches all.
void nxWatchDescriptor(int fd);
void nxUnwatchDescriptor(int fd);
// For an outside select: sends the event-wait request and adds the socket and
// the watched descriptors to `set`, raising *highest.
void nxAddWaitDescriptors(int *highest, fd_set *set);
// Handles what an outside select found; the callback runs with the lock held.
void nxDispatchReady(fd_set *ready, NxEventCallback callback);
// Wait-and-dispatch forever.
[[noreturn]] void nxRunLoop(NxEventCallback callback);

int nxSleepMs(unsigned ms);
int nxCountQueuedEvents();

// Internal: the select-based wait and read used by the waits above.
void nxReceiveEvent(NxEvent *ev, unsigned ms);

// ===================================================================
// Window, drawing and timer requests
// ===================================================================
// None of these flushes; the four with a reply return the identifier the
// server sent, or 0 when the reply cannot be read.  Coordinates and sizes
// are sent as their low 16 bits.

// Window properties as the caller holds them; the title is a real pointer and
// is serialised into the 24-byte wire record (the wire's title word carries
// no meaning for the server).
struct NxWindowProperties {
    uint32_t flags;     // bit of value 2: title present
    uint32_t props;     // property bits
    const char *title;  // zero-terminated, or null
    uint32_t value3;
    uint32_t value4;
    uint32_t value5;
};

void nxDestroyWindow(uint32_t wid);
void nxDestroyGC(uint32_t gc);
void nxMapWindow(uint32_t wid);
void nxUnmapWindow(uint32_t wid);
void nxMoveWindow(uint32_t wid, int x, int y);
void nxSetFocus(uint32_t wid);
void nxSelectEvents(uint32_t wid, uint32_t mask);
void nxSetForeground(uint32_t gc, uint32_t colour);
void nxSetBackground(uint32_t gc, uint32_t colour);
// The title travels only with flags bit 2 set; a title longer than 65499
// characters does not fit one request, and then nothing is sent.
void nxSetWindowProperties(uint32_t wid, const NxWindowProperties *props);
uint32_t nxGetFocus();
uint32_t nxCreateTimer(uint32_t wid, int period);
void nxDestroyTimer(uint32_t timer);
uint32_t nxCreateGC();
// Copies a width x height area of pixels (type 0-7) in row bands of at most
// 65508 bytes.  A type outside 0-7 sends nothing and takes no lock; a height
// of 0 or less, a width of 0 or less, or a row wider than 65508 bytes sends nothing.
void nxAreaEx(uint32_t wid, uint32_t gc, int x, int y, int width, int height, const void *pixels,
              int pixtype);
void nxArea(uint32_t wid, uint32_t gc, int x, int y, int width, int height, const void *pixels,
            int pixtype);
uint32_t nxCreateWindowEx(uint32_t parent, int x, int y, int width, int height, int border_width,
                          uint32_t background, uint32_t border_colour);

// ===================================================================
// E-ink refresh and device requests
// ===================================================================
// A request whose variable data would not fit one request slot (text,
// bitmap or data too long, or a negative count) is not sent at all.

// Print / gray a rectangle of the panel; flushes.  A rectangle not inside the
// 600 x 800 screen is refused with a diagnostic and nothing is sent.
void GrPartialPrint_Teskel(int x, int y, int width, int height);
void GrGrayPrint_Teskel(int x, int y, int width, int height);
void GrBgGrayPrint_Teskel(int x, int y, int width, int height);
// Writes a 1- or 2-bit source bitmap (per nxSetBitmapDepth) into the frame and
// names the rectangle to the server (request 139, flushed) or, with private
// frame memory, sends the whole frame as four bitmap requests (not flushed).
// The rectangle is clipped to the screen's right and bottom edges and to the
// source; one still off the screen prints "GrBitmapEx_Teskel: bitmap not in
// the screen." and does nothing.  Null source bits or a negative source x or
// y do nothing, silently.  In the shared state the semaphore is taken first
// and the server gives it back.  Without frame memory nothing is written and,
// in the private state, nothing is sent.
void GrBitmapEx_Teskel(uint32_t wid, uint32_t gc, int x, int y, int width, int height, int src_x,
                       int src_y, int src_width, int src_height, const uint8_t *src_bits);
// Sets every frame pixel to level 3 (fill != 0) or 0 and sends request 139
// for the whole screen, in both states; flushes.
void nxFillFrame(uint32_t wid, uint32_t gc, int fill);
void nxSetBitmapDepth(int depth);
int nxFrameLock(int sem_id, int member);    // 1 on success, 0 on failure
int nxFrameUnlock(int sem_id, int member);  // 1 on success, 0 on failure
// `bitmap`: height rows of (width + 15) / 16 words, leftmost pixel in bit 15.
void nxBitmapEx(uint32_t wid, uint32_t gc, int x, int y, int width, int height,
                const uint16_t *bitmap);
// Text requests: count -1 with flags & 0x0F == 0 means "up to the zero"; any
// other negative count sends nothing.  Bytes sent: count x 2 with flags & 0x0A,
// count x 4 with flags & 0x04, else count.
void nxTextEx(uint32_t wid, uint32_t gc, int x, int y, const void *text, int count, uint32_t flags);
void nxTextEx2(uint32_t wid, uint32_t gc, int x, int y, int extra, const void *text, int count,
               uint32_t flags);
// Reads ((2 * width + 7) / 8) * height bytes of 2-bit pixels into `dest`.
// A negative width or height sends nothing and reads nothing.
void nxReadScreenArea(uint32_t wid, uint32_t gc, int x, int y, int width, int height, void *dest);
void nxSendIdEx(uint32_t id);
void nxFullPrint();                                              // flushes
void nxSendDataEx(uint32_t value, const void *bytes, int count);  // flushes
void nxSendByteEx(int value);                                    // flushes
void nxSendTextEx(const char *text);                             // null text: nothing

#include "other_requests.h"
