// A scripted stand-in for the control-plane service: a Unix socket (mode 0600)
// in a private temporary directory, served by one thread that reads each
// request line and writes back whatever the test's script says.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "headless/ipc/protocol.hpp"
#include "temp_dir.hpp"

namespace test_support {

// Binds a listening Unix socket at path with mode 0600; returns its descriptor.
inline int listen_unix(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::chmod(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot listen on " + path.string());
    return fd;
}

struct Reply {
    std::string bytes;                       // written as they stand
    std::chrono::milliseconds delay{0};      // before writing
    bool hold = false;                       // keep the connection until the client hangs up
    std::chrono::milliseconds trickle{0};    // when set: one byte, then this long, and so on
};

// A response line answering the request line given (its request id echoed).
inline std::string answer_line(const std::string& request_line, const std::string& status, json::Value payload,
                               std::optional<headless::ipc::ProtocolError> error = std::nullopt,
                               std::string schema = std::string(headless::ipc::CONTROL_PLANE_RESPONSE_SCHEMA)) {
    auto request = headless::ipc::read_control_plane_request(request_line);
    headless::ipc::ControlPlaneResponse r{std::move(schema), request ? request->request_id : std::string("?"), status,
                                          std::move(payload), std::move(error)};
    return *headless::ipc::write_control_plane_response(r) + "\n";
}

class ScriptedControlPlane {
public:
    using Script = std::function<Reply(const std::string& request_line)>;

    // read_requests false: the service never reads what clients write.
    explicit ScriptedControlPlane(Script script, bool read_requests = true)
        : script_(std::move(script)), read_requests_(read_requests) {
        socket_path_ = dir_.path() / "cp.sock";
        listen_fd_ = listen_unix(socket_path_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedControlPlane() {
        stop_ = true;
        thread_.join();
        ::close(listen_fd_);
    }
    ScriptedControlPlane(const ScriptedControlPlane&) = delete;
    ScriptedControlPlane& operator=(const ScriptedControlPlane&) = delete;

    const std::filesystem::path& dir() const { return dir_.path(); }
    const std::filesystem::path& socket_path() const { return socket_path_; }

    // The bytes each connection sent, once that many connections have ended.
    std::vector<std::string> requests(std::size_t at_least = 0) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::minutes(2), [&] { return received_.size() >= at_least; });
        return received_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            handle(conn);
            ::close(conn);
        }
    }

    void handle(int conn) {
        std::string line;
        if (read_requests_) {
            char buf[65536];
            for (;;) {
                if (!wait_readable(conn)) break;
                ssize_t n = ::recv(conn, buf, sizeof buf, 0);
                if (n <= 0) break;
                line.append(buf, static_cast<std::size_t>(n));
                if (line.find('\n') != std::string::npos) break;
            }
        }
        Reply reply = script_(line);
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        std::string_view out = reply.bytes;
        while (!out.empty() && !stop_) {
            const std::size_t piece = reply.trickle.count() > 0 ? 1 : out.size();
            ssize_t n = ::send(conn, out.data(), piece, MSG_NOSIGNAL);
            if (n <= 0) break;
            out.remove_prefix(static_cast<std::size_t>(n));
            if (reply.trickle.count() > 0) std::this_thread::sleep_for(reply.trickle);
        }
        if (reply.hold) {
            // Silence, without reading, until the client hangs up.
            pollfd p{conn, POLLRDHUP, 0};
            ::poll(&p, 1, 10'000);
        }
        {
            std::lock_guard lock(mu_);
            received_.push_back(std::move(line));
        }
        cv_.notify_all();
    }

    // A client that neither writes nor closes is given up on after a while.
    bool wait_readable(int conn) {
        pollfd p{conn, POLLIN, 0};
        return ::poll(&p, 1, 10'000) > 0;
    }

    TempDir dir_;
    std::filesystem::path socket_path_;
    Script script_;
    bool read_requests_;
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> received_;
};

}  // namespace test_support
