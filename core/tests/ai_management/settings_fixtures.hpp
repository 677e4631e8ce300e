// Small registries and settings documents for the AI management tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai_settings/store_records.hpp"
#include "ai_settings_runtime/vertex_successor_authority.hpp"
#include "json/record.hpp"

namespace ai_test {

// Everything except id and name is constant, timestamps included. Registries built by separate
// calls therefore have the same content digest, which the no-change save test depends on.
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
    // The records refer to each other by id, so an id changed in one place must be changed
    // wherever it is named. The braces below fill members by position and follow the declaration
    // order of the record types.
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
    // These ids must all exist in the registry above; a save refuses a binding that names a
    // missing capability with DANGLING_BINDING_REFERENCE.
    b.ai_identity_id = "identity.claude";
    b.connection_id = "connection.claude";
    b.runtime_route_id = "route.claude";
    b.capability_ids = {"capability.code"};
    b.usage_policy_id = "policy.claude";
    r.bindings.push_back(std::move(b));
    return r;
}

// The default text carries the run mode, its source and its contract version, so loading it starts
// no run-mode migration. Other text passed here must be valid JSON, since the parse result is
// dereferenced directly.
inline json::Value settings_doc(std::string_view text = R"({"theme":"dark","execution":{"default_run_mode":"auto","default_run_mode_source":"USER_SELECTED","default_run_mode_contract_version":1}})") {
    return *json::parse(text);
}

// A one-shot consumption record that matches the compiled-in authority.
inline std::string vertex_consumption_record(const std::string& calls = "1", const std::string& budget = "vertex-successor-budget-20260728") {
    // calls is pasted in without quotes, so "2" becomes the number 2 and other JSON types can be
    // tried as well; budget lands inside quotes and must need no escaping. The work order hash is
    // taken from the loaded authority, so it follows that authority when it changes.
    return R"({"schema":"zelk.vertex_successor.shared_consumption.v1","authority_id":"vertex-successor-authority-20260728","approval_id":"vertex-successor-approval-20260728","budget_id":")" +
           budget + R"(","projection_id":"code-assistant","provider_id":"google_vertex_ai","capability_id":"generate",)" +
           R"("work_order_sha256":")" + ai_settings_runtime::load_vertex_successor_authority()->work_order_sha256 +
           R"(","intent_sha256":"ab","source_commit":"c0ffee","request_id":"req-1","execution_id":"exe-1",)" +
           R"("work_id":"work-1","correlation_id":"corr-1","calls_consumed":)" + calls +
           R"(,"approval_consumed":true,"consumed_before_provider_call":true,"evidence_root_changes_reset_budget":false,)" +
           R"("consumed_at_epoch_ms":1760000000000,"haa":"NOT_CLAIMED","production_proof":"NOT_CLAIMED","final_receipt":"NOT_CLAIMED"})";
}

}  // namespace ai_test
