#include "app/commands.hpp"

#include <string>

#include "app/ai_commands.hpp"
#include "app/browser_help.hpp"
#include "app/admin_commands.hpp"
#include "app/audit_console_commands.hpp"
#include "app/code_assistant_commands.hpp"
#include "app/control_plane.hpp"
#include "app/home_stores.hpp"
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
    add_home_store_commands(r);
    // Every round trip to the service, and the report opener that follows
    // one, runs off the window thread and beside the worker: a slow or silent
    // service, or a viewer kept in the foreground, holds up nothing else.
    for (const std::string& name : r.names())
        if (name.starts_with("headless_control_plane_") || name.starts_with("local_source_review_") ||
            name == "canonical_public_projection")
            r.make_concurrent({name});
    // A page opening report after report gets a refusal, not a row of viewers.
    r.limit({"headless_control_plane_open_report"}, 2);
    return r;
}

}  // namespace desktop::app
