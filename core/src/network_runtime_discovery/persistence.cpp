/*
 * Turns a bound runtime record into a storable envelope, turns an envelope back into a record, and
 * judges a record against a new observation. Saving and restoring mirror each other: the record is
 * sealed by its own digest, and its JSON text is hashed again for the envelope. Restoring also
 * looks up the grant and approval in the current authority registry, so an intact envelope alone
 * is not enough. The readiness check evaluates the observation into a candidate first and then
 * compares that candidate with the binding. Failures come back as code strings.
 */
#include "network_runtime_discovery/persistence.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/registry/bundle.hpp"
#include "headless/util/util.hpp"
#include "network_runtime_discovery/evaluation.hpp"
#include "network_runtime_discovery/scope.hpp"
#include "headless/util/text_lists.hpp"
#include "error/fail.hpp"

namespace network_runtime_discovery {

namespace {

using headless::util::contains;

using State = NetworkRuntimeState;

using error::fail;
// The id must carry the first 20 characters of the digest, so neither can be changed alone. The
// digest is compared first, and the id is built only once it matches.
bool binding_sealed_by_its_digest(const NetworkRuntimeBindingRecord& b) {
    auto digest = binding_digest(b);
    return digest && *digest == b.binding_digest_sha256 &&
           b.binding_id == "network-runtime-binding:" + b.binding_digest_sha256.substr(0, 20);
}

// Names each dimension in which the candidate differs from the binding, in the fixed order below.
// An optional that is absent on one side and present on the other counts as a change.
std::vector<std::string> eligible_drift(const NetworkRuntimeCandidate& c, const NetworkRuntimeBindingRecord& b) {
    std::vector<std::string> found;
    auto raise = [&](bool changed, const char* dimension) {
        if (changed) found.emplace_back(dimension);
    };
    raise(c.endpoint.uri != b.endpoint.uri, "ENDPOINT_CHANGED");
    raise(c.identity_fingerprint_sha256 != b.identity_fingerprint_sha256, "IDENTITY_CHANGED");
    // The binding's protocol is a plain string, so a candidate that has none can never agree with
    // it.
    raise(!c.protocol || c.protocol != b.protocol, "PROTOCOL_CHANGED");
    raise(c.runtime_version != b.runtime_version, "RUNTIME_VERSION_CHANGED");
    raise(c.serving_engine != b.serving_engine, "SERVING_ENGINE_CHANGED");
    // Lists are compared element by element: the same ids in another order count as a change.
    raise(c.capability_ids != b.capability_ids, "CAPABILITY_CHANGED");
    raise(c.ip_addresses != b.ip_addresses, "IP_CHANGED");
    raise(c.endpoint.gateway_reference != b.endpoint.gateway_reference, "GATEWAY_CHANGED");
    raise(c.tls_verified != b.tls_verified, "TLS_CHANGED");
    raise(c.certificate_sha256 != b.certificate_sha256, "CERTIFICATE_CHANGED");
    // Host names are case-insensitive, so a mere change of letter case is no drift.
    raise(!ascii_iequal(c.hostname_observed, b.hostname_observed), "DNS_CHANGED");
    raise(c.gateway_reachable != b.gateway_reachable, "GATEWAY_REACHABILITY_CHANGED");
    raise(c.authentication_succeeded != b.authentication_succeeded, "AUTHORIZATION_LOST");
    return found;
}

// A blocked candidate is judged by its diagnostics, not field by field. Codes must match exactly,
// the result follows the table's order, and a code without a row adds nothing, which can leave the
// list empty.
std::vector<std::string> blocked_drift(const std::vector<std::string>& diagnostics) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"NETWORK_RUNTIME_TLS_VERIFICATION_REQUIRED", "TLS_CHANGED"},
        {"NETWORK_RUNTIME_CERTIFICATE_MISMATCH", "CERTIFICATE_CHANGED"},
        {"NETWORK_RUNTIME_IDENTITY_MISMATCH", "IDENTITY_CHANGED"},
        {"NETWORK_RUNTIME_PROTOCOL_MISMATCH", "PROTOCOL_CHANGED"},
        {"NETWORK_RUNTIME_CAPABILITY_NOT_PROVEN", "CAPABILITY_CHANGED"},
        {"NETWORK_RUNTIME_AUTHENTICATION_FAILED", "AUTHORIZATION_LOST"},
        {"NETWORK_RUNTIME_ENDPOINT_OUTSIDE_APPROVED_SCOPE", "DNS_OR_IP_CHANGED"},
    };
    std::vector<std::string> found;
    for (const auto& [code, dimension] : table) {
        if (std::ranges::find(diagnostics, code) != diagnostics.end()) found.emplace_back(dimension);
    }
    return found;
}

}  // namespace

std::expected<NetworkRuntimePersistenceEnvelope, std::string> save_network_runtime_binding(
    const NetworkRuntimeBindingRecord& binding) {
    if (binding.state != State::Bound) return fail("NETWORK_RUNTIME_BOUND_STATE_REQUIRED");
    auto digest = binding_digest(binding);
    // Refuses a record altered after it was sealed, since otherwise the envelope's hash would
    // vouch for the altered text.
    if (!digest || *digest != binding.binding_digest_sha256) return fail("NETWORK_RUNTIME_BINDING_DIGEST_MISMATCH");
    auto text = json::to_compact(binding);
    if (!text) return fail("NETWORK_RUNTIME_SERIALIZATION_FAILED");
    NetworkRuntimePersistenceEnvelope envelope;
    envelope.schema = std::string(PERSISTENCE_SCHEMA);
    envelope.canonical_semantic_owner = std::string(headless::registry::ENGINE_OWNER);
    // This hash covers the JSON text, whereas the field of the same name in the record holds the
    // record's own digest. It must be taken before the text is moved away below.
    envelope.binding_digest_sha256 = headless::util::sha256_hex(*text);
    envelope.binding_json = std::move(*text);
    return envelope;
}

std::expected<NetworkRuntimeBindingRecord, std::string> restore_network_runtime_binding(
    const NetworkRuntimePersistenceEnvelope& envelope, const NetworkRegistryTexts& registries,
    std::uint64_t now_epoch_seconds) {
    // The text is checked against its hash before it is parsed, so a damaged payload is reported
    // as a digest mismatch and not as invalid JSON.
    if (envelope.schema != PERSISTENCE_SCHEMA || envelope.canonical_semantic_owner != headless::registry::ENGINE_OWNER ||
        headless::util::sha256_hex(envelope.binding_json) != envelope.binding_digest_sha256) {
        return fail("NETWORK_RUNTIME_PERSISTENCE_DIGEST_MISMATCH");
    }
    auto record = json::from_text<NetworkRuntimeBindingRecord>(envelope.binding_json, json::Nesting::ReadValues);
    if (!record) return fail("NETWORK_RUNTIME_PERSISTENCE_PAYLOAD_INVALID");
    if (record->state != State::Bound) return fail("NETWORK_RUNTIME_PERSISTED_BINDING_NOT_BOUND");
    auto authority = load_network_runtime_authority_registry(registries.authority);
    if (!authority) return std::unexpected(authority.error());

    // The pointers refer to elements inside authority, which must stay alive and unchanged until
    // the digests are taken. The loops count matches instead of stopping at the first, so that
    // duplicates show up.
    const NetworkRuntimeAuthorityGrant* grant = nullptr;
    int grants = 0;
    for (const auto& g : authority->authority_grants) {
        if (g.authority_reference == record->authority_reference && g.status == "APPROVED" &&
            contains(g.endpoint_ids, record->endpoint.endpoint_id)) {
            grant = &g;
            ++grants;
        }
    }
    const NetworkRuntimeBindingApproval* approval = nullptr;
    int approvals = 0;
    for (const auto& a : authority->binding_approvals) {
        if (a.approval_reference == record->approval_reference && a.authority_reference == record->authority_reference &&
            a.endpoint_id == record->endpoint.endpoint_id && a.status == "APPROVED") {
            approval = &a;
            ++approvals;
        }
    }
    // Exactly one of each is required: two approvals under the same reference are as unusable as
    // none. This check also guarantees that both pointers are set before they are dereferenced.
    if (grants != 1 || approvals != 1) return fail("NETWORK_RUNTIME_PERSISTED_AUTHORITY_OR_APPROVAL_STALE");
    auto grant_digest = authority_grant_digest(*grant);
    auto approval_digest = binding_approval_digest(*approval);
    // Zero stands for the current clock time, so it cannot be passed as a time of its own.
    const std::uint64_t now = now_epoch_seconds != 0 ? now_epoch_seconds : headless::util::epoch_seconds();
    // The digests stored at binding time expose a grant or approval that kept its reference but
    // changed its content. Both ends of the window are inclusive: with 100 to 200, the times 100
    // and 200 pass and 201 fails.
    if (!grant_digest || *grant_digest != record->authority_grant_digest_sha256 || !approval_digest ||
        *approval_digest != record->approval_record_digest_sha256 || now < approval->not_before_epoch_seconds ||
        now > approval->expires_at_epoch_seconds) {
        return fail("NETWORK_RUNTIME_PERSISTED_AUTHORITY_OR_APPROVAL_STALE");
    }
    if (!binding_sealed_by_its_digest(*record)) return fail("NETWORK_RUNTIME_BINDING_DIGEST_MISMATCH");
    return std::move(*record);
}

std::expected<NetworkRuntimeReadinessAssessment, std::string> assess_network_runtime_readiness(
    const NetworkDiscoveryScope& scope, const NetworkRuntimeBindingRecord& binding,
    NetworkRuntimeObservation observation, std::uint64_t evaluated_at, std::uint64_t maximum_age,
    const NetworkRegistryTexts& registries) {
    // Times are unsigned, so an evaluation earlier than the observation would wrap to a huge age.
    // A maximum age of zero is refused rather than read as "no limit".
    if (maximum_age == 0 || binding.state != State::Bound || evaluated_at < binding.selected_at_epoch_seconds ||
        evaluated_at < observation.observed_at_epoch_seconds) {
        return fail("NETWORK_RUNTIME_FRESHNESS_INPUT_INVALID");
    }
    auto candidate = evaluate_network_runtime_observation(scope, std::move(observation), registries);
    if (!candidate) return std::unexpected(candidate.error());

    NetworkRuntimeReadinessAssessment a;
    a.binding_id = binding.binding_id;
    a.diagnostics = candidate->diagnostics;
    a.evaluated_at_epoch_seconds = evaluated_at;
    // Unavailable and blocked candidates return early, before any age is computed, so fresh stays
    // false for them. The other states go on to the full comparison.
    switch (candidate->state) {
        case State::NetworkUnavailable:
            a.diagnostics.emplace_back("BOUND_NETWORK_RUNTIME_UNAVAILABLE");
            a.state = State::NetworkUnavailable;
            return a;
        case State::BlockedWithCause:
            a.drift_dimensions = blocked_drift(candidate->diagnostics);
            a.drift_detected = !a.drift_dimensions.empty();
            // Without a drift dimension the cause is unclear, so the binding stays blocked and is
            // marked for revalidation.
            a.diagnostics.emplace_back(a.drift_detected ? "NETWORK_RUNTIME_DRIFT_DETECTED"
                                                        : "BOUND_NETWORK_RUNTIME_REVALIDATION_REQUIRED");
            a.state = a.drift_detected ? State::DriftDetected : State::BlockedWithCause;
            return a;
        default: break;
    }
    a.drift_dimensions = eligible_drift(*candidate, binding);
    a.drift_detected = !a.drift_dimensions.empty();
    const std::uint64_t age = evaluated_at - candidate->observed_at_epoch_seconds;
    // The limit is inclusive: observed at 1000 and evaluated at 1300, the age is 300, which is
    // fresh for a maximum of 300 and stale for 299.
    a.fresh = age <= maximum_age;
    if (!a.fresh) a.diagnostics.push_back("NETWORK_RUNTIME_STALE:AGE_SECONDS=" + std::to_string(age));
    if (a.drift_detected) a.diagnostics.emplace_back("NETWORK_RUNTIME_DRIFT_DETECTED");
    // Drift outranks staleness in the state, but when both apply both diagnostics are present.
    a.state = a.drift_detected ? State::DriftDetected : !a.fresh ? State::Stale : State::Ready;
    return a;
}

}  // namespace network_runtime_discovery
