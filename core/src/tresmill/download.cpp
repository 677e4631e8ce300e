// The steps that move one exact revision between two stores, and the
// dependency closure over them. Each step locks one store for its own span;
// none locks two stores at once.
#include "tresmill/download.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "headless/util/util.hpp"
#include "tresmill/authority.hpp"
#include "tresmill/publication.hpp"

namespace tresmill {

using Code = TresmillErrorCode;
using Status = DownloadItemStatus;
using storage_op = tresmill_storage::StorageOperation;

JSON_RECORD_DEF(DownloadSelection, json::Unknown::Refuse, JSON_F(asset_id), JSON_F(revision_id), JSON_F(payload_digest));
JSON_ENUM_DEF(DownloadItemStatus, TRESMILL_DOWNLOAD_ITEM_STATUS)
JSON_ENUM_DEF(LocalAvailability, TRESMILL_LOCAL_AVAILABILITY)
JSON_RECORD_DEF(DownloadItem, json::Unknown::Refuse,
    JSON_F(selection), JSON_F(status_history), JSON_F(dependencies), JSON_F(local_availability), JSON_F(reason_code),
    JSON_F(download_event_emitted));

// Both structs are filled by position, so the order asset, revision, digest must match their
// declarations.
GovernedAssetReference as_reference(const DownloadSelection& s) { return {s.asset_id, s.revision_id, s.payload_digest}; }
DownloadSelection as_selection(const GovernedAssetReference& r) { return {r.asset_id, r.revision_id, r.payload_digest}; }

// Checks form only; whether the asset and revision exist is left to the steps that load a store.
TresmillResult<void> validate_download_selection(const DownloadSelection& s) {
    if (auto r = validate_bounded_reference(s.asset_id); !r) return r;
    if (auto r = validate_bounded_reference(s.revision_id); !r) return r;
    return validate_canonical_digest(s.payload_digest);
}

// Serves either side of a download: the source and the local store are each checked with the
// admission made out for them. The seal comes first, so the entitlement status is read only from
// an admission that passed it.
TresmillResult<void> authorize_download(const LocalTresmillStore& store, const OperationAdmission& admission) {
    if (auto c = check_sealed_operation(store, admission, TresmillOperation::DownloadAsset); !c) return c;
    return require_entitlement_verified(admission.entitlement_status);
}

// Reads one revision out of the source and returns it by value with its asset record, envelope and
// payload. The source's locks end with this call, so the bundle can be written to the local store
// without holding them.
TresmillResult<SourceBundle> acquire_download_source(const LocalTresmillStore& source, const OperationAdmission& a,
                                                     const DownloadSelection& selection) {
    if (auto r = authorize_download(source, a); !r) return std::unexpected(r.error());
    if (auto r = validate_download_selection(selection); !r) return std::unexpected(r.error());
    auto locks = OperationLocks::take(source);
    if (!locks) return std::unexpected(locks.error());
    auto state = load_store(source.directory());
    if (!state) return std::unexpected(state.error());
    // Another enterprise's or domain's asset reads exactly like a missing one.
    const auto asset = state->assets.find(selection.asset_id);
    // All three cases give the same code and text, so the answer does not reveal that the asset
    // exists elsewhere.
    if (asset == state->assets.end() || asset->second.enterprise_ref != a.request.enterprise_ref ||
        asset->second.tresmill_domain_ref != source.domain().tresmill_domain_id)
        return fail(Code::AssetNotFound, "asset not found: " + selection.asset_id);
    if (auto r = require_asset_available(asset->second.state); !r) return std::unexpected(r.error());
    const auto revision = state->revisions.find(selection.revision_id);
    if (revision == state->revisions.end()) return fail(Code::AssetNotFound, "asset not found: " + selection.revision_id);
    // The caller names a revision and a digest, and both must agree with the record: a known
    // revision id with another digest is a conflict, not a miss.
    if (!revision_matches(selection.asset_id, selection.payload_digest, revision->second))
        return fail(Code::RevisionIdentityConflict, "download selection does not match durable revision truth");
    auto payload = read_revision_payload(source, revision->second);
    if (!payload) return std::unexpected(payload.error());
    auto envelope = decode_governed_envelope(*payload);
    if (!envelope) return std::unexpected(envelope.error());
    // The envelope comes out of the payload, so it is compared with the record that led to it, and
    // the digest is computed anew from the bytes just read.
    if (envelope->asset_id != selection.asset_id || envelope->revision_sequence != revision->second.sequence ||
        digest_payload(*payload) != selection.payload_digest)
        return fail(Code::RevisionIdentityConflict, "governed envelope does not match durable revision identity");
    const auto& subjects = envelope->acquisition_subject_refs;
    // This code stands apart from the other failures because closure_step turns it into a Denied
    // item and records an event for it. Only the listed subjects count here; the owner gets no
    // exception.
    if (std::find(subjects.begin(), subjects.end(), a.request.actor_ref) == subjects.end())
        return fail(Code::AcquisitionNotAuthorized, "subject is not authorized to acquire this governed revision");
    return SourceBundle{asset->second, revision->second, std::move(*envelope), std::move(*payload)};
}

// True needs more than a record: the payload is read back and hashed. False means the revision id
// is unknown here, while a known id with other content is an error, since a download must not
// overwrite it.
TresmillResult<bool> local_exact_revision_present(const LocalTresmillStore& local, const OperationAdmission& a,
                                                  const DownloadSelection& selection) {
    if (auto r = authorize_download(local, a); !r) return std::unexpected(r.error());
    auto locks = OperationLocks::take(local);
    if (!locks) return std::unexpected(locks.error());
    auto state = load_store(local.directory());
    if (!state) return std::unexpected(state.error());
    const auto revision = state->revisions.find(selection.revision_id);
    if (revision == state->revisions.end()) return false;
    if (!revision_matches(selection.asset_id, selection.payload_digest, revision->second))
        return fail(Code::RevisionIdentityConflict, "same revision identity has different local durable truth");
    auto payload = read_revision_payload(local, revision->second);
    if (!payload) return std::unexpected(payload.error());
    if (digest_payload(*payload) != selection.payload_digest)
        return fail(Code::RevisionIdentityConflict, "local revision payload digest conflict");
    return true;
}

// True only for a revision that is recorded but whose object fails verification. An unknown
// revision gives false, and errors are kept for locks and loading, so the failed verification
// itself is not returned as one.
TresmillResult<bool> revision_object_damaged(const LocalTresmillStore& store, const DownloadSelection& selection) {
    auto locks = OperationLocks::take(store);
    if (!locks) return std::unexpected(locks.error());
    auto state = load_store(store.directory());
    if (!state) return std::unexpected(state.error());
    const auto revision = state->revisions.find(selection.revision_id);
    if (revision == state->revisions.end()) return false;
    const auto& r = revision->second;
    auto verified = store.objects().verify_digest(
        object_storage_request(storage_op::VerifyDigest, r.object_ref, r.payload_digest, r.payload_length));
    if (verified) return false;
    // The caller gets only a bool, so the file and the cause are reported here or lost.
    diagnose_store_file(store.directory() / "storage" / "objects" / (r.object_ref + ".blob"),
                        "object of revision " + r.revision_id + " cannot be read back: " + verified.error().to_string());
    return true;
}

namespace {

// Everything a materialization writes; rolled back as a unit on failure.
TresmillResult<void> commit_download(const LocalTresmillStore& local, const OperationAdmission& a,
                                     const SourceBundle& b, PersistedStore state, bool stage) {
    const auto& src = b.revision;
    const auto& d = local.domain();
    const auto& objects = local.objects();
    // Skipped when the payload is already in place from an earlier attempt. The commit below runs
    // in both cases.
    if (stage)
        if (auto p = objects.put_staged(
                object_storage_request(storage_op::PutStaged, src.object_ref, src.payload_digest, src.payload_length),
                b.payload);
            !p)
            return std::unexpected(store_error_from_storage(p.error()));
    if (auto c = objects.commit_staged(
            object_storage_request(storage_op::CommitStaged, src.object_ref, src.payload_digest, src.payload_length));
        !c)
        return std::unexpected(store_error_from_storage(c.error()));

    // The record keeps the source's identity, sequence, digest and object name; only the storage
    // domain and the reference built on it become local.
    RevisionRecord revision = src;
    revision.storage_domain_ref = d.storage_domain_ref;
    revision.storage_ref = {"BOUNDED_LOCAL_OBJECT_STORAGE", d.storage_domain_ref, src.object_ref, src.sequence,
                            src.payload_digest};
    state.revisions.insert_or_assign(revision.revision_id, revision);

    // An asset already known here keeps its local record. A new one starts from the source's
    // record, with enterprise, domain and entitlement replaced by those of this store and request.
    AssetRecord asset;
    if (auto it = state.assets.find(b.asset.asset_id); it != state.assets.end()) {
        asset = it->second;
    } else {
        asset = b.asset;
        asset.enterprise_ref = a.request.enterprise_ref;
        asset.tresmill_domain_ref = d.tresmill_domain_id;
        asset.entitlement_ref = a.request.entitlement_ref;
        asset.current_revision_ref = revision.revision_id;
        asset.state_revision = revision.sequence;
        asset.state = AssetState::Available;
    }
    // Stays 0 when the asset's current revision is not in the state, so a revision with a sequence
    // of 1 or more then becomes current.
    std::uint64_t current_sequence = 0;
    // A new asset's current revision is the one just inserted, so it keeps
    // the values it was created with.
    if (auto cur = state.revisions.find(asset.current_revision_ref); cur != state.revisions.end())
        current_sequence = cur->second.sequence;
    // Only a newer revision moves the asset forward. With sequence 3 current, downloading 2 adds
    // the revision and leaves the asset as it is, while downloading 5 makes 5 current.
    if (revision.sequence > current_sequence) {
        asset.current_revision_ref = revision.revision_id;
        // Takes the higher of the two: sequence 5 from a source asset at state revision 7 gives 7.
        asset.state_revision = std::max(revision.sequence, b.asset.state_revision);
        asset.state = AssetState::Available;
        asset.ets_ref = b.asset.ets_ref;
        // The digest covers the current revision and ets_ref, so it must be computed after both
        // have been set.
        auto metadata = asset_metadata_digest(asset.asset_id, asset.current_revision_ref, asset.asset_class, asset.ets_ref);
        if (!metadata) return std::unexpected(metadata.error());
        asset.metadata_digest = *metadata;
    }
    state.assets.insert_or_assign(asset.asset_id, asset);
    state.appliance_instance_bindings.insert_or_assign(a.request.appliance_instance_ref, d.appliance_domain_ref);
    // The event follows the save, so it is not appended for a state that failed to save. An error
    // from either makes the caller roll back.
    if (auto s = save_store(local.directory(), state); !s) return s;
    return append_event(local, AssetEvent::AssetDownloaded, a, asset.asset_id, revision.revision_id);
}

}  // namespace

// True means the revision was written, false that the exact revision was already here. In every
// other case the result is an error.
TresmillResult<bool> materialize_download(const LocalTresmillStore& local, const OperationAdmission& a,
                                          const SourceBundle& b) {
    if (auto r = authorize_download(local, a); !r) return std::unexpected(r.error());
    const auto& src = b.revision;
    // Tests the bundle against itself before any lock is taken: both enterprise references, digest
    // and length. The object name must be the hash of the revision id, because file paths are
    // built from it further down.
    if (b.asset.enterprise_ref != a.request.enterprise_ref || b.envelope.owner_enterprise_ref != a.request.enterprise_ref ||
        digest_payload(b.payload) != src.payload_digest || b.payload.size() != src.payload_length ||
        src.object_ref != headless::util::sha256_hex(src.revision_id))
        return fail(Code::RevisionIdentityConflict, "source revision cannot be materialized into this local domain");
    auto locks = OperationLocks::take(local);
    if (!locks) return std::unexpected(locks.error());
    auto state = load_store(local.directory());
    if (!state) return std::unexpected(state.error());
    // Looked up again although closure_step has already asked, because that check held the locks
    // only for its own span and another writer may have come in between.
    if (auto existing = state->revisions.find(src.revision_id); existing != state->revisions.end()) {
        if (!revision_matches(src.asset_ref, src.payload_digest, existing->second))
            return fail(Code::RevisionIdentityConflict, "same revision identity has different local durable truth");
        auto payload = read_revision_payload(local, existing->second);
        // A recorded revision whose payload cannot be read counts as a conflict; it is neither
        // reported as present nor written again.
        if (!payload || digest_payload(*payload) != src.payload_digest)
            return fail(Code::RevisionIdentityConflict, "same revision identity has different local durable truth");
        return false;
    }
    // One sequence of an asset belongs to one revision. If "r1" already holds sequence 4, an "r2"
    // of the same asset with sequence 4 is refused, as nothing could then tell which is newer.
    for (const auto& [id, r] : state->revisions)
        if (r.asset_ref == src.asset_ref && r.sequence == src.sequence)
            return fail(Code::RevisionIdentityConflict, "same asset revision sequence already has different identity");
    // An asset seen for the first time skips this. A known one must agree in enterprise, domain
    // and class, since the download keeps its local record.
    if (auto asset = state->assets.find(src.asset_ref); asset != state->assets.end()) {
        if (asset->second.enterprise_ref != a.request.enterprise_ref ||
            asset->second.tresmill_domain_ref != local.domain().tresmill_domain_id ||
            asset->second.asset_class != b.asset.asset_class)
            return fail(Code::RevisionIdentityConflict, "local asset identity conflicts with downloaded revision");
    }
    // The two places the payload can be during the commit, first staged and then as an object, so
    // a rollback finds it in either.
    const std::vector<std::string> cleanup = {"storage/staged/" + src.object_ref + ".stage",
                                              "storage/objects/" + src.object_ref + ".blob"};
    auto standing = begin_transaction(local, *state, cleanup, {});
    if (!standing) return std::unexpected(standing.error());
    // An object put back, or a payload left staged, is committed as it
    // stands when it is this payload, never staged over.
    if (auto c = commit_download(local, a, b, std::move(*state), standing->empty()); !c) {
        // Rolls back at once, still under the same locks. If that fails too, its error is returned
        // in place of the first, since the store is then left with an unfinished transaction.
        if (auto rb = recover_incomplete_transaction(local); !rb) return std::unexpected(rb.error());
        return std::unexpected(c.error());
    }
    // Comes last, because until the journal is gone the transaction still counts as unfinished.
    if (auto c = clear_transaction_journal(local); !c) return std::unexpected(c.error());
    return true;
}

// Maps an error to the code an item carries; codes without a case become DOWNLOAD_FAILED. The
// views point to literals, so they stay valid for callers that keep them.
std::string_view download_reason(TresmillErrorCode code) {
    switch (code) {
        case Code::MembershipRevoked: return "MEMBERSHIP_REVOKED";
        case Code::AuthorityRequired: return "AUTHORITY_REQUIRED";
        case Code::EntitlementNotVerified: return "ENTITLEMENT_NOT_VERIFIED";
        case Code::PayloadDigestMismatch: return "PAYLOAD_DIGEST_MISMATCH";
        case Code::AssetNotConsumable: return "ASSET_NOT_CONSUMABLE";
        case Code::AssetNotFound: return "ASSET_OR_REVISION_NOT_FOUND";
        case Code::AcquisitionNotAuthorized: return "DOWNLOAD_ACCESS_DENIED";
        case Code::DependencyDenied: return "DEPENDENCY_DENIED";
        case Code::DependencyCycle: return "DEPENDENCY_CYCLE";
        case Code::RevisionIdentityConflict: return "REVISION_IDENTITY_CONFLICT";
        case Code::RevisionLineageAuthorityConflict: return "REVISION_LINEAGE_AUTHORITY_CONFLICT";
        default: return "DOWNLOAD_FAILED";
    }
}

namespace {

// Takes one selection through source, local check, dependencies and write, adding to
// status_history on the way. A plain download with dependencies reads Requested, Authorized,
// Dependencies, Downloaded. Failures are put into the item instead of being returned as errors.
DownloadItem closure_step(const LocalTresmillStore& source, const OperationAdmission& sa, const LocalTresmillStore& local,
                          const OperationAdmission& la, const DownloadSelection& s, DownloadPath& path) {
    DownloadItem item;
    item.selection = s;
    item.status_history = {Status::Requested};
    // Adds the closing status and returns a copy of the item, so each call to it has to be the
    // last thing done with the item.
    auto finish = [&](Status status, LocalAvailability availability, std::string_view reason) {
        item.status_history.push_back(status);
        item.local_availability = availability;
        item.reason_code = std::string(reason);
        return item;
    };
    // The item carries the reason code alone; what the store said of it
    // (the file and the way on) goes to standard error.
    auto failed = [&](LocalAvailability availability, const TresmillError& error) {
        diagnose_refusal("download of " + s.asset_id + " revision " + s.revision_id, error);
        return finish(Status::Failed, availability, download_reason(error.code));
    };

    // The source is asked first, even for a revision that is already local, so an actor without
    // access is denied before local presence is looked at.
    auto bundle = acquire_download_source(source, sa, s);
    if (!bundle) {
        if (bundle.error().code != Code::AcquisitionNotAuthorized) return failed(LocalAvailability::NotLocal, bundle.error());
        // The denial is part of the source store's audit trail: when it
        // cannot be recorded the item fails rather than reading as denied.
        if (auto e = append_event(source, AssetEvent::DownloadDenied, sa, s.asset_id, s.revision_id); !e)
            return failed(LocalAvailability::NotLocal, e.error());
        return finish(Status::Denied, LocalAvailability::NotLocal, "DOWNLOAD_ACCESS_DENIED");
    }
    item.status_history.push_back(Status::Authorized);
    item.dependencies = bundle->envelope.dependencies;

    auto present = local_exact_revision_present(local, la, s);
    if (!present) return failed(LocalAvailability::Incomplete, present.error());
    // Returns before the dependencies are walked: they are listed in the item but not checked
    // again.
    if (*present) return finish(Status::AlreadyLocal, LocalAvailability::AlreadyLocal, "ALREADY_LOCAL_EXACT_REVISION");

    if (!item.dependencies.empty()) {
        item.status_history.push_back(Status::Dependencies);
        // Dependencies go first, so a revision is written only once all it names are local. Those
        // written before a later one fails stay in the local store.
        for (const auto& dependency : item.dependencies) {
            const DownloadItem child = resolve_download_closure(source, sa, local, la, as_selection(dependency), path);
            if (child.local_availability == LocalAvailability::AlreadyLocal ||
                child.local_availability == LocalAvailability::Downloaded)
                continue;
            // Only a dependency that was itself denied counts as denied here. If A needs B, B
            // needs C and C is denied, B fails with DEPENDENCY_DENIED, but B's history holds
            // Failed, so A ends with DEPENDENCY_CLOSURE_FAILED.
            const auto& h = child.status_history;
            if (std::find(h.begin(), h.end(), Status::Denied) == h.end())
                return finish(Status::Failed, LocalAvailability::Incomplete, "DEPENDENCY_CLOSURE_FAILED");
            if (auto e = append_event(source, AssetEvent::DependencyDenied, sa, s.asset_id, s.revision_id); !e)
                return failed(LocalAvailability::Incomplete, e.error());
            return finish(Status::Failed, LocalAvailability::Incomplete, "DEPENDENCY_DENIED");
        }
    }

    auto written = materialize_download(local, la, *bundle);
    if (!written) return failed(LocalAvailability::Incomplete, written.error());
    // Reached when another writer stored the same revision after the presence check above.
    if (!*written) return finish(Status::AlreadyLocal, LocalAvailability::AlreadyLocal, "ALREADY_LOCAL_EXACT_REVISION");
    // Set only here, since the event is appended as part of a write that went through.
    item.download_event_emitted = true;
    return finish(Status::Downloaded, LocalAvailability::Downloaded, "DOWNLOADED_EXACT_REVISION");
}

}  // namespace

// Path holds the selections on the way down to this one, and the recursion through closure_step
// shares it. A selection met again on that way is a cycle: with A needing B and B needing A, the
// second A fails at once, then B and the first A fail with DEPENDENCY_CLOSURE_FAILED.
DownloadItem resolve_download_closure(const LocalTresmillStore& source, const OperationAdmission& sa,
                                      const LocalTresmillStore& local, const OperationAdmission& la,
                                      const DownloadSelection& s, DownloadPath& path) {
    if (!path.insert(s).second) {
        DownloadItem cycle;
        cycle.selection = s;
        cycle.status_history = {Status::Requested, Status::Failed};
        cycle.local_availability = LocalAvailability::Incomplete;
        cycle.reason_code = "DEPENDENCY_CYCLE";
        return cycle;
    }
    DownloadItem item = closure_step(source, sa, local, la, s, path);
    // Removed once done, so path covers the current chain and not everything visited. A dependency
    // shared by two branches is thus no cycle; after a successful first download, the second
    // branch finds it already local.
    path.erase(s);
    return item;
}

}  // namespace tresmill
