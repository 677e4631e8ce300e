#include "vede/model/text.hpp"

#include <cstdint>

#include "json/utf8.hpp"

namespace vede::model {

namespace {

bool unicode_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
    std::size_t first = std::string_view::npos, end = 0, i = 0;
    while (i < s.size()) {
        std::uint32_t cp = 0;
        std::size_t len = json::utf8::decode(s.substr(i), cp);
        if (len == 0) len = 1, cp = 0xFFFD;
        if (!unicode_space(cp)) {
            if (first == std::string_view::npos) first = i;
            end = i + len;
        }
        i += len;
    }
    if (first == std::string_view::npos) return {};
    return s.substr(first, end - first);
}

}  // namespace vede::model
