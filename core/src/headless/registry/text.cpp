/*
 * Decides what counts as blank text and what has the form of a digest. Trimming moves over whole
 * UTF-8 characters from both ends, with one decoder for both directions, and stops at the first
 * that is malformed or not white space. The result is a view into the caller's buffer and must not
 * outlive it.
 */
#include "headless/registry/text.hpp"

#include <cstdint>

namespace headless::registry {

namespace {

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the UTF-8 character starting at `i`; returns its length, 0 when malformed.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    // The high bits of the lead byte give the length; a continuation byte such as 0x80 matches no
    // pattern and yields 0.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cb = static_cast<std::uint8_t>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E3 80 80 gives 0x3, then 0xC0, then 0x3000, which
        // is white space.
        c = (c << 6) | (cb & 0x3F);
    }
    out = c;
    return len;
}

// Start of the UTF-8 character that ends just before `end`.
std::size_t char_start_before(std::string_view s, std::size_t end) {
    // Needs `end` above zero, or the subtraction wraps; the caller's loop condition sees to that.
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
    return i;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        const std::size_t len = decode_at(text, begin, c);
        if (len == 0 || !is_white_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = char_start_before(text, end);
        char32_t c = 0;
        const std::size_t len = decode_at(text, start, c);
        // The decoded character must finish exactly at `end`; otherwise stray continuation bytes
        // would be cut off together with a shorter character before them.
        if (len == 0 || start + len != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool is_lower_sha256_digest(std::string_view text) {
    constexpr std::string_view prefix = "sha256:";
    if (text.size() != prefix.size() + 64 || !text.starts_with(prefix)) return false;
    for (char c : text.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace headless::registry
