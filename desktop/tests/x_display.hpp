// Children of the window tests: a private X server on a display nobody else
// uses, and programs started in process groups of their own so that a test
// can always stop everything it started.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/runner.hpp"

namespace desktop::testing {

// Forks and execs argv[0] with exactly `env`; `keep_fd` stays open, and
// standard error goes to `err` when one is given.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keep_fd = -1,
                   const std::filesystem::path& err = {}) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    ::setpgid(0, 0);
    if (!err.empty()) {
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::dup2(fd, 2);
    }
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keep_fd) ::close(fd);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
}

// Ends a child and its group: politely first, then by force.
inline void stop(pid_t pid) {
    using namespace std::chrono_literals;
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

// Starts Xvfb on the first free display; the display (":N") and the server's
// pid, or an empty display when there is no server to start.
inline std::string start_xvfb(pid_t& server) {
    auto xvfb = platform::process::find_program("Xvfb");
    if (!xvfb) return "";
    int fds[2];
    if (::pipe(fds) != 0) return "";
    server = spawn({xvfb->string(), "-displayfd", std::to_string(fds[1]), "-screen", "0", "1400x900x24", "-nolisten",
                    "tcp"},
                   {}, fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

}  // namespace desktop::testing
