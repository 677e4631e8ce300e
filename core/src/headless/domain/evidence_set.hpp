// The verified evidence set of an execution: the evidence records its passed
// validation bound, in that order, each by id and content digest. A receipt
// names the set by its digest, and a passed validation's receipt id follows
// from it, so both are recomputed from the stored evidence alone.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "headless/domain/error.hpp"
#include "headless/domain/ids.hpp"
#include "json/record.hpp"

namespace headless::domain {

inline constexpr std::string_view VERIFIED_EVIDENCE_SET_SCHEMA = "vandr.verified-evidence-set.v1";

struct EvidenceSetMember {
    EvidenceId evidence_id;
    std::string content_digest;
};
JSON_RECORD(EvidenceSetMember);

struct VerifiedEvidenceSet {
    std::string schema_version;
    WorkId work_id;
    ExecutionId execution_id;
    std::vector<EvidenceSetMember> evidence;
};
JSON_RECORD(VerifiedEvidenceSet);

// "sha256:" and the SHA-256 of the set's compact text.
std::expected<std::string, ControlPlaneError> evidence_set_digest(const VerifiedEvidenceSet& set);

// "evidence-set-" and the 64 digits of the set's digest: equal sets, equal ids.
std::string evidence_set_id(std::string_view evidence_set_digest);

// The one validation of an execution: the service validates an execution once.
std::string validation_id(const ExecutionId& execution_id);

// The evidence of the pack an execution consumed, "consumption:" and its id:
// named by the execution alone, so that a consumption an earlier build
// recorded without its evidence is named the same when it is recorded.
std::string consumption_evidence_id(const ExecutionId& execution_id);

// "receipt-" and the SHA-256 of "work|execution|evidence set digest": the same
// work, execution and evidence set always give the same receipt.
std::string validation_receipt_id(const WorkId& work_id, const ExecutionId& execution_id,
                                  std::string_view evidence_set_digest);

}  // namespace headless::domain
