// Contribution evidence of the third lifecycle: the events written into the
// evidence ledger, the evidence file that lists them, and the digests that
// tie the lifecycle's results to their values.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contribution/event.hpp"
#include "ets/ledger.hpp"
#include "platform/contract/private_files.hpp"
#include "tresmill/canonical.hpp"
#include "tresmill/lifecycle.hpp"

namespace tresmill {

namespace fs = std::filesystem;
using Code = TresmillErrorCode;

// Reading and writing of the lifecycle's result records follows. The records here refuse unknown
// members, so a document carrying an extra field fails to parse instead of losing that field
// silently.
JSON_ENUM_DEF(DerivativePublicationStatus, TRESMILL_DERIVATIVE_PUBLICATION_STATUS)

JSON_RECORD_DEF(DerivativeReceipt, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(origin), JSON_F(derivative), JSON_F(originator_ref), JSON_F(derivative_author_ref),
    JSON_F(work_ref), JSON_F(work_use_ets_ref), JSON_F(derivation_ets_ref), JSON_F(publication_status),
    JSON_F(receipt_digest));
JSON_RECORD_DEF(DerivativePublicationDecision, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(derivative), JSON_F(requested_scope), JSON_F(status), JSON_F(reason_code),
    JSON_F(identity_status), JSON_F(membership_status), JSON_F(admin_boundary_status),
    JSON_F(dependency_accessibility_status), JSON_F(publication_policy_status), JSON_F(decision_digest));
JSON_RECORD_DEF(TresmillThirdLifecycleNativeProjection, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(canonical_owner), JSON_F(origin), JSON_F(derivative), JSON_F(originator_ref),
    JSON_F(derivative_author_ref), JSON_F(derivation_origin), JSON_F(publication_status), JSON_F(publication_scope),
    JSON_F(lineage), JSON_F(work_ref), JSON_F(work_use_ets_ref), JSON_F(contribution_evidence_refs),
    JSON_F(revision_level_revocation), JSON_F(revocation_scope), JSON_F(revocation_disposition),
    JSON_F(historical_lineage_rewrite), JSON_F(projection_digest));
JSON_RECORD_DEF(DerivativePublicationResult, json::Unknown::Refuse,
    JSON_F(decision), JSON_F(distribution), JSON_F(projection));
// The document stored_evidence reads and record_third_lifecycle_contribution rewrites; its
// schema_version is compared on each read.
JSON_RECORD_DEF(ThirdLifecycleContributionEvidenceStore, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(evidence_references));
JSON_RECORD_DEF(ThirdLifecycleContributionResult, json::Unknown::Refuse,
    JSON_F(projection), JSON_F(export_manifest), JSON_F(provenance_receipt), JSON_F(verification));

// Covers every member except receipt_digest, which holds the result and so can't be part of its
// own input. Members count by position in an array: adding, dropping or reordering one changes the
// digest of receipts already issued.
TresmillResult<std::string> derivative_receipt_digest(const DerivativeReceipt& r) {
    return canonical_array_digest(r.schema_version, r.origin, r.derivative, r.originator_ref, r.derivative_author_ref,
                                  r.work_ref, r.work_use_ets_ref, r.derivation_ets_ref, r.publication_status);
}

// Same scheme as the receipt digest, with decision_digest left out. The separate status members
// are included, so two decisions with the same final status but a different membership_status get
// different digests.
TresmillResult<std::string> publication_decision_digest(const DerivativePublicationDecision& d) {
    return canonical_array_digest(d.schema_version, d.derivative, d.requested_scope, d.status, d.reason_code,
                                  d.identity_status, d.membership_status, d.admin_boundary_status,
                                  d.dependency_accessibility_status, d.publication_policy_status);
}

// Takes lineage and contribution_evidence_refs as they stand in the projection, so the same
// references in another order give another digest. canonical_owner and projection_digest are not
// among the inputs.
TresmillResult<std::string> third_lifecycle_projection_digest(const TresmillThirdLifecycleNativeProjection& p) {
    return canonical_array_digest(p.schema_version, p.origin, p.derivative, p.originator_ref, p.derivative_author_ref,
                                  p.derivation_origin, p.publication_status, p.publication_scope, p.lineage,
                                  p.work_ref, p.work_use_ets_ref, p.contribution_evidence_refs,
                                  p.revision_level_revocation, p.revocation_scope, p.revocation_disposition,
                                  p.historical_lineage_rewrite);
}

// Folds each contribution error into one Tresmill code. The original code survives only as its
// name in the message, so callers can't branch on it, only report it.
TresmillError contribution_core_denied(const contribution::ContributionError& error) {
    return TresmillError{Code::UnknownProtectedState, "contribution core denied: " +
                                                          std::string(contribution::code_name(error.code)) + ": " +
                                                          error.message};
}

// Opens the ledger anew for each event, converts the event to a write request and returns the id
// of the record made. Ledger failures come back as StorageUnavailable, while an event the
// conversion refuses comes back through contribution_core_denied, which keeps the two causes
// apart.
TresmillResult<std::string> record_contribution_event(const fs::path& ets_state_root,
                                                      contribution::ContributionEvent event) {
    auto ledger = ets::EtsService::open(ets_state_root);
    if (!ledger) return fail(Code::StorageUnavailable, "ETS contribution open failed: " + ledger.error().to_string());
    auto request = contribution::into_ets_write_request(std::move(event), std::nullopt);
    if (!request) return std::unexpected(contribution_core_denied(request.error()));
    auto record = ledger->record_event(std::move(*request));
    if (!record) return fail(Code::StorageUnavailable, "ETS contribution record failed: " + record.error().to_string());
    return record->record_id;
}

namespace {

// Reader and writer both take the path from here, so they can't drift apart.
fs::path evidence_file(const LoadedThirdLifecycleSandboxConfig& loaded) {
    return loaded.config.contribution_product_state_root / "third-lifecycle-evidence.json";
}

// Returns the recorded ids, or an empty list when no regular file is found at the path. That lets
// the first recording start before the file exists. A file that is found but can't be read, parsed
// or matched to the schema is an error and is not treated as empty, since the next write would
// then drop the ids it lists.
TresmillResult<std::vector<std::string>> stored_evidence(const LoadedThirdLifecycleSandboxConfig& loaded) {
    const fs::path p = evidence_file(loaded);
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::vector<std::string>{};
    if (auto r = reject_symlinked_ancestors(p); !r) return std::unexpected(r.error());
    // The size limit bounds how much is read into memory before parsing.
    auto bytes = platform::contract::read_private_file(p, platform::contract::MAX_STORE_DOCUMENT_BYTES);
    if (!bytes) return std::unexpected(store_error_from_io(bytes.error()));
    auto store = json::from_bytes<ThirdLifecycleContributionEvidenceStore>(*bytes, json::Nesting::ReadValues);
    if (!store) {
        // The parser's detail goes to the diagnostic together with the path; the returned error
        // carries only a fixed message.
        diagnose_store_file(p, store.error().to_string());
        return fail(Code::StorageUnavailable, "third-lifecycle contribution evidence store invalid");
    }
    // A document may have the right members and still be of another schema, so the version is
    // compared after a successful parse.
    if (store->schema_version != EVIDENCE_STORE_SCHEMA)
        return fail(Code::StorageUnavailable, "third-lifecycle contribution evidence schema mismatch");
    // The explicit move is needed because a member of a local object is not moved from implicitly
    // on return.
    return std::move(store->evidence_references);
}

// std::unique removes only neighbouring equals, so the sort has to come first: b, a, b becomes a,
// b, b and then a, b.
void sort_unique(std::vector<std::string>& v) {
    std::stable_sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// "user:c" is tested first and gets b1 whatever the subject is; then the configured subject gets
// a2, and any other user falls to a1.
std::string team_of(std::string_view user, const std::string& subject) {
    if (user == "user:c") return "synthetic:team:b1";
    return user == subject ? "synthetic:team:a2" : "synthetic:team:a1";
}

}  // namespace

// Joins three sources: the origin references and the work use reference from the config, and the
// ids recorded during the lifecycle. The result is sorted and free of duplicates, so it does not
// depend on recording order: origin refs b, a with work use a and stored c give a, b, c. The work
// use reference is always added, so the list is never empty on success.
TresmillResult<std::vector<std::string>> third_lifecycle_contribution_evidence_refs(
    const LoadedThirdLifecycleSandboxConfig& loaded) {
    std::vector<std::string> refs = loaded.config.origin_contribution_ets_refs;
    refs.push_back(loaded.config.work_use_ets_ref);
    auto stored = stored_evidence(loaded);
    if (!stored) return std::unexpected(stored.error());
    refs.insert(refs.end(), stored->begin(), stored->end());
    sort_unique(refs);
    return refs;
}

// Writes one completed event to the ledger and then lists its record id in the evidence file,
// through which third_lifecycle_contribution_evidence_refs later finds it. Organization, work and
// the teams come from the config and fixed sandbox values, while the caller supplies the event id,
// kind, people, lineage and time.
TresmillResult<void> record_third_lifecycle_contribution(const LoadedThirdLifecycleSandboxConfig& loaded,
                                                         ContributionEventKind kind, std::string_view semantic_event_id,
                                                         const GovernedAssetReference& asset, std::string_view actor,
                                                         std::string_view credited,
                                                         const std::vector<std::string>& lineage,
                                                         std::uint64_t occurred_at) {
    const auto& c = loaded.config;
    contribution::ContributionEvent e;
    e.schema_version = std::string(contribution::EVENT_SCHEMA);
    e.semantic_event_id = std::string(semantic_event_id);
    e.kind = kind;
    e.actor_user_id = std::string(actor);
    e.credited_user_id = std::string(credited);
    e.organization_id = c.domain.enterprise_ref;
    e.asset_id = asset.asset_id;
    e.asset_revision = asset.revision_id;
    // Derived from the asset id alone, so events on different revisions of one asset share a
    // publication id.
    e.publication_id = "synthetic:publication:" + asset.asset_id;
    e.work_id = c.work_ref;
    e.credited_department_id = "synthetic:department:a";
    // The credited subject is never "user:c"'s team by the sandbox's rule.
    e.credited_team_id = credited == c.subject_ref ? "synthetic:team:a2" : "synthetic:team:a1";
    // Actor and credited user are placed separately. When "user:c" acts on work credited to the
    // originator, the actor falls in department b and team b1 while the credit stays in department
    // a and team a1.
    e.actor_department_id = actor == "user:c" ? "synthetic:department:b" : "synthetic:department:a";
    e.actor_team_id = team_of(actor, c.subject_ref);
    e.lineage_user_ids = lineage;
    e.action_status = contribution::ContributionActionStatus::Completed;
    e.occurred_at = occurred_at;
    // The ledger comes first because the file stores the id the ledger returns. If a later step
    // fails, the event stands in the ledger while the file does not list it, and the caller gets
    // the error.
    auto record_id = record_contribution_event(c.ets_product_state_root, e);
    if (!record_id) return std::unexpected(record_id.error());

    auto stored = stored_evidence(loaded);
    if (!stored) return std::unexpected(stored.error());
    // An id already in the list is dropped again by the sort, so listing the same record twice
    // leaves the file's content unchanged.
    stored->push_back(*record_id);
    sort_unique(*stored);
    ThirdLifecycleContributionEvidenceStore store{std::string(EVIDENCE_STORE_SCHEMA), std::move(*stored)};
    auto text = json::to_pretty(store);
    if (!text) return fail(Code::StorageUnavailable, "third-lifecycle contribution evidence serialization failed");
    // The list is one JSON document, so it is replaced whole rather than appended to.
    if (auto w = platform::contract::atomic_replace_private_file(evidence_file(loaded), *text); !w)
        return std::unexpected(store_error_from_io(w.error()));
    return {};
}

}  // namespace tresmill
