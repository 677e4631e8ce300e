// The settings window's load and save: the one save pipeline every writer of
// the settings store goes through, and the load that lifts older stores.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "ai_settings/results.hpp"

namespace ai_settings_runtime {

using ai_settings::AiSettingsLoadResult;
using ai_settings::AiSettingsSaveInput;
using ai_settings::AiSettingsSaveResult;

// Checks, optimistic revision check, atomic write, read-back, then journal.
std::expected<AiSettingsSaveResult, std::string> commit_settings_mutation(const std::filesystem::path& store,
                                                                          const std::filesystem::path& journal,
                                                                          const AiSettingsSaveInput& input);

std::expected<AiSettingsSaveResult, std::string> save_ai_settings(const std::filesystem::path& app_data_dir,
                                                                  const AiSettingsSaveInput& input);

std::expected<AiSettingsLoadResult, std::string> load_ai_settings(const std::filesystem::path& app_data_dir);

}  // namespace ai_settings_runtime
