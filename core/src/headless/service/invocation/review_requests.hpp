// Local requests of a source review after its plan: the submission of the
// planned work and a person's decision on its approval.
#pragma once

#include <optional>
#include <string>

#include "headless/domain/approval_decision.hpp"
#include "headless/service/invocation/records.hpp"
#include "json/record.hpp"

namespace headless::service::invocation {

struct LocalWorkSubmitRequest {
    HeadlessInvocation invocation;
};
JSON_RECORD(LocalWorkSubmitRequest);

struct LocalApprovalDecisionRequest {
    HeadlessInvocation invocation;
    std::string work_id;
    std::string approval_id;
    std::string plan_digest;
    headless::domain::ApprovalDecision decision{};
    std::string actor_contract;
    bool explicit_action = false;
    std::optional<std::string> ui_action_id;
};
JSON_RECORD(LocalApprovalDecisionRequest);

}  // namespace headless::service::invocation
