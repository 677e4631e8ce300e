// The code assistant's page commands by name, as the desktop's invoke handler
// hands them over: the argument object in, the result's JSON text or the
// rejection text out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "code_assistant/support.hpp"
#include "json/value.hpp"

namespace code_assistant {

// Nothing when the name is not a code-assistant command served here.
std::optional<Outcome<std::string>> invoke_page_command(std::string_view name, const json::Object& arguments);

}  // namespace code_assistant
