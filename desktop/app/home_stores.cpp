// The paths only: each store's own reader says what is wrong with it.
#include "app/home_stores.hpp"

#include <expected>

#include "ai_settings_runtime/portable_store.hpp"
#include "ai_settings_runtime/runtime_truth.hpp"
#include "ai_settings_runtime/store.hpp"
#include "app/record_args.hpp"
#include "app/runtime_choice.hpp"
#include "app/startup.hpp"

namespace desktop::app {

JSON_RECORD_DEF(HomeStorePaths, json::Unknown::Refuse,
    JSON_F(application_data_directory),
    JSON_F(ai_settings_store),
    JSON_F(ai_settings_journal),
    JSON_F(runtime_truth_store),
    JSON_F(portable_runtime_store),
    JSON_F(portable_runtime_log),
    JSON_F(runtime_choice));

HomeStorePaths home_store_paths(const std::filesystem::path& app_data_dir) {
    namespace rt = ai_settings_runtime;
    const auto text = [](const std::filesystem::path& p) { return rt::path_display_text(p); };
    HomeStorePaths paths;
    paths.application_data_directory = text(app_data_dir);
    paths.ai_settings_store = text(rt::settings_store_path(app_data_dir));
    paths.ai_settings_journal = text(rt::settings_mutation_log_path(app_data_dir));
    paths.runtime_truth_store = text(rt::runtime_truth_store_path(app_data_dir));
    paths.portable_runtime_store = text(rt::portable_runtime_store_path(app_data_dir));
    paths.portable_runtime_log = text(rt::portable_runtime_mutation_log_path(app_data_dir));
    paths.runtime_choice = text(runtime_choice_path(app_data_dir));
    return paths;
}

void add_home_store_commands(shell::CommandRegistry& r) {
    // Opens no store, but finding the directory looks at the file system:
    // off the window's thread, as every command of that directory.
    r.add_text(
        "home_store_paths",
        [](const shell::CommandArgs&) -> shell::TextAnswer {
            auto dir = app_data_dir();
            if (!dir) return std::unexpected(dir.error());
            return as_text(home_store_paths(*dir));
        },
        on_worker);
}

}  // namespace desktop::app
