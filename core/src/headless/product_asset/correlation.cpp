/*
 * Lists, for each record of the header, the members that take part in its JSON form. The
 * correlation records skip keys they do not list, while the registration request refuses them; a
 * member added to a struct has to be added here too, or it stays out of the JSON.
 */
#include "headless/product_asset/correlation.hpp"


namespace headless::product_asset {

JSON_RECORD_DEF(EtsCorrelation, json::Unknown::Skip,
    JSON_F(record_ref),
    JSON_F(canonical_digest),
    JSON_F(consumption_result_digest),
    JSON_F(legitimacy));

JSON_RECORD_DEF(ArtifactCorrelation, json::Unknown::Skip,
    JSON_F(artifact_ref),
    JSON_F(digest),
    JSON_F(path),
    JSON_F(byte_length));

JSON_RECORD_DEF(TresmillCorrelation, json::Unknown::Skip,
    JSON_F(asset_id),
    JSON_F(revision_id),
    JSON_F(operation_receipt_id),
    JSON_F(state));

JSON_RECORD_DEF(FinalReportCorrelation, json::Unknown::Skip,
    JSON_F(classification),
    JSON_F(receipt_id),
    JSON_F(closure_id),
    JSON_F(closure_disposition),
    JSON_F(human_final_authority_claimed));

JSON_RECORD_DEF(ProductAssetCorrelationRecord, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(work_id),
    JSON_F(requested_runtime_ref),
    JSON_F(actual_runtime_ref),
    JSON_F(execution_id),
    JSON_F(artifact),
    JSON_F(validation),
    JSON_F(ets),
    JSON_F(tresmill),
    JSON_F(work_receipt_id),
    JSON_F(work_closure_id),
    JSON_F(final_report),
    JSON_F(idempotency_key),
    JSON_F(correlation_digest));

// Unlike the records above, a request with an unlisted key, such as a misspelt one, is refused
// rather than read with that key dropped.
JSON_RECORD_DEF(ProductAssetRegistrationRequest, json::Unknown::Refuse,
    JSON_F(work_id),
    JSON_F(asset_id),
    JSON_F(asset_class),
    JSON_F(payload),
    JSON_F(idempotency_key));

}  // namespace headless::product_asset
