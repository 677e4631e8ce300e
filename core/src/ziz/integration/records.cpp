/*
 * Lists the JSON members of a candidate and of the whole planning input, both set to skip unknown
 * ones. The dispatcher decodes the payload of its integrated prepare command through the second
 * list.
 */
#include "ziz/integration/records.hpp"


namespace ziz::integration {

JSON_RECORD_DEF(IntegratedCandidate, json::Unknown::Skip,
    JSON_F(target_id),
    JSON_F(provider),
    JSON_F(sdk_api),
    JSON_F(hardware),
    JSON_F(worker),
    JSON_F(score));

JSON_RECORD_DEF(IntegratedZizInput, json::Unknown::Skip,
    JSON_F(requirements),
    JSON_F(candidates),
    JSON_F(weights),
    JSON_F(policy_version),
    JSON_F(contract_version),
    JSON_F(schema_version),
    JSON_F(runtime_id),
    JSON_F(authority_state),
    JSON_F(fallback_policy),
    JSON_F(compatibility));

}  // namespace ziz::integration
