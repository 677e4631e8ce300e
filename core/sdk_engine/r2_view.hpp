// What the engine reads of an onboarding request: the draft's definition,
// source operations, mapping and fixture, checked and mapped the way the
// integration helper's onboarding stages do.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace sdk_engine::r2 {

struct PrimitiveSchema {
    std::string type;
};
JSON_RECORD(PrimitiveSchema);

struct ObjectSchema {
    std::string type;
    std::map<std::string, PrimitiveSchema> properties;
    std::vector<std::string> required;
};
JSON_RECORD(ObjectSchema);

struct OperationSchema {
    ObjectSchema input_schema;
    ObjectSchema output_schema;
};
JSON_RECORD(OperationSchema);

struct Definition {
    std::string integration_id;
    std::uint64_t revision = 0;
    std::string source_system;
    std::string source_class;
    std::string integration_type;
    std::string capability_id;
    std::string contract_id;
    std::string contract_revision;
    std::string adapter_id;
    std::string adapter_revision;
    std::string operation_id;
    std::vector<json::Value> credential_requirements;
    std::string data_boundary;
    std::string execution_boundary;
};
JSON_RECORD(Definition);

struct FieldMapping {
    std::string source;
    std::string target;
    std::string transform;
};
JSON_RECORD(FieldMapping);

struct Mapping {
    std::string mapping_id;
    std::uint64_t revision = 0;
    std::string source_schema_digest;
    std::string target_contract_revision;
    std::vector<FieldMapping> field_mappings;
    std::set<std::string> optional_unmapped_fields;
};
JSON_RECORD(Mapping);

struct Request {
    Definition definition;
    std::string document_kind;  // "CUSTOM_API" or "MCP_TRANSCRIPT"
    std::map<std::string, OperationSchema> operations;  // inspected, by operation name
    Mapping mapping;
    json::Object fixture_response;
};

struct Normalized {
    std::string capability_type;
    std::map<std::string, std::string> output_fields;  // target field to primitive type
};

enum class Fault : std::uint8_t { Invalid, Target, Fixture };

// Reads request bytes strictly; Invalid on any reading fault.
std::expected<Request, Fault> parse(std::string_view bytes);
// Contract of the definition; Target when none binds.
std::expected<Normalized, Fault> normalize(const Request& request);
// Draft checks against the onboarding policy; Fixture on a failure indication.
std::expected<void, Fault> validate(const Request& request);
// The fixture response mapped onto the contract's fields; Fixture when it does not map.
std::expected<json::Object, Fault> apply_mapping(const Mapping& mapping, const ObjectSchema& output,
                                                 const std::map<std::string, std::string>& output_fields,
                                                 const json::Object& response, std::string_view contract_revision);
// Compact text of a schema, the form its digest is taken over.
std::string schema_canonical_text(const ObjectSchema& schema);

}  // namespace sdk_engine::r2
