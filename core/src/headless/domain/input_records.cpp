/*
 * Defines the JSON member lists for input materials, evidence provenance and the request binding
 * that carries a list of materials.
 */
#include "headless/domain/input_records.hpp"


namespace headless::domain {

// staging_receipt_ref may be absent on reading and is left out on writing when it holds none, so a
// record without one keeps its shape through a read and a write.
JSON_RECORD_DEF(CanonicalInputMaterial, json::Unknown::Skip,
    JSON_F(input_id),
    JSON_F(bundle_id),
    JSON_F(display_name),
    JSON_F(media_type),
    JSON_F(byte_length),
    JSON_F(sha256),
    JSON_F(source_reference),
    JSON_F(review_state),
    JSON_F(availability),
    JSON_F(reviewed_by),
    JSON_F(reviewed_at),
    JSON_F(staging_receipt_ref, json::defaulted | json::skip_if_none));

JSON_RECORD_DEF(EvidenceProvenance, json::Unknown::Skip,
    JSON_F(producer_identity),
    JSON_F(execution_id),
    JSON_F(validator_identity),
    JSON_F(source_revision),
    JSON_F(artifact_lineage_digest));

// Strict at its own level only: an unknown member beside inputs is refused, while one inside an
// element of inputs is skipped by that record's rule.
JSON_RECORD_DEF(LocalSourceReviewRequestBinding, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(pack_request_digest),
    JSON_F(provider_request_digest),
    JSON_F(inputs));

}  // namespace headless::domain
