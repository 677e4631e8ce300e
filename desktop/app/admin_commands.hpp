// Page commands of pack-store administration, remote appliance
// administration and runtime detection: argument reading only; the bodies
// live in the core library.
#pragma once

#include "shell/commands.hpp"

namespace desktop::app {

void add_admin_commands(shell::CommandRegistry& registry);

}  // namespace desktop::app
