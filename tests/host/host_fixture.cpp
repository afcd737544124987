/*
 * Implements the fixture's steps. SetUp takes the SysV keys lock, creates the server's semaphore
 * and shared memory, and makes a fresh temporary root; start builds the scripted server and then
 * the davok process pointed at both. TearDown undoes these in reverse order: the host first, then
 * the server, then the IPC objects, and only then the lock and the root directory.
 */
#include "host_fixture.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <filesystem>
#include <sstream>

namespace test {

void HostTest::SetUp() {
    // The lock is held for the whole test and released in TearDown only after both IPC objects are
    // removed.
    lock_ = std::make_unique<SysvKeysLock>();
    // Without them the client pauses two seconds and uses private frame
    // memory; the host works either way.
    createServerIpc(&sem_id_, &shm_id_);
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created path.
    char tmpl[] = "/tmp/davok-root-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
}

void HostTest::TearDown() {
    // The host goes first: its destructor waits up to five seconds for an unreaped child before
    // the server closes the connection and joins its thread.
    host_.reset();
    server_.reset();
    if (sem_id_ >= 0) semctl(sem_id_, 0, IPC_RMID);
    if (shm_id_ >= 0) shmctl(shm_id_, IPC_RMID, nullptr);
    lock_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void HostTest::script(const std::string &name, const std::string &text) { writeFile(root_ + "/" + name, text); }

void HostTest::start(bool wait_loop, const std::vector<std::string> &args, ServerIds ids) {
    server_ = std::make_unique<HostServer>(std::move(ids));
    // Area requests keep their whole body, pixels included, instead of being cut to the 24-byte
    // fixed part.
    server_->keepPixels(true);
    host_ = std::make_unique<HostProcess>(
        args, std::vector<std::pair<std::string, const char *>>{{"DAVOK_ROOT", root_.c_str()},
                                                               {"NXDISPLAY", server_->path().c_str()}});
    if (wait_loop) {
        ASSERT_TRUE(server_->waitForOpcode(22)) << host_->stderrText();
    }
}

void HostTest::deliver(const std::vector<uint32_t> &words) {
    // Handled means one more opcode 22 request than before the send. The predicate also stops when
    // the connection closes, and the result is not checked.
    size_t waits = server_->count(22);
    server_->sendEvent(words);
    server_->waitUntil([&](const std::vector<Request> &rs) {
        size_t c = 0;
        for (const auto &r : rs) c += r.opcode == 22;
        return c > waits;
    });
}

std::vector<std::string> HostTest::log() {
    std::istringstream in(readFile(root_ + "/davok_debug.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string HostTest::afterSetup() {
    auto rs = server_->requests();
    // The first 11 requests are the window set-up that kSetupSummary lists; with fewer, everything
    // is summarised.
    if (rs.size() < 11) return summary(rs);
    return summary(std::vector<Request>(rs.begin() + 11, rs.end()));
}

}  // namespace test
