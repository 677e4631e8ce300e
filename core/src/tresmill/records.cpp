/*
 * Defines the JSON form of the store's enums and records, names the error codes, and checks the
 * references and digests that come in from outside. Store documents, journals and receipts use the
 * strict form that refuses unknown members, while requests, admissions and authority snapshots
 * skip them. The validators build on each other: asset and domain checks run the bounded reference
 * check on each member and return the first failure. They look at the text alone and don't test
 * whether anything by that name exists.
 */
#include "tresmill/records.hpp"

namespace tresmill {

// The JSON names of each enum come from its variant list, so a value is added or renamed in that
// list and not here.
JSON_ENUM_DEF(RevisionState, TRESMILL_REVISION_STATE_VARIANTS)
JSON_ENUM_DEF(TresmillOperation, TRESMILL_OPERATION_VARIANTS)
JSON_ENUM_DEF(ActorKind, TRESMILL_ACTOR_KIND_VARIANTS)
JSON_ENUM_DEF(OperationOutcome, TRESMILL_OPERATION_OUTCOME_VARIANTS)
JSON_ENUM_DEF(VerificationStatus, TRESMILL_VERIFICATION_STATUS_VARIANTS)
JSON_ENUM_DEF(DistributionState, TRESMILL_DISTRIBUTION_STATE_VARIANTS)
JSON_ENUM_DEF(PublicationState, TRESMILL_PUBLICATION_STATE_VARIANTS)
JSON_ENUM_DEF(DerivativePublicationScope, TRESMILL_DERIVATIVE_PUBLICATION_SCOPE_VARIANTS)

JSON_RECORD_DEF(TresmillDomain, json::Unknown::Refuse,
    JSON_F(tresmill_domain_id), JSON_F(enterprise_ref), JSON_F(appliance_domain_ref), JSON_F(storage_domain_ref),
    JSON_F(asset_namespace), JSON_F(policy_ref), JSON_F(entitlement_policy_ref), JSON_F(storage_policy_ref),
    JSON_F(retention_policy_ref));

// state_revision is stored beside state, and current_revision_ref names the key under which the
// revision stands in the store's revisions map.
JSON_RECORD_DEF(AssetRecord, json::Unknown::Refuse,
    JSON_F(asset_id), JSON_F(enterprise_ref), JSON_F(tresmill_domain_ref), JSON_F(originating_work_ref),
    JSON_F(originating_artifact_ref), JSON_F(current_revision_ref), JSON_F(asset_class), JSON_F(state),
    JSON_F(entitlement_ref), JSON_F(ets_ref), JSON_F(policy_ref), JSON_F(retention_ref), JSON_F(metadata_digest),
    JSON_F(state_revision));

JSON_RECORD_DEF(StorageReference, json::Unknown::Refuse,
    JSON_F(provider_class), JSON_F(storage_domain_ref), JSON_F(object_ref), JSON_F(storage_revision), JSON_F(digest));

// object_ref, payload_digest and payload_length are together what verify_revision_object passes to
// the object store. storage_ref repeats the reference and digest, so the two places have to be
// written with the same values.
JSON_RECORD_DEF(RevisionRecord, json::Unknown::Refuse,
    JSON_F(revision_id), JSON_F(asset_ref), JSON_F(parent_revision_ref), JSON_F(payload_digest), JSON_F(object_ref),
    JSON_F(storage_ref), JSON_F(created_from_work_ref), JSON_F(ets_ref), JSON_F(state), JSON_F(state_revision),
    JSON_F(payload_length), JSON_F(sequence), JSON_F(storage_domain_ref), JSON_F(validation_ref),
    JSON_F(created_at));

// evidence_digest is computed from other members of this record, and receipt_id is built from that
// digest. Changing a covered member afterwards leaves the receipt out of step with both.
JSON_RECORD_DEF(OperationReceipt, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(receipt_id), JSON_F(operation_id), JSON_F(correlation_id),
    JSON_F(idempotency_key), JSON_F(operation), JSON_F(outcome), JSON_F(asset_id), JSON_F(revision_id),
    JSON_F(previous_state), JSON_F(state), JSON_F(state_revision), JSON_F(payload_digest), JSON_F(ets_ref),
    JSON_F(recorded_at), JSON_F(evidence_digest));

// Pairs the fingerprint of a request with the receipt it earned. A repeat is answered from here
// only when its fingerprint is equal.
JSON_RECORD_DEF(IdempotencyRecord, json::Unknown::Skip, JSON_F(fingerprint), JSON_F(receipt));

JSON_RECORD_DEF(DistributionAuthorization, json::Unknown::Refuse,
    JSON_F(distribution_id), JSON_F(asset_ref), JSON_F(revision_ref), JSON_F(target_ref),
    JSON_F(assembly_allowlist_ref), JSON_F(state), JSON_F(payload_digest), JSON_F(authorization_ets_ref));

JSON_RECORD_DEF(AssetPublicationRecord, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(asset_ref), JSON_F(revision_ref), JSON_F(owner_scope_ref), JSON_F(state),
    JSON_F(state_revision));

// The two defaulted members may be absent from a document, which then loads with default values;
// the others are required. Unknown members are refused, since the store is written back whole and
// a skipped member would be lost at the next save.
JSON_RECORD_DEF(PersistedStore, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(domain), JSON_F(assets), JSON_F(revisions), JSON_F(idempotency),
    JSON_F(distributions), JSON_F(publications, json::defaulted), JSON_F(appliance_instance_bindings, json::defaulted));

JSON_RECORD_DEF(RollbackMove, json::Unknown::Refuse, JSON_F(current_relative_path), JSON_F(restore_relative_path));

// Holds the complete store from before the transaction along with its digest, the paths to clean
// up and the moves to undo, so recovery can work from the journal without the memory of the
// process that wrote it.
JSON_RECORD_DEF(TransactionJournal, json::Unknown::Refuse,
    JSON_F(schema_version), JSON_F(journal_id), JSON_F(original_store_digest), JSON_F(recovery_disposition),
    JSON_F(original_store), JSON_F(cleanup_relative_paths), JSON_F(rollback_moves), JSON_F(event_length));

JSON_RECORD_DEF(OperationRequest, json::Unknown::Skip,
    JSON_F(operation), JSON_F(operation_id), JSON_F(correlation_id), JSON_F(idempotency_key),
    JSON_F(expected_state_revision), JSON_F(enterprise_ref), JSON_F(enterprise_mapping_ref),
    JSON_F(appliance_domain_ref), JSON_F(appliance_instance_ref), JSON_F(appliance_membership_ref),
    JSON_F(actor_ref), JSON_F(actor_kind), JSON_F(authentication_ref), JSON_F(service_binding_ref),
    JSON_F(current_product_authority_ref), JSON_F(runtime_binding_ref), JSON_F(authority_ref),
    JSON_F(entitlement_ref), JSON_F(ets_ref), JSON_F(request_revision));

// Part of the publication fingerprint. Because authority_snapshot_revision and the statuses are
// members, an admission made at another snapshot revision counts as a different request.
JSON_RECORD_DEF(OperationAdmissionRecord, json::Unknown::Skip,
    JSON_F(request), JSON_F(authority_snapshot_revision), JSON_F(authentication_status),
    JSON_F(enterprise_binding_status), JSON_F(appliance_binding_status), JSON_F(membership_status),
    JSON_F(service_identity_status), JSON_F(product_authority_status), JSON_F(runtime_binding_status),
    JSON_F(authority_status), JSON_F(operation_scope_status), JSON_F(entitlement_status));

JSON_RECORD_DEF(AuthoritySnapshot, json::Unknown::Skip,
    JSON_F(product_authority_ref), JSON_F(enterprise_mapping_ref), JSON_F(appliance_instance_ref),
    JSON_F(appliance_membership_ref), JSON_F(subject_ref), JSON_F(subject_authentication_ref), JSON_F(service_ref),
    JSON_F(service_authentication_ref), JSON_F(service_binding_ref), JSON_F(runtime_binding_ref),
    JSON_F(authority_ref), JSON_F(entitlement_ref), JSON_F(revision), JSON_F(granted_operations),
    JSON_F(granted_publication_scopes), JSON_F(authentication_status), JSON_F(enterprise_binding_status),
    JSON_F(appliance_binding_status), JSON_F(membership_status), JSON_F(service_identity_status),
    JSON_F(runtime_binding_status), JSON_F(authority_status), JSON_F(entitlement_status));

// A build setting: the release this store's authority snapshots must name.
const std::string_view PRODUCT_SUCCESSOR_RELEASE_IDENTITY =
    "release:vandr-pack-asset-store-successor-2026.12-local-authority-v01";

// Expands the variant list into an array of quoted names and indexes it with the code. This holds
// as long as the enumerators count up from 0 in the order of that list; an explicit value on one
// of them would shift the lookup.
std::string_view code_name(TresmillErrorCode code) {
#define TRESMILL_ERROR_CODE_NAME_(c) #c,
    static constexpr std::string_view names[] = {TRESMILL_ERROR_CODE_VARIANTS(TRESMILL_ERROR_CODE_NAME_)};
#undef TRESMILL_ERROR_CODE_NAME_
    return names[static_cast<std::size_t>(code)];
}

// Accepts 1 to 512 bytes without "..", slash, backslash or a zero byte, which keeps a reference to
// a single path component. Colons and single dots are allowed: "asset:a.b" passes, while "a..b",
// "a/b" and the empty text are refused.
TresmillResult<void> validate_bounded_reference(std::string_view text) {
    // The length 3 is given explicitly because a string view made from the bare literal would end
    // at its zero byte and leave that byte unchecked.
    const bool bad = text.empty() || text.size() > 512 || text.find("..") != std::string_view::npos ||
                     text.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
    if (bad) return fail(TresmillErrorCode::InvalidReference, "invalid bounded reference");
    return {};
}

// Accepts exactly one spelling of a digest, so that digests can be compared as plain strings:
// "sha256:" and 64 lower-case hex digits. The same digest in upper case is refused.
TresmillResult<void> validate_canonical_digest(std::string_view text) {
    // 7 characters of prefix and 64 of hex make 71. With a wrong length or prefix, ok is false and
    // the loop doesn't run; otherwise it stops at the first character that isn't a digit or a to
    // f.
    bool ok = text.size() == 71 && text.starts_with("sha256:");
    for (std::size_t i = 7; ok && i < text.size(); ++i) {
        const char c = text[i];
        ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }
    if (!ok) return fail(TresmillErrorCode::InvalidReference, "canonical SHA-256 digest required");
    return {};
}

// The payload digest gets the stricter check, as it has one fixed form, while the two ids are free
// text within the bounds.
TresmillResult<void> validate_asset_reference(const GovernedAssetReference& reference) {
    if (auto r = validate_bounded_reference(reference.asset_id); !r) return r;
    if (auto r = validate_bounded_reference(reference.revision_id); !r) return r;
    return validate_canonical_digest(reference.payload_digest);
}

// All nine members are required, since an empty one is refused. The error does not say which
// member failed. A reference added to TresmillDomain has to be added to this list as well to be
// checked.
TresmillResult<void> validate_domain_references(const TresmillDomain& d) {
    for (const std::string* s : {&d.tresmill_domain_id, &d.enterprise_ref, &d.appliance_domain_ref,
                                 &d.storage_domain_ref, &d.asset_namespace, &d.policy_ref, &d.entitlement_policy_ref,
                                 &d.storage_policy_ref, &d.retention_policy_ref})
        if (auto r = validate_bounded_reference(*s); !r) return r;
    return {};
}

}  // namespace tresmill
