// A writer run in a child process and killed with SIGKILL after a delay; the
// child reports each acknowledged sequence number through a pipe.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace crash_test {

// Trials of a crash campaign: VANDR_CRASH_TRIALS, or `fallback`.
inline int trials(int fallback) {
    const char* env = std::getenv("VANDR_CRASH_TRIALS");
    return env ? std::max(1, std::atoi(env)) : fallback;
}

struct KilledWriter {
    bool started = false;          // the pipe and the child were made
    bool killed = false;           // false: the writer ended by itself
    int exit_code = 0;             // when it ended by itself
    std::uint64_t acknowledged = 0;  // the last sequence it reported
};

// `writer(report_fd)` runs in the child and must never return.
template <class Writer>
KilledWriter kill_writer_after(long delay_us, Writer writer) {
    KilledWriter out;
    int fds[2];
    if (::pipe(fds) != 0) return out;
    const pid_t pid = ::fork();
    if (pid < 0) return out;
    if (pid == 0) {
        ::close(fds[0]);
        writer(fds[1]);
        ::_exit(99);
    }
    out.started = true;
    ::close(fds[1]);
    timespec ts{delay_us / 1000000, (delay_us % 1000000) * 1000};
    ::nanosleep(&ts, nullptr);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.killed = WIFSIGNALED(status);
    if (!out.killed) out.exit_code = WEXITSTATUS(status);
    std::uint64_t seq = 0;
    while (::read(fds[0], &seq, sizeof seq) == sizeof seq) out.acknowledged = seq;
    ::close(fds[0]);
    return out;
}

}  // namespace crash_test
