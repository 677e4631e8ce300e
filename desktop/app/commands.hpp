// The commands vandr-desktop's pages may call.
#pragma once

#include "shell/commands.hpp"

namespace desktop::app {

shell::CommandRegistry desktop_commands();

}  // namespace desktop::app
