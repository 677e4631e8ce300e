/*
 * Gives the application's pages their commands for intents, approvals, executions, user packs,
 * local work and source review. add_work_commands fills a command registry with handlers that read
 * their arguments, refuse bad input with a text, and pass a JSON payload or typed record on
 * through control_plane_request, a local client or the source review bridge. Composer requests
 * first pass through runtime selection, which ends in the same submission step as direct intents.
 * Local queries and plain preparations keep sessions in two process-wide stores, each guarded by
 * its own mutex. When the service reports such a session as gone, they drop it and try once more
 * under another.
 */
#include "app/work_commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "ai_settings_runtime/vertex_resolution.hpp"
#include "app/control_plane.hpp"
#include "app/record_args.hpp"
#include "app/requests.hpp"
#include "app/startup.hpp"
#include "desktop_native/report_opener.hpp"
#include "headless/domain/reuse_records.hpp"
#include "headless/domain/semantic_preparation.hpp"
#include "headless/domain/text_checks.hpp"
#include "headless/input_staging/requests.hpp"
#include "headless/ipc/client.hpp"
#include "headless/ipc/user_pack_lifecycle.hpp"
#include "headless/product_asset/correlation.hpp"
#include "headless/public_projection/selection.hpp"
#include "headless/service/answers.hpp"
#include "headless/service/gui_intent_request.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/service/invocation/reuse_requests.hpp"
#include "headless/service/invocation/review_requests.hpp"
#include "json/record.hpp"
#include "source_review_bridge/bridge.hpp"

namespace desktop::app {

namespace {

using shell::Answer;
using shell::CommandArgs;
namespace inv = headless::service::invocation;
namespace review = vandr_source_review_bridge;

constexpr std::string_view ORIGIN = "VANDR_GUI";
// Serves both session stores: the shared read slot and the sessions kept for preparations. Both
// compare with >=, so a session is reused at 239 s and replaced at 240 s.
constexpr auto READ_CONTEXT_RENEWAL = std::chrono::seconds(240);

// True for an empty text too, since all_of holds over nothing. Only the space and the ASCII
// controls from tab to carriage return count, so a UTF-8 no-break space is not blank. The unsigned
// char parameter keeps bytes above 0x7F from comparing as negative numbers.
bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Yields the unexpected value rather than a finished Answer, so the same helper serves every
// function here whose error type is a string, such as intent_submission_from_request.
std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

// The elements of an initializer list are const, so each value is copied into the object even when
// the caller moved it into the list. With a repeated key the last value stays.
json::Value object_of(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Object o;
    for (const auto& [k, v] : members) o.insert_or_assign(k, v);
    return json::Value(std::move(o));
}

// The local-operation shape: endpoint, client, the request written as JSON,
// one local request, its value or the client's error text.
template <class T>
Answer local_call(std::string_view command, const T& request) {
    // The client comes before the payload, so when both would fail the caller sees the client's
    // error.
    auto client = control_plane_client();
    if (!client) return refuse(client.error());
    auto payload = request_value(request);
    if (!payload) return refuse(payload.error());
    auto r = client->local_request(command, std::move(*payload));
    if (!r) return refuse(control_plane_failure(r.error()));
    return std::move(*r);
}

// A source-review row: its one `request` read, then handed with the local
// client to the source review bridge.
template <class T>
void add_review_row(shell::CommandRegistry& r, std::string name,
                    review::Result<json::Value> (*send)(const review::Client&, const T&), bool blocking = false) {
    // The handler outlives this call, so it captures its own copy of the name. That copy is made
    // before the parameter is moved into the registry below.
    auto handler = [name, send](const CommandArgs& a) -> Answer {
        // The record is decoded before a client is made, so a malformed request is refused with
        // its own error whether or not a client can be had.
        auto req = record_arg<T>(name, a, "request");
        if (!req) return refuse(req.error());
        auto client = control_plane_client();
        if (!client) return refuse(client.error());
        return headless::ipc::naming_socket(*client, send(*client, *req));
    };
    // add_concurrent is for a row whose send may wait for long; the execute row is the one that
    // asks for it. The other rows take the default and go through add.
    if (blocking) r.add_concurrent(std::move(name), handler);
    else r.add(std::move(name), handler);
}

// ---- intents ----------------------------------------------------------------------------

std::expected<IntentSubmission, std::string> intent_submission_from_request(GuiIntentRequest req) {
    // Checked here as well as in submit_composer_request because direct intents reach this
    // function without passing through the composer path.
    if (headless::domain::is_blank(req.raw_request)) return refuse("VANDR_INTENT_EMPTY: an explicit request is required");
    std::error_code ec;
    // The error_code overload turns an unreadable or deleted working directory into a refusal
    // instead of a filesystem exception. The directory is that of this process; the request has no
    // say in it.
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return refuse(ec.message());
    IntentSubmission s;
    // The source, and the execution mode below, are fixed here and not copied from the request, so
    // a submission built here goes out as a managed launch from the GUI whatever the page sent.
    s.source = headless::domain::IntentSource::VandrGui;
    s.raw_request = std::move(req.raw_request);
    s.runtime_id = std::move(req.runtime_id);
    s.actor_id = std::move(req.actor_id);
    s.working_directory = std::move(cwd);
    s.requested_capabilities = std::move(req.requested_capabilities);
    s.execution_mode = headless::domain::ExecutionMode::ManagedLaunch;
    s.executor_binding = std::move(req.executor_binding);
    s.runtime_selection = std::move(req.runtime_selection);
    s.semantic_intent = std::move(req.semantic_intent);
    s.execution_intelligence = std::move(req.execution_intelligence);
    s.input_materials = std::move(req.input_materials);
    s.user_pack_selection = std::move(req.user_pack_selection);
    return s;
}

// The last step shared by direct and composer intents. The command is a parameter because
// "intent.submit" and "intent.submit.product_asset_required" carry the same payload and differ
// only in name.
Answer send_submission(std::string_view command, GuiIntentRequest req) {
    auto submission = intent_submission_from_request(std::move(req));
    if (!submission) return refuse(submission.error());
    auto payload = request_value(*submission);
    if (!payload) return refuse(payload.error());
    return control_plane_request(command, std::move(*payload));
}

// Binds the composer's runtime: a public selection first, an explicit one
// next, else the Vertex AI binding the person approved in the portable
// runtime store, else the local default runtime without an executor binding.
Answer submit_composer_request(ComposerIntentRequest req, std::string_view command) {
    // Comes before any runtime is resolved, so an empty request is refused without reading the
    // application's data directory.
    if (headless::domain::is_blank(req.raw_request)) return refuse("VANDR_INTENT_EMPTY: an explicit request is required");
    GuiIntentRequest g;
    // Stays in place for both kinds of selection, which travel in runtime_selection beside it.
    // Only the Vertex branch below overwrites it.
    g.runtime_id = "codex.local";
    g.requested_capabilities = std::move(req.requested_capabilities);
    // When a request carries both selections, the public one wins and the explicit one is not
    // looked at. A public selection that fails to resolve ends the submission; it does not fall
    // through to the next choice.
    if (req.public_runtime_selection) {
        auto resolved = public_projection::resolve_public_runtime_selection_request(std::move(*req.public_runtime_selection));
        if (!resolved) return refuse(resolved.error());
        g.runtime_selection = std::move(*resolved);
    } else if (req.runtime_selection) {
        g.runtime_selection = std::move(req.runtime_selection);
    } else {
        auto dir = resolve_app_data_dir(DESKTOP_APPLICATION_ID);
        if (!dir) return refuse(dir.error());
        // The resolver reads raw_request, so that text must still be in req here. Moving it into g
        // before this point would hand the resolver a moved-from string.
        auto vertex = ai_settings_runtime::resolve_user_approved_vertex_binding(*dir, req.raw_request);
        if (!vertex) return refuse(vertex.error());
        g.runtime_id = std::move(vertex->selected_runtime_id);
        g.executor_binding = std::move(vertex->composer_binding);
    }
    // A chosen runtime or an executor binding needs the text capability, so it is added once if
    // the page left it out: an empty list becomes {GenerateText}, and a list that already has it
    // stays as it is. Without selection and binding the list goes out as requested.
    if (g.runtime_selection || g.executor_binding) {
        const auto text = headless::domain::RequestedCapability::GenerateText;
        if (std::find(g.requested_capabilities.begin(), g.requested_capabilities.end(), text) ==
            g.requested_capabilities.end())
            g.requested_capabilities.push_back(text);
    }
    g.raw_request = std::move(req.raw_request);
    g.actor_id = std::move(req.actor_id);
    g.semantic_intent = std::move(req.semantic_intent);
    g.execution_intelligence = std::move(req.execution_intelligence);
    g.user_pack_selection = std::move(req.user_pack_selection);
    g.input_materials = std::move(req.input_materials);
    return send_submission(command, std::move(g));
}

Answer prepare_semantic_intent(ComposerSemanticPreparationRequest req) {
    headless::domain::SemanticPreparationRequest out;
    // The same precedence as in submit_composer_request, but without its last step: with no public
    // selection the explicit field is passed on as it stands, and the approved Vertex binding is
    // not consulted.
    if (req.public_runtime_selection) {
        auto resolved = public_projection::resolve_public_runtime_selection_request(std::move(*req.public_runtime_selection));
        if (!resolved) return refuse(resolved.error());
        out.runtime_selection = std::move(*resolved);
    } else {
        out.runtime_selection = std::move(req.runtime_selection);
    }
    out.raw_request = std::move(req.raw_request);
    out.actor_id = std::move(req.actor_id);
    out.workspace_id = std::move(req.workspace_id);
    out.workspace_revision = req.workspace_revision;
    out.input_materials = std::move(req.input_materials);
    out.pack_domain_selection = std::move(req.pack_domain_selection);
    out.user_pack_selection = std::move(req.user_pack_selection);
    auto payload = request_value(out);
    if (!payload) return refuse(payload.error());
    return control_plane_request("intent.semantic.prepare", std::move(*payload));
}

// ---- local work ---------------------------------------------------------------------------

struct ReadContext {
    // Guards slot and stays held while a new context is opened, so queries arriving together wait
    // for one opening and then share its session instead of opening one each.
    std::mutex mutex;
    // The time is read just before the context is requested, so the age counted against the
    // renewal limit includes the time the opening took.
    std::optional<std::pair<std::chrono::steady_clock::time_point, inv::HeadlessInvocation>> slot;
};

ReadContext& read_context() {
    // A function-local static is initialised once, even when several threads arrive first
    // together, and then lives for the rest of the process.
    static ReadContext context;
    return context;
}

// The service refuses a session it no longer holds: a restarted service
// knows none of the old ones, and one whose time ran out (a machine that
// slept stops the steady clock, not the service's) is gone too. Nothing was
// read under it, so the context is dropped and the read is made anew.
bool session_gone(const headless::domain::ControlPlaneError& e) {
    // The kind is tested first, so a transport or other failure whose text happens to mention a
    // session does not cause a retry.
    if (e.kind != headless::domain::ControlPlaneErrorKind::Security) return false;
    for (std::string_view reason : {"LOCAL_SESSION_UNKNOWN:", "LOCAL_SESSION_EXPIRED:"}) {
        // The detail must begin with the security code, then ": ", then the reason with its own
        // colon. The colon keeps a longer code that merely starts the same from matching, and
        // starts_with ignores a reason quoted later in the text.
        const std::string prefix = std::string(headless::service::CODE_SECURITY_REJECTED) + ": " + std::string(reason);
        if (e.detail.starts_with(prefix)) return true;
    }
    return false;
}

// The slot's context, opened anew when it is missing or 240 s old; `stale`
// is the context a refused read used, which is dropped unless another
// query has renewed the slot meanwhile.
std::expected<inv::HeadlessInvocation, headless::domain::ControlPlaneError> read_invocation(
    const headless::ipc::ControlPlaneClient& client, const inv::HeadlessInvocation* stale) {
    ReadContext& rc = read_context();
    std::lock_guard lock(rc.mutex);
    // Comparing sessions protects a renewal made by another query. Say A and B are both refused
    // under s1: A clears the slot and opens s2, then B arrives with s1 as stale, finds s2 in the
    // slot and uses it instead of dropping it.
    if (stale != nullptr && rc.slot && rc.slot->second.session == stale->session) rc.slot.reset();
    const auto now = std::chrono::steady_clock::now();
    if (!rc.slot || now - rc.slot->first >= READ_CONTEXT_RENEWAL) {
        auto fresh = client.local_context(ORIGIN, "CREATE_AUDIT_ARTIFACT", "gui-inspection");
        // A failed opening leaves the slot as it was, empty or too old, so the next query tries to
        // open one again.
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        rc.slot.emplace(now, std::move(*fresh));
    }
    // Returned by value: the caller goes on using its copy after the lock is released, when
    // another query may already have replaced the slot.
    return rc.slot->second;
}

// The invocations plain preparations went out under, by idempotency key:
// the page sends a preparation whose answer was lost again under the same
// key, and it goes under the same session, where the service answers it
// with the plan it recorded rather than preparing a second one. Kept while
// the session is young enough to carry it, and a few at most.
struct PreparationSessions {
    std::mutex mutex;
    // std::less<> allows lookups with a string_view without building a string for the key. The
    // time is that of the session's opening and decides both expiry and which entry is evicted
    // first.
    std::map<std::string, std::pair<std::chrono::steady_clock::time_point, inv::HeadlessInvocation>, std::less<>> by_key;
};
// The limit is applied just before an insertion: with 16 entries held, the oldest goes and the new
// one brings the count back to 16.
constexpr std::size_t MAX_KEPT_PREPARATIONS = 16;

PreparationSessions& preparation_sessions() {
    static PreparationSessions sessions;
    return sessions;
}

// The invocation a preparation under `key` went out under (`kept`), else
// one of a session opened now, kept under that key.
struct PreparationInvocation {
    inv::HeadlessInvocation invocation;
    // Tells prepare_plain whether a refused session was an old one, which is worth replacing, or
    // one opened for this very attempt, which is not.
    bool kept = false;
};

std::expected<PreparationInvocation, headless::domain::ControlPlaneError> preparation_invocation(
    const headless::ipc::ControlPlaneClient& client, std::string_view operation_id, std::string_view key) {
    PreparationSessions& kept = preparation_sessions();
    const auto now = std::chrono::steady_clock::now();
    {
        // The lock covers only the lookup and is released before the service is called, so a slow
        // opening does not hold up preparations under other keys. Two calls with the same new key
        // may therefore both open a session, and the one stored last stays.
        std::lock_guard lock(kept.mutex);
        // Expired entries go before the lookup, so the search below cannot return a session that
        // has reached the renewal limit.
        std::erase_if(kept.by_key, [&](const auto& e) { return now - e.second.first >= READ_CONTEXT_RENEWAL; });
        // The operation must match as well as the key. The same key with another operation_id gets
        // a new session, which then replaces the entry.
        if (auto it = kept.by_key.find(key); it != kept.by_key.end() && it->second.second.operation_id == operation_id)
            return PreparationInvocation{it->second.second, true};
    }
    auto fresh = client.local_context(ORIGIN, operation_id, key);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    std::lock_guard lock(kept.mutex);
    // The oldest opening time goes first. The map cannot be empty here, so min_element returns an
    // element that may be erased.
    if (kept.by_key.size() >= MAX_KEPT_PREPARATIONS)
        kept.by_key.erase(std::min_element(kept.by_key.begin(), kept.by_key.end(),
                                           [](const auto& a, const auto& b) { return a.second.first < b.second.first; }));
    // The map takes a copy because the invocation itself is moved into the return value on the
    // next line. `now` was read before the opening, so the entry's age is not understated.
    kept.by_key.insert_or_assign(std::string(key), std::pair{now, *fresh});
    return PreparationInvocation{std::move(*fresh), false};
}

// Drops what is kept under `key`; given a session, only while it is still
// that one (another preparation under the key may have renewed it).
void forget_preparation(std::string_view key, const std::string* session = nullptr) {
    PreparationSessions& kept = preparation_sessions();
    std::lock_guard lock(kept.mutex);
    // Without a session the entry goes whatever it holds. With one, an entry already renewed by
    // another call stays: forgetting s1 leaves an entry that now holds s2.
    if (auto it = kept.by_key.find(key);
        it != kept.by_key.end() && (session == nullptr || it->second.second.session == *session))
        kept.by_key.erase(it);
}

// A plain preparation under the session kept for its key. One the service
// no longer holds (a restarted service, or one whose time ran out by the
// service's clock while a sleeping machine held this one's steady clock)
// takes up nothing: nothing can go on under it, so it is dropped and the
// preparation goes once under a new session, as a read does.
Answer prepare_plain(const LocalComposerRequest& req) {
    auto client = control_plane_client();
    if (!client) return refuse(client.error());
    // `renewed` becomes true only through the continue below, so it marks the second pass. A kept
    // session that is gone leads to one more attempt; if that is refused too, the error is
    // returned, even when the second session was again a kept one.
    for (bool renewed = false;; renewed = true) {
        auto kept = preparation_invocation(*client, req.operation_id, req.idempotency_key);
        if (!kept) return refuse(control_plane_failure(kept.error()));
        auto prepared = client->prepare_local_operation(kept->invocation, req.raw_intent, req.requested_capabilities);
        if (!prepared) {
            // Any other failure, a lost answer included, leaves the entry in place. That is what
            // lets a resend under the same key go out under the same session.
            if (!session_gone(prepared.error())) return refuse(control_plane_failure(prepared.error()));
            forget_preparation(req.idempotency_key, &kept->invocation.session);
            // One new session per press at most: a session opened for it
            // that is refused too has another reason, shown as it is.
            if (!kept->kept || renewed) return refuse(control_plane_failure(prepared.error()));
            continue;
        }
        // The answer has arrived, so there is nothing left to resend. A later preparation under
        // this key opens a new session instead of meeting the plan recorded under this one.
        forget_preparation(req.idempotency_key);
        auto plan = as_value(prepared->first);
        if (!plan) return refuse(plan.error());
        auto invocation = as_value(prepared->second);
        if (!invocation) return refuse(invocation.error());
        // The invocation is returned beside the plan because execution is a separate command,
        // which takes an `invocation` record from the page.
        return object_of({{"invocation", std::move(*invocation)}, {"plan", std::move(*plan)}});
    }
}

}  // namespace

// With no work_id or report_revision the query goes out with that field unset. Both are copied
// into each query, not moved, since the loop may need them a second time.
Answer query_local_work(std::optional<std::string> work_id, std::optional<std::uint64_t> report_revision) {
    auto client = control_plane_client();
    if (!client) return refuse(client.error());
    // Empty on the first pass. Once set, it names the session read_invocation should drop and also
    // stops the loop, so a query sends at most two requests.
    std::optional<inv::HeadlessInvocation> refused;
    for (;;) {
        auto invocation = read_invocation(*client, refused ? &*refused : nullptr);
        if (!invocation) return refuse(control_plane_failure(invocation.error()));
        inv::LocalWorkQuery query{*invocation, work_id, report_revision, std::nullopt};
        auto payload = request_value(query);
        if (!payload) return refuse(payload.error());
        auto r = client->local_request("local.work.query", std::move(*payload));
        if (r) return std::move(*r);
        // One new context per query at most: a service that refuses a fresh
        // one too has another reason, and its answer is shown as it is.
        if (refused || !session_gone(r.error())) return refuse(control_plane_failure(r.error()));
        // The query above took a copy of the invocation, so the original is still whole and can be
        // moved here for the session comparison on the next pass.
        refused = std::move(*invocation);
    }
}

Answer open_report(std::string work_id, std::optional<std::uint64_t> report_revision, std::string_view format) {
    // The format is checked first, so an unknown one is refused without a query to the service.
    auto member = desktop_native::report_file_member(format);
    if (!member) return refuse(member.error());
    auto result = query_local_work(std::move(work_id), report_revision);
    // The error of query_local_work is already text for the caller, so it is passed on unchanged.
    if (!result) return result;
    return desktop_native::open_selected_report(*result, *member);
}

void add_work_commands(shell::CommandRegistry& r) {
    using Args = const CommandArgs&;
    using Cmd = std::string_view;

    // Intents.
    r.add("headless_control_plane_submit_intent", [](Args a) -> Answer {
        auto req = record_arg<GuiIntentRequest>("headless_control_plane_submit_intent", a, "request");
        if (!req) return refuse(req.error());
        return send_submission("intent.submit", std::move(*req));
    });
    for (auto [name, command] : {std::pair<Cmd, Cmd>{"headless_control_plane_submit_composer_intent", "intent.submit"},
                                 {"headless_control_plane_submit_product_asset_intent",
                                  "intent.submit.product_asset_required"}}) {
        // The handlers outlive the loop, but name and command are views of string literals, so
        // capturing the views by value is enough. The same holds for the other command tables
        // below.
        r.add(std::string(name), [name, command](Args a) -> Answer {
            auto req = record_arg<ComposerIntentRequest>(name, a, "request");
            if (!req) return refuse(req.error());
            return submit_composer_request(std::move(*req), command);
        });
    }
    r.add("headless_control_plane_prepare_semantic_intent", [](Args a) -> Answer {
        auto req = record_arg<ComposerSemanticPreparationRequest>(
            "headless_control_plane_prepare_semantic_intent", a, "request");
        if (!req) return refuse(req.error());
        return prepare_semantic_intent(std::move(*req));
    });

    // Approval and execution steps.
    r.add("headless_control_plane_decide_approval", [](Args a) -> Answer {
        auto id = a.text("approvalId");
        if (!id) return refuse(id.error());
        auto decision = a.text("decision");
        if (!decision) return refuse(decision.error());
        // The match is exact and case-sensitive: "grant" is refused here and no request is sent.
        if (*decision != "GRANT" && *decision != "REJECT")
            return refuse("VANDR_APPROVAL_DECISION_INVALID: expected GRANT or REJECT");
        return control_plane_request("approval.decide", object_of({{"approval_id", *id}, {"decision", *decision}}));
    });
    r.add("headless_control_plane_reserve_execution", [](Args a) -> Answer {
        auto id = a.text("workId");
        if (!id) return refuse(id.error());
        return control_plane_request("execution.reserve", object_of({{"work_id", *id}}));
    });
    r.add("headless_control_plane_invoke_executor", [](Args a) -> Answer {
        auto id = a.text("executionId");
        if (!id) return refuse(id.error());
        // An id of spaces alone is refused here, before the service is asked to run anything.
        if (blank(*id)) return refuse("VANDR_EXECUTION_ID_EMPTY: an execution identity is required");
        return control_plane_request("executor.invoke", object_of({{"execution_id", *id}}));
    });
    r.add("headless_control_plane_review_executor", [](Args a) -> Answer {
        auto id = a.text("executionId");
        if (!id) return refuse(id.error());
        auto decision = a.text("decision");
        if (!decision) return refuse(decision.error());
        auto reviewer = a.text("reviewerIdentity");
        if (!reviewer) return refuse(reviewer.error());
        // The identities are checked before the decision, so a request with a blank reviewer and
        // an unknown decision gets the identity error.
        if (blank(*id) || blank(*reviewer))
            return refuse("VANDR_EXECUTOR_REVIEW_IDENTITY_EMPTY: execution and reviewer identities are required");
        if (*decision != "ACCEPT_FOR_RECEIPT" && *decision != "REJECT")
            return refuse("VANDR_EXECUTOR_REVIEW_DECISION_INVALID: expected ACCEPT_FOR_RECEIPT or REJECT");
        return control_plane_request("executor.review", object_of({{"decision", *decision},
                                                                   {"execution_id", *id},
                                                                   {"reviewer_identity", *reviewer}}));
    });
    r.add("headless_control_plane_record_validation", [](Args a) -> Answer {
        auto id = a.text("executionId");
        if (!id) return refuse(id.error());
        auto disposition = a.text("disposition");
        if (!disposition) return refuse(disposition.error());
        auto refs = a.text_array("evidenceReferences");
        if (!refs) return refuse(refs.error());
        // An empty evidence list is refused for each disposition, FAILED and BLOCKED included, and
        // before the disposition itself is checked.
        if (blank(*id) || refs->empty())
            return refuse("VANDR_VALIDATION_EVIDENCE_REQUIRED: execution and evidence references are required");
        if (*disposition != "PASSED" && *disposition != "FAILED" && *disposition != "BLOCKED")
            return refuse("VANDR_VALIDATION_DISPOSITION_INVALID: expected PASSED, FAILED, or BLOCKED");
        json::Array list;
        for (auto& s : *refs) list.push_back(json::Value(s));
        return control_plane_request("validation.record", object_of({{"disposition", *disposition},
                                                                     {"evidence_references", json::Value(list)},
                                                                     {"execution_id", *id}}));
    });
    r.add("headless_control_plane_projection", [](Args a) -> Answer {
        auto since = a.u64("since");
        if (!since) return refuse(since.error());
        return control_plane_request("projection.get", object_of({{"since", *since}}));
    });
    r.add("headless_control_plane_pack_domain_options", [](Args a) -> Answer {
        auto req = record_arg<headless::domain::PackDomainOptionsRequest>(
            "headless_control_plane_pack_domain_options", a, "request");
        if (!req) return refuse(req.error());
        auto payload = request_value(*req);
        if (!payload) return refuse(payload.error());
        return control_plane_request("pack.domain.options", std::move(*payload));
    });
    r.add("headless_control_plane_register_product_asset", [](Args a) -> Answer {
        auto req = record_arg<headless::product_asset::ProductAssetRegistrationRequest>(
            "headless_control_plane_register_product_asset", a, "request");
        if (!req) return refuse(req.error());
        auto payload = request_value(*req);
        if (!payload) return refuse(payload.error());
        return control_plane_request("tresmill.product_asset.register", std::move(*payload));
    });
    // Registered with add_text because the page receives serialised text, not a JSON value.
    r.add_text("canonical_public_projection", [](Args) -> shell::TextAnswer {
        auto answer = control_plane_request("release.public_projection.get", json::Object{});
        if (!answer) return std::unexpected(std::move(answer.error()));
        // The answer is read into the typed projection and written out again, so the text comes
        // from the known type and not straight from the service. A mismatch gives one fixed code,
        // without the decoder's detail.
        auto decoded = json::from_value<public_projection::PublicProjection>(std::move(*answer));
        if (!decoded) return std::unexpected(std::string("VANDR_PUBLIC_PROJECTION_DECODE_FAILED"));
        return as_text(*decoded);
    });

    // User packs over the envelope call.
    for (auto [name, command] : {std::pair<Cmd, Cmd>{"headless_control_plane_register_user_pack",
                                                     "reuse.user_pack.register"},
                                 {"headless_control_plane_index_user_pack", "reuse.user_pack.index"},
                                 {"headless_control_plane_supersede_user_pack", "reuse.user_pack.supersede"},
                                 {"headless_control_plane_revoke_user_pack", "reuse.user_pack.revoke"}}) {
        // The four lifecycle commands share one envelope type and differ only in the command they
        // send, so a new one of that shape needs only a row in the table.
        r.add(std::string(name), [name, command](Args a) -> Answer {
            auto req = record_arg<headless::ipc::UserPackLifecycleCommandEnvelope>(name, a, "request");
            if (!req) return refuse(req.error());
            auto payload = request_value(*req);
            if (!payload) return refuse(payload.error());
            return control_plane_request(command, std::move(*payload));
        });
    }
    r.add("headless_control_plane_resolve_user_pack", [](Args a) -> Answer {
        auto id = a.text("workId");
        if (!id) return refuse(id.error());
        return control_plane_request("reuse.user_pack.resolve", object_of({{"work_id", *id}}));
    });
    r.add("headless_control_plane_form_user_pack", [](Args a) -> Answer {
        auto id = a.text("distillationId");
        if (!id) return refuse(id.error());
        return control_plane_request("reuse.user_pack.form", object_of({{"distillation_id", *id}}));
    });
    r.add("headless_control_plane_distill_validated_execution", [](Args a) -> Answer {
        auto id = a.text("executionId");
        if (!id) return refuse(id.error());
        auto req = record_arg<headless::domain::DistillationRequest>(
            "headless_control_plane_distill_validated_execution", a, "request");
        if (!req) return refuse(req.error());
        // The record is converted on its own first, because it travels as the "request" member
        // beside execution_id and not as the whole payload.
        auto nested = request_value(*req);
        if (!nested) return refuse(nested.error());
        return control_plane_request("reuse.distillation.create",
                                     object_of({{"execution_id", *id}, {"request", std::move(*nested)}}));
    });
    r.add("headless_control_plane_consume_local_pack", [](Args a) -> Answer {
        auto id = a.text("executionId");
        if (!id) return refuse(id.error());
        return control_plane_request("execution.local_pack.consume", object_of({{"execution_id", *id}}));
    });

    // Local work.
    r.add("headless_control_plane_prepare_local_work", [](Args a) -> Answer {
        auto req = record_arg<LocalComposerRequest>("headless_control_plane_prepare_local_work", a, "request");
        if (!req) return refuse(req.error());
        return prepare_plain(*req);
    });
    r.add("headless_control_plane_execute_local_work", [](Args a) -> Answer {
        // The session comes from the page inside the invocation. Neither the read slot nor the
        // kept preparations are consulted, and a session that is gone is reported without a retry.
        auto invocation = record_arg<inv::HeadlessInvocation>(
            "headless_control_plane_execute_local_work", a, "invocation");
        if (!invocation) return refuse(invocation.error());
        auto client = control_plane_client();
        if (!client) return refuse(client.error());
        auto r = client->execute_prepared_local_operation(std::move(*invocation));
        if (!r) return refuse(control_plane_failure(r.error()));
        return std::move(*r);
    });
    r.add("headless_control_plane_query_local_work", [](Args a) -> Answer {
        auto work = a.optional_text("workId");
        // Two layers: the outer result fails on an argument that cannot be read, and the inner
        // optional is empty when the page gave none. Only the first is refused.
        if (!work) return refuse(work.error());
        auto revision = a.optional_u64("reportRevision");
        if (!revision) return refuse(revision.error());
        return query_local_work(std::move(*work), *revision);
    });
    r.add("headless_control_plane_open_report", [](Args a) -> Answer {
        auto work = a.text("workId");
        if (!work) return refuse(work.error());
        auto revision = a.optional_u64("reportRevision");
        if (!revision) return refuse(revision.error());
        auto format = a.text("format");
        if (!format) return refuse(format.error());
        return open_report(std::move(*work), *revision, *format);
    });

    // Local source review: the road the pack builder takes too.
    r.add("local_source_review_open_session", [](Args a) -> Answer {
        // Takes a bare key and not a `request` record, so this row cannot go through
        // add_review_row.
        auto key = a.text("idempotencyKey");
        if (!key) return refuse(key.error());
        auto client = control_plane_client();
        if (!client) return refuse(client.error());
        return headless::ipc::naming_socket(*client, review::open_session(*client, *key));
    });
    add_review_row<headless::input_staging::LocalInputStageRequest>(r, "local_source_review_stage_inputs",
                                                                    review::stage_inputs);
    // The runtime is resolved before the endpoint is read: a selection that
    // cannot be resolved is refused with its own code even without a service.
    r.add("local_source_review_prepare", [](Args a) -> Answer {
        auto req = record_arg<review::SourceReviewPlanRequest>("local_source_review_prepare", a, "request");
        if (!req) return refuse(req.error());
        auto plan = review::plan_request(*req);
        if (!plan) return refuse(plan.error());
        auto client = control_plane_client();
        if (!client) return refuse(client.error());
        return headless::ipc::naming_socket(*client, review::prepare(*client, *plan));
    });
    add_review_row<inv::LocalWorkSubmitRequest>(r, "local_source_review_submit", review::submit);
    add_review_row<inv::LocalApprovalDecisionRequest>(r, "local_source_review_approval_decide",
                                                      review::approval_decide);
    // Waits up to the local model's answer time, so it runs off the window
    // thread and on a thread of its own: nothing else waits behind it.
    add_review_row<inv::LocalWorkExecuteRequest>(r, "local_source_review_execute", review::execute, true);
    // A validation waits up to its 65 seconds: two under way at most.
    r.limit({"local_source_review_execute"}, 2);
    add_review_row<inv::LocalWorkReuseRequest>(r, "local_source_review_reuse_form", review::reuse_form);
    for (auto [name, command] : {std::pair<Cmd, Cmd>{"local_source_review_register", "local.user-pack.register"},
                                 {"local_source_review_index", "local.user-pack.index"}}) {
        // These two go through local_call and not the source review bridge, so their failures are
        // worded by control_plane_failure.
        r.add(std::string(name), [name, command](Args a) -> Answer {
            auto req = record_arg<inv::LocalUserPackLifecycleRequest>(name, a, "request");
            if (!req) return refuse(req.error());
            return local_call(command, *req);
        });
    }
}

}  // namespace desktop::app
