/*
 * Loads and validates the embedded binding policy, and uses its marker and scheme lists to judge
 * credential references. Resolving a reference looks it up in the store, recomputes its digest,
 * then checks its content against the policy. Failures are reported as fixed codes, except that
 * the resolver turns every one into a single denial. The policy is parsed again on each load, so
 * no state is shared between calls.
 */
#include "enterprise_binding/policy.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "headless/util/record_digest.hpp"
#include "headless/util/util.hpp"
#include "integration_helper/r2/protocol.hpp"
#include "vede/model/text.hpp"
#include "integration_helper/text.hpp"
#include "error/fail.hpp"

namespace embedded {
// Declared here because `embedded/documents.hpp` does not list it; the signature must stay in step
// with the definition.
std::string_view enterprise_binding_foundation_policy_registry();
}

namespace enterprise_binding {

// The policy records skip unknown members, so the document may carry more than is read here. A
// credential reference refuses them, so nothing can ride along outside the fields its digest
// covers.
JSON_RECORD_DEF(RegistryContract, json::Unknown::Skip, JSON_F(registry_id), JSON_F(record_type),
                JSON_F(required_fields))
JSON_RECORD_DEF(EnterpriseBindingPolicy, json::Unknown::Skip, JSON_F(schema), JSON_F(registry_id),
                JSON_F(canonical_semantic_owner), JSON_F(registries), JSON_F(lifecycle_states),
                JSON_F(scope_precedence), JSON_F(policy_rules), JSON_F(freshness_states), JSON_F(projection_kinds),
                JSON_F(credential_reference_schemes), JSON_F(plaintext_secret_markers), JSON_F(projection_rules),
                JSON_F(fallback_rules))
JSON_RECORD_DEF(CredentialReference, json::Unknown::Refuse, JSON_F(schema_version), JSON_F(object_id),
                JSON_F(revision), JSON_F(created_at), JSON_F(updated_at), JSON_F(status), JSON_F(integrity_digest),
                JSON_F(reference_id), JSON_F(source_class), JSON_F(opaque_reference))

namespace {

// POLICY_INVALID is for text that does not parse into the record, CONTRACT_INVALID for a policy
// that parses but breaks a rule below.
constexpr std::string_view POLICY_INVALID = "ENTERPRISE_BINDING_POLICY_INVALID";
constexpr std::string_view CONTRACT_INVALID = "ENTERPRISE_BINDING_POLICY_CONTRACT_INVALID";
constexpr std::string_view INTEGRITY_INVALID = "BINDING_RECORD_INTEGRITY_INVALID";
constexpr std::string_view PLAINTEXT = "PLAINTEXT_CREDENTIAL_FORBIDDEN";

const std::set<std::string_view> REGISTRY_IDS = {
    "runtime_registry",         "model_registry",           "knowledge_source_registry",
    "knowledge_index_registry", "binding_profile_registry", "project_knowledge_profile_registry",
    "projection_registry",      "evidence_registry"};

bool blank(std::string_view s) { return vede::model::is_blank(s); }

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

using error::fail;
}  // namespace

std::string_view enterprise_binding_policy_text() { return embedded::enterprise_binding_foundation_policy_registry(); }

std::expected<EnterpriseBindingPolicy, std::string> load_enterprise_binding_policy(std::string_view text) {
    auto policy = json::from_bytes<EnterpriseBindingPolicy>(text);
    if (!policy) return fail(POLICY_INVALID);
    if (policy->canonical_semantic_owner != "VANDR_ENGINE_RUST") return fail(CONTRACT_INVALID);
    // The views point into `policy->registries`, which must stay unchanged while the set is in
    // use. Comparing sets ignores order but refuses a missing or unfamiliar id, so a new registry
    // needs an entry in `REGISTRY_IDS` too.
    std::set<std::string_view> ids;
    for (const auto& r : policy->registries) ids.insert(r.registry_id);
    if (ids != REGISTRY_IDS) return fail(CONTRACT_INVALID);
    for (const auto& r : policy->registries)
        if (blank(r.record_type) || r.required_fields.empty() ||
            std::any_of(r.required_fields.begin(), r.required_fields.end(), [](const auto& f) { return blank(f); }))
            return fail(CONTRACT_INVALID);
    if (!contains(policy->policy_rules, "DENY_OVERRIDES_ALLOW") ||
        !contains(policy->projection_rules, "CANONICAL_REGISTRY_AUTHORITY"))
        return fail(CONTRACT_INVALID);
    return std::move(*policy);
}

std::expected<EnterpriseBindingPolicy, std::string> load_enterprise_binding_policy() {
    return load_enterprise_binding_policy(enterprise_binding_policy_text());
}

// The digest field is blanked for the calculation, since a digest can't cover its own value.
// Whoever stores a record must compute `integrity_digest` through this same function.
std::expected<std::string, std::string> credential_reference_digest(const CredentialReference& record) {
    auto hex = headless::util::record_digest_hex(record, {json::blank(record.integrity_digest)});
    if (!hex) return fail("BINDING_SERIALIZATION_FAILED");
    return *hex;
}

// Revision 0 is the struct's default and counts as unset, so valid revisions start at 1. Any later
// change to a digested field needs a fresh digest, or the record is refused here.
std::expected<void, std::string> verify_record_integrity(const CredentialReference& r) {
    if (blank(r.schema_version) || blank(r.object_id) || blank(r.created_at) || blank(r.updated_at) ||
        blank(r.status) || r.revision == 0)
        return fail(INTEGRITY_INVALID);
    auto digest = credential_reference_digest(r);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != r.integrity_digest) return fail(INTEGRITY_INVALID);
    return {};
}

std::expected<void, std::string> check_credential_reference(const CredentialReference& r) {
    auto policy = load_enterprise_binding_policy();
    if (!policy) return std::unexpected(policy.error());
    // Markers are matched in any letter case and anywhere in the reference, before the scheme is
    // looked at, so a permitted scheme does not excuse a marker behind it.
    auto lowered = integration_helper::lower_ascii(r.opaque_reference);
    for (const auto& marker : policy->plaintext_secret_markers)
        if (lowered.find(integration_helper::lower_ascii(marker)) != std::string::npos) return fail(PLAINTEXT);
    // Unlike the markers, a scheme must match exactly, letter case included, at the very start.
    bool scheme = std::any_of(policy->credential_reference_schemes.begin(), policy->credential_reference_schemes.end(),
                              [&](const auto& s) { return r.opaque_reference.starts_with(s); });
    if (!scheme) return fail(PLAINTEXT);
    // Since the two ids must be equal, testing `reference_id` for blank covers `object_id` as
    // well.
    if (r.object_id != r.reference_id || blank(r.reference_id) || blank(r.source_class))
        return fail("CREDENTIAL_REFERENCE_INVALID");
    return {};
}

// Comparison is exact: {"a", "b", "a"} fails at the third entry, while "a" and "A" count as
// different. The set holds views into `list`, so no entry is copied.
std::expected<void, std::string> unique_nonblank_list(const std::vector<std::string>& list, std::string_view code) {
    if (list.empty()) return fail(code);
    std::set<std::string_view> seen;
    for (const auto& item : list)
        if (blank(item) || !seen.insert(item).second) return fail(code);
    return {};
}

std::expected<ResolvedCredentialReference, integration_helper::r2::Failure>
CanonicalBindingRegistryStore::resolve_integration_credential_reference(std::string_view reference_id,
                                                                        std::string_view source_class) const {
    using integration_helper::r2::Failure;
    // One shared refusal for a malformed id, an unknown reference and a damaged record, so the
    // caller can't tell which it was.
    const Failure refused{integration_helper::r2::Status::Denied,
                          integration_helper::r2::Reason::CredentialReferenceInvalid};
    if (!integration_helper::r2_input::safe_identifier(reference_id) ||
        !integration_helper::r2_input::safe_identifier(source_class))
        return std::unexpected(refused);
    // Only the first match is considered; if it fails the checks below, no later record is tried.
    auto it = std::find_if(credential_references.begin(), credential_references.end(), [&](const auto& r) {
        return r.reference_id == reference_id && r.source_class == source_class;
    });
    if (it == credential_references.end()) return std::unexpected(refused);
    if (!verify_record_integrity(*it) || !check_credential_reference(*it)) return std::unexpected(refused);
    // `opaque_reference` is left out on purpose of the result type: callers get the identity,
    // digest and revision, not the reference text.
    return ResolvedCredentialReference{it->reference_id, it->source_class, it->integrity_digest, it->revision};
}

}  // namespace enterprise_binding
