// The road of both desktop programs' local source-review commands to the local
// control-plane service: one typed request becomes one control-plane command,
// and the answer comes back as the service's JSON or one line of error text.
// It decides nothing about the work; the service does.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless/domain/reuse_records.hpp"
#include "headless/input_staging/requests.hpp"
#include "headless/ipc/client.hpp"
#include "headless/public_projection/records.hpp"
#include "headless/service/invocation/records.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/service/invocation/reuse_requests.hpp"
#include "headless/service/invocation/review_requests.hpp"
#include "json/record.hpp"

namespace vandr_source_review_bridge {

// The page's plan request: the runtime named in public-projection terms.
struct SourceReviewPlanRequest {
    headless::service::invocation::HeadlessInvocation invocation;
    std::string raw_intent;
    std::vector<std::string> staging_receipt_refs;
    public_projection::PublicRuntimeSelectionRequest public_runtime_selection;
    std::optional<headless::domain::UserPackSelection> user_pack_selection;
};
JSON_RECORD(SourceReviewPlanRequest);

template <class T>
using Result = std::expected<T, std::string>;
using Client = headless::ipc::ControlPlaneClient;

Result<json::Value> open_session(const Client& client, std::string_view idempotency_key);
Result<json::Value> stage_inputs(const Client& client, const headless::input_staging::LocalInputStageRequest& request);
// The plan request the service reads: the public selection resolved (its
// error text when it cannot be), text generation the only capability asked.
Result<headless::service::invocation::LocalPlanRequest> plan_request(const SourceReviewPlanRequest& request);
Result<json::Value> prepare(const Client& client, const SourceReviewPlanRequest& request);
Result<json::Value> prepare(const Client& client, const headless::service::invocation::LocalPlanRequest& plan);
Result<json::Value> submit(const Client& client, const headless::service::invocation::LocalWorkSubmitRequest& request);
Result<json::Value> approval_decide(const Client& client,
                                    const headless::service::invocation::LocalApprovalDecisionRequest& request);
Result<json::Value> execute(const Client& client, const headless::service::invocation::LocalWorkExecuteRequest& request);
Result<json::Value> reuse_form(const Client& client,
                               const headless::service::invocation::LocalWorkReuseRequest& request);
Result<public_projection::PublicProjection> public_projection(const Client& client);
Result<json::Value> health(const Client& client);

// "vandr-builder-<pid>-health-<n>", n from the process-wide counter (first 1);
// public-projection requests carry the same form.
std::string next_request_id();

}  // namespace vandr_source_review_bridge
