// Records of network runtime discovery: the two compiled-in registries, the
// scope a person registers, the probe's request and observation, candidates,
// bindings and their persistence envelope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace network_runtime_discovery {

// Pairs each enumerator with its text form, so both are kept in one place. Saving and restoring
// accept only Bound. A readiness assessment ends in Ready, Stale, DriftDetected,
// NetworkUnavailable or BlockedWithCause.
#define NETWORK_RUNTIME_STATE(X)                                                                   \
    X(DiscoveredUnverified, "DISCOVERED_UNVERIFIED") X(NetworkIdentified, "NETWORK_IDENTIFIED")    \
    X(ProtocolValidated, "PROTOCOL_VALIDATED") X(CapabilityValidated, "CAPABILITY_VALIDATED")      \
    X(Authenticated, "AUTHENTICATED") X(PolicyEligible, "POLICY_ELIGIBLE") X(Bound, "BOUND")       \
    X(Ready, "READY") X(Stale, "STALE") X(DriftDetected, "DRIFT_DETECTED")                         \
    X(NetworkUnavailable, "NETWORK_UNAVAILABLE") X(BlockedWithCause, "BLOCKED_WITH_CAUSE")
JSON_ENUM(NetworkRuntimeState, NETWORK_RUNTIME_STATE)

struct ApprovedPortRange {
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    friend bool operator==(const ApprovedPortRange&, const ApprovedPortRange&) = default;
};
JSON_RECORD(ApprovedPortRange);

// The defaults refuse everything: with a maximum timeout of 0, a request fails either for asking
// for zero or for exceeding the maximum.
struct DirectProbePolicy {
    bool registered_endpoint_required = false;
    bool single_endpoint_per_request = false;
    // When false, even a valid http endpoint is refused before any connection is made.
    bool http_supported_for_controlled_probe = false;
    bool https_requires_trusted_tls_observation_adapter = false;
    // The highest timeout a request may ask for, itself included. http_get applies the chosen
    // value to the connect and then again to the exchange, so a probe can last longer than one
    // timeout.
    std::uint64_t maximum_timeout_ms = 0;
    // A size in memory: its type errors expect "usize".
    json::Usize maximum_response_bytes;
    // Whole paths, compared exactly with the path of the endpoint's URI; an empty list refuses
    // every probe.
    std::vector<std::string> metadata_paths;
};
JSON_RECORD(DirectProbePolicy);

// The probe reads two parts of this registry directly: the accepted kinds of authentication
// reference and the direct probe limits.
struct NetworkRuntimePolicyRegistry {
    std::string schema;
    std::string registry_id;
    std::string canonical_semantic_owner;
    std::string discovery_mode;
    std::vector<std::string> states;
    std::vector<std::string> discovery_sources;
    std::vector<std::string> runtime_classes;
    std::vector<std::string> protocols;
    std::vector<std::string> authentication_reference_kinds;
    std::vector<std::string> supported_capability_ids;
    std::vector<std::string> required_security_observations;
    bool unrestricted_scan = false;
    bool internet_wide_discovery = false;
    bool unknown_host_enumeration = false;
    bool broad_port_scanning = false;
    bool automatic_binding = false;
    bool automatic_activation = false;
    bool secret_material_storage = false;
    std::string unknown_outcome;
    DirectProbePolicy direct_probe;
};
JSON_RECORD(NetworkRuntimePolicyRegistry);

// A binding names its grant by authority_reference and also keeps the grant's digest. Restoring
// needs both to match, so a grant whose digest has changed no longer supports bindings made under
// it.
struct NetworkRuntimeAuthorityGrant {
    std::string authority_reference;
    std::string scope_id;
    // Restoring accepts the exact text "APPROVED"; another value or letter case withdraws the
    // bindings that rely on this grant.
    std::string status;
    bool test_only = false;
    bool read_only_required = false;
    // Taking an endpoint's id out of this list stops its stored bindings from being restored.
    std::vector<std::string> endpoint_ids;
    std::vector<std::string> approved_hostnames;
    std::vector<std::string> approved_cidrs;
    std::vector<ApprovedPortRange> approved_port_ranges;
    std::vector<std::string> runtime_classes;
    std::vector<std::string> protocols;
    std::vector<std::string> project_references;
    std::vector<std::string> region_references;
    std::vector<std::string> namespace_references;
    std::vector<std::string> cluster_references;
    std::vector<std::string> gateway_references;
};
JSON_RECORD(NetworkRuntimeAuthorityGrant);

// Restoring matches four fields at once: both references, the endpoint id and the status. An
// approval for one endpoint therefore cannot carry a binding to another.
struct NetworkRuntimeBindingApproval {
    std::string approval_reference;
    std::string authority_reference;
    std::string endpoint_id;
    std::string status;
    bool test_only = false;
    std::string protocol;
    std::vector<std::string> approved_capability_ids;
    std::string approved_by_reference;
    // Both bounds are inclusive, in seconds since the epoch. With the default expiry of 0 the
    // approval counts as expired at any current time.
    std::uint64_t not_before_epoch_seconds = 0;
    std::uint64_t expires_at_epoch_seconds = 0;
};
JSON_RECORD(NetworkRuntimeBindingApproval);

// References should be unique in these lists: restoring a binding fails if more than one grant or
// approval matches it.
struct NetworkRuntimeAuthorityRegistry {
    std::string schema;
    std::string registry_id;
    std::string canonical_semantic_owner;
    std::string default_decision;
    std::vector<NetworkRuntimeAuthorityGrant> authority_grants;
    std::vector<NetworkRuntimeBindingApproval> binding_approvals;
};
JSON_RECORD(NetworkRuntimeAuthorityRegistry);

// Where a credential is kept, never the credential.
struct AuthenticationReference {
    std::string reference_id;
    std::string reference_kind;
    std::string source_uri;
    bool secret_material_included = false;
    // The defaulted comparisons of observations and binding records need this operator, as both
    // contain an optional reference.
    friend bool operator==(const AuthenticationReference&, const AuthenticationReference&) = default;
};
JSON_RECORD(AuthenticationReference);

// The optional fields separate "not stated" from an empty string, and the two compare as
// different.
struct NetworkRuntimeEndpoint {
    std::string endpoint_id;
    // The probe takes host, port and path from this URI, not from the hostname and port fields
    // below. A changed URI is reported as ENDPOINT_CHANGED.
    std::string uri;
    std::string discovery_source;
    std::string runtime_class;
    std::string hostname;
    std::uint16_t port = 0;
    std::optional<std::string> approved_cidr_reference;
    std::optional<std::string> dns_zone_reference;
    std::optional<std::string> expected_protocol;
    bool tls_required = false;
    std::optional<std::string> expected_certificate_sha256;
    // Copied into observations by the probe and compared for drift as part of the endpoint.
    std::optional<std::string> gateway_reference;
    std::optional<std::string> project_reference;
    std::optional<std::string> region_reference;
    std::optional<std::string> namespace_reference;
    std::optional<std::string> cluster_reference;
    // Used as the observed identity when the runtime's answer does not give one.
    std::optional<std::string> identity_reference;
    // Decides what a probe reports about authentication: since no credential is sent, true leads
    // to authentication_succeeded being false, and false leads to it being true.
    bool authentication_required = false;
    friend bool operator==(const NetworkRuntimeEndpoint&, const NetworkRuntimeEndpoint&) = default;
};
JSON_RECORD(NetworkRuntimeEndpoint);

struct NetworkDiscoveryScope {
    std::string scope_id;
    std::string authority_reference;
    std::vector<NetworkRuntimeEndpoint> registered_endpoints;
    std::vector<std::string> approved_hostnames;
    std::vector<std::string> approved_cidrs;
    // Single ports, unlike the grant's start and end ranges.
    std::vector<std::uint16_t> approved_ports;
    std::vector<std::string> dns_zone_references;
    std::vector<std::string> kubernetes_namespace_references;
    std::vector<std::string> project_references;
    std::vector<std::string> vpc_references;
    std::vector<std::string> vpn_references;
    std::vector<std::string> gateway_references;
    bool read_only = false;
};
JSON_RECORD(NetworkDiscoveryScope);

struct NetworkProbeRequest {
    std::string endpoint_id;
    // Supplied by the caller, not read from the clock, and refused when 0. It enters the
    // observation digest, so it affects the observation id.
    std::uint64_t observed_at_epoch_seconds = 0;
    // Must lie between 1 and the policy's maximum, both included.
    std::uint64_t timeout_ms = 0;
    // A size in memory: its type errors expect "usize".
    json::Usize maximum_response_bytes;
    std::optional<AuthenticationReference> authentication_reference;
};
JSON_RECORD(NetworkProbeRequest);

// The runtime's self-description in a probe response body.
struct ProbeMetadata {
    // All fields are optional, so an answer may leave some out. The absence is carried into the
    // observation, except for identity and capabilities, which have a fallback.
    std::optional<std::string> protocol;
    std::optional<std::string> identity_reference;
    std::optional<std::string> serving_engine;
    std::optional<std::string> runtime_version;
    std::optional<std::vector<std::string>> capability_ids;
};
JSON_RECORD(ProbeMetadata);

// The flags start as false, so an observation claims nothing that was not explicitly set.
struct NetworkRuntimeObservation {
    // The probe builds it from a fixed prefix and the first 20 characters of the observation
    // digest.
    std::string observation_id;
    std::string endpoint_id;
    std::string endpoint_uri;
    bool reachable = false;
    bool dns_resolved = false;
    // The probe enters the single address it connected to. A name that resolves to a different
    // first address later can therefore appear as IP_CHANGED.
    std::vector<std::string> ip_addresses;
    bool gateway_reachable = false;
    // The probe leaves this false, as it speaks only plain http.
    bool tls_verified = false;
    std::optional<std::string> certificate_sha256;
    std::string hostname_observed;
    std::string server_metadata_reference;
    std::optional<std::string> runtime_version;
    std::optional<std::string> serving_engine;
    std::optional<std::string> protocol;
    std::optional<std::string> identity_reference;
    std::optional<std::string> project_reference;
    std::optional<std::string> region_reference;
    std::optional<std::string> namespace_reference;
    std::optional<std::string> cluster_reference;
    std::optional<std::string> gateway_reference;
    std::vector<std::string> capability_ids;
    bool authentication_succeeded = false;
    std::optional<AuthenticationReference> authentication_reference;
    std::vector<std::string> source_references;
    // An assessment refuses an evaluation time earlier than this one.
    std::uint64_t observed_at_epoch_seconds = 0;
    bool read_only = false;
    bool secret_material_included = false;
    std::vector<std::string> diagnostics;
    friend bool operator==(const NetworkRuntimeObservation&, const NetworkRuntimeObservation&) = default;
};
JSON_RECORD(NetworkRuntimeObservation);

// What an observation becomes after evaluation. Its fields largely parallel those of the binding
// record, which lets the drift check compare the two one by one.
struct NetworkRuntimeCandidate {
    std::string candidate_id;
    NetworkRuntimeState state{};
    std::vector<NetworkRuntimeState> validation_trace;
    NetworkRuntimeEndpoint endpoint;
    std::string authority_reference;
    std::string authority_grant_digest_sha256;
    std::string identity_fingerprint_sha256;
    // Optional here but a plain string in the binding, so a candidate without a protocol is always
    // reported as changed.
    std::optional<std::string> protocol;
    std::optional<std::string> runtime_version;
    std::optional<std::string> serving_engine;
    std::vector<std::string> capability_ids;
    std::optional<AuthenticationReference> authentication_reference;
    bool authentication_succeeded = false;
    bool tls_verified = false;
    std::optional<std::string> certificate_sha256;
    std::string hostname_observed;
    bool gateway_reachable = false;
    std::vector<std::string> ip_addresses;
    // The age in a readiness assessment is counted from this time.
    std::uint64_t observed_at_epoch_seconds = 0;
    std::vector<std::string> diagnostics;
};
JSON_RECORD(NetworkRuntimeCandidate);

struct NetworkBindingSelection {
    bool confirmed_by_user = false;
    std::string approval_reference;
    std::uint64_t selected_at_epoch_seconds = 0;
};
JSON_RECORD(NetworkBindingSelection);

// Guarded by its own digest: changing a covered field means computing binding_digest_sha256 anew
// and rebuilding binding_id from it, or restoring fails.
struct NetworkRuntimeBindingRecord {
    // The text "network-runtime-binding:" followed by the first 20 characters of
    // binding_digest_sha256. Restoring checks this; saving checks only the digest.
    std::string binding_id;
    std::string candidate_id;
    NetworkRuntimeState state{};
    NetworkRuntimeEndpoint endpoint;
    std::string authority_reference;
    // Compared on restore with a digest newly computed from the current grant.
    std::string authority_grant_digest_sha256;
    std::string identity_fingerprint_sha256;
    std::string protocol;
    std::optional<std::string> runtime_version;
    std::optional<std::string> serving_engine;
    std::vector<std::string> capability_ids;
    std::optional<AuthenticationReference> authentication_reference;
    bool authentication_succeeded = false;
    bool tls_verified = false;
    std::optional<std::string> certificate_sha256;
    std::string hostname_observed;
    bool gateway_reachable = false;
    std::vector<std::string> ip_addresses;
    std::string approval_reference;
    // The counterpart for the approval, so an approval changed under the same reference is
    // noticed.
    std::string approval_record_digest_sha256;
    std::string policy_registry_id;
    std::uint64_t observed_at_epoch_seconds = 0;
    // A readiness assessment dated before this moment is refused.
    std::uint64_t selected_at_epoch_seconds = 0;
    std::string binding_digest_sha256;
    friend bool operator==(const NetworkRuntimeBindingRecord&, const NetworkRuntimeBindingRecord&) = default;
};
JSON_RECORD(NetworkRuntimeBindingRecord);

struct NetworkRuntimePersistenceEnvelope {
    std::string schema;
    std::string canonical_semantic_owner;
    // Kept as text and not as a nested object, because the hash covers these exact characters:
    // writing the same record with different spacing would already break it.
    std::string binding_json;
    // Hash of binding_json as a whole, not the digest stored inside the record.
    std::string binding_digest_sha256;
};
JSON_RECORD(NetworkRuntimePersistenceEnvelope);

struct NetworkFreshnessInput {
    std::uint64_t maximum_age_seconds = 0;
    std::uint64_t evaluated_at_epoch_seconds = 0;
};
JSON_RECORD(NetworkFreshnessInput);

// The state sums up the result; the lists explain it.
struct NetworkRuntimeReadinessAssessment {
    std::string binding_id;
    NetworkRuntimeState state{};
    // Also false for unavailable and blocked runtimes, whose age is not computed, so false alone
    // does not mean stale.
    bool fresh = false;
    // True exactly when drift_dimensions is not empty.
    bool drift_detected = false;
    // The names depend on the route: a blocked candidate can give DNS_OR_IP_CHANGED, while a
    // direct comparison reports DNS_CHANGED and IP_CHANGED separately.
    std::vector<std::string> drift_dimensions;
    // Starts with the candidate's diagnostics, and the assessment's own entries are added after
    // them.
    std::vector<std::string> diagnostics;
    std::uint64_t evaluated_at_epoch_seconds = 0;
};
JSON_RECORD(NetworkRuntimeReadinessAssessment);
using NetworkRuntimeReadiness = NetworkRuntimeReadinessAssessment;

}  // namespace network_runtime_discovery
