// Text rules shared by the checks of both revisions.
#pragma once

#include <string>
#include <string_view>

namespace vede::model {

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);
// Nothing left after trimming.
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace vede::model
