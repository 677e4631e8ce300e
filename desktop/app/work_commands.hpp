// The page commands that carry work, approvals, executions, user packs,
// local work and local source review to the control-plane service. Each
// checks its arguments, sends one request and hands back the service's
// payload or one error text; nothing is decided or kept here but the
// window's read context for local work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/commands.hpp"

namespace desktop::app {

void add_work_commands(shell::CommandRegistry& registry);

// "local.work.query" under the window's read context, renewed after 240 s
// and opened anew when the service no longer holds its session.
shell::Answer query_local_work(std::optional<std::string> work_id, std::optional<std::uint64_t> report_revision);

}  // namespace desktop::app
