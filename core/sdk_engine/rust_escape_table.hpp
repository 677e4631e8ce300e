// Code points that the compiler's debug formatting of a string writes as
// \u{...}: non-printable characters and grapheme extenders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdk_engine::detail {

struct EscapeRange {
    std::uint32_t first;
    std::uint32_t last;
};

extern const EscapeRange kUnicodeEscaped[];
extern const std::size_t kUnicodeEscapedCount;

}  // namespace sdk_engine::detail
