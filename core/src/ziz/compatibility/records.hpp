// Interface versions a planning caller requires.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace ziz::compatibility {

// Travels inside IntegratedZizInput and goes whole to compatibility::resolve, which must answer
// Compatible before any candidate is looked at. A default-built record leaves all the versions
// empty.
struct CompatibilityRequirement {
    std::string client_api_version;
    std::string engine_version;
    std::string runtime_api_version;
    std::string sync_protocol_version;
    std::string work_record_schema_version;
    std::string report_schema_version;
    std::string plan_schema_version;
};
JSON_RECORD(CompatibilityRequirement);

}  // namespace ziz::compatibility
