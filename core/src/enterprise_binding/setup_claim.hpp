// A saved setup document may say it is not bound to the organization's AI
// service; only the enterprise binding itself may say that it is.
#pragma once

#include <expected>
#include <string_view>

namespace json {
class Value;
}

namespace enterprise_binding {

inline constexpr std::string_view SETUP_CLAIM_REFUSED = "SETUP_PREFERENCES_CANNOT_ASSERT_CANONICAL_BINDING";

// Accepts no claim, null, or NOT_BOUND / NOT_VALIDATED / CANDIDATE_NOT_VALIDATED
// at /setup/universal_ai_binding_status; refuses everything else.
std::expected<void, std::string_view> validate_setup_binding_claim(const json::Value& document);

}  // namespace enterprise_binding
