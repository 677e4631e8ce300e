// The frame codec over an in-memory stream: bounds judged on the length
// before any payload byte is read, and each failure with its code.
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "customer_access/operation.hpp"
#include "platform/tls/frames.hpp"

namespace platform::tls {
namespace {

// Input and output are kept apart: reads advance pos through in, writes append to out. A test that
// wants to read back what it wrote must copy out into in itself.
struct MemoryStream final : ByteStream {
    std::string in;
    std::size_t pos = 0;
    std::string out;
    bool write_all(std::string_view b) override {
        out.append(b);
        return true;
    }
    bool flush() override { return true; }
    bool read_exact(char* dst, std::size_t n) override {
        // A short read fails without consuming anything. The subtraction can't wrap as long as pos
        // stays within in, which the advance below preserves.
        if (in.size() - pos < n) return false;
        std::memcpy(dst, in.data() + pos, n);
        pos += n;
        return true;
    }
};

// Big-endian length prefix: 17 gives 00 00 00 11 and 1'048'577 gives 00 10 00 01. The braces build
// the string from a list of chars, so zero bytes are kept and do not end it.
std::string header(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::expected<customer_access::CustomerAccessOperation, FrameFailure> read_op(const std::string& bytes,
                                                                              std::uint64_t bound) {
    MemoryStream s;
    s.in = bytes;
    return read_frame<customer_access::CustomerAccessOperation>(s, bound);
}

TEST(Frames, ReadRefusesEachMalformedFrameWithItsCode) {
    const std::string body = R"({"type":"HEALTH"})";
    const auto n = static_cast<std::uint32_t>(body.size());
    // The body is 17 bytes, and a bound of exactly 17 is accepted. The next line counts two bytes
    // of trailing whitespace in the length, 19 in all, which is still one valid record.
    EXPECT_TRUE(read_op(header(n) + body, n));
    EXPECT_TRUE(read_op(header(n + 2) + body + " \n", 1'048'576));
    struct Case {
        std::string bytes;
        std::uint64_t bound;
        FrameFailure failure;
    };
    // The row with 1'048'577 carries no payload, so reading on would give Network; OutOfBounds
    // proves the length was judged first, and that a fixed limit holds even under the widest
    // bound. The last two rows deliver all the bytes announced, 34 and 18, but more than one
    // record.
    const std::vector<Case> cases = {
        {header(0), 100, FrameFailure::OutOfBounds},
        {header(n) + body, n - 1, FrameFailure::OutOfBounds},
        {header(1'048'577), UINT64_MAX, FrameFailure::OutOfBounds},
        {header(n).substr(0, 2), 100, FrameFailure::Network},
        {header(n) + body.substr(0, 5), 100, FrameFailure::Network},
        {header(n * 2) + body + body, 100, FrameFailure::Malformed},
        {header(n + 1) + body + "x", 100, FrameFailure::Malformed},
    };
    for (const auto& c : cases) {
        auto r = read_op(c.bytes, c.bound);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.failure);
    }
    EXPECT_EQ(frame_reason_code(FrameFailure::OutOfBounds), "FRAME_TOO_LARGE");
    EXPECT_EQ(frame_message(FrameFailure::OutOfBounds), "remote Admin frame exceeds the bounded size");
    EXPECT_EQ(frame_reason_code(FrameFailure::Network), "NETWORK_FAILURE");
    EXPECT_EQ(frame_message(FrameFailure::Malformed), "remote Admin frame is malformed");
}

TEST(Frames, WriteBoundsTheBodyBeforeAnythingIsSent) {
    // Left at its default, which is written as the HEALTH body below.
    customer_access::CustomerAccessOperation op;
    const std::string body = R"({"type":"HEALTH"})";
    MemoryStream s;
    ASSERT_TRUE(write_frame(s, op, body.size()));
    EXPECT_EQ(s.out, header(static_cast<std::uint32_t>(body.size())) + body);
    MemoryStream refused;
    EXPECT_EQ(write_frame(refused, op, body.size() - 1).error(), FrameFailure::OutOfBounds);
    // Not even the header may have gone out, or the peer would wait for a body that never follows.
    EXPECT_TRUE(refused.out.empty());
    // An empty body is refused although it fits the bound of 10, matching the zero length refused
    // on reading.
    EXPECT_EQ(write_frame_bytes(refused, "", 10).error(), FrameFailure::OutOfBounds);
    // What is written reads back equal.
    s.in = s.out;
    auto back = read_frame<customer_access::CustomerAccessOperation>(s, body.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->v.index(), 0u);
}

}  // namespace
}  // namespace platform::tls
