// The desktop's portable runtime store: its private file, loading (creation,
// migration, restore), whole-file replacement, the mutation log beside it, and
// the `portable_runtime_load` command.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "ai_settings/portable_results.hpp"
#include "json/value.hpp"

namespace ai_settings_runtime {

std::filesystem::path portable_runtime_store_path(const std::filesystem::path& app_data_dir);
// The store Settings writes for this user, in the desktop's own data
// directory; the control-plane service reads its bindings from there.
// Nothing when that directory cannot be named.
std::optional<std::filesystem::path> user_portable_runtime_store_path();
std::filesystem::path portable_runtime_mutation_log_path(const std::filesystem::path& app_data_dir);

// The store and "CREATED", "MIGRATED" or "RESTORED"; writes nothing. Only a
// missing file makes a fresh store: an unreadable one is an error.
std::expected<std::pair<portable_runtime::PortableRuntimeStore, std::string>, std::string>
load_or_create_portable_runtime_store(const std::filesystem::path& store,
                                      const portable_runtime::PortableRuntimeRegistry& registry);

std::expected<void, std::string> write_portable_runtime_store(const std::filesystem::path& path,
                                                              const portable_runtime::PortableRuntimeStore& store);

std::expected<void, std::string> append_portable_runtime_mutation(const std::filesystem::path& log,
                                                                  const json::Value& event);

std::expected<void, std::string> upsert_portable_discovery(const std::filesystem::path& path,
                                                           portable_runtime::PortableRuntimeStore store,
                                                           portable_runtime::EnvironmentDiscoveryResult discovery);

std::expected<ai_settings::PortableRuntimeLoadResult, std::string> portable_runtime_load(
    const std::filesystem::path& app_data_dir);

}  // namespace ai_settings_runtime
