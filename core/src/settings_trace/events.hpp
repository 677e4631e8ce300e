// One observed step of a portable-runtime discovery started in the settings
// window: the request, or its result.
#pragma once

#include <string>
#include <variant>

#include "json/record.hpp"

namespace settings_trace {

struct DiscoverRequest {
    std::string observed_at;
    std::string runtime_definition_id;
    bool user_selected_installation_provided = false;
    friend bool operator==(const DiscoverRequest&, const DiscoverRequest&) = default;
};
JSON_RECORD(DiscoverRequest);

struct DiscoverResult {
    std::string observed_at;
    std::string runtime_definition_id;
    bool provider_calls_performed = false;
    bool credentials_accessed = false;
    bool environment_mutations_performed = false;
    friend bool operator==(const DiscoverResult&, const DiscoverResult&) = default;
};
JSON_RECORD(DiscoverResult);

// Tagged by its member "action", which may stand anywhere in the object.
struct SettingsTraceEvent {
    std::variant<DiscoverRequest, DiscoverResult> event;
    friend bool operator==(const SettingsTraceEvent&, const SettingsTraceEvent&) = default;
};
JSON_TAGGED(SettingsTraceEvent);

}  // namespace settings_trace
