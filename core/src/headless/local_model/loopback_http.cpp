#include "headless/local_model/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/unique_fd.hpp"

namespace headless::local_model {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// How often a wait looks at the cancellation flag.
constexpr std::chrono::milliseconds kSlice{100};

std::unexpected<HttpError> fail(HttpFailure kind, bool sent, std::string detail) {
    return std::unexpected(HttpError{kind, sent, std::move(detail)});
}

enum class Wait { Ready, Timeout, Cancelled };

Wait wait_for(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    for (;;) {
        if (cancel != nullptr && cancel->load()) return Wait::Cancelled;
        const auto now = Clock::now();
        if (now >= deadline) return Wait::Timeout;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()));
        if (n > 0) return Wait::Ready;
        if (n < 0 && errno != EINTR) return Wait::Ready;  // the next call reports the error
    }
}

std::unexpected<HttpError> waited(Wait w, bool sent) {
    return w == Wait::Cancelled ? fail(HttpFailure::Cancelled, sent, "the service is stopping")
                                : fail(HttpFailure::Timeout, sent, "no whole answer before the deadline");
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

struct Head {
    int status = 0;
    bool chunked = false;
    std::optional<std::size_t> content_length;
};

std::optional<Head> parse_head(std::string_view head) {
    Head h;
    const std::size_t eol = head.find("\r\n");
    const std::string_view status_line = head.substr(0, eol);
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ') return std::nullopt;
    const std::string_view code = status_line.substr(9, 3);
    if (std::from_chars(code.data(), code.data() + 3, h.status).ec != std::errc{} || h.status < 100 || h.status > 599)
        return std::nullopt;
    std::size_t at = eol == std::string_view::npos ? head.size() : eol + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(at, end - at);
        at = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) h.chunked = true;
        if (name == "content-length") {
            std::size_t n = 0;
            if (std::from_chars(value.data(), value.data() + value.size(), n).ec != std::errc{}) return std::nullopt;
            h.content_length = n;
        }
    }
    return h;
}

enum class Chunks { Complete, More, Bad };

// Decodes a chunked body from the start; `out` holds what is decoded so far.
Chunks decode_chunked(std::string_view raw, std::string& out) {
    out.clear();
    std::size_t at = 0;
    for (;;) {
        const std::size_t eol = raw.find("\r\n", at);
        if (eol == std::string_view::npos) return Chunks::More;
        std::string_view size_text = raw.substr(at, eol - at);
        if (auto semi = size_text.find(';'); semi != std::string_view::npos) size_text = size_text.substr(0, semi);
        size_text = trim(size_text);
        std::size_t size = 0;
        if (size_text.empty() ||
            std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16).ec != std::errc{})
            return Chunks::Bad;
        at = eol + 2;
        if (size == 0) return Chunks::Complete;  // trailers are not read
        if (raw.size() < at + size + 2) {
            out.append(raw.substr(at, std::min(size, raw.size() - at)));
            return Chunks::More;
        }
        out.append(raw.substr(at, size));
        at += size + 2;
    }
}

}  // namespace

std::optional<LoopbackEndpoint> parse_loopback_endpoint(std::string_view url) {
    LoopbackEndpoint e;
    e.text = std::string(url);
    if (!url.starts_with("http://")) return std::nullopt;
    url.remove_prefix(7);
    if (url.ends_with("/")) url.remove_suffix(1);
    std::string_view port;
    if (url.starts_with("127.0.0.1:")) {
        port = url.substr(10);
    } else if (url.starts_with("localhost:")) {
        port = url.substr(10);
    } else if (url.starts_with("[::1]:")) {
        e.ipv6 = true;
        port = url.substr(6);
    } else {
        return std::nullopt;
    }
    unsigned value = 0;
    if (port.empty() || port.size() > 5 ||
        std::from_chars(port.data(), port.data() + port.size(), value).ec != std::errc{} ||
        std::to_string(value).size() != port.size() || value == 0 || value > 65535)
        return std::nullopt;
    e.port = static_cast<std::uint16_t>(value);
    return e;
}

std::expected<HttpAnswer, HttpError> post_json(const LoopbackEndpoint& endpoint, std::string_view path,
                                               std::string_view body, Clock::time_point deadline,
                                               std::size_t max_body_bytes, const std::atomic<bool>* cancel) {
    platform::UniqueFd fd(::socket(endpoint.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return fail(HttpFailure::Unreachable, false, std::string("socket: ") + std::strerror(errno));
    int rc = 0;
    if (endpoint.ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(endpoint.port);
        a.sin6_addr = in6addr_loopback;
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(endpoint.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 && errno != EINPROGRESS)
        return fail(HttpFailure::Unreachable, false, endpoint.text + ": " + std::strerror(errno));
    if (rc != 0) {
        if (auto w = wait_for(fd.get(), POLLOUT, deadline, cancel); w != Wait::Ready) return waited(w, false);
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) return fail(HttpFailure::Unreachable, false, endpoint.text + ": " + std::strerror(err));
    }

    std::string request = "POST " + std::string(path) + " HTTP/1.1\r\nHost: " +
                          (endpoint.ipv6 ? std::string("[::1]") : std::string("127.0.0.1")) + ":" +
                          std::to_string(endpoint.port) +
                          "\r\nContent-Type: application/json\r\nAccept: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    request.append(body);
    std::string_view rest = request;
    while (!rest.empty()) {
        const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto w = wait_for(fd.get(), POLLOUT, deadline, cancel); w != Wait::Ready) return waited(w, false);
            continue;
        }
        return fail(HttpFailure::Dropped, false, std::string("sending: ") + std::strerror(errno));
    }

    std::string raw;
    std::optional<Head> head;
    std::size_t body_at = 0;
    std::string decoded;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto w = wait_for(fd.get(), POLLIN, deadline, cancel); w != Wait::Ready) return waited(w, true);
            continue;
        }
        if (n < 0) return fail(HttpFailure::Dropped, true, std::string("receiving: ") + std::strerror(errno));
        const bool ended = n == 0;
        raw.append(buf, static_cast<std::size_t>(n));
        if (!head) {
            const std::size_t end = raw.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (raw.size() > kMaxHeaderBytes) return fail(HttpFailure::Malformed, true, "header block too long");
                if (ended)
                    return fail(raw.empty() ? HttpFailure::Dropped : HttpFailure::Malformed, true,
                                raw.empty() ? "the connection closed without an answer" : "answer ended in its header");
                continue;
            }
            head = parse_head(std::string_view(raw).substr(0, end));
            if (!head) return fail(HttpFailure::Malformed, true, "not an HTTP/1.x answer");
            body_at = end + 4;
            if (head->content_length && *head->content_length > max_body_bytes)
                return fail(HttpFailure::TooLarge, true, "answer of " + std::to_string(*head->content_length) + " bytes");
        }
        const std::string_view received = std::string_view(raw).substr(body_at);
        if (head->chunked) {
            const Chunks c = decode_chunked(received, decoded);
            if (c == Chunks::Bad) return fail(HttpFailure::Malformed, true, "chunked body invalid");
            if (decoded.size() > max_body_bytes || received.size() > 2 * max_body_bytes + kMaxHeaderBytes)
                return fail(HttpFailure::TooLarge, true, "answer over " + std::to_string(max_body_bytes) + " bytes");
            if (c == Chunks::Complete) return HttpAnswer{head->status, std::move(decoded)};
        } else if (head->content_length) {
            if (received.size() >= *head->content_length)
                return HttpAnswer{head->status, std::string(received.substr(0, *head->content_length))};
        } else if (received.size() > max_body_bytes) {
            return fail(HttpFailure::TooLarge, true, "answer over " + std::to_string(max_body_bytes) + " bytes");
        } else if (ended) {
            return HttpAnswer{head->status, std::string(received)};
        }
        if (ended) return fail(HttpFailure::Dropped, true, "the connection closed in the middle of the answer");
    }
}

}  // namespace headless::local_model
