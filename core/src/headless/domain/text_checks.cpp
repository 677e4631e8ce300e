/*
 * Trims Unicode white space from UTF-8 text and builds the blank checks on top of that. Trimming
 * decodes one code point at a time, forwards from the start and then backwards from the end, and
 * stops at the first one that is not white space or cannot be decoded. The results are views into
 * the caller's text, so that text must outlive them.
 */
#include "headless/domain/text_checks.hpp"

#include <cstdint>

namespace headless::domain {

namespace {

bool is_white_space(char32_t c) {
    // A fixed list of code points, so the result does not depend on the locale as std::isspace
    // does.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[i]; returns its length, 0 when not valid UTF-8.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    // Char may be signed; without the cast, bytes from 0x80 up could turn negative and break the
    // comparisons and shifts.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) { cp = c; return 1; }
    // The high bits of the lead byte give the length: 0xE3 is 1110 0011, so 3. A continuation byte
    // such as 0x80 matches no pattern and gives 0.
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // Checked before the loop reads further bytes, so a sequence cut off at the end of the text is
    // refused and not read past.
    if (len == 0 || i + len > s.size()) return 0;
    // Strips the length bits. For E3 80 80 the mask is 0x0F, leaving 3; two shifts by 6 then give
    // 0x3000, the ideographic space.
    cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    return len;
}

// Start of the last code point ending at `end` (exclusive).
std::size_t last_start(std::string_view s, std::size_t end) {
    // Needs end to be at least 1, or the subtraction would wrap; the caller's loop condition
    // guarantees it. The walk goes back over at most three continuation bytes, since a sequence
    // has no more than four bytes.
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        std::size_t n = decode_at(text, begin, cp);
        // The length is tested first, because cp has no meaning when decoding failed and a zero
        // step would loop forever.
        if (n == 0 || !is_white_space(cp)) break;
        begin += n;
    }
    std::size_t end = text.size();
    // Stopping at begin keeps all-blank text from being scanned twice and makes the result empty.
    while (end > begin) {
        std::size_t start = last_start(text, end);
        char32_t cp = 0;
        std::size_t n = decode_at(text, start, cp);
        // The decoded sequence must reach exactly to end. For "x", space, 0x80 the start found is
        // the space at 1 with length 1, but end is 3, so the stray byte stays.
        if (n == 0 || start + n != end || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// A default-constructed view is empty and so counts as blank, which means that a slot the caller
// forgot to fill makes the result false.
bool identifiers_present(const std::array<std::string_view, 15>& values) {
    for (auto v : values) {
        if (is_blank(v)) return false;
    }
    return true;
}

}  // namespace headless::domain
