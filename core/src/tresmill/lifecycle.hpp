// The third lifecycle of a governed pack: a user who used a pack in a Work
// derives a new pack from it, may publish the derivative, and contribution
// evidence credits the originator. Entry points run against the synthetic
// durable test sandbox their configuration describes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contribution/errors.hpp"
#include "contribution/records.hpp"
#include "tresmill/distribution.hpp"
#include "tresmill/envelope.hpp"
#include "tresmill/sandbox.hpp"

namespace tresmill {

// Each X pairs an enumerator with its JSON text, so Denied goes by "DENIED". Like AssetEvent's
// variant list, this one is meant to be handed to both the enum's declaration and its JSON
// definition, which keeps the two in step. Changing a text changes what stored and exchanged
// records must say.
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
    // Compares every member, receipt_digest included, so receipts that differ only in their digest
    // are unequal.
    friend bool operator==(const DerivativeReceipt&, const DerivativeReceipt&) = default;
};
JSON_RECORD(DerivativeReceipt);

// The scope asked for stays beside the answer, and the five check results are kept apart from the
// overall status, so a reader can see how each came out. The braces zero the enum members; a
// freshly made decision has passed no check, whatever its values read as.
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
    // Empty when there is no derivative to show. The publication status and scope below are not
    // optional and hold a value even then, so test this member before reading meaning into them.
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
    // The revocation and rewrite members are plain strings, not enums: the compiler won't catch a
    // misspelt value.
    std::string revision_level_revocation;
    std::string revocation_scope;
    std::string revocation_disposition;
    std::string historical_lineage_rewrite;
    std::string projection_digest;
    // The vectors compare element by element, so the same lineage or evidence references in
    // another order make two projections unequal.
    friend bool operator==(const TresmillThirdLifecycleNativeProjection&,
                           const TresmillThirdLifecycleNativeProjection&) = default;
};
JSON_RECORD(TresmillThirdLifecycleNativeProjection);

struct DerivativePublicationResult {
    DerivativePublicationDecision decision;
    // May be empty in a result that is itself a success. Read decision.status to learn the
    // outcome, since it can be Denied without the call having returned an error.
    std::optional<DistributionReceipt> distribution;
    TresmillThirdLifecycleNativeProjection projection;
};
JSON_RECORD(DerivativePublicationResult);

inline constexpr std::string_view EVIDENCE_STORE_SCHEMA = "zantic.tresmill-third-lifecycle-contribution-evidence.v1";
// Holds references to evidence, not the events themselves. The vector keeps order and doesn't drop
// duplicates. A default-made store has an empty schema_version, which its maker must fill in.
struct ThirdLifecycleContributionEvidenceStore {
    std::string schema_version;
    std::vector<std::string> evidence_references;
};
JSON_RECORD(ThirdLifecycleContributionEvidenceStore);

using contribution::ContributionEventKind;

// Writes the event into the ledger under `ets_state_root` through the
// contribution module's write request; the new record id.
TresmillResult<std::string> record_contribution_event(const std::filesystem::path& ets_state_root,
                                                      contribution::ContributionEvent event);

// A refusal of the contribution module as an asset-store error.
TresmillError contribution_core_denied(const contribution::ContributionError& error);

// The weighted contribution projection of the sandbox's organization over the
// third lifecycle's evidence, optionally exported and verified.
struct ThirdLifecycleContributionResult {
    contribution::ContributionProjection projection;
    // The type doesn't tie these three together, so test each one before use.
    std::optional<contribution::ContributionExportManifest> export_manifest;
    std::optional<contribution::ContributionExportProvenanceReceipt> provenance_receipt;
    std::optional<contribution::ExportVerification> verification;
};
JSON_RECORD(ThirdLifecycleContributionResult);

// The names the desktop's answers go by.
using DerivativePublicationOutcome = DerivativePublicationResult;
using ThirdLifecycleContributionOutcome = ThirdLifecycleContributionResult;

// The receipt is const here: the digest is only returned, and the caller has to place it in
// receipt_digest.
TresmillResult<std::string> derivative_receipt_digest(const DerivativeReceipt& receipt);
TresmillResult<std::string> publication_decision_digest(const DerivativePublicationDecision& decision);
TresmillResult<std::string> third_lifecycle_projection_digest(const TresmillThirdLifecycleNativeProjection& p);

TresmillResult<std::vector<std::string>> third_lifecycle_contribution_evidence_refs(
    const LoadedThirdLifecycleSandboxConfig& loaded);
// Actor and credited are neighbours of the same type, so swapping them compiles and names the
// wrong party as credited. The caller supplies occurred_at, and its type doesn't state a unit.
TresmillResult<void> record_third_lifecycle_contribution(const LoadedThirdLifecycleSandboxConfig& loaded,
                                                         ContributionEventKind kind, std::string_view semantic_event_id,
                                                         const GovernedAssetReference& asset, std::string_view actor,
                                                         std::string_view credited,
                                                         const std::vector<std::string>& lineage,
                                                         std::uint64_t occurred_at);

TresmillResult<DerivativeReceipt> tresmill_create_derivative_from_sandbox_config(const std::filesystem::path& config);
TresmillResult<DerivativePublicationResult> tresmill_publish_derivative_from_sandbox_config(
    const std::filesystem::path& config, DerivativePublicationScope scope);
// For a caller that already holds the store and the loaded configuration; the overload-like entry
// point below needs only the configuration's path.
TresmillResult<TresmillThirdLifecycleNativeProjection> build_third_lifecycle_projection(
    const LocalTresmillStore& store, const LoadedThirdLifecycleSandboxConfig& loaded);
TresmillResult<TresmillThirdLifecycleNativeProjection> tresmill_third_lifecycle_projection_from_sandbox_config(
    const std::filesystem::path& config);
// Integers and bools convert silently: passing (config, true, 3) by mistake compiles, and asks for
// policy revision 1 with export_result true.
TresmillResult<ThirdLifecycleContributionResult> tresmill_third_lifecycle_contribution_from_sandbox_config(
    const std::filesystem::path& config, std::uint64_t policy_revision, bool export_result);

}  // namespace tresmill
