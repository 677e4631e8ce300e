/*
 * Sends a prepared request over a fresh TCP connection and gathers the answer until the peer
 * closes or the byte cap is reached. The stages depend on each other: the resolved address sets
 * the socket's family, the connect runs non-blocking so it can be bounded, and only then do the
 * send and receive loops start, sharing one deadline. Each stage has its own failure value, and a
 * failure drops the bytes gathered so far. The socket is held in a UniqueFd, so no return path
 * closes it by hand.
 */
#include "network_runtime_discovery/http_get.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/fd_io.hpp"
#include "platform/unique_fd.hpp"

namespace network_runtime_discovery {

namespace {

struct ResolvedAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Copies the address out of the list, so the result stays usable after resolve frees that list.
// sockaddr_storage is large enough for the address of either IP family.
std::optional<ResolvedAddress> first_address(addrinfo* list) {
    if (list == nullptr) return std::nullopt;
    ResolvedAddress a;
    std::memcpy(&a.storage, list->ai_addr, list->ai_addrlen);
    a.length = list->ai_addrlen;
    return a;
}

std::optional<ResolvedAddress> resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service argument is a decimal port, so no service name lookup is wanted.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return std::nullopt;
    auto first = first_address(list);
    ::freeaddrinfo(list);
    return first;
}

// A family other than AF_INET is read as IPv6. The buffer fits the longest IPv6 text with its
// terminator, and its zero fill gives an empty string if inet_ntop fails.
std::string address_text(const ResolvedAddress& a) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (a.storage.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr, buffer, sizeof buffer);
    } else {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr, buffer, sizeof buffer);
    }
    return buffer;
}

// On success the socket has its original flags back. On failure it may still be non-blocking, so
// the caller must drop it rather than reuse it.
bool connect_within(int fd, const ResolvedAddress& a, std::chrono::milliseconds timeout) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready != 1) return false;
        int error = 0;
        socklen_t len = sizeof error;
        // Writability only says that the attempt has ended; a refused connection wakes poll too.
        // SO_ERROR holds the real outcome.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

bool set_timeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The remainder goes into microseconds: 1500 ms becomes tv_sec 1 and tv_usec 500000.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace

std::expected<HttpGetExchange, HttpGetFailure> http_get(const HttpGetRequest& request) {
    auto address = resolve(request.host, request.port);
    if (!address) return std::unexpected(HttpGetFailure::Resolve);
    HttpGetExchange exchange;
    exchange.address = address_text(*address);
    platform::UniqueFd socket(::socket(address->storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0 || !connect_within(socket.get(), *address, request.timeout)) {
        return std::unexpected(HttpGetFailure::Connect);
    }
    if (!set_timeouts(socket.get(), request.timeout)) return std::unexpected(HttpGetFailure::TimeoutConfiguration);

    // The request and the whole answer within the time-out: an endpoint that
    // spaces out its bytes cannot hold the probe past it.
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    std::string_view pending = request.request;
    while (!pending.empty()) {
        if (platform::wait_ready(socket.get(), POLLOUT, deadline) != 0) return std::unexpected(HttpGetFailure::Write);
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
        // process. MSG_DONTWAIT keeps a false readiness report from blocking past the deadline:
        // EAGAIN leads back to the wait.
        const ssize_t sent = ::send(socket.get(), pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (sent <= 0) return std::unexpected(HttpGetFailure::Write);
        // send may take only part of the data, so the loop goes on with the rest.
        pending.remove_prefix(static_cast<std::size_t>(sent));
    }

    // One byte beyond the maximum lets the caller tell a full answer from an oversized one: with a
    // maximum of 1000, a size of 1001 means too large.
    const std::size_t limit = request.maximum_bytes + 1;
    char buffer[16384];
    while (exchange.response.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - exchange.response.size());
        if (platform::wait_ready(socket.get(), POLLIN, deadline) != 0) return std::unexpected(HttpGetFailure::Read);
        const ssize_t got = ::recv(socket.get(), buffer, want, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return std::unexpected(HttpGetFailure::Read);
        // A zero-byte read is the peer's orderly close, taken here as the end of the answer.
        if (got == 0) break;
        exchange.response.append(buffer, static_cast<std::size_t>(got));
    }
    return exchange;
}

}  // namespace network_runtime_discovery
