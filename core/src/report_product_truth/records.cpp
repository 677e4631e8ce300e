/*
 * Lists the JSON members of the notice, registry and binding records. Unknown members are skipped
 * on reading, so a document may carry extra ones. For the notice payload the list also decides
 * what is hashed, because notice_digest writes the record back to JSON: a skipped member does not
 * enter the digest, while adding, renaming or removing a listed one changes it.
 */
#include "report_product_truth/records.hpp"

namespace report_product_truth {

// This record is nested in the payload, so its nine members are covered by the notice digest as
// well.
JSON_RECORD_DEF(ResponsibilityAuthorityBoundary, json::Unknown::Skip, JSON_F(technical_evidence),
                JSON_F(validation_results), JSON_F(execution_records), JSON_F(provenance), JSON_F(legal_judgment),
                JSON_F(regulatory_judgment), JSON_F(business_acceptance), JSON_F(human_final_authority),
                JSON_F(governance_controls_remain_enforced))

JSON_RECORD_DEF(ResponsibilityNoticePayload, json::Unknown::Skip, JSON_F(notice_id), JSON_F(notice_revision),
                JSON_F(notice_class), JSON_F(canonical_text), JSON_F(short_invariants), JSON_F(applies_to),
                JSON_F(effective_from), JSON_F(prohibited_claims), JSON_F(authority_boundary),
                JSON_F(final_report_requirement))

JSON_RECORD_DEF(ResponsibilityNoticeContract, json::Unknown::Skip, JSON_F(schema), JSON_F(canonical_authority_owner),
                JSON_F(product_truth_source), JSON_F(digest_algorithm), JSON_F(digest), JSON_F(digest_payload))

JSON_RECORD_DEF(ReportProductTruthRegistryEntry, json::Unknown::Skip, JSON_F(notice_id), JSON_F(current_revision),
                JSON_F(digest), JSON_F(contract_path), JSON_F(applies_to), JSON_F(missing_notice_policy),
                JSON_F(unknown))

JSON_RECORD_DEF(ReportProductTruthRegistry, json::Unknown::Skip, JSON_F(schema), JSON_F(canonical_semantic_owner),
                JSON_F(notices))

JSON_RECORD_DEF(FinalAuditReportResponsibilityBinding, json::Unknown::Skip, JSON_F(responsibility_notice_id),
                JSON_F(responsibility_notice_revision), JSON_F(responsibility_notice_digest), JSON_F(canonical_text),
                JSON_F(short_invariants))

}  // namespace report_product_truth
