// The first-generation pipeline: discover, normalize, validate, prepare, and
// the hand-off request to the engine that owns the canonical bindings. Each
// stage only computes; nothing is probed, opened or granted.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "integration_helper/records.hpp"

namespace integration_helper {

inline constexpr std::string_view HELPER_VERSION = "integration-helper-r0.1";
inline constexpr std::string_view CANONICAL_OWNER = "VANDR_ENGINE_RUST";

struct DiscoveryProvenance {
    std::string provenance_id;
    std::string discovery_id;
    std::string source_id;
    std::string source_revision;
    std::string source_digest_prefix;
    std::string source_reference;
    std::string collection_method;
    std::string observed_at;
    std::string helper_version;
    Platform platform = Platform::Common;
};
JSON_RECORD(DiscoveryProvenance);

struct DiscoveryRecord {
    std::string discovery_id;
    IntegrationSource source;
    DiscoveryProvenance provenance;
    LifecycleState lifecycle_state = LifecycleState::Discovered;
    SupportClaim claim = SupportClaim::Unproven;
};
JSON_RECORD(DiscoveryRecord);

struct NormalizedIntegration {
    std::string candidate_id;
    std::string source_reference;
    std::string source_revision;
    std::string source_digest_sha256;
    std::string schema_revision;
    std::string capability_revision;
    std::vector<CredentialReference> credential_references;
    std::string validation_profile;
    std::vector<DiscoveryProvenance> provenance;
    std::optional<std::string> adapter_id;
    std::optional<std::string> adapter_revision;
    std::optional<std::string> declared_protocol;
    std::optional<std::string> declared_endpoint;
    std::optional<std::string> cache_revision;
    std::set<std::string> declared_capabilities;
    std::set<std::string> required_capabilities;
    std::map<std::string, std::string> metadata;
    std::set<Platform> platforms;
    std::set<std::string> observed_at;
    bool read_only = false;
    std::optional<bool> reachable;
    std::optional<bool> security_validated;
    std::optional<bool> identity_satisfied;
    LifecycleState lifecycle_state = LifecycleState::Normalized;
    SupportClaim claim = SupportClaim::Unproven;
    IntegrationSourceKind source_kind = IntegrationSourceKind::Configuration;
    IntegrationClass integration_class = IntegrationClass::HttpRest;
};
JSON_RECORD(NormalizedIntegration);

struct ValidationReport {
    std::string validation_id;
    std::string candidate_id;
    std::string validator_version;
    std::string canonical_owner;
    std::set<ReasonCode> reasons;
    std::map<std::string, bool> checks;
    bool passed = false;
    LifecycleState lifecycle_state = LifecycleState::Validated;
};
JSON_RECORD(ValidationReport);

struct PreparedIntegration {
    std::string prepared_id;
    NormalizedIntegration candidate;
    std::string validation_id;
    std::string preparation_version;
    std::string canonical_owner;
    LifecycleState lifecycle_state = LifecycleState::Prepared;
};
JSON_RECORD(PreparedIntegration);

// The whole pipeline's stage records, one member per stage in pipeline order.
struct IntegrationPipelineResult {
    DiscoveryRecord discovery;
    NormalizedIntegration candidate;
    ValidationReport validation;
    PreparedIntegration prepared;
    CanonicalHandoffRequest handoff;
    IntegrationInspection inspection;
};
JSON_RECORD(IntegrationPipelineResult);

// The compiled-in support matrix, parsed and checked on every call.
IntegrationResult<SupportMatrixContract> load_support_matrix();
// The same checks over another text (a changed document).
IntegrationResult<SupportMatrixContract> load_support_matrix(std::string_view text);

IntegrationResult<DiscoveryRecord> discover(IntegrationSource source);
IntegrationResult<NormalizedIntegration> normalize(DiscoveryRecord record);
ValidationReport validate(const NormalizedIntegration& candidate);
IntegrationResult<PreparedIntegration> prepare(NormalizedIntegration candidate, const ValidationReport& report);
IntegrationResult<CanonicalHandoffRequest> canonical_handoff_request(const PreparedIntegration& prepared);
IntegrationInspection inspect(const PreparedIntegration& prepared);
// Discover, normalize, validate, prepare, hand off and inspect, in process;
// a stage that cannot run (a failed validation included) is the error.
IntegrationResult<IntegrationPipelineResult> process(IntegrationSource source);

std::string sha256_lower_hex(std::string_view bytes);

}  // namespace integration_helper
