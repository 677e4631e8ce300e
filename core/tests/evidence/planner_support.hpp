// Requirement sets, candidates and integrated inputs for the planner tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "ziz/integration/core.hpp"

namespace planner_test {

inline ziz::CapabilityRequirementSet requirements() {
    return {"intent:review", {"text.review"}, "local", "eu", false, true};
}

inline ziz::ResolverCandidate component(std::string id, bool authority_required = false) {
    return {std::move(id), {"text.review", "text.summarize"}, {"local"}, {"eu"},
            ziz::CandidateAvailability::Available, authority_required};
}

inline ziz::integration::IntegratedCandidate candidate(const std::string& target, std::uint16_t quality) {
    return {target,
            component("provider:" + target),
            component("sdk:" + target),
            component("hw:" + target),
            component("worker:" + target),
            {target, 10, 10, quality, 40, 10, 10}};
}

inline ziz::integration::IntegratedZizInput integrated_input() {
    ziz::integration::IntegratedZizInput in;
    in.requirements = requirements();
    in.candidates = {candidate("a", 50), candidate("b", 90), candidate("c", 70)};
    in.weights = {0, 0, 100, 0, 0, 0};
    in.policy_version = "policy:1";
    in.contract_version = "contract:1";
    in.schema_version = "ziz.execution_envelope.v1";
    in.runtime_id = "runtime:local";
    in.authority_state = ziz::plan::PlannerAuthorityState::ApprovalRequired;
    in.fallback_policy = {2, true};
    in.compatibility = {"ziz.ipc.v1", "0.1.0", "v1", "v1", "v1", "v1", "ziz.execution_envelope.v1"};
    return in;
}

inline ziz::plan::PlannerInputs planner_inputs() {
    ziz::plan::PlannerInputs in;
    in.requirements = requirements();
    in.requirements.capabilities = {"b", "a"};
    in.selected_target_id = "target:1";
    in.selected_provider = {"provider:1", 120, "best"};
    in.selected_sdk_api = {"sdk:1", 120, "best"};
    in.selected_hardware = {"hw:1", 120, "best"};
    in.selected_worker = {"worker:1", 120, "best"};
    in.runtime_id = "runtime:local";
    in.policy_version = "policy:1";
    in.contract_version = "contract:1";
    in.schema_version = "ziz.execution_envelope.v1";
    in.authority_state = ziz::plan::PlannerAuthorityState::AuthorizedCandidate;
    in.expected_evidence = {"routing_evidence"};
    in.expected_artifact = "governed_work_record_candidate";
    return in;
}

}  // namespace planner_test
