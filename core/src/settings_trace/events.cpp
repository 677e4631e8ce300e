/*
 * Defines the strict JSON forms of settings traces, which hold a list of discovery events, and of
 * bind decisions, which hold a single event.
 */
#include "settings_trace/events.hpp"

namespace settings_trace {

JSON_RECORD_DEF_NAMED(DiscoverRequest, "Request", json::Unknown::Refuse, JSON_F(observed_at),
                      JSON_F(runtime_definition_id), JSON_F(user_selected_installation_provided));

JSON_RECORD_DEF_NAMED(DiscoverResult, "Result", json::Unknown::Refuse, JSON_F(observed_at),
                      JSON_F(runtime_definition_id), JSON_F(provider_calls_performed), JSON_F(credentials_accessed),
                      JSON_F(environment_mutations_performed));

// The action key sits among the event's own fields and selects the type: "discover_result" is read
// as a Result.
JSON_TAGGED_DEF(SettingsTraceEvent, event, json::Tagging::Internal, "action", "",
                JSON_VARIANT("portable_runtime_discover", "Request"), JSON_VARIANT("discover_result", "Result"));

JSON_RECORD_DEF(SettingsTraceEnvelope, json::Unknown::Refuse, JSON_F(authority), JSON_F(events));
// Here action is an ordinary field, so its value selects no type.
JSON_RECORD_DEF(SettingsBindDecisionEvent, json::Unknown::Refuse, JSON_F(action), JSON_F(observed_at),
                JSON_F(runtime_definition_id), JSON_F(confirmed));
JSON_RECORD_DEF(SettingsBindDecision, json::Unknown::Refuse, JSON_F(authority), JSON_F(event));

}  // namespace settings_trace
