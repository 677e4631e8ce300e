// The settings window's validation report: eleven named layers, each with the
// first finding of its own check. Read-only; it never stores anything.
#pragma once

#include <expected>
#include <string>

#include "ai_settings/results.hpp"

namespace ai_settings_runtime {

std::expected<ai_settings::AiSettingsValidationResult, std::string> run_settings_validation(
    const ai_settings::AiSettingsValidationInput& input);

}  // namespace ai_settings_runtime
