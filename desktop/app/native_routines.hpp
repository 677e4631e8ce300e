// Page commands of the desktop's native routines: the audit report viewer and
// its PDF export, the client distribution profile, runtime appliance fetches
// and the sync cursor, and the appliance TLS trust check.
#pragma once

#include "shell/commands.hpp"

namespace desktop_native {
class ExportDialogs;
}

namespace desktop::app {

void add_native_routine_commands(shell::CommandRegistry& registry);
// The same commands with the export's dialogs given (tests script them).
void add_native_routine_commands(shell::CommandRegistry& registry, desktop_native::ExportDialogs& dialogs);

}  // namespace desktop::app
