// The code assistant's and the audit history's page commands.
#pragma once

#include "shell/commands.hpp"

namespace desktop::app {

void add_code_assistant_commands(shell::CommandRegistry& r);

}  // namespace desktop::app
