// The desktop application's governed work: intents submitted with a named
// runtime, admitted against the registries, approvals decided by a person,
// executions reserved and invoked once. Every step is one canonical event.
#pragma once

#include <string_view>

#include "headless/ipc/protocol.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/service/server.hpp"

namespace headless::service {

// Each schema name ends in its version, so a reader that compares the whole string tells one shape
// of an answer from the next. As views of string literals the names stay valid for the life of the
// process, and inline gives the source files that include this header one shared definition.
inline constexpr std::string_view INTENT_SUBMISSION_RESULT_SCHEMA = "vandr.intent-submission-result.v1";
inline constexpr std::string_view PENDING_APPROVALS_SCHEMA = "vandr.pending-approvals.v1";
inline constexpr std::string_view APPROVAL_DECISION_RESULT_SCHEMA = "vandr.approval-decision-result.v1";
inline constexpr std::string_view EXECUTION_RESERVATION_SCHEMA = "vandr.execution-reservation.v1";
inline constexpr std::string_view EXECUTOR_INVOCATION_RESULT_SCHEMA = "vandr.executor-invocation-result.v1";
// Refusal codes are fixed text for programs to branch on. The sentence meant for a person travels
// apart from the code, as in the calls of failure() in local_work.cpp, which take a code and then
// a message.
inline constexpr std::string_view CODE_APPROVAL_NOT_FOUND = "VANDR_APPROVAL_NOT_FOUND";
inline constexpr std::string_view CODE_APPROVAL_ALREADY_DECIDED = "VANDR_APPROVAL_ALREADY_DECIDED";
inline constexpr std::string_view CODE_EXECUTION_NOT_FOUND = "VANDR_EXECUTION_NOT_FOUND";
inline constexpr std::string_view CODE_EXECUTION_ALREADY_INVOKED = "VANDR_EXECUTION_ALREADY_INVOKED";

// "intent.submit" and "intent.submit.product_asset_required".
ipc::ControlPlaneResponse intent_submit(const ControlPlane& cp, const Peer& peer,
                                        const ipc::ControlPlaneRequest& request);
// Taking the control plane as const, here and in the other handlers, does not rule out writing: a
// const ControlPlane still hands out the store through lock_store(), as local_work_prepare shows.
ipc::ControlPlaneResponse intent_submit_product_asset_required(const ControlPlane& cp, const Peer& peer,
                                                               const ipc::ControlPlaneRequest& request);
// "approvals.pending" and "approval.decide".
ipc::ControlPlaneResponse approvals_pending(const ControlPlane& cp, const Peer& peer,
                                            const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse approval_decide(const ControlPlane& cp, const Peer& peer,
                                          const ipc::ControlPlaneRequest& request);
// "execution.reserve" and "executor.invoke".
ipc::ControlPlaneResponse execution_reserve(const ControlPlane& cp, const Peer& peer,
                                            const ipc::ControlPlaneRequest& request);
ipc::ControlPlaneResponse executor_invoke(const ControlPlane& cp, const Peer& peer,
                                          const ipc::ControlPlaneRequest& request);

}  // namespace headless::service
