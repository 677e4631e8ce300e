// A source review through the real vandr-control-plane and a stand-in local
// model runtime on loopback: the binding Settings writes, the one approved
// call, its validated result, the report files, the failures, a restart in
// the middle of the call, and the ways a person approves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "control_plane_program.hpp"
#include "headless/service/local_work.hpp"
#include "ollama_stand_in.hpp"
#include "receipt_checks.hpp"
#include "source_review_steps.hpp"
#include "temp_dir.hpp"
#include "waiting.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::at;
using test_support::uint_at;
using test_support::refusal;
using test_support::review_file;
using test_support::ReviewSteps;
using test_support::text_at;

namespace {

constexpr std::string_view kModel = "llama3.2:latest";

// Line 2 of notes.txt, the file every review here stages.
const std::string kGroundedAnswer =
    R"({"summary":"The retry limit stays at three.","findings":[{"file":"notes.txt","line":2,"severity":"warning",)"
    R"("message":"The second line names the limit."}]})";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool flag(const json::Value& v, std::initializer_list<std::string_view> path) {
    const json::Value* m = at(v, path);
    return m && m->is_bool() && m->as_bool();
}

// A person's machine: a home, the desktop's data folder where Settings keeps
// the portable runtime store, the stand-in runtime, and the real service on
// a state root of its own, pointed at the stand-in.
class Machine {
public:
    explicit Machine(std::string mode = "good", bool bind = true)
        : runtime_(dir_.path() / "runtime", {.mode = std::move(mode), .content = kGroundedAnswer}),
          program_({.state_root = dir_.path() / "state",
                    .environment = environment(),
                    .log = dir_.path() / "service.log",
                    .arguments = {"--local-model-endpoint", runtime_.endpoint()}}) {
        fs::create_directories(home());
        fs::create_directories(data());
        if (bind) bind_model();
        start();
    }

    fs::path home() const { return dir_.path() / "home"; }
    fs::path data() const { return dir_.path() / "data"; }
    fs::path state() const { return dir_.path() / "state"; }
    fs::path socket() const { return program_.socket(); }
    test_support::OllamaStandIn& runtime() { return runtime_; }
    test_support::ControlPlaneProgram& program() { return program_; }

    void start() { ASSERT_TRUE(program_.start()) << slurp(dir_.path() / "service.log"); }

    // What Settings does when the person discovers the runtime and binds its
    // model: the desktop's own code, in the person's session.
    void bind_model() {
        auto bound = test_support::bind_stand_in_model(runtime_, home(), data(), std::string(kModel));
        ASSERT_TRUE(bound.has_value()) << bound.error();
    }

    // A review from staged files to its granted approval; the grant's answer.
    json::Value granted(ReviewSteps& review) {
        review.prepare({review_file("notes", "line one\nline two\n")});
        auto pending = review.ok(review.submit());
        return review.ok(review.decide(pending, "GRANT"));
    }

    // The event type and the byte length of each ledger line from line `from` on.
    std::vector<std::pair<std::string, std::uint64_t>> lines_since(std::size_t from) const {
        std::vector<std::pair<std::string, std::uint64_t>> out;
        std::istringstream in(slurp(state() / "ledger" / "events.jsonl"));
        std::size_t n = 0;
        for (std::string line; std::getline(in, line); ++n)
            if (n >= from) out.emplace_back(text_at(*json::parse(line), {"event_type"}), line.size() + 1);
        return out;
    }

    // The lines one submission writes, learned from a review of its own.
    std::vector<std::pair<std::string, std::uint64_t>> submission_lines(const std::string& key) {
        ReviewSteps measured(socket(), key);
        measured.prepare();
        const std::size_t before = ledger().size();
        measured.ok(measured.submit());
        return lines_since(before);
    }

    // The events of the canonical ledger, in order.
    std::vector<json::Value> ledger() const {
        std::vector<json::Value> out;
        std::istringstream in(slurp(state() / "ledger" / "events.jsonl"));
        for (std::string line; std::getline(in, line);)
            if (auto v = json::parse(line)) out.push_back(std::move(*v));
        return out;
    }

private:
    std::vector<std::string> environment() const {
        return {"HOME=" + home().string(), "XDG_DATA_HOME=" + data().string(), "PATH=/usr/bin:/bin"};
    }

    test_support::TempDir dir_{"vandr-local-model"};
    test_support::OllamaStandIn runtime_;
    test_support::ControlPlaneProgram program_;
};

// The report files the query names for a work, checked to be that work's.
void expect_report_of(ReviewSteps& review, const std::string& work_id, std::string_view final_result) {
    auto q = review.ok(review.query(work_id));
    const json::Value* selected = q.get("selected_report");
    ASSERT_TRUE(selected && selected->is_object()) << q.to_compact();
    const fs::path pdf = text_at(*selected, {"pdf_path"});
    const fs::path json_file = text_at(*selected, {"json_path"});
    ASSERT_TRUE(pdf.is_absolute() && fs::is_regular_file(pdf)) << pdf;
    ASSERT_TRUE(fs::is_regular_file(json_file)) << json_file;
    EXPECT_EQ(slurp(pdf).substr(0, 5), "%PDF-");
    auto report = json::parse(slurp(json_file));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(text_at(*report, {"work_id"}), work_id);
    EXPECT_EQ(text_at(*report, {"final_result"}), final_result);
    EXPECT_EQ(text_at(*selected, {"projection", "report_sha256"}), text_at(*report, {"report_sha256"}));
    // The latest revision of the work's reports.
    const auto& reports = q.get("reports")->as_array();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(at(*selected, {"work_revision"})->as_uint(), at(reports.back(), {"work_revision"})->as_uint());
}

// The execution request sent on a thread of its own, waiting as the page does.
std::future<headless::ipc::ControlPlaneClient::Result<headless::ipc::ControlPlaneResponse>> execute_async(
    const ReviewSteps& review, const json::Value& payload) {
    return std::async(std::launch::async, [client = review.client(90s), payload] {
        return client.send({std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA), "req-execute",
                            "local.work.execute", payload});
    });
}

// The service's health, asked on a connection of its own.
bool healthy(const fs::path& socket) {
    auto r = headless::ipc::ControlPlaneClient(socket, 10s)
                 .send({std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA), "req-health", "health.get",
                        json::Object{}});
    return r && r->status == "OK" && flag(r->payload, {"healthy"});
}

// The execution as the page asks for it, on a thread of its own; once the
// runtime has the request (when it is to reach it), the service's health is
// asked meanwhile.
headless::ipc::ControlPlaneResponse execute_watching_health(Machine& m, ReviewSteps& review,
                                                            const json::Value& granted, bool reaches_runtime) {
    const std::size_t before = m.runtime().model_requests().size();
    auto payload = review.execute_payload(granted);
    auto call = execute_async(review, payload);
    if (reaches_runtime) {
        EXPECT_TRUE(m.runtime().wait_for_model_requests(before + 1));
    }
    EXPECT_TRUE(healthy(m.socket()));
    auto r = call.get();
    EXPECT_TRUE(r.has_value()) << "the execution got no answer: " << (r ? "" : r.error().to_string());
    return r ? *r : headless::ipc::ControlPlaneResponse{};
}

}  // namespace

TEST(LocalModelReview, StagedFilesBecomeOneCallAValidatedResultItsReportAndAUserPack) {
    Machine m;
    ReviewSteps review(m.socket());

    // The runtime the person bound counts as available where runtimes are chosen.
    auto projection = review.ok(review.send("release.public_projection.get", json::Object{}));
    EXPECT_EQ(text_at(projection, {"runtime", "availability"}), "AVAILABLE");
    EXPECT_EQ(text_at(projection, {"runtime", "actual_runtime"}), "ollama.local");
    bool listed = false;
    for (const auto& c : at(projection, {"runtime", "candidates"})->as_array())
        if (text_at(c, {"runtime_ref", "runtime_definition_id"}) == "ollama.local") {
            listed = true;
            EXPECT_EQ(text_at(c, {"availability"}), "AVAILABLE");
        }
    EXPECT_TRUE(listed);

    auto staged = review.ok(review.stage({review_file("notes", "line one\nline two\n"),
                                          review_file("plan", "# Plan\nkeep three retries\n", "text/markdown")}));
    for (const auto& r : staged.get("receipts")->as_array())
        EXPECT_EQ(text_at(r, {"material", "availability"}), "STAGED_RUNTIME_REPRESENTATION");
    review.plan = *review.ok(review.send("local.work.prepare", review.plan_request(ReviewSteps::receipts(staged))))
                       .get("plan");
    // The plan is bound to the model the person chose in Settings.
    EXPECT_EQ(text_at(review.plan, {"source_review", "executor_binding", "model_id"}), kModel);
    EXPECT_NE(text_at(review.plan, {"source_review", "executor_binding", "connection_id"}), "UNBOUND");
    auto pending = review.ok(review.submit());
    auto granted = review.ok(review.decide(pending, "GRANT"));
    EXPECT_TRUE(m.runtime().model_requests().empty()) << "nothing is sent before the execution";
    // Reserved with the requests it binds, before its call.
    EXPECT_EQ(text_at(granted, {"execution", "state"}), "RESERVED");
    EXPECT_EQ(text_at(granted, {"execution", "local_source_review_request", "schema_version"}),
              "vandr.local-source-review-request-binding.v1");
    EXPECT_EQ(text_at(granted, {"execution", "local_source_review_request", "provider_request_digest"}),
              text_at(review.plan, {"source_review", "executor_binding", "input_digest"}));

    auto executed = review.ok(review.execute(granted));
    const std::string work_id = text_at(executed, {"work", "work_id"});
    EXPECT_EQ(text_at(executed, {"work", "state"}), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_EQ(text_at(executed, {"execution", "validation"}), "PASSED");
    EXPECT_EQ(text_at(executed, {"execution", "executor_call", "call_state"}), "SUCCEEDED");
    EXPECT_TRUE(flag(executed, {"execution", "executor_call", "provider_call_performed"}));
    EXPECT_EQ(at(executed, {"execution", "executor_call", "latency_ms"})->kind(), json::Value::Kind::UInt);
    EXPECT_TRUE(text_at(executed, {"execution", "executor_call", "response_body_digest"}).starts_with("sha256:"));
    EXPECT_TRUE(at(executed, {"executor_failure"})->is_null());
    EXPECT_TRUE(flag(executed, {"human_acceptance_required"}));
    EXPECT_TRUE(flag(executed, {"closure", "human_acceptance_required"}));
    EXPECT_EQ(text_at(executed, {"closure", "disposition"}), "AWAITING_HUMAN_ACCEPTANCE");
    // What a user pack is formed from.
    const std::string source_digest = text_at(executed, {"source_digest"});
    EXPECT_EQ(source_digest, text_at(executed, {"execution", "normalized_result_digest"}));
    EXPECT_EQ(text_at(executed, {"receipt", "normalized_result_digest"}), source_digest);
    auto result = json::parse(text_at(executed, {"execution", "normalized_result"}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(text_at(*result, {"schema_version"}), "vandr.local-source-review-report.v1");
    EXPECT_EQ(text_at(*result, {"validation", "disposition"}), "PASSED");
    EXPECT_EQ(text_at(*result, {"model_id"}), kModel);
    ASSERT_EQ(result->get("findings")->as_array().size(), 1u);
    EXPECT_EQ(text_at(result->get("findings")->as_array()[0], {"line_text"}), "line two");
    EXPECT_EQ(result->get("input_digests")->as_array().size(), 2u);

    // What reached the runtime: one chat request for the bound model with
    // the person's request and the staged bytes.
    auto calls = m.runtime().model_requests();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(text_at(calls[0], {"path"}), "/api/chat");
    EXPECT_EQ(text_at(calls[0], {"body", "model"}), kModel);
    EXPECT_FALSE(flag(calls[0], {"body", "stream"}));
    const auto& messages = at(calls[0], {"body", "messages"})->as_array();
    ASSERT_EQ(messages.size(), 2u);
    const std::string user = text_at(messages[1], {"content"});
    for (const char* expected : {"Check that the change keeps the retry limit.", "2| line two", "keep three retries"})
        EXPECT_NE(user.find(expected), std::string::npos) << expected;

    // The same execute request replays the answer; the runtime is not asked again.
    auto again = review.ok(review.execute(granted));
    EXPECT_TRUE(flag(again, {"replayed"}));
    EXPECT_EQ(text_at(again, {"source_digest"}), source_digest);
    EXPECT_EQ(m.runtime().model_requests().size(), 1u);

    expect_report_of(review, work_id, "AUTOMATION_COMPLETED_HUMAN_ACCEPTANCE_PENDING");

    // The receipt of a passed validation, recomputed from the stored evidence
    // and committed in one event with its work, execution and closure; the
    // executor that ran it and the person's grant of its call stay named.
    {
        const json::Value state = test_support::stored_state(m.state());
        const std::string receipt_id = text_at(executed, {"receipt", "receipt_id"});
        const json::Value receipt = test_support::value_at(state, {"receipts", receipt_id});
        test_support::expect_binds_its_evidence_set(state, receipt);
        EXPECT_EQ(receipt_id, test_support::recomputed_validation_receipt_id(state, receipt));
        EXPECT_EQ(test_support::value_at(executed, {"receipt"}), receipt);
        EXPECT_EQ(text_at(receipt, {"claim_boundary"}), test_support::registry_claim_ceiling("ollama.local"));
        EXPECT_EQ(text_at(receipt, {"approval_state"}), "GRANTED");
        EXPECT_EQ(text_at(receipt, {"executor_id"}), "OLLAMA_LOCAL_PROVIDER_EXECUTOR");
        EXPECT_EQ(text_at(receipt, {"provider_request_reference"}),
                  text_at(executed, {"execution", "executor_call", "provider_request_reference"}));
        std::ifstream ledger(m.state() / "ledger" / "events.jsonl");
        std::vector<std::string> types;
        for (std::string line; std::getline(ledger, line);)
            if (auto e = json::parse(line); e && text_at(*e, {"work_id"}) == work_id) {
                types.push_back(text_at(*e, {"event_type"}));
                if (types.back() == "ValidationReceiptCommitted") {
                    EXPECT_EQ(test_support::value_at(*e, {"payload", "receipt"}), receipt);
                    EXPECT_EQ(text_at(*e, {"payload", "closure", "receipt_id"}), receipt_id);
                    EXPECT_EQ(text_at(*e, {"payload", "execution", "execution_id"}), text_at(receipt, {"execution_id"}));
                }
            }
        ASSERT_GE(types.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(types.end() - 2, types.end()),
                  (std::vector<std::string>{"ValidationCompleted", "ValidationReceiptCommitted"}));
    }

    // What a caller that holds no plan forms a pack with: the plan's
    // workspace, and no pack formed yet.
    auto step_of = [&] {
        auto q = review.ok(review.query(work_id));
        return q.get("source_reviews")->as_array().at(0);
    };
    EXPECT_EQ(text_at(step_of(), {"workspace_id"}), text_at(review.plan, {"scope", "workspace_id"}));
    EXPECT_TRUE(at(step_of(), {"user_pack_id"})->is_null());
    // A call that gave its result failed in nothing.
    EXPECT_TRUE(review.ok(review.query(work_id)).get("executor_failure")->is_null());

    // A candidate user pack from the validated result.
    review.invocation.idempotency_key = "reuse-form";
    json::Object distillation;
    distillation.insert_or_assign("repository_scope", json::Value());
    distillation.insert_or_assign("trigger", "EXPLICIT_USER_REQUEST");
    distillation.insert_or_assign("workspace_scope", text_at(review.plan, {"scope", "workspace_id"}));
    json::Object form;
    form.insert_or_assign("closure_id", text_at(executed, {"closure", "closure_id"}));
    form.insert_or_assign("distillation", json::Value(std::move(distillation)));
    form.insert_or_assign("execution_id", text_at(executed, {"execution", "execution_id"}));
    form.insert_or_assign("invocation", *json::to_value(review.invocation));
    form.insert_or_assign("receipt_id", text_at(executed, {"receipt", "receipt_id"}));
    form.insert_or_assign("source_digest", source_digest);
    form.insert_or_assign("work_id", work_id);
    auto formed = review.ok(review.send("local.work.reuse.form", json::Value(std::move(form))));
    EXPECT_TRUE(text_at(formed, {"pack", "pack_id"}).starts_with("pack:")) << formed.to_compact();
    EXPECT_EQ(text_at(formed, {"pack", "source_work_id"}), work_id);
    // Every reader now knows the result was formed, and into which pack.
    EXPECT_EQ(text_at(step_of(), {"user_pack_id"}), text_at(formed, {"pack", "pack_id"}));

    // The operator tool sees the same work.
    auto shown = test_support::run_program(VANDRCTL_PATH, {"--socket", m.socket().string(), "work", "show", work_id,
                                                           "--json"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_NE(shown.out.find("AWAITING_HUMAN_ACCEPTANCE"), std::string::npos) << shown.out;
}

TEST(LocalModelReview, EachFailureOfTheCallShowsItsCauseAndLeavesNoWorkStuck) {
    Machine m;
    // The error text the runtime sends in "error_long", cut where the
    // records keep it: before the character its 400th byte falls in.
    std::string long_error_kept = "xy";
    for (int i = 0; i < 132; ++i) long_error_kept += "\u20ac";
    struct Case {
        const char* mode;
        const char* code;
        bool performed;
        std::string message;  // the message's start
        // How the message closes, where it says what of an answer came
        // before the connection ended (bytes read as HTTP); "" where it
        // does not say.
        const char* came;
    } cases[] = {
        {"error", "PROVIDER_ERROR", true, "LOCAL_RUNTIME_HTTP_500: stand-in runtime failure", ""},
        {"missing", "MODEL_UNAVAILABLE", true, "LOCAL_RUNTIME_HTTP_404", ""},
        {"huge", "MALFORMED_RESPONSE", true, "LOCAL_RUNTIME_ANSWER_TOO_LARGE", ""},
        {"malformed", "MALFORMED_RESPONSE", true, "LOCAL_RUNTIME_ANSWER_NOT_JSON", ""},
        // The request read and the connection closed without a byte, or
        // reset once part of the answer came: one code, told apart by what came.
        {"drop", "TRANSPORT_INTERRUPTED", true, "LOCAL_RUNTIME_CONNECTION_LOST", R"( \(no byte of an answer came\)$)"},
        {"reset", "TRANSPORT_INTERRUPTED", true, "LOCAL_RUNTIME_CONNECTION_LOST", R"( \([1-9][0-9]* bytes of an answer came\)$)"},
        {"not_http", "MALFORMED_RESPONSE", true, "LOCAL_RUNTIME_ANSWER_NOT_HTTP", ""},
        {"empty", "EMPTY_RESPONSE", true, "LOCAL_RUNTIME_EMPTY_ANSWER", ""},
        {"truncated", "PARTIAL_RESPONSE", true, "LOCAL_RUNTIME_ANSWER_TRUNCATED", ""},
        // A chunk size that wraps a 64-bit offset, the connection left open.
        {"wrapping", "MALFORMED_RESPONSE", true, "LOCAL_RUNTIME_ANSWER_NOT_HTTP", ""},
        // Bytes that are not UTF-8 in the answer, or in its error text.
        {"bad_utf8", "MALFORMED_RESPONSE", true, "LOCAL_RUNTIME_ANSWER_NOT_JSON", ""},
        {"error_bad_utf8", "PROVIDER_ERROR", true, "LOCAL_RUNTIME_HTTP_500", ""},
        {"error_long", "PROVIDER_ERROR", true, "LOCAL_RUNTIME_HTTP_500: " + long_error_kept + "...", ""},
        // An answer that names its message twice.
        {"duplicate", "MALFORMED_RESPONSE", true, "LOCAL_RUNTIME_ANSWER_NOT_JSON", ""},
        {"stopped", "MODEL_UNAVAILABLE", false, "LOCAL_RUNTIME_UNREACHABLE", ""},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        if (std::string(c.mode) == "stopped") {
            m.runtime().stop();
        } else {
            m.runtime().set(c.mode);
        }
        ReviewSteps review(m.socket(), std::string("review-") + c.mode);
        auto granted = m.granted(review);
        auto executed = review.ok(execute_watching_health(m, review, granted, c.performed));
        if (c.performed) {
            ASSERT_EQ(m.runtime().model_requests().size(), ++sent);
        }
        EXPECT_EQ(text_at(executed, {"executor_failure", "code"}), c.code);
        const std::string message = text_at(executed, {"executor_failure", "message"});
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        if (std::string(c.mode) == "error_long") {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_EQ(flag(executed, {"executor_failure", "provider_call_performed"}), c.performed);
        EXPECT_EQ(flag(executed, {"execution", "executor_call", "provider_call_performed"}), c.performed);
        EXPECT_EQ(text_at(executed, {"execution", "executor_call", "failure_code"}), c.code);
        EXPECT_EQ(text_at(executed, {"execution", "executor_call", "call_state"}), "FAILED");
        // What of an answer came stands in the message alone: the call's
        // record keeps its members.
        if (*c.came != '\0') {
            EXPECT_TRUE(std::regex_search(message, std::regex(c.came))) << message;
        } else {
            EXPECT_EQ(message.find("of an answer came"), std::string::npos) << message;
        }
        EXPECT_EQ(at(executed, {"execution", "executor_call"})->as_object().size(), 12u) << executed.to_compact();
        EXPECT_EQ(text_at(executed, {"execution", "validation"}), "BLOCKED");
        EXPECT_TRUE(at(executed, {"source_digest"})->is_null());
        // Settled, with a receipt and a closure that name the cause: not stuck.
        EXPECT_EQ(text_at(executed, {"work", "state"}), "VALIDATION_BLOCKED");
        EXPECT_EQ(text_at(executed, {"closure", "disposition"}), "BLOCKED");
        EXPECT_NE(text_at(executed, {"receipt", "claim_boundary"}).find(c.code), std::string::npos);
        const std::string work_id = text_at(executed, {"work", "work_id"});
        expect_report_of(review, work_id, "STOP_WITH_FINDING");
        auto q = review.ok(review.query(work_id));
        EXPECT_NE(slurp(text_at(*q.get("selected_report"), {"json_path"})).find(std::string("EXECUTOR_CALL_FAILED_") + c.code),
                  std::string::npos);
        EXPECT_TRUE(at(q.get("source_reviews")->as_array().at(0), {"next_step"})->is_null());
        // The message stands wherever the call is read again: the work read
        // by its id, as `vandrctl work show` reads it, and the same execution
        // asked for again.
        ASSERT_NE(q.get("executor_failure"), nullptr) << q.to_compact();
        EXPECT_EQ(*q.get("executor_failure"), *executed.get("executor_failure"));
        auto again = review.ok(review.send("local.work.execute", review.execute_payload(granted), 3min));
        EXPECT_TRUE(flag(again, {"replayed"}));
        EXPECT_EQ(*again.get("executor_failure"), *executed.get("executor_failure"));
        auto shown = test_support::run_program(VANDRCTL_PATH, {"--socket", m.socket().string(), "work", "show", work_id});
        ASSERT_EQ(shown.exit_code, 0) << shown.err;
        auto document = json::parse(shown.out);
        ASSERT_TRUE(document.has_value()) << shown.out;
        EXPECT_EQ(text_at(*document, {"executor_failure", "message"}), message);
        // A list carries no message: only a work read by its id does.
        EXPECT_EQ(review.ok(review.query()).get("executor_failure"), nullptr);
    }
    // Nothing is left under way: the service stops on request, at once.
    EXPECT_EQ(m.program().stop(SIGTERM, 30s), 0);
}

TEST(LocalModelReview, AnAnswerThatFailsValidationIsRejectedWithItsReasons) {
    Machine m;
    struct Case {
        const char* name;
        const char* content;
        const char* reason;
    } cases[] = {
        {"no such line", R"({"summary":"x","findings":[{"file":"notes.txt","line":9,"message":"no such line"}]})",
         "REPORT_FINDING_UNGROUNDED"},
        // Read last-wins, this would pass as "b".
        {"summary twice", R"({"summary":"a","summary":"b","findings":[]})", "REPORT_NOT_JSON_OBJECT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.runtime().set("good", c.content);
        ReviewSteps review(m.socket(), std::string("review-") + c.name);
        auto executed = review.ok(review.execute(m.granted(review)));
        EXPECT_EQ(text_at(executed, {"execution", "validation"}), "FAILED");
        EXPECT_EQ(text_at(executed, {"work", "state"}), "REJECTED");
        EXPECT_EQ(text_at(executed, {"execution", "executor_call", "call_state"}), "SUCCEEDED");
        auto result = json::parse(text_at(executed, {"execution", "normalized_result"}));
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(text_at(result->get("validation")->get("reasons")->as_array().at(0), {}).starts_with(c.reason))
            << result->to_compact();
        // Nothing of an answer that was not read is kept as its summary.
        if (std::string(c.reason) == "REPORT_NOT_JSON_OBJECT") {
            EXPECT_TRUE(result->get("summary")->is_null());
        }
        expect_report_of(review, text_at(executed, {"work", "work_id"}), "DENIED");
    }
}

// The works whose files all carry a bundle, as a list query names them:
// the builder finds the last review run from a builder so, however many
// other works came since, where the newest works alone no longer list it.
TEST(LocalModelReview, TheWorksOfOneBundleAreListedHoweverManyOthersCameSince) {
    Machine m("error");
    ReviewSteps review(m.socket());
    auto granted = m.granted(review);
    auto executed = review.ok(review.execute(granted));
    const std::string builder_work = text_at(executed, {"work", "work_id"});
    ASSERT_EQ(text_at(executed, {"executor_failure", "code"}), "PROVIDER_ERROR");
    // A review of files another window staged under a bundle of its own.
    ReviewSteps other(m.socket(), "desktop-review-1");
    auto staged = other.ok(other.stage({{"draft", "desktop-input-materials-v1", "draft.txt", "text/plain", {'a', '\n'}}}));
    auto prepared = other.ok(other.send("local.work.prepare", other.plan_request(ReviewSteps::receipts(staged))));
    other.plan = *prepared.get("plan");
    const std::string other_work = text_at(other.ok(other.submit()), {"work", "work_id"});
    // More works than a list names after them.
    constexpr std::size_t kLater = headless::service::MAX_QUERY_WORKS;
    for (std::size_t i = 0; i < kLater; ++i) {
        auto run = test_support::run_program(VANDRCTL_PATH, {"--socket", m.socket().string(), "--timeout-seconds", "120",
                                                              "work", "run", "CREATE_AUDIT_ARTIFACT",
                                                              "Audit pass " + std::to_string(i), "later-" + std::to_string(i)});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    const auto listed = [](const json::Value& q) {
        std::vector<std::string> ids;
        for (const auto& w : q.get("works")->as_array()) ids.push_back(text_at(w, {"work_id"}));
        return ids;
    };
    auto newest = review.ok(review.query());
    EXPECT_EQ(listed(newest).size(), kLater);
    EXPECT_EQ(std::ranges::count(listed(newest), builder_work), 0) << "the newest works list it still";
    EXPECT_EQ(uint_at(newest, {"work_count"}), kLater + 2);

    auto builders = review.ok(review.query(std::nullopt, std::nullopt, json::Value("builder-input-materials-v1")));
    EXPECT_EQ(listed(builders), std::vector<std::string>{builder_work});
    EXPECT_EQ(uint_at(builders, {"work_count"}), kLater + 2);
    // With its records, as any list carries them.
    ASSERT_EQ(builders.get("executions")->as_array().size(), 1u);
    EXPECT_EQ(text_at(builders.get("executions")->as_array()[0], {"executor_call", "failure_code"}), "PROVIDER_ERROR");
    EXPECT_EQ(listed(review.ok(review.query(std::nullopt, std::nullopt, json::Value("desktop-input-materials-v1")))),
              std::vector<std::string>{other_work});
    EXPECT_TRUE(listed(review.ok(review.query(std::nullopt, std::nullopt, json::Value("no-such-bundle")))).empty());
    // Null names no bundle; anything else but a text is refused.
    EXPECT_EQ(listed(review.ok(review.query(std::nullopt, std::nullopt, json::Value()))).size(), kLater);
    auto refused = review.query(std::nullopt, std::nullopt, json::Value(std::uint64_t{7}));
    EXPECT_EQ(refused.status, "ERROR");
    EXPECT_NE(refusal(refused).find("bundle_id must be a string or null"), std::string::npos) << refusal(refused);
}

// Two files of one name would leave a finding's file to a guess: the second
// is refused before anything is sent.
TEST(LocalModelReview, TwoFilesOfOneNameAreNotReviewedTogether) {
    Machine m;
    ReviewSteps review(m.socket());
    auto second = review_file("other", "line one\nline two\nline three\n");
    second.display_name = "notes.txt";
    auto staged = review.stage({review_file("notes", "line one\nline two\n"), second});
    ASSERT_TRUE(staged.error.has_value());
    EXPECT_EQ(staged.error->code, "VANDR_LOCAL_INPUT_REFUSED");
    EXPECT_TRUE(staged.error->message.starts_with("LOCAL_INPUT_NAME_DUPLICATE: notes.txt")) << refusal(staged);
    EXPECT_TRUE(m.runtime().model_requests().empty());
}

TEST(LocalModelReview, AnAnswerSentInChunksIsReadWhole) {
    Machine m("chunked");
    ReviewSteps review(m.socket());
    auto executed = review.ok(review.execute(m.granted(review)));
    EXPECT_EQ(text_at(executed, {"execution", "validation"}), "PASSED");
    auto result = json::parse(text_at(executed, {"execution", "normalized_result"}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(text_at(*result, {"summary"}), "The retry limit stays at three.");
}

TEST(LocalModelReview, WithoutABoundModelNothingIsSent) {
    Machine m("good", false);
    ReviewSteps review(m.socket());
    auto granted = m.granted(review);
    EXPECT_EQ(text_at(review.plan, {"source_review", "executor_binding", "model_id"}), "UNBOUND");
    auto executed = review.ok(review.execute(granted));
    EXPECT_EQ(text_at(executed, {"executor_failure", "code"}), "UNBOUND_MODEL");
    EXPECT_FALSE(flag(executed, {"executor_failure", "provider_call_performed"}));
    EXPECT_EQ(text_at(executed, {"work", "state"}), "VALIDATION_BLOCKED");
    EXPECT_TRUE(m.runtime().model_requests().empty());
}

TEST(LocalModelReview, ACallWithoutAnAnswerEndsAtThePolicyTimeOut) {
    Machine m("timeout");
    ReviewSteps review(m.socket());
    auto granted = m.granted(review);
    const auto started = std::chrono::steady_clock::now();
    // Asked as the page asks, with its 65 s wait: the service answers once
    // the writes after the call are done, which a slow disk can hold past it.
    auto answer = review.client().send({std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA), "req-execute",
                                        "local.work.execute", review.execute_payload(granted)});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 60s);
    if (answer) {
        auto executed = review.ok(*answer);
        EXPECT_EQ(text_at(executed, {"executor_failure", "code"}), "TIMEOUT");
        EXPECT_TRUE(flag(executed, {"executor_failure", "provider_call_performed"}));
        EXPECT_EQ(text_at(executed, {"work", "state"}), "VALIDATION_BLOCKED");
    }
    // What the service recorded, read as the page reads it when the answer
    // did not come in time: once the work has its closure.
    json::Value work, execution;
    ASSERT_TRUE(test_support::eventually([&] {
        auto listed = review.query();
        const json::Value* works = listed.payload.get("works");
        const json::Value* executions = listed.payload.get("executions");
        if (works == nullptr || !works->is_array() || works->as_array().empty() || executions == nullptr ||
            !executions->is_array() || executions->as_array().empty())
            return false;
        work = works->as_array().back();
        execution = executions->as_array().back();
        return !text_at(work, {"closure_id"}).empty();
    }, 3min)) << "the service never recorded how the call ended";
    EXPECT_EQ(text_at(execution, {"executor_call", "failure_code"}), "TIMEOUT");
    EXPECT_TRUE(flag(execution, {"executor_call", "provider_call_performed"}));
    EXPECT_EQ(text_at(work, {"state"}), "VALIDATION_BLOCKED");
    // The policy's 60 seconds, within the 65 the page waits: the call as the
    // service timed it, which the durable writes after it are not part of.
    const std::uint64_t latency = uint_at(execution, {"executor_call", "latency_ms"});
    EXPECT_GE(latency, 60000u);
    EXPECT_LT(latency, 65000u);
}

// A service that goes down while the runtime is answering: on its next start
// the execution is interrupted, its call marked ambiguous, and the request is
// never sent again.
TEST(LocalModelReview, ARestartWhileTheCallIsInFlightIsReconciled) {
    struct Case {
        const char* name;
        const char* mode;
        int sig;
    } cases[] = {
        {"killed", "timeout", SIGKILL},
        {"stopped", "timeout", SIGTERM},
        // The answer keeps coming, a byte at a time: the stop still ends the call.
        {"stopped while the answer drips", "drip", SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(c.mode);
        ReviewSteps review(m.socket());
        auto granted = m.granted(review);
        const std::string work_id = text_at(granted, {"work", "work_id"});
        auto payload = review.execute_payload(granted);
        auto call = execute_async(review, payload);
        ASSERT_TRUE(m.runtime().wait_for_model_requests(1));
        // In flight, and the store free meanwhile: the call shows in a query.
        auto during = review.ok(review.query(work_id));
        EXPECT_EQ(text_at(during.get("executions")->as_array().at(0), {"executor_call", "call_state"}), "IN_FLIGHT");
        EXPECT_TRUE(healthy(m.socket()));
        // A stop request ends the service by itself, within its drain time:
        // the grace before a kill is three times that.
        const int status = m.program().stop(c.sig, 30s);
        if (c.sig == SIGTERM) {
            EXPECT_EQ(status, 0);
        }
        call.wait();
        m.start();

        auto after = review.ok(review.query(work_id));
        const json::Value& execution = after.get("executions")->as_array().at(0);
        EXPECT_EQ(text_at(after.get("works")->as_array().at(0), {"state"}), "EXECUTION_INTERRUPTED");
        EXPECT_EQ(text_at(execution, {"state"}), "INTERRUPTED");
        EXPECT_EQ(text_at(execution, {"executor_call", "call_state"}), "AMBIGUOUS");
        EXPECT_EQ(text_at(execution, {"executor_call", "failure_code"}), "AMBIGUOUS_PROVIDER_EXECUTION");
        bool recovered = false;
        for (const auto& e : m.ledger())
            if (text_at(e, {"event_type"}) == "RecoveryCompleted") {
                recovered = true;
                EXPECT_EQ(text_at(e, {"payload", "recovery_disposition"}),
                          "AMBIGUOUS_PROVIDER_EXECUTION_REQUIRES_RECONCILIATION");
            }
        EXPECT_TRUE(recovered);
        expect_report_of(review, work_id, "PARTIAL");
        // The same request is never run again.
        auto retry = review.send("local.work.execute", payload, 90s);
        ASSERT_TRUE(retry.error.has_value());
        EXPECT_EQ(retry.error->code, "VANDR_LOCAL_WORK_RECONCILIATION_REQUIRED");
        // Refused as itself, never as a report projection that failed after its commit.
        EXPECT_FALSE(flag(retry.payload, {"canonical_commit_retained"}));
        EXPECT_EQ(m.runtime().model_requests().size(), 1u);
    }
}

// A review prepared (its session and plan recorded) before the service
// stops, by a stop or a kill, is submitted to the service started again on
// the same state root within the plan's time, and runs to its receipt: the
// session is a record of the store, not of the process.
TEST(LocalModelReview, AReviewPreparedBeforeARestartIsSubmittedAndRunsToItsReceipt) {
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig == SIGTERM ? "stopped" : "killed");
        Machine m;
        ReviewSteps review(m.socket());
        review.prepare({review_file("notes", "line one\nline two\n")});
        (void)m.program().stop(sig, 30s);
        m.start();
        auto pending = review.ok(review.submit());
        EXPECT_EQ(text_at(pending, {"work", "state"}), "APPROVAL_PENDING");
        EXPECT_EQ(text_at(pending, {"work", "work_id"}), text_at(review.plan, {"source_review", "work_id"}));
        auto executed = review.ok(review.execute(review.ok(review.decide(pending, "GRANT"))));
        EXPECT_EQ(text_at(executed, {"work", "state"}), "AWAITING_HUMAN_ACCEPTANCE");
        EXPECT_EQ(text_at(executed, {"execution", "validation"}), "PASSED");
        EXPECT_TRUE(text_at(executed, {"receipt", "receipt_id"}).starts_with("receipt-"));
        EXPECT_EQ(m.runtime().model_requests().size(), 1u);
    }
}

// The disk fills while the runtime is answering (a file-size limit of 0 on
// the service: every write it tries fails, as on a full disk), so the call's
// outcome cannot be recorded. The work is not left in flight until a
// restart: once the store takes records again its execution is interrupted,
// the call is never sent again, and the person goes on with another review.
TEST(LocalModelReview, AFullDiskDuringTheCallLeavesNoWorkInFlight) {
    Machine m("held");
    ReviewSteps review(m.socket());
    auto granted = m.granted(review);
    const std::string work_id = text_at(granted, {"work", "work_id"});
    auto payload = review.execute_payload(granted);
    auto call = execute_async(review, payload);
    ASSERT_TRUE(m.runtime().wait_for_model_requests(1));
    EXPECT_TRUE(healthy(m.socket()));

    const pid_t pid = m.program().pid();
    rlimit original{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &original), 0);
    auto limit_writes = [&](rlim_t bytes) {
        rlimit l{bytes, original.rlim_max};
        return ::prlimit(pid, RLIMIT_FSIZE, &l, nullptr) == 0;
    };
    ASSERT_TRUE(limit_writes(0));
    m.runtime().release();
    auto executed = call.get();
    ASSERT_TRUE(executed.has_value()) << executed.error().to_string();
    EXPECT_TRUE(executed->error.has_value()) << "an outcome that was not recorded is not reported as one";
    EXPECT_TRUE(healthy(m.socket()));

    ASSERT_TRUE(limit_writes(original.rlim_cur));
    auto after = review.ok(review.query(work_id));
    EXPECT_EQ(text_at(after.get("works")->as_array().at(0), {"state"}), "EXECUTION_INTERRUPTED");
    const json::Value& execution = after.get("executions")->as_array().at(0);
    EXPECT_EQ(text_at(execution, {"state"}), "INTERRUPTED");
    EXPECT_EQ(text_at(execution, {"executor_call", "call_state"}), "AMBIGUOUS");
    EXPECT_EQ(text_at(execution, {"executor_call", "failure_code"}), "AMBIGUOUS_PROVIDER_EXECUTION");
    EXPECT_TRUE(flag(execution, {"executor_call", "provider_call_performed"}));
    expect_report_of(review, work_id, "PARTIAL");
    auto retry = review.send("local.work.execute", payload, 90s);
    ASSERT_TRUE(retry.error.has_value());
    EXPECT_EQ(retry.error->code, "VANDR_LOCAL_WORK_RECONCILIATION_REQUIRED");
    EXPECT_EQ(m.runtime().model_requests().size(), 1u);

    m.runtime().set("good");
    ReviewSteps next(m.socket(), "review-after-full-disk");
    auto passed = next.ok(next.execute(m.granted(next)));
    EXPECT_EQ(text_at(passed, {"execution", "validation"}), "PASSED");
    EXPECT_EQ(m.program().stop(SIGTERM, 30s), 0);
    // A restart finds nothing more to reconcile.
    m.start();
    bool recovered_twice = false;
    std::size_t recoveries = 0;
    for (const auto& e : m.ledger())
        if (text_at(e, {"event_type"}) == "RecoveryCompleted") recovered_twice = ++recoveries > 1;
    EXPECT_FALSE(recovered_twice);
}

// The write that would mark a submission finished fails (a file-size limit on
// the service that the last of its ledger lines would pass): its work reached
// its pending approval, so its retry answers what was recorded instead of a
// refusal to reconcile, and the review goes on to its call.
TEST(LocalModelReview, ASubmissionCutOffAtItsLastWriteAnswersItsRetry) {
    Machine m;
    const fs::path ledger = m.state() / "ledger" / "events.jsonl";
    std::vector<std::uint64_t> sizes;
    for (const auto& line : m.submission_lines("review-a")) sizes.push_back(line.second);
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(text_at(m.ledger().back(), {"event_type"}), "LocalPhaseCommitted");

    ReviewSteps review(m.socket(), "review-b");
    review.prepare();
    const pid_t pid = m.program().pid();
    rlimit original{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &original), 0);
    std::uint64_t limit = fs::file_size(ledger) + sizes.back() / 2;
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) limit += sizes[i];
    rlimit cut{static_cast<rlim_t>(limit), original.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &cut, nullptr), 0);
    auto failed = review.submit();
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &original, nullptr), 0);
    ASSERT_EQ(failed.status, "ERROR");
    EXPECT_NE(refusal(failed).find("failed to append to ledger"), std::string::npos) << refusal(failed);

    auto retried = review.submit();
    auto pending = review.ok(retried);
    EXPECT_TRUE(at(pending, {"replayed"}) && at(pending, {"replayed"})->is_bool() && at(pending, {"replayed"})->as_bool());
    EXPECT_EQ(text_at(pending, {"work", "state"}), "APPROVAL_PENDING");
    EXPECT_EQ(text_at(pending, {"admission", "decision"}), "REQUIRE_APPROVAL");
    auto granted = review.ok(review.decide(pending, "GRANT"));
    auto passed = review.ok(review.execute(granted));
    EXPECT_EQ(text_at(passed, {"execution", "validation"}), "PASSED");
}

// A submission or an execution cut off right after its reservation (the
// ledger line of what follows it refused, as on a full disk; the service then
// killed or not): nothing of its work, or of its call, was recorded and
// nothing was sent, so its retry under the same key does what a first
// request would, once, instead of a refusal for good.
TEST(LocalModelReview, AStepCutOffRightAfterItsReservationGoesOnAtItsRetry) {
    struct Case {
        const char* step;     // "submit" or "execute"
        const char* refused;  // the event whose ledger line is refused
        bool restart;         // the service killed before the retry
    };
    const Case cases[] = {{"submit", "IntentReceived", false},
                          {"submit", "WorkCreated", true},
                          {"execute", "ExecutorCallReserved", false},
                          {"execute", "ExecutorCallReserved", true}};
    Machine m;
    const fs::path ledger = m.state() / "ledger" / "events.jsonl";
    const auto lines_since = [&](std::size_t from) { return m.lines_since(from); };
    // A work's state as a query shows it, empty when the query shows none.
    const auto state_of = [](ReviewSteps& review, const std::string& work_id) {
        auto q = review.query(work_id);
        const json::Value* works = q.payload.get("works");
        return q.status == "OK" && works && works->is_array() && works->as_array().size() == 1
                   ? text_at(works->as_array()[0], {"state"})
                   : refusal(q);
    };
    // A first review, to learn the lines each step writes.
    ReviewSteps measured(m.socket(), "review-measured");
    measured.prepare();
    std::size_t before = m.ledger().size();
    auto measured_pending = measured.ok(measured.submit());
    const auto submit_lines = lines_since(before);
    auto measured_grant = measured.ok(measured.decide(measured_pending, "GRANT"));
    before = m.ledger().size();
    measured.ok(measured.execute(measured_grant));
    const auto execute_lines = lines_since(before);

    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + ": " + c.refused + (c.restart ? " refused, then killed" : " refused"));
        ReviewSteps review(m.socket(), "review-cut-" + std::to_string(n++));
        review.prepare();
        json::Value pending, granted;
        if (std::string_view(c.step) == "execute") {
            pending = review.ok(review.submit());
            granted = review.ok(review.decide(pending, "GRANT"));
        }
        const auto& lines = std::string_view(c.step) == "submit" ? submit_lines : execute_lines;
        std::uint64_t limit = fs::file_size(ledger);
        std::size_t at = 0;
        for (; at < lines.size() && lines[at].first != c.refused; ++at) limit += lines[at].second;
        ASSERT_LT(at, lines.size());
        ASSERT_GE(at, 1u);
        const std::size_t calls = m.runtime().model_requests().size();
        const pid_t pid = m.program().pid();
        rlimit original{};
        ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &original), 0);
        rlimit cut{static_cast<rlim_t>(limit + lines[at].second / 2), original.rlim_max};
        ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &cut, nullptr), 0);
        auto failed = std::string_view(c.step) == "submit" ? review.submit() : review.execute(granted);
        ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &original, nullptr), 0);
        ASSERT_EQ(failed.status, "ERROR");
        EXPECT_NE(refusal(failed).find("failed to append to ledger"), std::string::npos) << refusal(failed);
        EXPECT_EQ(text_at(m.ledger().back(), {"event_type"}), lines[at - 1].first);
        EXPECT_EQ(m.runtime().model_requests().size(), calls) << "a call went out before it was reserved";
        if (c.restart) {
            (void)m.program().stop(SIGKILL, 30s);
            m.start();
        }

        if (std::string_view(c.step) == "submit") {
            const std::string work_id = text_at(review.plan, {"source_review", "work_id"});
            EXPECT_EQ(state_of(review, work_id).find("VANDR_OPERATOR_WORK_NOT_FOUND"), 0u);
            auto retried = review.ok(review.submit());
            EXPECT_FALSE(flag(retried, {"replayed"}));
            EXPECT_EQ(text_at(retried, {"work", "work_id"}), work_id);
            EXPECT_EQ(text_at(retried, {"work", "state"}), "APPROVAL_PENDING");
            EXPECT_EQ(state_of(review, work_id), "APPROVAL_PENDING");
            pending = retried;
            granted = review.ok(review.decide(pending, "GRANT"));
            auto passed = review.ok(review.execute(granted));
            EXPECT_EQ(text_at(passed, {"execution", "validation"}), "PASSED");
        } else {
            const std::string work_id = text_at(granted, {"work", "work_id"});
            EXPECT_EQ(state_of(review, work_id), "EXECUTION_RESERVED");
            auto passed = review.ok(review.execute(granted));
            EXPECT_FALSE(flag(passed, {"replayed"}));
            EXPECT_EQ(text_at(passed, {"execution", "validation"}), "PASSED");
            EXPECT_EQ(text_at(passed, {"work", "state"}), "AWAITING_HUMAN_ACCEPTANCE");
        }
        // One call, and the next retry answers what was recorded.
        EXPECT_EQ(m.runtime().model_requests().size(), calls + 1);
        auto again = review.ok(review.execute(granted));
        EXPECT_TRUE(flag(again, {"replayed"}));
        EXPECT_EQ(m.runtime().model_requests().size(), calls + 1);
    }
}

// The Approvals page decides through `approval.decide`; the Request page then
// still offers "Approve and run once". Either way the grant leads on to the call.
TEST(LocalModelReview, AGrantFromTheApprovalsPageLeadsOnToTheCall) {
    Machine m;
    ReviewSteps review(m.socket());
    review.prepare({review_file("notes", "line one\nline two\n")});
    auto pending = review.ok(review.submit());
    const std::string approval_id = text_at(pending, {"approval", "approval_id"});
    const std::string work_id = text_at(pending, {"work", "work_id"});

    json::Object bare;
    bare.insert_or_assign("approval_id", approval_id);
    bare.insert_or_assign("decision", "GRANT");
    auto implicit = review.send("approval.decide", json::Value(bare));
    ASSERT_TRUE(implicit.error.has_value());
    EXPECT_EQ(implicit.error->code, "VANDR_OPERATOR_AUTHORIZATION_DENIED");
    EXPECT_TRUE(implicit.error->message.starts_with("LOCAL_APPROVAL_EXPLICIT_ACTION_REQUIRED")) << refusal(implicit);
    auto still = review.ok(review.send("approvals.pending", json::Object{}));
    ASSERT_EQ(still.get("approvals")->as_array().size(), 1u);

    bare.insert_or_assign("actor_contract", "INTERACTIVE_VERIFIED_LOCAL_USER");
    bare.insert_or_assign("explicit_action", true);
    auto decided = review.ok(review.send("approval.decide", json::Value(bare)));
    EXPECT_EQ(text_at(decided, {"approval_state"}), "GRANTED");
    EXPECT_EQ(text_at(decided, {"work_state"}), "EXECUTION_RESERVED");
    EXPECT_EQ(text_at(decided, {"decided_by"}), "local-user:" + std::to_string(::getuid()));
    EXPECT_EQ(text_at(decided, {"source_review", "next_step"}), "EXECUTE");
    EXPECT_EQ(text_at(decided, {"source_review", "plan_id"}), text_at(review.plan, {"plan_id"}));
    EXPECT_EQ(text_at(decided, {"source_review", "plan_digest"}), text_at(review.plan, {"plan_digest"}));
    const std::string execution_id = text_at(decided, {"execution_id"});
    EXPECT_EQ(text_at(decided, {"source_review", "execution_id"}), execution_id);
    // The decider stands in the ledger with the grant.
    bool recorded = false;
    for (const auto& e : m.ledger())
        if (text_at(e, {"event_type"}) == "ApprovalGranted") {
            recorded = true;
            EXPECT_EQ(text_at(e, {"payload", "decision", "decided_by"}), text_at(decided, {"decided_by"}));
            EXPECT_EQ(text_at(e, {"payload", "decision", "actor_contract"}), "INTERACTIVE_VERIFIED_LOCAL_USER");
        }
    EXPECT_TRUE(recorded);
    // A page that kept no plan finds the next step in the query.
    auto q = review.ok(review.query(work_id));
    ASSERT_EQ(q.get("source_reviews")->as_array().size(), 1u);
    EXPECT_EQ(text_at(q.get("source_reviews")->as_array()[0], {"next_step"}), "EXECUTE");

    // "Approve and run once" on the granted approval: the same execution, then the call.
    auto again = review.ok(review.decide(pending, "GRANT"));
    EXPECT_EQ(text_at(again, {"work", "state"}), "EXECUTION_RESERVED");
    EXPECT_EQ(text_at(again, {"execution", "execution_id"}), execution_id);
    EXPECT_TRUE(flag(again, {"decision", "earlier_decision"}));
    // ...but not a reversal.
    auto reversed = review.decide(pending, "REJECT", "-reject");
    ASSERT_TRUE(reversed.error.has_value());
    EXPECT_EQ(reversed.error->code, "VANDR_WORK_STATE_CONFLICT");
    auto executed = review.ok(review.execute(again));
    EXPECT_EQ(text_at(executed, {"execution", "validation"}), "PASSED");
    EXPECT_EQ(m.runtime().model_requests().size(), 1u);
}

// A person who approves after the session that prepared the review ran out
// decides, and runs the call, under a new session of their own.
TEST(LocalModelReview, AnApprovalAfterTheSessionRanOutIsDecidedUnderANewSession) {
    Machine m;
    json::Value pending;
    std::optional<ReviewSteps> review;
    // Short sessions run out soon; a very busy machine gets a longer one.
    for (std::uint64_t lifetime : {4, 15, 60}) {
        review.emplace(m.socket(), "short-" + std::to_string(lifetime), lifetime);
        review->prepare({review_file("notes", "line one\nline two\n")});
        auto submitted = review->submit();
        if (submitted.status == "OK") {
            pending = review->ok(submitted);
            break;
        }
    }
    ASSERT_TRUE(pending.is_object()) << "no review was submitted within its session";
    // Wait, reading only, until the session has run out.
    const auto until = std::chrono::steady_clock::now() + 120s;
    for (;;) {
        auto r = review->query(text_at(pending, {"work", "work_id"}));
        if (r.error && r.error->message.starts_with("LOCAL_SESSION_EXPIRED")) break;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << refusal(r);
        std::this_thread::sleep_for(200ms);
    }
    auto late = review->decide(pending, "GRANT");
    ASSERT_TRUE(late.error.has_value());
    EXPECT_TRUE(late.error->message.starts_with("LOCAL_SESSION_EXPIRED")) << refusal(late);
    review->open_session();
    auto granted = review->ok(review->decide(pending, "GRANT", "-approval-new-session"));
    EXPECT_EQ(text_at(granted, {"work", "state"}), "EXECUTION_RESERVED");
    auto executed = review->ok(review->execute(granted));
    EXPECT_EQ(text_at(executed, {"execution", "validation"}), "PASSED");
}

// A submission cut off between its work's record and its pending approval
// is refused for good under its key; the refusal says where the work shows
// and how the review goes on, and both ways hold.
TEST(LocalModelReview, ASubmissionCutOffBeforeItsApprovalSaysTheWayOn) {
    Machine m;
    const fs::path ledger = m.state() / "ledger" / "events.jsonl";
    const auto lines = m.submission_lines("review-measured");
    std::size_t at = 0;
    std::uint64_t limit = 0;
    for (; at < lines.size() && lines[at].first != "WorkCreated"; ++at) limit += lines[at].second;
    ASSERT_LT(at + 1, lines.size()) << "a submission writes a line after its work's";
    limit += lines[at].second + lines[at + 1].second / 2;

    ReviewSteps review(m.socket(), "review-cut");
    review.prepare();
    const std::string work_id = text_at(review.plan, {"source_review", "work_id"});
    const pid_t pid = m.program().pid();
    rlimit original{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &original), 0);
    rlimit cut{static_cast<rlim_t>(fs::file_size(ledger) + limit), original.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &cut, nullptr), 0);
    auto failed = review.submit();
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &original, nullptr), 0);
    ASSERT_EQ(failed.status, "ERROR") << refusal(failed);
    EXPECT_EQ(text_at(m.ledger().back(), {"event_type"}), "WorkCreated");

    auto retried = review.submit();
    ASSERT_TRUE(retried.error.has_value());
    EXPECT_EQ(retried.error->code, "VANDR_LOCAL_WORK_RECONCILIATION_REQUIRED");
    EXPECT_EQ(retried.error->message,
              "LOCAL_PHASE_INCOMPLETE: SUBMIT was started under this idempotency key and did not finish; do not retry: "
              "vandrctl work show " + work_id + " shows what it recorded, and a review prepared anew goes on as new work");

    auto shown = test_support::run_program(VANDRCTL_PATH, {"--socket", m.socket().string(), "work", "show", work_id});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_NE(shown.out.find(work_id), std::string::npos) << shown.out;
    ReviewSteps anew(m.socket(), "review-anew");
    anew.prepare();
    auto pending = anew.ok(anew.submit());
    EXPECT_NE(text_at(pending, {"work", "work_id"}), work_id);
    EXPECT_EQ(text_at(pending, {"work", "state"}), "APPROVAL_PENDING");
}
