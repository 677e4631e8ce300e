#include "enterprise_binding/setup_claim.hpp"

#include "json/value.hpp"

namespace enterprise_binding {

std::expected<void, std::string_view> validate_setup_binding_claim(const json::Value& document) {
    if (!document.is_object()) return {};
    const auto* setup = document.get("setup");
    if (!setup || !setup->is_object()) return {};
    const auto* status = setup->get("universal_ai_binding_status");
    if (!status || status->is_null()) return {};
    if (status->is_string()) {
        const auto& text = status->as_string();
        if (text == "NOT_BOUND" || text == "NOT_VALIDATED" || text == "CANDIDATE_NOT_VALIDATED") return {};
    }
    return std::unexpected(SETUP_CLAIM_REFUSED);
}

}  // namespace enterprise_binding
