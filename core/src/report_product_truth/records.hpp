// Records of the report product-truth documents: the responsibility notice
// that every customer-facing final audit report must carry, the registry that
// names it, and the binding a report brings to be checked against both.
#pragma once

#include <string>
#include <vector>

#include "json/record.hpp"

namespace report_product_truth {

// The validation code compares none of these members one by one. A changed value shows up as a
// digest mismatch, since the whole record is part of the payload.
struct ResponsibilityAuthorityBoundary {
    std::string technical_evidence;
    std::string validation_results;
    std::string execution_records;
    std::string provenance;
    std::string legal_judgment;
    std::string regulatory_judgment;
    std::string business_acceptance;
    std::string human_final_authority;
    bool governance_controls_remain_enforced = false;
};
JSON_RECORD(ResponsibilityAuthorityBoundary);

// The part of the contract that is hashed. A change to any value here, even the order of a list,
// needs a new digest in both the contract and the registry entry.
struct ResponsibilityNoticePayload {
    std::string notice_id;
    std::string notice_revision;
    std::string notice_class;
    std::string canonical_text;
    std::vector<std::string> short_invariants;
    std::vector<std::string> applies_to;
    std::string effective_from;
    // Searched for in the report as plain substrings, without regard to ASCII letter case.
    std::vector<std::string> prohibited_claims;
    ResponsibilityAuthorityBoundary authority_boundary;
    std::string final_report_requirement;
};
JSON_RECORD(ResponsibilityNoticePayload);

// The digest stands outside the payload it covers. The other outer members are not hashed either,
// and are compared with fixed values instead.
struct ResponsibilityNoticeContract {
    std::string schema;
    std::string canonical_authority_owner;
    std::string product_truth_source;
    std::string digest_algorithm;
    std::string digest;
    ResponsibilityNoticePayload digest_payload;
};
JSON_RECORD(ResponsibilityNoticeContract);

// Repeats the contract's id, revision, digest and scope, which must agree exactly; applies_to must
// match in order too.
struct ReportProductTruthRegistryEntry {
    std::string notice_id;
    std::string current_revision;
    std::string digest;
    std::string contract_path;
    std::vector<std::string> applies_to;
    std::string missing_notice_policy;
    std::string unknown;
};
JSON_RECORD(ReportProductTruthRegistryEntry);

// When two entries share a notice id, the first one decides and the later one is not consulted.
struct ReportProductTruthRegistry {
    std::string schema;
    std::string canonical_semantic_owner;
    std::vector<ReportProductTruthRegistryEntry> notices;
};
JSON_RECORD(ReportProductTruthRegistry);

struct FinalAuditReportResponsibilityBinding {
    std::string responsibility_notice_id;
    std::string responsibility_notice_revision;
    std::string responsibility_notice_digest;
    std::string canonical_text;
    std::vector<std::string> short_invariants;
};
JSON_RECORD(FinalAuditReportResponsibilityBinding);

}  // namespace report_product_truth
