// Event reception: the select-based wait, the queue-first takers, polling,
// inspection, search by predicate, error handlers, watched descriptors and
// the outside-select helpers.
#include <errno.h>
#include <stdlib.h>
#include <sys/select.h>
#include <unistd.h>

#include "nxclient.h"
#include "nxproto_internal.h"

using namespace nx;

namespace {

// Plain calls rather than a guard: the closing sequence destroys the lock
// on the fatal paths, which then exit without unwinding.
void lock() {
    pthread_mutex_lock(&nx_client.lock);
}
void unlock() {
    pthread_mutex_unlock(&nx_client.lock);
}

// A handled error event becomes kind 0; with no handler the caller sees kind -1.
void applyErrorRule(NxEvent *ev) {
    NxErrorHandler handler = nx_client.error_handler;
    if (nxEventKind(ev) == EventError && handler != nullptr) {
        handler(ev);
        nxSetEventKind(ev, EventNone);
    }
}

// Sets a kind the client makes itself (0, 12, 16): such records carry no payload.
void setClientKind(NxEvent *ev, int32_t kind) {
    nxSetEventKind(ev, kind);
    ev->payload = nullptr;
}

bool watched(int fd) {
    return (nx_client.watched[fd / 32] >> (fd % 32)) & 1u;
}

bool inFdSetRange(int fd) {
    return fd >= 0 && fd < FD_SETSIZE;
}

void addToSet(int fd, int *highest, fd_set *set) {
    if (!inFdSetRange(fd)) return;
    FD_SET(fd, set);
    if (fd > *highest) *highest = fd;
}

// Sends the event-wait request and fills `set` with the socket and the
// watched descriptors.  The caller holds the lock.
void prepareWait(int *highest, fd_set *set) {
    nxAllocReq(OpWaitEvent, 4, 0);
    nxFlushReq(0);
    addToSet(nx_client.fd, highest, set);
    for (int d = 0; d < nx_client.watched_limit; ++d)
        if (watched(d)) addToSet(d, highest, set);
}

// Reads packet types up to the next event packet, then the event.  A stream
// that fails before a whole record arrived gives kind 0.
void readNextEventPacket(NxEvent *ev) {
    if (nxAwaitReply(kPacketEvent) != kPacketEvent) {
        setClientKind(ev, EventNone);
        return;
    }
    nxReadEventPacket(ev);
}

// Puts a copy of the event at the head of the queue (dropped without memory).
void pushFront(const NxEvent *ev) {
    auto *node = static_cast<NxEventNode *>(malloc(sizeof(NxEventNode)));
    if (node == nullptr) return;
    node->event = *ev;
    node->next = nx_client.queue;
    nx_client.queue = node;
}

void takeNext(NxEvent *ev, unsigned ms) {
    if (nx_client.queue == nullptr) {
        nxReceiveEvent(ev, ms);
        return;
    }
    lock();
    nxUnqueueEvent(ev);
    applyErrorRule(ev);
    unlock();
}

// The inspect exchange (request 24): the inspected record and its payload
// into `ev`; returns the pending flag, or -1 when it could not be read.  A
// reply that cannot be read leaves kind 0.  The caller holds the lock.
int inspectAtServer(NxEvent *ev) {
    nxAllocReq(OpInspectEvent, 4, 0);
    if (nxReadReply(ev->wire, kEventSize, OpInspectEvent) < 0) {
        setClientKind(ev, EventNone);
        return -1;
    }
    ev->payload = nullptr;
    nxReadEventData(ev);
    nxReadEventBuffer(ev);
    return nxReadByte();
}

const char *const kErrorMessages[] = {
    "",
    "Bad window id: %d\n",
    "Bad graphics context: %d\n",
    "Bad cursor size\n",
    "Out of server memory\n",
    "Bad window size: %d\n",
    "Keyboard error\n",
    "Mouse error\n",
    "Input only window: %d\n",
    "Illegal on root window: %d\n",
    "Clipping overflow\n",
    "Screen error\n",
    "Unmapped focus window: %d\n",
    "Bad drawing mode gc: %d\n",
    "Bad line attribute gc: %d\n",
    "Bad fill mode gc: %d\n",
    "Bad region id: %d\n",
};
constexpr int kErrorCodes = int(sizeof kErrorMessages / sizeof kErrorMessages[0]);

}  // namespace

// ---- Receiving ----

void nxReceiveEvent(NxEvent *ev, unsigned ms) {
    fd_set set;
    FD_ZERO(&set);
    int highest = 0;
    lock();
    prepareWait(&highest, &set);
    unlock();

    timeval tv;
    tv.tv_sec = time_t(ms / 1000);
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    int ready = select(highest + 1, &set, nullptr, nullptr, ms != 0 ? &tv : nullptr);
    if (ready == 0) {
        setClientKind(ev, EventTimeout);
        return;
    }
    if (ready < 0) {
        if (errno == EINTR) {
            setClientKind(ev, EventNone);
            return;
        }
        nxPrintDiag("nxclient: select failed\n");
        nxClosingSequence();
        exit(1);
    }
    if (inFdSetRange(nx_client.fd) && FD_ISSET(nx_client.fd, &set)) {
        readNextEventPacket(ev);
        applyErrorRule(ev);
        return;
    }
    for (int d = 0; d < nx_client.watched_limit; ++d) {
        if (watched(d) && FD_ISSET(d, &set)) {
            setClientKind(ev, EventFdReady);
            put32(ev->wire, ev::wid, uint32_t(d));
            return;
        }
    }
}

// ---- Taking, polling, inspecting ----

void nxWaitEvent(NxEvent *ev) {
    takeNext(ev, 0);
}

void nxWaitEventFor(NxEvent *ev, unsigned ms) {
    takeNext(ev, ms);
}

void nxPollEvent(NxEvent *ev) {
    lock();
    if (nx_client.queue != nullptr) {
        nxUnqueueEvent(ev);
    } else {
        nxAllocReq(OpPollEvent, 4, 0);
        if (nxReadReply(ev->wire, kEventSize, kPacketEvent) < 0) {
            setClientKind(ev, EventNone);
        } else {
            ev->payload = nullptr;
            nxReadEventData(ev);
            nxReadEventBuffer(ev);
        }
    }
    applyErrorRule(ev);
    unlock();
}

int nxInspectEvent(NxEvent *ev) {
    lock();
    if (nx_client.queue != nullptr) {
        *ev = nx_client.queue->event;
        applyErrorRule(ev);
        unlock();
        return 1;
    }
    int pending = inspectAtServer(ev);
    applyErrorRule(ev);
    unlock();
    return pending > 0 ? 1 : 0;
}

void nxWaitInspectEvent(NxEvent *ev) {
    lock();
    if (nx_client.queue == nullptr) {
        nxReceiveEvent(ev, 0);
        pushFront(ev);
    }
    if (nx_client.queue != nullptr) {
        *ev = nx_client.queue->event;
        applyErrorRule(ev);
    }
    unlock();
}

// ---- Searching ----

int nxFindEvent(int wid, int mask, int update, NxEvent *ev, int16_t block, NxEventMatch match,
                void *arg) {
    lock();
    for (;;) {
        // Every event pending at the server moves into the queue first.
        NxEvent inspected;
        int pending = inspectAtServer(&inspected);
        applyErrorRule(&inspected);
        // The server keeps the inspected event and sends it (payload included)
        // again when it is taken, so this copy's payload is not needed.
        if (nxEventKind(&inspected) == EventData || nxEventKind(&inspected) == EventBuffer)
            free(inspected.payload);
        if (pending > 0) {
            NxEvent next;
            nxReceiveEvent(&next, 0);
            nxQueueEvent(&next);
            continue;
        }

        NxEventNode **link = &nx_client.queue;
        for (NxEventNode *node = *link; node != nullptr; link = &node->next, node = *link) {
            if (match(wid, mask, update, &node->event, arg) == 0) continue;
            *link = node->next;
            *ev = node->event;
            free(node);
            unlock();
            return nxEventKind(ev);
        }
        if (block == 0) {
            setClientKind(ev, EventNone);
            unlock();
            return 0;
        }
        NxEvent next;
        nxReceiveEvent(&next, 0);
        nxQueueEvent(&next);
    }
}

int nxFindTypedEvent(int wid, int mask, int update, NxEvent *ev, int16_t block) {
    return nxFindEvent(wid, mask, update, ev, block, GetTypedEventCallback, nullptr);
}

int16_t GetTypedEventCallback(int wid, int mask, int update, NxEvent *ev, void * /*arg*/) {
    int32_t kind = nxEventKind(ev);
    int32_t from = nxEventWord(ev, ev::wid);
    nxPrintDiag("GetTypedEventCallback: wid %d mask %x update %d from %d type %d\n", wid,
                unsigned(mask), update, int(from), int(kind));
    if (wid != 0 && wid != from) return 0;
    if (mask == 0) return 1;
    uint32_t common = uint32_t(mask) & eventMaskBit(kind);
    if (common == 0) return 0;
    if (update == 0) return 1;
    if (common == eventMaskBit(EventUpdate))
        return nxEventWord(ev, ev::updateKind) == update ? 1 : 0;
    return 1;
}

// ---- Error handlers ----

NxErrorHandler nxReplaceErrorHandler(NxErrorHandler handler) {
    lock();
    NxErrorHandler old = nx_client.error_handler;
    nx_client.error_handler = handler;
    unlock();
    return old;
}

void nxFatalErrorHandler(NxEvent *ev) {
    if (nxEventKind(ev) != EventError) return;
    // The server's text need not end with a zero inside its 28 bytes.
    char text[ev::errTextLen + 1];
    for (size_t i = 0; i < ev::errTextLen; ++i) text[i] = char(get8(ev->wire, ev::errText + i));
    text[ev::errTextLen] = '\0';
    nxPrintDiag("nxclient %d: Error (%s) ", int(getpid()), text);

    int32_t code = nxEventWord(ev, ev::errCode);
    int32_t value = nxEventWord(ev, ev::errValue);
    if (code >= 0 && code < kErrorCodes)
        nxPrintDiag(kErrorMessages[code], int(value));
    else
        nxPrintDiag("Unknown error %d\n", int(code));
    nxClosingSequence();
    exit(1);
}

// ---- Watched descriptors ----

void nxWatchDescriptor(int fd) {
    if (fd < 0 || fd >= 1024) return;
    lock();
    nx_client.watched[fd / 32] |= 1u << (fd % 32);
    if (fd >= nx_client.watched_limit) nx_client.watched_limit = fd + 1;
    unlock();
}

void nxUnwatchDescriptor(int fd) {
    lock();
    if (fd == -1) {
        for (uint32_t &word : nx_client.watched) word = 0;
        nx_client.watched_limit = -1;
    } else if (fd >= 0 && fd < 1024) {
        nx_client.watched[fd / 32] &= ~(1u << (fd % 32));
        int limit = -1;
        for (int d = nx_client.watched_limit - 1; d >= 0; --d) {
            if (watched(d)) {
                limit = d + 1;
                break;
            }
        }
        nx_client.watched_limit = limit;
    }
    unlock();
}

// ---- Serving an outside select ----

void nxAddWaitDescriptors(int *highest, fd_set *set) {
    lock();
    prepareWait(highest, set);
    unlock();
}

void nxDispatchReady(fd_set *ready, NxEventCallback callback) {
    lock();
    NxEvent ev = {};
    if (nx_client.queue != nullptr) {
        nxUnqueueEvent(&ev);
        applyErrorRule(&ev);
        callback(&ev);
    } else if (inFdSetRange(nx_client.fd) && FD_ISSET(nx_client.fd, ready)) {
        readNextEventPacket(&ev);
        applyErrorRule(&ev);
        callback(&ev);
    }
    for (int d = 0; d < nx_client.watched_limit; ++d) {
        if (watched(d) && FD_ISSET(d, ready)) {
            setClientKind(&ev, EventFdReady);
            put32(ev.wire, ev::wid, uint32_t(d));
            callback(&ev);
        }
    }
    unlock();
}

void nxRunLoop(NxEventCallback callback) {
    int highest = 0;
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        nxAddWaitDescriptors(&highest, &set);
        if (select(highest + 1, &set, nullptr, nullptr, nullptr) > 0)
            nxDispatchReady(&set, callback);
    }
}

// ---- Pausing and counting ----

int nxSleepMs(unsigned ms) {
    timeval tv;
    tv.tv_sec = time_t(ms / 1000);
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    return select(0, nullptr, nullptr, nullptr, &tv);
}

int nxCountQueuedEvents() {
    lock();
    int count = 0;
    for (NxEventNode *node = nx_client.queue; node != nullptr; node = node->next) ++count;
    unlock();
    return count;
}
