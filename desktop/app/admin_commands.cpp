// Each command takes its named argument, reads it as its record (a record
// that cannot be read is refused with the argument's invalid-args text) and
// hands it to the core body, whose answer goes to the page unchanged.
#include "app/admin_commands.hpp"

#include "ai_detect_v2/commands.hpp"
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

template <class T>
std::expected<T, std::string> record_arg(std::string_view command, const CommandArgs& args, std::string_view key) {
    auto value = args.value(key);
    if (!value) return std::unexpected(value.error());
    auto record = json::from_value<T>(std::move(*value), json::Dialect::Desktop);
    if (!record)
        return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                               "`: " + record.error().to_string());
    return std::move(*record);
}

template <class T>
Answer as_value(const T& record) {
    auto value = json::to_value(record);
    if (!value) return std::unexpected("JSON error: " + value.error().to_string());
    return std::move(*value);
}

Answer remote(remote_admin::CommandResult r) {
    if (!r) return std::unexpected(r.error());
    return std::move(*r);
}

Answer detection(ai_detect_v2::DetectionResult r) {
    if (!r) return std::unexpected(r.error());
    auto value = json::parse(*r);
    if (!value) return std::unexpected("JSON error: " + value.error().to_string());
    return std::move(*value);
}

// Registers a command whose one argument `key` is read as T.
template <class T, class Body>
void with_record(shell::CommandRegistry& r, std::string name, std::string_view key, Body body, bool blocking) {
    auto handler = [name, key, body](const CommandArgs& args) -> Answer {
        auto request = record_arg<T>(name, args, key);
        if (!request) return std::unexpected(request.error());
        return body(*request);
    };
    if (blocking) r.add_blocking(std::move(name), handler);
    else r.add(std::move(name), handler);
}

}  // namespace

void add_admin_commands(shell::CommandRegistry& r) {
    using namespace tresmill_admin_runtime;
    auto runtime = [] () -> TresmillAdminRuntime& { return TresmillAdminRuntime::process(); };
    // The two that may show the system's administrator prompt run off the window's thread.
    with_record<AdminAuthorizationContextRequest>(r, "tresmill_admin_establish_authorization_context", "request",
        [runtime](const auto& q) { return as_value(runtime().establish_authorization_context(q)); }, true);
    with_record<AdminBootstrapNativeRequest>(r, "tresmill_admin_bootstrap", "request",
        [runtime](const auto& q) { return as_value(runtime().admin_bootstrap(q)); }, true);
    r.add("tresmill_admin_authority_status",
          [runtime](const CommandArgs&) { return as_value(runtime().admin_authority_status()); });
    with_record<ContributionQueryRequest>(r, "tresmill_contribution_query", "request",
        [runtime](const auto& q) { return as_value(runtime().contribution_query(q)); }, false);
    with_record<ContributionExportRequest>(r, "tresmill_contribution_export", "request",
        [runtime](const auto& q) { return as_value(runtime().contribution_export(q)); }, false);
    with_record<ContributionVerifyRequest>(r, "tresmill_contribution_verify", "request",
        [runtime](const auto& q) { return as_value(runtime().contribution_verify(q)); }, false);
    with_record<ManagementQueryRequest>(r, "tresmill_management_query", "request",
        [runtime](const auto& q) { return as_value(runtime().management_query(q)); }, false);
    with_record<ManagementCommandTransport>(r, "tresmill_management_command", "request",
        [](const auto& q) { return as_value(TresmillAdminRuntime::management_command(q)); }, false);
    with_record<DownloadCatalogRequest>(r, "tresmill_download_catalog", "request",
        [](const auto& q) { return as_value(download_catalog(q)); }, false);
    with_record<DownloadBatchTransport>(r, "tresmill_download_batch", "request",
        [](const auto& q) { return as_value(download_batch(q)); }, false);
    with_record<ThirdLifecycleQueryRequest>(r, "tresmill_third_lifecycle_projection", "request",
        [](const auto& q) { return as_value(third_lifecycle_projection(q)); }, false);
    with_record<CreateDerivativeTransport>(r, "tresmill_create_derivative", "request",
        [](const auto& q) { return as_value(create_derivative(q)); }, false);
    with_record<PublishDerivativeTransport>(r, "tresmill_publish_derivative", "request",
        [](const auto& q) { return as_value(publish_derivative(q)); }, false);
    with_record<ThirdLifecycleContributionTransport>(r, "tresmill_third_lifecycle_contribution", "request",
        [](const auto& q) { return as_value(third_lifecycle_contribution(q)); }, false);
    with_record<tresmill_enterprise_admin::StorageReadinessObservation>(r, "tresmill_storage_readiness", "observation",
        [](const auto& o) -> Answer { return TresmillAdminRuntime::storage_readiness(o); }, false);

    // Remote appliance administration: blocking network calls.
    using remote_admin::RemoteAdminClientConfig;
    r.add_blocking("remote_admin_health", [](const CommandArgs& args) -> Answer {
        auto config = record_arg<RemoteAdminClientConfig>("remote_admin_health", args, "config");
        auto session = args.text("sessionId");
        if (!config) return std::unexpected(config.error());
        if (!session) return std::unexpected(session.error());
        return remote(remote_admin::remote_admin_health(std::move(*config), std::move(*session)));
    });
    r.add_blocking("remote_admin_execute", [](const CommandArgs& args) -> Answer {
        auto config = record_arg<RemoteAdminClientConfig>("remote_admin_execute", args, "config");
        auto session = args.text("sessionId");
        auto request = record_arg<appliance_admin::AdminOperationRequest>("remote_admin_execute", args, "request");
        if (!config) return std::unexpected(config.error());
        if (!session) return std::unexpected(session.error());
        if (!request) return std::unexpected(request.error());
        return remote(remote_admin::remote_admin_execute(std::move(*config), std::move(*session), std::move(*request)));
    });
    r.add_blocking("remote_admin_reconcile", [](const CommandArgs& args) -> Answer {
        auto config = record_arg<RemoteAdminClientConfig>("remote_admin_reconcile", args, "config");
        auto session = args.text("sessionId");
        auto request_id = args.text("requestId");
        if (!config) return std::unexpected(config.error());
        if (!session) return std::unexpected(session.error());
        if (!request_id) return std::unexpected(request_id.error());
        return remote(remote_admin::remote_admin_reconcile(std::move(*config), std::move(*session), std::move(*request_id)));
    });
    r.add_blocking("remote_admin_health_from_profile", [](const CommandArgs& args) -> Answer {
        auto path = args.text("configPath");
        auto session = args.text("sessionId");
        if (!path) return std::unexpected(path.error());
        if (!session) return std::unexpected(session.error());
        return remote(remote_admin::remote_admin_health_from_profile(*path, std::move(*session)));
    });
    r.add_blocking("remote_admin_execute_from_profile", [](const CommandArgs& args) -> Answer {
        auto path = args.text("configPath");
        auto session = args.text("sessionId");
        auto request = record_arg<appliance_admin::AdminOperationRequest>("remote_admin_execute_from_profile", args, "request");
        if (!path) return std::unexpected(path.error());
        if (!session) return std::unexpected(session.error());
        if (!request) return std::unexpected(request.error());
        return remote(remote_admin::remote_admin_execute_from_profile(*path, std::move(*session), std::move(*request)));
    });
    r.add_blocking("remote_admin_reconcile_from_profile", [](const CommandArgs& args) -> Answer {
        auto path = args.text("configPath");
        auto session = args.text("sessionId");
        auto request_id = args.text("requestId");
        if (!path) return std::unexpected(path.error());
        if (!session) return std::unexpected(session.error());
        if (!request_id) return std::unexpected(request_id.error());
        return remote(remote_admin::remote_admin_reconcile_from_profile(*path, std::move(*session), std::move(*request_id)));
    });

    // The administrative console's sanitized support package, built in memory.
    with_record<support_package::SupportPackageRequest>(r, "admin_console_build_support_package", "request",
        [](const auto& q) -> Answer {
            auto package = support_package::build_support_package(q);
            if (!package) return std::unexpected(package.error());
            return as_value(*package);
        }, false);

    // Detection projections: typed input, no discovery, no provider call.
    with_record<ai_detect_v2::AiDetectV2EvaluationRequest>(r, "ai_detect_v2_evaluate", "request",
        [](const auto& q) { return detection(ai_detect_v2::ai_detect_v2_evaluate(q)); }, false);
    with_record<ai_detect_v2::AiDetectV2AssessmentRequest>(r, "ai_detect_v2_assess", "request",
        [](const auto& q) { return detection(ai_detect_v2::ai_detect_v2_assess(q)); }, false);
    with_record<ai_detect_v2::AiDetectV2PortableProjectionRequest>(r, "ai_detect_v2_project_portable", "request",
        [](const auto& q) { return detection(ai_detect_v2::ai_detect_v2_project_portable(q)); }, false);
    r.add("ai_detect_v2_rag_projection",
          [](const CommandArgs&) { return detection(ai_detect_v2::ai_detect_v2_rag_projection()); });
}

}  // namespace desktop::app
