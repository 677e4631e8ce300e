/*
 * Defines the JSON form of ledger records and computes the two digests that identify and chain
 * them. Both digests copy or move fields into a projection struct, and the hash is taken over that
 * projection's JSON form. The semantic digest covers a request's content alone, while the
 * canonical digest adds the record's place in the ledger and the semantic digest itself. The
 * semantic digest therefore has to be filled in before the canonical one is computed.
 */
#include "ets/records.hpp"

#include <string_view>
#include <utility>

#include "headless/util/debug_quote.hpp"
#include "headless/util/record_digest.hpp"
#include "headless/util/util.hpp"

namespace ets {

JSON_ENUM_DEF(EtsRecordType, ETS_RECORD_TYPE_VARIANTS)
JSON_ENUM_DEF(EtsLegitimacyStatus, ETS_LEGITIMACY_STATUS_VARIANTS)
JSON_ENUM_DEF(EtsVerificationStatus, ETS_VERIFICATION_STATUS_VARIANTS)

// Newer writers may add members; they are read over and dropped.
JSON_RECORD_DEF(EtsRecord, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(record_id),
    JSON_F(record_type),
    JSON_F(sequence),
    JSON_F(subject_id),
    JSON_F(work_id),
    JSON_F(execution_id),
    JSON_F(decision_id),
    JSON_F(parent_record_id),
    JSON_F(lineage_root_id),
    JSON_F(source_identity),
    JSON_F(authority_references),
    JSON_F(legitimacy_context),
    JSON_F(payload, json::key_required),
    JSON_F(appliance_id),
    JSON_F(entitlement_reference),
    JSON_F(transport_receipt_reference),
    JSON_F(previous_record_digest),
    JSON_F(semantic_digest),
    JSON_F(canonical_digest),
    JSON_F(recorded_at));

// The member set decides what counts as the same content. Sequence, lineage root, previous digest
// and recording time are left out, so a request repeated later gives the same digest. Changing the
// set changes the digests of content already stored.
JSON_RECORD_DEF(EtsSemanticProjection, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(record_type),
    JSON_F(subject_id),
    JSON_F(work_id),
    JSON_F(execution_id),
    JSON_F(decision_id),
    JSON_F(parent_record_id),
    JSON_F(source_identity),
    JSON_F(authority_references),
    JSON_F(legitimacy_context),
    JSON_F(payload, json::key_required),
    JSON_F(appliance_id),
    JSON_F(entitlement_reference),
    JSON_F(transport_receipt_reference));

// Leaves out record_id, canonical_digest and recorded_at, so those three have no influence on the
// digest computed from this projection.
JSON_RECORD_DEF(EtsCanonicalProjection, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(record_type),
    JSON_F(sequence),
    JSON_F(subject_id),
    JSON_F(work_id),
    JSON_F(execution_id),
    JSON_F(decision_id),
    JSON_F(parent_record_id),
    JSON_F(lineage_root_id),
    JSON_F(source_identity),
    JSON_F(authority_references),
    JSON_F(legitimacy_context),
    JSON_F(payload, json::key_required),
    JSON_F(appliance_id),
    JSON_F(entitlement_reference),
    JSON_F(transport_receipt_reference),
    JSON_F(previous_record_digest),
    JSON_F(semantic_digest));

namespace {

// Indexed by the numeric value of EtsError::Kind, so the order must match the enumerators:
// DigestMismatch has value 5 and finds the sixth name. A new kind needs its name at the same
// position.
constexpr std::string_view KIND_NAMES[] = {"InvalidContract", "ParentRequired",   "ParentMissing",
                                           "LineageConflict", "IdentityCollision", "DigestMismatch",
                                           "LedgerIntegrity", "DurabilityFailure", "LockPoisoned"};

template <class T>
std::string digest_of(const T& projection) {
    auto hex = headless::util::record_digest_hex(projection);
    // The projections hold only texts, maps and an in-memory value: writing cannot fail.
    return hex ? *hex : headless::util::sha256_hex(std::string_view());
}

}  // namespace

std::string EtsError::to_string() const {
    std::string out(KIND_NAMES[static_cast<std::size_t>(kind)]);
    // Other kinds print the bare name, as in LineageConflict, even if a message was set.
    if (kind != Kind::InvalidContract && kind != Kind::DurabilityFailure) return out;
    out += '(';
    headless::util::append_debug_quoted(out, message);
    out += ')';
    return out;
}

std::string semantic_digest(const EtsWriteRequest& r) {
    // Initialised by position, so the arguments must follow the declaration order of
    // EtsSemanticProjection; two neighbouring strings swapped here would still compile. Authority
    // references are hashed in the order given, so validate_write_request has to sort them first
    // if reordered requests are to agree.
    return digest_of(EtsSemanticProjection{std::string(RECORD_SCHEMA_VERSION), r.record_type, r.subject_id, r.work_id,
                                           r.execution_id, r.decision_id, r.parent_record_id, r.source_identity,
                                           r.authority_references, r.legitimacy_context, r.payload, r.appliance_id,
                                           r.entitlement_reference, r.transport_receipt_reference});
}

std::string canonical_digest(const EtsRecord& r) {
    // The in-place version empties its argument while it works, so a const record needs a copy.
    EtsRecord copy = r;
    return canonical_digest_in_place(copy);
}

std::string canonical_digest_in_place(EtsRecord& r) {
    // The members move into the projection and back: replaying a ledger
    // digests every record, and copying each one would double that cost.
    EtsCanonicalProjection p{std::move(r.schema_version), r.record_type, r.sequence, std::move(r.subject_id),
                             std::move(r.work_id), std::move(r.execution_id), std::move(r.decision_id),
                             std::move(r.parent_record_id), std::move(r.lineage_root_id), std::move(r.source_identity),
                             std::move(r.authority_references), std::move(r.legitimacy_context), std::move(r.payload),
                             std::move(r.appliance_id), std::move(r.entitlement_reference),
                             std::move(r.transport_receipt_reference), std::move(r.previous_record_digest),
                             std::move(r.semantic_digest)};
    // A record without a parent is hashed with "SELF" as its root, so its digest does not depend
    // on the root stored in it. The real value is set aside here and put back after hashing.
    std::string stored_root;
    if (!p.parent_record_id) {
        stored_root = std::move(p.lineage_root_id);
        p.lineage_root_id = "SELF";
    }
    std::string digest = digest_of(p);
    // Tests the projection's parent, which digest_of took by const reference and left unchanged.
    // This must precede the moves below, or the record would get "SELF" as its root.
    if (!p.parent_record_id) p.lineage_root_id = std::move(stored_root);
    // Each member moved out above has to be moved back here, or the caller's record loses it. Only
    // record_type and sequence are missing from the list, because they were copied. A member added
    // to the projection needs a line here too.
    r.schema_version = std::move(p.schema_version);
    r.subject_id = std::move(p.subject_id);
    r.work_id = std::move(p.work_id);
    r.execution_id = std::move(p.execution_id);
    r.decision_id = std::move(p.decision_id);
    r.parent_record_id = std::move(p.parent_record_id);
    r.lineage_root_id = std::move(p.lineage_root_id);
    r.source_identity = std::move(p.source_identity);
    r.authority_references = std::move(p.authority_references);
    r.legitimacy_context = std::move(p.legitimacy_context);
    r.payload = std::move(p.payload);
    r.appliance_id = std::move(p.appliance_id);
    r.entitlement_reference = std::move(p.entitlement_reference);
    r.transport_receipt_reference = std::move(p.transport_receipt_reference);
    r.previous_record_digest = std::move(p.previous_record_digest);
    r.semantic_digest = std::move(p.semantic_digest);
    return digest;
}

}  // namespace ets
