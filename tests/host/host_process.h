// Runs the real davok executable as a child process, through the optional
// launcher prefix in DAVOK_TEST_LAUNCHER (qemu for the ARM build).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace test {

class HostProcess {
public:
    // Starts davok with the given extra arguments and environment additions
    // (name, value; a null value removes the variable).  Standard error and
    // output go to files read by stderrText() and stdoutText().
    HostProcess(const std::vector<std::string> &args,
                const std::vector<std::pair<std::string, const char *>> &env);
    ~HostProcess();
    HostProcess(const HostProcess &) = delete;
    HostProcess &operator=(const HostProcess &) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig);
    // Waits for the exit; the exit status, 128 + signal number for a signal,
    // or -1 when it did not end in time (it is then killed).
    int wait(int seconds = 20);
    std::string stderrText() const;
    std::string stdoutText() const;
    // Peak resident set size of the ended process in KiB (0 before the end).
    long maxRssKb() const { return max_rss_kb_; }

private:
    pid_t pid_ = -1;
    int status_ = -2;
    long max_rss_kb_ = 0;
    std::string stderr_path_, stdout_path_;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &text);

}  // namespace test
