// Start-up facts of vandr-desktop, fixed before any window exists: the task
// app-data root (local validation runs only) and the control-plane endpoint.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_data.hpp"

namespace desktop::app {

// The application identifier; the app-data directory is named after it.
inline constexpr std::string_view DESKTOP_APPLICATION_ID = platform::DESKTOP_APPLICATION_ID;

struct TaskAppDataRoot {
    std::filesystem::path path;
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t uid = 0;
};

// The environment start-up reads, in the order it reads it.
struct StartupEnvironment {
    std::optional<std::string> mode;  // VUZEDUDU_LOCAL_RC_TASK_APP_DATA_MODE
    std::optional<std::string> tmpdir;
    std::optional<std::string> home;
    static StartupEnvironment from_process();
};

struct TaskAppDataDecision {
    std::optional<TaskAppDataRoot> root;  // none: the platform's app-data directory
    std::optional<std::string> record_line;  // the line to print in validation mode
};

// The directory check: absolute, UTF-8, canonical as given, a directory.
std::expected<std::filesystem::path, std::string> require_canonical_directory(const std::filesystem::path& path);

// Decides the task app-data root; the error is the code after "Vandr task app data: ".
std::expected<TaskAppDataDecision, std::string> decide_task_app_data(const std::vector<std::string>& args,
                                                                    const StartupEnvironment& env);

// The refusal of a task app-data root as the program says it: its code and
// what the validation mode takes instead.
std::string task_app_data_refusal(std::string_view code);

// The control-plane socket: "--control-plane-socket" with an absolute value,
// else the user's default socket; the error is the text after "Vandr local endpoint: ".
std::expected<std::filesystem::path, std::string> resolve_endpoint(const std::vector<std::string>& args);

// The arguments after the program that the window does not take, in their
// order: all but --control-plane-socket and its value, --automation, and the
// local validation mode's root option and its value.
std::vector<std::string> skipped_arguments(const std::vector<std::string>& args);

// The process-wide cells, each set once.
std::expected<void, std::string> set_task_app_data_root(std::optional<TaskAppDataRoot> root);
std::expected<void, std::string> set_control_plane_endpoint(std::filesystem::path endpoint);
std::expected<std::filesystem::path, std::string> control_plane_endpoint();

// The refusal `code` of a store kept in the person's data (or configuration)
// folder when neither HOME nor the XDG variable names one: "CODE: HOME is
// unset and XDG_DATA_HOME is unset, so the folder where vandr-desktop keeps
// `kept` is unknown; " and the way on, a start with HOME set.
enum class UserFolder { Data, Config };
std::string user_folder_unknown(std::string_view code, UserFolder folder, std::string_view kept);

// The platform's app-data directory of the application, whatever the task
// root; APP_DATA_PATH_UNRESOLVED, saying why, when there is none.
std::expected<std::filesystem::path, std::string> platform_app_data_dir(std::string_view application_id);

// The app-data directory of this process, the root's identity re-proved.
std::expected<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view application_id);
// The same, of the main desktop application.
std::expected<std::filesystem::path, std::string> app_data_dir();

// The application's configuration directory: $XDG_CONFIG_HOME/<id>, else
// ~/.config/<id>. The task app-data root of local validation runs does not
// move it.
std::expected<std::filesystem::path, std::string> platform_app_config_dir(std::string_view application_id);
std::expected<std::filesystem::path, std::string> app_config_dir();

// Where published reports and the distribution profile are looked up:
// VANDR_GUI_ROOT when set (even empty), else "Resources" beside the
// program's folder, else ".". Never fails.
std::filesystem::path gui_root();
// The same rule over given inputs: the variable's value and the program's path.
std::filesystem::path gui_root_from(const char* variable, const std::filesystem::path& executable);

}  // namespace desktop::app
