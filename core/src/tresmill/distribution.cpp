/*
 * Takes a revision to its target in two separate calls that meet only in the store:
 * authorize_distribution saves an entry under a derived distribution id, and complete_distribution
 * takes that id, copies the payload and returns a receipt. Both keep one order: locks, load,
 * checks against the asset, journal, save, event, journal cleared. State changes go through one
 * transition table, and completion refuses an entry that does not stand at Authorized.
 * governed_reference_acquirable is apart from this path: it only reads, over a state its caller
 * has loaded.
 */
#include "tresmill/distribution.hpp"

#include <algorithm>
#include <expected>

#include "headless/util/util.hpp"
#include "tresmill/authority.hpp"
#include "tresmill/canonical.hpp"
#include "tresmill/envelope.hpp"
#include "tresmill/publication.hpp"

namespace tresmill {

using Code = TresmillErrorCode;
using DS = DistributionState;
using DE = DistributionEvent;

// The macro sees only the names given to it, so a field added to the struct needs an entry here as
// well.
JSON_RECORD_DEF(DistributionReceipt, json::Unknown::Skip,
    JSON_F(schema_version), JSON_F(receipt_id), JSON_F(operation_id), JSON_F(correlation_id),
    JSON_F(idempotency_key), JSON_F(distribution_id), JSON_F(authorization_ref), JSON_F(asset_ref),
    JSON_F(revision_ref), JSON_F(target_ref), JSON_F(state), JSON_F(payload_digest), JSON_F(delivery_object_ref),
    JSON_F(ets_ref), JSON_F(assembly_allowlist_ref), JSON_F(outcome), JSON_F(recorded_at), JSON_F(evidence_digest));

// Looks the pair up among the allowed moves; a pair without a row is refused. Revoked and Failed
// have no row leading out, so both are final, and Distributing can only complete or fail, not be
// revoked.
TresmillResult<DistributionState> canonical_distribution_transition(DistributionState s, DistributionEvent e) {
    struct Row {
        DS from;
        DE event;
        DS to;
    };
    static constexpr Row table[] = {
        {DS::NotDistributable, DE::MarkEligible, DS::DistributionEligible},
        {DS::DistributionEligible, DE::RequireAuthorization, DS::AuthorizationRequired},
        {DS::DistributionEligible, DE::Revoke, DS::Revoked},
        {DS::AuthorizationRequired, DE::Authorize, DS::Authorized},
        {DS::AuthorizationRequired, DE::Revoke, DS::Revoked},
        {DS::Authorized, DE::Start, DS::Distributing},
        {DS::Authorized, DE::Revoke, DS::Revoked},
        {DS::Distributing, DE::Complete, DS::Distributed},
        {DS::Distributing, DE::Fail, DS::Failed},
        {DS::Distributed, DE::Revoke, DS::Revoked},
    };
    for (const auto& row : table)
        if (row.from == s && row.event == e) return row.to;
    return fail(Code::InvalidTransition, "distribution state transition denied");
}

// Fills in the two values authorize_distribution insists on, the local allowlist and remote =
// false. The text of target_ref is checked there, not here.
DistributionTarget local_reference_target(std::string_view target_ref) {
    return {std::string(target_ref), std::string(LOCAL_REFERENCE_ALLOWLIST), false};
}

// The order of the seven values is part of the digest, so it must stay fixed. Time and operation
// ids are not among them: completing the same distribution under the same ets_ref gives the same
// digest at any hour.
TresmillResult<std::string> distribution_receipt_digest(std::string_view distribution_id, std::string_view asset_id,
                                                        std::string_view revision_id, std::string_view target_ref,
                                                        std::string_view payload_digest,
                                                        std::string_view assembly_allowlist_ref,
                                                        std::string_view ets_ref) {
    return canonical_array_digest(std::string(distribution_id), std::string(asset_id), std::string(revision_id),
                                  std::string(target_ref), std::string(payload_digest),
                                  std::string(assembly_allowlist_ref), std::string(ets_ref));
}

namespace {

// The pointer leads into the state's own map, so it holds only while that state lives and the
// entry is not erased.
TresmillResult<const AssetRecord*> find_asset(const PersistedStore& state, const std::string& id) {
    auto it = state.assets.find(id);
    if (it == state.assets.end()) return fail(Code::AssetNotFound, "asset not found: " + id);
    return &it->second;
}

// The ids passed here come from stored records, not from the caller, so a miss means the store has
// a gap and is reported as StorageUnavailable instead of AssetNotFound.
TresmillResult<const RevisionRecord*> find_revision(const PersistedStore& state, const std::string& id) {
    auto it = state.revisions.find(id);
    if (it == state.revisions.end()) return fail(Code::StorageUnavailable, "revision missing");
    return &it->second;
}

}  // namespace

TresmillResult<DistributionAuthorization> authorize_distribution(const LocalTresmillStore& store,
                                                                 const OperationAdmission& a,
                                                                 std::string_view asset_id_view,
                                                                 const DistributionTarget& target) {
    const std::string asset_id(asset_id_view);
    if (auto v = validate_bounded_reference(asset_id); !v) return std::unexpected(v.error());
    if (auto v = validate_bounded_reference(target.target_ref); !v) return std::unexpected(v.error());
    // Both conditions must hold: a target marked local but carrying another allowlist is refused
    // just like a remote one.
    if (target.remote || target.assembly_allowlist_ref != LOCAL_REFERENCE_ALLOWLIST)
        return fail(Code::RemoteAdapterNotImplemented,
                    "distribution target is not provisioned by the local reference adapter");
    // Taken before the load and kept until return, so the state that is checked is the state that
    // is changed and saved.
    auto locks = OperationLocks::take(store);
    if (!locks) return std::unexpected(locks.error());
    auto state = load_store(store.directory());
    if (!state) return std::unexpected(state.error());
    auto asset = find_asset(*state, asset_id);
    if (!asset) return std::unexpected(asset.error());
    // Has to follow the load, since the admission is checked against the work reference kept in
    // the asset's record.
    if (auto g = authorize_admitted_operation(store, a, TresmillOperation::AuthorizeDistribution,
                                              (*asset)->originating_work_ref, asset_id);
        !g)
        return std::unexpected(g.error());
    if (auto r = require_asset_available((*asset)->state); !r) return std::unexpected(r.error());
    auto revision = find_revision(*state, (*asset)->current_revision_ref);
    if (!revision) return std::unexpected(revision.error());
    // The stored object is verified before anything is written, so no authorization is recorded
    // for a payload that fails here.
    if (auto v = verify_revision_object(store, **revision); !v) return std::unexpected(v.error());

    const std::string revision_id = (*revision)->revision_id;
    // The id follows from asset, revision and target: "a1", "r1" and "t1" hash the text
    // "a1:r1:t1". Authorizing the same three again therefore lands on the same entry and replaces
    // it, while a newer current revision gets an entry of its own.
    const std::string distribution_id =
        "distribution:sha256:" + headless::util::sha256_hex(asset_id + ":" + revision_id + ":" + target.target_ref);
    // Starts at DistributionEligible and takes both steps in memory; AuthorizationRequired is
    // passed through and only Authorized is saved.
    auto required = canonical_distribution_transition(DS::DistributionEligible, DE::RequireAuthorization);
    if (!required) return std::unexpected(required.error());
    auto authorized = canonical_distribution_transition(*required, DE::Authorize);
    if (!authorized) return std::unexpected(authorized.error());
    DistributionAuthorization authorization{distribution_id,        asset_id,   revision_id,
                                            target.target_ref,      target.assembly_allowlist_ref,
                                            *authorized,            (*revision)->payload_digest,
                                            a.request.ets_ref};
    // The journal is given the state as it was loaded, so this must stay ahead of the insert
    // below. No object file is written here, hence the empty lists.
    if (auto b = begin_transaction(store, *state, {}, {}); !b) return std::unexpected(b.error());
    state->distributions.insert_or_assign(distribution_id, authorization);
    // A failure from here on leaves the journal for the next opening to roll back.
    if (auto s = save_store(store.directory(), *state); !s) return std::unexpected(s.error());
    if (auto e = append_event(store, AssetEvent::DistributionAuthorized, a, asset_id, revision_id); !e)
        return std::unexpected(e.error());
    if (auto c = clear_transaction_journal(store); !c) return std::unexpected(c.error());
    return authorization;
}

TresmillResult<DistributionReceipt> complete_distribution(const LocalTresmillStore& store,
                                                          const OperationAdmission& a,
                                                          std::string_view distribution_id_view) {
    const std::string distribution_id(distribution_id_view);
    if (auto v = validate_bounded_reference(distribution_id); !v) return std::unexpected(v.error());
    if (a.request.actor_kind != ActorKind::Service)
        return fail(Code::OperationScopeMismatch, "distribution requires service actor");
    auto locks = OperationLocks::take(store);
    if (!locks) return std::unexpected(locks.error());
    auto state = load_store(store.directory());
    if (!state) return std::unexpected(state.error());
    auto found = state->distributions.find(distribution_id);
    if (found == state->distributions.end()) return fail(Code::AssetNotFound, "distribution not found");
    // A copy, so the entry in the state stays unchanged until the journal has been opened on it.
    DistributionAuthorization authorization = found->second;
    auto asset = find_asset(*state, authorization.asset_ref);
    if (!asset) return std::unexpected(asset.error());
    if (auto g = authorize_admitted_operation(store, a, TresmillOperation::DistributeAsset,
                                              (*asset)->originating_work_ref, authorization.asset_ref);
        !g)
        return std::unexpected(g.error());
    if (auto r = require_asset_available((*asset)->state); !r) return std::unexpected(r.error());
    if (authorization.state != DS::Authorized)
        return fail(Code::InvalidTransition, "distribution is not authorized");
    // Uses the revision fixed at authorization, not the asset's current one: a revision published
    // in between is not what gets delivered.
    auto revision = find_revision(*state, authorization.revision_ref);
    if (!revision) return std::unexpected(revision.error());

    const std::string delivery = delivery_object_ref(distribution_id);
    // Names the delivery object before it exists, so that a rollback knows which file this
    // operation adds.
    if (auto b = begin_transaction(store, *state, {"storage/objects/" + delivery + ".blob"}, {}); !b)
        return std::unexpected(b.error());
    tresmill_storage::StorageRequest copy;
    copy.operation = tresmill_storage::StorageOperation::CopyAuthorized;
    copy.object_ref = delivery;
    copy.source_object_ref = (*revision)->object_ref;
    copy.authorization_ref = a.request.authority_ref;
    // The digest is the one recorded at authorization, which ties the copy to the payload that was
    // approved.
    copy.expected_digest = authorization.payload_digest;
    copy.content_length = (*revision)->payload_length;
    if (auto c = store.objects().copy_authorized(copy); !c) return std::unexpected(store_error_from_storage(c.error()));
    // Runs Authorized to Distributing to Distributed only after the copy has succeeded.
    // Distributing is never saved, so a stored entry does not show a half-done delivery.
    auto started = canonical_distribution_transition(authorization.state, DE::Start);
    if (!started) return std::unexpected(started.error());
    auto completed = canonical_distribution_transition(*started, DE::Complete);
    if (!completed) return std::unexpected(completed.error());
    authorization.state = *completed;
    state->distributions.insert_or_assign(distribution_id, authorization);
    if (auto s = save_store(store.directory(), *state); !s) return std::unexpected(s.error());
    if (auto e = append_event(store, AssetEvent::DistributionCompleted, a, authorization.asset_ref,
                              authorization.revision_ref);
        !e)
        return std::unexpected(e.error());
    if (auto c = clear_transaction_journal(store); !c) return std::unexpected(c.error());

    // The receipt is put together once the journal is cleared; it is handed to the caller and not
    // stored here.
    auto evidence = distribution_receipt_digest(distribution_id, authorization.asset_ref, authorization.revision_ref,
                                                authorization.target_ref, authorization.payload_digest,
                                                authorization.assembly_allowlist_ref, a.request.ets_ref);
    if (!evidence) return std::unexpected(evidence.error());
    DistributionReceipt receipt;
    receipt.schema_version = "zantic.tresmill-distribution-receipt.v1";
    // Drops the first seven characters, the length of "sha256:", and keeps the rest of the digest
    // as the id.
    receipt.receipt_id = "distribution-receipt:" + evidence->substr(7);
    receipt.operation_id = a.request.operation_id;
    receipt.correlation_id = a.request.correlation_id;
    receipt.idempotency_key = a.request.idempotency_key;
    receipt.distribution_id = distribution_id;
    receipt.authorization_ref = authorization.distribution_id;
    receipt.asset_ref = authorization.asset_ref;
    receipt.revision_ref = authorization.revision_ref;
    receipt.target_ref = authorization.target_ref;
    receipt.state = authorization.state;
    receipt.payload_digest = authorization.payload_digest;
    receipt.delivery_object_ref = delivery;
    receipt.ets_ref = a.request.ets_ref;
    receipt.assembly_allowlist_ref = authorization.assembly_allowlist_ref;
    receipt.outcome = OperationOutcome::Committed;
    receipt.recorded_at = headless::util::now_rfc3339();
    receipt.evidence_digest = *evidence;
    return receipt;
}

// False means the reference does not qualify: unknown, unavailable, of another enterprise or
// domain, mismatched, or not open to this actor. An error means the stored payload could not be
// verified, read or decoded, so callers must keep the two apart.
TresmillResult<bool> governed_reference_acquirable(const PersistedStore& state, const LocalTresmillStore& store,
                                                  const GovernedAssetReference& reference,
                                                  const OperationAdmission& admission) {
    const auto asset = state.assets.find(reference.asset_id);
    const auto revision = state.revisions.find(reference.revision_id);
    if (asset == state.assets.end() || revision == state.revisions.end()) return false;
    const auto& r = admission.request;
    if (asset->second.state != AssetState::Available || asset->second.enterprise_ref != r.enterprise_ref ||
        asset->second.tresmill_domain_ref != store.domain().tresmill_domain_id ||
        !revision_matches(reference.asset_id, reference.payload_digest, revision->second))
        return false;
    if (auto v = verify_revision_object(store, revision->second); !v) return std::unexpected(v.error());
    auto payload = read_revision_payload(store, revision->second);
    if (!payload) return std::unexpected(payload.error());
    auto envelope = decode_governed_envelope(*payload);
    if (!envelope) return std::unexpected(envelope.error());
    const auto& subjects = envelope->acquisition_subject_refs;
    // The owner qualifies without being listed among the acquisition subjects.
    return r.actor_ref == envelope->owner_subject_ref ||
           std::find(subjects.begin(), subjects.end(), r.actor_ref) != subjects.end();
}

}  // namespace tresmill
