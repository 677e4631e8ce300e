/*
 * Derives the digest of a verified evidence set and the ids that follow from it or from the
 * execution. The digest comes first: the set id and the receipt id both take it as input. No clock
 * or random value enters, so equal input gives equal ids.
 */
#include "headless/domain/evidence_set.hpp"

#include "headless/util/record_digest.hpp"
#include "headless/util/util.hpp"

namespace headless::domain {

JSON_RECORD_DEF(EvidenceSetMember, json::Unknown::Skip,
    JSON_F(evidence_id),
    JSON_F(content_digest));

JSON_RECORD_DEF(VerifiedEvidenceSet, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(work_id),
    JSON_F(execution_id),
    JSON_F(evidence));

// Members are digested in the order they are held, so the same evidence in another order is a
// different set.
std::expected<std::string, ControlPlaneError> evidence_set_digest(const VerifiedEvidenceSet& set) {
    auto hex = util::record_digest_hex(set);
    if (!hex) return std::unexpected(ControlPlaneError::from_json(hex.error()));
    return "sha256:" + *hex;
}

std::string evidence_set_id(std::string_view evidence_set_digest) {
    std::string_view hex = evidence_set_digest;
    // The prefix is optional here: "sha256:ab12" and "ab12" both give "evidence-set-ab12".
    if (hex.starts_with("sha256:")) hex.remove_prefix(7);
    return "evidence-set-" + std::string(hex);
}

std::string validation_id(const ExecutionId& execution_id) { return "validation:" + execution_id.value; }

std::string consumption_evidence_id(const ExecutionId& execution_id) { return "consumption:" + execution_id.value; }

// The digest is hashed just as passed. Unlike in evidence_set_id, leaving out "sha256:" changes
// the result, so callers must pass the form that evidence_set_digest returns.
std::string validation_receipt_id(const WorkId& work_id, const ExecutionId& execution_id,
                                  std::string_view evidence_set_digest) {
    return "receipt-" + util::sha256_hex(work_id.value + "|" + execution_id.value + "|" +
                                         std::string(evidence_set_digest));
}

}  // namespace headless::domain
