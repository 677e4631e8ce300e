// One plain HTTP/1.1 GET over a TCP socket: the name resolved by the
// platform's resolver (no time-out of its own), only the first address tried,
// then the connect, and the request with its whole answer, each bounded by
// the same time-out however the endpoint spaces out its bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace network_runtime_discovery {

enum class HttpGetFailure : std::uint8_t {
    Resolve,  // the name does not resolve to any address
    Connect,
    TimeoutConfiguration,
    Write,
    Read,
};

struct HttpGetRequest {
    std::string host;
    std::uint16_t port = 0;
    std::string request;  // the exact bytes to send
    std::chrono::milliseconds timeout{0};
    std::size_t maximum_bytes = 0;  // at most this many plus one are read
};

struct HttpGetExchange {
    std::string address;   // the address connected to
    std::string response;  // status line, headers and body as received
};

std::expected<HttpGetExchange, HttpGetFailure> http_get(const HttpGetRequest& request);

}  // namespace network_runtime_discovery
