// The AI settings store: one sealed envelope per user, its content digest, its
// atomic replacement, its reading with the version check and the lift of the
// one older version, and the journal of committed mutations beside it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai_settings/store_records.hpp"
#include "platform/unique_fd.hpp"

namespace ai_settings_runtime {

using ai_settings::AiSettingsEnvelope;
using ai_settings::AiSettingsObjectRegistry;
using ai_settings::SettingsMutationRecord;

inline constexpr std::string_view STORE_ID = "vuzedudu.ai_management.native_store.v1";
inline constexpr std::string_view STORE_SCHEMA_VERSION = "1.0.0";

// Bytes as UTF-8 text, each malformed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path shown as text in an answer, each malformed sequence replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

// Milliseconds since the Unix epoch in decimal; "0" for a clock before it.
std::string epoch_millis_text();

std::filesystem::path settings_store_path(const std::filesystem::path& app_data_dir);
std::filesystem::path settings_mutation_log_path(const std::filesystem::path& app_data_dir);

// Hex SHA-256 of {"objects":…,"settings":…} with every object's members in key
// order, so member order never changes the digest. "SETTINGS_SERIALIZATION_FAILED".
std::expected<std::string, std::string> settings_content_digest(const json::Value& settings,
                                                                const AiSettingsObjectRegistry& objects);
// The digest of a store that does not exist yet.
std::string empty_store_digest();

// The store file's form: the envelope indented, then one line feed.
std::expected<std::string, std::string> store_file_text(const AiSettingsEnvelope& envelope);

// Replaces the store with `bytes` and a line feed through a private temporary
// file, flushed, renamed and the folder flushed.
std::expected<void, std::string> write_settings_store_atomically(const std::filesystem::path& target,
                                                                 std::string_view bytes);

// Nothing only when the file does not exist: any other failure to reach it is
// an error, so no caller ever starts a fresh store over one it could not read.
std::expected<std::optional<AiSettingsEnvelope>, std::string> load_settings_store(const std::filesystem::path& path);

std::optional<std::array<std::uint64_t, 3>> parse_version_triple(std::string_view text);

// Flushes the store's folder to stable storage ("SETTINGS_DIRECTORY_SYNC_FAILED"
// when it cannot be): the last step of a replacement, and what a store that
// may be one whose flush failed must pass before it is answered as kept.
std::expected<void, std::string> flush_settings_store_folder(const std::filesystem::path& target);

// Holds the folder of a store that two programs on one home share, from the
// read a write starts from to that write, so no write replaces a store it
// did not read; `make`: the folder is made first when missing (a read holds
// only a folder there already). Nothing when the folder cannot be made or
// held: the write then meets that folder's own failure and says it, or,
// where the file system gives no locks, goes on and a line on standard
// error says so.
std::optional<platform::UniqueFd> hold_store_folder(const std::filesystem::path& folder, bool make = true);

// One compact line per mutation; the line and its line feed are one write,
// then its folder is flushed. A line written whose folder could not be
// flushed is "SETTINGS_MUTATION_LOG_NOT_YET_DURABLE": the line stands, and
// the next append flushes the folder again.
std::expected<void, std::string> append_settings_mutation(const std::filesystem::path& journal,
                                                          const SettingsMutationRecord& record);

}  // namespace ai_settings_runtime
