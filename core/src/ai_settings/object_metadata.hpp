// The common metadata of every AI management object, flattened into each
// object's own members, and two of the objects that carry it.
#pragma once

#include <optional>
#include <string>

#include "json/record.hpp"

namespace ai_settings {

struct ObjectMetadata {
    std::string id;
    std::string schema_version;
    std::string created_at;
    std::string updated_at;
    std::string source;
    std::string status;
    std::string display_name;
    std::string canonical_type;
    bool enabled = false;
    std::string provenance;
    std::optional<std::string> last_observed_at;
    std::string validation_state;
};
JSON_RECORD(ObjectMetadata);

struct AIIdentityRecord {
    ObjectMetadata metadata;
    std::string identity_type;
};
JSON_RECORD(AIIdentityRecord);

struct AIModelRecord {
    ObjectMetadata metadata;
    std::string family;
    std::optional<std::string> provider_or_engine_id;
    std::string local_or_remote;
    std::optional<std::string> artifact_reference;
};
JSON_RECORD(AIModelRecord);

}  // namespace ai_settings
