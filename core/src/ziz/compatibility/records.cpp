/*
 * Maps the seven version strings of a compatibility requirement to JSON, with unknown members set
 * to be skipped rather than refused.
 */
#include "ziz/compatibility/records.hpp"


namespace ziz::compatibility {

JSON_RECORD_DEF(CompatibilityRequirement, json::Unknown::Skip,
    JSON_F(client_api_version),
    JSON_F(engine_version),
    JSON_F(runtime_api_version),
    JSON_F(sync_protocol_version),
    JSON_F(work_record_schema_version),
    JSON_F(report_schema_version),
    JSON_F(plan_schema_version));

}  // namespace ziz::compatibility
