/*
 * Finds where a text stops being UTF-8: for the bytes 61 C3 28 the walk passes 61 and answers 1,
 * the lead byte's offset.
 */
#include "json/utf8.hpp"

#include <simdjson.h>

namespace json::utf8 {

std::size_t first_invalid(std::string_view s) {
    if (simdjson::validate_utf8(s.data(), s.size())) return std::string_view::npos;
    std::size_t i = 0;
    while (i < s.size()) {
        std::uint32_t cp = 0;
        const std::size_t len = decode(s.substr(i), cp);
        if (len == 0) return i;
        i += len;
    }
    return std::string_view::npos;
}

}  // namespace json::utf8
