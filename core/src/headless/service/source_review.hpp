// The local source review (change validation) through the service: staging of
// reviewed text inputs, the plan pinned to the policy's runtime, submission
// into an approval, a person's decision, and the single executor call.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "headless/ipc/protocol.hpp"
#include "headless/portable_binding_resolver/resolver.hpp"
#include "headless/registry/bundle.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/service/server.hpp"
#include "headless/storage/canonical_snapshot.hpp"
#include "json/value.hpp"
#include "platform/path_at.hpp"

namespace headless::service {

inline constexpr std::string_view STAGED_INPUT_RECEIPT_SCHEMA = "vandr.staged-input-material-receipt.v1";
inline constexpr std::string_view LOCAL_INPUT_STAGE_RESULT_SCHEMA = "vandr.local-input-stage-result.v1";
inline constexpr std::string_view SOURCE_REVIEW_RESULT_SCHEMA = "vandr.local-source-review-result.v1";
inline constexpr std::string_view LOCAL_APPROVAL_ACTOR_CONTRACT = "INTERACTIVE_VERIFIED_LOCAL_USER";
inline constexpr std::string_view CODE_INPUT_REFUSED = "VANDR_LOCAL_INPUT_REFUSED";

// The `source_review` block of the local invocation policy.
struct SourceReviewPolicy {
    std::string operation;
    std::string runtime;
    std::string capability;
    std::string pack;
    std::uint64_t maximum_inputs = 0;
    std::uint64_t maximum_input_bytes = 0;
    std::uint64_t maximum_total_input_bytes = 0;
    std::vector<std::string> media_types;
    bool approval_required = true;
    std::uint64_t provider_timeout_ms = 0;
    std::uint64_t response_settlement_allowance_ms = 0;
    std::uint64_t maximum_response_wait_ms = 0;
    std::string policy_digest;
};
std::expected<SourceReviewPolicy, domain::ControlPlaneError> source_review_policy(
    const registry::HeadlessRegistryBundle& registries);

// True for the operation that runs as a source review.
bool is_source_review_operation(const registry::HeadlessRegistryBundle& registries, std::string_view operation_id);

ipc::ControlPlaneResponse local_work_stage_inputs(const ControlPlane& cp, const Peer& peer,
                                                  const ipc::ControlPlaneRequest& request);
// `local.work.prepare` for the source-review operation, its request already read.
ipc::ControlPlaneResponse source_review_prepare(const ControlPlane& cp, const Peer& peer,
                                                const ipc::ControlPlaneRequest& request,
                                                const invocation::LocalPlanRequest& plan_request);
ipc::ControlPlaneResponse local_work_submit(const ControlPlane& cp, const Peer& peer,
                                            const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse local_work_approval_decide(const ControlPlane& cp, const Peer& peer,
                                                     const ipc::ControlPlaneRequest& request);
// `local.work.execute` with a `LocalWorkExecuteRequest` (the payload carries `invocation`).
ipc::ControlPlaneResponse source_review_execute(const ControlPlane& cp, const Peer& peer,
                                                const ipc::ControlPlaneRequest& request);

// `approval.decide` of an approval that belongs to a source review (nothing
// for any other approval): the same explicit-action rule as the review's own
// decision, taken from the payload's `actor_contract` and `explicit_action`;
// the decider recorded; a grant reserves the work's one execution, and a
// grant of an approval granted before leads on to it. The answer adds
// `decided_by`, `execution_id` and `source_review` (the step that follows).
std::optional<ipc::ControlPlaneResponse> decide_source_review_approval(const Peer& peer,
                                                                       const ipc::ControlPlaneRequest& request,
                                                                       storage::CanonicalStore& store,
                                                                       const domain::ApprovalProjection& approval,
                                                                       bool grant);

// For each of the works that is a source review: its plan, digest and wait,
// its approval and execution, and `next_step` ("DECIDE_APPROVAL", "EXECUTE"
// or null), so that a caller holding no plan can take the next step; the
// plan's `workspace_id` and the `user_pack_id` formed from its result (null
// while none is), so that it can form one from a validated result too.
json::Array source_review_steps(const storage::CanonicalSnapshot& snapshot, const std::set<std::string>& work_ids);
// The message the failure of the call of a work's current execution was
// recorded with, read from its ExecutorCallFailed event in `ledger`: the
// runtime's status and error text, or why the call was not made. None for a
// call that did not fail, or whose event holds none.
std::optional<std::string> recorded_failure_message(const storage::CanonicalSnapshot& snapshot,
                                                    const std::string& work_id, const platform::PathAt& ledger);
// That failure as the execution's answer names it (`executor_failure`): its
// `code`, `provider_call_performed` and, where recorded, `message`; null for
// a work whose current call did not fail.
json::Value recorded_call_failure(const storage::CanonicalSnapshot& snapshot, const std::string& work_id,
                                  const platform::PathAt& ledger);

// The runtimes a person has bound in Settings, with their binding's id.
std::map<std::string, std::string> bound_local_models(const ControlPlane& cp);

// Why this service has no portable runtime store (the Settings' bindings):
// "PORTABLE_BINDING_STORE_UNAVAILABLE: this service has no portable runtime
// store", then, where the environment it started in is the cause, why and
// the way on.
std::string no_portable_runtime_store();

// The person's binding of a local model runtime, read where Settings keeps it.
std::expected<portable_binding_resolver::LocalModelBinding, domain::ControlPlaneError> local_model_binding(
    const ControlPlane& cp, std::string_view runtime_id);

}  // namespace headless::service
