// Reads and writes the main window's runtime choice; it never selects a
// runtime itself nor checks the choice against the service.
#include "app/runtime_choice.hpp"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/record_args.hpp"
#include "app/startup.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/store_folder.hpp"

namespace desktop::app {

JSON_RECORD_DEF(RuntimeChoice, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(mode),
    JSON_F(selection_reference));

namespace {

namespace fs = std::filesystem;
namespace pc = platform::contract;

constexpr std::size_t kMaxReferenceBytes = 256;
constexpr std::uint64_t kMaxFileBytes = 4096;

// The choice's folder holds the choice and what a replacement of it left;
// it is the window's own by its name in the window's own data folder, so a
// choice moved aside there (the way on a damaged one is given) stays beside
// the next choice.
constexpr std::string_view kChoiceFile = "runtime-choice.json";
constexpr std::string_view kChoiceFolderEntries[] = {kChoiceFile};
constexpr std::string_view kChoiceFolderTemporaries[] = {".runtime-choice.json.tmp-"};
constexpr pc::StoreEntries kChoiceFolder{kChoiceFolderEntries, kChoiceFolderTemporaries, true};

}  // namespace

fs::path runtime_choice_path(const fs::path& app_data_dir) {
    return app_data_dir / "main-window" / kChoiceFile;
}

std::optional<std::string> runtime_choice_refusal(const RuntimeChoice& c) {
    if (c.schema_version != RUNTIME_CHOICE_SCHEMA) return "RUNTIME_CHOICE_SCHEMA_INVALID";
    if (c.mode != "AUTO" && c.mode != "PREFER" && c.mode != "PIN") return "RUNTIME_CHOICE_MODE_INVALID";
    if (c.selection_reference.size() > kMaxReferenceBytes) return "RUNTIME_CHOICE_REFERENCE_INVALID";
    // AUTO names no candidate; PREFER and PIN name one or none yet.
    const std::string_view prefix = "runtime:";
    if (c.mode == "AUTO" ? !c.selection_reference.empty()
                         : !c.selection_reference.empty() && (!c.selection_reference.starts_with(prefix) ||
                                                              c.selection_reference.size() == prefix.size()))
        return "RUNTIME_CHOICE_REFERENCE_INVALID";
    return std::nullopt;
}

std::expected<std::optional<RuntimeChoice>, std::string> load_runtime_choice(const fs::path& app_data_dir) {
    const fs::path path = runtime_choice_path(app_data_dir);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<RuntimeChoice>{};
    auto text = pc::read_private_file(path, kMaxFileBytes);
    if (!text) {
        std::fprintf(stderr, "vandr-desktop: runtime choice not read: %s\n", text.error().message.c_str());
        return std::unexpected(std::string("RUNTIME_CHOICE_READ_FAILED"));
    }
    auto choice = json::from_text<RuntimeChoice>(*text);
    std::optional<std::string> refused = choice ? runtime_choice_refusal(*choice) : std::optional<std::string>("RUNTIME_CHOICE_UNREADABLE");
    if (refused) {
        std::fprintf(stderr, "vandr-desktop: runtime choice not used: %s\n", refused->c_str());
        return std::unexpected(std::move(*refused));
    }
    return std::optional<RuntimeChoice>(std::move(*choice));
}

std::expected<void, std::string> save_runtime_choice(const fs::path& app_data_dir, const RuntimeChoice& choice) {
    if (auto refused = runtime_choice_refusal(choice)) return std::unexpected(std::move(*refused));
    const fs::path path = runtime_choice_path(app_data_dir);
    // Its place is fixed: a folder there that is not the window's own is
    // refused with the way to clear it, never another folder.
    auto held = pc::make_store_folder_private(path.parent_path(), kChoiceFolder, {});
    if (!held) return std::unexpected("RUNTIME_CHOICE_NOT_SAVED: " + held.error().message);
    auto text = json::to_pretty(choice);
    if (!text) return std::unexpected(std::string("RUNTIME_CHOICE_NOT_SAVED"));
    // Into the folder looked at, never one put at its path since.
    if (auto written = pc::atomic_replace_private_file_at(held->fd.get(), kChoiceFile, *text + "\n"); !written)
        return std::unexpected("RUNTIME_CHOICE_NOT_SAVED: " + written.error().error.message);
    return {};
}

void add_runtime_choice_commands(shell::CommandRegistry& r) {
    // Both touch the app-data folder, so they run on the shell's one worker.
    r.add_text(
        "main_window_runtime_choice_load",
        [](const shell::CommandArgs&) -> shell::TextAnswer {
            auto dir = app_data_dir();
            if (!dir) return std::unexpected(dir.error());
            // A file there that holds no choice is refused with its code, so
            // the window can say which file it could not use.
            auto choice = load_runtime_choice(*dir);
            if (!choice) return std::unexpected(choice.error());
            if (!*choice) return std::string("null");
            return as_text(**choice);
        },
        shell::CommandRegistry::Mode::Async);
    r.add_blocking(
        "main_window_runtime_choice_save",
        [](const shell::CommandArgs& a) -> shell::Answer {
            auto choice = record_arg<RuntimeChoice>("main_window_runtime_choice_save", a, "choice");
            if (!choice) return std::unexpected(choice.error());
            auto dir = app_data_dir();
            if (!dir) return std::unexpected(dir.error());
            if (auto saved = save_runtime_choice(*dir, *choice); !saved) return std::unexpected(saved.error());
            return json::Value();
        });
}

}  // namespace desktop::app
