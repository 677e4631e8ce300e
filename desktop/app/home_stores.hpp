// Where the stores of the person's home that the windows read and write
// stand, as text, so a window that cannot read one names the very file; and
// the command that answers them. Nothing here opens a store.
#pragma once

#include <filesystem>
#include <string>

#include "json/record.hpp"
#include "shell/commands.hpp"

namespace desktop::app {

struct HomeStorePaths {
    std::string application_data_directory;
    std::string ai_settings_store;
    std::string ai_settings_journal;
    std::string runtime_truth_store;
    std::string portable_runtime_store;
    std::string portable_runtime_log;
    std::string runtime_choice;
};
JSON_RECORD(HomeStorePaths);

HomeStorePaths home_store_paths(const std::filesystem::path& app_data_dir);

// "home_store_paths": the paths of this process's application data directory.
void add_home_store_commands(shell::CommandRegistry& registry);

}  // namespace desktop::app
