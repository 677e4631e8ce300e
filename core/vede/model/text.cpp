/*
 * Trims and compares text and reads whole files under a size bound. trim_unicode walks the text
 * one code point at a time, asks is_unicode_space about each, and returns a view into its
 * argument, which must outlive the result. read_whole_file is independent of the others and
 * returns either the bytes or a short reason.
 */
#include "vede/model/text.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "json/utf8.hpp"
#include "platform/fd_io.hpp"

namespace vede::model {

bool is_unicode_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t first = std::string_view::npos, end = 0, i = 0;
    while (i < s.size()) {
        std::uint32_t cp = 0;
        std::size_t len = json::utf8::decode(s.substr(i), cp);
        // A byte that does not decode counts as one non-space character, so the loop still moves
        // on and the trim keeps the byte.
        if (len == 0) len = 1, cp = 0xFFFD;
        if (!is_unicode_space(cp)) {
            if (first == std::string_view::npos) first = i;
            // Moves past the latest non-space character, so inner spaces stay: for " a b " first
            // is 1 and end is 4, which gives "a b".
            end = i + len;
        }
        i += len;
    }
    if (first == std::string_view::npos) return {};
    return s.substr(first, end - first);
}

}  // namespace vede::model

namespace vede::model {

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
    auto bytes = platform::read_regular_file(path, MAX_INPUT_FILE_BYTES, platform::LastLink::Follow);
    if (bytes) return std::move(*bytes);
    // The caller names the file: this says only what is wrong with it, in
    // the system's words where there are some.
    auto& e = bytes.error();
    if (e.os_error != 0) return std::unexpected(std::string(std::strerror(e.os_error)));
    return std::unexpected(std::move(e.reason));
}

}  // namespace vede::model
