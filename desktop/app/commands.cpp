#include "app/commands.hpp"

#include "app/ai_commands.hpp"
#include "app/browser_help.hpp"
#include "app/admin_commands.hpp"
#include "app/audit_console_commands.hpp"
#include "app/code_assistant_commands.hpp"
#include "app/control_plane.hpp"
#include "app/native_routines.hpp"
#include "app/runtime_choice.hpp"
#include "app/shell_commands.hpp"
#include "app/work_commands.hpp"

namespace desktop::app {

shell::CommandRegistry desktop_commands() {
    shell::CommandRegistry r;
    // Both take no arguments: extra keys of the call are ignored.
    r.add("headless_control_plane_health",
          [](const shell::CommandArgs&) { return control_plane_request("health.get", json::Object{}); });
    r.add("headless_control_plane_pending_approvals",
          [](const shell::CommandArgs&) { return control_plane_request("approvals.pending", json::Object{}); });
    add_browser_help_commands(r);
    add_admin_commands(r);
    add_work_commands(r);
    add_native_routine_commands(r);
    add_audit_console_commands(r);
    add_ai_commands(r);
    add_code_assistant_commands(r);
    add_shell_commands(r);
    add_runtime_choice_commands(r);
    return r;
}

}  // namespace desktop::app
