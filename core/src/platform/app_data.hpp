// Where an application keeps its own data for the user: the XDG data
// directory ($XDG_DATA_HOME, else $HOME/.local/share) named after the
// application's identifier. The desktop writes there and the control-plane
// service reads what the desktop's Settings wrote, so both ask here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The main desktop application (vandr-desktop): its Settings keep the
// portable runtime store in its data directory.
inline constexpr std::string_view DESKTOP_APPLICATION_ID = "local.vandr.agent.runtime.surface";

// Nothing when neither variable holds an absolute path.
std::optional<std::filesystem::path> application_data_directory(std::string_view application_id);

// The same under the XDG configuration directory ($XDG_CONFIG_HOME, else
// $HOME/.config).
std::optional<std::filesystem::path> application_config_directory(std::string_view application_id);

// What keeps HOME from naming a folder to keep files under, as this process
// sees it ("HOME is unset", "HOME is empty", "HOME is \"my home\", not an
// absolute path"); nothing when it holds an absolute path. A relative one
// would be taken from wherever the program runs.
std::optional<std::string> home_fault();

// Why application_data_directory (application_config_directory) names
// nothing, both variables as this process sees them: "HOME is unset and
// XDG_DATA_HOME is unset"; empty when it names a folder.
std::string application_data_directory_fault();
std::string application_config_directory_fault();

}  // namespace platform
