/*
 * Weighs one observation of a runtime endpoint and turns it into a candidate, then turns an
 * eligible candidate into a binding record. Evaluation opens the scope against the registries,
 * refuses unusable observations with an error, and runs an ordered chain of checks. A failure in
 * that chain still yields a candidate, whose state and diagnostics tell the cause. Binding is a
 * separate, later step that reads the registries again and compares digests, so a grant that
 * changed in between stops it. The two steps share no state but the candidate itself, and hashes
 * over fixed field orders tie the records together.
 */
#include "network_runtime_discovery/evaluation.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/domain/text_checks.hpp"
#include "headless/util/compact_array.hpp"
#include "headless/util/util.hpp"
#include "network_runtime_discovery/scope.hpp"
#include "headless/util/text_lists.hpp"
#include "error/fail.hpp"

namespace network_runtime_discovery {

namespace {

using headless::util::sort_unique;
using headless::util::contains;

using headless::domain::is_blank;
using State = NetworkRuntimeState;

using error::fail;
// Consumes `o`: its strings and lists are moved into the candidate, so a caller must not read them
// afterwards. Both hashes are therefore computed before the first move.
std::expected<NetworkRuntimeCandidate, std::string> build_candidate(const ValidatedScope& validated,
                                                                   const NetworkDiscoveryScope& scope,
                                                                   const NetworkRuntimeEndpoint& endpoint,
                                                                   NetworkRuntimeObservation& o, State state,
                                                                   std::vector<State> trace,
                                                                   std::vector<std::string> diagnostics) {
    // The order of the fields is part of the fingerprint; reordering, adding or dropping one
    // changes it for every runtime. Capabilities and the observation time are left out, so the
    // same runtime seen twice, with all these fields equal, keeps one fingerprint.
    headless::util::CompactArray identity;
    identity.add(o.endpoint_id).add(o.hostname_observed).add(o.ip_addresses).add(o.certificate_sha256)
        .add(o.server_metadata_reference).add(o.runtime_version).add(o.serving_engine).add(o.protocol)
        .add(o.identity_reference).add(o.project_reference).add(o.region_reference).add(o.namespace_reference)
        .add(o.cluster_reference).add(o.gateway_reference);
    auto identity_text = identity.text();
    if (!identity_text) return fail("NETWORK_RUNTIME_SERIALIZATION_FAILED");
    std::string fingerprint = headless::util::sha256_hex(*identity_text);
    // Capabilities and time come in here, so a later observation of an unchanged runtime gets a
    // new id under the same fingerprint. State and diagnostics do not take part: equal keys give
    // equal ids whatever the outcome was.
    headless::util::CompactArray candidate_key;
    candidate_key.add(endpoint.endpoint_id).add(fingerprint).add(o.capability_ids).add(o.observed_at_epoch_seconds);
    auto key_text = candidate_key.text();
    if (!key_text) return fail("NETWORK_RUNTIME_SERIALIZATION_FAILED");

    NetworkRuntimeCandidate c;
    // Keeps 20 of the 64 hex digits, which is 80 bits of the hash.
    c.candidate_id = "network-runtime-candidate:" + headless::util::sha256_hex(*key_text).substr(0, 20);
    c.state = state;
    c.validation_trace = std::move(trace);
    c.endpoint = endpoint;
    c.authority_reference = scope.authority_reference;
    // Kept so that binding can tell whether the grant is still the one this evaluation relied on.
    c.authority_grant_digest_sha256 = validated.grant_digest;
    c.identity_fingerprint_sha256 = std::move(fingerprint);
    c.protocol = std::move(o.protocol);
    c.runtime_version = std::move(o.runtime_version);
    c.serving_engine = std::move(o.serving_engine);
    c.capability_ids = std::move(o.capability_ids);
    c.authentication_reference = std::move(o.authentication_reference);
    c.authentication_succeeded = o.authentication_succeeded;
    c.tls_verified = o.tls_verified;
    c.certificate_sha256 = std::move(o.certificate_sha256);
    c.hostname_observed = std::move(o.hostname_observed);
    c.gateway_reachable = o.gateway_reachable;
    c.ip_addresses = std::move(o.ip_addresses);
    c.observed_at_epoch_seconds = o.observed_at_epoch_seconds;
    c.diagnostics = std::move(diagnostics);
    return c;
}

// A candidate stopped by a failed check: its trace ends with the blocked state.
std::expected<NetworkRuntimeCandidate, std::string> block_candidate(const ValidatedScope& validated,
                                                                   const NetworkDiscoveryScope& scope,
                                                                   const NetworkRuntimeEndpoint& endpoint,
                                                                   NetworkRuntimeObservation& o,
                                                                   std::vector<State> trace,
                                                                   std::vector<std::string> diagnostics) {
    // The states already reached stay in front. A protocol mismatch, for example, leaves
    // DiscoveredUnverified, NetworkIdentified, BlockedWithCause.
    trace.push_back(State::BlockedWithCause);
    return build_candidate(validated, scope, endpoint, o, State::BlockedWithCause, std::move(trace),
                           std::move(diagnostics));
}

// The first check that fails, or nothing; `trace` gains the states reached.
std::optional<std::string_view> walk_checks(const NetworkDiscoveryScope& scope, const NetworkRuntimeEndpoint& e,
                                            const NetworkRuntimePolicyRegistry& policy,
                                            const NetworkRuntimeObservation& o, std::vector<State>& trace) {
    // With no approved ranges the addresses are not restricted. Otherwise every address must fall
    // in at least one range: with two addresses, one inside and one outside, the check fails.
    const bool addresses_in_scope =
        scope.approved_cidrs.empty() ||
        std::ranges::all_of(o.ip_addresses, [&](const std::string& address) {
            return std::ranges::any_of(scope.approved_cidrs,
                                       [&](const std::string& cidr) { return ipv4_in_cidr(address, cidr); });
        });
    // The empty list needs its own test, since all_of is true for a list without elements and
    // would let an observation with no address through.
    if (!ascii_iequal(o.hostname_observed, e.hostname) || o.ip_addresses.empty() || !addresses_in_scope) {
        // The causes returned here are string literals, so the views stay valid after the function
        // returns.
        return "NETWORK_RUNTIME_ENDPOINT_OUTSIDE_APPROVED_SCOPE";
    }
    // The verification result and the certificate count only for endpoints that require TLS.
    if (e.tls_required) {
        if (!o.tls_verified) return "NETWORK_RUNTIME_TLS_VERIFICATION_REQUIRED";
        if (o.certificate_sha256 != e.expected_certificate_sha256) return "NETWORK_RUNTIME_CERTIFICATE_MISMATCH";
    }
    // Compared only when the endpoint names an identity; an observation that carries none then
    // counts as a mismatch.
    if (e.identity_reference && o.identity_reference != e.identity_reference) return "NETWORK_RUNTIME_IDENTITY_MISMATCH";
    trace.push_back(State::NetworkIdentified);
    if (!o.protocol) return "NETWORK_RUNTIME_PROTOCOL_METADATA_REQUIRED";
    // The policy's list is the outer limit, and an endpoint that expects a particular protocol
    // narrows it to that one.
    if (!contains(policy.protocols, *o.protocol) || (e.expected_protocol && *o.protocol != *e.expected_protocol)) {
        return "NETWORK_RUNTIME_PROTOCOL_MISMATCH";
    }
    trace.push_back(State::ProtocolValidated);
    // An empty capability list fails as well; all_of alone would accept it.
    if (o.capability_ids.empty() ||
        !std::ranges::all_of(o.capability_ids,
                             [&](const std::string& id) { return contains(policy.supported_capability_ids, id); })) {
        return "NETWORK_RUNTIME_CAPABILITY_NOT_PROVEN";
    }
    trace.push_back(State::CapabilityValidated);
    // When authentication is required, both success and a reference are needed. When it is not,
    // the observation fails only if it carries a reference of a kind other than the anonymous one
    // and did not succeed with it; no reference at all passes, even with authentication_succeeded
    // false.
    const bool authenticated =
        e.authentication_required
            ? o.authentication_succeeded && o.authentication_reference.has_value()
            : !(o.authentication_reference && o.authentication_reference->reference_kind != "ANONYMOUS_TRUSTED_RUNTIME" &&
                !o.authentication_succeeded);
    if (!authenticated) return "NETWORK_RUNTIME_AUTHENTICATION_FAILED";
    trace.push_back(State::Authenticated);
    // Reached only after every check above has passed, and it matches the state the caller then
    // gives the candidate.
    trace.push_back(State::PolicyEligible);
    return std::nullopt;
}

// The one approved approval the selection names, checked against the
// candidate; answers its digest.
std::expected<std::string, std::string> check_binding_approval(
    const NetworkRuntimeCandidate& c, const NetworkBindingSelection& selection,
    const std::vector<NetworkRuntimeBindingApproval>& approvals) {
    // Points into `approvals`, so it is valid only as long as that vector. Matches are counted
    // rather than stopping at the first, because two approved entries with the same reference are
    // refused just like none; past that test the pointer is set.
    const NetworkRuntimeBindingApproval* approval = nullptr;
    int matching = 0;
    for (const auto& a : approvals) {
        if (a.approval_reference == selection.approval_reference && a.status == "APPROVED") {
            approval = &a;
            ++matching;
        }
    }
    if (matching != 1) return fail("NETWORK_RUNTIME_REGISTERED_BINDING_APPROVAL_REQUIRED");
    // Guards the dereference below and also the one in bind_network_runtime_candidate, which calls
    // this first.
    if (!c.protocol) return fail("NETWORK_RUNTIME_PROTOCOL_REQUIRED");
    // The time window includes both ends: with 100 and 200 as limits, a selection at 100 or 200
    // passes and one at 201 does not. The candidate's capabilities must all be approved, while the
    // approval may list more.
    if (approval->authority_reference != c.authority_reference || approval->endpoint_id != c.endpoint.endpoint_id ||
        approval->protocol != *c.protocol || approval->not_before_epoch_seconds > selection.selected_at_epoch_seconds ||
        selection.selected_at_epoch_seconds > approval->expires_at_epoch_seconds ||
        !std::ranges::all_of(c.capability_ids,
                             [&](const std::string& id) { return contains(approval->approved_capability_ids, id); })) {
        return fail("NETWORK_RUNTIME_BINDING_APPROVAL_SCOPE_MISMATCH");
    }
    return binding_approval_digest(*approval);
}

}  // namespace

std::expected<std::string, std::string> binding_digest(const NetworkRuntimeBindingRecord& b) {
    // Each group is serialised by itself and then placed raw in the outer array, so the digest
    // depends on the grouping as well as the field order. Moving a field from one group to the
    // other changes the digest of every binding.
    headless::util::CompactArray content, identity, evidence;
    identity.add(b.candidate_id).add(b.endpoint).add(b.authority_reference).add(b.authority_grant_digest_sha256)
        .add(b.identity_fingerprint_sha256).add(b.protocol).add(b.runtime_version).add(b.serving_engine)
        .add(b.capability_ids).add(b.authentication_reference);
    evidence.add(b.authentication_succeeded).add(b.tls_verified).add(b.certificate_sha256).add(b.hostname_observed)
        .add(b.gateway_reachable).add(b.ip_addresses).add(b.approval_reference).add(b.approval_record_digest_sha256)
        .add(b.selected_at_epoch_seconds);
    auto first = identity.text();
    auto second = evidence.text();
    if (!first || !second) return fail("NETWORK_RUNTIME_SERIALIZATION_FAILED");
    content.add_raw(*first).add_raw(*second);
    return headless::util::sha256_hex(*content.text());
}

std::expected<NetworkRuntimeCandidate, std::string> evaluate_network_runtime_observation(
    const NetworkDiscoveryScope& scope, NetworkRuntimeObservation o, const NetworkRegistryTexts& registries) {
    auto opened = open_discovery_scope(scope, o.endpoint_id, registries);
    if (!opened) return std::unexpected(opened.error());
    const auto* policy = &opened->policy;
    const auto* validated = &opened->validated;
    // Refers into `opened`, as do the two pointers above, so `opened` must outlive all use of
    // them.
    const NetworkRuntimeEndpoint& endpoint = opened->endpoint;
    // From here to the authentication reference check, a failure returns an error and no candidate
    // exists. Later failures are recorded in a candidate instead.
    if (o.endpoint_uri != endpoint.uri) return fail("NETWORK_RUNTIME_OBSERVATION_ENDPOINT_MISMATCH");
    if (is_blank(o.observation_id)) return fail("NETWORK_RUNTIME_OBSERVATION_ID_REQUIRED");
    if (require_unique_nonempty(o.source_references, "x")) return fail("NETWORK_RUNTIME_SOURCE_REFERENCE_REQUIRED");
    // A time of zero is treated as no observation time.
    if (o.observed_at_epoch_seconds == 0 || !o.read_only) return fail("NETWORK_RUNTIME_READ_ONLY_OBSERVATION_REQUIRED");
    if (o.secret_material_included) return fail("NETWORK_RUNTIME_SECRET_MATERIAL_FORBIDDEN");
    if (o.authentication_reference) {
        auto checked = validate_authentication_reference(*o.authentication_reference,
                                                         policy->authentication_reference_kinds);
        if (!checked) return std::unexpected(checked.error());
    }

    // Must come before build_candidate hashes the addresses and capabilities, so that their order
    // and repeats in the observation do not alter the fingerprint or the id.
    sort_unique(o.ip_addresses);
    sort_unique(o.capability_ids);
    sort_unique(o.diagnostics);
    std::vector<State> trace = {State::DiscoveredUnverified};
    // The observation's own diagnostics come first; the cause found here, if there is one, is
    // appended last.
    std::vector<std::string> diagnostics = o.diagnostics;

    // The gateway counts only when the endpoint names one; without it, gateway_reachable may be
    // false and the endpoint is still available.
    const bool available = o.reachable && o.dns_resolved && (!endpoint.gateway_reference || o.gateway_reachable);
    if (!available) {
        // An unreachable endpoint skips the checks and ends in its own state, not the blocked one,
        // so its trace has just two entries.
        trace.push_back(State::NetworkUnavailable);
        diagnostics.emplace_back("NETWORK_RUNTIME_ENDPOINT_UNAVAILABLE");
        return build_candidate(*validated, scope, endpoint, o, State::NetworkUnavailable, std::move(trace),
                               std::move(diagnostics));
    }
    // walk_checks adds to `trace` as it goes, so the trace may be moved on only after it has
    // returned.
    if (auto blocked = walk_checks(scope, endpoint, *policy, o, trace)) {
        diagnostics.emplace_back(*blocked);
        return block_candidate(*validated, scope, endpoint, o, std::move(trace), std::move(diagnostics));
    }
    return build_candidate(*validated, scope, endpoint, o, State::PolicyEligible, std::move(trace),
                           std::move(diagnostics));
}

std::expected<NetworkRuntimeBindingRecord, std::string> bind_network_runtime_candidate(
    NetworkRuntimeCandidate c, NetworkBindingSelection selection, const NetworkRegistryTexts& registries) {
    if (c.state != State::PolicyEligible) return fail("NETWORK_RUNTIME_POLICY_ELIGIBILITY_REQUIRED");
    if (!selection.confirmed_by_user) return fail("NETWORK_RUNTIME_EXPLICIT_USER_SELECTION_REQUIRED");
    if (is_blank(selection.approval_reference)) return fail("NETWORK_RUNTIME_APPROVAL_REFERENCE_REQUIRED");
    // Equal times pass: an observation at 100 can be selected at 100 but not at 99.
    if (c.observed_at_epoch_seconds > selection.selected_at_epoch_seconds) {
        return fail("NETWORK_RUNTIME_SELECTION_PRECEDES_OBSERVATION");
    }
    auto authority = load_network_runtime_authority_registry(registries.authority);
    if (!authority) return std::unexpected(authority.error());

    // Exactly one approved grant must cover this authority and endpoint. The pointer refers into
    // `authority`, which stays alive for the whole function.
    const NetworkRuntimeAuthorityGrant* grant = nullptr;
    int grants = 0;
    for (const auto& g : authority->authority_grants) {
        if (g.authority_reference == c.authority_reference && g.status == "APPROVED" &&
            contains(g.endpoint_ids, c.endpoint.endpoint_id)) {
            grant = &g;
            ++grants;
        }
    }
    // Without a grant this holds a default value that is never compared, because the count test
    // below comes first. A grant edited since the evaluation gives another digest and is refused,
    // so the candidate has to be evaluated again.
    auto grant_digest = grant ? authority_grant_digest(*grant) : std::expected<std::string, std::string>{};
    if (grants != 1 || !grant_digest || *grant_digest != c.authority_grant_digest_sha256) {
        return fail("NETWORK_RUNTIME_AUTHORITY_GRANT_STALE_OR_MISSING");
    }

    auto approval_digest = check_binding_approval(c, selection, authority->binding_approvals);
    if (!approval_digest) return std::unexpected(approval_digest.error());
    // Only the registry id is taken from the policy, yet a registry that does not load still stops
    // the binding.
    auto policy = load_network_runtime_registry(registries.policy);
    if (!policy) return std::unexpected(policy.error());

    NetworkRuntimeBindingRecord b;
    b.candidate_id = std::move(c.candidate_id);
    b.state = State::Bound;
    b.endpoint = std::move(c.endpoint);
    b.authority_reference = std::move(c.authority_reference);
    b.authority_grant_digest_sha256 = std::move(c.authority_grant_digest_sha256);
    b.identity_fingerprint_sha256 = std::move(c.identity_fingerprint_sha256);
    // The protocol is known to be set, since check_binding_approval refuses a candidate without
    // one.
    b.protocol = std::move(*c.protocol);
    b.runtime_version = std::move(c.runtime_version);
    b.serving_engine = std::move(c.serving_engine);
    b.capability_ids = std::move(c.capability_ids);
    b.authentication_reference = std::move(c.authentication_reference);
    b.authentication_succeeded = c.authentication_succeeded;
    b.tls_verified = c.tls_verified;
    b.certificate_sha256 = std::move(c.certificate_sha256);
    b.hostname_observed = std::move(c.hostname_observed);
    b.gateway_reachable = c.gateway_reachable;
    b.ip_addresses = std::move(c.ip_addresses);
    b.approval_reference = std::move(selection.approval_reference);
    b.approval_record_digest_sha256 = std::move(*approval_digest);
    b.policy_registry_id = policy->registry_id;
    b.observed_at_epoch_seconds = c.observed_at_epoch_seconds;
    b.selected_at_epoch_seconds = selection.selected_at_epoch_seconds;
    // Every field the digest covers must be filled in by now; one assigned later would leave the
    // stored digest out of step with the record. The digest and the id derived from it are set
    // afterwards, as neither is hashed.
    auto digest = binding_digest(b);
    if (!digest) return std::unexpected(digest.error());
    b.binding_digest_sha256 = std::move(*digest);
    b.binding_id = "network-runtime-binding:" + b.binding_digest_sha256.substr(0, 20);
    return b;
}

}  // namespace network_runtime_discovery
