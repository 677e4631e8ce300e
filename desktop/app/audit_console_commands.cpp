// Argument reading and the answer of a step that ended abnormally; the steps
// and jobs themselves are the remote audit flow's and the console jobs'.
#include "app/audit_console_commands.hpp"

#include <exception>
#include <expected>
#include <string>

#include "app/admin_console_jobs.hpp"
#include "app/record_args.hpp"
#include "app/remote_audit_flow.hpp"
#include "json/record.hpp"

namespace desktop::app {
namespace {

using shell::Answer;
using shell::CommandArgs;

enum class Profile { Text, PathOrChosen };

// A remote audit step on a thread of its own (the flow's lock keeps steps
// apart); a step that ends without an answer says so. The profile of connect
// and recover is a path, or the token of the file the person chose in this
// window's open dialog (spent by the step, like every token).
template <class Step>
void add_step(shell::CommandRegistry& r, const char* name, const char* key, Step step, Profile profile = Profile::Text) {
    r.add_concurrent(name, [key, step, profile](const CommandArgs& args) -> Answer {
        auto argument = args.text(key);
        if (!argument) return std::unexpected(argument.error());
        if (profile == Profile::PathOrChosen && argument->starts_with("chosen-file-")) {
            auto path = args.chosen_file(key, shell::FileChoice::Open, "REMOTE_AUDIT_CONFIGURATION_INVALID");
            if (!path) return std::unexpected(path.error());
            *argument = path->string();
        }
        try {
            return step(RemoteAuditFlow::process(), *argument);
        } catch (...) {
            return std::unexpected(std::string("REMOTE_AUDIT_RUNTIME_UNAVAILABLE"));
        }
    });
}

}  // namespace

void add_audit_console_commands(shell::CommandRegistry& r) {
    // Status runs beside the steps like them, but reads the marker without
    // the flow's lock and outside their limit, so it answers even while a
    // step runs.
    r.add_concurrent("remote_audit_status", [](const CommandArgs&) { return RemoteAuditFlow::process().status(); });
    add_step(r, "remote_audit_connect", "configPath", [](RemoteAuditFlow& f, const std::string& a) { return f.connect(a); },
             Profile::PathOrChosen);
    add_step(r, "remote_audit_prepare", "rawIntent", [](RemoteAuditFlow& f, const std::string& a) { return f.prepare(a); });
    add_step(r, "remote_audit_execute", "confirmedIntent",
             [](RemoteAuditFlow& f, const std::string& a) { return f.execute(a); });
    add_step(r, "remote_audit_recover", "configPath", [](RemoteAuditFlow& f, const std::string& a) { return f.recover(a); },
             Profile::PathOrChosen);
    // The steps take turns on the flow's lock: a few may wait for it, the
    // rest are refused rather than each holding a thread.
    r.limit({"remote_audit_connect", "remote_audit_prepare", "remote_audit_execute", "remote_audit_recover"}, 4);

    // The console's files come from its native dialogs, as tokens: the jobs
    // touch no file the administrator did not choose, so a page learns
    // nothing of the others (not even whether they exist).
    r.add_text("admin_console_vede_project", [](const CommandArgs& args) -> shell::TextAnswer {
        auto path = args.chosen_file("requestPath", shell::FileChoice::Open, "ADMIN_INPUT_REFERENCE_INVALID");
        if (!path) return std::unexpected(path.error());
        return admin_console::vede_project(path->string());
    });
    r.add_text("admin_console_integration_helper_process", [](const CommandArgs& args) -> shell::TextAnswer {
        auto path = args.chosen_file("sourcePath", shell::FileChoice::Open, "ADMIN_INPUT_REFERENCE_INVALID");
        if (!path) return std::unexpected(path.error());
        return admin_console::integration_helper_process(path->string());
    });
    r.add_text("admin_console_save_support_package", [](const CommandArgs& args) -> shell::TextAnswer {
        auto request = record_arg<support_package::SupportPackageRequest>("admin_console_save_support_package", args,
                                                                          "request");
        if (!request) return std::unexpected(request.error());
        if (auto token = args.text("destination"); !token) return std::unexpected(token.error());
        auto package = support_package::build_support_package(*request);
        if (!package) return std::unexpected(package.error());
        // Only the file this window's save dialog answered with, once.
        auto destination =
            args.chosen_file("destination", shell::FileChoice::Save, "SUPPORT_PACKAGE_DESTINATION_INVALID");
        if (!destination) return std::unexpected(destination.error());
        return admin_console::write_support_package(*package, *destination);
    });
}

}  // namespace desktop::app
