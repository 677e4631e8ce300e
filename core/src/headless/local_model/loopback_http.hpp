// One HTTP/1.1 exchange with a runtime on this machine's loopback interface:
// a JSON POST or a GET, bounded by a deadline and by the size of the answer it keeps.
// libcurl does the framing; nothing but a loopback address literal is ever
// connected to (no name look-up, no proxy, no redirect followed).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace headless::local_model {

struct LoopbackEndpoint {
    bool ipv6 = false;  // ::1, else 127.0.0.1
    std::uint16_t port = 0;
    // "http://127.0.0.1:11434" and the like, as given.
    std::string text;
};

// "http://127.0.0.1:PORT", "http://[::1]:PORT" or "http://localhost:PORT"
// (taken as 127.0.0.1), with an optional trailing "/"; nothing else.
std::optional<LoopbackEndpoint> parse_loopback_endpoint(std::string_view url);

struct HttpAnswer {
    int status = 0;
    std::string body;
};

enum class HttpFailure {
    Unreachable,  // nothing took the connection
    Timeout,      // the deadline passed first
    Dropped,      // the connection ended before a whole answer
    TooLarge,     // the answer's body passed the limit
    Malformed,    // not an HTTP/1.x answer
    Cancelled,    // the service is stopping
};

struct HttpError {
    HttpFailure kind{};
    // Whether the request's bytes were all written before it failed.
    bool request_sent = false;
    std::string detail;
    // The bytes of an answer that arrived before it failed, read as HTTP
    // (its status line and headers, each line whole, and its body): 0 where
    // nothing of one came (the runtime closed the connection without
    // answering, or text that is not HTTP came).
    std::uint64_t answer_bytes = 0;
};

// POSTs `body` as application/json to `path` and reads the whole answer
// (Content-Length, chunked, or up to the end of the connection). `cancel`,
// when set, is looked at about once a second at the least.
std::expected<HttpAnswer, HttpError> post_json(const LoopbackEndpoint& endpoint, std::string_view path,
                                               std::string_view body, std::chrono::steady_clock::time_point deadline,
                                               std::size_t max_body_bytes, const std::atomic<bool>* cancel = nullptr);

// GETs `path`, asking for JSON, and reads the whole answer as above.
std::expected<HttpAnswer, HttpError> get_json(const LoopbackEndpoint& endpoint, std::string_view path,
                                              std::chrono::steady_clock::time_point deadline, std::size_t max_body_bytes,
                                              const std::atomic<bool>* cancel = nullptr);

}  // namespace headless::local_model
