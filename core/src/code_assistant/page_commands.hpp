// The code assistant's page commands by name, as the desktop's invoke handler
// hands them over: the argument object in, the result's JSON text or the
// rejection text out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "code_assistant/audit_history.hpp"
#include "code_assistant/support.hpp"
#include "json/value.hpp"

namespace code_assistant {

// Nothing when the name is not a code-assistant command served here.
std::optional<Outcome<std::string>> invoke_page_command(std::string_view name, const json::Object& arguments);

// The commands that also need the application's directories, asked for only
// when a step reaches them: its data directory (the two audit-history
// commands) and its configuration directory (code_assistant_get_execution_state,
// for the record of the spent provider call); every other name goes to
// invoke_page_command.
std::optional<Outcome<std::string>> invoke_page_command(std::string_view name, const json::Object& arguments,
                                                        const audit_history::AppDataDir& app_data_dir,
                                                        const audit_history::AppDataDir& app_config_dir);

}  // namespace code_assistant
