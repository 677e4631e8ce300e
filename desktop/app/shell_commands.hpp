#pragma once

#include "shell/commands.hpp"

namespace desktop::app {

// The application shell's page commands: the secondary window openers and
// the Settings window's close, the Settings trace observers and the
// governed-execution IPC dispatch.
void add_shell_commands(shell::CommandRegistry& registry);

}  // namespace desktop::app
