// Derivative creation and publication. Creation proves the origin, the
// author's access and the author's use of it before it publishes anything;
// publication decides first and distributes only an authorized decision.
#include <algorithm>
#include <expected>
#include <filesystem>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tresmill/authority.hpp"
#include "tresmill/lifecycle.hpp"
#include "tresmill/publication.hpp"

namespace tresmill {

using Code = TresmillErrorCode;
using VS = VerificationStatus;

namespace {

// Keeps the loaded configuration and the store opened from it together, because the later steps
// take both: the store for durable state, the configuration for references, admissions and
// contribution records.
struct OpenedLifecycle {
    LoadedThirdLifecycleSandboxConfig loaded;
    LocalTresmillStore store;
};

// Shared entry step of creation, publication and the stand-alone projection. The store is opened
// with an authority snapshot derived from the same configuration, so the admissions that follow
// are judged against what that file grants.
TresmillResult<OpenedLifecycle> open_lifecycle(const std::filesystem::path& path) {
    auto loaded = load_third_lifecycle_sandbox_config(path);
    if (!loaded) return std::unexpected(loaded.error());
    const auto& c = loaded->config;
    auto store = LocalTresmillStore::open(c.product_state_root, c.ets_product_state_root, c.domain,
                                          third_lifecycle_authority_snapshot(*loaded));
    if (!store) return std::unexpected(store.error());
    // Both values are moved out here, and c refers into loaded, so whatever is read from c has to
    // be read before this line.
    return OpenedLifecycle{std::move(*loaded), std::move(*store)};
}

bool lists(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Builds the envelope that becomes the derivative's payload. It depends only on the configuration,
// so the caller can validate it before the store is read or changed.
GovernedTransferEnvelope derivative_envelope(const TresmillThirdLifecycleSandboxConfig& c) {
    GovernedTransferEnvelope e;
    e.schema_version = std::string(ENVELOPE_SCHEMA);
    e.asset_id = c.derivative_asset_id;
    e.revision_sequence = 1;
    e.owner_subject_ref = c.subject_ref;
    e.owner_enterprise_ref = c.domain.enterprise_ref;
    // Under the access rule in check_origin, an actor in the same enterprise passes as owner or as
    // a member of this list; the second entry therefore lets a subject other than the author
    // acquire the derivative.
    e.acquisition_subject_refs = {c.subject_ref, "synthetic:subject:downstream"};
    e.content_type = c.derivative_content_type;
    e.content_bytes.assign(c.derivative_content_bytes.begin(), c.derivative_content_bytes.end());
    e.content_digest = c.derivative_content_digest;
    // publication_facts reads this field back from the stored payload and reports the dependencies
    // as not accessible when it is absent, so a derivative without it could not be authorized for
    // publication.
    e.derivation_origin = c.origin;
    return e;
}

// Steps run under the store's locks: the origin must be durable, available,
// unchanged and visible to the author. Answers the originator.
TresmillResult<std::string> check_origin(const LocalTresmillStore& store, const OperationAdmission& a,
                                         const GovernedAssetReference& origin) {
    // The guard is a local, so the asset, the revision and the payload are all examined within one
    // hold of the locks, which ends when this function returns.
    auto locks = OperationLocks::take(store);
    if (!locks) return std::unexpected(locks.error());
    auto state = load_store(store.directory());
    if (!state) return std::unexpected(state.error());
    auto asset = state->assets.find(origin.asset_id);
    if (asset == state->assets.end()) return fail(Code::AssetNotFound, "asset not found: " + origin.asset_id);
    if (auto r = require_asset_available(asset->second.state); !r) return std::unexpected(r.error());
    auto revision = state->revisions.find(origin.revision_id);
    if (revision == state->revisions.end()) return fail(Code::AssetNotFound, "asset not found: " + origin.revision_id);
    // The lookup went by revision id alone, which does not show that the revision belongs to the
    // configured asset or still has the configured digest. Both are compared with the stored
    // record before its payload is trusted as the origin.
    if (!revision_matches(origin.asset_id, origin.payload_digest, revision->second))
        return fail(Code::RevisionIdentityConflict, "derivative origin does not match durable revision truth");
    if (auto v = verify_revision_object(store, revision->second); !v) return std::unexpected(v.error());
    auto payload = read_revision_payload(store, revision->second);
    if (!payload) return std::unexpected(payload.error());
    auto envelope = decode_governed_envelope(*payload);
    if (!envelope) return std::unexpected(envelope.error());
    const auto& r = a.request;
    // The enterprise must match in every case; after that the actor needs to be the owner or a
    // listed acquirer. An actor on the list but from another enterprise is refused, and so is an
    // unlisted colleague from the same enterprise.
    if (envelope->owner_enterprise_ref != r.enterprise_ref ||
        (r.actor_ref != envelope->owner_subject_ref && !lists(envelope->acquisition_subject_refs, r.actor_ref)))
        return fail(Code::AcquisitionNotAuthorized, "derivative origin is not accessible to the admitted actor");
    // The originator comes from the stored envelope, not from the configuration. The caller needs
    // it for the work use proof, the receipt and the contribution event.
    return envelope->owner_subject_ref;
}

}  // namespace

// Order matters here: admission, input validation, the seal and entitlement checks, the origin
// check and the work use proof all come before publish_asset_revision, so a refusal in any of them
// leaves no derivative revision behind. The receipt and the contribution event follow, since both
// need the published revision's identity.
TresmillResult<DerivativeReceipt> tresmill_create_derivative_from_sandbox_config(const std::filesystem::path& path) {
    auto opened = open_lifecycle(path);
    if (!opened) return std::unexpected(opened.error());
    // These are references into opened, which therefore has to stay alive and unmoved until the
    // function ends.
    const auto& store = opened->store;
    const auto& loaded = opened->loaded;
    const auto& c = loaded.config;
    auto admission = third_lifecycle_operation(store, loaded, TresmillOperation::CreateDerivative, c.derivation_ets_ref,
                                               "create-derivative", ThirdLifecycleActor::Author);
    if (!admission) return std::unexpected(admission.error());
    const auto& a = *admission;

    const std::string artifact = "synthetic:artifact:third-lifecycle-derivative";
    const std::string asset_class = "PACK";
    // The references and the digest are checked for form before any of them is used as a lookup
    // key or written to a record. The loop runs over pointers so that the strings are not copied.
    for (const std::string* s : {&c.origin.asset_id, &c.origin.revision_id})
        if (auto r = validate_bounded_reference(*s); !r) return std::unexpected(r.error());
    if (auto r = validate_canonical_digest(c.origin.payload_digest); !r) return std::unexpected(r.error());
    for (const std::string* s : {&c.work_ref, &c.work_use_ets_ref, &artifact, &asset_class})
        if (auto r = validate_bounded_reference(*s); !r) return std::unexpected(r.error());
    const GovernedTransferEnvelope envelope = derivative_envelope(c);
    if (auto r = validate_governed_envelope(envelope); !r) return std::unexpected(r.error());
    // The admission is checked again for this exact operation, so one obtained for a different
    // operation cannot carry the creation through.
    if (auto r = check_sealed_operation(store, a, TresmillOperation::CreateDerivative); !r)
        return std::unexpected(r.error());
    if (auto r = require_entitlement_verified(a.entitlement_status); !r) return std::unexpected(r.error());

    // Has to precede the work use proof, which takes the originator found in the durable envelope
    // as one of its inputs.
    auto originator = check_origin(store, a, c.origin);
    if (!originator) return std::unexpected(originator.error());
    // Being allowed to read the origin is not enough: the ledger must also show that this same
    // actor used this origin revision in the configured work.
    if (auto p = verify_work_use_proof(c.ets_product_state_root, c.work_use_ets_ref, c.work_ref, a.request.actor_ref,
                                       *originator, c.origin);
        !p)
        return std::unexpected(p.error());

    // What gets stored is the encoded envelope, not the bare content bytes. The submission digest
    // is taken over that encoding, so it is a different value from the content digest carried
    // inside the envelope.
    auto bytes = encode_governed_envelope(envelope);
    if (!bytes) return std::unexpected(bytes.error());
    AssetSubmission submission;
    submission.asset_id = c.derivative_asset_id;
    submission.work_ref = c.work_ref;
    submission.originating_artifact_ref = artifact;
    submission.asset_class = asset_class;
    submission.payload.assign(bytes->begin(), bytes->end());
    submission.payload_digest = digest_payload(*bytes);
    auto published =
        publish_asset_revision(store, a, submission, PublicationCheckpoint::None, TresmillOperation::CreateDerivative);
    if (!published) return std::unexpected(published.error());

    DerivativeReceipt receipt;
    receipt.schema_version = "zantic.tresmill-derivative-receipt.v1";
    receipt.origin = c.origin;
    // The revision id and digest are those returned by the publication, so the receipt names the
    // stored revision and not merely the submitted one.
    receipt.derivative = {c.derivative_asset_id, published->revision_id, published->payload_digest};
    receipt.originator_ref = *originator;
    receipt.derivative_author_ref = a.request.actor_ref;
    receipt.work_ref = c.work_ref;
    receipt.work_use_ets_ref = c.work_use_ets_ref;
    receipt.derivation_ets_ref = a.request.ets_ref;
    // Creation stores the derivative without distributing it, so the receipt starts from the
    // private state; only the publication function below goes further.
    receipt.publication_status = DerivativePublicationStatus::PrivateLocal;
    // Taken once the other fields are filled in. A field added to the receipt should be set above
    // this call, or the digest would be computed without its value.
    auto digest = derivative_receipt_digest(receipt);
    if (!digest) return std::unexpected(digest.error());
    receipt.receipt_digest = *digest;

    // Comes last because the event names receipt.derivative, which exists only after the revision
    // has been published.
    if (auto r = record_third_lifecycle_contribution(loaded, ContributionEventKind::Derived,
                                                     "synthetic:event:third-lifecycle:derived", receipt.derivative,
                                                     receipt.derivative_author_ref, *originator, {*originator}, 130);
        !r)
        return std::unexpected(r.error());
    return receipt;
}

namespace {

// Both flags start false and are raised one at a time as checks pass, so an early return is a
// refusal with the facts proven so far. Dependencies are looked at only after identity, hence
// dependencies_accessible is never true while identity_current is false.
struct PublicationFacts {
    bool identity_current = false;
    bool dependencies_accessible = false;
};

// Separates two kinds of negative answer: a failed condition returns the facts and becomes a
// Denied decision in the caller, while a failure to take the locks, load the store or read the
// payload returns an error and yields no decision at all.
TresmillResult<PublicationFacts> publication_facts(const LocalTresmillStore& store, const OperationAdmission& a,
                                                   const GovernedAssetReference& derivative) {
    auto locks = OperationLocks::take(store);
    if (!locks) return std::unexpected(locks.error());
    auto state = load_store(store.directory());
    if (!state) return std::unexpected(state.error());
    PublicationFacts facts;
    // The derivative must still be the asset's current revision. If a newer revision has replaced
    // it, both flags stay false and the caller reports DERIVATIVE_IDENTITY_NOT_CURRENT.
    auto asset = state->assets.find(derivative.asset_id);
    if (asset == state->assets.end() || asset->second.state != AssetState::Available ||
        asset->second.current_revision_ref != derivative.revision_id)
        return facts;
    auto revision = state->revisions.find(derivative.revision_id);
    if (revision == state->revisions.end() ||
        !revision_matches(derivative.asset_id, derivative.payload_digest, revision->second))
        return facts;
    // Raised before the payload is read, so a later refusal over ownership or a missing origin
    // leaves identity verified and shows up as a dependency refusal.
    facts.identity_current = true;
    auto payload = read_revision_payload(store, revision->second);
    if (!payload) return std::unexpected(payload.error());
    auto envelope = decode_governed_envelope(*payload);
    if (!envelope) return std::unexpected(envelope.error());
    // Stricter than check_origin: the actor has to be the owner, and a place on the acquisition
    // list does not count. The test for a missing origin also protects the dereference that
    // follows.
    if (envelope->owner_subject_ref != a.request.actor_ref || envelope->owner_enterprise_ref != a.request.enterprise_ref ||
        !envelope->derivation_origin)
        return facts;
    // The origin is treated as one more dependency. With an origin and two dependencies, three
    // references are checked, and the first one that fails ends the check.
    std::vector<GovernedAssetReference> references = {*envelope->derivation_origin};
    references.insert(references.end(), envelope->dependencies.begin(), envelope->dependencies.end());
    for (const auto& reference : references) {
        auto acquirable = governed_reference_acquirable(*state, store, reference, a);
        // An error while checking a reference counts as not acquirable, so it leads to a denial
        // and is not passed on as an error.
        if (!acquirable || !*acquirable) return facts;
    }
    facts.dependencies_accessible = true;
    return facts;
}

}  // namespace

// Projects the current state, gathers facts, builds the decision, distributes if authorized, then
// projects again. A denial is a successful result that carries the decision and its reason code;
// errors are kept for steps that could not be carried out.
TresmillResult<DerivativePublicationResult> tresmill_publish_derivative_from_sandbox_config(
    const std::filesystem::path& path, DerivativePublicationScope scope) {
    auto opened = open_lifecycle(path);
    if (!opened) return std::unexpected(opened.error());
    const auto& store = opened->store;
    const auto& loaded = opened->loaded;
    const auto& c = loaded.config;
    // Supplies the derivative to decide on, whether it is already published, and the originator
    // named in the republished event.
    auto before = build_third_lifecycle_projection(store, loaded);
    if (!before) return std::unexpected(before.error());
    // Without a derivative there is no identity to put in a decision, so this is an error and not
    // a Denied result.
    if (!before->derivative) return fail(Code::AssetNotFound, "derivative must exist before publication evaluation");
    auto admission = third_lifecycle_operation(store, loaded, TresmillOperation::EvaluateDerivativePublication,
                                               "synthetic:ets:not-required-for-publication-evaluation",
                                               "evaluate-publication", ThirdLifecycleActor::Author);
    if (!admission) return std::unexpected(admission.error());
    const auto& a = *admission;

    const GovernedAssetReference derivative = *before->derivative;
    const std::string policy_ref = c.domain.policy_ref;
    const std::string authority_ref = "synthetic:authority:tresmill-third-lifecycle";
    for (const std::string* s : {&derivative.asset_id, &derivative.revision_id})
        if (auto r = validate_bounded_reference(*s); !r) return std::unexpected(r.error());
    if (auto r = validate_canonical_digest(derivative.payload_digest); !r) return std::unexpected(r.error());
    for (const std::string* s : {&policy_ref, &authority_ref})
        if (auto r = validate_bounded_reference(*s); !r) return std::unexpected(r.error());
    if (auto r = check_sealed_operation(store, a, TresmillOperation::EvaluateDerivativePublication); !r)
        return std::unexpected(r.error());
    if (auto r = require_entitlement_verified(a.entitlement_status); !r) return std::unexpected(r.error());

    // The granted scopes are copied inside a short block, so the snapshot lock is released before
    // publication_facts takes the store's locks. The decision then works on one fixed set, even if
    // the snapshot changes meanwhile.
    std::set<DerivativePublicationScope> granted;
    {
        auto& lock = store.snapshot_lock();
        std::shared_lock guard(lock.mutex);
        if (lock.poisoned) return fail(Code::StorageUnavailable, "authority snapshot lock poisoned");
        granted = lock.snapshot.granted_publication_scopes;
    }
    auto facts = publication_facts(store, a, derivative);
    if (!facts) return std::unexpected(facts.error());

    DerivativePublicationDecision d;
    d.schema_version = "zantic.tresmill-derivative-publication-decision.v1";
    d.derivative = derivative;
    d.requested_scope = scope;
    d.identity_status = facts->identity_current ? VS::Verified : VS::Denied;
    d.membership_status = a.membership_status;
    d.admin_boundary_status = authority_ref == a.request.authority_ref ? VS::Verified : VS::Denied;
    d.dependency_accessibility_status = facts->dependencies_accessible ? VS::Verified : VS::Denied;
    d.publication_policy_status = policy_ref == store.domain().policy_ref ? VS::Verified : VS::Denied;
    using St = DerivativePublicationStatus;
    // The rows are in order of precedence, and only the first that applies is reported. A replaced
    // derivative fails both the identity and the dependency row, yet the reason is
    // DERIVATIVE_IDENTITY_NOT_CURRENT. Reordering rows changes the reason codes callers receive.
    const std::pair<bool, const char*> refusals[] = {
        {d.identity_status != VS::Verified, "DERIVATIVE_IDENTITY_NOT_CURRENT"},
        {d.membership_status != VS::Verified, "DERIVATIVE_PUBLICATION_MEMBERSHIP_NOT_VERIFIED"},
        {d.admin_boundary_status != VS::Verified, "DERIVATIVE_PUBLICATION_ADMIN_BOUNDARY_NOT_VERIFIED"},
        {d.dependency_accessibility_status != VS::Verified, "DERIVATIVE_PUBLICATION_DEPENDENCY_ACCESS_DENIED"},
        {d.publication_policy_status != VS::Verified, "DERIVATIVE_PUBLICATION_POLICY_NOT_CURRENT"},
        {!granted.contains(scope), "DERIVATIVE_PUBLICATION_SCOPE_NOT_AUTHORIZED"},
    };
    // The outcome if no refusal applies. A PrivateLocal request ends as PrivateLocal rather than
    // Authorized, so it never enters the distribution step, but it too must be among the granted
    // scopes or it is denied.
    d.status = scope == DerivativePublicationScope::PrivateLocal ? St::PrivateLocal : St::Authorized;
    d.reason_code = scope == DerivativePublicationScope::PrivateLocal ? "DERIVATIVE_REMAINS_PRIVATE_LOCAL"
                                                                      : "DERIVATIVE_PUBLICATION_AUTHORIZED";
    for (const auto& [refused, code] : refusals) {
        if (!refused) continue;
        d.status = St::Denied;
        d.reason_code = code;
        break;
    }
    // Computed after the refusals are applied, so that it is taken over the final status and
    // reason code.
    auto digest = publication_decision_digest(d);
    if (!digest) return std::unexpected(digest.error());
    d.decision_digest = *digest;

    DerivativePublicationResult result;
    result.decision = d;
    // A derivative already published is not distributed a second time: a repeated call still
    // returns an Authorized decision, but result.distribution stays unset and no new event is
    // recorded.
    if (d.status == St::Authorized && before->publication_status != St::Published) {
        // Authorizing and distributing are separate operations, each with its own admission and
        // ledger reference. The author authorizes and the service distributes, so the evaluation
        // admission is not reused for either.
        auto authorize = third_lifecycle_operation(store, loaded, TresmillOperation::AuthorizeDistribution,
                                                   c.publication_authorization_ets_ref, "authorize-publication",
                                                   ThirdLifecycleActor::Author);
        if (!authorize) return std::unexpected(authorize.error());
        // PrivateLocal cannot arrive here, because its status is never Authorized; every scope
        // other than Team takes the organization target.
        const char* target = scope == DerivativePublicationScope::Team ? "synthetic:target:team"
                                                                       : "synthetic:target:organization";
        auto authorization = authorize_distribution(store, *authorize, derivative.asset_id, local_reference_target(target));
        if (!authorization) return std::unexpected(authorization.error());
        auto distribute = third_lifecycle_operation(store, loaded, TresmillOperation::DistributeAsset,
                                                    c.publication_distribution_ets_ref, "distribute-publication",
                                                    ThirdLifecycleActor::Service);
        if (!distribute) return std::unexpected(distribute.error());
        // Needs the distribution id issued by the authorization, which fixes the order of the two
        // steps.
        auto receipt = complete_distribution(store, *distribute, authorization->distribution_id);
        if (!receipt) return std::unexpected(receipt.error());
        result.distribution = std::move(*receipt);
        if (auto r = record_third_lifecycle_contribution(loaded, ContributionEventKind::Republished,
                                                         "synthetic:event:third-lifecycle:republished", derivative,
                                                         c.subject_ref, c.subject_ref, {before->originator_ref}, 140);
            !r)
            return std::unexpected(r.error());
    }
    // Rebuilt from the store because the earlier projection predates any distribution made above.
    // It is also built when nothing was distributed, so a result always carries a projection.
    auto after = build_third_lifecycle_projection(store, loaded);
    if (!after) return std::unexpected(after.error());
    result.projection = std::move(*after);
    return result;
}

// Derives the whole view from durable state and the evidence references on each call and keeps
// nothing between calls. It takes the store's locks itself, and the functions here call it without
// holding them.
TresmillResult<TresmillThirdLifecycleNativeProjection> build_third_lifecycle_projection(
    const LocalTresmillStore& store, const LoadedThirdLifecycleSandboxConfig& loaded) {
    const auto& c = loaded.config;
    auto locks = OperationLocks::take(store);
    if (!locks) return std::unexpected(locks.error());
    auto state = load_store(store.directory());
    if (!state) return std::unexpected(state.error());
    auto origin = state->revisions.find(c.origin.revision_id);
    if (origin == state->revisions.end()) return fail(Code::AssetNotFound, "asset not found: " + c.origin.revision_id);
    // A configured origin that differs from the stored revision stops the projection, so the
    // lineage below cannot name an origin the store does not confirm.
    if (!revision_matches(c.origin.asset_id, c.origin.payload_digest, origin->second))
        return fail(Code::RevisionIdentityConflict, "configured origin does not match durable truth");
    auto read_envelope = [&](const RevisionRecord& revision) -> TresmillResult<GovernedTransferEnvelope> {
        auto payload = read_revision_payload(store, revision);
        if (!payload) return std::unexpected(payload.error());
        return decode_governed_envelope(*payload);
    };
    auto origin_envelope = read_envelope(origin->second);
    if (!origin_envelope) return std::unexpected(origin_envelope.error());

    TresmillThirdLifecycleNativeProjection p;
    p.schema_version = "zantic.tresmill-third-lifecycle-native-projection.v1";
    p.canonical_owner = "VANDR_ENGINE_RUST";
    p.origin = c.origin;
    p.originator_ref = origin_envelope->owner_subject_ref;
    // A starting value that stands while no derivative exists; once one is found, the owner in its
    // envelope replaces it.
    p.derivative_author_ref = c.subject_ref;
    // A missing derivative is a normal state before creation: the fields stay empty and the
    // projection still succeeds. When the asset exists, its current revision is followed, so the
    // view shows the latest one.
    if (auto asset = state->assets.find(c.derivative_asset_id); asset != state->assets.end()) {
        if (auto revision = state->revisions.find(asset->second.current_revision_ref);
            revision != state->revisions.end()) {
            p.derivative = GovernedAssetReference{revision->second.asset_ref, revision->second.revision_id,
                                                  revision->second.payload_digest};
            auto envelope = read_envelope(revision->second);
            if (!envelope) return std::unexpected(envelope.error());
            p.derivative_author_ref = envelope->owner_subject_ref;
            p.derivation_origin = envelope->derivation_origin;
        }
    }
    // Only a completed distribution counts. One that has been authorized but not yet distributed
    // leaves the status at PrivateLocal, so a later publication call can still go ahead.
    const bool published = std::any_of(state->distributions.begin(), state->distributions.end(), [&](const auto& d) {
        return d.second.asset_ref == c.derivative_asset_id && d.second.state == DistributionState::Distributed;
    });
    p.publication_status = published ? DerivativePublicationStatus::Published : DerivativePublicationStatus::PrivateLocal;
    p.publication_scope = published ? DerivativePublicationScope::Team : DerivativePublicationScope::PrivateLocal;
    // The origin comes first and the derivative after it, giving one entry before creation and two
    // afterwards.
    p.lineage = {c.origin};
    if (p.derivative) p.lineage.push_back(*p.derivative);
    p.work_ref = c.work_ref;
    p.work_use_ets_ref = c.work_use_ets_ref;
    auto refs = third_lifecycle_contribution_evidence_refs(loaded);
    if (!refs) return std::unexpected(refs.error());
    p.contribution_evidence_refs = std::move(*refs);
    p.revision_level_revocation = "NOT_IMPLEMENTED";
    p.revocation_scope = "NOT_IN_CURRENT_SCOPE";
    p.revocation_disposition = "FUTURE_EXTENSION";
    p.historical_lineage_rewrite = "DENY";
    // Stays the last step, so that the digest is computed from a projection whose other fields are
    // final.
    auto digest = third_lifecycle_projection_digest(p);
    if (!digest) return std::unexpected(digest.error());
    p.projection_digest = *digest;
    return p;
}

// Gives the projection without creating or publishing anything. The opened pair lives until the
// call returns, which the references passed to the builder depend on.
TresmillResult<TresmillThirdLifecycleNativeProjection> tresmill_third_lifecycle_projection_from_sandbox_config(
    const std::filesystem::path& path) {
    auto opened = open_lifecycle(path);
    if (!opened) return std::unexpected(opened.error());
    return build_third_lifecycle_projection(opened->store, opened->loaded);
}

}  // namespace tresmill
