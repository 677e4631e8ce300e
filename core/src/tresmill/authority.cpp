/*
 * Decides whether a requested store operation may run and records the decision as a sealed
 * admission. Admission compares the request with the store's authority snapshot, turns the
 * comparisons into statuses and seals the result with a digest. Before use, the admission is
 * checked again against the current snapshot and its seal, so a new snapshot revision or an
 * altered record ends in refusal. Authorization then needs a verified entitlement and a matching
 * decision record in the ETS ledger. Work-use evidence for derivatives is matched separately
 * against an execution record.
 */
#include "tresmill/authority.hpp"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "ets/ledger.hpp"
#include "tresmill/canonical.hpp"

namespace tresmill {

using Code = TresmillErrorCode;
using VS = VerificationStatus;

namespace {

// A match only lets the snapshot's own status through. It cannot raise it: a matching reference
// whose snapshot status is not Verified stays unverified.
VS same(bool equal, VS status) { return equal ? status : VS::Denied; }

// Reads the snapshot under its read lock.
TresmillResult<AuthoritySnapshot> read_snapshot(const LocalTresmillStore& store) {
    // Returns a copy, so callers compare against one consistent snapshot after the lock is
    // released.
    auto& lock = store.snapshot_lock();
    std::shared_lock guard(lock.mutex);
    // Read while the lock is held, like the snapshot itself, so a poisoned snapshot is never
    // handed out.
    if (lock.poisoned) return fail(Code::StorageUnavailable, "authority snapshot lock poisoned");
    return lock.snapshot;
}

// Admission reads without the store's locks (it may run under them): while
// a transaction is unfinished, the state it began from is the store's state,
// never the half-written one.
TresmillResult<std::optional<PersistedStore>> state_if_present(const LocalTresmillStore& store) {
    // The journal has to be read before state.json, because its presence decides whether that file
    // may be used at all.
    auto journal = read_transaction_journal(store.directory());
    if (!journal) return std::unexpected(journal.error());
    if (*journal) return std::optional<PersistedStore>(std::move((*journal)->original_store));
    std::error_code ec;
    // A store without a state file is an ordinary case and gives an empty optional. Admission then
    // falls back to the appliance instance named by the snapshot.
    if (!std::filesystem::exists(store.directory() / "state.json", ec)) return std::optional<PersistedStore>{};
    auto s = load_store(store.directory());
    if (!s) return std::unexpected(s.error());
    return std::optional<PersistedStore>(std::move(*s));
}

}  // namespace

// Digests the two-element JSON array of domain and record. Including the domain means the same
// record gets another seal in a different domain. Sealing and checking both go through here, so
// the text they digest is built the same way.
TresmillResult<std::string> admission_seal(const LocalTresmillStore& store, const OperationAdmissionRecord& admission) {
    auto domain = json::to_compact(store.domain());
    auto record = json::to_compact(admission);
    if (!domain || !record) return fail(Code::StorageUnavailable, "fingerprint serialization failed");
    return digest_payload("[" + *domain + "," + *record + "]");
}

// Builds an admission from three inputs: the request, the authority snapshot and the persisted
// appliance bindings. Mismatches are first recorded as statuses and then turned into an error by
// verify_request_bindings, so an admission is returned only when those checks pass.
TresmillResult<OperationAdmission> admit_operation(const LocalTresmillStore& store, const OperationRequest& request) {
    auto snapshot = read_snapshot(store);
    if (!snapshot) return std::unexpected(snapshot.error());
    const auto& s = *snapshot;
    auto state = state_if_present(store);
    if (!state) return std::unexpected(state.error());
    // Null when the store has no state yet; the next test covers both that and an empty set of
    // bindings.
    const auto* bindings = *state ? &(*state)->appliance_instance_bindings : nullptr;
    // Persisted bindings take precedence over the snapshot once there are some. If A and B are
    // bound and the snapshot names C, a request from A is bound and one from C is not. Without
    // bindings, only C would be.
    const bool bound = bindings && !bindings->empty() ? bindings->contains(request.appliance_instance_ref)
                                                      : request.appliance_instance_ref == s.appliance_instance_ref;
    const auto& d = store.domain();
    const auto& r = request;

    OperationAdmission a;
    a.request = request;
    a.authority_snapshot_revision = s.revision;
    bool service_ok = false;
    bool authenticated = false;
    // A human must match the subject references and must not carry a service binding. Any other
    // actor must match the service references and must carry the right binding, tested for
    // presence before it is read.
    if (r.actor_kind == ActorKind::Human) {
        authenticated =
            r.actor_ref == s.subject_ref && r.authentication_ref == s.subject_authentication_ref && !r.service_binding_ref;
    } else {
        service_ok = r.actor_ref == s.service_ref && r.authentication_ref == s.service_authentication_ref &&
                     r.service_binding_ref && *r.service_binding_ref == s.service_binding_ref;
        authenticated = service_ok;
    }
    a.authentication_status = same(authenticated, s.authentication_status);
    a.enterprise_binding_status =
        same(r.enterprise_ref == d.enterprise_ref && r.enterprise_mapping_ref == s.enterprise_mapping_ref,
             s.enterprise_binding_status);
    a.appliance_binding_status = same(r.appliance_domain_ref == d.appliance_domain_ref && bound, s.appliance_binding_status);
    a.membership_status = same(r.appliance_membership_ref == s.appliance_membership_ref, s.membership_status);
    // For a human nothing was compared, so the snapshot's status is recorded as it is;
    // verify_request_bindings looks at it only for service actors.
    a.service_identity_status =
        r.actor_kind == ActorKind::Human ? s.service_identity_status : same(service_ok, s.service_identity_status);
    // Snapshot and request must both name the release identity built into the program. Agreement
    // between the two on some other identity is still Denied.
    a.product_authority_status = s.product_authority_ref == PRODUCT_SUCCESSOR_RELEASE_IDENTITY &&
                                         r.current_product_authority_ref == PRODUCT_SUCCESSOR_RELEASE_IDENTITY
                                     ? VS::Verified
                                     : VS::Denied;
    a.runtime_binding_status = same(r.runtime_binding_ref == s.runtime_binding_ref, s.runtime_binding_status);
    a.authority_status = same(r.authority_ref == s.authority_ref, s.authority_status);
    // Recorded but not enforced at admission. An operation can therefore be admitted with an
    // unverified entitlement and is stopped later, in authorize_admitted_operation.
    a.entitlement_status = same(r.entitlement_ref == s.entitlement_ref, s.entitlement_status);
    // Depends only on the snapshot's set of grants; the request cannot widen it.
    a.operation_scope_status = s.granted_operations.contains(r.operation) ? VS::Verified : VS::Denied;

    if (auto v = verify_request_bindings(store, a); !v) return std::unexpected(v.error());
    if (*state && !(*state)->appliance_instance_bindings.empty() &&
        r.operation != TresmillOperation::RebindReplacementAppliance &&
        !(*state)->appliance_instance_bindings.contains(r.appliance_instance_ref))
        return fail(Code::ApplianceBindingRequired, "appliance instance is not bound to Tresmill domain");
    // The seal covers the statuses and the snapshot revision, so it must be computed after they
    // have all been set.
    auto seal = admission_seal(store, a);
    if (!seal) return std::unexpected(seal.error());
    a.admission_seal = *seal;
    return a;
}

// Runs at admission and again before use, and reports the first failure it meets. The order of the
// checks therefore decides the error code: a request that is unauthenticated and also lacks
// membership is reported as Unauthenticated.
TresmillResult<void> verify_request_bindings(const LocalTresmillStore& store, const OperationAdmissionRecord& a) {
    const auto& r = a.request;
    // Checks the form of the references before any are compared. The service binding is not in
    // this list because it is optional; it is checked further down for service actors.
    for (const std::string* s : {&r.operation_id, &r.correlation_id, &r.idempotency_key, &r.enterprise_mapping_ref,
                                 &r.appliance_membership_ref, &r.actor_ref, &r.authentication_ref,
                                 &r.current_product_authority_ref, &r.runtime_binding_ref, &r.authority_ref,
                                 &r.entitlement_ref})
        if (auto v = validate_bounded_reference(*s); !v) return v;
    if (r.request_revision != OPERATION_REQUEST_REVISION)
        return fail(Code::RequestRevisionUnsupported, "unsupported request revision");
    // Compares with the store's own domain directly, in addition to the recorded statuses, so the
    // answer does not rest on the record alone.
    if (r.enterprise_ref != store.domain().enterprise_ref) return fail(Code::EnterpriseContextMismatch, "enterprise mismatch");
    if (r.appliance_domain_ref != store.domain().appliance_domain_ref)
        return fail(Code::ApplianceBindingRequired, "appliance domain mismatch");
    if (a.authentication_status != VS::Verified) return fail(Code::Unauthenticated, "authentication is not verified");
    if (a.enterprise_binding_status != VS::Verified)
        return fail(Code::EnterpriseContextMismatch, "enterprise binding is not verified");
    if (a.appliance_binding_status != VS::Verified)
        return fail(Code::ApplianceBindingRequired, "appliance binding is not verified");
    if (a.membership_status != VS::Verified) return fail(Code::MembershipRevoked, "membership is not verified");
    // Product, runtime, authority and scope failures share one code, so a caller cannot tell from
    // it which of them failed. The entitlement status is left out on purpose of this test;
    // require_entitlement_verified handles it.
    if (r.current_product_authority_ref != PRODUCT_SUCCESSOR_RELEASE_IDENTITY ||
        a.product_authority_status != VS::Verified || a.runtime_binding_status != VS::Verified ||
        a.authority_status != VS::Verified || a.operation_scope_status != VS::Verified)
        return fail(Code::AuthorityRequired, "authority context is not verified");
    // A service has to name its binding and have a verified identity. Human actors skip this
    // block.
    if (r.actor_kind == ActorKind::Service) {
        if (!r.service_binding_ref) return fail(Code::AuthorityRequired, "verified service binding required");
        if (auto v = validate_bounded_reference(*r.service_binding_ref); !v) return v;
        if (a.service_identity_status != VS::Verified)
            return fail(Code::AuthorityRequired, "verified service binding required");
    }
    return {};
}

// Confirms that an admission still holds for the operation about to run. The cheap scope
// comparison comes first, then the current snapshot, the bindings and finally the seal.
TresmillResult<void> check_sealed_operation(const LocalTresmillStore& store, const OperationAdmission& admission,
                                            TresmillOperation operation) {
    // An admission covers a single operation: one sealed for reading an asset cannot be used to
    // download it.
    if (admission.request.operation != operation)
        return fail(Code::OperationScopeMismatch, "sealed operation scope mismatch");
    auto snapshot = read_snapshot(store);
    if (!snapshot) return std::unexpected(snapshot.error());
    // The revision must be the one seen at admission. An admission made at revision 7 is refused
    // at revision 8 even if the grants are unchanged, and the caller has to be admitted again.
    if (admission.authority_snapshot_revision != snapshot->revision || !snapshot->granted_operations.contains(operation))
        return fail(Code::AuthorityRequired, "authority snapshot is stale or operation grant is absent");
    if (auto v = verify_request_bindings(store, admission); !v) return v;
    // Recomputes the seal from the record as it is now; a status or reference changed after
    // sealing gives a different digest.
    auto seal = admission_seal(store, admission);
    if (!seal) return std::unexpected(seal.error());
    if (*seal != admission.admission_seal) return fail(Code::AuthorityRequired, "admission seal mismatch");
    return {};
}

// Kept apart from admission so that a missing entitlement gets its own error code.
TresmillResult<void> require_entitlement_verified(VerificationStatus status) {
    if (status != VS::Verified) return fail(Code::EntitlementNotVerified, "entitlement is not verified");
    return {};
}

// Every state other than Available is refused, including Registered and Archived.
TresmillResult<void> require_asset_available(AssetState state) {
    if (state != AssetState::Available) return fail(Code::AssetNotConsumable, "asset is not AVAILABLE");
    return {};
}

// These names are more than labels: they become the requested transition, which must equal the
// "transition" entry of the ledger record. Renaming one stops existing records from matching.
std::string_view operation_scope_name(TresmillOperation op) {
    using O = TresmillOperation;
    switch (op) {
        case O::RegisterAsset: return "TRESMILL_REGISTER_ASSET";
        case O::CreateRevision: return "TRESMILL_CREATE_REVISION";
        case O::CreateDerivative: return "TRESMILL_CREATE_DERIVATIVE";
        case O::ReadAsset: return "TRESMILL_READ_ASSET";
        // Seven query operations share one name, so the transition comparison does not distinguish
        // between them.
        case O::ReadAssetMetadata:
        case O::ListVisibleAssets:
        case O::GetRevision:
        case O::EvaluateAccess:
        case O::GetLineage:
        case O::GetDistributionHistory:
        case O::GetStorageState: return "TRESMILL_AUTHORIZED_QUERY";
        case O::DownloadAsset: return "TRESMILL_DOWNLOAD_ASSET";
        case O::ArchiveAsset: return "TRESMILL_ARCHIVE_ASSET";
        case O::RestoreAsset: return "TRESMILL_RESTORE_ASSET";
        case O::RetireAsset: return "TRESMILL_RETIRE_ASSET";
        case O::DeletePayload: return "TRESMILL_DELETE_PAYLOAD";
        case O::AuthorizeDistribution: return "TRESMILL_AUTHORIZE_DISTRIBUTION";
        case O::EvaluateDerivativePublication: return "TRESMILL_EVALUATE_DERIVATIVE_PUBLICATION";
        case O::DistributeAsset: return "TRESMILL_DISTRIBUTE_ASSET";
        case O::RebindReplacementAppliance: return "TRESMILL_REBIND_REPLACEMENT_APPLIANCE";
        case O::Backup: return "TRESMILL_BACKUP";
    }
    // Reached only for a value that no case covers.
    return "";
}

// This JSON form is the input of the expectation digest, so changing its members changes the
// digest for the same request.
JSON_RECORD_DEF(EtsVerificationExpectation, json::Unknown::Skip, JSON_F(operation_id), JSON_F(ets_ref),
                JSON_F(expected_record_type), JSON_F(expected_canonical_digest), JSON_F(enterprise_ref),
                JSON_F(appliance_domain_ref), JSON_F(appliance_instance_ref), JSON_F(work_ref), JSON_F(asset_ref),
                JSON_F(requested_operation), JSON_F(requested_transition), JSON_F(entitlement_ref),
                JSON_F(maximum_lineage_depth));

// Describes the ledger record that would justify the operation. The expected digest comes from the
// reference itself: "ets_sha256_" has 11 characters, so "ets_sha256_ab12" gives "sha256:ab12".
// Work, asset and operation come from the caller, the other identities from the request.
EtsVerificationExpectation ets_verification_expectation(const OperationRequest& r, TresmillOperation operation,
                                                        std::string_view work_ref, std::string_view asset_id) {
    // A reference without the ledger's prefix gets a digest no record can have.
    const std::string digest =
        r.ets_ref.size() >= 11 && r.ets_ref.starts_with("ets_sha256_") ? "sha256:" + r.ets_ref.substr(11) : "sha256:invalid";
    return {
        .operation_id = r.operation_id,
        .ets_ref = r.ets_ref,
        .expected_record_type = ets::EtsRecordType::Decision,
        .expected_canonical_digest = digest,
        .enterprise_ref = r.enterprise_ref,
        .appliance_domain_ref = r.appliance_domain_ref,
        .appliance_instance_ref = r.appliance_instance_ref,
        .work_ref = std::string(work_ref),
        .asset_ref = std::string(asset_id),
        .requested_operation = operation,
        .requested_transition = std::string(operation_scope_name(operation)),
        .entitlement_ref = r.entitlement_ref,
        .maximum_lineage_depth = ets::MAX_ANCESTRY,
    };
}

// Digests the expectations as one compact JSON array, with commas only between elements. An empty
// span gives the digest of "[]". Order matters: the same expectations in another order give
// another digest.
TresmillResult<std::string> expectation_array_digest(std::span<const EtsVerificationExpectation> expectations) {
    std::string text = "[";
    json::Error err;
    for (std::size_t i = 0; i < expectations.size(); ++i) {
        if (i > 0) text += ',';
        if (!json::append_compact(expectations[i], text, err))
            return fail(Code::StorageUnavailable, "fingerprint serialization failed");
    }
    text += ']';
    return digest_payload(text);
}

// Puts the expectation to the ledger and returns a code, a status text and the expectation digest.
// Refusals carry the digest too, so an outcome can be tied to what was asked whenever the digest
// could be computed.
EtsConsumptionOutcome verify_ets_consumption(const LocalTresmillStore& store, const OperationAdmission& admission,
                                             TresmillOperation operation, std::string_view work_ref,
                                             std::string_view asset_id) {
    const EtsVerificationExpectation e = ets_verification_expectation(admission.request, operation, work_ref, asset_id);
    auto digest = expectation_array_digest(std::span(&e, 1));
    // A digest failure is held back as an empty string, so that the scope check below is still
    // reported first.
    const std::string expectation_digest = digest ? *digest : std::string();
    if (!check_sealed_operation(store, admission, operation))
        return {"ETS_OPERATION_SCOPE_NOT_AUTHORIZED", "CONTEXT_MISMATCH", expectation_digest};
    // An expectation that cannot be written cannot be put to the ledger.
    if (!digest) return {"ETS_VERIFIER_UNAVAILABLE", "UNKNOWN", expectation_digest};
    // The ledger is opened for each verification; if that fails the status is UNKNOWN, which
    // authorize_admitted_operation reports as an unavailable verifier.
    auto ledger = ets::EtsService::open(store.ets_state_root());
    if (!ledger) return {"ETS_VERIFIER_UNAVAILABLE", "UNKNOWN", expectation_digest};
    ets::EtsVerificationRequest q;
    q.work_id = e.work_ref;
    q.consumer_reference = e.requested_transition;
    q.subject_id = e.asset_ref;
    q.appliance_id = e.appliance_instance_ref;
    q.entitlement_reference = e.entitlement_ref;
    q.max_lineage_depth = e.maximum_lineage_depth;
    q.record_type = e.expected_record_type;
    q.appliance_authority_status = 0;
    q.transport_receipt_authority_status = 1;
    static constexpr std::uint8_t entitlement_authority[] = {0, 3, 4, 3, 5};
    // Indexed by the underlying value of the entitlement status, which must stay within 0 to 4.
    // Reordering VerificationStatus or adding a value means changing this table with it.
    q.entitlement_authority_status = entitlement_authority[static_cast<std::size_t>(admission.entitlement_status)];
    auto v = ledger->verify_reference(e.ets_ref, q);
    // Both flags stay false when the ledger returns no record, so a Verified answer without a
    // record still ends as a digest mismatch.
    bool digest_match = false;
    bool context_match = false;
    if (v.record) {
        const auto& rec = *v.record;
        // The record's digest has no "sha256:" prefix, so it is added for the comparison. As the
        // expected digest was taken from the reference, the record's id and digest must both agree
        // with it.
        digest_match = "sha256:" + rec.canonical_digest == e.expected_canonical_digest && rec.record_id == e.ets_ref;
        auto transition = rec.legitimacy_context.find("transition");
        // Work, asset, appliance instance, entitlement and transition must all match. Optional
        // members and the map entry are tested for presence before they are read, and an absent
        // one counts as a mismatch.
        context_match = rec.work_id == e.work_ref && rec.subject_id == e.asset_ref && rec.appliance_id &&
                        *rec.appliance_id == e.appliance_instance_ref && rec.entitlement_reference &&
                        *rec.entitlement_reference == e.entitlement_ref &&
                        transition != rec.legitimacy_context.end() && transition->second == e.requested_transition;
    }
    const std::string status(json::enum_name(v.status));
    // The ledger's Verified is necessary but not enough; the record must also match and be
    // legitimate. A digest mismatch is reported before a context mismatch. When both match but
    // legitimacy is not verified, control falls through to the ledger's own code.
    if (v.status == ets::EtsVerificationStatus::Verified) {
        if (digest_match && context_match && v.legitimacy == ets::EtsLegitimacyStatus::Verified)
            return {"TRESMILL_ETS_CONSUMED_VERIFIED", status, expectation_digest};
        if (!digest_match) return {"ETS_DIGEST_MISMATCH", status, expectation_digest};
        if (!context_match) return {"ETS_CONTEXT_MISMATCH", status, expectation_digest};
    }
    return {v.code, status, expectation_digest};
}

// The final gate: sealed admission, then entitlement, then ledger evidence. verify_ets_consumption
// repeats the sealed check, but running it here first keeps its specific error, which would
// otherwise be reduced to a general scope code.
TresmillResult<void> authorize_admitted_operation(const LocalTresmillStore& store, const OperationAdmission& admission,
                                                  TresmillOperation operation, std::string_view work_ref,
                                                  std::string_view asset_id) {
    if (auto c = check_sealed_operation(store, admission, operation); !c) return c;
    if (auto e = require_entitlement_verified(admission.entitlement_status); !e) return e;
    auto outcome = verify_ets_consumption(store, admission, operation, work_ref, asset_id);
    if (outcome.code == "TRESMILL_ETS_CONSUMED_VERIFIED") return {};
    // Only MISSING and UNKNOWN have codes of their own; every other status becomes a context
    // mismatch. The detailed outcome code is kept as the error message.
    const Code code = outcome.status == "MISSING"   ? Code::EtsMissing
                      : outcome.status == "UNKNOWN" ? Code::EtsVerifierUnavailable
                                                    : Code::EtsContextMismatch;
    return fail(code, outcome.code);
}

// Proves that a derivative's origin was really used in the given work, by that actor and with
// credit to the originator. It needs no admission and reads the ledger directly by reference.
TresmillResult<void> verify_work_use_proof(const std::filesystem::path& ets_state_root, std::string_view work_use_ets_ref,
                                           std::string_view work_ref, std::string_view actor,
                                           std::string_view originator, const GovernedAssetReference& origin) {
    auto ledger = ets::EtsService::open(ets_state_root);
    if (!ledger) return fail(Code::EtsVerifierUnavailable, "ETS verifier unavailable for Work-use proof");
    // There are two levels of result here: a failed lookup means the verifier is unavailable,
    // while a successful lookup that finds nothing means the evidence is missing.
    auto found = ledger->resolve_record(work_use_ets_ref);
    if (!found) return fail(Code::EtsVerifierUnavailable, "ETS Work-use reference could not be resolved");
    if (!*found) return fail(Code::EtsMissing, "Work-use ETS reference is missing");
    const ets::EtsRecord& rec = **found;
    // A key that is absent from the record's context counts as a mismatch.
    auto context_is = [&](const char* key, std::string_view value) {
        auto it = rec.legitimacy_context.find(key);
        return it != rec.legitimacy_context.end() && it->second == value;
    };
    const auto& authorities = rec.authority_references;
    // Every condition must hold. The record's subject is the acting user here, whereas in
    // verify_ets_consumption it is the asset; the asset and its revision are matched through the
    // context entries instead. The origin's payload digest is not part of the comparison.
    const bool exact =
        rec.record_type == ets::EtsRecordType::Execution &&
        rec.source_identity == "vandr-engine:tresmill-contribution-event" &&
        std::find(authorities.begin(), authorities.end(), "authority:vandr-engine-contribution-event-v1") !=
            authorities.end() &&
        rec.work_id == work_ref && rec.subject_id == actor && context_is("event_kind", "USED_IN_WORK") &&
        context_is("action_status", "COMPLETED") && context_is("actor_user_id", actor) &&
        context_is("credited_user_id", originator) && context_is("asset_id", origin.asset_id) &&
        context_is("asset_revision", origin.revision_id);
    // One error covers all the conditions, so the caller learns that the evidence does not fit but
    // not which part.
    if (!exact)
        return fail(Code::EtsContextMismatch, "derivative requires exact completed USED_IN_WORK ETS evidence");
    return {};
}

}  // namespace tresmill
