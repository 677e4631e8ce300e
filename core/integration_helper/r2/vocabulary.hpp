// The four vocabularies of onboarding R2 (operation, status, reason, lifecycle
// stage), the failure pair every step fails with, and the result documents.
// Nothing here grants authority.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace integration_helper::r2 {

// Each X ties an enumerator to the exact text that stands for it in JSON, so the two cannot drift
// apart in separate tables. Changing a string changes what documents spell, while renaming an
// enumerator touches C++ code alone.
#define IH_R2_OPERATION(X)                                                                               \
    X(Discover, "DISCOVER") X(Normalize, "NORMALIZE") X(Validate, "VALIDATE") X(Prepare, "PREPARE")      \
    X(GetCandidateStatus, "GET_CANDIDATE_STATUS") X(SubmitRegistrationCandidate, "SUBMIT_REGISTRATION_CANDIDATE")
JSON_ENUM(Operation, IH_R2_OPERATION)

#define IH_R2_STATUS(X)                                                                                       \
    X(Passed, "PASSED") X(Denied, "DENIED") X(Unknown, "UNKNOWN") X(Unresolved, "UNRESOLVED")                 \
    X(Conflict, "CONFLICT") X(Unavailable, "UNAVAILABLE") X(Partial, "PARTIAL") X(NotTested, "NOT_TESTED")    \
    X(Ambiguous, "AMBIGUOUS") X(RequiresImplementation, "REQUIRES_IMPLEMENTATION")                           \
    X(RequiresAuthority, "REQUIRES_AUTHORITY") X(RequiresRevalidation, "REQUIRES_REVALIDATION")
JSON_ENUM(Status, IH_R2_STATUS)

#define IH_R2_REASON(X)                                                                                        \
    X(None, "NONE") X(CredentialMissing, "CREDENTIAL_MISSING") X(CredentialReferenceInvalid, "CREDENTIAL_REFERENCE_INVALID") \
    X(CredentialAvailabilityUnproven, "CREDENTIAL_AVAILABILITY_UNPROVEN")                                      \
    X(PermissionInsufficient, "PERMISSION_INSUFFICIENT") X(MalformedResponse, "MALFORMED_RESPONSE")            \
    X(RequiredFieldMissing, "REQUIRED_FIELD_MISSING") X(SchemaIncompatible, "SCHEMA_INCOMPATIBLE")             \
    X(EndpointUnavailable, "ENDPOINT_UNAVAILABLE") X(ForbiddenAction, "FORBIDDEN_ACTION")                      \
    X(StaleRegistration, "STALE_REGISTRATION") X(RevokedIntegration, "REVOKED_INTEGRATION")                    \
    X(InvalidMapping, "INVALID_MAPPING") X(AdapterMismatch, "ADAPTER_MISMATCH")                                \
    X(ProtocolRevisionMismatch, "PROTOCOL_REVISION_MISMATCH")                                                  \
    X(CapabilityDeclarationMismatch, "CAPABILITY_DECLARATION_MISMATCH")                                        \
    X(ContractIncompatible, "CONTRACT_INCOMPATIBLE") X(RegistrationDenied, "REGISTRATION_DENIED")              \
    X(RevisionConflict, "REVISION_CONFLICT") X(SilentFallbackAttempt, "SILENT_FALLBACK_ATTEMPT")               \
    X(AiAuthorityAttempt, "AI_AUTHORITY_ATTEMPT") X(DirectHelperBindingAttempt, "DIRECT_HELPER_BINDING_ATTEMPT") \
    X(SecretValuePersistenceAttempt, "SECRET_VALUE_PERSISTENCE_ATTEMPT")                                       \
    X(DataBoundaryViolation, "DATA_BOUNDARY_VIOLATION")                                                        \
    X(EvidenceCapabilityInsufficient, "EVIDENCE_CAPABILITY_INSUFFICIENT")                                      \
    X(RequiresAuthority, "REQUIRES_AUTHORITY") X(RequiresImplementation, "REQUIRES_IMPLEMENTATION")            \
    X(RequiresRevalidation, "REQUIRES_REVALIDATION") X(Unknown, "UNKNOWN") X(InvalidRequest, "INVALID_REQUEST") \
    X(DisabledIntegration, "DISABLED_INTEGRATION") X(RetiredIntegration, "RETIRED_INTEGRATION")                \
    X(RemovedIntegration, "REMOVED_INTEGRATION")
JSON_ENUM(Reason, IH_R2_REASON)

#define IH_R2_LIFECYCLE_STAGE(X)                                                                     \
    X(Discovered, "DISCOVERED") X(Normalized, "NORMALIZED") X(Validated, "VALIDATED")              \
    X(RegistrationCandidate, "REGISTRATION_CANDIDATE") X(Registered, "REGISTERED")
JSON_ENUM(LifecycleStage, IH_R2_LIFECYCLE_STAGE)

// The (status, reason) pair every onboarding step fails with.
struct StatusReason {
    // Both defaults are written out because the lists above begin with Passed and None. A pair
    // that nobody filled in therefore reads as a denied, invalid request and cannot be mistaken
    // for a success.
    Status status = Status::Denied;
    Reason reason = Reason::InvalidRequest;
    // Equality covers both members: Denied with RequiresAuthority and Denied with InvalidRequest
    // are different failures, so tests and callers can compare a whole pair at once.
    friend bool operator==(const StatusReason&, const StatusReason&) = default;
};
JSON_RECORD(StatusReason);
using Failure = StatusReason;

// Holds either the step's value or the failure pair. Test it before using * on it, since reading
// the value of a failed std::expected that way is undefined; value() throws instead.
template <class T>
using R2Result = std::expected<T, Failure>;

// The answer document shared by the operations: status and reason give the outcome, result carries
// what is particular to the operation. A default-constructed envelope is a denied Discover, so
// whoever builds one must set operation, status and reason together.
struct Envelope {
    std::string schema_version;
    Operation operation = Operation::Discover;
    std::string request_id;
    std::string correlation_id;
    Status status = Status::Denied;
    Reason reason = Reason::InvalidRequest;
    std::optional<std::string> integration_id;
    // Optional, so that revision 0 stays distinct from having no revision to report. The same
    // holds for an empty string in the optional text members around it.
    std::optional<std::uint64_t> integration_revision;
    std::optional<std::string> candidate_digest_sha256;
    std::optional<LifecycleStage> lifecycle_stage;
    std::vector<std::string> next_required_actions;
    // Unlike status, these two flags start at the permissive-looking false. A path that needs a
    // person or an engine decision has to raise its flag itself.
    bool requires_human_action = false;
    bool requires_engine_decision = false;
    std::vector<std::string> evidence_references;
    std::string product_revision;
    std::string scope;
    // An untyped JSON value, so one envelope type can carry payloads of different shapes; its form
    // is not checked by this struct.
    json::Value result;
};
JSON_RECORD(Envelope);

// The set and the map below keep their keys unique and sorted, so iterating them does not depend
// on insertion order: claims added as b, a, b come out as a, b.
struct BaselineOutcome {
    std::string result;
    std::string baseline_digest_sha256;
    std::uint64_t artifact_count = 0;
    std::set<std::string> completed_claims;
    std::map<std::string, std::string> source_revisions;
    // Starts false and stays so unless code sets it; a digest or a list of completed claims does
    // not change it.
    bool authority_granted = false;
};
JSON_RECORD(BaselineOutcome);

}  // namespace integration_helper::r2
