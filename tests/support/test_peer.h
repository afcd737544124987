// A stand-in display server for tests: a real Unix socket in a fresh
// temporary directory, one accepted client, every received byte recorded by
// a background reader, and raw bytes sent on cue.
#pragma once

#include <cstdint>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

namespace test {

using Bytes = std::vector<uint8_t>;

class TestPeer {
public:
    // Listens on <tmpdir>/display and points NXDISPLAY at it.
    TestPeer();
    ~TestPeer();
    TestPeer(const TestPeer &) = delete;
    TestPeer &operator=(const TestPeer &) = delete;

    const std::string &path() const { return path_; }
    const std::string &dir() const { return dir_; }

    // Accepts the client (which has already connected) and starts recording.
    void accept();
    // Sends raw bytes to the client.
    void send(const Bytes &bytes);
    // Closes the client's connection.
    void hangUp();

    // Waits (up to 10 s) until at least n bytes have been received in all;
    // returns false on timeout or when the client closed first.
    bool waitFor(size_t n);
    // Waits until the client closes its end (up to 10 s).
    bool waitForClose();
    // Everything received so far.
    Bytes received();
    // Drops what was received so far (e.g. the opening packet).
    void clear();

private:
    void readLoop();

    std::string dir_, path_;
    int listen_fd_ = -1;
    int conn_fd_ = -1;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    Bytes data_;
    bool closed_ = false;
};

// Makes a fresh directory /tmp/<prefix>-XXXXXX with a Unix socket listening
// at <dir>/display; returns the listening descriptor (throws on failure).
int listenInTempDir(const char *prefix, std::string &dir, std::string &path);

// Little-endian builders for expected bytes and replies.
void le16(Bytes &b, uint32_t v);
void le32(Bytes &b, uint32_t v);
// A reply unit: the packet type, then the body.
Bytes reply(int16_t type, const Bytes &body);
Bytes reply32(int16_t type, uint32_t value);
// An event packet: type 22, then 44 bytes of eleven words (kind, wid, w2..w10).
Bytes eventPacket(const std::vector<uint32_t> &words);

}  // namespace test
