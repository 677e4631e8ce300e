// Children of the window tests: a private X server on a display nobody else
// uses, and programs started in process groups of their own so that a test
// can always stop everything it started.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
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
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its children along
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

// One run of `program` (found on PATH) against the display; true when it
// succeeded.
inline bool run_on_display(const char* program, const std::string& display, std::vector<std::string> args) {
    using namespace std::chrono_literals;
    auto found = platform::process::find_program(program);
    if (!found) return false;
    platform::process::RunRequest r;
    r.program = *found;
    r.args = std::move(args);
    r.environment = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
    r.timeout = 20s;
    auto done = platform::process::run(r);
    return done && done->succeeded();
}

inline bool xdotool(const std::string& display, std::vector<std::string> args) {
    return run_on_display("xdotool", display, std::move(args));
}

// One screenshot of the whole display, written to `shot`.
inline bool screenshot(const std::string& display, const std::filesystem::path& shot) {
    return run_on_display("import", display, {"-display", display, "-window", "root", shot.string()});
}

// Whether the picture at `shot` holds a pixel of `colour` ("#RRGGBB").
inline bool shows_colour(const std::filesystem::path& shot, std::string_view colour) {
    auto convert = platform::process::find_program("convert");
    if (!convert) return false;
    platform::process::RunRequest count;
    count.program = *convert;
    count.args = {shot.string(), "-format", "%c", "histogram:info:-"};
    count.environment = {"PATH=/usr/bin:/bin"};
    auto counted = platform::process::run(count);
    return counted && counted->succeeded() && counted->out.find(colour) != std::string::npos;
}

// Screenshots the display half a second apart until a pixel of `colour`
// shows or the tries end; the last shot stays at `shot`.
inline bool wait_for_colour(const std::string& display, std::string_view colour, const std::filesystem::path& shot,
                            int tries = 120) {
    using namespace std::chrono_literals;
    for (int i = 0; i < tries; ++i) {
        if (screenshot(display, shot) && shows_colour(shot, colour)) return true;
        std::this_thread::sleep_for(500ms);
    }
    return false;
}

}  // namespace desktop::testing
