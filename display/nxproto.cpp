// Request transport: the request buffer, flushing, exact reads, reply
// awaiting, the event queue, and the diagnostic printer.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// The reservation checks guard against programming errors in request
// functions and must stay active in release builds.
#undef NDEBUG
#include <cassert>

#include "nxclient.h"
#include "nxproto_internal.h"

using namespace nx;

// State shared by every request and reply function. The descriptor and the semaphore and segment
// ids start at -1, and the frame and request buffer start at null, so nothing counts as open until
// it is set. The lock is recursive, so a thread that already holds it can still call nxFlushReq,
// which takes it again.
NxClientState nx_client = {
    .fd = -1,
    .lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP,
    .req = {nullptr, nullptr, nullptr},
    .sem_id = -1,
    .shm_id = -1,
    .frame = nullptr,
    .error_handler = nxFatalErrorHandler,
    .queue = nullptr,
    .watched = {},
    .watched_limit = -1,
    .bitmap_depth = 2,
};

// Formats into a kDiagMax-byte stack buffer and writes the text to standard error in one write
// call. vsnprintf reports the full length, so longer text is cut to kDiagMax - 1 bytes. The result
// is -1 in every case, including a formatting failure.
int nxPrintDiag(const char *fmt, ...) {
    char buf[kDiagMax];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return -1;
    size_t len = size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1;
    ssize_t ignored = write(2, buf, len);
    (void)ignored;
    return -1;
}

// Write loop shared by the flush and the direct write.
static void writeLoop(const uint8_t *p, size_t count) {
    // A partial write moves the pointer forward and writes the rest. EAGAIN and EINTR retry at
    // once, and any other error ends the process.
    while (count > 0) {
        ssize_t n = write(nx_client.fd, p, count);
        if (n >= 0) {
            p += n;
            count -= size_t(n);
        } else if (errno != EAGAIN && errno != EINTR) {
            nxPrintDiag("nxFlushReq: write failed: %m\n");
            exit(1);
        }
    }
}

void nxWriteAll(const void *bytes, size_t count) { writeLoop(static_cast<const uint8_t *>(bytes), count); }

// Reserves one request in the buffer and writes its header: the opcode at byte 0, len >> 16 at
// byte 1 and the low 16 bits at bytes 2-3. The header holds the unpadded size + extra, while next
// advances by slotLength's result. A non-zero extra needs size to be a multiple of 4. The returned
// slot is valid only until the next flush.
uint8_t *nxAllocReq(int opcode, int size, int extra) {
    if (extra != 0) assert((size & (long)(4-1)) == 0);
    size_t aligned_len = slotLength(size_t(size) + size_t(extra));
    assert(aligned_len <= 65532);
    NxRequestBuffer &rb = nx_client.req;
    // A missing buffer or a slot that does not fit the remaining space triggers a flush, which
    // also allocates or grows the buffer.
    if (rb.start == nullptr || aligned_len >= size_t(rb.end - rb.next)) nxFlushReq(long(aligned_len));
    uint8_t *slot = rb.next;
    size_t len = size_t(size) + size_t(extra);
    put8(slot, 0, uint32_t(opcode));
    put8(slot, 1, uint32_t(len >> 16));
    put16(slot, 2, uint32_t(len));
    rb.next += aligned_len;
    return slot;
}

// The first call only allocates the buffer, of at least kInitialReqBuffer bytes, and writes
// nothing. Later calls write every pending byte and rewind next to start. When needed is at least
// the whole capacity, the buffer is reallocated to exactly needed bytes. A failed allocation ends
// the process.
void nxFlushReq(long needed) {
    pthread_mutex_lock(&nx_client.lock);
    NxRequestBuffer &rb = nx_client.req;
    if (rb.start == nullptr) {
        long size = needed > long(kInitialReqBuffer) ? needed : long(kInitialReqBuffer);
        auto *mem = static_cast<uint8_t *>(malloc(size_t(size)));
        if (mem == nullptr) {
            nxPrintDiag("nxFlushReq: Can't allocate initial request buffer\n");
            exit(1);
        }
        rb.start = rb.next = mem;
        rb.end = mem + size;
        pthread_mutex_unlock(&nx_client.lock);
        return;
    }
    if (rb.next > rb.start) {
        writeLoop(rb.start, size_t(rb.next - rb.start));
        rb.next = rb.start;
    }
    if (needed >= rb.end - rb.start) {
        auto *mem = static_cast<uint8_t *>(realloc(rb.start, size_t(needed)));
        if (mem == nullptr) {
            nxPrintDiag("nxFlushReq: Can't reallocate request buffer\n");
            exit(1);
        }
        rb.start = rb.next = mem;
        rb.end = mem + needed;
    }
    pthread_mutex_unlock(&nx_client.lock);
}

void nxFlushRequests() { nxFlushReq(0); }

// Reads exactly count bytes without flushing.  0, or -1 after a read error.
static int readRaw(void *dest, size_t count) {
    auto *p = static_cast<uint8_t *>(dest);
    // End of stream ends the process. On a -1 return the bytes already read stay in dest.
    while (count > 0) {
        ssize_t n = read(nx_client.fd, p, count);
        if (n > 0) {
            p += n;
            count -= size_t(n);
        } else if (n == 0) {
            nxPrintDiag("nxclient: lost connection to Nano-X server\n");
            exit(1);
        } else if (errno != EINTR && errno != EAGAIN) {
            nxPrintDiag("nxclient: bad readblock %d, errno %d\n", int(n), errno);
            return -1;
        }
    }
    return 0;
}

// Pending requests are flushed first, so the function never waits for a reply to a request still
// in the buffer.
int nxReadExact(void *dest, size_t count) {
    nxFlushReq(0);
    return readRaw(dest, count);
}

int nxReadByte() {
    uint8_t b;
    if (nxReadExact(&b, 1) < 0) return -1;
    return b;
}

// Reads and throws away count bytes, so that the stream stays in step when
// a payload has nowhere to go.
static void skipBytes(size_t count) {
    uint8_t scratch[512];
    while (count > 0) {
        size_t n = count < sizeof scratch ? count : sizeof scratch;
        if (readRaw(scratch, n) < 0) return;
        count -= n;
    }
}

// Reads a payload of `len` bytes into fresh storage.  Without memory the
// bytes are read and dropped and the payload stays null.
static void *readPayload(uint32_t len) {
    if (len == 0) return nullptr;
    void *mem = malloc(len);
    if (mem == nullptr) {
        skipBytes(len);
        return nullptr;
    }
    if (nxReadExact(mem, len) < 0) {
        free(mem);
        return nullptr;
    }
    return mem;
}

void nxReadEventData(NxEvent *ev) {
    if (nxEventKind(ev) != EventData) return;
    // The pointer word in the wire record is zeroed, and the payload's address lives only in
    // ev->payload.
    put32(ev->wire, ev::dataPtr, 0);
    ev->payload = readPayload(get32(ev->wire, ev::dataLen));
}

void nxReadEventBuffer(NxEvent *ev) {
    if (nxEventKind(ev) != EventBuffer) return;
    put32(ev->wire, ev::bufPtr, 0);
    ev->payload = readPayload(get32(ev->wire, ev::bufLen));
}

int nxReadEventRecord(NxEvent *ev) {
    // Clearing payload first means a record whose kind has no payload never keeps an old pointer.
    ev->payload = nullptr;
    return nxReadExact(ev->wire, kEventSize);
}

int nxReadEventPacket(NxEvent *ev) {
    if (nxReadEventRecord(ev) < 0) {
        // Part of a record is no event, and its length words cannot be
        // trusted to read a payload.
        nxSetEventKind(ev, EventNone);
        return -1;
    }
    nxReadEventData(ev);
    nxReadEventBuffer(ev);
    return 0;
}

// Reads 2-byte packet types, compared as int16_t, until one matches expected, and returns that
// type. Event packets found on the way are read whole and queued in arrival order. Any other type
// is reported, and the next 2 bytes are read as a new type. A failed read is the only way to get
// -1.
int nxAwaitReply(int expected) {
    for (;;) {
        uint8_t raw[2];
        if (nxReadExact(raw, 2) < 0) {
            nxPrintDiag("nxclient %d: Corrupted packet\n", int(getpid()));
            return -1;
        }
        int16_t type = get16s(raw, 0);
        if (type == int16_t(expected)) return type;
        if (type == kPacketEvent) {
            NxEvent ev;
            if (nxReadEventPacket(&ev) == 0) nxQueueEvent(&ev);
            continue;
        }
        nxPrintDiag("nxclient %d: Wrong packet type %d (expected %d)\n", int(getpid()), int(type),
                    expected);
    }
}

int nxReadReply(void *dest, size_t count, int opcode) {
    if (nxAwaitReply(opcode) != opcode) return -1;
    return nxReadExact(dest, count);
}

// Appends a copy of the event, including its payload pointer, after walking from the head to the
// tail, so events leave in the order they came. If no node can be allocated, the event is dropped.
void nxQueueEvent(const NxEvent *ev) {
    auto *node = static_cast<NxEventNode *>(malloc(sizeof(NxEventNode)));
    if (node == nullptr) return;
    node->event = *ev;
    node->next = nullptr;
    NxEventNode **tail = &nx_client.queue;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
}

// The caller must make sure the queue is not empty, because the head is used as is.
void nxUnqueueEvent(NxEvent *ev) {
    NxEventNode *head = nx_client.queue;
    *ev = head->event;
    nx_client.queue = head->next;
    free(head);
}
