// Schema versions the execution core accepts for IPC requests and plans.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "error/vandr_error.hpp"
#include "json/record.hpp"

namespace ziz::schema {

struct SchemaRegistry {
    std::set<std::string> execution_plan_schema_versions;
    std::set<std::string> ipc_schema_versions;
    std::string unknown_field_policy;
    std::string missing_required_field_policy;
};
JSON_RECORD(SchemaRegistry);

// The compiled-in registry, read afresh on every call.
std::expected<SchemaRegistry, error::VandrError> load_registry();
std::expected<SchemaRegistry, error::VandrError> load_registry_from(std::string_view text);

std::expected<void, error::VandrError> validate_ipc_schema(std::string_view version);
std::expected<void, error::VandrError> validate_execution_plan_schema(std::string_view version);
// The same checks against a given registry text.
std::expected<void, error::VandrError> validate_ipc_schema_against(std::string_view registry_text,
                                                                   std::string_view version);
std::expected<void, error::VandrError> validate_execution_plan_schema_against(std::string_view registry_text,
                                                                              std::string_view version);

}  // namespace ziz::schema
