#include "ai_detect_v2/detection.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "ai_detect_v2/registry.hpp"
#include "headless/domain/text_checks.hpp"
#include "headless/util/util.hpp"
#include "network_runtime_discovery/registry.hpp"
#include "headless/util/text_lists.hpp"
#include "error/fail.hpp"

namespace ai_detect_v2 {

namespace {

using headless::util::sort_unique;
using headless::util::contains;

using headless::domain::is_blank;
using network_runtime_discovery::require_unique_nonempty;

using error::fail;
auto catalog_key(const DynamicCatalogEntryV2& e) {
    return std::tie(e.provider_reference, e.model_id, e.version, e.source_reference);
}

void normalise(RuntimeDiscoveryObservationV2& o) {
    sort_unique(o.region_observations);
    sort_unique(o.security_observations);
    sort_unique(o.source_references);
    std::ranges::stable_sort(o.capability_observations, {}, &CapabilityObservationV2::capability_id);
    for (auto& e : o.catalog_entries) {
        for (auto* list : {&e.regions, &e.capability_set, &e.modalities, &e.context_constraints, &e.quota_constraints,
                           &e.security_constraints, &e.data_boundary_constraints}) {
            sort_unique(*list);
        }
    }
    std::ranges::stable_sort(o.catalog_entries, [](const auto& a, const auto& b) { return catalog_key(a) < catalog_key(b); });
}

const CapabilityContractV2* contract_of(const AiDetectV2Registry& r, std::string_view id) {
    auto it = std::ranges::find(r.capability_contracts, id, &CapabilityContractV2::capability_id);
    return it == r.capability_contracts.end() ? nullptr : &*it;
}

std::expected<void, std::string> check_catalog_entry(const DynamicCatalogEntryV2& e, const AiDetectV2Registry& r) {
    const std::pair<const std::string*, std::string_view> texts[] = {
        {&e.provider_reference, "AI_DETECT_V2_CATALOG_PROVIDER_REQUIRED"},
        {&e.resource_type, "AI_DETECT_V2_CATALOG_RESOURCE_TYPE_REQUIRED"},
        {&e.resource_id, "AI_DETECT_V2_CATALOG_RESOURCE_ID_REQUIRED"},
        {&e.publisher, "AI_DETECT_V2_CATALOG_PUBLISHER_REQUIRED"},
        {&e.model_family, "AI_DETECT_V2_CATALOG_MODEL_FAMILY_REQUIRED"},
        {&e.model_id, "AI_DETECT_V2_CATALOG_MODEL_ID_REQUIRED"},
        {&e.version, "AI_DETECT_V2_CATALOG_VERSION_REQUIRED"},
        {&e.serving_mode, "AI_DETECT_V2_CATALOG_SERVING_MODE_REQUIRED"},
        {&e.endpoint_type, "AI_DETECT_V2_CATALOG_ENDPOINT_TYPE_REQUIRED"},
        {&e.launch_stage, "AI_DETECT_V2_CATALOG_LAUNCH_STAGE_REQUIRED"},
        {&e.availability_state, "AI_DETECT_V2_CATALOG_AVAILABILITY_REQUIRED"},
        {&e.authentication_mode, "AI_DETECT_V2_CATALOG_AUTHENTICATION_REQUIRED"},
        {&e.protocol, "AI_DETECT_V2_CATALOG_PROTOCOL_REQUIRED"},
        {&e.runtime_class, "AI_DETECT_V2_CATALOG_RUNTIME_CLASS_REQUIRED"},
        {&e.discovery_source, "AI_DETECT_V2_CATALOG_DISCOVERY_SOURCE_REQUIRED"},
        {&e.source_reference, "AI_DETECT_V2_CATALOG_SOURCE_REQUIRED"},
    };
    for (const auto& [text, code] : texts) {
        if (is_blank(*text)) return fail(code);
    }
    if (e.observed_at_epoch_seconds == 0) return fail("AI_DETECT_V2_CATALOG_TIMESTAMP_REQUIRED");
    const std::pair<const std::vector<std::string>*, std::string_view> lists[] = {
        {&e.capability_set, "AI_DETECT_V2_CATALOG_CAPABILITY_SET_REQUIRED"},
        {&e.regions, "AI_DETECT_V2_CATALOG_REGIONS_REQUIRED"},
        {&e.modalities, "AI_DETECT_V2_CATALOG_MODALITIES_REQUIRED"},
        {&e.context_constraints, "AI_DETECT_V2_CATALOG_CONTEXT_CONSTRAINTS_REQUIRED"},
        {&e.quota_constraints, "AI_DETECT_V2_CATALOG_QUOTA_CONSTRAINTS_REQUIRED"},
        {&e.security_constraints, "AI_DETECT_V2_CATALOG_SECURITY_CONSTRAINTS_REQUIRED"},
        {&e.data_boundary_constraints, "AI_DETECT_V2_CATALOG_DATA_BOUNDARY_CONSTRAINTS_REQUIRED"},
    };
    for (const auto& [list, code] : lists) {
        if (auto refused = require_unique_nonempty(*list, code)) return std::unexpected(std::move(*refused));
    }
    if (e.license_or_terms_reference && is_blank(*e.license_or_terms_reference)) {
        return fail("AI_DETECT_V2_CATALOG_TERMS_REFERENCE_INVALID");
    }
    for (const auto& id : e.capability_set) {
        if (!contract_of(r, id)) return fail("AI_DETECT_V2_CATALOG_CAPABILITY_NOT_REGISTERED");
    }
    return {};
}

bool present(const std::optional<std::string>& text) { return text && !is_blank(*text); }

std::vector<std::string> capability_ids(const AiDetectV2Candidate& c) {
    std::vector<std::string> ids;
    for (const auto& o : c.capability_observations) ids.push_back(o.capability_id);
    return ids;
}

}  // namespace

std::expected<AiDetectV2Candidate, std::string> discover_ai_detect_v2_candidate(RuntimeDiscoveryObservationV2 o) {
    auto registry = load_ai_detect_v2_registry();
    if (!registry) return std::unexpected(registry.error());
    std::set<std::string_view> capability_seen;
    for (const auto& c : o.capability_observations) {
        if (!capability_seen.insert(c.capability_id).second) return fail("AI_DETECT_V2_DUPLICATE_CAPABILITY_OBSERVATION");
    }
    for (std::size_t i = 0; i < o.catalog_entries.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (catalog_key(o.catalog_entries[i]) == catalog_key(o.catalog_entries[j])) {
                return fail("AI_DETECT_V2_DUPLICATE_CATALOG_OBSERVATION");
            }
        }
    }
    normalise(o);
    if (is_blank(o.observation_id)) return fail("AI_DETECT_V2_OBSERVATION_ID_REQUIRED");
    if (require_unique_nonempty(o.source_references, "x")) return fail("AI_DETECT_V2_SOURCE_REFERENCE_REQUIRED");
    if (o.observed_at_epoch_seconds == 0) return fail("AI_DETECT_V2_OBSERVED_AT_REQUIRED");
    if (!o.read_only || o.provider_calls_performed || o.credentials_accessed || o.managed_state_materialized) {
        return fail("AI_DETECT_V2_DISCOVERY_BOUNDARY_VIOLATION");
    }
    for (const auto& c : o.capability_observations) {
        const auto* contract = contract_of(*registry, c.capability_id);
        if (!contract) return fail("AI_DETECT_V2_CAPABILITY_NOT_REGISTERED");
        if (require_unique_nonempty(c.operations, "x")) return fail("AI_DETECT_V2_CAPABILITY_OPERATIONS_REQUIRED");
        for (const auto& op : contract->required_operations) {
            if (!contains(c.operations, op)) return fail("AI_DETECT_V2_CAPABILITY_OPERATION_MISSING");
        }
        if (contract->evidence_required && require_unique_nonempty(c.evidence_refs, "x")) {
            return fail("AI_DETECT_V2_CAPABILITY_EVIDENCE_REQUIRED");
        }
    }
    for (const auto& e : o.catalog_entries) {
        if (auto ok = check_catalog_entry(e, *registry); !ok) return std::unexpected(ok.error());
    }

    const auto& policy = registry->policy;
    AiDetectV2State state;
    if (!present(o.identity_fingerprint) || !present(o.protocol) || !present(o.runtime_class) ||
        !present(o.serving_mode)) {
        state = AiDetectV2State::DiscoveredUnverified;
    } else if (!contains(policy.supported_protocols, *o.protocol)) {
        state = AiDetectV2State::UnsupportedProtocol;
    } else if (!contains(policy.supported_runtime_classes, *o.runtime_class) ||
               !contains(policy.supported_serving_modes, *o.serving_mode)) {
        state = AiDetectV2State::UnknownCompatible;
    } else {
        state = AiDetectV2State::Identified;
    }
    auto text = json::to_compact(o);
    if (!text) return fail("AI_DETECT_V2_SERIALIZATION_FAILED");

    AiDetectV2Candidate c;
    c.candidate_id = "ai-detect-v2:" + headless::util::sha256_hex(*text).substr(0, 20);
    c.state = state;
    if (state == AiDetectV2State::DiscoveredUnverified && o.installation_observed) {
        c.diagnostics.emplace_back("INSTALLATION_OBSERVATION_DOES_NOT_PROVE_AVAILABILITY");
    } else if (state == AiDetectV2State::UnsupportedProtocol) {
        c.diagnostics.emplace_back("UNSUPPORTED_PROTOCOL");
    } else if (state == AiDetectV2State::UnknownCompatible) {
        c.diagnostics.emplace_back("RUNTIME_CLASS_OR_SERVING_MODE_REQUIRES_REGISTERED_COMPATIBILITY");
    }
    c.identity_fingerprint = std::move(o.identity_fingerprint);
    c.provider_reference = std::move(o.provider_reference);
    c.protocol = std::move(o.protocol);
    c.runtime_class = std::move(o.runtime_class);
    c.serving_mode = std::move(o.serving_mode);
    c.region_observations = std::move(o.region_observations);
    c.security_observations = std::move(o.security_observations);
    c.capability_observations = std::move(o.capability_observations);
    c.catalog_entries = std::move(o.catalog_entries);
    c.source_references = std::move(o.source_references);
    c.observed_at_epoch_seconds = o.observed_at_epoch_seconds;
    c.installation_observed = o.installation_observed;
    return c;
}

std::expected<AiDetectV2Candidate, std::string> validate_ai_detect_v2_capabilities(
    AiDetectV2Candidate c, const std::vector<std::string>& required) {
    if (c.state != AiDetectV2State::Identified && c.state != AiDetectV2State::UnknownCompatible) {
        return fail("AI_DETECT_V2_CANDIDATE_NOT_IDENTIFIED");
    }
    if (require_unique_nonempty(required, "x")) return fail("AI_DETECT_V2_REQUIRED_CAPABILITIES_INVALID");
    const auto observed = capability_ids(c);
    std::string missing;
    for (const auto& id : required) {
        if (contains(observed, id)) continue;
        if (!missing.empty()) missing += ",";
        missing += id;
    }
    if (missing.empty()) {
        c.state = AiDetectV2State::CapabilityValidated;
    } else {
        c.state = AiDetectV2State::CapabilityNotProven;
        c.diagnostics.push_back("CAPABILITY_EVIDENCE_MISSING:" + missing);
    }
    return c;
}

std::expected<AiDetectV2Candidate, std::string> evaluate_ai_detect_v2_policy(AiDetectV2Candidate c) {
    if (c.state != AiDetectV2State::CapabilityValidated) return fail("AI_DETECT_V2_CAPABILITY_VALIDATION_REQUIRED");
    auto registry = load_ai_detect_v2_registry();
    if (!registry) return std::unexpected(registry.error());
    const auto& p = registry->policy;
    if (contains(c.security_observations, "IDENTITY_UNAUTHORIZED")) {
        c.state = AiDetectV2State::Unauthorized;
        c.diagnostics.emplace_back("IDENTITY_UNAUTHORIZED");
        return c;
    }
    std::vector<std::string> causes;
    for (const auto& required : p.required_security_observations) {
        if (!contains(c.security_observations, required)) causes.push_back("SECURITY_OBSERVATION_MISSING:" + required);
    }
    if (!c.runtime_class || !contains(p.supported_runtime_classes, *c.runtime_class)) {
        causes.emplace_back("RUNTIME_CLASS_NOT_POLICY_ELIGIBLE");
    }
    if (std::ranges::any_of(c.catalog_entries,
                            [](const auto& e) { return e.availability_state == "UNAVAILABLE_IN_REGION"; })) {
        c.state = AiDetectV2State::UnavailableInRegion;
        c.diagnostics.emplace_back("CATALOG_REPORTS_UNAVAILABLE_IN_REGION");
        return c;
    }
    if (c.runtime_class && contains(p.region_required_runtime_classes, *c.runtime_class) &&
        c.region_observations.empty()) {
        c.state = AiDetectV2State::RevalidationRequired;
        c.diagnostics.emplace_back("REGION_EVIDENCE_MISSING");
        return c;
    }
    if (!c.protocol || !contains(p.supported_protocols, *c.protocol)) causes.emplace_back("PROTOCOL_NOT_POLICY_ELIGIBLE");
    if (!c.serving_mode || !contains(p.supported_serving_modes, *c.serving_mode)) {
        causes.emplace_back("SERVING_MODE_NOT_POLICY_ELIGIBLE");
    }
    if (causes.empty()) {
        c.state = AiDetectV2State::PolicyEligible;
    } else {
        c.state = AiDetectV2State::BlockedWithCause;
        c.diagnostics.insert(c.diagnostics.end(), causes.begin(), causes.end());
    }
    return c;
}

bool is_sha256_digest_text(std::string_view text) {
    return text.size() == 71 && text.starts_with("sha256:") &&
           text.substr(7).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::expected<void, std::string> validate_external_reference(const ExternalReferenceV2& r,
                                                             std::string_view expected_kind) {
    if (is_blank(r.reference_id)) return fail("AI_DETECT_V2_REFERENCE_ID_REQUIRED");
    if (is_blank(r.reference_kind)) return fail("AI_DETECT_V2_REFERENCE_KIND_REQUIRED");
    if (is_blank(r.source_uri)) return fail("AI_DETECT_V2_REFERENCE_URI_REQUIRED");
    if (r.secret_material_included) return fail("AI_DETECT_V2_SECRET_MATERIAL_FORBIDDEN");
    if (r.managed_state_materialized) return fail("AI_DETECT_V2_MANAGED_STATE_MATERIALIZATION_FORBIDDEN");
    if (r.reference_kind != expected_kind) {
        return std::unexpected("AI_DETECT_V2_BINDING_REFERENCE_KIND_MISMATCH:" + std::string(expected_kind));
    }
    return {};
}

namespace {
// The present references with their role's kind, runtime first.
std::vector<std::pair<const ExternalReferenceV2*, std::string_view>> present_references(const BindingReferenceSetV2& s) {
    std::vector<std::pair<const ExternalReferenceV2*, std::string_view>> out = {{&s.runtime, "RUNTIME"}};
    const std::pair<const std::optional<ExternalReferenceV2>*, std::string_view> roles[] = {
        {&s.model, "MODEL"},         {&s.embedding, "EMBEDDING"}, {&s.retriever, "RETRIEVER"},
        {&s.vector, "VECTOR"},       {&s.gateway, "GATEWAY"},     {&s.identity, "IDENTITY"},
        {&s.registry, "REGISTRY"},   {&s.evaluation, "EVALUATION"}, {&s.evidence, "EVIDENCE"},
    };
    for (const auto& [ref, kind] : roles) {
        if (*ref) out.emplace_back(&**ref, kind);
    }
    return out;
}
}  // namespace

std::expected<void, std::string> validate_binding_reference_set(const BindingReferenceSetV2& references) {
    for (const auto& [ref, kind] : present_references(references)) {
        if (auto ok = validate_external_reference(*ref, kind); !ok) return ok;
    }
    return {};
}

std::expected<std::string, std::string> binding_digest(const std::vector<std::string>& leading, const AiDetectV2Candidate& c,
                                                       const std::vector<std::string>& capability_set,
                                                       const BindingReferenceSetV2& references,
                                                       const std::string& approval_reference,
                                                       const std::optional<std::uint64_t>& selected_at) {
    std::string text = "[";
    json::Error err;
    bool ok = true;
    for (const auto& value : leading) {
        if (text.size() > 1) text += ",";
        ok = ok && json::append_compact(value, text, err);
    }
    for (const auto* v : {&c.identity_fingerprint, &c.protocol, &c.runtime_class, &c.serving_mode}) {
        text += ",";
        ok = ok && json::append_compact(*v, text, err);
    }
    for (const auto* list : {&capability_set, &c.region_observations, &c.security_observations}) {
        text += ",";
        ok = ok && json::append_compact(*list, text, err);
    }
    text += ",";
    ok = ok && json::append_compact(references, text, err);
    text += ",";
    ok = ok && json::append_compact(approval_reference, text, err);
    if (selected_at) {
        text += ",";
        ok = ok && json::append_compact(*selected_at, text, err);
    }
    text += "]";
    if (!ok) return fail("AI_DETECT_V2_SERIALIZATION_FAILED");
    return headless::util::sha256_hex(text);
}

std::expected<AiDetectV2BindingRecord, std::string> bind_ai_detect_v2_candidate(AiDetectV2Candidate c,
                                                                               ExplicitBindingSelectionV2 s) {
    if (c.state != AiDetectV2State::PolicyEligible) return fail("AI_DETECT_V2_POLICY_ELIGIBILITY_REQUIRED");
    if (!s.confirmed_by_user) return fail("AI_DETECT_V2_EXPLICIT_USER_SELECTION_REQUIRED");
    if (is_blank(s.approval_reference)) return fail("AI_DETECT_V2_APPROVAL_REFERENCE_REQUIRED");
    if (c.observed_at_epoch_seconds > s.selected_at_epoch_seconds) return fail("AI_DETECT_V2_SELECTION_PRECEDES_OBSERVATION");
    if (auto ok = validate_binding_reference_set(s.references); !ok) return std::unexpected(ok.error());
    std::set<std::string_view> ids;
    for (const auto& [ref, kind] : present_references(s.references)) {
        if (!ids.insert(ref->reference_id).second) return fail("AI_DETECT_V2_DUPLICATE_BINDING_REFERENCE");
    }
    if (auto ok = check_bindable_candidate(c); !ok) return std::unexpected(ok.error());
    auto capability_set = capability_ids(c);
    auto registry = load_ai_detect_v2_registry();
    if (!registry) return std::unexpected(registry.error());
    auto digest = binding_digest({c.candidate_id}, c, capability_set, s.references, s.approval_reference,
                                 s.selected_at_epoch_seconds);
    if (!digest) return std::unexpected(digest.error());

    return bound_binding_record(std::move(c), std::move(capability_set), std::move(s.references),
                                std::move(s.approval_reference), registry->policy.registry_id,
                                s.selected_at_epoch_seconds, std::move(*digest));
}

std::expected<void, std::string> check_bindable_candidate(const AiDetectV2Candidate& c) {
    if (!c.identity_fingerprint) return fail("AI_DETECT_V2_IDENTITY_FINGERPRINT_REQUIRED");
    if (!c.protocol) return fail("AI_DETECT_V2_PROTOCOL_REQUIRED");
    if (!c.runtime_class) return fail("AI_DETECT_V2_RUNTIME_CLASS_REQUIRED");
    if (!c.serving_mode) return fail("AI_DETECT_V2_SERVING_MODE_REQUIRED");
    return {};
}

AiDetectV2BindingRecord bound_binding_record(AiDetectV2Candidate c, std::vector<std::string> capability_set,
                                             BindingReferenceSetV2 references, std::string approval_reference,
                                             std::string policy_registry_id, std::uint64_t selected_at,
                                             std::string digest) {
    AiDetectV2BindingRecord b;
    b.binding_id = "ai-detect-v2-binding:" + digest.substr(0, 20);
    b.candidate_id = std::move(c.candidate_id);
    b.state = AiDetectV2State::Bound;
    b.identity_fingerprint = std::move(*c.identity_fingerprint);
    b.protocol = std::move(*c.protocol);
    b.runtime_class = std::move(*c.runtime_class);
    b.serving_mode = std::move(*c.serving_mode);
    b.capability_set = std::move(capability_set);
    b.region_observations = std::move(c.region_observations);
    b.security_observations = std::move(c.security_observations);
    b.references = std::move(references);
    b.approval_reference = std::move(approval_reference);
    b.policy_registry_id = std::move(policy_registry_id);
    b.selected_at_epoch_seconds = selected_at;
    b.binding_digest_sha256 = std::move(digest);
    return b;
}

std::expected<AiDetectV2ReadinessAssessment, std::string> assess_ai_detect_v2_readiness(
    const AiDetectV2BindingRecord& binding, RuntimeDiscoveryObservationV2 latest, std::uint64_t evaluated_at,
    std::uint64_t maximum_age) {
    if (binding.state != AiDetectV2State::Bound) return fail("AI_DETECT_V2_BOUND_STATE_REQUIRED");
    if (maximum_age == 0 || latest.observed_at_epoch_seconds > evaluated_at ||
        binding.selected_at_epoch_seconds > evaluated_at) {
        return fail("AI_DETECT_V2_FRESHNESS_INPUT_INVALID");
    }
    auto discovered = discover_ai_detect_v2_candidate(std::move(latest));
    if (!discovered) return std::unexpected(discovered.error());
    auto candidate = validate_ai_detect_v2_capabilities(std::move(*discovered), binding.capability_set);
    if (!candidate) return std::unexpected(candidate.error());
    if (candidate->state == AiDetectV2State::CapabilityValidated) {
        candidate = evaluate_ai_detect_v2_policy(std::move(*candidate));
        if (!candidate) return std::unexpected(candidate.error());
    }
    const AiDetectV2Candidate& c = *candidate;
    const std::uint64_t age = evaluated_at - c.observed_at_epoch_seconds;
    const bool fresh = age <= maximum_age;
    const bool same = c.identity_fingerprint == binding.identity_fingerprint && c.protocol == binding.protocol &&
                      c.runtime_class == binding.runtime_class && c.serving_mode == binding.serving_mode &&
                      capability_ids(c) == binding.capability_set &&
                      c.region_observations == binding.region_observations &&
                      c.security_observations == binding.security_observations;

    AiDetectV2ReadinessAssessment a;
    a.binding_id = binding.binding_id;
    a.fresh = fresh;
    a.drift_detected = !same;
    a.diagnostics = c.diagnostics;
    if (!fresh) a.diagnostics.push_back("DISCOVERY_STALE:AGE_SECONDS=" + std::to_string(age));
    if (!same) a.diagnostics.emplace_back("RUNTIME_BINDING_DRIFT_DETECTED");
    if (c.state == AiDetectV2State::PolicyEligible) {
        a.state = !same ? AiDetectV2State::DriftDetected : !fresh ? AiDetectV2State::Stale : AiDetectV2State::Ready;
    } else {
        a.diagnostics.emplace_back("BOUND_RUNTIME_REVALIDATION_REQUIRED");
        a.state = AiDetectV2State::RevalidationRequired;
    }
    a.evaluated_at_epoch_seconds = evaluated_at;
    return a;
}

}  // namespace ai_detect_v2
