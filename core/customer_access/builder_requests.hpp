// The pack builder's planning and approval requests as they travel in
// customer-access operations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "headless/domain/approval_decision.hpp"
#include "headless/domain/reuse_records.hpp"
#include "headless/public_projection/records.hpp"
#include "headless/service/invocation/records.hpp"
#include "headless/web_authn/web_authn.hpp"
#include "json/record.hpp"

namespace customer_access {

// Plain data carriers for building a pack: one request plans the work, three more deal with its
// approval. Each holds the HeadlessInvocation it is made under, and the three approval requests
// also name the same trio of work_id, approval_id and plan_digest, which ties an approval to one
// plan. No checks are made here.
struct BuilderPlanRequest {
    headless::service::invocation::HeadlessInvocation invocation;
    std::string raw_intent;
    std::vector<std::string> staging_receipt_refs;
    public_projection::PublicRuntimeSelectionRequest public_runtime_selection;
    std::optional<headless::domain::UserPackSelection> user_pack_selection;
};
JSON_RECORD(BuilderPlanRequest);

struct BuilderApprovalActionRequest {
    headless::service::invocation::HeadlessInvocation invocation;
    std::string work_id;
    std::string approval_id;
    std::string plan_digest;
    headless::domain::ApprovalDecision decision{};
    // Starts as false, so a request built in code without setting it does not claim an explicit
    // action.
    bool explicit_action = false;
    std::string ui_action_id;
};
JSON_RECORD(BuilderApprovalActionRequest);

struct BuilderApprovalChallengeRequest {
    headless::service::invocation::HeadlessInvocation invocation;
    std::string work_id;
    std::string approval_id;
    std::string plan_digest;
};
JSON_RECORD(BuilderApprovalChallengeRequest);

// Repeats the members of BuilderApprovalChallengeRequest and adds the challenge and the browser's
// answer to it.
struct BuilderApprovalCompleteRequest {
    headless::service::invocation::HeadlessInvocation invocation;
    std::string work_id;
    std::string approval_id;
    std::string plan_digest;
    std::string challenge;
    headless::web_authn::BrowserAssertionResponse browser_response;
};
JSON_RECORD(BuilderApprovalCompleteRequest);

}  // namespace customer_access
