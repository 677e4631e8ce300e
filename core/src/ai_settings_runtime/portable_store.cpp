// Reads and replaces the portable runtime store file whole; every write runs
// the core store check first, so a store that fails it never reaches disk.
#include "ai_settings_runtime/portable_store.hpp"

#include <algorithm>
#include <system_error>

#include "ai_settings_runtime/store.hpp"
#include "platform/app_data.hpp"
#include "platform/contract/private_files.hpp"
#include "portable_runtime/registry.hpp"
#include "portable_runtime/store.hpp"
#include "error/fail.hpp"

namespace ai_settings_runtime {

namespace fs = std::filesystem;
namespace pc = platform::contract;
namespace pr = portable_runtime;

namespace {
using error::fail;
}  // namespace

fs::path portable_runtime_store_path(const fs::path& app_data_dir) {
    return app_data_dir / "portable-runtimes" / "portable-runtime-store.json";
}

std::optional<fs::path> user_portable_runtime_store_path() {
    auto dir = platform::application_data_directory(platform::DESKTOP_APPLICATION_ID);
    if (!dir) return std::nullopt;
    return portable_runtime_store_path(*dir);
}

fs::path portable_runtime_mutation_log_path(const fs::path& app_data_dir) {
    return app_data_dir / "portable-runtimes" / "portable-runtime-mutations.jsonl";
}

std::expected<std::pair<pr::PortableRuntimeStore, std::string>, std::string> load_or_create_portable_runtime_store(
    const fs::path& path, const pr::PortableRuntimeRegistry& registry) {
    // Every command opens the store here: writes a crash cut short left
    // their temporary files, which go now.
    pc::remove_interrupted_replacements(path.parent_path(), path.filename().native());
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail("PORTABLE_RUNTIME_STORE_READ_FAILED");
    // Anything but a regular file (nothing, a directory) holds no store: a
    // fresh one is built, and a write then fails at the rename if something
    // stands in the way.
    if (ec || !fs::is_regular_file(status)) {
        pr::PortableRuntimeStore fresh;
        fresh.schema_version = registry.policy.migration_policy.current_store_schema_version;
        fresh.runtime_definitions = registry.runtime_definitions;
        return std::pair{std::move(fresh), std::string("CREATED")};
    }
    // A store reached through a link is the file it names.
    auto text = pc::read_named_file(path, pc::MAX_STORE_DOCUMENT_BYTES);
    if (!text) return fail("PORTABLE_RUNTIME_STORE_READ_FAILED");
    auto parsed = json::from_bytes<pr::PortableRuntimeStore>(*text);
    if (!parsed) return fail("PORTABLE_RUNTIME_STORE_INVALID");
    const std::string stored_version = parsed->schema_version;
    auto store = pr::restore_portable_runtime_store(std::move(*parsed));
    if (!store) return std::unexpected(store.error());
    for (const auto& definition : registry.runtime_definitions) {
        const bool known = std::any_of(store->runtime_definitions.begin(), store->runtime_definitions.end(),
                                       [&](const auto& d) { return d.runtime_definition_id == definition.runtime_definition_id; });
        if (!known) store->runtime_definitions.push_back(definition);
    }
    std::stable_sort(store->runtime_definitions.begin(), store->runtime_definitions.end(),
                     [](const auto& a, const auto& b) { return a.runtime_definition_id < b.runtime_definition_id; });
    if (auto again = pr::restore_portable_runtime_store(*store); !again) return std::unexpected(again.error());
    return std::pair{std::move(*store), std::string(stored_version == "2.0.0" ? "RESTORED" : "MIGRATED")};
}

std::expected<void, std::string> write_portable_runtime_store(const fs::path& path,
                                                              const pr::PortableRuntimeStore& store) {
    if (auto checked = pr::restore_portable_runtime_store(store); !checked) return std::unexpected(checked.error());
    auto text = json::to_pretty(store);
    if (!text) return fail("PORTABLE_RUNTIME_STORE_SERIALIZATION_FAILED");
    text->push_back('\n');
    const fs::path parent = path.parent_path();
    if (parent.empty()) return fail("PORTABLE_RUNTIME_STORE_PARENT_MISSING");
    if (auto made = pc::create_directory_all(parent); !made)
        return fail("PORTABLE_RUNTIME_STORE_DIRECTORY_CREATE_FAILED", made.error().message);
    if (auto replaced = pc::atomic_replace_private_file(path, *text); !replaced) {
        auto now_on_disk = pc::read_private_file(path, pc::MAX_STORE_DOCUMENT_BYTES);
        if (now_on_disk && *now_on_disk == *text)
            return fail("PORTABLE_RUNTIME_STORE_DIRECTORY_SYNC_FAILED", replaced.error().message);
        return fail("PORTABLE_RUNTIME_STORE_ATOMIC_REPLACE_FAILED", replaced.error().message);
    }
    return {};
}

std::expected<void, std::string> append_portable_runtime_mutation(const fs::path& log, const json::Value& event) {
    const fs::path parent = log.parent_path();
    if (parent.empty()) return fail("PORTABLE_RUNTIME_MUTATION_PARENT_MISSING");
    if (auto made = pc::create_directory_all(parent); !made)
        return fail("PORTABLE_RUNTIME_STORE_DIRECTORY_CREATE_FAILED", made.error().message);
    std::string line = event.to_compact();
    line.push_back('\n');
    auto file = pc::AppendOnlyFile::open(log, true);
    if (!file) return fail("PORTABLE_RUNTIME_MUTATION_LOG_OPEN_FAILED", file.error().message);
    if (auto cut = file->cut_unterminated_tail(); !cut) return fail("PORTABLE_RUNTIME_MUTATION_LOG_WRITE_FAILED", cut.error().message);
    if (auto appended = file->append(line, true); !appended)
        return fail("PORTABLE_RUNTIME_MUTATION_LOG_WRITE_FAILED", appended.error().message);
    return {};
}

std::expected<void, std::string> upsert_portable_discovery(const fs::path& path, pr::PortableRuntimeStore store,
                                                           pr::EnvironmentDiscoveryResult discovery) {
    std::erase_if(store.discoveries,
                  [&](const auto& d) { return d.runtime_definition_id == discovery.runtime_definition_id; });
    store.discoveries.push_back(std::move(discovery));
    return write_portable_runtime_store(path, store);
}

std::expected<ai_settings::PortableRuntimeLoadResult, std::string> portable_runtime_load(const fs::path& app_data_dir) {
    auto registry = pr::load_portable_runtime_registry();
    if (!registry) return std::unexpected(registry.error());
    const fs::path path = portable_runtime_store_path(app_data_dir);
    // A load that only reads holds a folder that is there; one that writes
    // (a fresh or migrated store) holds the folder, made first, from its
    // read to its write as a change does, and reads again under that hold:
    // a Scan or Bind another program saved meanwhile is what it builds on,
    // never what its fresh store replaces.
    auto held = hold_store_folder(path.parent_path(), false);
    auto loaded = load_or_create_portable_runtime_store(path, *registry);
    if (!loaded) return std::unexpected(loaded.error());
    if (loaded->second != "RESTORED" && !held) {
        held = hold_store_folder(path.parent_path());
        loaded = load_or_create_portable_runtime_store(path, *registry);
        if (!loaded) return std::unexpected(loaded.error());
    }
    if (loaded->second != "RESTORED")
        if (auto w = write_portable_runtime_store(path, loaded->first); !w) return std::unexpected(w.error());
    ai_settings::PortableRuntimeLoadResult result;
    result.registry = std::move(*registry);
    result.store = std::move(loaded->first);
    result.persistence_path = path_display_text(path);
    result.persistence_state = std::move(loaded->second);
    return result;
}

}  // namespace ai_settings_runtime
