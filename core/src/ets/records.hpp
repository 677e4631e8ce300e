// Records of the evidence ledger: the stored line, the write request that
// makes one, the verification request and verdict, and the ledger's error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.hpp"

namespace ets {

// Hashed into each semantic digest, so a new value here gives the same request a different digest.
inline constexpr std::string_view RECORD_SCHEMA_VERSION = "vandr.ets-record.v1";
// Eleven characters, which makes a full reference 11 + 64 = 75 characters long.
inline constexpr std::string_view RECORD_ID_PREFIX = "ets_sha256_";

#define ETS_RECORD_TYPE_VARIANTS(X) \
    X(Execution, "EXECUTION")       \
    X(Decision, "DECISION")         \
    X(Rollback, "ROLLBACK")         \
    X(Recovery, "RECOVERY")
// The record type also selects which payload members validation accepts and which identifier it
// requires.
JSON_ENUM(EtsRecordType, ETS_RECORD_TYPE_VARIANTS)

// One line of records.jsonl; members in this order, absent values as null.
struct EtsRecord {
    std::string schema_version;
    // Not part of either digest projection.
    std::string record_id;
    EtsRecordType record_type{};
    // Covered by the canonical digest but not the semantic one, so equal content at two positions
    // differs only in the former.
    std::uint64_t sequence = 0;
    std::string subject_id;
    std::string work_id;
    std::optional<std::string> execution_id;
    std::optional<std::string> decision_id;
    // Absence marks the record as the root of its own lineage, and the canonical digest then
    // replaces lineage_root_id with "SELF".
    std::optional<std::string> parent_record_id;
    std::string lineage_root_id;
    std::string source_identity;
    // Order matters to both digests; validation of the write request leaves the list sorted and
    // without duplicates.
    std::vector<std::string> authority_references;
    // The map keeps its keys sorted, so the order in which entries were inserted cannot change a
    // digest.
    std::map<std::string, std::string> legitimacy_context;
    json::Value payload;
    std::optional<std::string> appliance_id;
    std::optional<std::string> entitlement_reference;
    std::optional<std::string> transport_receipt_reference;
    // Covered by this record's canonical digest, which is what links the lines: a different value
    // here changes the digest of this record too.
    std::string previous_record_digest;
    // Itself an input of the canonical digest, so it must be set before that one is computed.
    std::string semantic_digest;
    // Left out of its own input, so it can be recomputed from the stored record and compared.
    std::string canonical_digest;
    // Outside both digests, so two records that differ only in this time have equal digests.
    std::string recorded_at;
    friend bool operator==(const EtsRecord&, const EtsRecord&) = default;
};
JSON_RECORD(EtsRecord);

// What a caller supplies. Sequence, lineage root, digests and recording time are absent because
// they belong to the stored record, not to the request. validate_write_request changes the request
// by normalising its authority references.
struct EtsWriteRequest {
    std::string subject_id;
    std::string work_id;
    std::string source_identity;
    std::vector<std::string> authority_references;
    std::optional<std::string> execution_id;
    std::optional<std::string> decision_id;
    std::optional<std::string> parent_record_id;
    std::optional<std::string> appliance_id;
    std::optional<std::string> entitlement_reference;
    std::optional<std::string> transport_receipt_reference;
    json::Value payload;
    std::map<std::string, std::string> legitimacy_context;
    EtsRecordType record_type{};
};

struct EtsError {
    // The enumerator values index the table of names used by to_string, so reordering or inserting
    // one means changing that table in the same way.
    enum class Kind : std::uint8_t {
        InvalidContract,
        ParentRequired,
        ParentMissing,
        LineageConflict,
        IdentityCollision,
        DigestMismatch,
        LedgerIntegrity,
        DurabilityFailure,
        LockPoisoned,
    };
    // A default-constructed error has the zero value, InvalidContract, with an empty message.
    Kind kind{};
    std::string message;  // InvalidContract and DurabilityFailure only

    static EtsError invalid_contract(std::string m) { return {Kind::InvalidContract, std::move(m)}; }
    static EtsError durability(std::string m) { return {Kind::DurabilityFailure, std::move(m)}; }
    // For the kinds without a message; to_string prints just their name.
    static EtsError of(Kind k) { return {k, {}}; }
    // The variant name, with the message quoted in parentheses where it has one.
    std::string to_string() const;
    friend bool operator==(const EtsError&, const EtsError&) = default;
};

#define ETS_LEGITIMACY_STATUS_VARIANTS(X) \
    X(Verified, "VERIFIED")               \
    X(Denied, "DENIED")                   \
    X(Unknown, "UNKNOWN")
JSON_ENUM(EtsLegitimacyStatus, ETS_LEGITIMACY_STATUS_VARIANTS)

#define ETS_VERIFICATION_STATUS_VARIANTS(X) \
    X(Verified, "VERIFIED")                 \
    X(Invalid, "INVALID")                   \
    X(Missing, "MISSING")                   \
    X(Orphaned, "ORPHANED")                 \
    X(ContextMismatch, "CONTEXT_MISMATCH")  \
    X(DigestMismatch, "DIGEST_MISMATCH")    \
    X(LineageInvalid, "LINEAGE_INVALID")    \
    X(Unknown, "UNKNOWN")
JSON_ENUM(EtsVerificationStatus, ETS_VERIFICATION_STATUS_VARIANTS)

// Authority statuses: 0 verified, 1 not applicable, anything else not legitimate.
inline constexpr std::uint8_t AUTHORITY_VERIFIED = 0;
// The default for the three authority statuses of a verification request, so a caller who sets
// none of them claims no verified authority.
inline constexpr std::uint8_t AUTHORITY_NOT_APPLICABLE = 1;

// Describes what the consumer expects of a referenced record. The optional members can be left
// unset, whereas work_id and record_type have no unset state: an untouched work_id is an empty
// string.
struct EtsVerificationRequest {
    std::string work_id;
    std::string consumer_reference;
    std::optional<std::string> subject_id;
    std::optional<std::string> appliance_id;
    std::optional<std::string> entitlement_reference;
    std::optional<std::string> transport_receipt_reference;
    // Equal to MAX_ANCESTRY in the ledger header but written separately, so changing one does not
    // change the other.
    std::uint64_t max_lineage_depth = 64;
    EtsRecordType record_type{};
    std::uint8_t appliance_authority_status = AUTHORITY_NOT_APPLICABLE;
    std::uint8_t entitlement_authority_status = AUTHORITY_NOT_APPLICABLE;
    std::uint8_t transport_receipt_authority_status = AUTHORITY_NOT_APPLICABLE;
};

// The verdict is a plain value and not an expected, so failures have to be expressed through
// status, code and legitimacy.
struct EtsVerification {
    std::string reference;
    std::string code;
    std::string consumer_reference;
    // Holds its own copy of a record, so the verdict stays usable without the ledger; it can be
    // empty.
    std::optional<EtsRecord> record;
    EtsLegitimacyStatus legitimacy{};
    EtsVerificationStatus status{};
};

// Digest projections: what the semantic and canonical digests are taken over.
struct EtsSemanticProjection {
    // Member order is part of the contract with semantic_digest, which fills this struct by
    // position.
    std::string schema_version;
    EtsRecordType record_type{};
    std::string subject_id;
    std::string work_id;
    std::optional<std::string> execution_id;
    std::optional<std::string> decision_id;
    std::optional<std::string> parent_record_id;
    std::string source_identity;
    std::vector<std::string> authority_references;
    std::map<std::string, std::string> legitimacy_context;
    json::Value payload;
    std::optional<std::string> appliance_id;
    std::optional<std::string> entitlement_reference;
    std::optional<std::string> transport_receipt_reference;
};
JSON_RECORD(EtsSemanticProjection);

// The semantic projection's members plus sequence, lineage_root_id, previous_record_digest and
// semantic_digest. canonical_digest_in_place fills it by position, so the order here and there
// must change together.
struct EtsCanonicalProjection {
    std::string schema_version;
    EtsRecordType record_type{};
    std::uint64_t sequence = 0;
    std::string subject_id;
    std::string work_id;
    std::optional<std::string> execution_id;
    std::optional<std::string> decision_id;
    std::optional<std::string> parent_record_id;
    std::string lineage_root_id;
    std::string source_identity;
    std::vector<std::string> authority_references;
    std::map<std::string, std::string> legitimacy_context;
    json::Value payload;
    std::optional<std::string> appliance_id;
    std::optional<std::string> entitlement_reference;
    std::optional<std::string> transport_receipt_reference;
    std::string previous_record_digest;
    std::string semantic_digest;
};
JSON_RECORD(EtsCanonicalProjection);

// SHA-256 (64 lower-case hex digits) of a request's content, independent of the ledger.
std::string semantic_digest(const EtsWriteRequest& request);
// SHA-256 of the record's place and content; "SELF" stands for its own root.
std::string canonical_digest(const EtsRecord& record);
// The same digest without copying the record (its members are borrowed and restored).
std::string canonical_digest_in_place(EtsRecord& record);

}  // namespace ets
