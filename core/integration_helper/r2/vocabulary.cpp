/*
 * Supplies the JSON definitions for the onboarding enums and for the records that carry them
 * between callers.
 */
#include "integration_helper/r2/vocabulary.hpp"

namespace integration_helper::r2 {

// Each enum takes its values from an IH_R2_ list macro, so a new value belongs in that list.
// Records name their members one by one, so a new member needs its own JSON_F entry.
JSON_ENUM_DEF(Operation, IH_R2_OPERATION)
JSON_ENUM_DEF(Status, IH_R2_STATUS)
JSON_ENUM_DEF(Reason, IH_R2_REASON)
JSON_ENUM_DEF(LifecycleStage, IH_R2_LIFECYCLE_STAGE)

JSON_RECORD_DEF(StatusReason, json::Unknown::Refuse, JSON_F(status), JSON_F(reason))
JSON_RECORD_DEF(Envelope, json::Unknown::Refuse, JSON_F(schema_version), JSON_F(operation), JSON_F(request_id),
                JSON_F(correlation_id), JSON_F(status), JSON_F(reason), JSON_F(integration_id),
                JSON_F(integration_revision), JSON_F(candidate_digest_sha256), JSON_F(lifecycle_stage),
                JSON_F(next_required_actions), JSON_F(requires_human_action), JSON_F(requires_engine_decision),
                JSON_F(evidence_references), JSON_F(product_revision), JSON_F(scope), JSON_F(result))
JSON_RECORD_DEF(BaselineOutcome, json::Unknown::Refuse, JSON_F(result), JSON_F(baseline_digest_sha256),
                JSON_F(artifact_count), JSON_F(completed_claims), JSON_F(source_revisions), JSON_F(authority_granted))

}  // namespace integration_helper::r2
