// Shared set-up for the host's integration tests: a temporary DAVOK_ROOT with
// the scripts, the scripted display server, the real davok process, and the
// server's SysV objects (created under the keys lock so the client finds them
// and starts without its retry pauses).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host_process.h"
#include "host_server.h"
#include "sysv_lock.h"

namespace test {

// The requests of the window set-up, in the summary's notation.
inline const std::string kSetupSummary = "#87 #11 #137 #127 #33 #34 #78 #21 #14 #10 #18";
// The full-screen update that the main loop starts with, then its first wait.
inline const std::string kFirstUpdate = "A30 P(0,0,600,800) W";
inline const std::string kShutdownSummary = "#5 #9 #10 #18 #1";

// Event records: eleven words.
inline std::vector<uint32_t> keyEvent(uint32_t word9) { return {8, 0x42, 0, 0, 0, 0, 0, 0, 0, word9, 0}; }
inline std::vector<uint32_t> timerEvent(uint32_t id) { return {21, 0x42, id, 0, 0, 0, 0, 0, 0, 0, 0}; }
inline std::vector<uint32_t> exposureEvent(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return {1, 0x42, x, y, w, h, 0, 0, 0, 0, 0};
}
inline std::vector<uint32_t> kindEvent(uint32_t kind) { return {kind, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9}; }

// A handler that logs each call as "a,code,value,d".
inline const char *kLoggingHandler =
    "function davok_handle_event(a, c, v, d) print(a .. ',' .. c .. ',' .. v .. ',' .. d) end\n";

class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void script(const std::string &name, const std::string &text);
    // Starts the server and davok; with `wait_loop`, waits until the host
    // sits in its first event wait.
    void start(bool wait_loop = true, const std::vector<std::string> &args = {}, ServerIds ids = {});
    // Sends an event and waits until the host has handled it (its next
    // event wait, or its close).
    void deliver(const std::vector<uint32_t> &words);
    std::vector<std::string> log();
    // Summary of the requests after the set-up.
    std::string afterSetup();

    std::string root_;  // without a trailing slash
    std::unique_ptr<HostServer> server_;
    std::unique_ptr<HostProcess> host_;

private:
    std::unique_ptr<SysvKeysLock> lock_;
    int sem_id_ = -1, shm_id_ = -1;
};

}  // namespace test
