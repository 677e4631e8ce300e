/*
 * Carries portable runtime records into detection along two paths. Projection checks a portable
 * candidate against its definition, adapter and the registry and builds an observation; evaluation
 * then hands that observation to discovery. Reconciliation starts later, from a candidate that is
 * already policy eligible, and joins it with the user's approved portable binding to make a bound
 * detection record. Identifiers and fingerprints are hashed from content, so equal input gives
 * equal names, and the first failed check ends a call with its error code.
 */
#include "ai_detect_v2/portable.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ai_detect_v2/detection.hpp"
#include "ai_detect_v2/registry.hpp"
#include "headless/domain/text_checks.hpp"
#include "headless/util/compact_array.hpp"
#include "headless/util/text_lists.hpp"
#include "headless/util/util.hpp"
#include "network_runtime_discovery/registry.hpp"
#include "error/fail.hpp"

namespace ai_detect_v2 {

namespace {

using headless::domain::is_blank;
namespace pr = portable_runtime;

using error::fail;
using headless::util::ascii_lower;
}  // namespace

std::expected<std::uint64_t, std::string> parse_portable_timestamp(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    // Only one leading plus is dropped, so "++5", "-5", " 5" and empty text all fail here.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return fail("AI_DETECT_V2_PORTABLE_TIMESTAMP_INVALID");
    }
    // Digits alone may still overflow 64 bits; from_chars then reports an error instead of
    // wrapping.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return fail("AI_DETECT_V2_PORTABLE_TIMESTAMP_INVALID");
    // Eleven or more significant digits count as milliseconds and lose the fraction: 1700000000123
    // becomes 1700000000, while 9999999999 stays as seconds.
    if (value > 9'999'999'999) value /= 1000;
    // The division cannot yield 0, since its smallest input is 10000000000, so this catches only
    // texts such as "0" or "+000".
    if (value == 0) return fail("AI_DETECT_V2_PORTABLE_TIMESTAMP_INVALID");
    return value;
}

ExternalReferenceV2 runtime_binding_reference(std::string reference_id, std::string source_uri) {
    return {"runtime:" + reference_id, "RUNTIME", std::move(source_uri), std::nullopt, false, false};
}

// An absent value is a success holding no reference, which callers must tell apart from an error.
// A present value, even an empty string, makes a reference whose identifier joins the lower-case
// kind and a hash, as in "model:" plus the hash, with the raw value as its source.
std::expected<std::optional<ExternalReferenceV2>, std::string> portable_role_reference(
    std::string_view kind, const std::optional<std::string>& value) {
    if (!value) return std::optional<ExternalReferenceV2>{};
    // The hash covers the JSON form of the value, quotes and escapes included, so hashing the bare
    // text would change the identifiers.
    auto quoted = json::to_compact(*value);
    if (!quoted) return fail("AI_DETECT_V2_SERIALIZATION_FAILED");
    return ExternalReferenceV2{ascii_lower(kind) + ":" + headless::util::sha256_hex(*quoted), std::string(kind), *value,
                               std::nullopt, false, false};
}

std::expected<RuntimeDiscoveryObservationV2, std::string> project_portable_runtime_candidate_v2(
    const pr::RuntimeDefinition& definition, const pr::AdapterManifest& adapter, const pr::RuntimeCandidate& c,
    std::uint64_t observed_at) {
    if (c.runtime_definition_id != definition.runtime_definition_id) {
        return fail("AI_DETECT_V2_PORTABLE_CANDIDATE_DEFINITION_MISMATCH");
    }
    if (observed_at == 0) return fail("AI_DETECT_V2_PORTABLE_OBSERVED_AT_REQUIRED");
    auto registry = load_ai_detect_v2_registry();
    if (!registry) return std::unexpected(registry.error());
    // The link must hold both ways: the definition names this adapter and the adapter names this
    // definition.
    if (definition.adapter_id != adapter.adapter_id || adapter.runtime_definition_id != definition.runtime_definition_id) {
        return fail("AI_DETECT_V2_PORTABLE_ADAPTER_IDENTITY_MISMATCH");
    }
    // The family is found through its legacy adapter ids; if two families list the same id, the
    // first in registry order wins.
    auto family = std::ranges::find_if(registry->adapter_families, [&](const DiscoveryAdapterFamilyV2& f) {
        return std::ranges::find(f.legacy_adapter_ids, definition.adapter_id) != f.legacy_adapter_ids.end();
    });
    if (family == registry->adapter_families.end()) return fail("AI_DETECT_V2_PORTABLE_ADAPTER_FAMILY_NOT_REGISTERED");

    std::vector<std::string> sources = {c.installation_or_account_reference};
    for (const auto* ref : {&c.identity_reference, &c.organization_reference, &c.project_reference}) {
        if (*ref) sources.push_back(**ref);
    }
    sources.insert(sources.end(), c.location_candidates.begin(), c.location_candidates.end());
    headless::util::sort_unique(sources);
    // A result here means the list was refused. The label "x" never reaches the caller, because
    // the error is replaced by this function's own code.
    if (network_runtime_discovery::require_unique_nonempty(sources, "x")) {
        return fail("AI_DETECT_V2_PORTABLE_SOURCE_REFERENCE_REQUIRED");
    }
    // Each capability must have an alias in the family, and the alias must name a registered
    // contract. This only checks: one unknown capability fails the whole projection, and the
    // mapped ids are not copied into the observation.
    for (const auto& capability : c.capability_observations) {
        auto alias = family->capability_aliases.find(capability);
        if (alias == family->capability_aliases.end()) return fail("AI_DETECT_V2_PORTABLE_CAPABILITY_ALIAS_MISSING");
        if (std::ranges::find(registry->capability_contracts, alias->second, &CapabilityContractV2::capability_id) ==
            registry->capability_contracts.end()) {
            return fail("AI_DETECT_V2_PORTABLE_CAPABILITY_CONTRACT_MISSING");
        }
    }
    // The order of these values is part of the fingerprint, so moving, adding or dropping one
    // changes the identity of every runtime. The observation time and availability state stay out,
    // so seeing the same runtime again later gives the same fingerprint.
    headless::util::CompactArray identity;
    identity.add(definition.runtime_definition_id).add(adapter.adapter_id).add(adapter.adapter_version)
        .add(c.candidate_identity).add(c.installation_or_account_reference).add(c.identity_reference)
        .add(c.organization_reference).add(c.project_reference).add(c.location_candidates);
    // Leaves out everything from the candidate, so candidates sharing a definition, adapter and
    // adapter version share one provider reference.
    headless::util::CompactArray provider;
    provider.add(definition.runtime_definition_id).add(adapter.adapter_id).add(adapter.adapter_version);
    auto identity_text = identity.text();
    auto provider_text = provider.text();
    if (!identity_text || !provider_text) return fail("AI_DETECT_V2_SERIALIZATION_FAILED");

    RuntimeDiscoveryObservationV2 o;
    o.observation_id = "portable-runtime-observation:" + c.candidate_id;
    o.identity_fingerprint = headless::util::sha256_hex(*identity_text);
    o.provider_reference = "provider-reference:" + headless::util::sha256_hex(*provider_text).substr(0, 20);
    o.source_references = std::move(sources);
    o.observed_at_epoch_seconds = observed_at;
    o.read_only = true;
    // Any state other than "NOT_INSTALLED", an empty one included, counts as an observed
    // installation.
    o.installation_observed = c.availability_state != "NOT_INSTALLED";
    return o;
}

std::expected<PortableRuntimeEvaluationV2, std::string> evaluate_portable_runtime_candidate_v2(
    const pr::RuntimeDefinition& definition, const pr::AdapterManifest& adapter, const pr::RuntimeCandidate& c,
    std::uint64_t observed_at) {
    auto observation = project_portable_runtime_candidate_v2(definition, adapter, c, observed_at);
    if (!observation) return std::unexpected(observation.error());
    // Passed as a copy, because the observation itself is moved into the result below.
    auto candidate = discover_ai_detect_v2_candidate(*observation);
    if (!candidate) return std::unexpected(candidate.error());
    // Added after discovery to every candidate from this path, whatever diagnostics discovery gave
    // it.
    candidate->diagnostics.emplace_back("PORTABLE_RUNTIME_V2_EVIDENCE_REQUIRED");
    return PortableRuntimeEvaluationV2{std::move(*observation), std::move(*candidate)};
}

std::expected<AiDetectV2BindingRecord, std::string> reconcile_portable_runtime_binding_v2(
    const pr::RuntimeDefinition& definition, const std::string& portable_candidate_id, AiDetectV2Candidate c,
    const pr::UserApprovedBindingRecord& b) {
    // Policy evaluation has to come first; a candidate in any other state is refused before the
    // portable binding is looked at.
    if (c.state != AiDetectV2State::PolicyEligible) return fail("AI_DETECT_V2_POLICY_ELIGIBILITY_REQUIRED");
    if (b.runtime_definition_id != definition.runtime_definition_id || b.selected_candidate_id != portable_candidate_id ||
        b.binding_state != "BOUND" || b.policy_state != "USER_APPROVED_BINDING" || is_blank(b.approval_reference)) {
        return fail("AI_DETECT_V2_PORTABLE_BINDING_NOT_RECONCILABLE");
    }
    if (auto ok = check_bindable_candidate(c); !ok) return std::unexpected(ok.error());

    BindingReferenceSetV2 references;
    references.runtime = runtime_binding_reference(b.binding_id, "portable-runtime-binding://" + b.binding_id);
    // Pairs each optional slot with its kind and portable field. The handoff transport fills the
    // gateway slot and the project reference the registry slot; an absent field leaves its slot
    // empty.
    const std::pair<std::optional<ExternalReferenceV2>*, std::pair<std::string_view, const std::optional<std::string>*>>
        roles[] = {{&references.model, {"MODEL", &b.model_reference}},
                   {&references.gateway, {"GATEWAY", &b.handoff_transport}},
                   {&references.identity, {"IDENTITY", &b.identity_reference}},
                   {&references.registry, {"REGISTRY", &b.project_reference}}};
    for (const auto& [slot, role] : roles) {
        auto reference = portable_role_reference(role.first, *role.second);
        if (!reference) return std::unexpected(reference.error());
        *slot = std::move(*reference);
    }
    if (auto ok = validate_binding_reference_set(references); !ok) return std::unexpected(ok.error());

    std::vector<std::string> capability_set;
    for (const auto& o : c.capability_observations) capability_set.push_back(o.capability_id);
    auto registry = load_ai_detect_v2_registry();
    if (!registry) return std::unexpected(registry.error());
    // Must run before the moves in the return, which empty the candidate, capability list and
    // references. No time is passed, so two portable bindings that differ only in created_at get
    // the same digest.
    auto digest = binding_digest({b.binding_id, c.candidate_id}, c, capability_set, references, b.approval_reference,
                                 std::nullopt);
    if (!digest) return std::unexpected(digest.error());
    auto selected_at = parse_portable_timestamp(b.created_at);
    if (!selected_at) return std::unexpected(selected_at.error());

    return bound_binding_record(std::move(c), std::move(capability_set), std::move(references), b.approval_reference,
                                registry->policy.registry_id, *selected_at, std::move(*digest));
}

}  // namespace ai_detect_v2
