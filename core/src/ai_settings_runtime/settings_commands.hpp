// The settings window's small read-only commands: the usage-policy gate of one
// route, the local check of one connection, and the restore-defaults preview.
// None reads a file of the store, contacts a network or touches a credential.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "ai_settings/results.hpp"

namespace ai_settings_runtime {

// A settings gate only; it fails closed on anything it does not know.
std::expected<ai_settings::AiPolicyEvaluationResult, std::string> evaluate_usage_policy(
    const ai_settings::AiPolicyEvaluationInput& input);

// Looks at the referenced path's metadata; never runs or opens it.
ai_settings::AiConnectionValidationResult validate_ai_connection(const ai_settings::AiConnectionValidationInput& input);

// Names of the members of `ai_identities` whose `user_registered` is the boolean
// true, in ascending name order.
std::vector<std::string> user_registered_identity_ids(const json::Value& identities);

std::expected<ai_settings::AiSettingsRestorePreviewResult, std::string> preview_restore_defaults(
    const json::Value& current);

}  // namespace ai_settings_runtime
