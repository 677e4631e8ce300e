// Small registries and settings documents for the AI management tests.
#pragma once

#include <string>

#include "ai_settings/store_records.hpp"
#include "json/record.hpp"

namespace ai_test {

inline ai_settings::ObjectMetadata meta(std::string id, std::string name = "Object") {
    ai_settings::ObjectMetadata m;
    m.id = std::move(id);
    m.schema_version = "1.0.0";
    m.created_at = "1";
    m.updated_at = "1";
    m.source = "TEST";
    m.status = "REGISTERED";
    m.display_name = std::move(name);
    m.canonical_type = "TEST";
    m.enabled = true;
    m.provenance = "TEST";
    m.validation_state = "NOT_VALIDATED";
    return m;
}

// One identity with a connection, a route, a capability, a policy and a binding over them.
inline ai_settings::AiSettingsObjectRegistry small_registry() {
    ai_settings::AiSettingsObjectRegistry r;
    r.identities.push_back({meta("identity.claude", "Claude Code"), "ai_cli"});
    r.connections.push_back({meta("connection.claude"), "cli_executable", "identity.claude", "file-ref:///usr/bin/claude",
                             "NOT_PERFORMED", "NOT_READY"});
    r.runtime_routes.push_back({meta("route.claude"), "connection.claude", "LOCAL_CLI", "NOT_EXECUTED"});
    r.capabilities.push_back({meta("capability.code"), "identity.claude", "code_review", "NOT_PROVEN", {}});
    r.usage_policies.push_back({meta("policy.claude"), "identity.claude", "connection.claude", "capability.code",
                                std::nullopt, "REQUIRE_APPROVAL", "Needs a person.", "1"});
    ai_settings::BindingRecord b;
    b.metadata = meta("binding.claude");
    b.ai_identity_id = "identity.claude";
    b.connection_id = "connection.claude";
    b.runtime_route_id = "route.claude";
    b.capability_ids = {"capability.code"};
    b.usage_policy_id = "policy.claude";
    r.bindings.push_back(std::move(b));
    return r;
}

inline json::Value settings_doc(std::string_view text = R"({"theme":"dark","execution":{"default_run_mode":"auto","default_run_mode_source":"USER_SELECTED","default_run_mode_contract_version":1}})") {
    return *json::parse(text);
}

}  // namespace ai_test
