// The builder page's seventeen commands: each reads its arguments strictly as
// their records, takes the route the start-up chose (the local control plane
// through the bridge, or the remote customer-access service) and answers with
// the service's JSON or one rejection text, never retried. The sixteenth opens a
// work's final report in the person's viewer; the seventeenth reads what the
// service recorded for a work.
#pragma once

#include <string>

#include "endpoint.hpp"
#include "passkey.hpp"
#include "shell/commands.hpp"

namespace pack_builder {

// `state` must outlive the registry.
desktop::shell::CommandRegistry builder_commands(const EndpointState& state, Launcher launcher);

// Remote bodies (remote_commands.cpp); each assumes the remote endpoint is stored.
Outcome remote_open_session(const EndpointState& state, const std::string& idempotency_key);
Outcome remote_approval_decide(const EndpointState& state,
                               const headless::service::invocation::LocalApprovalDecisionRequest& request);

}  // namespace pack_builder
