// A custom-API onboarding request for the built-in quality contract that
// passes every stage: what the helper's own tests and the agent's onboarding
// tools send.
#pragma once

#include <string>

#include "headless/util/util.hpp"

namespace ih_test {

// The request builder uses this text twice, as the output schema and as the input of the mapping's
// schema digest. One constant keeps the two in step.
inline const char* QUALITY_OUTPUT_SCHEMA =
    R"({"type":"object","properties":{"component":{"type":"string"},"quality_score":{"type":"string"}},"required":["component","quality_score"]})";

// The parts refer to one another, so an edit in one place needs its partner: operation_id names a
// member of operations, capability_id is also the granted permission, and data_boundary stands in
// both definition and fixture.
inline std::string good_onboarding_request_text() {
    return std::string(R"({"request_id":"req-1","correlation_id":"corr-1","draft":{
 "definition":{"integration_id":"quality-feed","revision":1,"source_system":"quality-service","source_class":"CUSTOMER",
  "integration_type":"API","capability_id":"quality.read","contract_id":"quality.adapter.v1","contract_revision":"1",
  "adapter_id":"ih.custom-api.v2","adapter_revision":"1","operation_id":"get_quality","credential_requirements":[],
  "data_boundary":"SYNTHETIC_ONLY","execution_boundary":"READ_ONLY_SYNTHETIC_SANDBOX"},
 "source":{"document_kind":"CUSTOM_API","protocol_revision":"1","operations":{"get_quality":{
   "input_schema":{"type":"object","properties":{"component":{"type":"string"}},"required":["component"]},
   "output_schema":)") + QUALITY_OUTPUT_SCHEMA + R"(}}},
 "mapping":{"mapping_id":"quality-map","revision":1,"source_schema_digest":")" +
           headless::util::sha256_hex(QUALITY_OUTPUT_SCHEMA) + R"(","target_contract_revision":"1",
   "field_mappings":[{"source":"component","target":"component","transform":"IDENTITY"},
                     {"source":"quality_score","target":"quality_score","transform":"STRING_TO_INTEGER"}],
   "optional_unmapped_fields":[]},
 "fixture":{"scope":"LOCAL_SYNTHETIC_SANDBOX","implemented":true,"observation_status":"PASSED","action":"read_quality",
   "granted_permissions":["quality.read"],"data_boundary":"SYNTHETIC_ONLY","evidence_capabilities":["response.digest"],
   "response":{"component":"billing","quality_score":"42"}}}})";
}

}  // namespace ih_test
