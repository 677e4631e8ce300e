// Reads only the compiled-in documents and the request; no state, no files.
#include "code_assistant/policy.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.hpp"

namespace code_assistant {
namespace {

// False for a missing key or a non-string value as well as for different text, so the gate treats
// all three as a refusal.
bool string_member_is(const json::Value& doc, std::string_view key, std::string_view expected) {
    const json::Value* v = doc.get(key);
    return v && v->is_string() && v->as_string() == expected;
}

// Compares the binding with values fixed in code, so editing the binding document alone, say its
// model or location, makes the gate refuse every request. The one loose test is
// provider_registry_ref, where the file name may stand anywhere in the text. The capabilities list
// is not looked at here; run_policy_gate searches it.
bool binding_matches(const ProviderBinding& b, const json::Value& providers) {
    const json::Value* records = providers.get("records");
    if (!records || !records->is_array() || records->as_array().empty()) return false;
    bool listed = false;
    for (const auto& r : records->as_array()) {
        const json::Value* id = r.get("provider_id");
        if (id && id->is_string() && id->as_string() == b.provider_id) listed = true;
    }
    return listed && b.binding_id == "vertex-code-assistant-primary" &&
           b.provider_registry_ref.find("provider_registry.json") != std::string::npos &&
           b.provider_id == "google_vertex_ai" && b.project_id == "quenvale" && b.location == "us-central1" &&
           b.model_id == "gemini-2.5-flash" &&
           b.credential_class == "EXISTING_APPLICATION_DEFAULT_CREDENTIAL_MEDIATED_BY_RUNTIME" &&
           b.maximum_provider_calls_per_session == 1 && b.maximum_attempts_per_request == 1 &&
           b.silent_fallback == "FORBIDDEN" && b.work_order_sha256 == APPROVED_WORK_ORDER_SHA256 &&
           b.projection_only && b.canonical_owner == "VANDR_ENGINE_RUST" &&
           b.authority_id == "vertex-successor-authority-20260728" &&
           b.shared_budget_id == "vertex-successor-budget-20260728";
}

}  // namespace

std::string unsupported_capability() { return "UNSUPPORTED_CODE_ASSISTANT_CAPABILITY"; }

// The first failure picks the error code, so reordering the checks changes what a caller sees when
// two things are wrong. The capability is looked up only after the documents have passed.
Outcome<PolicyDecision> run_policy_gate(std::string_view capability, const GovernanceDocuments& docs) {
    auto governance = json::parse(docs.governance_policy);
    if (!governance) return fail("CODE_ASSISTANT_GOVERNANCE_POLICY_INVALID");
    auto authority = json::parse(docs.authority_policy);
    if (!authority) return fail("CODE_ASSISTANT_AUTHORITY_POLICY_INVALID");

    const json::Value* count = governance->get("user_authored_governance_instruction_count");
    // The kind is tested before the value is read, so a missing count or the string "0" is refused
    // just like a count of 1.
    const bool zero = count && count->kind() == json::Value::Kind::UInt && count->as_uint() == 0;
    if (!zero || !string_member_is(*governance, "provider_output_authority", "CANDIDATE_ONLY") ||
        !string_member_is(*authority, "automatic_authority_ceiling", "L1") ||
        !string_member_is(*authority, "explicit_user_approval_ceiling", "L2"))
        return fail("CODE_ASSISTANT_POLICY_BOUNDARY_INVALID");

    auto registry = json::from_text<CapabilityRegistry>(docs.capability_registry);
    if (!registry) return fail("CODE_ASSISTANT_CAPABILITY_REGISTRY_INVALID");
    auto binding = json::from_text<ProviderBinding>(docs.provider_binding_registry);
    if (!binding) return fail("CODE_ASSISTANT_PROVIDER_BINDING_INVALID");
    auto providers = json::parse(docs.provider_registry);
    if (!providers) return fail("UNIVERSAL_PROVIDER_REGISTRY_INVALID");
    if (!binding_matches(*binding, *providers)) return fail("CODE_ASSISTANT_PROVIDER_BINDING_MISMATCH");
    // The two documents name the binding separately; this keeps a registry written for another
    // binding from being used with this one.
    if (registry->active_provider_binding_id != binding->binding_id) return fail("CAPABILITY_PROVIDER_BINDING_MISMATCH");

    const CapabilityProfile* profile = nullptr;
    for (const auto& p : registry->capabilities) {
        if (p.capability_id == capability) { profile = &p; break; }
    }
    // An unknown capability gets its own code, apart from one that has a profile but is not listed
    // by the binding.
    if (!profile) return std::unexpected(unsupported_capability());
    bool bound = false;
    for (const auto& c : binding->capabilities) bound = bound || c == capability;
    if (!bound) return fail("CODE_ASSISTANT_REQUEST_CONTRACT_INVALID");
    // The profile is copied because the pointer leads into the local registry. The binding can be
    // moved only here, after its capabilities have been searched.
    return PolicyDecision{*profile, std::move(*binding)};
}

Outcome<void> check_authority(const CapabilityProfile& profile, const CodeAssistantRequest& request) {
    // The level must match exactly, not merely stay under the ceiling: a ceiling of "L2" still
    // expects "L1", and an "L0" request against an "L1" profile is refused.
    const std::string_view expected = profile.authority_ceiling == "L0" ? "L0" : "L1";
    const bool has_selection = !request.selected_text.empty();
    bool ok = request.authority_level == expected;
    if (profile.selection_policy == "SELECTION_REQUIRED" && !has_selection) ok = false;
    // A fix can work from diagnostics alone, while test generation below needs a selection
    // whatever the profile's selection_policy says.
    if (request.capability == "CODE_FIX" && !has_selection && request.diagnostics.empty()) ok = false;
    if (request.capability == "CODE_TEST_GENERATE" && !has_selection) ok = false;
    // Together with the level test above, NO_PATCH can pass only in a profile whose ceiling is L0.
    if (profile.patch_policy == "NO_PATCH" && request.authority_level != "L0") ok = false;
    if (!ok) return fail("CODE_ASSISTANT_AUTHORITY_OR_SELECTION_INVALID");
    return {};
}

Outcome<ContextResolverProfile> load_context_resolver_profile(std::string_view document) {
    auto p = json::from_text<ContextResolverProfile>(document);
    if (!p) return fail("CODE_ASSISTANT_CONTEXT_REGISTRY_INVALID");
    // The total must cover each part alone, not their sum: limits of 8 selected, 16 surrounding
    // and 16 total pass, while a total of 12 fails.
    if (p->whole_repository_collection != "FORBIDDEN" || p->secret_handling != "REDACT_OR_BLOCK" ||
        p->max_total_bytes < p->max_selected_bytes || p->max_total_bytes < p->max_surrounding_bytes)
        return fail("CODE_ASSISTANT_CONTEXT_POLICY_INVALID");
    return std::move(*p);
}

}  // namespace code_assistant
