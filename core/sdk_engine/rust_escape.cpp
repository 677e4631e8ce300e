#include "sdk_engine/rust_escape.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "sdk_engine/rust_escape_table.hpp"

namespace sdk_engine {
namespace {

// The search finds the first range that starts after cp, so only the range before it can contain
// cp. This needs the table sorted by `first` and free of overlaps.
bool unicode_escaped(std::uint32_t cp) {
    const auto* begin = detail::kUnicodeEscaped;
    const auto* end = begin + detail::kUnicodeEscapedCount;
    const auto* it = std::upper_bound(begin, end, cp,
                                      [](std::uint32_t c, const detail::EscapeRange& r) { return c < r.first; });
    return it != begin && cp <= (it - 1)->last;
}

// Decodes one scalar value; false on malformed UTF-8 (overlongs, surrogates included).
bool next_scalar(std::string_view s, std::size_t& i, std::uint32_t& cp, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t min = 0;
    if (b < 0x80) { cp = b; len = 1; return true; }
    if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; min = 0x10000; }
    else return false;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    // `min` rejects overlong forms: the bytes C0 80 decode to 0, below the 0x80 that two bytes
    // must reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    return true;
}

}  // namespace

std::optional<std::string> rust_string_literal(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = 0;
        std::size_t len = 0;
        if (!next_scalar(s, i, cp, len)) return std::nullopt;
        switch (cp) {
            case 0: out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (unicode_escaped(cp)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buf;
                } else {
                    out.append(s.substr(i, len));
                }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

}  // namespace sdk_engine
