// Event reception over a real Unix socket: the waits, polling, inspection,
// search, error handling, watched descriptors and the outside-select helpers.
// Expected request bytes are written out by hand.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client_fixture.h"
#include "nxclient.h"

using namespace test;

namespace {

// Each of these is a four-byte request: a 16-bit opcode and the length 4. They are the wait, poll,
// inspect and close requests the client sends on its own.
const Bytes kWaitRequest = {22, 0, 4, 0};
const Bytes kPollRequest = {23, 0, 4, 0};
const Bytes kInspectRequest = {24, 0, 4, 0};
const Bytes kCloseRequest = {1, 0, 4, 0};

// An inspect reply: packet type 24, the record, then the pending flag.
Bytes inspectReply(const std::vector<uint32_t> &words, uint8_t pending) {
    // b[0] is the low byte of the packet type, which is 22 for events. The pending flag comes
    // last, after the record.
    Bytes b = eventPacket(words);
    b[0] = 24;
    b.push_back(pending);
    return b;
}

// A kind-19 event packet with its payload after the record.
Bytes dataEvent(uint32_t wid, const std::string &payload) {
    // Word 5 carries the payload length, and word 6 holds a junk value where the client keeps its
    // pointer. The tests expect that word to be cleared on receipt.
    return concat(
        {eventPacket({19, wid, 0, 0, 0, uint32_t(payload.size()), 0xdeadbeef}), bytesOf(payload)});
}

// A kind-23 event packet: length at offset 8, garbage where the pointer goes.
Bytes bufferEvent(uint32_t wid, const std::string &payload) {
    // Here the length is in word 2 and the junk is in word 3, which the client is expected to
    // zero.
    return concat({eventPacket({23, wid, uint32_t(payload.size()), 0xdeadbeef}), bytesOf(payload)});
}

// An error event: text at offset 4 (28 bytes, zero-padded), code, value.
Bytes errorEvent(const std::string &text, uint32_t code, uint32_t value) {
    Bytes b;
    // Packet type 22 and kind -1 come first, then 28 text bytes, so the code lands in word 8 and
    // the value in word 9 of the 11-word record.
    le16(b, 22);
    le32(b, 0xffffffff);
    for (size_t i = 0; i < 28; ++i) b.push_back(i < text.size() ? uint8_t(text[i]) : 0);
    le32(b, code);
    le32(b, value);
    le32(b, 0);
    return b;
}

std::string payloadText(const NxEvent &ev, size_t n) {
    // A missing payload shows as "<null>", so a comparison fails with a readable message instead
    // of reading through a null pointer.
    return ev.payload ? std::string(static_cast<const char *>(ev.payload), n)
                      : std::string("<null>");
}

std::string pidText() {
    return std::to_string(getpid());
}

}  // namespace

TEST(EventWait, FlushesBufferedRequestsThenReadsTheEvent) {
    Session s;
    pthread_mutex_lock(&nx_client.lock);
    uint8_t *req = nxAllocReq(10, 8, 0);  // a map request left in the buffer
    req[4] = 7, req[5] = 0, req[6] = 0, req[7] = 0;
    pthread_mutex_unlock(&nx_client.lock);
    // Word 9 carries 0x10028, and only its low 16 bits are checked below.
    s.peer.send(eventPacket({8, 77, 0, 0, 0, 0, 0, 0, 0, 0x10028}));

    NxEvent ev = blankEvent();
    nxWaitEvent(&ev);
    EXPECT_EQ(word(ev, 0), 8u);
    EXPECT_EQ(word(ev, 1), 77u);
    EXPECT_EQ(word(ev, 9) & 0xffff, 0x28u);
    ASSERT_TRUE(s.peer.waitFor(12));
    // The buffered map request reaches the socket ahead of the wait request, showing that the wait
    // flushes first.
    EXPECT_EQ(s.peer.received(), concat({{10, 0, 8, 0, 7, 0, 0, 0}, kWaitRequest}));
}

TEST(EventWait, EventsMetDuringAReplyAreQueuedAndHandedOutInOrder) {
    Session s;
    s.peer.send(concat({eventPacket({8, 5, 0, 0, 0, 0, 0, 0, 0, 40}), dataEvent(6, "hello"),
                        eventPacket({21, 5, 99}), reply32(87, 42)}));
    pthread_mutex_lock(&nx_client.lock);
    nxAllocReq(87, 4, 0);
    uint8_t body[4] = {};
    // While looking for the reply, nxReadReply stores each event it meets in the queue, in arrival
    // order, and returns 0 once the reply is read.
    ASSERT_EQ(nxReadReply(body, 4, 87), 0);
    pthread_mutex_unlock(&nx_client.lock);
    EXPECT_EQ(body[0], 42);
    EXPECT_EQ(nxCountQueuedEvents(), 3);

    // Taken from the queue: no request goes out and the socket is not read
    // (a socket read would block until the limit and report kind 16).
    NxEvent ev = blankEvent();
    nxWaitEvent(&ev);
    EXPECT_EQ(word(ev, 0), 8u);
    EXPECT_EQ(word(ev, 9), 40u);
    nxWaitEventFor(&ev, 1000);
    EXPECT_EQ(word(ev, 0), 19u);
    EXPECT_EQ(word(ev, 5), 5u);
    EXPECT_EQ(word(ev, 6), 0u) << "the wire word of the pointer is cleared";
    EXPECT_EQ(payloadText(ev, 5), "hello");
    // The caller owns a kind-19 payload and frees it.
    free(ev.payload);
    nxWaitEventFor(&ev, 1000);
    EXPECT_EQ(word(ev, 0), 21u);
    EXPECT_EQ(word(ev, 2), 99u);
    EXPECT_EQ(nxCountQueuedEvents(), 0);

    // Only the request 87 reserved above is on the socket, so taking three queued events sent no
    // wait request.
    nxFlushRequests();
    ASSERT_TRUE(s.peer.waitFor(4));
    EXPECT_EQ(s.peer.received(), Bytes({87, 0, 4, 0}));
}

TEST(EventWait, PayloadsKeepTheStreamInStep) {
    Session s;
    // Zero-length data payload (nothing follows), a data payload, a buffer
    // payload, then a plain key press that must still be read correctly.
    s.peer.send(concat({eventPacket({19, 1, 0, 0, 0, 0, 0x1234}), dataEvent(2, "abc"),
                        bufferEvent(3, "wxyz12"), eventPacket({8, 4, 0, 0, 0, 0, 0, 0, 0, 9})}));
    NxEvent ev = blankEvent();
    // A kind-19 event with length 0 has no payload bytes after it. Its payload stays null and its
    // junk word is still cleared, and the next packet is read from the right place.
    nxWaitEvent(&ev);
    EXPECT_EQ(word(ev, 0), 19u);
    EXPECT_EQ(ev.payload, nullptr);
    EXPECT_EQ(word(ev, 6), 0u);
    nxWaitEvent(&ev);
    EXPECT_EQ(payloadText(ev, 3), "abc");
    free(ev.payload);
    // Kind 23 keeps its length in word 2 and has its pointer word zeroed.
    nxWaitEvent(&ev);
    EXPECT_EQ(word(ev, 0), 23u);
    EXPECT_EQ(word(ev, 2), 6u);
    EXPECT_EQ(word(ev, 3), 0u);
    EXPECT_EQ(payloadText(ev, 6), "wxyz12");
    free(ev.payload);
    nxWaitEvent(&ev);
    EXPECT_EQ(word(ev, 0), 8u);
    EXPECT_EQ(word(ev, 1), 4u);
    EXPECT_EQ(word(ev, 9), 9u);
}

TEST(EventWait, ReaderOtherThanTheWaitAlsoConsumesKind23Payloads) {
    Session s;
    // A buffer event arriving during a reply, and one answering a poll.
    s.peer.send(concat({bufferEvent(3, "queued"), reply32(87, 1)}));
    pthread_mutex_lock(&nx_client.lock);
    nxAllocReq(87, 4, 0);
    uint8_t body[4];
    // nxReadReply meets the buffer event first and reads its six payload bytes, so it then finds
    // the reply that follows them.
    ASSERT_EQ(nxReadReply(body, 4, 87), 0);
    pthread_mutex_unlock(&nx_client.lock);
    NxEvent ev = blankEvent();
    nxWaitEvent(&ev);
    EXPECT_EQ(payloadText(ev, 6), "queued");
    free(ev.payload);

    s.peer.send(concat({bufferEvent(4, "polled"), eventPacket({8, 5})}));
    // The poll reads the payload too, which leaves the key press in step for the next wait.
    nxPollEvent(&ev);
    EXPECT_EQ(word(ev, 0), 23u);
    EXPECT_EQ(payloadText(ev, 6), "polled");
    free(ev.payload);
    nxWaitEvent(&ev);
    EXPECT_EQ(word(ev, 0), 8u);
    EXPECT_EQ(word(ev, 1), 5u);
}

TEST(EventWait, WrongPacketTypesAreReportedUntilAnEventArrives) {
    Session s;
    // Bytes 5,0 read as type 5 and 0xFF,0xFF as type -1. Each wrong type is reported on its own
    // line, and the next two bytes are tried as a type until 22 arrives.
    s.peer.send(concat({{5, 0, 0xff, 0xff}, eventPacket({1, 9, 10, 20, 30, 40})}));
    NxEvent ev = blankEvent();
    StderrCapture err;
    nxWaitEvent(&ev);
    std::string pid = pidText();
    EXPECT_EQ(err.text(), "nxclient " + pid + ": Wrong packet type 5 (expected 22)\n" +
                              "nxclient " + pid + ": Wrong packet type -1 (expected 22)\n");
    EXPECT_EQ(word(ev, 0), 1u);
    EXPECT_EQ(word(ev, 2), 10u);
    EXPECT_EQ(word(ev, 5), 40u);
}

TEST(EventWait, TimeLimitRunningOutGivesKind16AndKeepsTheOtherWords) {
    Session s;
    NxEvent ev = blankEvent();
    // Words 1-10 get 100-110 in their low bytes, which shows which words the time limit leaves
    // alone.
    for (size_t i = 0; i < 11; ++i) ev.wire[4 * i] = uint8_t(100 + i);
    // The peer sends nothing, so after the limit word 0 becomes 16; the wait request has still
    // gone out.
    nxWaitEventFor(&ev, 30);
    EXPECT_EQ(word(ev, 0), 16u);
    for (size_t i = 1; i < 11; ++i) EXPECT_EQ(word(ev, i), 100 + i) << "word " << i;
    ASSERT_TRUE(s.peer.waitFor(4));
    EXPECT_EQ(s.peer.received(), kWaitRequest);
}

namespace {
void ignoreSignal(int) {}
}  // namespace

TEST(EventWait, InterruptedWaitGivesKind0) {
    Session s;
    struct sigaction sa = {};
    struct sigaction old;
    // The empty handler keeps SIGUSR1 from ending the process while still letting it interrupt the
    // wait.
    sa.sa_handler = ignoreSignal;
    sigaction(SIGUSR1, &sa, &old);
    std::atomic<bool> done{false};
    pthread_t waiter = pthread_self();
    // Signals keep coming until the wait has returned, so one lands in select.
    std::thread pinger([&] {
        while (!done) {
            pthread_kill(waiter, SIGUSR1);
            usleep(20000);
        }
    });
    NxEvent ev = blankEvent();
    // Kind 8 is set first, so the 0 seen afterwards must have been written by the interrupted
    // wait.
    nxSetEventKind(&ev, 8);
    nxWaitEvent(&ev);
    done = true;
    pinger.join();
    // The old disposition is restored only after the pinger has stopped, so no signal arrives
    // under default handling.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(word(ev, 0), 0u);
}

// ---- Error events ----

namespace {
// Shared with countingHandler, which runs inside nxWaitEvent; the tests reset it before each use.
int handler_calls = 0;
uint32_t handler_code = 0;
void countingHandler(NxEvent *ev) {
    ++handler_calls;
    handler_code = word(*ev, 8);
}
}  // namespace

TEST(EventErrors, ReplacedHandlerSeesTheErrorAndTheCallerGetsKind0) {
    Session s;
    // The call returns the handler it replaces, which shows that the default one is
    // nxFatalErrorHandler.
    EXPECT_EQ(nxReplaceErrorHandler(countingHandler), &nxFatalErrorHandler);
    handler_calls = 0;
    s.peer.send(errorEvent("T", 1, 7));
    NxEvent ev = blankEvent();
    nxWaitEvent(&ev);
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(handler_code, 1u);
    // After the handler runs, the caller receives kind 0 instead of the error record.
    EXPECT_EQ(word(ev, 0), 0u);
    // Passing null installs no handler and hands back the counting one.
    EXPECT_EQ(nxReplaceErrorHandler(nullptr), &countingHandler);
}

TEST(EventErrors, WithoutHandlerEveryTakerReturnsKindMinus1) {
    Session s;
    // With no handler, an error event reaches the caller unchanged: kind -1, the text, the code
    // and the value.
    nxReplaceErrorHandler(nullptr);
    NxEvent ev = blankEvent();
    s.peer.send(errorEvent("T", 1, 7));
    nxWaitEvent(&ev);
    EXPECT_EQ(int32_t(word(ev, 0)), -1);
    EXPECT_EQ(word(ev, 8), 1u);
    EXPECT_EQ(word(ev, 9), 7u);
    EXPECT_EQ(ev.wire[4], 'T');

    // Queued during a reply, then taken from the queue.
    s.peer.send(concat({errorEvent("U", 2, 3), reply32(87, 1)}));
    pthread_mutex_lock(&nx_client.lock);
    nxAllocReq(87, 4, 0);
    uint8_t body[4];
    // An error met while reading the reply is queued like any other event and still has kind -1
    // when taken.
    ASSERT_EQ(nxReadReply(body, 4, 87), 0);
    pthread_mutex_unlock(&nx_client.lock);
    nxWaitEvent(&ev);
    EXPECT_EQ(int32_t(word(ev, 0)), -1);
    EXPECT_EQ(word(ev, 8), 2u);
}

// The default handler ends the process: run in a child, which connects to
// its own peer and reports at exit whether the close request arrived.
namespace {
// Set by childWaitsFor and read by the exit hook, so the peer it points to lives in static
// storage.
TestPeer *exit_peer = nullptr;
// Runs from atexit after the error path calls exit. It waits until the client closes its end,
// checks that the last four bytes received are the close request, then writes a marker with
// write(2) so the death test's stderr pattern can see it.
void reportCloseRequest() {
    bool seen = exit_peer->waitForClose();
    Bytes got = exit_peer->received();
    seen = seen && got.size() >= 4 && Bytes(got.end() - 4, got.end()) == kCloseRequest;
    const char *line = seen ? "[peer: close request]\n" : "[peer: no close request]\n";
    ssize_t ignored = write(2, line, strlen(line));
    (void)ignored;
}

void childWaitsFor(const Bytes &packet, bool watch_closed_fd = false) {
    // Static so the peer outlives this function and still exists when reportCloseRequest runs at
    // exit.
    static TestPeer peer;
    exit_peer = &peer;
    attachClient(peer);
    if (watch_closed_fd) {
        // Calling dup and then close yields a descriptor number that is not open.
        int closed_fd = dup(2);
        close(closed_fd);
        nxWatchDescriptor(closed_fd);  // select then fails with EBADF
    }
    // Registered before the wait, which is expected to end the process through exit.
    atexit(reportCloseRequest);
    peer.send(packet);
    NxEvent ev = blankEvent();
    // Not expected to return: either the packet or the failing select ends the child.
    nxWaitEvent(&ev);
}
}  // namespace

struct FatalErrorCase {
    std::string text;
    uint32_t code, value;
    const char *expected;  // after "nxclient <pid>: "
};

// Names each case by code and value in gtest messages. The code is printed as signed, so
// 0x80000000 reads as a negative number.
void PrintTo(const FatalErrorCase &c, std::ostream *os) {
    *os << "code " << int32_t(c.code) << " value " << c.value;
}

class DefaultErrorHandler : public ::testing::TestWithParam<FatalErrorCase> {};

TEST_P(DefaultErrorHandler, PrintsTwoPartsSendsCloseAndExits1) {
    // The threadsafe style re-runs the test binary for the child, which suits a process that has
    // started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FatalErrorCase &c = GetParam();
    // The child prints "nxclient <pid>: Error (text) " followed by the code's message with the
    // value, exits with 1, and the close-request marker comes after.
    EXPECT_EXIT(childWaitsFor(errorEvent(c.text, c.code, c.value)), ::testing::ExitedWithCode(1),
                std::string("^nxclient [0-9]+: ") + c.expected + "\\[peer: close request\\]\n$");
}

// Code 0 prints nothing after the text part and no newline, so the peer marker follows on the same
// line. Codes outside the table print as a signed "Unknown error", and a 28-byte text with no zero
// is printed whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultErrorHandler,
    ::testing::Values(
        FatalErrorCase{"T", 1, 7, "Error \\(T\\) Bad window id: 7\n"},
        FatalErrorCase{"no window", 12, 300, "Error \\(no window\\) Unmapped focus window: 300\n"},
        FatalErrorCase{"x", 0, 5, "Error \\(x\\) "},
        FatalErrorCase{"y", 4, 5, "Error \\(y\\) Out of server memory\n"},
        // Codes outside the table, and a text that fills its 28 bytes with no zero.
        FatalErrorCase{"z", 17, 5, "Error \\(z\\) Unknown error 17\n"},
        FatalErrorCase{"z", 0x80000000u, 5, "Error \\(z\\) Unknown error -2147483648\n"},
        FatalErrorCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZ01", 16, 2,
                       "Error \\(ABCDEFGHIJKLMNOPQRSTUVWXYZ01\\) Bad region id: 2\n"}));

TEST(EventErrors, DefaultHandlerIgnoresOtherKinds) {
    NxEvent ev = blankEvent();
    nxSetEventKind(&ev, 8);
    nxFatalErrorHandler(&ev);  // returns
    // The record is left as it was.
    EXPECT_EQ(word(ev, 0), 8u);
}

TEST(EventErrors, FailedSelectPrintsSendsCloseAndExits1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A closed descriptor on the watch list makes select fail. The client prints one line, sends
    // the close request and exits with 1.
    EXPECT_EXIT(childWaitsFor({}, true), ::testing::ExitedWithCode(1),
                "^nxclient: select failed\n\\[peer: close request\\]\n$");
}

TEST(EventErrors, LostConnectionWhileWaitingExits1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Left alive at exit: the hang-up thread owns its end.
            TestPeer &peer = *new TestPeer;
            attachClient(peer);
            peer.send({22, 0, 8, 0, 0, 0});  // half an event, then gone
            std::thread([&peer] {
                peer.waitFor(4);  // the event-wait request
                // The hang-up comes while the client is reading, so the stream ends inside the
                // packet. The client exits with 1 and prints no close-request marker, since no
                // exit hook is registered here.
                peer.hangUp();
            }).detach();
            NxEvent ev = blankEvent();
            nxWaitEvent(&ev);
        },
        ::testing::ExitedWithCode(1), "^nxclient: lost connection to Nano-X server\n$");
}

// ---- Polling and inspecting ----

TEST(EventPoll, SendsPollAndReadsOneEventOrKind0) {
    Session s;
    // A kind-0 record answers a poll that has nothing to report, and the data event, payload
    // included, answers the second poll.
    s.peer.send(concat({eventPacket({0}), dataEvent(8, "xyz")}));
    NxEvent ev = blankEvent();
    // Kind 8 is preset so the 0 can be seen to be written.
    nxSetEventKind(&ev, 8);
    nxPollEvent(&ev);
    EXPECT_EQ(word(ev, 0), 0u);
    nxPollEvent(&ev);
    EXPECT_EQ(word(ev, 0), 19u);
    EXPECT_EQ(payloadText(ev, 3), "xyz");
    free(ev.payload);
    ASSERT_TRUE(s.peer.waitFor(8));
    // Each poll sends its own request.
    EXPECT_EQ(s.peer.received(), concat({kPollRequest, kPollRequest}));
}

TEST(EventPoll, TakesTheQueueFirstWithoutARequest) {
    Session s;
    NxEvent queued = blankEvent();
    nxSetEventKind(&queued, 21);
    // The event is queued by hand, so a poll finds it without sending any request.
    nxQueueEvent(&queued);
    NxEvent ev = blankEvent();
    nxPollEvent(&ev);
    EXPECT_EQ(word(ev, 0), 21u);
    EXPECT_EQ(nxCountQueuedEvents(), 0);
    nxFlushRequests();
    // After the flush the buffer is empty, so the poll request below is the first thing on the
    // socket.
    EXPECT_EQ(nx_client.req.next, nx_client.req.start);
    s.peer.send(eventPacket({0}));
    nxPollEvent(&ev);  // the first request on the socket is this poll
    ASSERT_TRUE(s.peer.waitFor(4));
    EXPECT_EQ(s.peer.received(), kPollRequest);
}

TEST(EventInspect, QueuedHeadIsCopiedAndLeftInPlace) {
    Session s;
    NxEvent a = blankEvent(), b = blankEvent();
    nxSetEventKind(&a, 1);
    nxSetEventKind(&b, 8);
    nxQueueEvent(&a);
    nxQueueEvent(&b);
    NxEvent ev = blankEvent();
    // Inspect copies the queue head without removing it and returns 1 here. Both events then come
    // from the queue in order, and no request is sent.
    EXPECT_EQ(nxInspectEvent(&ev), 1);
    EXPECT_EQ(word(ev, 0), 1u);
    EXPECT_EQ(nxCountQueuedEvents(), 2);
    nxWaitEvent(&ev);
    EXPECT_EQ(word(ev, 0), 1u);
    nxWaitEvent(&ev);
    EXPECT_EQ(word(ev, 0), 8u);
    nxFlushRequests();
    EXPECT_TRUE(s.peer.received().empty());
}

TEST(EventInspect, AsksTheServerWhenTheQueueIsEmpty) {
    Session s;
    // An event met before the inspect reply is queued; a kind-19 record's
    // payload comes before the pending flag.
    Bytes record19 = inspectReply({19, 4, 0, 0, 0, 2}, 1);
    record19.pop_back();
    s.peer.send(
        concat({eventPacket({8, 3}), record19, bytesOf("ok"), {1}, inspectReply({1, 5}, 0)}));
    NxEvent ev = blankEvent();
    // The pending flag 1 from the inspect reply is returned, and the key press met before the
    // reply is queued.
    EXPECT_EQ(nxInspectEvent(&ev), 1);
    EXPECT_EQ(word(ev, 0), 19u);
    EXPECT_EQ(payloadText(ev, 2), "ok");
    free(ev.payload);
    EXPECT_EQ(nxCountQueuedEvents(), 1);

    nxWaitEvent(&ev);  // the queued key press
    EXPECT_EQ(word(ev, 0), 8u);
    // With the queue empty again, a second inspect request goes out and its flag 0 is returned.
    EXPECT_EQ(nxInspectEvent(&ev), 0);
    EXPECT_EQ(word(ev, 0), 1u);
    EXPECT_EQ(word(ev, 1), 5u);
    ASSERT_TRUE(s.peer.waitFor(8));
    EXPECT_EQ(s.peer.received(), concat({kInspectRequest, kInspectRequest}));
}

TEST(EventInspect, WaitInspectLeavesTheReceivedEventQueued) {
    Session s;
    s.peer.send(eventPacket({21, 2, 55}));
    NxEvent ev = blankEvent();
    // The event fetched by the wait is copied out and also left in the queue.
    nxWaitInspectEvent(&ev);
    EXPECT_EQ(word(ev, 0), 21u);
    EXPECT_EQ(word(ev, 2), 55u);
    EXPECT_EQ(nxCountQueuedEvents(), 1);
    NxEvent again = blankEvent();
    nxWaitInspectEvent(&again);  // from the queue: no second event-wait request
    EXPECT_EQ(word(again, 2), 55u);
    nxWaitEvent(&again);
    EXPECT_EQ(word(again, 2), 55u);
    EXPECT_EQ(nxCountQueuedEvents(), 0);
    nxFlushRequests();
    ASSERT_TRUE(s.peer.waitFor(4));
    EXPECT_EQ(s.peer.received(), kWaitRequest);
}

// ---- Searching ----

struct TypedCase {
    int wid, mask, update;
    std::vector<uint32_t> event;
    // The expected return of GetTypedEventCallback: 1 to accept the event, 0 to skip it.
    int16_t accepted;
};

// Shows the case's fields and word 7, the word compared with update for kind 13.
void PrintTo(const TypedCase &c, std::ostream *os) {
    *os << "wid " << c.wid << " mask " << c.mask << " update " << c.update << " kind "
        << int32_t(c.event[0]) << " word28 " << (c.event.size() > 7 ? c.event[7] : 0);
}

class TypedEventCallback : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedEventCallback, FiltersAndPrintsOneLinePerCall) {
    const TypedCase &c = GetParam();
    NxEvent ev = blankEvent();
    for (size_t i = 0; i < c.event.size(); ++i)
        for (size_t b = 0; b < 4; ++b) ev.wire[4 * i + b] = uint8_t(c.event[i] >> (8 * b));
    StderrCapture err;
    // The callback prints one line per call, whether or not it accepts.
    EXPECT_EQ(GetTypedEventCallback(c.wid, c.mask, c.update, &ev, nullptr), c.accepted);
    char line[200];
    snprintf(line, sizeof line, "GetTypedEventCallback: wid %d mask %x update %d from %d type %d\n",
             c.wid, unsigned(c.mask), c.update, int(c.event[1]), int(c.event[0]));
    EXPECT_EQ(err.text(), line);
}

// wid 0 matches any window; any other wid has to equal word 1. Mask 0 accepts every kind, even -1;
// any other mask needs bit 1 << kind set, and kinds past 31 never match. update is compared with
// word 7 only for kind 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedEventCallback,
    ::testing::Values(TypedCase{0, 0, 0, {8, 3}, 1},                           // everything
                      TypedCase{0, 0, 0, {0xffffffff, 0}, 1},                  // even errors
                      TypedCase{4, 0, 0, {8, 3}, 0},                           // other window
                      TypedCase{3, 0x100, 0, {8, 3}, 1},                       // key press bit
                      TypedCase{0, 0x2, 0, {8, 3}, 0},                         // kind not in mask
                      TypedCase{0, -1, 0, {40, 3}, 0},                         // kind beyond 31
                      TypedCase{0, 0x2000, 5, {13, 3, 0, 0, 0, 0, 0, 5}, 1},   // update matches
                      TypedCase{0, 0x2000, 5, {13, 3, 0, 0, 0, 0, 0, 4}, 0},   // update differs
                      TypedCase{0, 0x2100, 5, {8, 3, 0, 0, 0, 0, 0, 4}, 1}));  // update only for 13

TEST(EventFind, MovesPendingEventsIntoTheQueueAndReturns0WithoutAMatch) {
    Session s;
    // Inspect says one more is pending; the event-wait fetches it; the next
    // inspect says nothing is pending.
    s.peer.send(concat({inspectReply({8, 3}, 1), eventPacket({8, 3, 0, 0, 0, 0, 0, 0, 0, 44}),
                        inspectReply({0}, 0)}));
    NxEvent ev = blankEvent();
    nxSetEventKind(&ev, 8);
    StderrCapture err;
    // With block 0 the search asks for pending events and moves the fetched key press into the
    // queue. No kind in mask 2 matches, so it returns 0 and leaves kind 0 in ev.
    EXPECT_EQ(nxFindTypedEvent(0, 0x2, 0, &ev, 0), 0);
    // Only the fetched key press reaches the callback.
    EXPECT_EQ(err.text(), "GetTypedEventCallback: wid 0 mask 2 update 0 from 3 type 8\n");
    EXPECT_EQ(word(ev, 0), 0u);
    ASSERT_EQ(nxCountQueuedEvents(), 1);
    ASSERT_TRUE(s.peer.waitFor(12));
    // The requests show the order: inspect, wait for the pending event, then inspect again.
    EXPECT_EQ(s.peer.received(), concat({kInspectRequest, kWaitRequest, kInspectRequest}));
    nxWaitEventFor(&ev, 1000);
    EXPECT_EQ(word(ev, 0), 8u);
    EXPECT_EQ(word(ev, 9), 44u);
}

TEST(EventFind, RemovesTheFirstMatchAndKeepsTheRestInOrder) {
    Session s;
    // Queued during the inspect reply: exposure, timer, key, timer.
    s.peer.send(concat({eventPacket({1, 2}), eventPacket({21, 2, 1}), eventPacket({8, 2}),
                        eventPacket({21, 2, 2}), inspectReply({1, 2}, 0)}));
    NxEvent ev = blankEvent();
    StderrCapture err;
    // The first kind-21 event for window 2, the one with word 2 equal to 1, is taken out. The
    // exposure, the key press and the second timer stay queued.
    EXPECT_EQ(nxFindTypedEvent(2, 1 << 21, 0, &ev, 0), 21);
    // The callback's lines are read only to end the capture; they are not checked.
    err.text();
    EXPECT_EQ(word(ev, 2), 1u);
    EXPECT_EQ(nxCountQueuedEvents(), 3);
    int kinds[3];
    for (int &k : kinds) {
        nxWaitEvent(&ev);
        k = int(word(ev, 0));
    }
    EXPECT_EQ(kinds[0], 1);
    EXPECT_EQ(kinds[1], 8);
    EXPECT_EQ(kinds[2], 21);
}

namespace {
// Accepts a timer whose word 2 equals the value that arg points to.
int16_t acceptTimerFromArg(int, int, int, NxEvent *ev, void *arg) {
    return word(*ev, 0) == 21 && word(*ev, 2) == *static_cast<uint32_t *>(arg);
}
}  // namespace

TEST(EventFind, BlockingSearchWaitsForAMatchingEvent) {
    Session s;
    // First pass: nothing pending, nothing queued -> event wait brings a key
    // press; second pass: the timer arrives the same way.
    s.peer.send(concat({inspectReply({0}, 0), eventPacket({8, 1}), inspectReply({0}, 0),
                        eventPacket({21, 1, 9}), inspectReply({0}, 0)}));
    uint32_t timer = 9;
    NxEvent ev = blankEvent();
    // With block 1, each pass inspects, then waits for one event and queues it when the callback
    // rejects it. The timer with id 9 ends the search, and the key press stays queued.
    EXPECT_EQ(nxFindEvent(0, 0, 0, &ev, 1, acceptTimerFromArg, &timer), 21);
    EXPECT_EQ(word(ev, 2), 9u);
    EXPECT_EQ(nxCountQueuedEvents(), 1);
    ASSERT_TRUE(s.peer.waitFor(20));
    EXPECT_EQ(s.peer.received(), concat({kInspectRequest, kWaitRequest, kInspectRequest,
                                         kWaitRequest, kInspectRequest}));
}

// ---- Watched descriptors ----

namespace {
struct Pipe {
    int r = -1, w = -1;
    // r and w stay -1 when pipe fails.
    Pipe() {
        int fds[2];
        if (pipe(fds) == 0) r = fds[0], w = fds[1];
    }
    ~Pipe() {
        close(r);
        close(w);
    }
    // One byte makes the read end ready.
    void fill() { EXPECT_EQ(write(w, "x", 1), 1); }
};
bool isWatched(int fd) {
    // The watch set is an array of 32-bit words; for example, fd 37 is bit 5 of word 1.
    return (nx_client.watched[fd / 32] >> (fd % 32)) & 1;
}
}  // namespace

TEST(EventWatch, ReadyDescriptorsAreReportedLowestFirst) {
    Session s;
    Pipe low, high;
    // high is watched first and written first, yet the lower ready descriptor is reported first,
    // as kind 12 with its number in word 1.
    nxWatchDescriptor(high.r);
    nxWatchDescriptor(low.r);
    high.fill();
    low.fill();
    NxEvent ev = blankEvent();
    nxWaitEvent(&ev);
    EXPECT_EQ(word(ev, 0), 12u);
    EXPECT_EQ(int(word(ev, 1)), low.r);
    char c;
    // Reading the byte makes low no longer ready, so the next wait reports high.
    ASSERT_EQ(read(low.r, &c, 1), 1);
    nxWaitEvent(&ev);
    EXPECT_EQ(word(ev, 0), 12u);
    EXPECT_EQ(int(word(ev, 1)), high.r);
    ASSERT_TRUE(s.peer.waitFor(8));
    EXPECT_EQ(s.peer.received(), concat({kWaitRequest, kWaitRequest}));
}

TEST(EventWatch, LimitFollowsTheHighestWatchedDescriptor) {
    // -1 clears every watched descriptor and sets the limit to -1.
    nxUnwatchDescriptor(-1);
    EXPECT_EQ(nx_client.watched_limit, -1);
    nxWatchDescriptor(9);
    nxWatchDescriptor(3);
    nxWatchDescriptor(1023);
    // The limit is one past the highest watched descriptor.
    EXPECT_EQ(nx_client.watched_limit, 1024);
    nxUnwatchDescriptor(1023);
    // Removing the highest leaves 9 as the top, giving a limit of 10.
    EXPECT_EQ(nx_client.watched_limit, 10);
    nxUnwatchDescriptor(3);  // not the highest: limit stays
    EXPECT_EQ(nx_client.watched_limit, 10);
    nxUnwatchDescriptor(9);
    // With nothing left, the limit goes back to -1.
    EXPECT_EQ(nx_client.watched_limit, -1);

    // Out of range: ignored, the set and the limit untouched.
    nxWatchDescriptor(5);
    // Descriptors of 1024 and up, and negative ones, are ignored when watching. -1 is ignored here
    // as well, although unwatching -1 clears the whole set.
    for (int fd : {1024, 5000, -1, -7}) nxWatchDescriptor(fd);
    for (int fd : {1024, -2, -1000}) nxUnwatchDescriptor(fd);
    EXPECT_EQ(nx_client.watched_limit, 6);
    int count = 0;
    // Only descriptor 5 is left anywhere in the set.
    for (uint32_t w : nx_client.watched) count += __builtin_popcount(w);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(isWatched(5));
    nxUnwatchDescriptor(-1);
    EXPECT_FALSE(isWatched(5));
    EXPECT_EQ(nx_client.watched_limit, -1);
}

// ---- Outside select ----

namespace {
std::vector<std::pair<int, int>> dispatched;  // kind, word 1
void recordEvent(NxEvent *ev) {
    dispatched.emplace_back(int(word(*ev, 0)), int(word(*ev, 1)));
    // A kind-19 payload belongs to the handler, so it is freed here.
    if (word(*ev, 0) == 19) free(ev->payload);
}
}  // namespace

TEST(EventSelect, AddWaitDescriptorsAndDispatchReady) {
    Session s;
    Pipe p;
    nxWatchDescriptor(p.r);
    int highest = 0;
    fd_set set;
    FD_ZERO(&set);
    // Adds the socket and the watched pipe to the set, raises highest to the larger number, and
    // sends a wait request, as the peer sees below.
    nxAddWaitDescriptors(&highest, &set);
    EXPECT_TRUE(FD_ISSET(s.fd, &set));
    EXPECT_TRUE(FD_ISSET(p.r, &set));
    EXPECT_EQ(highest, std::max(s.fd, p.r));
    ASSERT_TRUE(s.peer.waitFor(4));
    EXPECT_EQ(s.peer.received(), kWaitRequest);

    // The socket and the pipe both ready: the event, then the descriptor.
    s.peer.send(dataEvent(7, "pay"));
    p.fill();
    ASSERT_EQ(select(highest + 1, &set, nullptr, nullptr, nullptr), 2);
    dispatched.clear();
    // With both ready, the socket's event is handed out first, then the pipe as kind 12 with its
    // descriptor in word 1.
    nxDispatchReady(&set, recordEvent);
    EXPECT_EQ(dispatched, (std::vector<std::pair<int, int>>{{19, 7}, {12, p.r}}));

    // A queued event is taken instead of reading the socket.
    NxEvent queued = blankEvent();
    nxSetEventKind(&queued, 1);
    nxQueueEvent(&queued);
    FD_ZERO(&set);
    FD_SET(s.fd, &set);
    dispatched.clear();
    // The socket is marked ready but an event is queued, so the queued event is dispatched and the
    // socket is not read.
    nxDispatchReady(&set, recordEvent);
    EXPECT_EQ(dispatched, (std::vector<std::pair<int, int>>{{1, 0}}));
}

namespace {
void exitOnTimer(NxEvent *ev) {
    char line[40];
    // The kind goes to stderr through write, so the death test sees every line in order.
    int n = snprintf(line, sizeof line, "[kind %d]\n", int(word(*ev, 0)));
    ssize_t ignored = write(2, line, size_t(n));
    (void)ignored;
    // Exiting with 3 is the only way the run loop below ends.
    if (word(*ev, 0) == 21) exit(3);
}
}  // namespace

TEST(EventSelect, RunLoopDispatchesUntilTheCallbackEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // nxRunLoop hands each event to the callback in arrival order until the timer's exit, as exit
    // code 3 and the three lines show.
    EXPECT_EXIT(
        {
            TestPeer peer;
            attachClient(peer);
            peer.send(concat({eventPacket({8, 1}), eventPacket({1, 1}), eventPacket({21, 1})}));
            nxRunLoop(exitOnTimer);
        },
        ::testing::ExitedWithCode(3), "^\\[kind 8\\]\n\\[kind 1\\]\n\\[kind 21\\]\n$");
}

TEST(EventSleep, PausesWithoutFlushing) {
    Session s;
    pthread_mutex_lock(&nx_client.lock);
    nxAllocReq(10, 8, 0);
    pthread_mutex_unlock(&nx_client.lock);
    // The pause returns 0 and leaves the 8-byte request in the buffer, unsent.
    EXPECT_EQ(nxSleepMs(10), 0);
    EXPECT_EQ(nx_client.req.next - nx_client.req.start, 8);
}

// ---- A stream that cannot be read ----

// A descriptor that takes writes but fails every read: each taker reports
// the read error, the corrupted packet, and hands out kind 0.
TEST(EventCorruptStream, TakersGiveKind0AfterAReadError) {
    Session s;
    int saved = nx_client.fd;
    // Opened write-only, /dev/null accepts requests but fails every read with EBADF.
    nx_client.fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(nx_client.fd, 0);
    // Each taker prints the read error and then the corrupted-packet line with the process id.
    std::string lines = "nxclient: bad readblock -1, errno " + std::to_string(EBADF) +
                        "\nnxclient " + pidText() + ": Corrupted packet\n";
    NxEvent ev = blankEvent();
    const std::pair<const char *, std::function<int()>> takers[] = {
        {"wait",
         [&] {
             nxWaitEvent(&ev);
             return 0;
         }},
        {"poll",
         [&] {
             nxPollEvent(&ev);
             return 0;
         }},
        {"inspect", [&] { return nxInspectEvent(&ev); }},
        {"find", [&] { return nxFindTypedEvent(0, 0, 0, &ev, 0); }},
    };
    for (const auto &[name, take] : takers) {
        // Kind 8 is preset each round so the 0 can be seen to be written.
        nxSetEventKind(&ev, 8);
        StderrCapture err;
        EXPECT_EQ(take(), 0) << name;
        EXPECT_EQ(word(ev, 0), 0u) << name;
        EXPECT_EQ(ev.payload, nullptr) << name;
        EXPECT_EQ(err.text(), lines) << name;
    }
    // No failed read leaves anything in the queue.
    EXPECT_EQ(nxCountQueuedEvents(), 0);
    close(nx_client.fd);
    // The session's socket is put back after /dev/null is closed, so the session ends on it.
    nx_client.fd = saved;
}
