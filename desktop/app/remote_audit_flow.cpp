// Every step opens the same way: the lock (a lock left by a step that ended
// abnormally refuses every later step), then the marker. A step that fails
// changes nothing in memory, except execute after its marker is written:
// from then on only a verified completion ends the outcome.
#include "app/remote_audit_flow.hpp"

#include <exception>
#include <expected>
#include <string_view>
#include <utility>

#include "app/startup.hpp"
#include "headless/domain/text_checks.hpp"

namespace desktop::app {
namespace {

namespace rt = remote_audit_runtime;
namespace ca = customer_access;
namespace inv = headless::service::invocation;
using shell::Answer;

// Sent in both the session request and the invocation, and a returned plan must carry it too.
constexpr std::string_view ORIGIN = "VANDR_GUI_REMOTE";
constexpr std::string_view OPERATION_ID = "CREATE_AUDIT_ARTIFACT";
// Counted in bytes after trimming: 8192 is accepted, 8193 refused.
constexpr std::size_t MAX_INTENT_BYTES = 8192;
// Inclusive limit on the distance between an envelope's issue time and now for recover to send it
// again.
constexpr std::uint64_t SAME_REQUEST_WINDOW_SECONDS = 299;

Answer fail(std::string code) { return std::unexpected(std::move(code)); }

// Null stands for a non-object, an absent key, a value of another type and an empty string alike,
// so callers need one test. The pointer leads into the object passed in and must not outlive it.
const json::Value* text_member(const json::Value& object, std::string_view key) {
    const json::Value* v = object.is_object() ? object.get(key) : nullptr;
    return v && v->is_string() && !v->as_string().empty() ? v : nullptr;
}

// The part of a plan the page gets to see. The principal, session and raw intent that prepare
// checks are left out.
json::Value plan_projection(const inv::LocalWorkPlan& plan) {
    json::Object o;
    o.insert_or_assign("plan_id", plan.plan_id);
    o.insert_or_assign("operation_id", plan.operation_id);
    // Capabilities that cannot be written become null instead of failing the whole answer.
    o.insert_or_assign("requested_capabilities", json::to_value(plan.requested_capabilities).value_or(json::Value()));
    o.insert_or_assign("predicted_admission", plan.predicted_admission);
    o.insert_or_assign("authority_granted", plan.authority_granted);
    o.insert_or_assign("expires_at", plan.expires_at);
    o.insert_or_assign("scope", plan.scope);
    o.insert_or_assign("evidence_requirements", plan.evidence_requirements);
    o.insert_or_assign("rollback", plan.rollback);
    return json::Value(std::move(o));
}

}  // namespace

// Marks the flow poisoned when a step leaves by an exception while holding
// the lock, as a lock whose holder died would be.
class RemoteAuditFlow::Step {
public:
    // The count of exceptions in flight is noted on entry, so the destructor reacts only to one
    // that began during this step: 0 on entry and 1 on exit poisons the flow, 1 and 1 does not.
    explicit Step(RemoteAuditFlow& flow) : flow_(flow), lock_(flow.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Step() {
        // The destructor's body runs before its members are destroyed, so the flag is written
        // while the lock is still held.
        if (std::uncaught_exceptions() > exceptions_) flow_.poisoned_ = true;
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    RemoteAuditFlow& flow_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
};

// The static is built once, on first use. It holds a function and not a path, so the directory is
// resolved again for each marker access.
RemoteAuditFlow& RemoteAuditFlow::process() {
    static RemoteAuditFlow flow([] { return resolve_app_data_dir(DESKTOP_APPLICATION_ID); });
    return flow;
}

// Because it takes no lock, it can answer while a step waits on the network, and it also answers
// for a poisoned flow. A marker that exists but cannot be read is a refusal, not "pending": false.
Answer RemoteAuditFlow::status() const {
    auto marker = rt::read_pending_marker(data_dir_);
    if (!marker) return fail(marker.error());
    json::Object o;
    o.insert_or_assign("pending", marker->has_value());
    return json::Value(std::move(o));
}

Answer RemoteAuditFlow::connect(const std::string& config_path) { return run(&RemoteAuditFlow::connect_locked, config_path); }
Answer RemoteAuditFlow::prepare(const std::string& raw_intent) { return run(&RemoteAuditFlow::prepare_locked, raw_intent); }
Answer RemoteAuditFlow::execute(const std::string& intent) { return run(&RemoteAuditFlow::execute_locked, intent); }
Answer RemoteAuditFlow::recover(const std::string& config_path) { return run(&RemoteAuditFlow::recover_locked, config_path); }

// Common entry of the four steps. The bodies rely on it for the lock and the marker test, so they
// must not be called directly, and they must not call a public step, which would lock the same
// mutex again.
Answer RemoteAuditFlow::run(Answer (RemoteAuditFlow::*body)(const std::string&), const std::string& argument) {
    // Comes first because poisoned_ and state_ are guarded by this lock.
    Step step(*this);
    if (poisoned_) return fail("REMOTE_AUDIT_STATE_UNAVAILABLE");
    auto marker = rt::read_pending_marker(data_dir_);
    if (!marker) return fail(marker.error());
    // Turns the marker test round: with a marker present execute is refused as OUTCOME_UNKNOWN,
    // and without one recover is refused as PENDING_REQUIRED.
    const bool recovering = body == &RemoteAuditFlow::recover_locked;
    if (marker->has_value() && !recovering) return fail("REMOTE_AUDIT_OUTCOME_UNKNOWN");
    if (!marker->has_value() && recovering) return fail("REMOTE_AUDIT_PENDING_REQUIRED");
    return (this->*body)(argument);
}

// Opens a session and remembers what later steps need from it. State is assigned only after the
// whole reply has been checked, so a refused connect leaves the earlier session usable.
Answer RemoteAuditFlow::connect_locked(const std::string& config_path) {
    auto client = rt::load_remote_audit_client(config_path);
    if (!client) return fail(client.error());
    ca::OpenGeneralUserSession open{inv::LocalSessionRequest{std::string(ORIGIN), {std::string(OPERATION_ID)}, "NONE", 300}};
    auto envelope = rt::wrap_customer_access_request(ca::CustomerAccessOperation{std::move(open)}, clock_);
    if (!envelope) return fail(envelope.error());
    auto response = client->send(*envelope);
    if (!response) return fail(response.error());
    // These pointers lead into response->result, so the response has to live until the strings are
    // copied into the state below.
    const json::Value* session = response->result.is_object() ? response->result.get("session") : nullptr;
    const json::Value* principal = session ? text_member(*session, "principal") : nullptr;
    const json::Value* session_id = session ? text_member(*session, "session_id") : nullptr;
    const json::Value* authority = session ? text_member(*session, "authority_ref") : nullptr;
    const json::Value* revision = response->result.is_object() ? response->result.get("current_revision") : nullptr;
    // The revision must have arrived as an unsigned integer; text such as "5" is refused.
    if (!principal || !session_id || !authority || !revision || revision->kind() != json::Value::Kind::UInt)
        return fail("REMOTE_AUDIT_SESSION_INVALID");
    state_.config_path = config_path;
    state_.session = Session{principal->as_string(), session_id->as_string(), authority->as_string()};
    state_.current_revision = revision->as_uint();
    // A plan prepared earlier carries the old session's principal, id and revision, so it must not
    // be executed under the new one.
    state_.prepared_plan.reset();
    json::Object o;
    o.insert_or_assign("session_ready", true);
    return json::Value(std::move(o));
}

// Asks the service for a plan for this intent and keeps it for execute. On any refusal a plan
// prepared earlier stays in place.
Answer RemoteAuditFlow::prepare_locked(const std::string& raw_intent) {
    if (!state_.session) return fail("REMOTE_AUDIT_SESSION_REQUIRED");
    const std::string intent(headless::domain::trim_unicode_whitespace(raw_intent));
    if (intent.empty() || intent.size() > MAX_INTENT_BYTES) return fail("REMOTE_AUDIT_INTENT_INVALID");
    auto nonce = rt::new_nonce();
    if (!nonce) return fail(nonce.error());
    // One fresh id serves as request, correlation and idempotency key of the invocation. The
    // envelope around it gets its own id, starting with "request:", and that is the one the marker
    // records.
    const std::string request_id = "remote-audit:" + *nonce;
    auto now = clock_();
    if (!now) return fail(now.error());
    json::Object o;
    o.insert_or_assign("schema_version", "vandr.headless-invocation.v1");
    o.insert_or_assign("request_id", request_id);
    o.insert_or_assign("correlation_id", request_id);
    o.insert_or_assign("idempotency_key", request_id);
    o.insert_or_assign("principal", state_.session->principal);
    o.insert_or_assign("delegate", json::Value());
    o.insert_or_assign("origin", std::string(ORIGIN));
    o.insert_or_assign("session", state_.session->session_id);
    o.insert_or_assign("operation_id", std::string(OPERATION_ID));
    // The revision seen at connect; no other step updates it.
    o.insert_or_assign("expected_revision", state_.current_revision);
    o.insert_or_assign("authority_ref", state_.session->authority_ref);
    o.insert_or_assign("requested_at", *now);
    // Null for now; execute fills it with the id of the confirmed plan.
    o.insert_or_assign("plan_ref", json::Value());
    // Reading the object back as a record puts the assembled fields through the record's reader
    // before anything is sent.
    auto invocation = json::from_value<inv::HeadlessInvocation>(json::Value(std::move(o)));
    if (!invocation) return fail("REMOTE_AUDIT_INVOCATION_INVALID");
    // Takes a copy of the invocation, because the original is compared with the returned plan and
    // then stored.
    inv::LocalPlanRequest request{*invocation, intent, {headless::domain::RequestedCapability::InspectRuntime}, {},
                                  std::nullopt, std::nullopt};
    if (!state_.config_path) return fail("REMOTE_AUDIT_CONFIGURATION_INVALID");
    auto client = rt::load_remote_audit_client(*state_.config_path);
    if (!client) return fail(client.error());
    auto envelope = rt::wrap_customer_access_request(ca::CustomerAccessOperation{std::move(request)}, clock_);
    if (!envelope) return fail(envelope.error());
    auto response = client->send(*envelope);
    if (!response) return fail(response.error());
    auto plan = json::from_value<inv::LocalWorkPlan>(std::move(response->result));
    // The plan must echo the operation, origin, principal, session and intent just sent. Otherwise
    // the user could confirm one request while the stored plan id stands for another.
    if (!plan || plan->operation_id != OPERATION_ID || plan->origin != ORIGIN ||
        plan->principal != invocation->principal || plan->session != invocation->session || plan->raw_intent != intent)
        return fail("REMOTE_AUDIT_PLAN_INVALID");
    state_.prepared_plan = PreparedPlan{std::move(*invocation), plan->plan_id, intent};
    return plan_projection(*plan);
}

// Shared end of execute and recover. A summary that failed verification passes straight through
// with the marker left in place. The marker is cleared before memory, so if clearing is refused
// the in-flight envelope is still there for another recover.
Answer RemoteAuditFlow::complete(Answer summary) {
    if (!summary) return summary;
    if (auto cleared = rt::clear_pending_marker(data_dir_); !cleared) return fail(cleared.error());
    state_.in_flight.reset();
    state_.prepared_plan.reset();
    return summary;
}

// Order matters: everything that can be refused without consequence comes first, then the marker,
// then the send. A refusal before the marker is written leaves the plan ready for another try.
Answer RemoteAuditFlow::execute_locked(const std::string& confirmed_intent) {
    if (!state_.prepared_plan) return fail("REMOTE_AUDIT_PLAN_REQUIRED");
    // Trimmed as in prepare, so a plan for "audit" accepts "audit" with a trailing newline, but
    // "Audit" is stale.
    if (headless::domain::trim_unicode_whitespace(confirmed_intent) != state_.prepared_plan->raw_intent)
        return fail("REMOTE_AUDIT_PLAN_STALE");
    // A copy, so a failed attempt does not alter the stored plan.
    inv::HeadlessInvocation invocation = state_.prepared_plan->invocation;
    invocation.plan_ref = state_.prepared_plan->plan_id;
    auto envelope = rt::wrap_customer_access_request(ca::CustomerAccessOperation{std::move(invocation)}, clock_);
    if (!envelope) return fail(envelope.error());
    auto handle = rt::new_nonce();
    if (!handle) return fail(handle.error());
    // Taken from the very envelope that will be sent. With the request id it lets recover name
    // this action even after a restart has emptied the memory.
    auto digest = ca::remote_audit_action_digest(*envelope);
    if (!digest) return fail(digest.error());
    rt::PendingMarker marker{std::string(rt::MARKER_SCHEMA), *handle, envelope->request_id, *digest};
    // Must succeed before the send: a crash after sending would otherwise leave no trace of an
    // open request.
    if (auto written = rt::write_pending_marker(data_dir_, marker); !written) return fail(written.error());
    // From here on the request may reach the service: the outcome stays open
    // until a verified completion ends it.
    state_.in_flight = *envelope;
    // Any refusal from here on leaves the marker, even if nothing was sent yet, so the way forward
    // is recover.
    if (!state_.config_path) return fail("REMOTE_AUDIT_CONFIGURATION_INVALID");
    auto client = rt::load_remote_audit_client(*state_.config_path);
    if (!client) return fail(client.error());
    auto response = client->send(*envelope);
    if (!response) return fail(response.error());
    return complete(rt::parse_audit_completion(std::move(*response)));
}

// Settles an open outcome in one of two ways: it repeats the original envelope if this process
// still holds it and it is recent, or else asks the service what became of the request. The client
// comes from the path given here, so no earlier connect is needed.
Answer RemoteAuditFlow::recover_locked(const std::string& config_path) {
    // The marker's contents are needed now, not just its presence. The mutex does not hold off
    // other processes, so presence is tested again too.
    auto marker = rt::read_pending_marker(data_dir_);
    if (!marker) return fail(marker.error());
    if (!marker->has_value()) return fail("REMOTE_AUDIT_PENDING_REQUIRED");
    const rt::PendingMarker pending = **marker;
    auto client = rt::load_remote_audit_client(config_path);
    if (!client) return fail(client.error());

    // Empty after a restart, in which case the query below is the only way.
    if (state_.in_flight && state_.in_flight->request_id == pending.request_id) {
        auto digest = ca::remote_audit_action_digest(*state_.in_flight);
        if (!digest) return fail(digest.error());
        // The id alone is not enough; the envelope in memory must also be the action the marker
        // recorded.
        if (*digest == pending.action_digest) {
            auto now = clock_();
            if (!now) return fail(now.error());
            const std::uint64_t issued = state_.in_flight->issued_at;
            // Subtracts the smaller from the larger, since unsigned values would wrap if the clock
            // had moved back. Issued at 1000: now 1299 gives 299 and sends again, now 1300 gives
            // 300 and goes to the query, now 990 gives 10.
            const std::uint64_t apart = *now > issued ? *now - issued : issued - *now;
            // A failed send is not reported but falls through to the query. Once a reply arrives,
            // its verdict is final for this call, even if the completion does not verify.
            if (apart <= SAME_REQUEST_WINDOW_SECONDS) {
                // The identical envelope again: the service answers it once.
                if (auto response = client->send(*state_.in_flight); response)
                    return complete(rt::parse_audit_completion(std::move(*response)));
            }
        }
    }

    // Names the action by the marker's id and digest; the envelope carrying the question has a new
    // id of its own.
    ca::GeneralUserResolveAudit resolve{pending.request_id, pending.action_digest};
    auto envelope = rt::wrap_customer_access_request(ca::CustomerAccessOperation{std::move(resolve)}, clock_);
    if (!envelope) return fail(envelope.error());
    auto response = client->send(*envelope);
    if (!response) return fail(response.error());
    const json::Value* state = response->result.is_object() ? response->result.get("state") : nullptr;
    if (!state || !state->is_string()) return fail("AUDIT_OUTCOME_INVALID");
    const std::string& name = state->as_string();
    // Not yet settled, and answered as a success holding only the state. The marker stays, so the
    // other steps remain blocked and recover can be called again.
    if (name == "UNKNOWN" || name == "RESERVED_INCOMPLETE") {
        json::Object o;
        o.insert_or_assign("state", name);
        return json::Value(std::move(o));
    }
    if (name != "COMPLETED") return fail("AUDIT_OUTCOME_INVALID");
    // The result is known to be an object here, since state was read from it.
    const json::Value* body = response->result.get("completion");
    if (!body) return fail("AUDIT_COMPLETION_INVALID");
    auto completion = json::from_value<ca::AuditWorkCompletion>(*body);
    if (!completion) return fail("AUDIT_COMPLETION_INVALID");
    // Goes through the same verification as a direct reply, and only then is the marker cleared.
    return complete(rt::completion_summary(*completion));
}

}  // namespace desktop::app
