// Work, intent and execution vocabularies of the domain model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace headless::domain {

// Each vocabulary in this header is written as a list macro followed by a JSON_ENUM line that
// turns the list into a named type. An entry pairs the C++ enumerator with its upper-case text, so
// IntentReceived stands for "INTENT_RECEIVED"; renaming the enumerator affects C++ code, while
// changing the text affects the JSON form. Every line but the last ends in a backslash, so an
// entry appended at the end needs one added to the line before it, and a line comment inside the
// list would swallow the entries that follow.
#define HEADLESS_DOMAIN_WORK_STATE_VARIANTS(X) \
    X(IntentReceived, "INTENT_RECEIVED") \
    X(IntentIncomplete, "INTENT_INCOMPLETE") \
    X(AdmissionPending, "ADMISSION_PENDING") \
    X(AdmissionAllowed, "ADMISSION_ALLOWED") \
    X(AdmissionDenied, "ADMISSION_DENIED") \
    X(ApprovalRequired, "APPROVAL_REQUIRED") \
    X(ApprovalPending, "APPROVAL_PENDING") \
    X(RuntimeBindingPending, "RUNTIME_BINDING_PENDING") \
    X(ExecutionReserved, "EXECUTION_RESERVED") \
    X(ExecutionStarting, "EXECUTION_STARTING") \
    X(ExecutionRunning, "EXECUTION_RUNNING") \
    X(ExecutionExited, "EXECUTION_EXITED") \
    X(ExecutionInterrupted, "EXECUTION_INTERRUPTED") \
    X(ReconciliationPending, "RECONCILIATION_PENDING") \
    X(ValidationPending, "VALIDATION_PENDING") \
    X(ValidationRunning, "VALIDATION_RUNNING") \
    X(ValidationPassed, "VALIDATION_PASSED") \
    X(ValidationFailed, "VALIDATION_FAILED") \
    X(ValidationBlocked, "VALIDATION_BLOCKED") \
    X(EvidencePending, "EVIDENCE_PENDING") \
    X(EvidenceBound, "EVIDENCE_BOUND") \
    X(AssetRegistrationPending, "ASSET_REGISTRATION_PENDING") \
    X(ReviewPending, "REVIEW_PENDING") \
    X(ReviewAccepted, "REVIEW_ACCEPTED") \
    X(ReviewRejected, "REVIEW_REJECTED") \
    X(ReceiptPending, "RECEIPT_PENDING") \
    X(ReceiptIssued, "RECEIPT_ISSUED") \
    X(AwaitingHumanAcceptance, "AWAITING_HUMAN_ACCEPTANCE") \
    X(ClosurePending, "CLOSURE_PENDING") \
    X(Closed, "CLOSED") \
    X(Rejected, "REJECTED") \
    X(Deferred, "DEFERRED") \
    X(Escalated, "ESCALATED") \
    X(RolledBack, "ROLLED_BACK") \
    X(Unknown, "UNKNOWN")
// The type name is what the records use; the list macro is only its source. Texts are unique
// within a list but not between lists: "UNKNOWN" occurs here and in AdmissionDecision, and
// "APPROVAL_REQUIRED" here and in ExecutorFailureCode, so a text has meaning only together with
// its type. Related vocabularies also spell similar states differently: WorkState has
// "EXECUTION_RUNNING" where ExecutionState has "RUNNING", so the strings cannot be exchanged. Some
// lists, such as ExecutionState and ApprovalState, have no Unknown entry, and
// InputMaterialReviewState has the single value "REVIEWED", so code cannot count on a common
// fallback value.
JSON_ENUM(WorkState, HEADLESS_DOMAIN_WORK_STATE_VARIANTS)

#define HEADLESS_DOMAIN_EXECUTOR_FAILURE_CODE_VARIANTS(X) \
    X(DeniedPolicy, "DENIED_POLICY") \
    X(ApprovalRequired, "APPROVAL_REQUIRED") \
    X(Disabled, "DISABLED") \
    X(UnboundProject, "UNBOUND_PROJECT") \
    X(UnboundModel, "UNBOUND_MODEL") \
    X(UnauthorizedIdentity, "UNAUTHORIZED_IDENTITY") \
    X(AuthenticationRequired, "AUTHENTICATION_REQUIRED") \
    X(ReauthenticationRequired, "REAUTHENTICATION_REQUIRED") \
    X(BudgetExhausted, "BUDGET_EXHAUSTED") \
    X(OrganizationPolicyBlocked, "ORGANIZATION_POLICY_BLOCKED") \
    X(ModelUnavailable, "MODEL_UNAVAILABLE") \
    X(Timeout, "TIMEOUT") \
    X(Cancelled, "CANCELLED") \
    X(TransportInterrupted, "TRANSPORT_INTERRUPTED") \
    X(EmptyResponse, "EMPTY_RESPONSE") \
    X(MalformedResponse, "MALFORMED_RESPONSE") \
    X(PartialResponse, "PARTIAL_RESPONSE") \
    X(ProviderError, "PROVIDER_ERROR") \
    X(UnrecognizedProviderStatus, "UNRECOGNIZED_PROVIDER_STATUS") \
    X(AmbiguousProviderExecution, "AMBIGUOUS_PROVIDER_EXECUTION") \
    X(Unknown, "UNKNOWN")
JSON_ENUM(ExecutorFailureCode, HEADLESS_DOMAIN_EXECUTOR_FAILURE_CODE_VARIANTS)

#define HEADLESS_DOMAIN_CANONICAL_INTENT_TYPE_VARIANTS(X) \
    X(SummarizeReleaseRisks, "SUMMARIZE_RELEASE_RISKS") \
    X(CreateAuditArtifact, "CREATE_AUDIT_ARTIFACT") \
    X(ModifyAuditPolicy, "MODIFY_AUDIT_POLICY") \
    X(DeleteAuditRecord, "DELETE_AUDIT_RECORD") \
    X(ImprovePack, "IMPROVE_PACK") \
    X(ValidateChange, "VALIDATE_CHANGE") \
    X(CreateWorkPlan, "CREATE_WORK_PLAN") \
    X(ImportExistingResult, "IMPORT_EXISTING_RESULT") \
    X(ModifyBaseline, "MODIFY_BASELINE") \
    X(PublishArtifact, "PUBLISH_ARTIFACT") \
    X(DeployArtifact, "DEPLOY_ARTIFACT") \
    X(SafetyResponse, "SAFETY_RESPONSE") \
    X(RecoveryOperationalNeed, "RECOVERY_OPERATIONAL_NEED") \
    X(MissionContinuity, "MISSION_CONTINUITY") \
    X(ResourcePreservation, "RESOURCE_PRESERVATION") \
    X(PolicyCompliance, "POLICY_COMPLIANCE")
JSON_ENUM(CanonicalIntentType, HEADLESS_DOMAIN_CANONICAL_INTENT_TYPE_VARIANTS)

#define HEADLESS_DOMAIN_SEMANTIC_CONSTRAINT_VARIANTS(X) \
    X(LocalOnly, "LOCAL_ONLY") \
    X(ReadOnly, "READ_ONLY") \
    X(NoExecution, "NO_EXECUTION") \
    X(ReviewRequired, "REVIEW_REQUIRED") \
    X(PreserveExisting, "PRESERVE_EXISTING") \
    X(ExplicitProhibition, "EXPLICIT_PROHIBITION") \
    X(AttachedMaterialsOnly, "ATTACHED_MATERIALS_ONLY") \
    X(ExternalSourcesProhibited, "EXTERNAL_SOURCES_PROHIBITED") \
    X(RuntimeModeAuto, "RUNTIME_MODE_AUTO") \
    X(RuntimeModePrefer, "RUNTIME_MODE_PREFER") \
    X(RuntimeModePin, "RUNTIME_MODE_PIN")
JSON_ENUM(SemanticConstraint, HEADLESS_DOMAIN_SEMANTIC_CONSTRAINT_VARIANTS)

#define HEADLESS_DOMAIN_INTENT_SOURCE_VARIANTS(X) \
    X(VandrGui, "VANDR_GUI") \
    X(RuntimeInvocation, "RUNTIME_INVOCATION") \
    X(DeclaredNativeHook, "DECLARED_NATIVE_HOOK") \
    X(ManualHandoff, "MANUAL_HANDOFF") \
    X(ObservedExecution, "OBSERVED_EXECUTION") \
    X(ImportedResult, "IMPORTED_RESULT") \
    X(LocalApi, "LOCAL_API") \
    X(ScheduledWork, "SCHEDULED_WORK") \
    X(RecoveryReconciliation, "RECOVERY_RECONCILIATION")
JSON_ENUM(IntentSource, HEADLESS_DOMAIN_INTENT_SOURCE_VARIANTS)

#define HEADLESS_DOMAIN_REQUESTED_CAPABILITY_VARIANTS(X) \
    X(InspectRuntime, "INSPECT_RUNTIME") \
    X(ReadSource, "READ_SOURCE") \
    X(WriteSource, "WRITE_SOURCE") \
    X(RunTests, "RUN_TESTS") \
    X(GenerateText, "GENERATE_TEXT") \
    X(RetrieveKnowledge, "RETRIEVE_KNOWLEDGE")
JSON_ENUM(RequestedCapability, HEADLESS_DOMAIN_REQUESTED_CAPABILITY_VARIANTS)

#define HEADLESS_DOMAIN_ADMISSION_DECISION_VARIANTS(X) \
    X(Allow, "ALLOW") \
    X(Deny, "DENY") \
    X(RequireApproval, "REQUIRE_APPROVAL") \
    X(Disabled, "DISABLED") \
    X(Unknown, "UNKNOWN")
JSON_ENUM(AdmissionDecision, HEADLESS_DOMAIN_ADMISSION_DECISION_VARIANTS)

#define HEADLESS_DOMAIN_EXECUTION_MODE_VARIANTS(X) \
    X(ManagedLaunch, "MANAGED_LAUNCH") \
    X(NativeHook, "NATIVE_HOOK") \
    X(ManualHandoff, "MANUAL_HANDOFF") \
    X(ObservedExecution, "OBSERVED_EXECUTION") \
    X(ImportedResult, "IMPORTED_RESULT")
JSON_ENUM(ExecutionMode, HEADLESS_DOMAIN_EXECUTION_MODE_VARIANTS)

#define HEADLESS_DOMAIN_EXECUTION_STATE_VARIANTS(X) \
    X(Reserved, "RESERVED") \
    X(Starting, "STARTING") \
    X(Running, "RUNNING") \
    X(Exited, "EXITED") \
    X(Interrupted, "INTERRUPTED")
JSON_ENUM(ExecutionState, HEADLESS_DOMAIN_EXECUTION_STATE_VARIANTS)

#define HEADLESS_DOMAIN_EXECUTOR_CALL_STATE_VARIANTS(X) \
    X(NotApplicable, "NOT_APPLICABLE") \
    X(Ready, "READY") \
    X(InFlight, "IN_FLIGHT") \
    X(Succeeded, "SUCCEEDED") \
    X(Failed, "FAILED") \
    X(Cancelled, "CANCELLED") \
    X(Ambiguous, "AMBIGUOUS")
JSON_ENUM(ExecutorCallState, HEADLESS_DOMAIN_EXECUTOR_CALL_STATE_VARIANTS)

#define HEADLESS_DOMAIN_EVIDENCE_TYPE_VARIANTS(X) \
    X(ValidationResult, "VALIDATION_RESULT") \
    X(ExecutionResult, "EXECUTION_RESULT") \
    X(Manifest, "MANIFEST") \
    X(AuditExport, "AUDIT_EXPORT")
JSON_ENUM(EvidenceType, HEADLESS_DOMAIN_EVIDENCE_TYPE_VARIANTS)

#define HEADLESS_DOMAIN_EVIDENCE_VALIDATION_STATE_VARIANTS(X) \
    X(Valid, "VALID") \
    X(Invalid, "INVALID") \
    X(Unknown, "UNKNOWN") \
    X(Partial, "PARTIAL") \
    X(NotTested, "NOT_TESTED") \
    X(Unavailable, "UNAVAILABLE")
JSON_ENUM(EvidenceValidationState, HEADLESS_DOMAIN_EVIDENCE_VALIDATION_STATE_VARIANTS)

#define HEADLESS_DOMAIN_VALIDATION_DISPOSITION_VARIANTS(X) \
    X(Pending, "PENDING") \
    X(Running, "RUNNING") \
    X(Passed, "PASSED") \
    X(Failed, "FAILED") \
    X(Blocked, "BLOCKED") \
    X(Unknown, "UNKNOWN")
JSON_ENUM(ValidationDisposition, HEADLESS_DOMAIN_VALIDATION_DISPOSITION_VARIANTS)

#define HEADLESS_DOMAIN_CLOSURE_DISPOSITION_VARIANTS(X) \
    X(Closed, "CLOSED") \
    X(Rejected, "REJECTED") \
    X(Deferred, "DEFERRED") \
    X(Escalated, "ESCALATED") \
    X(RolledBack, "ROLLED_BACK") \
    X(AwaitingHumanAcceptance, "AWAITING_HUMAN_ACCEPTANCE") \
    X(Blocked, "BLOCKED") \
    X(Unknown, "UNKNOWN")
JSON_ENUM(ClosureDisposition, HEADLESS_DOMAIN_CLOSURE_DISPOSITION_VARIANTS)

#define HEADLESS_DOMAIN_APPROVAL_STATE_VARIANTS(X) \
    X(Pending, "PENDING") \
    X(Granted, "GRANTED") \
    X(Rejected, "REJECTED")
JSON_ENUM(ApprovalState, HEADLESS_DOMAIN_APPROVAL_STATE_VARIANTS)

#define HEADLESS_DOMAIN_EXECUTOR_REVIEW_DECISION_VARIANTS(X) \
    X(AcceptForReceipt, "ACCEPT_FOR_RECEIPT") \
    X(Reject, "REJECT")
JSON_ENUM(ExecutorReviewDecision, HEADLESS_DOMAIN_EXECUTOR_REVIEW_DECISION_VARIANTS)

#define HEADLESS_DOMAIN_HUMAN_ACCEPTANCE_DECISION_VARIANTS(X) \
    X(Accept, "ACCEPT") \
    X(Reject, "REJECT") \
    X(RequestRework, "REQUEST_REWORK")
JSON_ENUM(HumanAcceptanceDecision, HEADLESS_DOMAIN_HUMAN_ACCEPTANCE_DECISION_VARIANTS)

#define HEADLESS_DOMAIN_INPUT_BINDING_STATE_VARIANTS(X) \
    X(NoInputs, "NO_INPUTS") \
    X(BoundMetadataOnly, "BOUND_METADATA_ONLY") \
    X(RuntimeReady, "RUNTIME_READY")
JSON_ENUM(InputBindingState, HEADLESS_DOMAIN_INPUT_BINDING_STATE_VARIANTS)

#define HEADLESS_DOMAIN_INPUT_MATERIAL_AVAILABILITY_VARIANTS(X) \
    X(MetadataAndDigestOnly, "METADATA_AND_DIGEST_ONLY") \
    X(StagedRuntimeRepresentation, "STAGED_RUNTIME_REPRESENTATION")
JSON_ENUM(InputMaterialAvailability, HEADLESS_DOMAIN_INPUT_MATERIAL_AVAILABILITY_VARIANTS)

#define HEADLESS_DOMAIN_INPUT_MATERIAL_REVIEW_STATE_VARIANTS(X) \
    X(Reviewed, "REVIEWED")
JSON_ENUM(InputMaterialReviewState, HEADLESS_DOMAIN_INPUT_MATERIAL_REVIEW_STATE_VARIANTS)

#define HEADLESS_DOMAIN_INTENT_STATE_VARIANTS(X) \
    X(Declared, "DECLARED") \
    X(Incomplete, "INCOMPLETE")
JSON_ENUM(IntentState, HEADLESS_DOMAIN_INTENT_STATE_VARIANTS)

#define HEADLESS_DOMAIN_PRODUCT_ASSET_REQUIREMENT_VARIANTS(X) \
    X(NotRequired, "NOT_REQUIRED") \
    X(Required, "REQUIRED")
JSON_ENUM(ProductAssetRequirement, HEADLESS_DOMAIN_PRODUCT_ASSET_REQUIREMENT_VARIANTS)

#define HEADLESS_DOMAIN_SEMANTIC_LANGUAGE_VARIANTS(X) \
    X(En, "EN") \
    X(Ko, "KO")
JSON_ENUM(SemanticLanguage, HEADLESS_DOMAIN_SEMANTIC_LANGUAGE_VARIANTS)

#define HEADLESS_DOMAIN_SEMANTIC_POLARITY_VARIANTS(X) \
    X(Affirmative, "AFFIRMATIVE") \
    X(Prohibited, "PROHIBITED")
JSON_ENUM(SemanticPolarity, HEADLESS_DOMAIN_SEMANTIC_POLARITY_VARIANTS)

#define HEADLESS_DOMAIN_DISTILLATION_TRIGGER_VARIANTS(X) \
    X(RepeatabilityCandidate, "REPEATABILITY_CANDIDATE") \
    X(HighReuseValue, "HIGH_REUSE_VALUE") \
    X(ExplicitUserRequest, "EXPLICIT_USER_REQUEST") \
    X(PolicySelectedCandidate, "POLICY_SELECTED_CANDIDATE") \
    X(KnownPatternMatch, "KNOWN_PATTERN_MATCH")
JSON_ENUM(DistillationTrigger, HEADLESS_DOMAIN_DISTILLATION_TRIGGER_VARIANTS)

}  // namespace headless::domain
