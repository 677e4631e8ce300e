// One frame on a byte stream: a 4-byte big-endian length, then that many
// bytes of one JSON value. Shared by every client that speaks a framed
// protocol over mutual TLS (customer access, appliance administration).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.hpp"

namespace platform::tls {

// A blocking byte stream used exclusively for one frame operation.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // All of `bytes`, or false (error, time-out, closed).
    virtual bool write_all(std::string_view bytes) = 0;
    // Everything written so far handed to the socket.
    virtual bool flush() = 0;
    // Exactly n bytes, or false (error, time-out, end of stream first).
    virtual bool read_exact(char* dst, std::size_t n) = 0;
};

inline constexpr std::uint64_t MAX_FRAME_BYTES = 1'048'576;

enum class FrameFailure : std::uint8_t {
    CannotSerialize,  // MALFORMED_REQUEST
    OutOfBounds,      // FRAME_TOO_LARGE (also a zero length)
    Network,          // NETWORK_FAILURE
    Malformed,        // MALFORMED_REQUEST
};

// The appliance administration reason code and the fixed message of a failure.
std::string_view frame_reason_code(FrameFailure f);
std::string_view frame_message(FrameFailure f);

// Writes `body` as one frame: 1 <= size <= bound, else nothing is written.
std::expected<void, FrameFailure> write_frame_bytes(ByteStream& stream, std::string_view body, std::uint64_t bound);
// Reads one frame's body: the length must be 1..min(bound, 1 MiB) before any
// byte of the body is read or allocated. Bytes after the body stay unread.
std::expected<std::string, FrameFailure> read_frame_bytes(ByteStream& stream, std::uint64_t bound);

// A record as one frame of compact JSON in declaration order.
template <class T>
std::expected<void, FrameFailure> write_frame(ByteStream& stream, const T& value, std::uint64_t bound) {
    std::string body;
    body.reserve(128);
    json::Error err;
    if (!json::append_compact(value, body, err)) return std::unexpected(FrameFailure::CannotSerialize);
    return write_frame_bytes(stream, body, bound);
}

// A frame's body as one T: one JSON value as UTF-8 text (every byte of it,
// skipped members included), white space around it only.
template <class T>
std::expected<T, FrameFailure> decode_frame(std::string_view body) {
    auto value = json::from_text<T>(body);
    if (!value) return std::unexpected(FrameFailure::Malformed);
    return std::move(*value);
}

// One frame read whole as one T.
template <class T>
std::expected<T, FrameFailure> read_frame(ByteStream& stream, std::uint64_t bound) {
    auto body = read_frame_bytes(stream, bound);
    if (!body) return std::unexpected(body.error());
    return decode_frame<T>(*body);
}

}  // namespace platform::tls
