// The settings window's commands: AI management settings and runtime truth,
// AI runtime detection, the portable runtime store and network runtimes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/commands.hpp"

namespace desktop::app {

void add_ai_commands(shell::CommandRegistry& r);

// The work lineage check of a hand-off: the control plane must know the work
// under exactly this id. "LINEAGE_BROKEN" or "AUTHORITY_VIOLATION" otherwise.
std::expected<std::string, std::string> confirm_control_plane_work_id(std::string_view work_id);

}  // namespace desktop::app
