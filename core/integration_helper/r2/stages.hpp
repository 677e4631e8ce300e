// The onboarding R2 state machine: discover, normalize, validate (ending with
// the typed field mapping of the sandbox response), prepare a registration
// candidate, and the envelope each operation answers with. Every step is pure
// and fails with a (status, reason) pair; nothing is registered or granted.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "enterprise_binding/policy.hpp"
#include "integration_helper/r2/definition.hpp"

namespace integration_helper::r2 {

inline constexpr std::string_view ENVELOPE_SCHEMA = "vandr.integration-onboarding.r2.v1";
inline constexpr std::string_view PRODUCT_REVISION = "vandr-engine-core:0.1.0:integration-r2";
inline constexpr std::string_view SANDBOX_SCOPE = "LOCAL_SYNTHETIC_SANDBOX";

struct CapabilityDescriptor {
    IntegrationDefinition definition;
    std::string capability_revision;
    std::string capability_type;
    std::string protocol_id;
    std::string protocol_revision;
    r2_input::ObjectSchema input_contract;
    std::map<std::string, PrimitiveType> output_contract;
    std::vector<std::string> supported_actions;
    std::set<std::string> required_permissions;
    std::set<std::string> evidence_capabilities;
    std::string failure_semantics;
    std::string offline_behavior;
    std::string revocation_contract;
    std::string retirement_contract;
    std::string provenance_digest;
    std::string policy_digest;
};
JSON_RECORD(CapabilityDescriptor);

struct ValidationResult {
    Status status = Status::NotTested;
    Reason reason = Reason::Unknown;
    LifecycleStage stage = LifecycleStage::Normalized;
    std::string scope;
    std::string input_digest;
    std::optional<std::string> response_digest;
    std::optional<std::string> mapped_output_digest;
    Status mapping_validation_status = Status::NotTested;
    std::vector<std::string> checks;
};
JSON_RECORD(ValidationResult);

struct CandidateRecord {
    CapabilityDescriptor descriptor;
    IntegrationMapping mapping;
    ValidationResult validation;
};
JSON_RECORD(CandidateRecord);

struct PreparedCandidate {
    CandidateRecord record;
    std::string candidate_digest_sha256;
};
JSON_RECORD(PreparedCandidate);

using Store = enterprise_binding::CanonicalBindingRegistryStore;

R2Result<Policy> load_onboarding_policy();
// SHA-256 of the record's canonical compact text, 64 lower-case digits.
std::string sha256_text(std::string_view bytes);
template <class T>
std::string canonical_digest(const T& record) {
    auto text = json::to_compact(record);  // these records always write
    return sha256_text(text ? *text : std::string());
}

R2Result<r2_input::SourceFacts> discover(const Draft& draft);
R2Result<CapabilityDescriptor> normalize(const Draft& draft);
ValidationResult validate(const Draft& draft, const Store* store = nullptr);
R2Result<PreparedCandidate> prepare(const Draft& draft, const Store* store = nullptr);
R2Result<void> verify_candidate(const PreparedCandidate& candidate);
R2Result<json::Object> apply_mapping(const IntegrationMapping& mapping, const r2_input::ObjectSchema& output_schema,
                                     const std::map<std::string, PrimitiveType>& output_contract,
                                     const std::map<std::string, json::Value>& response,
                                     std::string_view contract_revision);

// Which member of the request's own identifiers, or of the definition's
// identity (its revision and identifiers), breaks its rule, in words; the
// refusal (DENIED, INVALID_REQUEST) names none.
std::optional<std::string> request_identifier_fault(const OnboardingRequest& request);
std::optional<std::string> definition_identity_fault(const IntegrationDefinition& definition);

// Whether the request's own identifiers are in the bounded identifier
// grammar; every operation refuses a request whose are not (DENIED,
// INVALID_REQUEST), and so does every other reader of a request.
bool request_identifiers_valid(const OnboardingRequest& request);

Envelope operate(Operation operation, const OnboardingRequest& request);
// `refusal`, when given, receives in words the member and the rule it broke
// wherever the envelope's reason names neither: for every INVALID_REQUEST
// (the reader's words for bytes that are no machine request, else the
// identifier or identity fault) and for a refused source document.
Envelope operate_bytes(Operation operation, std::string_view bytes, std::string* refusal = nullptr);

// The operations as library calls for other programs (the agent tools): the
// passed envelope, or the (status, reason) it ended in.
R2Result<Envelope> discover_operation(const OnboardingRequest& request);
R2Result<Envelope> normalize_operation(const OnboardingRequest& request);
R2Result<Envelope> validate_operation(const OnboardingRequest& request);
R2Result<Envelope> prepare_operation(const OnboardingRequest& request);
R2Result<Envelope> status_operation(const OnboardingRequest& request);

}  // namespace integration_helper::r2
