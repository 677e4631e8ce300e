// The third lifecycle of a governed pack: a user who used a pack in a Work
// derives a new pack from it, may publish the derivative, and contribution
// evidence credits the originator. Entry points run against the synthetic
// durable test sandbox their configuration describes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tresmill/distribution.hpp"
#include "tresmill/envelope.hpp"
#include "tresmill/sandbox.hpp"

namespace tresmill {

#define TRESMILL_DERIVATIVE_PUBLICATION_STATUS(X) \
    X(PrivateLocal, "PRIVATE_LOCAL") X(Authorized, "AUTHORIZED") X(Denied, "DENIED") X(Published, "PUBLISHED")
JSON_ENUM(DerivativePublicationStatus, TRESMILL_DERIVATIVE_PUBLICATION_STATUS)

struct DerivativeReceipt {
    std::string schema_version;
    GovernedAssetReference origin;
    GovernedAssetReference derivative;
    std::string originator_ref;
    std::string derivative_author_ref;
    std::string work_ref;
    std::string work_use_ets_ref;
    std::string derivation_ets_ref;
    DerivativePublicationStatus publication_status{};
    std::string receipt_digest;
    friend bool operator==(const DerivativeReceipt&, const DerivativeReceipt&) = default;
};
JSON_RECORD(DerivativeReceipt);

struct DerivativePublicationDecision {
    std::string schema_version;
    GovernedAssetReference derivative;
    DerivativePublicationScope requested_scope{};
    DerivativePublicationStatus status{};
    std::string reason_code;
    VerificationStatus identity_status{};
    VerificationStatus membership_status{};
    VerificationStatus admin_boundary_status{};
    VerificationStatus dependency_accessibility_status{};
    VerificationStatus publication_policy_status{};
    std::string decision_digest;
};
JSON_RECORD(DerivativePublicationDecision);

struct TresmillThirdLifecycleNativeProjection {
    std::string schema_version;
    std::string canonical_owner;
    GovernedAssetReference origin;
    std::optional<GovernedAssetReference> derivative;
    std::string originator_ref;
    std::string derivative_author_ref;
    std::optional<GovernedAssetReference> derivation_origin;
    DerivativePublicationStatus publication_status{};
    DerivativePublicationScope publication_scope{};
    std::vector<GovernedAssetReference> lineage;
    std::string work_ref;
    std::string work_use_ets_ref;
    std::vector<std::string> contribution_evidence_refs;
    std::string revision_level_revocation;
    std::string revocation_scope;
    std::string revocation_disposition;
    std::string historical_lineage_rewrite;
    std::string projection_digest;
    friend bool operator==(const TresmillThirdLifecycleNativeProjection&,
                           const TresmillThirdLifecycleNativeProjection&) = default;
};
JSON_RECORD(TresmillThirdLifecycleNativeProjection);

struct DerivativePublicationResult {
    DerivativePublicationDecision decision;
    std::optional<DistributionReceipt> distribution;
    TresmillThirdLifecycleNativeProjection projection;
};
JSON_RECORD(DerivativePublicationResult);

inline constexpr std::string_view EVIDENCE_STORE_SCHEMA = "zantic.tresmill-third-lifecycle-contribution-evidence.v1";
struct ThirdLifecycleContributionEvidenceStore {
    std::string schema_version;
    std::vector<std::string> evidence_references;
};
JSON_RECORD(ThirdLifecycleContributionEvidenceStore);

#define TRESMILL_CONTRIBUTION_EVENT_KIND(X)                                                          \
    X(Originated, "ORIGINATED") X(Published, "PUBLISHED") X(Downloaded, "DOWNLOADED")                \
    X(UsedInWork, "USED_IN_WORK") X(Derived, "DERIVED") X(Republished, "REPUBLISHED")                \
    X(DownstreamUsed, "DOWNSTREAM_USED") X(Invitation, "INVITATION")
JSON_ENUM(ContributionEventKind, TRESMILL_CONTRIBUTION_EVENT_KIND)

// One contribution event as the ledger carries it.
struct ContributionEventRecord {
    std::string schema_version;
    std::string semantic_event_id;
    ContributionEventKind kind{};
    std::string actor_user_id;
    std::string credited_user_id;
    std::string organization_id;
    std::string asset_id;
    std::string asset_revision;
    std::optional<std::string> publication_id;
    std::optional<std::string> work_id;
    std::optional<std::string> credited_department_id;
    std::optional<std::string> credited_team_id;
    std::optional<std::string> actor_department_id;
    std::optional<std::string> actor_team_id;
    std::vector<std::string> lineage_user_ids;
    std::optional<std::string> project_group_id;
    bool invite_based = false;
    std::string action_status;
    std::uint64_t occurred_at = 0;
};
JSON_RECORD(ContributionEventRecord);

// Writes the event into the ledger under `ets_state_root`; the new record id.
TresmillResult<std::string> record_contribution_event(const std::filesystem::path& ets_state_root,
                                                      const ContributionEventRecord& event);

TresmillResult<std::string> derivative_receipt_digest(const DerivativeReceipt& receipt);
TresmillResult<std::string> publication_decision_digest(const DerivativePublicationDecision& decision);
TresmillResult<std::string> third_lifecycle_projection_digest(const TresmillThirdLifecycleNativeProjection& p);

TresmillResult<std::vector<std::string>> third_lifecycle_contribution_evidence_refs(
    const LoadedThirdLifecycleSandboxConfig& loaded);
TresmillResult<void> record_third_lifecycle_contribution(const LoadedThirdLifecycleSandboxConfig& loaded,
                                                         ContributionEventKind kind, std::string_view semantic_event_id,
                                                         const GovernedAssetReference& asset, std::string_view actor,
                                                         std::string_view credited,
                                                         const std::vector<std::string>& lineage,
                                                         std::uint64_t occurred_at);

TresmillResult<DerivativeReceipt> tresmill_create_derivative_from_sandbox_config(const std::filesystem::path& config);
TresmillResult<DerivativePublicationResult> tresmill_publish_derivative_from_sandbox_config(
    const std::filesystem::path& config, DerivativePublicationScope scope);
TresmillResult<TresmillThirdLifecycleNativeProjection> build_third_lifecycle_projection(
    const LocalTresmillStore& store, const LoadedThirdLifecycleSandboxConfig& loaded);
TresmillResult<TresmillThirdLifecycleNativeProjection> tresmill_third_lifecycle_projection_from_sandbox_config(
    const std::filesystem::path& config);

}  // namespace tresmill
