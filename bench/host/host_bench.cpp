// End-to-end figures of the real davok executable against the scripted test
// display server:
//   1. key press sent -> print request received, when the handler draws a
//      line and calls invalidate (median and 90th percentile of many presses);
//   2. start-up: process start -> first print request, with small scripts;
//   3. peak resident memory of a small app run.
// Usage: davok_host_bench [presses] [starts]
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host_process.h"
#include "host_server.h"
#include "sysv_lock.h"

using namespace test;
using Clock = std::chrono::steady_clock;

namespace {

// Fills the screen white once. Each event with code 123 advances n and draws a line whose ends
// move with n % 800, then invalidates the whole 600 x 800 screen, so every press repaints
// everything.
const char *kApp =
    "local im = davok.window_image\n"
    "local black = im:colorAllocate(0, 0, 0)\n"
    "local white = im:colorAllocate(255, 255, 255)\n"
    "im:filledRectangle(0, 0, 599, 799, white)\n"
    "local n = 0\n"
    "function davok_handle_event(a, code, value, d)\n"
    "  if code ~= 123 then return end\n"
    "  n = n + 1\n"
    "  im:line(0, n % 800, 599, 799 - n % 800, black)\n"
    "  davok.invalidate(0, 0, 600, 800)\n"
    "end\n";

// Takes the element at floor(p * n), capped at n - 1. For example, 200 values give index 100 for p
// = 0.5 and index 180 for p = 0.9.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Counts requests with opcode 142, the one main waits for as the print request.
size_t count142(const std::vector<Request> &rs) {
    size_t c = 0;
    for (const auto &r : rs) c += r.opcode == 142;
    return c;
}

}  // namespace

int main(int argc, char **argv) {
    int presses = argc > 1 ? atoi(argv[1]) : 200;
    int starts = argc > 2 ? atoi(argv[2]) : 20;

    char tmpl[] = "/tmp/davok-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;
    // An empty davok.lua and the app script form the root handed to the host through DAVOK_ROOT.
    writeFile(root + "/davok.lua", "");
    writeFile(root + "/app.lua", kApp);

    SysvKeysLock lock;
    int sem = -1, shm = -1;
    // Without these objects the run still proceeds; only the note is printed.
    if (!createServerIpc(&sem, &shm)) std::printf("note: server IPC objects not created; private frame path\n");

    std::vector<double> startup_ms, latency_ms;
    long peak_kb = 0;
    for (int run = 0; run < starts; run++) {
        HostServer server;
        // Taken before the process is spawned, so start-up time includes process creation up to
        // the first 142.
        auto t0 = Clock::now();
        HostProcess host({}, {{"DAVOK_ROOT", root.c_str()}, {"NXDISPLAY", server.path().c_str()}});
        if (!server.waitForOpcode(142)) {
            std::fprintf(stderr, "davok did not start: %s\n", host.stderrText().c_str());
            return 1;
        }
        startup_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        server.waitForOpcode(22);

        // The latency run: many presses in the first process only.
        for (int i = 0; run == 0 && i < presses; i++) {
            // The count before the press is recorded, so only a 142 beyond it ends the
            // measurement.
            size_t before = server.count(142);
            auto s = Clock::now();
            server.sendEvent({8, 0x42, 0, 0, 0, 0, 0, 0, 0, 65, 0});
            server.waitUntil([&](const std::vector<Request> &rs) { return count142(rs) > before; });
            latency_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        }
        // This event carries 40 where the presses carry 65. The process is then awaited, and any
        // exit status other than 0 is a failure.
        server.sendEvent({8, 0x42, 0, 0, 0, 0, 0, 0, 0, 40, 0});
        if (host.wait() != 0) {
            std::fprintf(stderr, "davok failed: %s\n", host.stderrText().c_str());
            return 1;
        }
        // The largest resident size over all start-up runs.
        peak_kb = std::max(peak_kb, host.maxRssKb());
    }

    // The 1.92 MB is 600 * 800 * 4 = 1,920,000 bytes, one full true-colour screen.
    std::printf("key press -> print request: median %.2f ms, p90 %.2f ms (%d presses, 1.92 MB copied each)\n",
                percentile(latency_ms, 0.5), percentile(latency_ms, 0.9), presses);
    std::printf("start-up -> first print request: median %.2f ms, p90 %.2f ms (%d starts)\n",
                percentile(startup_ms, 0.5), percentile(startup_ms, 0.9), starts);
    std::printf("peak resident memory of the small app: %ld KiB\n", peak_kb);

    // Removed only when createServerIpc produced them, which leaves -1 in place otherwise.
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
    if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
