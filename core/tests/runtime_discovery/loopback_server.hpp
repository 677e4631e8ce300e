// A scripted HTTP peer on 127.0.0.1 for the probe's tests and benchmark: it
// reads each request's head, then answers with the bytes the script gives
// (after an optional delay, or a byte at a time), or holds the connection
// open without a word.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <string_view>
#include <utility>

namespace loopback {

struct Answer {
    std::string bytes;
    std::chrono::milliseconds delay{0};
    bool never_answer = false;
    // When set, the bytes go out one at a time, this long apart.
    std::chrono::milliseconds drip{0};
};

inline std::string http_response(std::string_view status_line, std::string_view body,
                                 std::string_view extra_headers = "") {
    // Content-Length is the byte count of the body. The extra headers run straight into the blank
    // line that ends the head, so each one passed in must end with its own "\r\n".
    return std::string(status_line) + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

class Server {
public:
    // Binds to port 0, so the kernel picks a free port, which getsockname reads back for port().
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns. The script runs on the server's thread, so whatever it captures by reference must
    // outlive the server.
    explicit Server(std::function<Answer(const std::string& request_head)> script) : script_(std::move(script)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 512);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: serve() appends to held_ and polls fd_, so its thread must be joined
    // before held_ is walked and before the socket is closed. The held threads end by themselves
    // once they see stop_.
    ~Server() {
        stop_ = true;
        thread_.join();
        for (auto& t : held_) t.join();
        ::close(fd_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t connections() const { return connections_; }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Connections are answered one after another, so a delay or a drip also holds up the next
    // client. A connection that is never answered moves to a thread of its own, which leaves the
    // loop free to accept others.
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The wait is cut into 20 ms slices so that stop_ is noticed soon even when no client
            // comes.
            if (::poll(&p, 1, 20) != 1) continue;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++connections_;
            std::string head = read_head(client);
            {
                // Stored before the answer goes out, so a client that has its answer will find its
                // request in requests().
                std::lock_guard lock(mutex_);
                requests_.push_back(head);
            }
            Answer answer = script_(head);
            if (answer.never_answer) {
                held_.emplace_back([this, client] {
                    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    ::close(client);
                });
                continue;
            }
            if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
            std::string_view out = answer.bytes;
            while (!out.empty() && !stop_) {
                const std::size_t chunk = answer.drip.count() > 0 ? 1 : out.size();
                // A peer that has hung up gives an error here instead of a SIGPIPE that would end
                // the test process. A short send is carried on by the next turn of the loop.
                ssize_t n = ::send(client, out.data(), chunk, MSG_NOSIGNAL);
                if (n <= 0) break;
                out.remove_prefix(static_cast<std::size_t>(n));
                if (answer.drip.count() > 0) std::this_thread::sleep_for(answer.drip);
            }
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }

    // The request's head, and its body when the head announces one.
    std::string read_head(int client) {
        std::string head;
        char buffer[4096];
        auto more = [&] {
            pollfd p{client, POLLIN, 0};
            // A peer that sends nothing for two seconds, closes or fails ends the reading, and
            // read_head returns what has arrived so far.
            if (::poll(&p, 1, 2000) != 1) return false;
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            head.append(buffer, static_cast<std::size_t>(n));
            return true;
        };
        std::size_t end;
        while ((end = head.find("\r\n\r\n")) == std::string::npos)
            if (!more()) return head;
        std::string lower = head.substr(0, end);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower.find("\r\ncontent-length:");
        // 17 is the length of "\r\ncontent-length:", so parsing begins right after the colon, and
        // strtoul skips the blank. Without the header the length is 0 and the second loop has
        // nothing to wait for.
        const std::size_t length = at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
        while (head.size() < end + 4 + length)
            if (!more()) break;
        return head;
    }

    std::function<Answer(const std::string&)> script_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connections_{0};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> held_;
    std::thread thread_;
};

}  // namespace loopback
