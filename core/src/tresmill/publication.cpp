/*
 * Publishes a new asset by checking the submission, authorizing it, and then changing object
 * storage, the persisted store and the event log under one set of locks. publish_asset_revision
 * owns the locks, the journal and the rollback, while publish_in_transaction does the steps in
 * between on its own copy of the store. The journal has to be opened before the first change and
 * cleared after the last save. Ids and digests are computed from the request's content, which lets
 * a repeated request be recognised and answered with its stored receipt.
 */
#include "tresmill/publication.hpp"

#include <expected>
#include <string_view>
#include <utility>

#include "headless/util/util.hpp"
#include "tresmill/authority.hpp"
#include "tresmill/canonical.hpp"

namespace tresmill {

using Code = TresmillErrorCode;
using S = AssetState;
using E = AssetTransitionEvent;
using tresmill_storage::StorageOperation;

// Also defines the JSON form that enters the publication fingerprint, so a change to this member
// list changes the fingerprints of later requests against those already stored.
JSON_RECORD_DEF(AssetSubmission, json::Unknown::Skip,
    JSON_F(asset_id), JSON_F(work_ref), JSON_F(originating_artifact_ref), JSON_F(asset_class), JSON_F(payload),
    JSON_F(payload_digest));

namespace {

// The fingerprint's first member: the admission record under "observation".
struct Observation {
    // Gives the admission its own named member, so it sits in the digest array as an object with
    // one "observation" key.
    OperationAdmissionRecord observation;
};
JSON_RECORD(Observation);
JSON_RECORD_DEF(Observation, json::Unknown::Skip, JSON_F(observation));

}  // namespace

// The array is indexed by the enumerator's value, so it has to follow the enum's order:
// AfterEtsVerify has value 3 and finds "after_ets_verify". A new checkpoint needs its name at the
// same position.
std::string_view checkpoint_name(PublicationCheckpoint c) {
    static constexpr std::string_view names[] = {"after_stage",      "after_payload_durable", "after_metadata_write",
                                                 "after_ets_verify", "after_asset_commit",    "after_event_before_reply",
                                                 "none"};
    return names[static_cast<std::size_t>(c)];
}

// Carries the checkpoint's name as the whole message, which tells the caller where the publication
// stopped.
TresmillError checkpoint_stop_error(PublicationCheckpoint c) {
    return {Code::FaultInjected, std::string(checkpoint_name(c))};
}

// Looks up the pair of state and event; a pair without a row is an InvalidTransition. Callers
// store the returned state themselves, as nothing is changed here.
TresmillResult<AssetState> canonical_asset_transition(AssetState s, AssetTransitionEvent e) {
    struct Row {
        S from;
        E event;
        S to;
    };
    // Failed and PayloadDeleted have no outgoing rows and are therefore final. Release from
    // quarantine leads to Archived, so a quarantined asset needs a further Restore to be Available
    // again. A payload can be deleted only from Retired. Fail is accepted from Staged, Validated
    // and Eligible, but no longer once the asset is Registered.
    static constexpr Row table[] = {
        {S::Candidate, E::Stage, S::Staged},           {S::Staged, E::Validate, S::Validated},
        {S::Staged, E::Fail, S::Failed},               {S::Validated, E::MarkEligible, S::Eligible},
        {S::Validated, E::Fail, S::Failed},            {S::Eligible, E::Register, S::Registered},
        {S::Eligible, E::Fail, S::Failed},             {S::Registered, E::MakeAvailable, S::Available},
        {S::Available, E::Archive, S::Archived},       {S::Available, E::Quarantine, S::Quarantined},
        {S::Available, E::Retire, S::Retired},         {S::Archived, E::Restore, S::Available},
        {S::Archived, E::Quarantine, S::Quarantined},  {S::Archived, E::Retire, S::Retired},
        {S::Quarantined, E::ReleaseFromQuarantine, S::Archived}, {S::Retired, E::DeletePayload, S::PayloadDeleted},
    };
    for (const auto& row : table)
        if (row.from == s && row.event == e) return row.to;
    return fail(Code::InvalidTransition, "asset state transition denied");
}

// Covers the admission as well as the submission. The same submission under the same idempotency
// key, but with a different admission record, therefore counts as a different request and ends in
// a conflict.
TresmillResult<std::string> publication_fingerprint(const OperationAdmission& admission,
                                                    const AssetSubmission& submission) {
    return canonical_array_digest(Observation{admission}, submission);
}

// Builds a receipt with outcome Committed from values the caller supplies; it does not look at the
// store, so the caller must have made the change already.
TresmillResult<OperationReceipt> build_operation_receipt(const OperationAdmission& a, std::string_view asset_id,
                                                         std::string_view revision_id, AssetState previous_state,
                                                         AssetState state, std::uint64_t state_revision,
                                                         std::string_view payload_digest) {
    const auto& r = a.request;
    // The time of recording is not part of the evidence, so the same operation with the same
    // states gives the same digest and receipt id whenever it is built.
    auto evidence = canonical_array_digest(r.operation, r.operation_id, r.correlation_id, r.idempotency_key,
                                           std::string(asset_id), std::string(revision_id), previous_state, state,
                                           state_revision, std::string(payload_digest), r.ets_ref);
    if (!evidence) return std::unexpected(evidence.error());
    // Drops the algorithm prefix, all seven characters of it, so that "sha256:ab12..." yields the
    // id "receipt:ab12...".
    std::string_view hex = *evidence;
    while (hex.starts_with("sha256:")) hex.remove_prefix(7);
    OperationReceipt receipt;
    receipt.schema_version = "zantic.tresmill-operation-receipt.v1";
    receipt.receipt_id = "receipt:" + std::string(hex);
    receipt.operation_id = r.operation_id;
    receipt.correlation_id = r.correlation_id;
    receipt.idempotency_key = r.idempotency_key;
    receipt.operation = r.operation;
    receipt.outcome = OperationOutcome::Committed;
    receipt.asset_id = std::string(asset_id);
    receipt.revision_id = std::string(revision_id);
    receipt.previous_state = previous_state;
    receipt.state = state;
    receipt.state_revision = state_revision;
    receipt.payload_digest = std::string(payload_digest);
    receipt.ets_ref = r.ets_ref;
    receipt.recorded_at = headless::util::now_rfc3339();
    receipt.evidence_digest = *evidence;
    return receipt;
}

// The asset id is part of the hash, so one payload published under two assets gets two revision
// ids. Nothing random or timed goes in, so a repeated attempt arrives at the same id and object.
std::string publication_revision_id(std::string_view asset_id, std::string_view payload_digest) {
    return "revision:sha256:" + headless::util::sha256_hex(std::string(asset_id) + ":" + std::string(payload_digest));
}

// The inputs keep their places in an array, so moving text from one reference to the next changes
// the digest, which plain joining would not ensure.
TresmillResult<std::string> asset_metadata_digest(std::string_view asset_id, std::string_view revision_id,
                                                  std::string_view asset_class, std::string_view ets_ref) {
    return canonical_array_digest(std::string(asset_id), std::string(revision_id), std::string(asset_class),
                                  std::string(ets_ref));
}

// Has the object store check the stored bytes against the digest and length in the revision
// record; storage errors are translated to Tresmill errors.
TresmillResult<void> verify_revision_object(const LocalTresmillStore& store, const RevisionRecord& revision) {
    auto r = store.objects().verify_digest(object_storage_request(StorageOperation::VerifyDigest, revision.object_ref,
                                                                  revision.payload_digest, revision.payload_length));
    if (!r) return std::unexpected(store_error_from_storage(r.error()));
    return {};
}

// Compares the record's fields only. Whether the stored object still has that content is what
// verify_revision_object answers.
bool revision_matches(std::string_view asset_id, std::string_view payload_digest, const RevisionRecord& revision) {
    return revision.asset_ref == asset_id && revision.payload_digest == payload_digest;
}

namespace {

// Steps from staging to the last save; every failure here is rolled back.
TresmillResult<OperationReceipt> publish_in_transaction(const LocalTresmillStore& store, const OperationAdmission& a,
                                                        const AssetSubmission& sub, PublicationCheckpoint checkpoint,
                                                        PersistedStore state, const std::string& fingerprint,
                                                        const std::string& revision_id, const std::string& object_ref,
                                                        bool stage) {
    using C = PublicationCheckpoint;
    // Views the submission's bytes without copying, so sub has to outlive this call.
    const std::string_view payload(reinterpret_cast<const char*>(sub.payload.data()), sub.payload.size());
    const auto& objects = store.objects();
    const auto& d = store.domain();
    if (stage)
        if (auto p = objects.put_staged(
                object_storage_request(StorageOperation::PutStaged, object_ref, sub.payload_digest, payload.size()),
                payload);
            !p)
            return std::unexpected(store_error_from_storage(p.error()));
    // A checkpoint stop takes the same path as a real failure: the error goes back to
    // publish_asset_revision, which then rolls back.
    if (checkpoint == C::AfterStage) return std::unexpected(checkpoint_stop_error(checkpoint));
    // Runs whether or not this call staged anything. The payload is committed before any record
    // names it, so a saved revision does not point to an object still waiting in staging.
    if (auto c = objects.commit_staged(
            object_storage_request(StorageOperation::CommitStaged, object_ref, sub.payload_digest, payload.size()));
        !c)
        return std::unexpected(store_error_from_storage(c.error()));
    if (checkpoint == C::AfterPayloadDurable) return std::unexpected(checkpoint_stop_error(checkpoint));

    // parent_revision_ref is left unset, since a first revision has no predecessor; sequence and
    // state_revision start at 1.
    RevisionRecord revision;
    revision.revision_id = revision_id;
    revision.asset_ref = sub.asset_id;
    revision.payload_digest = sub.payload_digest;
    revision.object_ref = object_ref;
    revision.storage_ref = {"BOUNDED_LOCAL_OBJECT_STORAGE", d.storage_domain_ref, object_ref, 1, sub.payload_digest};
    revision.created_from_work_ref = sub.work_ref;
    revision.ets_ref = a.request.ets_ref;
    revision.state = RevisionState::Committed;
    revision.state_revision = 1;
    revision.payload_length = payload.size();
    revision.sequence = 1;
    revision.storage_domain_ref = d.storage_domain_ref;
    revision.validation_ref = "validation:" + sub.payload_digest;
    revision.created_at = headless::util::now_rfc3339();

    // The walk through the table starts at Validated, the digest having been checked by the
    // caller. Each step goes through the table, so a change to its rows shows here as an error and
    // not as a skipped state.
    auto eligible = canonical_asset_transition(S::Validated, E::MarkEligible);
    if (!eligible) return std::unexpected(eligible.error());
    auto registered = canonical_asset_transition(*eligible, E::Register);
    if (!registered) return std::unexpected(registered.error());
    auto metadata = asset_metadata_digest(sub.asset_id, revision_id, sub.asset_class, a.request.ets_ref);
    if (!metadata) return std::unexpected(metadata.error());
    // Filled by position, so the values have to stay in the declared order of AssetRecord; several
    // neighbours are strings and a swap would still compile.
    AssetRecord asset{sub.asset_id,          a.request.enterprise_ref, d.tresmill_domain_id,   sub.work_ref,
                      sub.originating_artifact_ref, revision_id,       sub.asset_class,        *registered,
                      a.request.entitlement_ref,    a.request.ets_ref, d.policy_ref,           d.retention_policy_ref,
                      *metadata,               1};
    // A published revision does not mean a visible asset: the publication record starts as
    // Unpublished under the enterprise's scope.
    AssetPublicationRecord publication{"zantic.tresmill-publication-state.v1", sub.asset_id, revision_id,
                                       "enterprise:" + a.request.enterprise_ref, PublicationState::Unpublished, 1};
    state.revisions.insert_or_assign(revision_id, revision);
    state.assets.insert_or_assign(sub.asset_id, asset);
    state.publications.insert_or_assign(sub.asset_id, publication);
    state.appliance_instance_bindings.insert_or_assign(a.request.appliance_instance_ref, d.appliance_domain_ref);
    // First of three saves. It puts the asset on disk as Registered, so a stop at the next
    // checkpoint leaves a state distinct from the one after the availability save.
    if (auto s = save_store(store.directory(), state); !s) return std::unexpected(s.error());
    if (checkpoint == C::AfterMetadataWrite) return std::unexpected(checkpoint_stop_error(checkpoint));

    auto available = canonical_asset_transition(S::Registered, E::MakeAvailable);
    if (!available) return std::unexpected(available.error());
    // at() relies on the insert above; state_revision stays at 1, the value the receipt also
    // reports.
    state.assets.at(sub.asset_id).state = *available;
    if (auto s = save_store(store.directory(), state); !s) return std::unexpected(s.error());
    if (checkpoint == C::AfterAssetCommit) return std::unexpected(checkpoint_stop_error(checkpoint));

    // The event follows the save that makes the asset Available, so the log does not announce an
    // asset the store doesn't hold yet.
    if (auto e = append_event(store, AssetEvent::AssetMadeAvailable, a, sub.asset_id, revision_id); !e)
        return std::unexpected(e.error());
    if (checkpoint == C::AfterEventBeforeReply) return std::unexpected(checkpoint_stop_error(checkpoint));

    // Reports the whole walk as one change, Candidate to Available, not the steps in between.
    auto receipt = build_operation_receipt(a, sub.asset_id, revision_id, S::Candidate, S::Available, 1,
                                           sub.payload_digest);
    if (!receipt) return std::unexpected(receipt.error());
    // The idempotency entry goes in with the last save. Had it been stored earlier, an interrupted
    // publication could leave a receipt for work that was not finished.
    state.idempotency.insert_or_assign(a.request.idempotency_key, IdempotencyRecord{fingerprint, *receipt});
    if (auto s = save_store(store.directory(), state); !s) return std::unexpected(s.error());
    return receipt;
}

}  // namespace

// On success the asset is Available and its receipt is stored under the idempotency key. On
// failure after the journal is opened, recovery runs before the error is returned.
TresmillResult<OperationReceipt> publish_asset_revision(const LocalTresmillStore& store,
                                                        const OperationAdmission& admission,
                                                        const AssetSubmission& sub, PublicationCheckpoint checkpoint,
                                                        TresmillOperation kind) {
    for (const std::string* s : {&sub.asset_id, &sub.work_ref, &sub.originating_artifact_ref, &sub.asset_class})
        if (auto v = validate_bounded_reference(*s); !v) return std::unexpected(v.error());
    const std::string_view payload(reinterpret_cast<const char*>(sub.payload.data()), sub.payload.size());
    // The digest is recomputed because the revision id, object name and stored records are all
    // derived from the claimed one.
    if (digest_payload(payload) != sub.payload_digest)
        return fail(Code::PayloadDigestMismatch, "payload digest mismatch");
    if (auto g = authorize_admitted_operation(store, admission, kind, sub.work_ref, sub.asset_id); !g)
        return std::unexpected(g.error());
    // Nothing has been locked, journaled or written at this point, so this stop needs no rollback.
    if (checkpoint == PublicationCheckpoint::AfterEtsVerify) return std::unexpected(checkpoint_stop_error(checkpoint));

    // The store is read after the locks are taken; read earlier, it could be out of date by the
    // time it is saved back.
    auto locks = OperationLocks::take(store);
    if (!locks) return std::unexpected(locks.error());
    auto state = load_store(store.directory());
    if (!state) return std::unexpected(state.error());
    // Kept because state is changed and moved away below, while the journal needs the store as it
    // was.
    const PersistedStore original = *state;

    auto fingerprint = publication_fingerprint(admission, sub);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    // This has to precede the asset check. A repeat of a finished publication finds its asset in
    // the store, and would otherwise get AssetAlreadyExists instead of its original receipt. The
    // same key with another fingerprint is a conflict.
    if (auto it = state->idempotency.find(admission.request.idempotency_key); it != state->idempotency.end()) {
        if (it->second.fingerprint == *fingerprint) return it->second.receipt;
        return fail(Code::IdempotencyConflict, "idempotency key reused with different request");
    }
    if (state->assets.contains(sub.asset_id)) return fail(Code::AssetAlreadyExists, "asset identity already exists");

    const std::string revision_id = publication_revision_id(sub.asset_id, sub.payload_digest);
    // Hashing the revision id again gives 64 hex characters with no colons, fit for use as a file
    // name.
    const std::string object_ref = headless::util::sha256_hex(revision_id);
    // The staged and the committed form of the object, both named before either is written, so
    // recovery knows where to look after a stop between the two.
    const std::vector<std::string> cleanup = {"storage/staged/" + object_ref + ".stage",
                                              "storage/objects/" + object_ref + ".blob"};
    auto standing = begin_transaction(store, original, cleanup, {});
    if (!standing) return std::unexpected(standing.error());

    // What stands under the reference already is not staged over, which the
    // object store refuses: the commit takes it when it is this payload whole
    // in the store's own file, and refuses it, left as it is, when not.
    auto receipt = publish_in_transaction(store, admission, sub, checkpoint, std::move(*state), *fingerprint,
                                          revision_id, object_ref, standing->empty());
    // The original error is returned only when recovery succeeded; if recovery fails, its error
    // takes precedence, as the store may then not be back in its former state.
    if (!receipt) {
        if (auto rb = recover_incomplete_transaction(store); !rb) return std::unexpected(rb.error());
        return std::unexpected(receipt.error());
    }
    // Comes after the final save, because until then the journal is what a rollback works from.
    if (auto c = clear_transaction_journal(store); !c) return std::unexpected(c.error());
    return receipt;
}

}  // namespace tresmill
