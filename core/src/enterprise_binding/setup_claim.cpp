/*
 * Checks one optional field by allow-list: absent, null or one of three exact words passes, and
 * everything else fails with one fixed code.
 */
#include "enterprise_binding/setup_claim.hpp"

namespace enterprise_binding {

std::expected<void, std::string> validate_setup_binding_claim(const json::Value& document) {
    const json::Value* setup = document.get("setup");
    const json::Value* status = setup ? setup->get("universal_ai_binding_status") : nullptr;
    if (!status || status->is_null()) return {};
    if (status->is_string()) {
        const std::string& s = status->as_string();
        if (s == "NOT_BOUND" || s == "NOT_VALIDATED" || s == "CANDIDATE_NOT_VALIDATED") return {};
    }
    // Non-string values end here too: true or 1 is refused just like "BOUND".
    return std::unexpected(std::string("SETUP_PREFERENCES_CANNOT_ASSERT_CANONICAL_BINDING"));
}

}  // namespace enterprise_binding
