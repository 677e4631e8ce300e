// Records of contribution accounting: policies, events, the contribution store
// and its export index, the administrator authority store with its grants,
// bindings and events, evidence sets, projections, exports and verifications.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/u64_map.hpp"

namespace contribution {

// These texts go into the records' schema_version members and are compared exactly, not by prefix
// or number. A changed layout needs a new text, and changing one here cuts off the documents that
// carry the old one.
inline constexpr std::string_view POLICY_SCHEMA = "vandr.contribution-policy.v1";
inline constexpr std::string_view EVENT_SCHEMA = "vandr.contribution-event.v1";
// read_store refuses a store file whose schema_version differs from this with StoreIntegrity, and
// does so only after the JSON has parsed.
inline constexpr std::string_view STORE_SCHEMA = "vandr.contribution-store.v1";
// bootstrap_admin stamps this on the authority store it creates.
inline constexpr std::string_view AUTHORITY_STORE_SCHEMA = "vandr.admin-authority-store.v1";
inline constexpr std::string_view BOOTSTRAP_POLICY_SCHEMA = "vandr.admin-bootstrap-policy.v1";
inline constexpr std::string_view PROJECTION_SCHEMA = "vandr.contribution-projection.v1";
inline constexpr std::string_view EVIDENCE_SET_SCHEMA = "vandr.contribution-evidence-set.v1";
inline constexpr std::string_view MANIFEST_SCHEMA = "vandr.contribution-export-manifest.v1";
inline constexpr std::string_view RECEIPT_SCHEMA = "vandr.contribution-export-provenance-receipt.v1";
// Recorded beside the manifest's own schema in csv_schema_version, so the CSV layout can change
// without a new manifest schema.
inline constexpr std::string_view CSV_SCHEMA = "vandr.contribution-csv.v1";

// A list macro: the caller passes a macro X, which is applied to each pair of enumerator and JSON
// text. The header uses the list to declare the enum and records.cpp uses it again to define its
// JSON form, so a new variant is added in this one place.
#define CONTRIBUTION_METRIC_VARIANTS(X)                       \
    X(Originated, "ORIGINATED")                               \
    X(Published, "PUBLISHED")                                 \
    X(DownloadedByOthers, "DOWNLOADED_BY_OTHERS")             \
    X(UsedInWork, "USED_IN_WORK")                             \
    X(DerivedByOthers, "DERIVED_BY_OTHERS")                   \
    X(Republished, "REPUBLISHED")                             \
    X(DownstreamUse, "DOWNSTREAM_USE")                        \
    X(CrossTeamUse, "CROSS_TEAM_USE")                         \
    X(CrossDepartmentUse, "CROSS_DEPARTMENT_USE")             \
    X(ProjectCollaborationUse, "PROJECT_COLLABORATION_USE")   \
    X(InviteBasedUse, "INVITE_BASED_USE")
// The list above has eleven entries, and METRIC_COUNT below repeats that figure by hand: a metric
// added or removed has to change both.
JSON_ENUM(ContributionMetric, CONTRIBUTION_METRIC_VARIANTS)
inline constexpr std::size_t METRIC_COUNT = 11;

// Eight kinds of event stand against eleven metrics. Cross-team, cross-department, project and
// invite-based use have no kind of their own; what tells them apart is in the event's team,
// department, project_group_id and invite_based members.
#define CONTRIBUTION_EVENT_KIND_VARIANTS(X) \
    X(Originated, "ORIGINATED")             \
    X(Published, "PUBLISHED")               \
    X(Downloaded, "DOWNLOADED")             \
    X(UsedInWork, "USED_IN_WORK")           \
    X(Derived, "DERIVED")                   \
    X(Republished, "REPUBLISHED")           \
    X(DownstreamUsed, "DOWNSTREAM_USED")    \
    X(Invitation, "INVITATION")
// The texts are not those of ContributionMetric even where the names are close: DOWNLOADED is a
// kind, DOWNLOADED_BY_OTHERS a metric. Neither can be parsed as the other.
JSON_ENUM(ContributionEventKind, CONTRIBUTION_EVENT_KIND_VARIANTS)

#define CONTRIBUTION_ACTION_STATUS_VARIANTS(X) \
    X(Completed, "COMPLETED")                  \
    X(Denied, "DENIED")                        \
    X(Invalidated, "INVALIDATED")
JSON_ENUM(ContributionActionStatus, CONTRIBUTION_ACTION_STATUS_VARIANTS)

#define CONTRIBUTION_SCOPE_KIND_VARIANTS(X) \
    X(Organization, "ORGANIZATION")         \
    X(Department, "DEPARTMENT")             \
    X(Team, "TEAM")                         \
    X(Project, "PROJECT")                   \
    X(User, "USER")
JSON_ENUM(ContributionScopeKind, CONTRIBUTION_SCOPE_KIND_VARIANTS)

#define CONTRIBUTION_EXPORT_MODE_VARIANTS(X) \
    X(RawOnly, "RAW_ONLY")                   \
    X(Weighted, "WEIGHTED")
JSON_ENUM(ExportMode, CONTRIBUTION_EXPORT_MODE_VARIANTS)

#define CONTRIBUTION_ADMIN_CAPABILITY_VARIANTS(X)              \
    X(ViewContribution, "VIEW_CONTRIBUTION")                   \
    X(ExportContribution, "EXPORT_CONTRIBUTION")               \
    X(ManageContributionPolicy, "MANAGE_CONTRIBUTION_POLICY")  \
    X(ManageAdminGrants, "MANAGE_ADMIN_GRANTS")
JSON_ENUM(AdminCapability, CONTRIBUTION_ADMIN_CAPABILITY_VARIANTS)

#define CONTRIBUTION_ADMIN_EVENT_KIND_VARIANTS(X)   \
    X(BootstrapRequested, "BOOTSTRAP_REQUESTED")    \
    X(CredentialVerified, "CREDENTIAL_VERIFIED")    \
    X(BootstrapAuthorized, "BOOTSTRAP_AUTHORIZED")  \
    X(UserIdFormed, "USER_ID_FORMED")               \
    X(AdminGrantCreated, "ADMIN_GRANT_CREATED")     \
    X(AdminGrantRevoked, "ADMIN_GRANT_REVOKED")     \
    X(CapabilityResolved, "CAPABILITY_RESOLVED")
JSON_ENUM(AdminAuthorityEventKind, CONTRIBUTION_ADMIN_EVENT_KIND_VARIANTS)

#define CONTRIBUTION_BOOTSTRAP_STATE_VARIANTS(X) \
    X(Uninitialized, "UNINITIALIZED")            \
    X(Initialized, "INITIALIZED")                \
    X(RecoveryRequired, "RECOVERY_REQUIRED")
JSON_ENUM(AdminBootstrapState, CONTRIBUTION_BOOTSTRAP_STATE_VARIANTS)

#define CONTRIBUTION_EXPORT_VERIFICATION_STATUS_VARIANTS(X) \
    X(Valid, "VALID")                                       \
    X(DigestMismatch, "DIGEST_MISMATCH")                    \
    X(PolicyMismatch, "POLICY_MISMATCH")                    \
    X(EvidenceSetMismatch, "EVIDENCE_SET_MISMATCH")         \
    X(ExportIdMismatch, "EXPORT_ID_MISMATCH")               \
    X(ManifestMismatch, "MANIFEST_MISMATCH")                \
    X(ReceiptInvalid, "RECEIPT_INVALID")
JSON_ENUM(ExportVerificationStatus, CONTRIBUTION_EXPORT_VERIFICATION_STATUS_VARIANTS)

struct ContributionScope {
    // The member order matters to callers: bootstrap_admin builds a scope as {kind, id}. The empty
    // braces give the enum its zero value, so a scope that was never filled in still has a
    // definite kind, though an empty id.
    ContributionScopeKind kind{};
    std::string id;
    friend bool operator==(const ContributionScope&, const ContributionScope&) = default;
};
JSON_RECORD(ContributionScope);

// A half-open span of time: with start 100 and end 200, the moment 199 belongs to it and 200 does
// not, so a period starting at 200 follows without overlap or gap. The default of 0 and 0 spans
// nothing.
struct ReportingPeriod {
    std::uint64_t start_inclusive = 0;
    std::uint64_t end_exclusive = 0;
    friend bool operator==(const ReportingPeriod&, const ReportingPeriod&) = default;
};
JSON_RECORD(ReportingPeriod);

struct ContributionPolicy {
    std::string schema_version;
    std::string policy_id;
    std::uint64_t revision = 0;
    std::string organization_id;
    // Keyed by metric, so a metric has at most one weight, and one that is not in the map differs
    // from one with weight 0 when two policies are compared.
    std::map<ContributionMetric, std::int64_t> weights;
    // Shares and scores ending in _milli are whole thousandths, so 250 stands for 0.25. Integers
    // keep equality and digests exact where floating point would bring rounding.
    std::int64_t originator_lineage_share_milli = 0;
    std::int64_t derivative_author_lineage_share_milli = 0;
    std::string created_by;
    std::uint64_t created_at = 0;
    std::string policy_digest;
    // Compares every member, created_at and policy_digest included: two policies with the same
    // weights but different creation times are not equal.
    friend bool operator==(const ContributionPolicy&, const ContributionPolicy&) = default;
};
JSON_RECORD(ContributionPolicy);

struct ContributionEvent {
    std::string schema_version;
    std::string semantic_event_id;
    ContributionEventKind kind{};
    std::string actor_user_id;
    // The credited user is kept apart from the actor, and each has a department and team of its
    // own below, so an event can be told to cross a team or department boundary from the event
    // alone.
    std::string credited_user_id;
    std::string organization_id;
    std::string asset_id;
    std::string asset_revision;
    // An absent value and an empty text are different here, both for equality and for code that
    // tests the optional.
    std::optional<std::string> publication_id;
    std::optional<std::string> work_id;
    std::optional<std::string> credited_department_id;
    std::optional<std::string> credited_team_id;
    std::optional<std::string> actor_department_id;
    std::optional<std::string> actor_team_id;
    // An ordered list, not a set: order and repeated ids count when two events are compared.
    std::vector<std::string> lineage_user_ids;
    std::optional<std::string> project_group_id;
    bool invite_based = false;
    ContributionActionStatus action_status{};
    std::uint64_t occurred_at = 0;
    friend bool operator==(const ContributionEvent&, const ContributionEvent&) = default;
};
JSON_RECORD(ContributionEvent);

// The store's pointer to one export. Its three digests stand for the three parts of a
// ContributionExportResult: the CSV text, the manifest and the receipt.
struct ExportIndexRecord {
    std::string export_id;
    std::string relative_directory;
    ContributionScope scope;
    std::string requesting_admin;
    std::string csv_sha256;
    std::string manifest_digest;
    std::string receipt_digest;
    std::uint64_t generated_at = 0;
    friend bool operator==(const ExportIndexRecord&, const ExportIndexRecord&) = default;
};
JSON_RECORD(ExportIndexRecord);

// Policies by id, then by revision (a decimal text as object key, in numeric order).
struct PersistedContributionStore {
    std::string schema_version;
    std::string organization_id;
    // Revisions of a policy are kept side by side under its id, so a PolicyRef of id and revision
    // picks out exactly one: policies[id][revision]. Being a map of maps, it can hold an id with
    // no revisions at all.
    std::map<std::string, std::map<std::uint64_t, ContributionPolicy>> policies;
    std::map<std::string, ExportIndexRecord> exports;
    // Starts at 1, unlike the other counters and revisions in this store, which default to 0.
    std::uint64_t next_export_sequence = 1;
};
JSON_RECORD(PersistedContributionStore);

// An administrator's right to act. check_config applies its rules to grants that come with the
// configuration, and bootstrap_admin builds the first stored one.
struct AdminGrant {
    std::string grant_id;
    std::string subject_id;
    std::string organization_id;
    ContributionScope scope;
    // A set, so a capability is held once however often it is inserted. check_config lets it be
    // empty for a disabled grant or one scoped to a single user, and refuses it otherwise.
    std::set<AdminCapability> capabilities;
    // At bootstrap this is the digest of the native subject, the same text that keys the subject's
    // binding. check_config requires digest text here and refuses two grants with the same one.
    std::string credential_digest;
    // Off until set, so a grant that is only default-constructed does not count as enabled.
    bool enabled = false;
    // Real revisions begin at 1: check_config refuses 0, which therefore marks a grant that was
    // never filled in.
    std::uint64_t revision = 0;
    std::string issued_by;
    std::uint64_t issued_at = 0;
    // Separate from enabled: the optional tells when a grant was revoked, and is empty in a fresh
    // one.
    std::optional<std::uint64_t> revoked_at;
    // Policy id and revision joined by an at sign: id "base" at revision 3 gives "base@3".
    std::string policy_reference;
    std::string evidence_reference;
    friend bool operator==(const AdminGrant&, const AdminGrant&) = default;
};
JSON_RECORD(AdminGrant);

struct AdminBootstrapPolicy {
    std::string schema_version;
    std::string policy_id;
    std::uint64_t revision = 0;
    std::string organization_id;
    // bootstrap_admin denies a policy that is not enabled, and the default is off.
    bool enabled = false;
    std::string native_adapter_id;
    std::string native_method_class;
    // Copied as they stand into the first administrator's grant, so whatever is listed here is
    // what that administrator can do.
    std::set<AdminCapability> initial_capabilities;
    // One of the inputs of the first administrator's user id, so the id is tied to the policy text
    // that admitted it.
    std::string policy_digest;
    friend bool operator==(const AdminBootstrapPolicy&, const AdminBootstrapPolicy&) = default;
};
JSON_RECORD(AdminBootstrapPolicy);

// What the machine's own user verification proved: who, how, when.
struct NativeCredentialVerification {
    std::string subject;
    std::string method_class;
    std::string adapter_id;
    std::string challenge;
    // bootstrap_admin uses this moment as the time of the grant, the binding and the events it
    // writes.
    std::uint64_t verified_at = 0;
    bool verified = false;
    friend bool operator==(const NativeCredentialVerification&, const NativeCredentialVerification&) = default;
};
JSON_RECORD(NativeCredentialVerification);

struct AdminAuthorityEvent {
    std::string event_id;
    AdminAuthorityEventKind kind{};
    // The three ids are optional because an event need not concern all of them; an empty optional
    // says so plainly, where an empty text could be taken for an id.
    std::optional<std::string> actor_user_id;
    std::optional<std::string> subject_user_id;
    std::optional<std::string> grant_id;
    std::uint64_t occurred_at = 0;
    std::string detail_digest;
    friend bool operator==(const AdminAuthorityEvent&, const AdminAuthorityEvent&) = default;
};
JSON_RECORD(AdminAuthorityEvent);

// Ties a native subject, known only by its digest, to a user id. bootstrap_admin fills this by
// position, and the first three members are all strings: reordering them would still compile and
// store the values under the wrong names.
struct PersistedAdminSubjectBinding {
    std::string native_subject_digest;
    std::string user_id;
    std::string organization_id;
    bool active = false;
    std::uint64_t revision = 0;
    std::uint64_t created_at = 0;
    friend bool operator==(const PersistedAdminSubjectBinding&, const PersistedAdminSubjectBinding&) = default;
};
JSON_RECORD(PersistedAdminSubjectBinding);

struct PersistedAdminAuthorityStore {
    std::string schema_version;
    std::string organization_id;
    AdminBootstrapState bootstrap_state{};
    AdminBootstrapPolicy policy;
    // Keyed by native_subject_digest, which the binding repeats inside, so key and member have to
    // be changed together.
    std::map<std::string, PersistedAdminSubjectBinding> subject_bindings;
    // Keyed by grant id, with a list under each id; bootstrap_admin starts it with a list of one.
    std::map<std::string, std::vector<AdminGrant>> grants;
    std::vector<AdminAuthorityEvent> events;
    std::uint64_t next_event_sequence = 1;
    std::string store_digest;
};
JSON_RECORD(PersistedAdminAuthorityStore);

struct AdminBootstrapRequest {
    std::string request_id;
    std::string organization_id;
    NativeCredentialVerification verification;
    // Defaults to false, and bootstrap_admin denies the request unless the caller has set it.
    bool human_explicit_action = false;
};
JSON_RECORD(AdminBootstrapRequest);

struct AdminAuthorityStatus {
    AdminBootstrapState bootstrap_state{};
    std::string organization_id;
    // status_of fills this with the length of active_user_ids after repeated ids are dropped.
    std::uint64_t active_grant_count = 0;
    std::vector<std::string> active_user_ids;
    // Both this and the digest below are empty while no authority store exists, which keeps that
    // state apart from a store with empty values.
    std::optional<std::string> policy_reference;
    std::optional<std::string> store_digest;
};
JSON_RECORD(AdminAuthorityStatus);

// The new administrator, its grant, and the authority events that record it.
struct AdminBootstrapResult {
    AdminBootstrapState bootstrap_state{};
    std::string user_id;
    AdminGrant grant;
    std::vector<std::string> evidence_references;
    std::string store_digest;
};
JSON_RECORD(AdminBootstrapResult);

// One person of the organization's directory.
struct ContributionSubjectProfile {
    std::string user_id;
    std::string organization_id;
    std::optional<std::string> current_department_id;
    std::optional<std::string> current_team_id;
    std::optional<std::string> display_name;
    std::optional<std::string> sso_subject_ref;
    // Defaults to true, the other way round from grants and bindings, which are inactive until
    // set.
    bool active = true;
};
JSON_RECORD(ContributionSubjectProfile);

// Names one revision exactly. The default revision of 0 is an ordinary number to this type, not a
// request for the latest.
struct PolicyRef {
    std::string policy_id;
    std::uint64_t revision = 0;
};
JSON_RECORD(PolicyRef);

struct ContributionQuery {
    ContributionScope scope;
    std::vector<std::string> evidence_references;
    // Optional here, as are the policy in a projection and the three policy members of manifest
    // and receipt: a run without a policy can be described all the way through.
    std::optional<PolicyRef> policy;
    ReportingPeriod period;
    ExportMode mode{};
    // Personal details are asked for one by one, and both flags are off unless the query sets
    // them.
    bool include_display_name = false;
    bool include_sso_subject = false;
};
JSON_RECORD(ContributionQuery);

// The JSON form holds the nine counted members; `events` travels in memory only.
struct EvidenceSet {
    std::string evidence_set_id;
    std::string evidence_set_digest;
    // The counts are stored numbers, not computed from the lists below, so code that changes
    // selected_record_ids or events must bring them up to date itself.
    std::uint64_t supplied_reference_count = 0;
    std::uint64_t resolved_event_count = 0;
    std::uint64_t selected_event_count = 0;
    std::uint64_t deduplicated_event_count = 0;
    std::uint64_t denied_event_count = 0;
    std::uint64_t invalidated_event_count = 0;
    std::vector<std::string> selected_record_ids;
    std::vector<ContributionEvent> events;
};
JSON_RECORD(EvidenceSet);

struct ContributionProjectionRow {
    std::string user_id;
    std::string organization_id;
    std::optional<std::string> current_department_id;
    std::optional<std::string> current_team_id;
    std::optional<std::string> display_name;
    std::optional<std::string> sso_subject_ref;
    // Three states: true, false and not stated. Test the optional before its value, or a row
    // without the information reads as inactive.
    std::optional<bool> active;
    std::map<ContributionMetric, std::uint64_t> raw_metrics;
    // Signed, as the weights are, while the raw counts above are unsigned. Convert a count before
    // multiplying it by a negative weight, or the product turns into a huge unsigned number.
    std::map<ContributionMetric, std::int64_t> weighted_scores_milli;
    // Empty means no total was given, which is not the same as a total of 0. In thousandths, 1500
    // stands for 1.5.
    std::optional<std::int64_t> total_contribution_score_milli;
};
JSON_RECORD(ContributionProjectionRow);

struct ContributionProjection {
    std::string schema_version;
    std::string projection_id;
    std::string projection_digest;
    ReportingPeriod period;
    ContributionScope scope;
    ExportMode mode{};
    std::optional<ContributionPolicy> policy;
    EvidenceSet evidence_set;
    std::vector<ContributionProjectionRow> rows;
};
JSON_RECORD(ContributionProjection);

// Describes one exported CSV: what it was computed from, under which policy and grant, and the
// name, size and hash of the file itself.
struct ContributionExportManifest {
    std::string schema_version;
    std::string csv_schema_version;
    std::string export_id;
    std::string projection_id;
    std::string projection_digest;
    ReportingPeriod period;
    ContributionScope organization_scope;
    json::Usize subject_count;
    json::Usize row_count;
    std::string evidence_set_id;
    std::string evidence_set_digest;
    json::Usize evidence_event_count;
    // Id, revision and digest are three separate optionals; nothing in the type ties them
    // together, so code that sets one has to see to the others.
    std::optional<std::string> policy_id;
    std::optional<std::uint64_t> policy_revision;
    std::optional<std::string> policy_digest;
    std::string generator_identity;
    std::string generator_version;
    std::string csv_filename;
    std::string csv_sha256;
    std::uint64_t csv_size = 0;
    std::uint64_t generated_at = 0;
    std::string requesting_admin;
    std::string authorization_grant_id;
    // Kept beside the grant id because a grant can change while its id stays: the pair tells which
    // state of the grant authorized the export.
    std::uint64_t authorization_grant_revision = 0;
    std::string provenance_receipt_ref;
    std::string manifest_digest;
};
JSON_RECORD(ContributionExportManifest);

// Restates the manifest's evidence, policy, projection and generator members and adds the
// manifest's digest, so it can be held against the manifest without recomputing the projection.
struct ContributionExportProvenanceReceipt {
    std::string schema_version;
    std::string artifact_id;
    std::string canonical_owner;
    std::string evidence_profile;
    std::string export_id;
    std::string manifest_digest;
    std::string csv_sha256;
    std::string evidence_set_id;
    std::string evidence_set_digest;
    std::optional<std::string> policy_id;
    std::optional<std::uint64_t> policy_revision;
    std::optional<std::string> policy_digest;
    std::string projection_id;
    std::string projection_digest;
    ReportingPeriod period;
    ContributionScope organization_scope;
    std::string generator_identity;
    std::string generator_version;
    std::string requesting_admin;
    std::string authorization_grant_id;
    std::uint64_t issued_at = 0;
    std::string claim_boundary;
    std::string receipt_digest;
};
JSON_RECORD(ContributionExportProvenanceReceipt);

// The outcome of checking an export. A mismatch is an ordinary value of status here, not an error
// of the call.
struct ExportVerification {
    ExportVerificationStatus status{};
    std::string reason_code;
    std::string export_id;
};
JSON_RECORD(ExportVerification);

struct ContributionExportSummary {
    std::string export_id;
    ContributionScope scope;
    std::string requesting_admin;
    std::string csv_sha256;
    std::string manifest_digest;
    std::string receipt_digest;
    std::uint64_t generated_at = 0;
};
JSON_RECORD(ContributionExportSummary);

// What an export leaves, and what reading one back returns.
struct ContributionExportResult {
    ContributionExportManifest manifest;
    ContributionExportProvenanceReceipt receipt;
    std::string csv;
};

}  // namespace contribution
