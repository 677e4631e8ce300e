// Contribution evidence of the third lifecycle: the events written into the
// evidence ledger, the evidence file that lists them, and the digests that
// tie the lifecycle's results to their values.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ets/ledger.hpp"
#include "platform/contract/private_files.hpp"
#include "tresmill/canonical.hpp"
#include "tresmill/lifecycle.hpp"

namespace tresmill {

namespace fs = std::filesystem;
using Code = TresmillErrorCode;

JSON_ENUM_DEF(DerivativePublicationStatus, TRESMILL_DERIVATIVE_PUBLICATION_STATUS)
JSON_ENUM_DEF(ContributionEventKind, TRESMILL_CONTRIBUTION_EVENT_KIND)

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
JSON_RECORD_DEF(ThirdLifecycleContributionEvidenceStore, json::Unknown::Skip,
    JSON_F(schema_version), JSON_F(evidence_references));
JSON_RECORD_DEF(ContributionEventRecord, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(semantic_event_id), JSON_F(kind), JSON_F(actor_user_id), JSON_F(credited_user_id),
    JSON_F(organization_id), JSON_F(asset_id), JSON_F(asset_revision), JSON_F(publication_id), JSON_F(work_id),
    JSON_F(credited_department_id), JSON_F(credited_team_id), JSON_F(actor_department_id), JSON_F(actor_team_id),
    JSON_F(lineage_user_ids), JSON_F(project_group_id), JSON_F(invite_based), JSON_F(action_status),
    JSON_F(occurred_at));

TresmillResult<std::string> derivative_receipt_digest(const DerivativeReceipt& r) {
    return canonical_array_digest(r.schema_version, r.origin, r.derivative, r.originator_ref, r.derivative_author_ref,
                                  r.work_ref, r.work_use_ets_ref, r.derivation_ets_ref, r.publication_status);
}

TresmillResult<std::string> publication_decision_digest(const DerivativePublicationDecision& d) {
    return canonical_array_digest(d.schema_version, d.derivative, d.requested_scope, d.status, d.reason_code,
                                  d.identity_status, d.membership_status, d.admin_boundary_status,
                                  d.dependency_accessibility_status, d.publication_policy_status);
}

TresmillResult<std::string> third_lifecycle_projection_digest(const TresmillThirdLifecycleNativeProjection& p) {
    return canonical_array_digest(p.schema_version, p.origin, p.derivative, p.originator_ref, p.derivative_author_ref,
                                  p.derivation_origin, p.publication_status, p.publication_scope, p.lineage,
                                  p.work_ref, p.work_use_ets_ref, p.contribution_evidence_refs,
                                  p.revision_level_revocation, p.revocation_scope, p.revocation_disposition,
                                  p.historical_lineage_rewrite);
}

TresmillResult<std::string> record_contribution_event(const fs::path& ets_state_root, const ContributionEventRecord& e) {
    auto ledger = ets::EtsService::open(ets_state_root);
    if (!ledger) return fail(Code::StorageUnavailable, "ETS contribution open failed: " + ledger.error().to_string());
    auto event_text = json::to_compact(e);
    if (!event_text) return fail(Code::UnknownProtectedState, "contribution core denied: InvalidContract: " +
                                                                  std::string("contribution event serialization failed"));
    const std::string semantic_digest = digest_payload(*event_text);

    std::map<std::string, std::string> context = {
        {"contribution_event_schema", e.schema_version},
        {"semantic_event_id", e.semantic_event_id},
        {"organization_id", e.organization_id},
        {"actor_user_id", e.actor_user_id},
        {"credited_user_id", e.credited_user_id},
        {"asset_id", e.asset_id},
        {"asset_revision", e.asset_revision},
        {"event_kind", std::string(json::enum_name(e.kind))},
        {"action_status", e.action_status},
        {"occurred_at", std::to_string(e.occurred_at)},
        {"invite_based", e.invite_based ? "true" : "false"},
    };
    auto put = [&](const char* key, const std::optional<std::string>& v) {
        if (v) context.emplace(key, *v);
    };
    put("publication_id", e.publication_id);
    put("credited_department_id", e.credited_department_id);
    put("credited_team_id", e.credited_team_id);
    put("actor_department_id", e.actor_department_id);
    put("actor_team_id", e.actor_team_id);
    put("project_group_id", e.project_group_id);
    if (!e.lineage_user_ids.empty()) {
        std::string joined;
        for (const auto& u : e.lineage_user_ids) joined += (joined.empty() ? "" : ",") + u;
        context.emplace("lineage_user_ids", joined);
    }
    json::Object payload;
    payload.insert_or_assign("outcome", e.action_status);
    payload.insert_or_assign("status", "TRESMILL_CONTRIBUTION_EVENT");
    json::Array references;
    references.push_back(json::Value(e.semantic_event_id));
    payload.insert_or_assign("evidence_references", json::Value(std::move(references)));
    payload.insert_or_assign("result_digest", semantic_digest);

    ets::EtsWriteRequest w;
    w.subject_id = e.actor_user_id;
    w.work_id = e.work_id ? *e.work_id : "work:contribution:" + e.semantic_event_id;
    w.source_identity = "vandr-engine:tresmill-contribution-event";
    w.authority_references = {"authority:vandr-engine-contribution-event-v1"};
    w.execution_id = "execution:contribution:" + e.semantic_event_id;
    w.payload = json::Value(std::move(payload));
    w.legitimacy_context = std::move(context);
    w.record_type = ets::EtsRecordType::Execution;
    auto record = ledger->record_event(std::move(w));
    if (!record) return fail(Code::StorageUnavailable, "ETS contribution record failed: " + record.error().to_string());
    return record->record_id;
}

namespace {

fs::path evidence_file(const LoadedThirdLifecycleSandboxConfig& loaded) {
    return loaded.config.contribution_product_state_root / "third-lifecycle-evidence.json";
}

TresmillResult<std::vector<std::string>> stored_evidence(const LoadedThirdLifecycleSandboxConfig& loaded) {
    const fs::path p = evidence_file(loaded);
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::vector<std::string>{};
    if (auto r = reject_symlinked_ancestors(p); !r) return std::unexpected(r.error());
    auto bytes = platform::contract::read_private_file(p);
    if (!bytes) return std::unexpected(store_error_from_io(bytes.error()));
    auto store = json::from_bytes<ThirdLifecycleContributionEvidenceStore>(*bytes);
    if (!store) return fail(Code::StorageUnavailable, "third-lifecycle contribution evidence store invalid");
    if (store->schema_version != EVIDENCE_STORE_SCHEMA)
        return fail(Code::StorageUnavailable, "third-lifecycle contribution evidence schema mismatch");
    return std::move(store->evidence_references);
}

void sort_unique(std::vector<std::string>& v) {
    std::stable_sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::string team_of(std::string_view user, const std::string& subject) {
    if (user == "user:c") return "synthetic:team:b1";
    return user == subject ? "synthetic:team:a2" : "synthetic:team:a1";
}

}  // namespace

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

TresmillResult<void> record_third_lifecycle_contribution(const LoadedThirdLifecycleSandboxConfig& loaded,
                                                         ContributionEventKind kind, std::string_view semantic_event_id,
                                                         const GovernedAssetReference& asset, std::string_view actor,
                                                         std::string_view credited,
                                                         const std::vector<std::string>& lineage,
                                                         std::uint64_t occurred_at) {
    const auto& c = loaded.config;
    ContributionEventRecord e;
    e.schema_version = "vandr.contribution-event.v1";
    e.semantic_event_id = std::string(semantic_event_id);
    e.kind = kind;
    e.actor_user_id = std::string(actor);
    e.credited_user_id = std::string(credited);
    e.organization_id = c.domain.enterprise_ref;
    e.asset_id = asset.asset_id;
    e.asset_revision = asset.revision_id;
    e.publication_id = "synthetic:publication:" + asset.asset_id;
    e.work_id = c.work_ref;
    e.credited_department_id = "synthetic:department:a";
    // The credited subject is never "user:c"'s team by the sandbox's rule.
    e.credited_team_id = credited == c.subject_ref ? "synthetic:team:a2" : "synthetic:team:a1";
    e.actor_department_id = actor == "user:c" ? "synthetic:department:b" : "synthetic:department:a";
    e.actor_team_id = team_of(actor, c.subject_ref);
    e.lineage_user_ids = lineage;
    e.action_status = "COMPLETED";
    e.occurred_at = occurred_at;
    auto record_id = record_contribution_event(c.ets_product_state_root, e);
    if (!record_id) return std::unexpected(record_id.error());

    auto stored = stored_evidence(loaded);
    if (!stored) return std::unexpected(stored.error());
    stored->push_back(*record_id);
    sort_unique(*stored);
    ThirdLifecycleContributionEvidenceStore store{std::string(EVIDENCE_STORE_SCHEMA), std::move(*stored)};
    auto text = json::to_pretty(store);
    if (!text) return fail(Code::StorageUnavailable, "third-lifecycle contribution evidence serialization failed");
    if (auto w = platform::contract::atomic_replace_private_file(evidence_file(loaded), *text); !w)
        return std::unexpected(store_error_from_io(w.error()));
    return {};
}

}  // namespace tresmill
