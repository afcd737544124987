// The host's hot path: one full-screen update (the whole 600 x 800 screen
// buffer as area requests, then the print request) written to a peer
// process that reads and discards everything, over a Unix stream socket.
// Measured beside its limit: the same bytes written with plain write()
// calls of the same sizes over the same kind of socket.  Prints both times
// and their ratio: first as two Google Benchmark runs, then as alternating
// rounds of one update and one plain run, which share whatever load the
// machine carries at that moment and so give the steadier ratio.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nxclient.h"

namespace {

constexpr int kWidth = 600, kHeight = 800;
constexpr size_t kRowBytes = kWidth * 4;
// The writes one update makes once the request buffer has grown to one full
// band: each of the 29 full bands (24 + 27 rows) goes out when the next
// band's reservation does not fit, the last band (24 + 17 rows) together
// with the 20-byte print request at the print's flush.
constexpr size_t kFullBandWrite = 24 + 27 * kRowBytes;       // 64824
constexpr int kFullBandWrites = 29;
constexpr size_t kLastWrite = 24 + 17 * kRowBytes + 20;       // 40844
constexpr size_t kUpdateBytes = kFullBandWrites * kFullBandWrite + kLastWrite;

uint32_t screen[kWidth * kHeight];
int plain_fd = -1;
long updates = 0, plain_runs = 0;

[[noreturn]] void die(const char *what) {
    perror(what);
    exit(1);
}

int listenAt(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0)
        die(path.c_str());
    return fd;
}

struct Sink {
    pid_t pid;
    int report;  // the child writes its byte count here when the stream ends
};

// A child process that accepts one connection, reads and discards until the
// other end closes, and reports how many bytes it read.
Sink startSink(int listen_fd) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) die("pipe");
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        close(pipe_fds[0]);
        int conn = accept(listen_fd, nullptr, nullptr);
        if (conn < 0) _exit(1);
        static char buf[1 << 18];
        uint64_t total = 0;
        for (;;) {
            ssize_t n = read(conn, buf, sizeof buf);
            if (n <= 0) break;
            total += uint64_t(n);
        }
        ssize_t w = write(pipe_fds[1], &total, sizeof total);
        _exit(w == sizeof total ? 0 : 1);
    }
    close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

uint64_t finishSink(const Sink &sink) {
    uint64_t total = 0;
    if (read(sink.report, &total, sizeof total) != sizeof total) total = 0;
    close(sink.report);
    waitpid(sink.pid, nullptr, 0);
    return total;
}

void fullScreenUpdate() {
    nxAreaEx(2, 3, 0, 0, kWidth, kHeight, screen, 0);
    GrPartialPrint_Teskel(0, 0, kWidth, kHeight);
    ++updates;
}

void BM_FullScreenUpdate(benchmark::State &state) {
    for (auto _ : state) fullScreenUpdate();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kUpdateBytes));
}

void writeAll(const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(plain_fd, p, n);
        if (w < 0) die("write");
        p += w;
        n -= size_t(w);
    }
}

// The update's byte stream, laid out once: 30 area bands and the print
// request.  The limit writes it from here, so that it too takes its bytes
// from memory the size of the screen rather than from one hot small buffer.
std::vector<uint8_t> updateStream() {
    std::vector<uint8_t> out(kUpdateBytes);
    uint8_t *p = out.data();
    const uint8_t *pixels = reinterpret_cast<const uint8_t *>(screen);
    for (int y = 0; y < kHeight; y += 27) {
        const int rows = std::min(27, kHeight - y);
        const size_t len = 24 + rows * kRowBytes;
        nx::put8(p, 0, nx::OpAreaEx);
        nx::put8(p, 1, 0);
        nx::put16(p, 2, uint32_t(len));
        nx::put32(p, 4, 2);
        nx::put32(p, 8, 3);
        nx::put16(p, 12, 0);
        nx::put16(p, 14, uint32_t(y));
        nx::put16(p, 16, kWidth);
        nx::put16(p, 18, uint32_t(rows));
        nx::put32(p, 20, 0);
        memcpy(p + 24, pixels + size_t(y) * kRowBytes, rows * kRowBytes);
        p += len;
    }
    nx::put8(p, 0, nx::OpPartialPrint);
    nx::put8(p, 1, 0);
    nx::put16(p, 2, 20);
    memset(p + 4, 0, 8);
    nx::put16(p, 12, 0);
    nx::put16(p, 14, 0);
    nx::put16(p, 16, kWidth);
    nx::put16(p, 18, kHeight);
    return out;
}

void plainWrites() {
    static const std::vector<uint8_t> stream = updateStream();
    const uint8_t *p = stream.data();
    for (int k = 0; k < kFullBandWrites; ++k, p += kFullBandWrite) writeAll(p, kFullBandWrite);
    writeAll(p, kLastWrite);
    ++plain_runs;
}

void BM_PlainWrites(benchmark::State &state) {
    for (auto _ : state) plainWrites();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kUpdateBytes));
}

BENCHMARK(BM_FullScreenUpdate)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(10);
BENCHMARK(BM_PlainWrites)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(10);

// Console output as usual, keeping the median real time of each benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                median[r.run_name.function_name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    }
    std::map<std::string, std::pair<double, double>> median;  // real, cpu
};

struct Sample {
    double real_us, cpu_us;  // wall clock; this thread's processor time
};

double since(const timespec &a, const timespec &b) {
    return double(b.tv_sec - a.tv_sec) * 1e6 + double(b.tv_nsec - a.tv_nsec) / 1e3;
}

Sample measure(void (*fn)()) {
    timespec r0, c0, r1, c1;
    clock_gettime(CLOCK_MONOTONIC, &r0);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    fn();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    clock_gettime(CLOCK_MONOTONIC, &r1);
    return {since(r0, r1), since(c0, c1)};
}

double median(std::vector<Sample> v, double Sample::*field) {
    std::sort(v.begin(), v.end(), [&](const Sample &a, const Sample &b) { return a.*field < b.*field; });
    return v[v.size() / 2].*field;
}

// Alternating rounds, the order swapped every round.
void pairedRounds(int rounds) {
    std::vector<Sample> update, plain;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            update.push_back(measure(fullScreenUpdate));
            plain.push_back(measure(plainWrites));
        } else {
            plain.push_back(measure(plainWrites));
            update.push_back(measure(fullScreenUpdate));
        }
    }
    const double ur = median(update, &Sample::real_us), pr = median(plain, &Sample::real_us);
    const double uc = median(update, &Sample::cpu_us), pc = median(plain, &Sample::cpu_us);
    printf("\npaired rounds (%d), medians: full-screen update %.1f us real, %.1f us cpu; "
           "plain writes (limit) %.1f us real, %.1f us cpu\n",
           rounds, ur, uc, pr, pc);
    printf("ratio update / limit: %.2f real time, %.2f cpu time (goal <= 1.30)\n", ur / pr, uc / pc);
}

}  // namespace

int main(int argc, char **argv) {
    for (size_t i = 0; i < std::size(screen); ++i) screen[i] = uint32_t(i * 2654435761u);

    char dir_template[] = "/tmp/davok-bench-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) die("mkdtemp");
    const std::string dir = dir_template;
    const std::string client_path = dir + "/display", plain_path = dir + "/plain";
    int client_listen = listenAt(client_path), plain_listen = listenAt(plain_path);
    Sink client_sink = startSink(client_listen), plain_sink = startSink(plain_listen);

    setenv("NXDISPLAY", client_path.c_str(), 1);
    if (nxOpenConnection() < 0) die("nxOpenConnection");
    plain_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, plain_path.c_str(), sizeof addr.sun_path - 1);
    if (plain_fd < 0 || connect(plain_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        die("connect");
    close(client_listen);
    close(plain_listen);

    // Interleave the repetitions so that load from elsewhere on the machine
    // falls on both measurements alike.
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int nargs = int(args.size());
    benchmark::Initialize(&nargs, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (updates > 0 && plain_runs > 0) pairedRounds(400);

    nxCloseConnection();
    close(plain_fd);
    const uint64_t client_bytes = finishSink(client_sink), plain_bytes = finishSink(plain_sink);
    unlink(client_path.c_str());
    unlink(plain_path.c_str());
    rmdir(dir.c_str());

    // The peers' counts confirm that both sides wrote what is claimed: the
    // client also sent its 8-byte opening packet and 4-byte close request.
    const uint64_t want_client = 8 + uint64_t(updates) * kUpdateBytes + 4;
    const uint64_t want_plain = uint64_t(plain_runs) * kUpdateBytes;
    if (client_bytes != want_client || plain_bytes != want_plain) {
        fprintf(stderr, "update_bench: byte counts differ: client %llu (expected %llu), plain %llu (expected %llu)\n",
                (unsigned long long)client_bytes, (unsigned long long)want_client,
                (unsigned long long)plain_bytes, (unsigned long long)want_plain);
        return 1;
    }
    auto update = reporter.median.find("BM_FullScreenUpdate");
    auto plain = reporter.median.find("BM_PlainWrites");
    if (update == reporter.median.end() || plain == reporter.median.end()) return 0;  // filtered out
    const auto [ur, uc] = update->second;
    const auto [pr, pc] = plain->second;
    printf("Google Benchmark medians: full-screen update %.1f us real, %.1f us cpu; plain writes %.1f us "
           "real, %.1f us cpu; ratio %.2f real time, %.2f cpu time\n",
           ur, uc, pr, pc, ur / pr, uc / pc);
    return 0;
}
