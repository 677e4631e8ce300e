// The checks every settings value passes before it is stored or evaluated:
// no credential in any key or text, bounded texts without control characters,
// and a registry whose ids are sound and whose references all resolve.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ai_settings/objects.hpp"
#include "json/value.hpp"

namespace ai_settings_runtime {

// "SECRET_BEARING_FIELD_DENIED" or "SECRET_BEARING_VALUE_DENIED", the first found.
std::expected<void, std::string> deny_secret_bearing_values(const json::Value& value);

// "SETTINGS_TEXT_VALUE_TOO_LONG" (over 8192 bytes) or "SETTINGS_CONTROL_CHARACTER_DENIED".
std::expected<void, std::string> validate_text_values(const json::Value& value);

// 1 to 160 bytes of ASCII letters, digits and . _ : -
bool is_valid_object_id(std::string_view id);

// The first failing check's code: id rules per collection, then across the
// registry, vocabularies, then references.
std::expected<void, std::string> validate_object_registry(const ai_settings::AiSettingsObjectRegistry& registry);

}  // namespace ai_settings_runtime
