// Runs the real davok-emulator as a child process in a fresh temporary
// directory, and talks to it over its real Unix socket with bytes written
// out by hand.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace emutest {

using Bytes = std::vector<uint8_t>;

void le16(Bytes &b, uint32_t v);
void le32(Bytes &b, uint32_t v);
uint32_t rd32(const Bytes &b, size_t off);
uint32_t rd16(const Bytes &b, size_t off);

// A request as the client writes it: header (opcode, 0, length) then the
// fields, padded to 4 with zeros.
Bytes request(uint8_t op, const Bytes &fields);

struct Emulator {
    std::string dir;     // fresh temporary directory
    std::string socket;  // dir + "/display"
    pid_t pid = -1;

    // Makes the temporary directory (start() does when it was not made).
    void makeDir();
    // Starts davok-emulator with --display <dir>/display and `args`; waits
    // until the socket accepts connections.  False when it never did.
    bool start(const std::vector<std::string> &args);
    // Sends `sig` (0: none) and waits for the exit; returns the exit status,
    // or 128 + signal.  Waits at most `timeout_s` seconds, then kills.
    int stop(int sig = 15, int timeout_s = 20);
    std::string stderrText() const;
    std::string path(const std::string &name) const { return dir + "/" + name; }
    // Port of the web viewer, from its stderr line; 0 when none.
    int httpPort() const;
    ~Emulator();
};

struct Client {
    int fd = -1;
    // Connects and sends the opening packet.
    bool open(const std::string &socket, int32_t pid = 4242);
    void send(const Bytes &b);
    void req(uint8_t op, const Bytes &fields) { send(request(op, fields)); }
    // Reads exactly n bytes within `timeout_ms`; false on timeout or close.
    bool read(Bytes &out, size_t n, int timeout_ms = 5000);
    // A reply unit: 2-byte packet type then `n` bytes of body.
    bool reply(int16_t type, Bytes &body, size_t n);
    // True when nothing arrives within `ms`.
    bool quiet(int ms);
    // True when the server closes the connection within `timeout_ms`.
    bool closedByServer(int timeout_ms = 5000);
    // The host's window setup: returns the new window id (0 on failure).
    uint32_t setupWindow(uint32_t mask = 0x208102);
    // Sends an event wait and reads one event packet (44 bytes).
    bool waitEvent(Bytes &ev, int timeout_ms = 5000);
    void close();
    ~Client() { close(); }
};

// Full-screen true-colour fill: 30 area bands as the host sends them.
void fillWindow(Client &c, uint32_t wid, uint32_t gc, uint32_t colour);
// Reads a PNG as 8-bit gray (600x800 expected).
bool readPng(const std::string &path, Bytes &gray, int &w, int &h);
// Writes a small text file.
void writeFile(const std::string &path, const std::string &text);
std::string readFile(const std::string &path);

}  // namespace emutest
