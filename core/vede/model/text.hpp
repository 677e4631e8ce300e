// Text rules shared by the checks of both revisions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vede::model {

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);
// Nothing left after trimming.
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// Equal when equal after turning ASCII A-Z to a-z; other bytes must match.
bool ascii_iequals(std::string_view a, std::string_view b);
bool is_unicode_space(std::uint32_t code_point);

}  // namespace vede::model

namespace vede::model {

// Request, manifest, snapshot and baseline files are read whole; the bound
// keeps a file that never ends (a device, a runaway export) out of memory.
inline constexpr std::uint64_t MAX_INPUT_FILE_BYTES = std::uint64_t(256) << 20;

// The whole regular file, or what is wrong with it (the caller names the file).
std::expected<std::string, std::string> read_whole_file(const std::string& path);

}  // namespace vede::model
