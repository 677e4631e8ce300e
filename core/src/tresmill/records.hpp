// Records, enumerations and errors of the pack asset store, with the checks
// every reference and digest passing into the store must meet.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "tresmill/asset_reference.hpp"
#include "tresmill/asset_state.hpp"

namespace tresmill {

// Each entry pairs an enumerator with its text, and JSON_ENUM takes the list by name, so a state
// added here needs no second table in this header. The text is spelled apart from the enumerator:
// renaming Staged would leave "STAGED" as it is.
#define TRESMILL_REVISION_STATE_VARIANTS(X) \
    X(Staged, "STAGED")                     \
    X(Committed, "COMMITTED")               \
    X(Archived, "ARCHIVED")                 \
    X(Quarantined, "QUARANTINED")           \
    X(Deleted, "DELETED")
// The operation and outcome lists below use the enumerator's own spelling as text, while the other
// lists that carry text use upper case. The text therefore cannot be worked out from the name by
// one rule and has to be looked up in its list.
JSON_ENUM(RevisionState, TRESMILL_REVISION_STATE_VARIANTS)

#define TRESMILL_OPERATION_VARIANTS(X)                                \
    X(RegisterAsset, "RegisterAsset")                                 \
    X(CreateRevision, "CreateRevision")                               \
    X(CreateDerivative, "CreateDerivative")                           \
    X(ReadAsset, "ReadAsset")                                         \
    X(ReadAssetMetadata, "ReadAssetMetadata")                         \
    X(ListVisibleAssets, "ListVisibleAssets")                         \
    X(GetRevision, "GetRevision")                                     \
    X(EvaluateAccess, "EvaluateAccess")                               \
    X(GetLineage, "GetLineage")                                       \
    X(DownloadAsset, "DownloadAsset")                                 \
    X(GetDistributionHistory, "GetDistributionHistory")               \
    X(GetStorageState, "GetStorageState")                             \
    X(ArchiveAsset, "ArchiveAsset")                                   \
    X(RestoreAsset, "RestoreAsset")                                   \
    X(RetireAsset, "RetireAsset")                                     \
    X(DeletePayload, "DeletePayload")                                 \
    X(AuthorizeDistribution, "AuthorizeDistribution")                 \
    X(EvaluateDerivativePublication, "EvaluateDerivativePublication") \
    X(DistributeAsset, "DistributeAsset")                             \
    X(RebindReplacementAppliance, "RebindReplacementAppliance")       \
    X(Backup, "Backup")
JSON_ENUM(TresmillOperation, TRESMILL_OPERATION_VARIANTS)

#define TRESMILL_ACTOR_KIND_VARIANTS(X) X(Human, "HUMAN") X(Service, "SERVICE")
JSON_ENUM(ActorKind, TRESMILL_ACTOR_KIND_VARIANTS)

#define TRESMILL_OPERATION_OUTCOME_VARIANTS(X) \
    X(Committed, "Committed") X(Denied, "Denied") X(Conflict, "Conflict") X(Failed, "Failed") X(Unknown, "Unknown")
JSON_ENUM(OperationOutcome, TRESMILL_OPERATION_OUTCOME_VARIANTS)

#define TRESMILL_VERIFICATION_STATUS_VARIANTS(X) \
    X(Verified, "VERIFIED") X(Denied, "DENIED") X(Revoked, "REVOKED") X(Expired, "EXPIRED") X(Unknown, "UNKNOWN")
JSON_ENUM(VerificationStatus, TRESMILL_VERIFICATION_STATUS_VARIANTS)

#define TRESMILL_DISTRIBUTION_STATE_VARIANTS(X)     \
    X(NotDistributable, "NOT_DISTRIBUTABLE")         \
    X(DistributionEligible, "DISTRIBUTION_ELIGIBLE") \
    X(AuthorizationRequired, "AUTHORIZATION_REQUIRED") \
    X(Authorized, "AUTHORIZED")                      \
    X(Distributing, "DISTRIBUTING")                  \
    X(Distributed, "DISTRIBUTED")                    \
    X(Revoked, "REVOKED")                            \
    X(Failed, "FAILED")
JSON_ENUM(DistributionState, TRESMILL_DISTRIBUTION_STATE_VARIANTS)

#define TRESMILL_PUBLICATION_STATE_VARIANTS(X) X(Published, "PUBLISHED") X(Unpublished, "UNPUBLISHED")
JSON_ENUM(PublicationState, TRESMILL_PUBLICATION_STATE_VARIANTS)

#define TRESMILL_DERIVATIVE_PUBLICATION_SCOPE_VARIANTS(X) \
    X(PrivateLocal, "PRIVATE_LOCAL") X(Team, "TEAM") X(Organization, "ORGANIZATION")
JSON_ENUM(DerivativePublicationScope, TRESMILL_DERIVATIVE_PUBLICATION_SCOPE_VARIANTS)

struct TresmillDomain {
    // Both sandbox loaders refuse a domain unless this field and enterprise_ref start with
    // "synthetic:".
    std::string tresmill_domain_id;
    std::string enterprise_ref;
    std::string appliance_domain_ref;
    std::string storage_domain_ref;
    std::string asset_namespace;
    std::string policy_ref;
    std::string entitlement_policy_ref;
    std::string storage_policy_ref;
    std::string retention_policy_ref;
    // Compares member by member, so two domains are equal only if all nine strings match exactly.
    // A field added later joins the comparison by itself.
    friend bool operator==(const TresmillDomain&, const TresmillDomain&) = default;
};
JSON_RECORD(TresmillDomain);

// The payload's digest, length and storage place are fields of RevisionRecord, not of this type.
// The link to the current revision is a plain string, so code that changes current_revision_ref or
// PersistedStore::revisions has to keep the two in step.
struct AssetRecord {
    std::string asset_id;
    std::string enterprise_ref;
    std::string tresmill_domain_ref;
    std::string originating_work_ref;
    std::string originating_artifact_ref;
    std::string current_revision_ref;
    std::string asset_class;
    // The empty braces give the enumeration its zero value. Without them a default-made local
    // record would hold an indeterminate state, and reading or comparing it would be undefined.
    AssetState state{};
    std::string entitlement_ref;
    std::string ets_ref;
    std::string policy_ref;
    std::string retention_ref;
    std::string metadata_digest;
    // RevisionRecord, OperationReceipt and AssetPublicationRecord have a state_revision of their
    // own. Nothing in the types ties these numbers together, so take care which one is compared.
    std::uint64_t state_revision = 0;
    friend bool operator==(const AssetRecord&, const AssetRecord&) = default;
};
JSON_RECORD(AssetRecord);

// RevisionRecord holds this by value, so copying a revision also copies its storage reference, and
// a later change to one copy does not reach the other.
struct StorageReference {
    std::string provider_class;
    std::string storage_domain_ref;
    std::string object_ref;
    std::uint64_t storage_revision = 0;
    std::string digest;
    friend bool operator==(const StorageReference&, const StorageReference&) = default;
};
JSON_RECORD(StorageReference);

// object_ref and storage_domain_ref stand here and again inside storage_ref. The type does not
// link the two copies, so code that changes one must also set the other if they are to agree;
// operator== compares both.
struct RevisionRecord {
    std::string revision_id;
    std::string asset_ref;
    // Optional, so a revision that names no parent differs from one whose parent name is an empty
    // string; the two compare unequal.
    std::optional<std::string> parent_revision_ref;
    std::string payload_digest;
    std::string object_ref;
    StorageReference storage_ref;
    std::string created_from_work_ref;
    std::string ets_ref;
    RevisionState state{};
    std::uint64_t state_revision = 0;
    std::uint64_t payload_length = 0;
    std::uint64_t sequence = 0;
    std::string storage_domain_ref;
    std::string validation_ref;
    std::string created_at;
    friend bool operator==(const RevisionRecord&, const RevisionRecord&) = default;
};
JSON_RECORD(RevisionRecord);

// Keeps the state before and the state after as values of its own, so the step an operation took
// can be read from the receipt alone, even when the asset has since moved on.
struct OperationReceipt {
    std::string schema_version;
    std::string receipt_id;
    std::string operation_id;
    std::string correlation_id;
    std::string idempotency_key;
    TresmillOperation operation{};
    OperationOutcome outcome{};
    std::string asset_id;
    std::string revision_id;
    AssetState previous_state{};
    AssetState state{};
    std::uint64_t state_revision = 0;
    std::string payload_digest;
    std::string ets_ref;
    std::string recorded_at;
    std::string evidence_digest;
    friend bool operator==(const OperationReceipt&, const OperationReceipt&) = default;
};
JSON_RECORD(OperationReceipt);

// The whole receipt is stored beside the fingerprint. PersistedStore has no separate table of
// receipts, so a lookup in its idempotency map yields the earlier receipt directly.
struct IdempotencyRecord {
    std::string fingerprint;
    OperationReceipt receipt;
    friend bool operator==(const IdempotencyRecord&, const IdempotencyRecord&) = default;
};
JSON_RECORD(IdempotencyRecord);

// The digest stands beside revision_ref, so the authorization can be compared with a payload's
// digest without first looking up the revision.
struct DistributionAuthorization {
    std::string distribution_id;
    std::string asset_ref;
    std::string revision_ref;
    std::string target_ref;
    std::string assembly_allowlist_ref;
    DistributionState state{};
    std::string payload_digest;
    std::string authorization_ets_ref;
    friend bool operator==(const DistributionAuthorization&, const DistributionAuthorization&) = default;
};
JSON_RECORD(DistributionAuthorization);

// Has its own schema_version, as OperationReceipt does, apart from the one on PersistedStore.
struct AssetPublicationRecord {
    std::string schema_version;
    std::string asset_ref;
    std::string revision_ref;
    std::string owner_scope_ref;
    PublicationState state{};
    std::uint64_t state_revision = 0;
    friend bool operator==(const AssetPublicationRecord&, const AssetPublicationRecord&) = default;
};
JSON_RECORD(AssetPublicationRecord);

inline constexpr std::string_view STORE_SCHEMA = "zantic.tresmill-local-store.v1";

// std::map visits keys in sorted order, so two stores with equal content are walked alike whatever
// the order of insertion. An unordered map would lose that and could make text written from equal
// stores differ, and with it a digest over that text.
struct PersistedStore {
    std::string schema_version;
    TresmillDomain domain;
    std::map<std::string, AssetRecord> assets;
    std::map<std::string, RevisionRecord> revisions;
    std::map<std::string, IdempotencyRecord> idempotency;
    std::map<std::string, DistributionAuthorization> distributions;
    std::map<std::string, AssetPublicationRecord> publications;
    std::map<std::string, std::string> appliance_instance_bindings;
    friend bool operator==(const PersistedStore&, const PersistedStore&) = default;
};
JSON_RECORD(PersistedStore);

// Both members are strings, so an initializer that swaps them still compiles; keep the order
// current, then restore.
struct RollbackMove {
    std::string current_relative_path;
    std::string restore_relative_path;
};
JSON_RECORD(RollbackMove);

inline constexpr std::string_view JOURNAL_SCHEMA = "zantic.tresmill-transaction-journal.v1";
inline constexpr std::string_view ROLL_BACK_DISPOSITION = "ROLL_BACK_INCOMPLETE_TRANSACTION";

// Embeds a complete PersistedStore by value, not a path to one, so the journal's size grows with
// the store it holds.
struct TransactionJournal {
    std::string schema_version;
    std::string journal_id;
    std::string original_store_digest;
    std::string recovery_disposition;
    PersistedStore original_store;
    std::vector<std::string> cleanup_relative_paths;
    // A vector keeps the moves in the order they were added, which matters whenever one move's
    // target is another move's source.
    std::vector<RollbackMove> rollback_moves;
    std::uint64_t event_length = 0;
};
JSON_RECORD(TransactionJournal);

// synthetic_request in sandbox.cpp copies this text into request_revision, so both sandbox
// operations carry it.
inline constexpr std::string_view OPERATION_REQUEST_REVISION = "zantic.tresmill-operation.v1";

// The sandbox code fills this in two steps: synthetic_request sets the operation, enterprise,
// appliance, runtime and revision fields, then the calling function adds identifiers, actor,
// authority and ets_ref. Fields that neither step touches keep their defaults.
struct OperationRequest {
    TresmillOperation operation{};
    std::string operation_id;
    std::string correlation_id;
    std::string idempotency_key;
    // Optional, so "no expectation" is distinct from expecting revision 0. Both sandbox operations
    // leave it unset.
    std::optional<std::uint64_t> expected_state_revision;
    std::string enterprise_ref;
    std::string enterprise_mapping_ref;
    std::string appliance_domain_ref;
    std::string appliance_instance_ref;
    std::string appliance_membership_ref;
    std::string actor_ref;
    ActorKind actor_kind{};
    std::string authentication_ref;
    // Set by the sandbox code only for a service actor; a human actor's request leaves it without
    // a value.
    std::optional<std::string> service_binding_ref;
    std::string current_product_authority_ref;
    std::string runtime_binding_ref;
    std::string authority_ref;
    std::string entitlement_ref;
    std::string ets_ref;
    std::string request_revision;
};
JSON_RECORD(OperationRequest);

// The admitted operation as written (the seal is kept beside it, unwritten).
struct OperationAdmissionRecord {
    OperationRequest request;
    std::uint64_t authority_snapshot_revision = 0;
    // Two of the ten statuses that follow, product_authority_status and operation_scope_status,
    // have no field of the same name in AuthoritySnapshot; the other eight do.
    VerificationStatus authentication_status{};
    VerificationStatus enterprise_binding_status{};
    VerificationStatus appliance_binding_status{};
    VerificationStatus membership_status{};
    VerificationStatus service_identity_status{};
    VerificationStatus product_authority_status{};
    VerificationStatus runtime_binding_status{};
    VerificationStatus authority_status{};
    VerificationStatus operation_scope_status{};
    VerificationStatus entitlement_status{};
};
JSON_RECORD(OperationAdmissionRecord);

// Converting this to the base by value slices off the seal. Pass it by reference or as the derived
// type wherever the seal is still needed.
struct OperationAdmission : OperationAdmissionRecord {
    std::string admission_seal;
};

// One snapshot describes a subject and a service, each with its own authentication reference. The
// third-lifecycle sandbox relies on this, as its requests may come from either actor.
struct AuthoritySnapshot {
    std::string product_authority_ref;
    std::string enterprise_mapping_ref;
    std::string appliance_instance_ref;
    std::string appliance_membership_ref;
    std::string subject_ref;
    std::string subject_authentication_ref;
    std::string service_ref;
    std::string service_authentication_ref;
    std::string service_binding_ref;
    std::string runtime_binding_ref;
    std::string authority_ref;
    std::string entitlement_ref;
    std::uint64_t revision = 0;
    // As sets, these two ignore repeated grants, and an empty set grants nothing. The download
    // snapshot leaves granted_publication_scopes empty.
    std::set<TresmillOperation> granted_operations;
    std::set<DerivativePublicationScope> granted_publication_scopes;
    VerificationStatus authentication_status{};
    VerificationStatus enterprise_binding_status{};
    VerificationStatus appliance_binding_status{};
    VerificationStatus membership_status{};
    VerificationStatus service_identity_status{};
    VerificationStatus runtime_binding_status{};
    VerificationStatus authority_status{};
    VerificationStatus entitlement_status{};
};
JSON_RECORD(AuthoritySnapshot);

// These entries carry no text. Values follow list order from zero, so Unauthenticated is 0 and
// FaultInjected is 30; an entry inserted in the middle shifts the number of each one after it.
#define TRESMILL_ERROR_CODE_VARIANTS(X)                                                                       \
    X(Unauthenticated) X(EnterpriseContextMismatch) X(ApplianceBindingRequired) X(ApplianceBindingStale)      \
    X(MembershipRevoked) X(AuthorityRequired) X(EntitlementNotVerified) X(EtsMissing) X(EtsContextMismatch)   \
    X(EtsVerifierUnavailable) X(TresmillDomainNotBound) X(OperationScopeMismatch) X(RequestRevisionUnsupported) \
    X(StorageUnavailable) X(PayloadDigestMismatch) X(AssetNotConsumable) X(ConcurrentRevisionConflict)        \
    X(IdempotencyConflict) X(UnknownProtectedState) X(ProductionBypassForbidden) X(RemoteAdapterNotImplemented) \
    X(InvalidReference) X(AssetAlreadyExists) X(AssetNotFound) X(AcquisitionNotAuthorized) X(DependencyDenied) \
    X(DependencyCycle) X(RevisionIdentityConflict) X(RevisionLineageAuthorityConflict) X(InvalidTransition)    \
    X(FaultInjected)

// Turns each X(c) into "c,". The comma left after the last entry is allowed in an enumerator list,
// and the #undef below keeps the helper out of files that include this header.
#define TRESMILL_ERROR_CODE_MEMBER_(c) c,
enum class TresmillErrorCode : std::uint8_t { TRESMILL_ERROR_CODE_VARIANTS(TRESMILL_ERROR_CODE_MEMBER_) };
#undef TRESMILL_ERROR_CODE_MEMBER_
std::string_view code_name(TresmillErrorCode code);

struct TresmillError {
    // Value zero is Unauthenticated, so a default-made error already names a real code. Set the
    // code on purpose, as fail() does.
    TresmillErrorCode code{};
    std::string message;
    // Returns a reference into this object, so it must not outlive the error. The text holds the
    // message alone, without the code.
    const std::string& to_string() const { return message; }
    friend bool operator==(const TresmillError&, const TresmillError&) = default;
};

template <class T>
using TresmillResult = std::expected<T, TresmillError>;

// Returns std::unexpected instead of a full result, so the same call can be returned from a
// function with any TresmillResult<T>, void included. The message is taken by value and moved,
// which spares a copy for temporaries.
inline std::unexpected<TresmillError> fail(TresmillErrorCode code, std::string message) {
    return std::unexpected(TresmillError{code, std::move(message)});
}

// Success of these checks carries no value. A caller whose own result holds another type cannot
// return the check's result as it is and wraps r.error() in std::unexpected, as the sandbox
// loaders do.
TresmillResult<void> validate_bounded_reference(std::string_view text);
TresmillResult<void> validate_canonical_digest(std::string_view text);
TresmillResult<void> validate_asset_reference(const GovernedAssetReference& reference);
TresmillResult<void> validate_domain_references(const TresmillDomain& domain);

// The configured product successor release identity (68 characters).
extern const std::string_view PRODUCT_SUCCESSOR_RELEASE_IDENTITY;

}  // namespace tresmill
