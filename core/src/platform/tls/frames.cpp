// Frame codec: bounds are judged on the length before anything is read or
// sent, so a peer can never make us allocate more than the bound.
#include "platform/tls/frames.hpp"

namespace platform::tls {

// Coarser than frame_message: a frame that cannot be serialized shares its code with a malformed
// one, through the return after the switch.
std::string_view frame_reason_code(FrameFailure f) {
    switch (f) {
        case FrameFailure::OutOfBounds: return "FRAME_TOO_LARGE";
        case FrameFailure::Network: return "NETWORK_FAILURE";
        case FrameFailure::CannotSerialize:
        case FrameFailure::Malformed: break;
    }
    return "MALFORMED_REQUEST";
}

std::string_view frame_message(FrameFailure f) {
    switch (f) {
        case FrameFailure::CannotSerialize: return "remote Admin frame cannot be serialized";
        case FrameFailure::OutOfBounds: return "remote Admin frame exceeds the bounded size";
        case FrameFailure::Network: return "remote Admin network operation failed";
        case FrameFailure::Malformed: break;
    }
    return "remote Admin frame is malformed";
}

std::expected<void, FrameFailure> write_frame_bytes(ByteStream& stream, std::string_view body, std::uint64_t bound) {
    const std::uint64_t length = body.size();
    // The last test matters when the caller's bound is wider than four bytes can state: the header
    // would otherwise carry a truncated length.
    if (length < 1 || length > bound || length > 0xFFFF'FFFFull) return std::unexpected(FrameFailure::OutOfBounds);
    // Big-endian, as read_frame_bytes decodes it: a body of 300 bytes is announced as 00 00 01 2C.
    const char header[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                            static_cast<char>(length >> 8), static_cast<char>(length)};
    // A failure here may come after part of the frame has gone out, so the stream can't be taken
    // to stand at a frame boundary.
    if (!stream.write_all(std::string_view(header, 4)) || !stream.write_all(body) || !stream.flush())
        return std::unexpected(FrameFailure::Network);
    return {};
}

std::expected<std::string, FrameFailure> read_frame_bytes(ByteStream& stream, std::uint64_t bound) {
    // Unsigned, so a byte such as 0xC8 widens to 200 and is not sign-extended into the higher bits
    // of the length.
    unsigned char header[4];
    if (!stream.read_exact(reinterpret_cast<char*>(header), 4)) return std::unexpected(FrameFailure::Network);
    const std::uint64_t length = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) |
                                 (std::uint64_t{header[2]} << 8) | std::uint64_t{header[3]};
    // Refused with the body still unread: another read on this stream would take body bytes for a
    // header.
    if (length == 0 || length > MAX_FRAME_BYTES || length > bound) return std::unexpected(FrameFailure::OutOfBounds);
    std::string body(static_cast<std::size_t>(length), '\0');
    if (!stream.read_exact(body.data(), body.size())) return std::unexpected(FrameFailure::Network);
    return body;
}

}  // namespace platform::tls
