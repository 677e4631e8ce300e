// Each command takes its named argument, reads it as its record (a record
// that cannot be read is refused with the argument's invalid-args text) and
// hands it to the core body, whose answer goes to the page unchanged.
#include "app/admin_commands.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "app/record_args.hpp"
#include "app/windows.hpp"

#include "json/record.hpp"
#include "remote_admin/commands.hpp"
#include "support_package/support_package.hpp"
#include "tresmill_admin_runtime/runtime.hpp"
#include "tresmill_admin_runtime/sandbox_commands.hpp"
#include "tresmill_enterprise_admin/commands.hpp"

namespace desktop::app {

namespace {

using shell::Answer;
using shell::CommandArgs;

using shell::TextAnswer;

// Fixes the result type for the six remote commands, so that each of them ends in the same
// conversion.
TextAnswer remote(const remote_admin::CommandResult& r) { return as_text(r); }

// A configuration handed over whole is taken only from the console, the one
// window that administers appliances (and it uses the profile commands).
std::expected<void, std::string> from_console(std::string_view command, const CommandArgs& args) {
    // The window itself may be unavailable. Its own error is then returned, before any label is
    // compared.
    auto window = args.window();
    if (!window) return std::unexpected(window.error());
    // Compares the whole label. From a window labelled main, for example, the answer would be
    // "remote_admin_health not allowed on window main".
    if (window->label != CONSOLE_WINDOW_LABEL)
        return std::unexpected(std::string(command) + " not allowed on window " + window->label);
    // An empty expected means allowed. Callers test it and pass on just the error text.
    return {};
}

}  // namespace

// A command's name is repeated as plain text in its registration, in the make_concurrent and limit
// lists and, for the remote commands, in the calls that read arguments or check the window.
// Nothing here ties those strings together, so a rename has to reach each of them.
void add_admin_commands(shell::CommandRegistry& r) {
    using namespace tresmill_admin_runtime;
    // Asks for the process-wide runtime when a command runs, not when it is registered, so adding
    // the commands does not touch it. The lambda captures nothing, and the handlers below can hold
    // copies of it.
    auto runtime = [] () -> TresmillAdminRuntime& { return TresmillAdminRuntime::process(); };
    // The two that may show the system's administrator prompt wait on the
    // person: each runs on a thread of its own, holding up neither the
    // window nor the worker.
    add_record_command<AdminAuthorizationContextRequest>(r, "tresmill_admin_establish_authorization_context", "request",
        [runtime](const auto& q) { return as_text(runtime().establish_authorization_context(q)); }, true);
    // Shares its treatment with the authorization command above: both pass true as the last
    // argument and both are named in the two lists that follow. The other record commands in this
    // function pass false and are in neither list.
    add_record_command<AdminBootstrapNativeRequest>(r, "tresmill_admin_bootstrap", "request",
        [runtime](const auto& q) { return as_text(runtime().admin_bootstrap(q)); }, true);
    r.make_concurrent({"tresmill_admin_establish_authorization_context", "tresmill_admin_bootstrap"});
    // One administrator prompt at a time, never a queue of them.
    r.limit({"tresmill_admin_establish_authorization_context", "tresmill_admin_bootstrap"}, 1);
    // Reads no argument, so it has no invalid-args refusal, and whatever the page sends along is
    // ignored.
    r.add_text("tresmill_admin_authority_status",
          [runtime](const CommandArgs&) { return as_text(runtime().admin_authority_status()); });
    add_record_command<ContributionQueryRequest>(r, "tresmill_contribution_query", "request",
        [runtime](const auto& q) { return as_text(runtime().contribution_query(q)); }, false);
    add_record_command<ContributionExportRequest>(r, "tresmill_contribution_export", "request",
        [runtime](const auto& q) { return as_text(runtime().contribution_export(q)); }, false);
    add_record_command<ContributionVerifyRequest>(r, "tresmill_contribution_verify", "request",
        [runtime](const auto& q) { return as_text(runtime().contribution_verify(q)); }, false);
    add_record_command<ManagementQueryRequest>(r, "tresmill_management_query", "request",
        [runtime](const auto& q) { return as_text(runtime().management_query(q)); }, false);
    // management_command is a static member, so this handler does not capture runtime and does not
    // ask for the process-wide instance.
    add_record_command<ManagementCommandTransport>(r, "tresmill_management_command", "request",
        [](const auto& q) { return as_text(TresmillAdminRuntime::management_command(q)); }, false);
    // From here to the contribution command the core bodies are free functions, reached without
    // the runtime object. Each lambda takes its parameter as auto, and the record type named in
    // the template argument decides what it receives.
    add_record_command<DownloadCatalogRequest>(r, "tresmill_download_catalog", "request",
        [](const auto& q) { return as_text(download_catalog(q)); }, false);
    add_record_command<DownloadBatchTransport>(r, "tresmill_download_batch", "request",
        [](const auto& q) { return as_text(download_batch(q)); }, false);
    // No order is imposed on the lifecycle commands at this level: each handler passes on its own
    // record and knows nothing of the others.
    add_record_command<ThirdLifecycleQueryRequest>(r, "tresmill_third_lifecycle_projection", "request",
        [](const auto& q) { return as_text(third_lifecycle_projection(q)); }, false);
    add_record_command<CreateDerivativeTransport>(r, "tresmill_create_derivative", "request",
        [](const auto& q) { return as_text(create_derivative(q)); }, false);
    add_record_command<PublishDerivativeTransport>(r, "tresmill_publish_derivative", "request",
        [](const auto& q) { return as_text(publish_derivative(q)); }, false);
    add_record_command<ThirdLifecycleContributionTransport>(r, "tresmill_third_lifecycle_contribution", "request",
        [](const auto& q) { return as_text(third_lifecycle_contribution(q)); }, false);
    // Differs from its neighbours in two ways. The page's argument is called observation instead
    // of request, and the result is returned as an Answer without going through as_text, which is
    // why the lambda spells out its return type.
    add_record_command<tresmill_enterprise_admin::StorageReadinessObservation>(r, "tresmill_storage_readiness", "observation",
        [](const auto& o) -> Answer { return TresmillAdminRuntime::storage_readiness(o); }, false);

    // Remote appliance administration: blocking network calls.
    using remote_admin::RemoteAdminClientConfig;
    // Both arguments are read before either is checked, and then the first failure in the order
    // config, session, window is the answer. A call from another window with an unreadable config
    // therefore gets the config error. The window check still comes before the core call, so a
    // refused call does not reach the appliance.
    r.add_text("remote_admin_health", [](const CommandArgs& args) -> TextAnswer {
        auto config = record_arg<RemoteAdminClientConfig>("remote_admin_health", args, "config");
        auto session = args.text("sessionId");
        if (!config) return std::unexpected(config.error());
        if (!session) return std::unexpected(session.error());
        if (auto allowed = from_console("remote_admin_health", args); !allowed) return std::unexpected(allowed.error());
        // The arguments are locals of this call and are not used again, so they are moved into the
        // core body. Any new use of them has to come before this line.
        return remote(remote_admin::remote_admin_health(std::move(*config), std::move(*session)));
    }, on_worker);
    r.add_text("remote_admin_execute", [](const CommandArgs& args) -> TextAnswer {
        auto config = record_arg<RemoteAdminClientConfig>("remote_admin_execute", args, "config");
        auto session = args.text("sessionId");
        // Only request is read with MissingArg::Wrapped, while config keeps record_arg's default.
        // The profile variant of execute reads its request the same way, so the two should be
        // changed together.
        auto request = record_arg<appliance_admin::AdminOperationRequest>("remote_admin_execute", args, "request",
                                                                  MissingArg::Wrapped);
        if (!config) return std::unexpected(config.error());
        if (!session) return std::unexpected(session.error());
        if (!request) return std::unexpected(request.error());
        if (auto allowed = from_console("remote_admin_execute", args); !allowed) return std::unexpected(allowed.error());
        return remote(remote_admin::remote_admin_execute(std::move(*config), std::move(*session), std::move(*request)));
    }, on_worker);
    // Takes the id of a request as plain text where execute takes the whole request record, so
    // there is no record to refuse here except config.
    r.add_text("remote_admin_reconcile", [](const CommandArgs& args) -> TextAnswer {
        auto config = record_arg<RemoteAdminClientConfig>("remote_admin_reconcile", args, "config");
        auto session = args.text("sessionId");
        auto request_id = args.text("requestId");
        if (!config) return std::unexpected(config.error());
        if (!session) return std::unexpected(session.error());
        if (!request_id) return std::unexpected(request_id.error());
        if (auto allowed = from_console("remote_admin_reconcile", args); !allowed) return std::unexpected(allowed.error());
        return remote(remote_admin::remote_admin_reconcile(std::move(*config), std::move(*session), std::move(*request_id)));
    }, on_worker);
    // The page names a profile by its path and does not hand over a configuration, so from_console
    // is not called in this command or in the two profile commands after it. The path is passed on
    // as received, and a failure to use it has to come back in the core's result.
    r.add_text("remote_admin_health_from_profile", [](const CommandArgs& args) -> TextAnswer {
        auto path = args.text("configPath");
        auto session = args.text("sessionId");
        if (!path) return std::unexpected(path.error());
        if (!session) return std::unexpected(session.error());
        return remote(remote_admin::remote_admin_health_from_profile(*path, std::move(*session)));
    }, on_worker);
    // When several arguments are bad, the page hears of one at a time, in the order path, session,
    // request.
    r.add_text("remote_admin_execute_from_profile", [](const CommandArgs& args) -> TextAnswer {
        auto path = args.text("configPath");
        auto session = args.text("sessionId");
        auto request = record_arg<appliance_admin::AdminOperationRequest>("remote_admin_execute_from_profile", args, "request",
                                                                  MissingArg::Wrapped);
        if (!path) return std::unexpected(path.error());
        if (!session) return std::unexpected(session.error());
        if (!request) return std::unexpected(request.error());
        return remote(remote_admin::remote_admin_execute_from_profile(*path, std::move(*session), std::move(*request)));
    }, on_worker);
    // The same steps as the config form of reconcile, with the path in place of the record and
    // without the window check. All three arguments are plain text, so no record is read.
    r.add_text("remote_admin_reconcile_from_profile", [](const CommandArgs& args) -> TextAnswer {
        auto path = args.text("configPath");
        auto session = args.text("sessionId");
        auto request_id = args.text("requestId");
        if (!path) return std::unexpected(path.error());
        if (!session) return std::unexpected(session.error());
        if (!request_id) return std::unexpected(request_id.error());
        return remote(remote_admin::remote_admin_reconcile_from_profile(*path, std::move(*session), std::move(*request_id)));
    }, on_worker);

    // Each waits out its own time-outs (up to 300 seconds each) on a thread
    // of its own, so the worker never waits behind a silent appliance; a few
    // may be under way, the rest are refused.
    r.make_concurrent({"remote_admin_health", "remote_admin_execute", "remote_admin_reconcile",
                       "remote_admin_health_from_profile", "remote_admin_execute_from_profile",
                       "remote_admin_reconcile_from_profile"});
    // Names the same six commands as the list above. A further remote command has to be added to
    // both: without the first it would not get a thread of its own, and without the second it
    // would not count towards the limit of 4.
    r.limit({"remote_admin_health", "remote_admin_execute", "remote_admin_reconcile", "remote_admin_health_from_profile",
             "remote_admin_execute_from_profile", "remote_admin_reconcile_from_profile"},
            4);

    // The administrative console's sanitized support package, built in memory.
    add_record_command<support_package::SupportPackageRequest>(r, "admin_console_build_support_package", "request",
        [](const auto& q) { return as_text(support_package::build_support_package(q)); }, false);
}

}  // namespace desktop::app
