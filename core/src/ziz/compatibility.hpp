// Runtime compatibility: the execution core accepts only the interface,
// engine and schema versions its compiled-in registry lists.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "error/vandr_error.hpp"
#include "json/record.hpp"
#include "ziz/compatibility/records.hpp"

namespace ziz::compatibility {

struct Supported {
    std::set<std::string> client_api_versions;
    std::set<std::string> engine_versions;
    std::set<std::string> runtime_api_versions;
    std::set<std::string> sync_protocol_versions;
    std::set<std::string> work_record_schema_versions;
    std::set<std::string> report_schema_versions;
    std::set<std::string> plan_schema_versions;
};
JSON_RECORD(Supported);

struct Registry {
    Supported supported;
};
JSON_RECORD(Registry);


enum class CompatibilityState { Compatible, Incompatible, UnknownCompatibility };

// Against the compiled-in registry, read afresh on every call.
std::expected<CompatibilityState, error::VandrError> resolve(const CompatibilityRequirement& requirement);
// The same resolution against a given registry text.
std::expected<CompatibilityState, error::VandrError> resolve_against(std::string_view registry_text,
                                                                     const CompatibilityRequirement& requirement);

}  // namespace ziz::compatibility
