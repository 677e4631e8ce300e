// The handler table. Every network exchange runs on the shell's worker so the
// window stays responsive; the worker is serialized, so calls keep their order.
#include "commands.hpp"

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "customer_access/builder_requests.hpp"
#include "desktop_native/report_opener.hpp"
#include "json/reader.hpp"
#include "source_review_bridge/bridge.hpp"

namespace pack_builder {
namespace {

namespace bridge = vandr_source_review_bridge;
namespace inv = headless::service::invocation;
using customer_access::CustomerAccessOperation;
using customer_access::operation;
using desktop::shell::Answer;
using desktop::shell::CommandArgs;

// The key is named before the command, the reverse of the parameter order. Both are string_view,
// so swapped arguments would compile and give a misleading text. For command
// `builder_open_safari_passkey` and key `url` the result starts "invalid args `url` for command
// `builder_open_safari_passkey`: ".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(detail);
}

// Does no type check, so a JSON null comes back as a value like any other; the work query relies
// on that to tell null from a string. A failed lookup is worded here, once, for the readers built
// on top.
std::expected<json::Value, std::string> arg(const CommandArgs& args, std::string_view command, std::string_view key) {
    auto v = args.value(key);
    if (!v) return std::unexpected(invalid_args(command, key, v.error()));
    return std::move(*v);
}

// Takes a JSON string and nothing else: null or a number is refused rather than converted, while
// an empty string passes through. An error from arg already names command and key, so it is
// returned as it is and not wrapped a second time.
std::expected<std::string, std::string> text_arg(const CommandArgs& args, std::string_view command,
                                                 std::string_view key) {
    auto v = arg(args, command, key);
    if (!v) return std::unexpected(v.error());
    if (!v->is_string())
        return std::unexpected(invalid_args(command, key, "invalid type: " + json::describe_value(*v) +
                                                              ", expected a string"));
    return v->as_string();
}

// The decoded record belongs to the caller, which is why handlers may move it, or single fields,
// into a remote request. A lookup failure and a decode failure both reach the page in the
// invalid_args form.
template <class T>
std::expected<T, std::string> record_arg(const CommandArgs& args, std::string_view command, std::string_view key) {
    auto v = arg(args, command, key);
    if (!v) return std::unexpected(v.error());
    auto record = json::from_value<T>(std::move(*v));
    if (!record) return std::unexpected(invalid_args(command, key, record.error().to_string()));
    return std::move(*record);
}

// The route choice every two-road body makes before building its request.
enum class Route { Local, Remote };
// Handlers call this when they run, not when they are registered, so the table can be built
// without an endpoint; a null pointer then becomes an error answer instead of a dereference.
std::expected<Route, std::string> route(const EndpointState& state) {
    const ControlPlaneEndpoint* endpoint = state.control_plane.get();
    if (!endpoint) return std::unexpected(std::string("CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED"));
    return endpoint->is_remote() ? Route::Remote : Route::Local;
}

// A command whose one argument `request` is a record T, with a local bridge
// operation and a remote operation at variant index I.
template <class T, std::size_t I>
desktop::shell::SyncHandler request_command(const EndpointState& state, std::string name,
                                            bridge::Result<json::Value> (*local)(const bridge::Client&, const T&)) {
    // The handler outlives this call, so it owns a copy of the name, but it holds the state by
    // reference: the state must live as long as the registry. The argument is decoded before the
    // route is read, so a malformed request is reported even when no endpoint is set.
    return [&state, name, local](const CommandArgs& args) -> Answer {
        auto request = record_arg<T>(args, name, "request");
        if (!request) return std::unexpected(request.error());
        auto r = route(state);
        if (!r) return std::unexpected(r.error());
        // The request is moved away here, which is sound because this branch returns; the local
        // call below still sees it whole.
        if (*r == Route::Remote) return state.remote_send(operation<I>(std::move(*request)));
        auto client = state.local_control_plane_client();
        if (!client) return std::unexpected(client.error());
        return headless::ipc::naming_socket(*client, local(*client, *request));
    };
}

// The service's work query for one work, or for the newest works without
// one, on the local route; the remote service answers none: `remote_refusal`.
Answer work_record(const EndpointState& state, std::optional<std::string> work_id, std::string_view remote_refusal,
                   std::optional<std::string> bundle_id = std::nullopt) {
    // The route is settled before a client is made, so a remote endpoint gets the caller's refusal
    // code without any local connection work. Each caller brings its own code: opening a report
    // answers CANONICAL_REPORT_NOT_AVAILABLE, the work query REMOTE_WORK_QUERY_NOT_AVAILABLE.
    auto route_taken = route(state);
    if (!route_taken) return std::unexpected(route_taken.error());
    if (*route_taken == Route::Remote) return std::unexpected(std::string(remote_refusal));
    auto client = state.local_control_plane_client();
    if (!client) return std::unexpected(client.error());
    auto answer = client->inspect_local_operation("VANDR_GUI", "CREATE_AUDIT_ARTIFACT", std::move(work_id), std::nullopt,
                                                  std::move(bundle_id));
    // This call fails with an error object, not a finished answer, so the text is made first and
    // then given to the client's own naming_socket.
    if (!answer) return std::unexpected(client->naming_socket(answer.error().to_string()));
    return std::move(*answer);
}

// Takes the expected itself so that the local bridge's result can be handed over unopened; the
// remote branch passes a plain record, which converts. Encoding can fail too, and its error is
// returned as text like the others.
Answer projection_answer(std::expected<public_projection::PublicProjection, std::string> record) {
    if (!record) return std::unexpected(record.error());
    auto value = json::to_value(*record);
    if (!value) return std::unexpected(value.error().to_string());
    return std::move(*value);
}

}  // namespace

// Most handlers follow one order: decode the arguments, read the route, then send remotely or call
// the bridge through a fresh local client, each failure ending the call with its text. The number
// in operation<N> is a position in the operation variant, so reordering that variant changes what
// is sent. The handlers keep a pointer or reference to the state, which must therefore outlive the
// returned registry.
desktop::shell::CommandRegistry builder_commands(const EndpointState& state, Launcher launcher) {
    desktop::shell::CommandRegistry r;
    const EndpointState* s = &state;

    // Health and projection take no arguments: anything the page passes is ignored.
    r.add_blocking("headless_control_plane_health", [s](const CommandArgs&) -> Answer {
        auto route_taken = route(*s);
        if (!route_taken) return std::unexpected(route_taken.error());
        if (*route_taken == Route::Remote) return s->remote_read(operation<0>());
        auto client = s->local_control_plane_client();
        if (!client) return std::unexpected(client.error());
        return headless::ipc::naming_socket(*client, bridge::health(*client));
    });
    r.add_blocking("canonical_public_projection", [s](const CommandArgs&) -> Answer {
        auto route_taken = route(*s);
        if (!route_taken) return std::unexpected(route_taken.error());
        if (*route_taken == Route::Remote) {
            auto result = s->remote_read(operation<1>());
            if (!result) return std::unexpected(result.error());
            // The remote answer is decoded into the typed record and encoded again, not passed
            // through, so both routes give the page the same encoding of the same type. A mismatch
            // yields one fixed code, and the decoder's detail is dropped.
            auto record = json::from_value<public_projection::PublicProjection>(std::move(*result));
            if (!record) return std::unexpected(std::string("VANDR_PUBLIC_PROJECTION_DECODE_FAILED"));
            return projection_answer(std::move(*record));
        }
        auto client = s->local_control_plane_client();
        if (!client) return std::unexpected(client.error());
        // projection_answer sits inside naming_socket, so a failed read and a failed encoding are
        // both treated as results of this client.
        return headless::ipc::naming_socket(*client, projection_answer(bridge::public_projection(*client)));
    });
    r.add_blocking("local_source_review_open_session", [s](const CommandArgs& args) -> Answer {
        auto key = text_arg(args, "local_source_review_open_session", "idempotencyKey");
        if (!key) return std::unexpected(key.error());
        auto route_taken = route(*s);
        if (!route_taken) return std::unexpected(route_taken.error());
        // The key given by the page goes unchanged down either route. The remote side takes the
        // whole state through a helper of its own, which is why this command does not use
        // request_command.
        if (*route_taken == Route::Remote) return remote_open_session(*s, *key);
        auto client = s->local_control_plane_client();
        if (!client) return std::unexpected(client.error());
        return headless::ipc::naming_socket(*client, bridge::open_session(*client, *key));
    });
    r.add_blocking("local_source_review_stage_inputs",
                   request_command<headless::input_staging::LocalInputStageRequest, 3>(
                       state, "local_source_review_stage_inputs", &bridge::stage_inputs));
    // request_command sends the same record type on both routes; here the remote route needs a
    // different one, so the handler is written out. The five fields are moved over by position,
    // and their order must match BuilderPlanRequest. The local route passes the request on
    // complete.
    r.add_blocking("local_source_review_prepare", [s](const CommandArgs& args) -> Answer {
        auto request = record_arg<bridge::SourceReviewPlanRequest>(args, "local_source_review_prepare", "request");
        if (!request) return std::unexpected(request.error());
        auto route_taken = route(*s);
        if (!route_taken) return std::unexpected(route_taken.error());
        if (*route_taken == Route::Remote) {
            // The remote service resolves the runtime itself.
            customer_access::BuilderPlanRequest plan{std::move(request->invocation), std::move(request->raw_intent),
                                                     std::move(request->staging_receipt_refs),
                                                     std::move(request->public_runtime_selection),
                                                     std::move(request->user_pack_selection)};
            return s->remote_send(operation<4>(std::move(plan)));
        }
        auto client = s->local_control_plane_client();
        if (!client) return std::unexpected(client.error());
        return headless::ipc::naming_socket(*client, bridge::prepare(*client, *request));
    });
    r.add_blocking("local_source_review_submit", request_command<inv::LocalWorkSubmitRequest, 5>(
                                                     state, "local_source_review_submit", &bridge::submit));
    r.add_blocking("local_source_review_approval_decide", [s](const CommandArgs& args) -> Answer {
        auto request =
            record_arg<inv::LocalApprovalDecisionRequest>(args, "local_source_review_approval_decide", "request");
        if (!request) return std::unexpected(request.error());
        auto route_taken = route(*s);
        if (!route_taken) return std::unexpected(route_taken.error());
        // The remote decision goes through a helper that needs the state as well as the request,
        // not through a single remote_send, so request_command does not fit here.
        if (*route_taken == Route::Remote) return remote_approval_decide(*s, *request);
        auto client = s->local_control_plane_client();
        if (!client) return std::unexpected(client.error());
        return headless::ipc::naming_socket(*client, bridge::approval_decide(*client, *request));
    });
    r.add_blocking("local_source_review_approval_begin", [s](const CommandArgs& args) -> Answer {
        auto request = record_arg<customer_access::BuilderApprovalChallengeRequest>(
            args, "local_source_review_approval_begin", "request");
        if (!request) return std::unexpected(request.error());
        // The route is not read: the challenge goes to remote_send whatever the endpoint is, and
        // remote_send decides the answer when it is not remote.
        return s->remote_send(operation<7>(std::move(*request)));
    });
    r.add_blocking("local_source_review_approval_complete", [s](const CommandArgs& args) -> Answer {
        auto request = record_arg<customer_access::BuilderApprovalCompleteRequest>(
            args, "local_source_review_approval_complete", "request");
        if (!request) return std::unexpected(request.error());
        // Like the begin step, this has no local branch.
        return s->remote_send(operation<8>(std::move(*request)));
    });
    // Up to 65 seconds for a change validation: never on the window's thread.
    r.add_blocking("local_source_review_execute", request_command<inv::LocalWorkExecuteRequest, 9>(
                                                      state, "local_source_review_execute", &bridge::execute));
    r.add_blocking("local_source_review_reuse_form", request_command<inv::LocalWorkReuseRequest, 10>(
                                                         state, "local_source_review_reuse_form", &bridge::reuse_form));

    // The final report the service wrote for a work, in the person's viewer.
    // The remote service keeps its reports to itself. The opener may keep
    // the viewer in the foreground: a thread of its own, never the worker.
    r.add_concurrent("local_source_review_open_report", [s](const CommandArgs& args) -> Answer {
        constexpr std::string_view name = "local_source_review_open_report";
        auto work = text_arg(args, name, "workId");
        if (!work) return std::unexpected(work.error());
        auto format = text_arg(args, name, "format");
        if (!format) return std::unexpected(format.error());
        // The format is resolved before the service is asked, so an unknown one is refused without
        // an exchange.
        auto member = desktop_native::report_file_member(*format);
        if (!member) return std::unexpected(member.error());
        // This handler runs off the worker, so its query can overlap a blocking command; nothing
        // orders the two.
        auto answer = work_record(*s, *work, "CANONICAL_REPORT_NOT_AVAILABLE");
        if (!answer) return answer;
        return desktop_native::open_selected_report(*answer, *member);
    });

    // What the service recorded for a work whose review broke off (the
    // service gone during an exchange): read before the next review starts;
    // with a null `workId`, the newest works (with `bundleId`, the newest
    // whose files all carry that bundle, however many others came since),
    // among which the page finds the last review run from a builder. The
    // remote service answers no work query.
    r.add_blocking("local_source_review_query", [s](const CommandArgs& args) -> Answer {
        constexpr std::string_view name = "local_source_review_query";
        // Read with arg and not text_arg, because null is a meaningful value here and text_arg
        // would refuse it.
        auto work = arg(args, name, "workId");
        if (!work) return std::unexpected(work.error());
        // Read before workId is examined, so an error in it ends the call even when a work is
        // named.
        auto bundle = args.optional_text("bundleId");
        if (!bundle) return std::unexpected(bundle.error());
        // The bundle counts only on this branch. With workId null and bundleId "b1" the query
        // carries no work and the bundle "b1"; with workId "w7" and the same bundleId it carries
        // "w7" alone. A workId of 7 is refused below.
        if (work->is_null()) return work_record(*s, std::nullopt, "REMOTE_WORK_QUERY_NOT_AVAILABLE", std::move(*bundle));
        if (!work->is_string())
            return std::unexpected(invalid_args(name, "workId", "invalid type: " + json::describe_value(*work) +
                                                                    ", expected a string or null"));
        return work_record(*s, work->as_string(), "REMOTE_WORK_QUERY_NOT_AVAILABLE");
    });

    r.add_blocking("builder_registration_begin", [s](const CommandArgs& args) -> Answer {
        auto target = text_arg(args, "builder_registration_begin", "targetBindingId");
        if (!target) return std::unexpected(target.error());
        // The three credential commands use credential_admin_send instead of remote_send and do
        // not read the route themselves.
        return s->credential_admin_send(operation<11>(customer_access::BuilderRegistrationBegin{std::move(*target)}));
    });
    r.add_blocking("builder_registration_complete", [s](const CommandArgs& args) -> Answer {
        constexpr std::string_view name = "builder_registration_complete";
        auto target = text_arg(args, name, "targetBindingId");
        if (!target) return std::unexpected(target.error());
        auto challenge = text_arg(args, name, "challenge");
        if (!challenge) return std::unexpected(challenge.error());
        // Nothing is sent until target, challenge and browser response have all been read; the
        // first that fails is the one reported.
        auto response =
            record_arg<headless::web_authn::registration::BrowserRegistrationResponse>(args, name, "browserResponse");
        if (!response) return std::unexpected(response.error());
        return s->credential_admin_send(operation<12>(customer_access::BuilderRegistrationComplete{
            std::move(*target), std::move(*challenge), std::move(*response)}));
    });
    r.add_blocking("builder_credential_revoke", [s](const CommandArgs& args) -> Answer {
        auto digest = text_arg(args, "builder_credential_revoke", "credentialIdSha256");
        if (!digest) return std::unexpected(digest.error());
        return s->credential_admin_send(operation<13>(customer_access::BuilderCredentialRevoke{std::move(*digest)}));
    });
    // The browser's opener holds its thread as long as it runs: never the worker's.
    r.add_concurrent("builder_open_safari_passkey", [launcher = std::move(launcher)](const CommandArgs& args) -> Answer {
        auto url = text_arg(args, "builder_open_safari_passkey", "url");
        if (!url) return std::unexpected(url.error());
        // The page supplies this URL, so it must pass the check before the launcher sees it; the
        // order of these two lines is what keeps other URLs from being opened.
        if (!is_passkey_launch_url(*url)) return std::unexpected(std::string("INVALID_PASSKEY_LAUNCH_URL"));
        if (auto opened = launcher(*url); !opened) return std::unexpected(opened.error());
        return json::Value(nullptr);
    });
    // One opener at a time: a page asking again gets a refusal, not a queue.
    r.limit({"builder_open_safari_passkey"}, 1);
    // The names given to limit must match the registered ones. Two reports may be opening at the
    // same time.
    r.limit({"local_source_review_open_report"}, 2);
    return r;
}

}  // namespace pack_builder
