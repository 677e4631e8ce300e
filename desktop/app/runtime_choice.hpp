// The main window's runtime choice (AUTO, or PREFER / PIN with a candidate
// of the public projection), kept in the app-data folder so it survives a
// restart of the window. It is a preference the page offers again, never an
// authority: the service still decides each selection it is sent.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "shell/commands.hpp"

namespace desktop::app {

inline constexpr std::string_view RUNTIME_CHOICE_SCHEMA = "vandr.main-window-runtime-choice.v1";

struct RuntimeChoice {
    std::string schema_version;
    std::string mode;                 // "AUTO", "PREFER" or "PIN"
    std::string selection_reference;  // empty with "AUTO", else "runtime:<id>"
};
JSON_RECORD(RuntimeChoice);

std::filesystem::path runtime_choice_path(const std::filesystem::path& app_data_dir);

// The reason a choice cannot be kept, or nothing.
std::optional<std::string> runtime_choice_refusal(const RuntimeChoice& choice);

// The kept choice; nothing when none was kept. A file that cannot be read
// ("RUNTIME_CHOICE_READ_FAILED": no permission, a folder, a link) or holds no
// valid choice ("RUNTIME_CHOICE_UNREADABLE", or the refusal of the choice it
// holds) is that code, also reported on stderr; the window then starts at AUTO.
std::expected<std::optional<RuntimeChoice>, std::string> load_runtime_choice(const std::filesystem::path& app_data_dir);
std::expected<void, std::string> save_runtime_choice(const std::filesystem::path& app_data_dir, const RuntimeChoice& choice);

// "main_window_runtime_choice_load" and "main_window_runtime_choice_save".
void add_runtime_choice_commands(shell::CommandRegistry& registry);

}  // namespace desktop::app
