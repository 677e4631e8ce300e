// Page commands of the remote audit (status, connect, prepare, execute,
// recover) and the administrative console's local jobs.
#pragma once

#include "shell/commands.hpp"

namespace desktop::app {

void add_audit_console_commands(shell::CommandRegistry& registry);

}  // namespace desktop::app
