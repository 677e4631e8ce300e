// One observed step of a portable-runtime discovery started in the settings
// window: the request, or its result.
#pragma once

#include <string>
#include <variant>
#include <vector>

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

// What the settings window hands the portable trace command: the page's
// trace authority and its discovery events.
struct SettingsTraceEnvelope {
    std::string authority;
    std::vector<SettingsTraceEvent> events;
    friend bool operator==(const SettingsTraceEnvelope&, const SettingsTraceEnvelope&) = default;
};
JSON_RECORD(SettingsTraceEnvelope);

struct SettingsBindDecisionEvent {
    std::string action;
    std::string observed_at;
    std::string runtime_definition_id;
    bool confirmed = false;
    friend bool operator==(const SettingsBindDecisionEvent&, const SettingsBindDecisionEvent&) = default;
};
JSON_RECORD(SettingsBindDecisionEvent);

// The person's answer to binding the discovered runtime.
struct SettingsBindDecision {
    std::string authority;
    SettingsBindDecisionEvent event;
    friend bool operator==(const SettingsBindDecision&, const SettingsBindDecision&) = default;
};
JSON_RECORD(SettingsBindDecision);

}  // namespace settings_trace
