// The real vandr-control-plane program as a child of the test, on a state root
// the test owns; stopped, and waited for, when it goes out of scope.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "platform/proc_view.hpp"
#include "waiting.hpp"

namespace test_support {

// A raw connection to a Unix socket, past any client's own checks; -1 when
// it cannot connect (or the path is too long for a socket address).
inline int connect_unix(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the service has answered (or closed) a connection it took.
inline bool connection_answered(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// The service at `socket` held at its connection limit: `limit` idle
// connections it took and holds, once `extra` more were told it is busy
// (which ones depends on the order its threads took them in; those are
// closed). Empty when it did not come to that. The service drops a
// connection that sends nothing for 5 s: a caller that relied on the service
// staying full checks afterwards that none of them was answered meanwhile.
inline std::vector<int> fill_connections(const std::filesystem::path& socket, std::size_t limit, std::size_t extra) {
    std::vector<int> idle, held;
    for (std::size_t i = 0; i < limit + extra; ++i) {
        const int fd = connect_unix(socket);
        if (fd < 0) break;
        idle.push_back(fd);
    }
    const bool full = idle.size() == limit + extra && eventually([&] {
        return std::count_if(idle.begin(), idle.end(), connection_answered) == static_cast<std::ptrdiff_t>(extra);
    });
    for (int fd : idle) {
        if (full && !connection_answered(fd)) held.push_back(fd);
        else ::close(fd);
    }
    return held;
}

// Whether process `pid` itself holds the listening socket bound at `path`
// (from the kernel's table of Unix sockets and the process's descriptors):
// another service on that path answers a connection just as well. A socket
// bound through a folder the process holds is named by that folder's own
// path, links resolved.
inline bool holds_listening_socket(pid_t pid, const std::filesystem::path& path) {
    std::error_code ec;
    const auto named = std::filesystem::weakly_canonical(path, ec);
    const auto held = platform::listening_socket_paths(pid);
    return std::find(held.begin(), held.end(), path) != held.end() ||
           (!ec && std::find(held.begin(), held.end(), named) != held.end());
}

inline void close_all(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

class ControlPlaneProgram {
public:
    struct Options {
        std::filesystem::path state_root{};
        // Empty: the program's own choice, run/control-plane.sock under the state root.
        std::filesystem::path socket{};
        // The program's whole environment...
        std::vector<std::string> environment{};
        // ...or, instead, the test's own.
        bool inherit_environment = false;
        // Where its standard output and error are appended; empty: the test's own streams.
        std::filesystem::path log{};
        // Its standard error elsewhere than the log (a full device), or closed.
        std::filesystem::path stderr_file{};
        bool close_stderr = false;
        // Further options, after the state root and the socket.
        std::vector<std::string> arguments{};
        // Resource limits it starts under.
        std::vector<ResourceLimit> limits{};
        // A command line it is started under, which runs the program's own
        // after it (without_proc's); empty: none.
        std::vector<std::string> under{};
        // The program started; empty: the build's own. Another user's run
        // takes others_may_run's.
        std::filesystem::path program{};
    };

    explicit ControlPlaneProgram(Options options) : options_(std::move(options)) {}
    ~ControlPlaneProgram() { stop(); }
    ControlPlaneProgram(const ControlPlaneProgram&) = delete;
    ControlPlaneProgram& operator=(const ControlPlaneProgram&) = delete;

    // Starts the program and waits until it listens on its socket itself and
    // `ready` holds. False when it exited first (its status in exit_status())
    // or the deadline passed: a second program refused beside a running one
    // is never taken for started by the first one's answers.
    bool start(const std::function<bool()>& ready, std::chrono::milliseconds deadline = std::chrono::minutes(2)) {
        stop();
        const std::string program = options_.program.empty() ? std::string(VANDR_CONTROL_PLANE_PROGRAM)
                                                             : options_.program.string();
        std::vector<std::string> argv = {program, "--state-root", options_.state_root.string()};
        if (!options_.socket.empty()) argv.insert(argv.end(), {"--socket", options_.socket.string()});
        argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());
        argv.insert(argv.begin(), options_.under.begin(), options_.under.end());
        pid_ = spawn(argv, {.environment = options_.environment,
                            .inherit_environment = options_.inherit_environment,
                            .stdout_file = options_.log,
                            .stderr_file = options_.stderr_file.empty() ? options_.log : options_.stderr_file,
                            .append = true,
                            .close_stderr = options_.close_stderr,
                            .limits = options_.limits});
        if (pid_ <= 0) return false;
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            if (auto status = wait_exit(pid_, std::chrono::milliseconds(0))) {
                exit_status_ = *status;
                pid_ = -1;
                return false;
            }
            if (holds_listening_socket(pid_, socket()) && ready()) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Starts it and waits until its socket takes a connection: the socket file
    // exists from bind on, a moment before the service listens.
    bool start() {
        return start([this] { return accepts_connections(socket()); });
    }

    static bool accepts_connections(const std::filesystem::path& path) {
        const int fd = connect_unix(path);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }

    // Sends `sig` and waits for the exit, killing it after `grace`; its exit
    // status (the last one when it is no longer running).
    int stop(int sig = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(30)) {
        if (pid_ > 0) exit_status_ = test_support::stop(pid_, sig, grace);
        return exit_status_;
    }

    std::filesystem::path socket() const {
        return options_.socket.empty() ? options_.state_root / "run" / "control-plane.sock" : options_.socket;
    }
    pid_t pid() const { return pid_; }
    int exit_status() const { return exit_status_; }

    // Waits until its log holds `text` (see wait_for_output); false without a log.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds deadline = std::chrono::minutes(2)) const {
        return !options_.log.empty() && test_support::wait_for_output(options_.log, text, deadline);
    }

private:
    Options options_;
    pid_t pid_ = -1;
    int exit_status_ = -1;
};

}  // namespace test_support
