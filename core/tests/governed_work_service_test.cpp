/*
 * Drives a running control-plane service with IPC commands and checks the answers against the
 * state it records. Work moves through intent.submit, then approval.decide if admission asks for
 * approval, then execution.reserve and executor.invoke. Each later step needs an id returned by an
 * earlier answer, so the steps can't be reordered. After the commands, the tests read a snapshot
 * of the store, and the restart test also replays the ledger behind it. Tests have their own
 * temporary directory and service, but table cases looped inside one test share a service, so
 * state recorded by one case is still there for the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "control_plane_test_server.hpp"
#include "portable_runtime_fixtures.hpp"
#include "service_test_support.hpp"
#include "store_test_support.hpp"
#include "headless/ipc/client.hpp"
#include "headless/service/server.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"

using namespace std::chrono_literals;
using headless::domain::ControlPlaneConfig;
using headless::ipc::ControlPlaneClient;
using headless::ipc::ControlPlaneRequest;
using headless::ipc::ControlPlaneResponse;
using headless::service::ControlPlaneService;
using test_support::TempDir;

namespace fs = std::filesystem;

namespace {

// Adds a blocking request helper to the shared fixture. A reply with status ERROR comes back as an
// ordinary response for expect_error to inspect, while getting no response at all becomes an
// exception that ends the test.
class Service : public test_support::RunningService {
public:
    // The root decides where the state lives. Building a second Service on the same root reopens
    // the first one's state, which the restart test depends on.
    explicit Service(const fs::path& root) : RunningService(ControlPlaneConfig::isolated(root)) {}
    // For tests that must change the configuration first. The config is taken by value, so it has
    // to be complete before construction; later edits to the caller's object don't reach the
    // service.
    explicit Service(ControlPlaneConfig config) : RunningService(std::move(config)) {}

    const fs::path& socket_path() const { return socket(); }

    // The id is fixed by default because most calls don't look at it. Tests that check the
    // request_id echoed in the answer pass their own.
    ControlPlaneResponse send(const std::string& command, json::Value payload, const std::string& id = "req-desk") {
        ControlPlaneRequest r{std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA), id, command, std::move(payload)};
        auto answer = client(2min).send(std::move(r));
        if (!answer) throw std::runtime_error(answer.error().to_string());
        return std::move(*answer);
    }
    // The parse result is unwrapped without a check, so the text must be valid JSON. Send
    // deliberately malformed payloads as well-formed JSON of the wrong shape.
    ControlPlaneResponse send_text(const std::string& command, std::string_view payload) {
        return send(command, json::parse(payload).value());
    }

    // The canonical snapshot's compact text, read under the store's lock.
    std::string snapshot_text() { return json::to_compact(snapshot()).value(); }
    // The lambda declares no reference return type, so it yields its own path object and not a
    // reference into the store. The restart test still uses the path after the Service is
    // destroyed.
    fs::path ledger_path() {
        return service().control_plane().read_store(
            [](const headless::storage::CanonicalStore& store) { return store.ledger_path(); });
    }
};

// Builds the actor id from the effective user id, for example local-user:1000 for uid 1000. The
// admission test shows that a different actor name is denied with UNKNOWN_ACTOR.
std::string me() { return "local-user:" + std::to_string(::geteuid()); }

// What the desktop application sends with "intent.submit": the request's
// fields and the members it adds itself.
json::Value submission(const std::string& runtime, const std::vector<std::string>& capabilities,
                       json::Value binding = json::Value(), const std::string& actor = me()) {
    // An empty capability list becomes an empty array, not a missing member; the restart test
    // submits one that way.
    json::Array caps;
    for (const auto& c : capabilities) caps.push_back(json::Value(c));
    json::Object o;
    o.insert_or_assign("actor_id", actor);
    // Members without a value are still inserted, so the payload has the same set of keys whatever
    // arguments are given.
    o.insert_or_assign("execution_intelligence", json::Value());
    o.insert_or_assign("execution_mode", "MANAGED_LAUNCH");
    o.insert_or_assign("executor_binding", std::move(binding));
    o.insert_or_assign("input_materials", json::Array{});
    o.insert_or_assign("managed_executable_digest", json::Value());
    o.insert_or_assign("managed_executable_path", json::Value());
    o.insert_or_assign("normalized_summary", json::Value());
    // The blanks at both ends matter: one test expects the recorded request to keep them, and the
    // Vertex test hashes the recorded text.
    o.insert_or_assign("raw_request", "  summarize the runtime registry  ");
    o.insert_or_assign("requested_capabilities", std::move(caps));
    o.insert_or_assign("runtime_id", runtime);
    o.insert_or_assign("runtime_selection", json::Value());
    o.insert_or_assign("semantic_intent", json::Value());
    o.insert_or_assign("source", "VANDR_GUI");
    o.insert_or_assign("user_pack_selection", json::Value());
    o.insert_or_assign("working_directory", "/etc");
    return json::Value(std::move(o));
}

// Fills the domain type and serializes it, so the member names stay in step with the domain's own
// JSON form. Fields not assigned here keep their defaults. A calls value of 0 is a meaningful
// input: it leads to DENIED_POLICY when the work is invoked.
json::Value binding(const std::string& executor, const std::string& provider, const std::string& model,
                    const std::string& project, std::uint32_t calls) {
    headless::domain::ExecutorBinding b;
    b.executor_id = executor;
    b.provider_id = provider;
    b.model_id = model;
    b.project_id = project;
    b.authorized_provider_calls = calls;
    // 60000 ms is one minute.
    b.timeout_ms = 60000;
    return json::to_value(b).value();
}

// Gives the same marker for a missing member and for one that isn't a string, such as null. A
// failed comparison then prints a readable value and no null pointer is followed. An id read from
// an unexpected answer becomes "<absent>", so the failure may first show in the next command.
std::string text(const ControlPlaneResponse& r, std::string_view key) {
    const json::Value* v = r.payload.get(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string("<absent>");
}

json::Value with_id(std::string_view key, const std::string& id) {
    json::Object o;
    o.insert_or_assign(std::string(key), id);
    return json::Value(std::move(o));
}

// A failed ASSERT returns from this helper, not from the calling test, so the test goes on after
// it. The service's error code and message are printed if the answer has them.
void expect_ok(const ControlPlaneResponse& r) {
    ASSERT_EQ(r.status, "OK") << (r.error ? r.error->code + ": " + r.error->message : std::string());
}

// Checks the code exactly but the message just by its start, since the rest of the text may vary.
// The status and the presence of the error are asserted first because the later lines dereference
// it.
void expect_error(const ControlPlaneResponse& r, std::string_view code, std::string_view message_prefix) {
    ASSERT_EQ(r.status, "ERROR");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, code);
    // Searching backwards from position 0 can match only at the start, so the result is 0 for a
    // match and npos otherwise. An empty prefix matches any message.
    EXPECT_EQ(r.error->message.rfind(message_prefix, 0), 0u) << r.error->message;
}

}  // namespace

// Follows work that needs no approval from submission to the point where a human has to accept it,
// then shows that neither the reservation nor the run can be repeated.
TEST(GovernedWorkService, DeterministicWorkRunsOnceToHumanAcceptance) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    Service svc(root);

    auto submitted = svc.send("intent.submit", submission("vandr.local.deterministic", {"INSPECT_RUNTIME"}), "sub-1");
    expect_ok(submitted);
    EXPECT_EQ(submitted.request_id, "sub-1");
    EXPECT_EQ(text(submitted, "admission_decision"), "ALLOW");
    EXPECT_EQ(text(submitted, "work_state"), "ADMISSION_ALLOWED");
    EXPECT_TRUE(submitted.payload.get("approval_id")->is_null());
    // On a fresh store the submission alone brings the revision to 3. This is the baseline for the
    // check after the second reservation.
    EXPECT_EQ(submitted.payload.get("canonical_revision")->as_uint(), 3u);
    const std::string work_id = text(submitted, "work_id");

    auto reserved = svc.send("execution.reserve", with_id("work_id", work_id));
    expect_ok(reserved);
    EXPECT_EQ(text(reserved, "work_state"), "EXECUTION_RESERVED");
    EXPECT_FALSE(reserved.payload.get("replayed")->as_bool());
    const std::string execution_id = text(reserved, "execution_id");
    // Reserving again answers the same reservation and records nothing.
    auto again = svc.send("execution.reserve", with_id("work_id", work_id));
    expect_ok(again);
    EXPECT_TRUE(again.payload.get("replayed")->as_bool());
    EXPECT_EQ(text(again, "execution_id"), execution_id);
    // The revision was 3 after the submission, so the two reserve requests together advanced it by
    // one: the first recorded something and the replay did not.
    EXPECT_EQ(again.payload.get("canonical_revision")->as_uint(), 4u);

    auto invoked = svc.send("executor.invoke", with_id("execution_id", execution_id), "inv-1");
    expect_ok(invoked);
    EXPECT_EQ(invoked.request_id, "inv-1");
    // The answer to the invoke already carries the validated state, so the test needs no polling
    // before it reads the snapshot.
    EXPECT_EQ(text(invoked, "work_state"), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_EQ(text(invoked, "validation_disposition"), "PASSED");
    EXPECT_EQ(text(invoked, "closure_disposition"), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_EQ(text(invoked, "executor_call_state"), "NOT_APPLICABLE");
    // Passing validation doesn't finish the work: acceptance is still left to a human, and the
    // answer states that no authority was granted.
    EXPECT_TRUE(invoked.payload.get("human_acceptance_required")->as_bool());
    EXPECT_FALSE(invoked.payload.get("authority_granted")->as_bool());

    const auto s = svc.snapshot();
    const auto& work = s.works.at(work_id);
    EXPECT_EQ(work.state, headless::domain::WorkState::AwaitingHumanAcceptance);
    // Records refer to each other by typed ids, while the snapshot's maps are keyed by the plain
    // string inside, hence the .value.
    const auto& intent = s.intents.at(work.intent_id.value);
    EXPECT_EQ(intent.source, headless::domain::IntentSource::VandrGui);
    EXPECT_EQ(intent.raw_request, "  summarize the runtime registry  ");
    EXPECT_NE(intent.working_directory, fs::path("/etc"));  // the caller's directory is not taken
    const auto& exec = s.executions.at(execution_id);
    EXPECT_EQ(exec.state, headless::domain::ExecutionState::Exited);
    ASSERT_EQ(exec.evidence_references.size(), 1u);
    // Compares the answer with the stored receipt found through the returned id. What the answer
    // calls artifact_digest is the receipt's normalized_result_digest.
    EXPECT_EQ(s.receipts.at(text(invoked, "receipt_id")).receipt_digest, text(invoked, "receipt_digest"));
    EXPECT_EQ(s.receipts.at(text(invoked, "receipt_id")).normalized_result_digest, text(invoked, "artifact_digest"));
    EXPECT_EQ(s.closures.at(text(invoked, "closure_id")).work_id.value, work_id);

    // No second run, no second reservation.
    const auto cursor = s.projection_cursor;
    expect_error(svc.send("executor.invoke", with_id("execution_id", execution_id)), "VANDR_EXECUTION_ALREADY_INVOKED",
                 "EXECUTION_NOT_RESERVED: ");
    // The same request was answered as a replay while the work was EXECUTION_RESERVED. Once the
    // execution has run, it is a state conflict instead.
    expect_error(svc.send("execution.reserve", with_id("work_id", work_id)), "VANDR_WORK_STATE_CONFLICT",
                 "WORK_NOT_ADMITTED: ");
    // The cursor was read before the two refused commands, so an equal value shows that the
    // refusals recorded nothing.
    EXPECT_EQ(svc.snapshot().projection_cursor, cursor);
}

// Takes each provider case through approval, reservation and invocation, and expects a blocked
// result with a specific failure code and no provider call.
TEST(GovernedWorkService, ApprovedProviderWorkEndsBlockedWithoutAProviderCall) {
    struct Case {
        const char* name;
        std::string runtime;
        json::Value binding;
        std::string failure_code;
    };
    const std::vector<Case> cases = {
        {"model runtime without a binding", "ollama.local", json::Value(), "UNBOUND_MODEL"},
        {"bound model, no transport here", "ollama.local",
         binding("OLLAMA_LOCAL_PROVIDER_EXECUTOR", "OLLAMA_LOCAL", "llama3", "", 1), "TRANSPORT_INTERRUPTED"},
        {"binding authorizing no call", "ollama.local",
         binding("OLLAMA_LOCAL_PROVIDER_EXECUTOR", "OLLAMA_LOCAL", "llama3", "", 0), "DENIED_POLICY"},
        // A Vertex binding comes only from the user-approved portable store,
        // which this service has none of; the request's binding is not used.
        {"Vertex without a portable binding", "vertex.ai",
         binding("VERTEX_AI_MANAGED_EXECUTOR", "GOOGLE_VERTEX_AI", "gemini", "acme", 1), "UNBOUND_MODEL"},
        {"hand-off without a binding", "chatgpt.handoff", json::Value(), "UNBOUND_PROJECT"},
    };
    TempDir dir;
    Service svc(dir.path() / "root");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto submitted = svc.send("intent.submit", submission(c.runtime, {"GENERATE_TEXT"}, c.binding));
        expect_ok(submitted);
        // Admission gives the same answer for all the cases, even without a binding or with one
        // that authorizes no call. The difference appears later, as the failure code of the
        // invocation.
        EXPECT_EQ(text(submitted, "admission_decision"), "REQUIRE_APPROVAL");
        EXPECT_EQ(text(submitted, "work_state"), "APPROVAL_PENDING");
        const std::string work_id = text(submitted, "work_id");
        const std::string approval_id = text(submitted, "approval_id");

        auto pending = svc.send("approvals.pending", json::Object{});
        expect_ok(pending);
        const auto& list = pending.payload.get("approvals")->as_array();
        // The cases share one service, yet just one approval is listed, because those of earlier
        // cases were granted and left the list. The assertion also protects the access to the
        // first element.
        ASSERT_EQ(list.size(), 1u);
        // Decoding into the domain type checks the shape of the whole entry, not merely the two
        // ids compared below.
        auto approval = json::from_value<headless::domain::ApprovalProjection>(json::Value(list[0]));
        ASSERT_TRUE(approval.has_value());
        EXPECT_EQ(approval->approval_id.value, approval_id);
        EXPECT_EQ(approval->work_id.value, work_id);
        EXPECT_EQ(approval->state, headless::domain::ApprovalState::Pending);

        // Not reservable before the decision.
        expect_error(svc.send("execution.reserve", with_id("work_id", work_id)), "VANDR_WORK_STATE_CONFLICT",
                     "WORK_NOT_ADMITTED: ");
        // The raw literals join around the id, so approval-1 would give
        // {"approval_id":"approval-1","decision":"GRANT"}.
        auto granted = svc.send_text("approval.decide",
                                     R"({"approval_id":")" + approval_id + R"(","decision":"GRANT"})");
        expect_ok(granted);
        EXPECT_EQ(text(granted, "approval_state"), "GRANTED");
        EXPECT_EQ(text(granted, "work_state"), "ADMISSION_ALLOWED");
        EXPECT_TRUE(svc.send("approvals.pending", json::Object{}).payload.get("approvals")->as_array().empty());

        auto reserved = svc.send("execution.reserve", with_id("work_id", work_id));
        expect_ok(reserved);
        const std::string execution_id = text(reserved, "execution_id");
        auto invoked = svc.send("executor.invoke", with_id("execution_id", execution_id));
        // Blocked work is still an OK answer. The failure is reported in the payload, not as an
        // error of the command.
        expect_ok(invoked);
        EXPECT_EQ(text(invoked, "work_state"), "VALIDATION_BLOCKED");
        EXPECT_EQ(text(invoked, "failure_code"), c.failure_code);
        EXPECT_EQ(text(invoked, "executor_call_state"), "FAILED");
        EXPECT_EQ(text(invoked, "validation_disposition"), "BLOCKED");
        EXPECT_EQ(text(invoked, "closure_disposition"), "BLOCKED");
        EXPECT_FALSE(invoked.payload.get("provider_call_performed")->as_bool());
        EXPECT_FALSE(invoked.payload.get("human_acceptance_required")->as_bool());
        EXPECT_TRUE(invoked.payload.get("artifact_digest")->is_null());

        const auto s = svc.snapshot();
        const auto& exec = s.executions.at(execution_id);
        // One call is reserved and one settled although no provider was contacted, so no
        // reservation stays open. The counts are the same for the case whose binding authorizes 0
        // calls.
        EXPECT_EQ(exec.executor_call.reserved_calls, 1u);
        EXPECT_EQ(exec.executor_call.settled_calls, 1u);
        EXPECT_FALSE(exec.normalized_result.has_value());
        const auto& receipt = s.receipts.at(text(invoked, "receipt_id"));
        EXPECT_EQ(receipt.validation_disposition, headless::domain::ValidationDisposition::Blocked);
        EXPECT_EQ(receipt.closure_candidate, headless::domain::ClosureDisposition::Blocked);
        // No result exists, so the digest is missing from the receipt as well as from the answer
        // and the execution.
        EXPECT_FALSE(receipt.normalized_result_digest.has_value());

        // A blocked execution counts as used: invoking it again is refused just as after a
        // successful run.
        expect_error(svc.send("executor.invoke", with_id("execution_id", execution_id)),
                     "VANDR_EXECUTION_ALREADY_INVOKED", "EXECUTION_NOT_RESERVED: ");
        // A decision is final, so the opposite decision is refused after the grant, even once the
        // work has ended.
        expect_error(svc.send_text("approval.decide", R"({"approval_id":")" + approval_id + R"(","decision":"REJECT"})"),
                     "VANDR_APPROVAL_ALREADY_DECIDED", "APPROVAL_ALREADY_DECIDED: ");
    }
}

// With one user-approved Vertex binding in the portable store, the call is
// bound by it alone (identity, project, model, input digest) and still never
// leaves this process.
TEST(GovernedWorkService, VertexCallIsBoundByTheApprovedPortableBinding) {
    TempDir dir;
    auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    config.portable_runtime_store_path = dir.path() / "portable-runtime-store.json";
    // The store file and its path in the config must be in place before the Service below is built
    // from that config.
    store_test::spit(*config.portable_runtime_store_path, json::to_compact(portable_fixture::store()).value());
    ::chmod(config.portable_runtime_store_path->c_str(), 0600);
    Service svc(config);
    // The request names a model, a project and 9 calls that the approved binding doesn't have, so
    // any of them leaking into the execution would fail the checks below.
    auto submitted = svc.send("intent.submit", submission("vertex.ai", {"GENERATE_TEXT"},
                                                          binding("VERTEX_AI_MANAGED_EXECUTOR", "GOOGLE_VERTEX_AI",
                                                                  "forged-model", "forged-project", 9)));
    expect_ok(submitted);
    expect_ok(svc.send_text("approval.decide",
                            R"({"approval_id":")" + text(submitted, "approval_id") + R"(","decision":"GRANT"})"));
    auto reserved = svc.send("execution.reserve", with_id("work_id", text(submitted, "work_id")));
    expect_ok(reserved);
    const std::string execution_id = text(reserved, "execution_id");
    auto invoked = svc.send("executor.invoke", with_id("execution_id", execution_id));
    expect_ok(invoked);
    // Without a portable binding the same runtime ends in UNBOUND_MODEL. Getting this code instead
    // shows that the approved binding was found and the call stopped at the transport.
    EXPECT_EQ(text(invoked, "failure_code"), "TRANSPORT_INTERRUPTED");
    EXPECT_FALSE(invoked.payload.get("provider_call_performed")->as_bool());

    const auto snapshot = svc.snapshot();
    const auto& exec = snapshot.executions.at(execution_id);
    const auto& intent = snapshot.intents.at(snapshot.works.at(text(submitted, "work_id")).intent_id.value);
    ASSERT_TRUE(exec.executor_binding.has_value());
    const auto& b = *exec.executor_binding;
    // The execution's connection id is the portable binding's id, which ties the recorded call to
    // the approved entry.
    EXPECT_EQ(b.connection_id, portable_fixture::binding().binding_id);
    EXPECT_EQ(b.project_id, "acme-prod");
    EXPECT_EQ(b.location, "europe-west4");
    EXPECT_EQ(b.model_id, "gemini-2.5-pro");
    // The recorded limit is 1, not the 9 from the request.
    EXPECT_EQ(b.authorized_provider_calls, 1u);
    // The digest covers the request text as recorded, including its leading and trailing spaces.
    // Hashing a trimmed copy would give another value.
    EXPECT_EQ(b.input_digest, headless::util::sha256_prefixed(intent.raw_request.value()));
}

// A rejection ends the work before any reservation, and a later grant can't revive it.
TEST(GovernedWorkService, RejectedApprovalEndsTheWork) {
    TempDir dir;
    Service svc(dir.path() / "root");
    auto submitted = svc.send("intent.submit", submission("codex.local", {"READ_SOURCE", "WRITE_SOURCE"}));
    expect_ok(submitted);
    EXPECT_EQ(text(submitted, "work_state"), "APPROVAL_PENDING");
    const std::string approval_id = text(submitted, "approval_id");

    auto rejected = svc.send_text("approval.decide", R"({"approval_id":")" + approval_id + R"(","decision":"REJECT"})");
    expect_ok(rejected);
    EXPECT_EQ(text(rejected, "approval_state"), "REJECTED");
    EXPECT_EQ(text(rejected, "work_state"), "REJECTED");
    const auto s = svc.snapshot();
    EXPECT_EQ(s.approvals.at(approval_id).state, headless::domain::ApprovalState::Rejected);
    EXPECT_TRUE(s.approvals.at(approval_id).decided_at.has_value());
    // The work drops its link to the approval, but the approval record itself stays, with its
    // state and decision time.
    EXPECT_FALSE(s.works.at(text(submitted, "work_id")).pending_approval_id.has_value());

    expect_error(svc.send_text("approval.decide", R"({"approval_id":")" + approval_id + R"(","decision":"GRANT"})"),
                 "VANDR_APPROVAL_ALREADY_DECIDED", "APPROVAL_ALREADY_DECIDED: ");
    expect_error(svc.send("execution.reserve", with_id("work_id", text(submitted, "work_id"))),
                 "VANDR_WORK_STATE_CONFLICT", "WORK_NOT_ADMITTED: ");
}

// A denial is a recorded outcome, not a failed command: the answer is OK, carries a reason code,
// and the work and its admission can be found in the snapshot.
TEST(GovernedWorkService, AdmissionDeniesWhatTheRegistriesDoNotKnow) {
    struct Case {
        const char* name;
        json::Value payload;
        std::string reason;
    };
    // Each row breaks one admission condition, so the reason code shows which check stopped it. In
    // the last row the executor id X_EXECUTOR is what doesn't fit; the provider id is the one the
    // accepted Ollama bindings use.
    const std::vector<Case> cases = {
        {"unknown runtime", submission("nobody.local", {"INSPECT_RUNTIME"}), "UNKNOWN_RUNTIME"},
        {"capability the runtime lacks", submission("vandr.local.deterministic", {"GENERATE_TEXT"}),
         "UNKNOWN_CAPABILITY"},
        {"unknown actor", submission("vandr.local.deterministic", {"INSPECT_RUNTIME"}, json::Value(), "someone-else"),
         "UNKNOWN_ACTOR"},
        {"binding on a runtime without executor",
         submission("vandr.local.deterministic", {"INSPECT_RUNTIME"},
                    binding("OLLAMA_LOCAL_PROVIDER_EXECUTOR", "OLLAMA_LOCAL", "m", "", 1)),
         "EXECUTOR_BINDING_NOT_SUPPORTED"},
        {"binding for another provider",
         submission("ollama.local", {"GENERATE_TEXT"}, binding("X_EXECUTOR", "OLLAMA_LOCAL", "m", "", 1)),
         "EXECUTOR_BINDING_MISMATCH"},
    };
    TempDir dir;
    Service svc(dir.path() / "root");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = svc.send("intent.submit", c.payload);
        expect_ok(r);
        EXPECT_EQ(text(r, "admission_decision"), "DENY");
        EXPECT_EQ(text(r, "reason_code"), c.reason);
        EXPECT_EQ(text(r, "work_state"), "ADMISSION_DENIED");
        const auto s = svc.snapshot();
        EXPECT_EQ(s.works.at(text(r, "work_id")).state, headless::domain::WorkState::AdmissionDenied);
        EXPECT_EQ(s.admissions.at(text(r, "admission_id")).decision, headless::domain::AdmissionDecision::Deny);
        // The service is shared by the loop, so this also covers the rows before: no denial has
        // left an approval behind.
        EXPECT_TRUE(s.approvals.empty());
        expect_error(svc.send("execution.reserve", with_id("work_id", text(r, "work_id"))),
                     "VANDR_WORK_STATE_CONFLICT", "WORK_NOT_ADMITTED: ");
    }
}

// In contrast to an admission denial, these requests are answered with ERROR and leave no trace in
// the store.
TEST(GovernedWorkService, RefusesMalformedAndUnknownRequestsWithoutRecording) {
    TempDir dir;
    Service svc(dir.path() / "root");
    // Long enough, at 9000 characters, to be refused with INTENT_TOO_LARGE.
    const std::string big(9000, 'x');
    struct Case {
        const char* name;
        std::string command;
        json::Value payload;
        std::string code;
        std::string prefix;
    };
    // Takes the base payload by value and changes that copy, so the constant submission can serve
    // several rows, each with one member replaced.
    auto with = [](json::Value v, const char* key, json::Value m) {
        v.as_object().insert_or_assign(key, std::move(m));
        return v;
    };
    const auto good = submission("vandr.local.deterministic", {"INSPECT_RUNTIME"});
    const std::string malformed = "VANDR_IPC_MALFORMED_REQUEST";
    // An empty prefix means that just the code is checked. An empty id is a malformed request,
    // while a well-formed but unknown id has its own not-found code. The capability FLY is
    // malformed because it isn't a known name; a known one that the runtime lacks is a recorded
    // denial instead.
    const std::vector<Case> cases = {
        {"submission not an object", "intent.submit", json::parse(R"(["x"])").value(), malformed, ""},
        {"submission without actor", "intent.submit", json::parse(R"({"raw_request":"r","runtime_id":"x","requested_capabilities":[]})").value(), malformed, ""},
        {"blank request", "intent.submit.product_asset_required", with(good, "raw_request", json::Value(" \n\t")), malformed, "INTENT_EMPTY: "},
        {"request too large", "intent.submit", with(good, "raw_request", json::Value(big)), malformed, "INTENT_TOO_LARGE: "},
        {"capability not a name", "intent.submit", with(good, "requested_capabilities", json::parse(R"(["FLY"])").value()), malformed, ""},
        {"pending with a list", "approvals.pending", json::Array{}, malformed, ""},
        {"decision missing", "approval.decide", json::parse(R"({"approval_id":"a"})").value(), malformed, ""},
        {"decision unknown", "approval.decide", json::parse(R"({"approval_id":"a","decision":"MAYBE"})").value(), malformed, "APPROVAL_DECISION_INVALID: "},
        {"approval id empty", "approval.decide", json::parse(R"({"approval_id":"","decision":"GRANT"})").value(), malformed, "APPROVAL_ID_EMPTY: "},
        {"approval unknown", "approval.decide", json::parse(R"({"approval_id":"approval-x","decision":"GRANT"})").value(), "VANDR_APPROVAL_NOT_FOUND", "APPROVAL_UNKNOWN: "},
        {"work id a number", "execution.reserve", json::parse(R"({"work_id":7})").value(), malformed, ""},
        {"work id empty", "execution.reserve", json::parse(R"({"work_id":""})").value(), malformed, "WORK_ID_EMPTY: "},
        {"work unknown", "execution.reserve", json::parse(R"({"work_id":"work-x"})").value(), "VANDR_OPERATOR_WORK_NOT_FOUND", "WORK_UNKNOWN: "},
        {"execution id missing", "executor.invoke", json::Object{}, malformed, ""},
        {"execution id empty", "executor.invoke", json::parse(R"({"execution_id":""})").value(), malformed, "EXECUTION_ID_EMPTY: "},
        {"execution unknown", "executor.invoke", json::parse(R"({"execution_id":"execution-x"})").value(), "VANDR_EXECUTION_NOT_FOUND", "EXECUTION_UNKNOWN: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = svc.send(c.command, c.payload, "bad-1");
        // The request id must come back on errors too, so that a caller can match the refusal to
        // its request.
        EXPECT_EQ(r.request_id, "bad-1");
        expect_error(r, c.code, c.prefix);
    }
    // Checked once after the loop: the store started empty, so a cursor still at 0 covers all the
    // rows together.
    EXPECT_EQ(svc.snapshot().projection_cursor, 0u);
}

// The payload is that of ordinary deterministic work; the command name alone makes the product
// asset required.
TEST(GovernedWorkService, ProductAssetWorkWaitsForItsAssetBeforeAReceipt) {
    TempDir dir;
    Service svc(dir.path() / "root");
    auto submitted = svc.send("intent.submit.product_asset_required",
                              submission("vandr.local.deterministic", {"INSPECT_RUNTIME"}));
    expect_ok(submitted);
    EXPECT_EQ(text(submitted, "product_asset_requirement"), "REQUIRED");
    const std::string work_id = text(submitted, "work_id");
    auto reserved = svc.send("execution.reserve", with_id("work_id", work_id));
    expect_ok(reserved);
    auto invoked = svc.send("executor.invoke", with_id("execution_id", text(reserved, "execution_id")));
    expect_ok(invoked);
    // The run itself passes validation, but the work stops here and not at human acceptance, and
    // no receipt is issued yet.
    EXPECT_EQ(text(invoked, "work_state"), "ASSET_REGISTRATION_PENDING");
    EXPECT_EQ(text(invoked, "validation_disposition"), "PASSED");
    EXPECT_TRUE(invoked.payload.get("receipt_id")->is_null());
    const auto s = svc.snapshot();
    // The requirement is kept on the work and on its intent, and the two must agree.
    EXPECT_EQ(s.works.at(work_id).product_asset_requirement, headless::domain::ProductAssetRequirement::Required);
    EXPECT_EQ(s.intents.at(s.works.at(work_id).intent_id.value).product_asset_requirement,
              headless::domain::ProductAssetRequirement::Required);
    EXPECT_TRUE(s.receipts.empty());
}

// Builds a ledger with differing outcomes, then rebuilds the state from it twice: by direct replay
// and by starting a new service on the same root.
TEST(GovernedWorkService, LedgerReplaysToTheSameStateAfterARestart) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    // Declared outside the inner scope because they must outlive the first Service, which is
    // destroyed at the end of that scope before the ledger is replayed.
    std::string before;
    std::string pending_approval;
    fs::path ledger;
    {
        Service svc(root);
        // This work runs to human acceptance. The next one is approved and ends blocked, the third
        // stays pending and the last is denied, so the replay has to restore all four outcomes.
        auto a = svc.send("intent.submit", submission("vandr.local.deterministic", {"INSPECT_RUNTIME"}));
        auto ra = svc.send("execution.reserve", with_id("work_id", text(a, "work_id")));
        expect_ok(svc.send("executor.invoke", with_id("execution_id", text(ra, "execution_id"))));
        auto b = svc.send("intent.submit", submission("ollama.local", {"GENERATE_TEXT"}));
        expect_ok(svc.send_text("approval.decide",
                                R"({"approval_id":")" + text(b, "approval_id") + R"(","decision":"GRANT"})"));
        auto rb = svc.send("execution.reserve", with_id("work_id", text(b, "work_id")));
        expect_ok(svc.send("executor.invoke", with_id("execution_id", text(rb, "execution_id"))));
        auto c = svc.send("intent.submit", submission("vertex.ai", {"GENERATE_TEXT"}));
        pending_approval = text(c, "approval_id");
        expect_ok(svc.send("intent.submit", submission("nobody.local", {})));
        // Taken after the last command, so the text covers everything the first service recorded.
        before = svc.snapshot_text();
        ledger = svc.ledger_path();
    }
    // Replays the file without a service, which shows that the ledger alone is enough to rebuild
    // the state.
    auto replayed = headless::storage::replay_ledger(ledger);
    ASSERT_TRUE(replayed.has_value()) << replayed.error().to_string();
    EXPECT_EQ(json::to_compact(*replayed).value(), before);

    Service svc(root);
    // Compared before any new command is sent, so it also shows that starting on an existing
    // ledger doesn't change the state.
    EXPECT_EQ(svc.snapshot_text(), before);
    auto pending = svc.send("approvals.pending", json::Object{});
    expect_ok(pending);
    // The granted approval must not come back as pending; the undecided one is the single entry.
    ASSERT_EQ(pending.payload.get("approvals")->as_array().size(), 1u);
    EXPECT_EQ(pending.payload.get("approvals")->as_array()[0].get("approval_id")->as_string(), pending_approval);
    // The restored pending approval is still decidable.
    expect_ok(svc.send_text("approval.decide",
                            R"({"approval_id":")" + pending_approval + R"(","decision":"GRANT"})"));
}

// Local operations run through the same in-process steps; both kinds of work
// share one store and one ledger.
TEST(GovernedWorkService, LocalOperationWorkStillRunsToHumanAcceptance) {
    TempDir dir;
    Service svc(dir.path() / "root");
    // Puts ordinary work in the store first, so the local operation runs beside it and the work
    // count below is 2.
    expect_ok(svc.send("intent.submit", submission("vandr.local.deterministic", {"INSPECT_RUNTIME"})));

    // The test's own client: it waits as long as a slow disk may keep the service at the step.
    const ControlPlaneClient client(svc.socket_path(), 2min);
    // Preparing returns a pair whose second part is what execution takes. The same value is passed
    // twice, for the run and for its replay.
    auto prepared = client.prepare_local_operation("SCRIPT", "CREATE_AUDIT_ARTIFACT", "audit the registry",
                                                   {headless::domain::RequestedCapability::InspectRuntime}, "key-1");
    ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
    auto executed = client.execute_prepared_local_operation(prepared->second);
    ASSERT_TRUE(executed.has_value()) << executed.error().to_string();
    EXPECT_EQ(executed->get("work_state")->as_string(), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_EQ(executed->get("validation_disposition")->as_string(), "PASSED");

    const auto s = svc.snapshot();
    const auto& receipt = s.receipts.at(executed->get("receipt_id")->as_string());
    EXPECT_EQ(receipt.receipt_digest, executed->get("receipt_digest")->as_string());
    // The contract id ends with the operation name given to the prepare call.
    EXPECT_EQ(receipt.contract_id.value, "contract:local-operation:CREATE_AUDIT_ARTIFACT");
    EXPECT_EQ(receipt.normalized_result_digest, executed->get("artifact_digest")->as_string());
    EXPECT_EQ(s.closures.at(executed->get("closure_id")->as_string()).disposition,
              headless::domain::ClosureDisposition::AwaitingHumanAcceptance);
    // One work from the submission and one from the local operation. The snapshot was taken before
    // the replay, so this count says nothing about the second execution.
    EXPECT_EQ(s.works.size(), 2u);

    // Executing again replays the committed answer.
    auto replay = client.execute_prepared_local_operation(prepared->second);
    ASSERT_TRUE(replay.has_value()) << replay.error().to_string();
    EXPECT_TRUE(replay->get("replayed")->as_bool());
    // The same receipt id, along with the replayed flag, shows that the second call returned the
    // first run's outcome and didn't produce a new one.
    EXPECT_EQ(replay->get("receipt_id")->as_string(), executed->get("receipt_id")->as_string());
}
