/*
 * Gives the two staging records their JSON form, one JSON_F entry per struct member. With
 * json::Unknown::Refuse, input that carries a member outside these lists is refused rather than
 * silently dropped.
 */
#include "headless/input_staging/records.hpp"


namespace headless::input_staging {

JSON_RECORD_DEF(LocalPhaseRecord, json::Unknown::Refuse,
    JSON_F(key),
    JSON_F(phase),
    JSON_F(request_digest),
    JSON_F(invocation),
    JSON_F(state),
    JSON_F(result),
    JSON_F(rollback_disposition));

JSON_RECORD_DEF(StagedInputMaterialReceipt, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(receipt_id),
    JSON_F(staging_set),
    JSON_F(principal),
    JSON_F(session),
    JSON_F(operation_id),
    JSON_F(material),
    JSON_F(content_digest));

}  // namespace headless::input_staging
