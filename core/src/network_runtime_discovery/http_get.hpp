// One plain HTTP/1.1 GET over a TCP socket: name resolution, the connect,
// and the request with its whole answer, each bounded by the same time-out;
// only the first resolved address is tried, and only when the caller accepts it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace network_runtime_discovery {

enum class HttpGetFailure : std::uint8_t {
    Resolve,         // no address, or resolution did not finish in time
    AddressRefused,  // the caller refused the resolved address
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
    // Sees the address about to be connected, as text; false stops before connecting.
    std::function<bool(std::string_view address)> address_allowed;
};

struct HttpGetExchange {
    std::string address;   // the address connected to
    std::string response;  // status line, headers and body as received
};

std::expected<HttpGetExchange, HttpGetFailure> http_get(const HttpGetRequest& request);

}  // namespace network_runtime_discovery
