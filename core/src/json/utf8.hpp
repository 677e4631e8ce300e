// Minimal UTF-8 checks used by byte readers and writers of paths, the check
// of whole texts taken from outside, and the lossy conversion of bytes to text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace json::utf8 {

// Length of the well-formed UTF-8 sequence at the start of s (0 if malformed),
// with its code point in cp.
inline std::size_t decode(std::string_view s, std::uint32_t& cp) {
    if (s.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) { cp = c; return 1; }
    if (c < 0xC2) return 0;
    if (c < 0xE0) {
        if (s.size() < 2 || (b(1) & 0xC0) != 0x80) return 0;
        cp = ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu);
        return 2;
    }
    if (c < 0xF0) {
        if (s.size() < 3 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
        cp = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
        return 3;
    }
    if (c < 0xF5) {
        if (s.size() < 4 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80 || (b(3) & 0xC0) != 0x80) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
        cp = ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
        return 4;
    }
    return 0;
}

inline bool valid(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // ASCII run, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            __builtin_memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
        std::uint32_t cp;
        std::size_t len = decode(s.substr(i), cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Offset of the first byte of `s` that begins no well-formed sequence, or
// npos when all of `s` is UTF-8. A whole text from outside is checked here:
// simdjson's validator passes over it at memory speed, and only a text that
// fails is walked again to find the byte.
std::size_t first_invalid(std::string_view s);

// The longest start of `s` of at most `max_bytes` bytes that does not end
// inside a character (for valid text; invalid bytes count as characters).
inline std::string_view prefix(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    std::size_t n = max_bytes;
    // Back over continuation bytes to the start of the character cut through.
    for (std::size_t back = 0; n > 0 && back < 3 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++back) --n;
    return s.substr(0, n);
}

// Bytes at the start of `s` (not a well-formed sequence) that one replacement
// character stands for: the lead byte and the continuation bytes that could
// still have completed it.
inline std::size_t invalid_subpart(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(s[i])); };
    const unsigned lead = b(0);
    std::size_t width = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
    if (width == 1 || s.size() < 2) return 1;
    unsigned lo = 0x80, hi = 0xBF;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
    if (b(1) < lo || b(1) > hi) return 1;
    std::size_t n = 2;
    while (n < width && n < s.size() && (b(n) & 0xC0) == 0x80) ++n;
    return n;
}

// The bytes as UTF-8 text: each maximal invalid subpart becomes one U+FFFD,
// the usual replacement, so any careful UTF-8 reader gets the same text.
inline std::string lossy(std::string_view rest) {
    std::string out;
    out.reserve(rest.size());
    while (!rest.empty()) {
        std::uint32_t cp = 0;
        if (std::size_t len = decode(rest, cp); len != 0) {
            out.append(rest.substr(0, len));
            rest.remove_prefix(len);
            continue;
        }
        out += "\xEF\xBF\xBD";
        rest.remove_prefix(invalid_subpart(rest));
    }
    return out;
}

}  // namespace json::utf8
