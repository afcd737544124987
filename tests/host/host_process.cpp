/*
 * Starts davok in a forked child, with its standard error and output sent to temporary files, then
 * lets tests signal it, reap it within a deadline and read what it wrote. The command line is the
 * launcher's words, if any, then DAVOK_EXE and the extra arguments. The environment is the
 * parent's, with each named variable replaced or dropped. wait caches the result in status_, where
 * -2 means not yet reaped, so the destructor only reaps a child that is still running.
 */
#include "host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace test {

HostProcess::HostProcess(const std::vector<std::string> &args,
                         const std::vector<std::pair<std::string, const char *>> &env) {
    std::vector<std::string> argv;
    // The launcher is split on whitespace, so "qemu-arm -L /x" puts three words before the
    // executable.
    if (const char *launcher = getenv("DAVOK_TEST_LAUNCHER")) {
        std::istringstream words(launcher);
        for (std::string w; words >> w;) argv.push_back(w);
    }
    argv.push_back(DAVOK_EXE);
    argv.insert(argv.end(), args.begin(), args.end());

    std::vector<std::string> envv;
    for (char **e = environ; *e; e++) {
        bool replaced = false;
        // Comparing the name plus '=' keeps "PATH" from matching an entry such as "PATHEXT=...".
        for (const auto &[name, value] : env) replaced |= std::strncmp(*e, (name + "=").c_str(), name.size() + 1) == 0;
        if (!replaced) envv.push_back(*e);
    }
    // The old entry was already skipped, so a null value leaves the variable out entirely.
    for (const auto &[name, value] : env)
        if (value) envv.push_back(name + "=" + value);

    // These pointers point into the strings in argv and envv, which must stay unchanged until the
    // exec.
    std::vector<char *> cargv, cenv;
    for (auto &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto &e : envv) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    char tmpl[] = "/tmp/davok-stderr-XXXXXX";
    int err_fd = mkstemp(tmpl);
    if (err_fd < 0) throw std::runtime_error("mkstemp failed");
    stderr_path_ = tmpl;
    char tmpl2[] = "/tmp/davok-stdout-XXXXXX";
    int out_fd = mkstemp(tmpl2);
    if (out_fd < 0) throw std::runtime_error("mkstemp failed");
    stdout_path_ = tmpl2;

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The child moves both files onto descriptors 2 and 1, then closes the originals.
        dup2(err_fd, 2);
        dup2(out_fd, 1);
        close(err_fd);
        close(out_fd);
        execve(cargv[0], cargv.data(), cenv.data());
        // A launcher named without a path.
        execvpe(cargv[0], cargv.data(), cenv.data());
        // Reached only if both execs fail; wait then reports exit status 127.
        _exit(127);
    }
    close(err_fd);
    close(out_fd);
}

HostProcess::~HostProcess() {
    if (status_ == -2) wait(5);
    unlink(stderr_path_.c_str());
    unlink(stdout_path_.c_str());
}

void HostProcess::signal(int sig) { kill(pid_, sig); }

int HostProcess::wait(int seconds) {
    if (status_ != -2) return status_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int st = 0;
    for (;;) {
        rusage usage{};
        // Polls without blocking every 2 ms until the deadline. wait4 also returns the child's
        // rusage, which gives the peak RSS.
        pid_t r = wait4(pid_, &st, WNOHANG, &usage);
        if (r == pid_) {
            max_rss_kb_ = usage.ru_maxrss;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // After the deadline the child is killed and reaped so that no zombie is left, and -1
            // is cached as its status.
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
            return status_ = -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A signal death is encoded as 128 plus the signal number, so SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

std::string HostProcess::stderrText() const { return readFile(stderr_path_); }
std::string HostProcess::stdoutText() const { return readFile(stdout_path_); }

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace test
