// The vertex program authority document and its parts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace vertex_admission {

struct VertexApprovalContract {
    std::string approval_id;
    std::string approval_state;
    std::string approved_by;
    std::string approval_recorded_at_utc;
    // Must equal the outer work_order_sha256 character for character, so the letter case of the
    // hex digits has to agree too.
    std::string source_work_order_sha256;
    std::string approval_basis;
    // Has to contain the runtime binding's provider_id.
    std::vector<std::string> provider_scope;
    // Has to cover each capability the runtime binding lists; extra entries are allowed.
    std::vector<std::string> capability_scope;
    std::string execution_reason;
    // Starts as false, which validation refuses, so an approval must state true.
    bool expires_after_consumption = {};
    std::string consumption_policy;
};
JSON_RECORD(VertexApprovalContract);

struct VertexCallBudgetContract {
    std::string budget_id;
    // Validation wants 1 here and 1 for both projections. The two projections do not add up to 2
    // calls, because shared_across_projections must also be true.
    std::uint32_t authorized_calls = {};
    std::uint32_t native_projection_calls = {};
    std::uint32_t code_assistant_projection_calls = {};
    bool shared_across_projections = {};
    std::string evidence_root_change_policy;
    std::string budget_rollover;
};
JSON_RECORD(VertexCallBudgetContract);

struct VertexRuntimeBindingContract {
    std::string provider_id;
    std::string project_id;
    std::string location;
    std::string model_id;
    std::string credential_class;
    std::vector<std::string> capabilities;
};
JSON_RECORD(VertexRuntimeBindingContract);

// Validation asks only that these identifiers are present; it does not compare them with the other
// parts.
struct VertexSettingsBindingContract {
    std::string identity_id;
    std::string model_object_id;
    std::string connection_id;
    std::string runtime_route_id;
    std::string capability_id;
    std::string usage_policy_id;
    std::string validation_record_id;
};
JSON_RECORD(VertexSettingsBindingContract);

struct VertexProgramAuthorityContract {
    std::string schema;
    std::string authority_id;
    std::string canonical_owner;
    std::string authority_class;
    // Must be false for the contract to hold, which is also its starting value.
    bool source_grants_authority = {};
    std::string authority_source_path;
    std::string work_order_sha256;
    std::string allowed_intent_sha256;
    VertexApprovalContract approval;
    VertexCallBudgetContract budget;
    VertexRuntimeBindingContract runtime;
    VertexSettingsBindingContract settings_binding;
    // This and the next two members must each read NOT_CLAIMED.
    std::string haa;
    std::string production_proof;
    std::string final_receipt;
};
JSON_RECORD(VertexProgramAuthorityContract);

}  // namespace vertex_admission
