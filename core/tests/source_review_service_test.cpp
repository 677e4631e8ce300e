/*
 * Drives a running control plane service over its Unix socket through a source review: stage
 * files, prepare a plan, submit it, decide the approval, execute. Each test starts a service of
 * its own on an isolated root in a temporary folder, so no state passes between tests. Within a
 * test the Review helper holds the current plan and the invocation, and later steps are built from
 * the answers of earlier ones, so their order matters. Refusals are told apart by error code and
 * by the reason that opens the message. Some requests skip the client, to show that the service
 * refuses them by itself.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control_plane_program.hpp"
#include "control_plane_test_server.hpp"
#include "service_test_support.hpp"
#include "source_review_steps.hpp"
#include "headless/input_staging/requests.hpp"
#include "headless/ipc/client.hpp"
#include "headless/public_projection/records.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/service/invocation/review_requests.hpp"
#include "headless/service/local_work.hpp"
#include "headless/util/util.hpp"
#include "headless/service/server.hpp"
#include "json/record.hpp"

using namespace std::chrono_literals;
using headless::domain::ControlPlaneConfig;
using headless::input_staging::LocalInputStageRequest;
using headless::input_staging::SelectedInputBytes;
using headless::ipc::ControlPlaneClient;
using headless::ipc::ControlPlaneRequest;
using headless::ipc::ControlPlaneResponse;
using headless::service::ControlPlaneService;
using headless::service::invocation::HeadlessInvocation;
using test_support::RunningService;
using test_support::TempDir;

namespace {

using test_support::at;
using test_support::refusal;
using test_support::revision_of;
using test_support::text_at;
using Review = test_support::ReviewSteps;

SelectedInputBytes file(std::string id, std::string content, std::string media = "text/plain") {
    return test_support::review_file(std::move(id), std::move(content), std::move(media));
}

// A file staged under a display name of its own.
SelectedInputBytes named(std::string id, std::string name) {
    // Id and display name are set apart, so two inputs can share a name without sharing an id. The
    // content is the same each time, which leaves the name as the point of the case.
    SelectedInputBytes f = file(std::move(id), "line one\n");
    f.display_name = std::move(name);
    return f;
}

// Sends one line straight to the socket, past the client's own checks.
ControlPlaneResponse raw_send(const std::filesystem::path& socket, const std::string& command, json::Value payload) {
    ControlPlaneRequest req{std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA), "raw-1", command,
                            std::move(payload)};
    // The newline ends the request. The writer's result is used without a check, so the payload
    // must be one it can write.
    std::string line = *headless::ipc::write_control_plane_request(req) + "\n";
    const int fd = test_support::connect_unix(socket);
    // A failed connection gives back a default response and reports nothing here, so it shows up
    // only in the caller's own assertions. An answer that cannot be read ends the same way below.
    if (fd < 0) return {};
    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    // An answer may arrive in several pieces, so reading goes on until the service closes the
    // connection or recv fails. The call returns only once one of the two happens.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // The newline that ends the answer belongs to the framing, so it is taken off before the
    // record is read.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    auto r = headless::ipc::read_control_plane_response(out);
    return r ? *r : ControlPlaneResponse{};
}

}  // namespace

// Follows one review from staged files to its receipt while no model is bound. The work moves from
// APPROVAL_PENDING to EXECUTION_RESERVED to VALIDATION_BLOCKED, and its work id, set in the plan,
// stays the same throughout.
TEST(SourceReviewService, WholeRoadEndsInAnHonestBlockedReceipt) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    Review review(running.socket());

    auto staged = review.ok(review.stage({file("a", "alpha\n"), file("b", "# beta\n", "text/markdown")}));
    ASSERT_EQ(staged.get("receipts")->as_array().size(), 2u);
    const auto& first = staged.get("receipts")->as_array()[0];
    // The digest is taken over the bytes as staged, the closing newline included.
    EXPECT_EQ(text_at(first, {"content_digest"}),
              "sha256:" + headless::util::sha256_hex("alpha\n"));
    EXPECT_EQ(text_at(first, {"material", "staging_receipt_ref"}), text_at(first, {"receipt_id"}));

    auto prepared = review.ok(review.send("local.work.prepare", review.plan_request(review.receipts(staged))));
    // submit() is handed no plan, so the prepared one has to be put in review.plan first.
    review.plan = *prepared.get("plan");
    const auto& plan = review.plan;
    // This is the wait, in milliseconds, that the execute request has to repeat;
    // ExecuteRefusesAnotherResponseWait shows 5000 being refused.
    EXPECT_EQ(at(plan, {"source_review", "response_wait_ms"})->as_uint(), 65000u);
    EXPECT_EQ(text_at(plan, {"predicted_admission"}), "REQUIRE_APPROVAL");
    EXPECT_EQ(text_at(plan, {"scope", "workspace_id"}), "BUSINESS");
    EXPECT_EQ(text_at(plan, {"runtime_id"}), "ollama.local");
    EXPECT_EQ(text_at(plan, {"source_review", "executor_binding", "executor_id"}), "OLLAMA_LOCAL_PROVIDER_EXECUTOR");
    EXPECT_EQ(text_at(plan, {"source_review", "runtime_selection", "fallback_policy"}), "DENY");
    EXPECT_EQ(text_at(plan, {"semantic_intent", "intent_type"}), "VALIDATE_CHANGE");

    // Submitting runs nothing: it opens an approval for the work the plan already named, and the
    // work waits for the decision.
    auto pending = review.ok(review.submit());
    EXPECT_EQ(text_at(pending, {"work", "work_id"}), text_at(plan, {"source_review", "work_id"}));
    EXPECT_EQ(text_at(pending, {"approval", "state"}), "PENDING");
    EXPECT_EQ(text_at(pending, {"approval", "work_id"}), text_at(pending, {"work", "work_id"}));
    EXPECT_EQ(text_at(pending, {"work", "state"}), "APPROVAL_PENDING");
    EXPECT_EQ(text_at(pending, {"admission", "decision"}), "REQUIRE_APPROVAL");

    // A grant only reserves the execution. The call is made by a separate execute request, whose
    // payload is built from this answer.
    auto granted = review.ok(review.decide(pending, "GRANT"));
    EXPECT_EQ(text_at(granted, {"approval", "state"}), "GRANTED");
    EXPECT_EQ(text_at(granted, {"execution", "work_id"}), text_at(pending, {"work", "work_id"}));
    EXPECT_EQ(text_at(granted, {"decision", "decided_by"}), review.invocation.principal);
    EXPECT_EQ(text_at(granted, {"work", "state"}), "EXECUTION_RESERVED");

    // Through the client's own execute path: the 65-second rule admits it.
    auto executed = running.client().local_request("local.work.execute", review.execute_payload(granted));
    // The request itself succeeds although the review is blocked. The unbound model is an outcome
    // inside the answer, as a failure code with no provider call performed, and not a refused
    // request.
    ASSERT_TRUE(executed.has_value()) << executed.error().to_string();
    EXPECT_EQ(text_at(*executed, {"execution", "validation"}), "BLOCKED");
    EXPECT_EQ(text_at(*executed, {"execution", "executor_call", "failure_code"}), "UNBOUND_MODEL");
    EXPECT_FALSE(at(*executed, {"execution", "executor_call", "provider_call_performed"})->as_bool());
    // The request binding names the provider request by the digest the executor binding carries.
    EXPECT_EQ(text_at(*executed, {"execution", "local_source_review_request", "schema_version"}),
              "vandr.local-source-review-request-binding.v1");
    EXPECT_EQ(text_at(*executed, {"execution", "local_source_review_request", "provider_request_digest"}),
              text_at(plan, {"source_review", "executor_binding", "input_digest"}));
    // The blocked outcome has to read the same in the work, the receipt, the closure and the
    // answer as a whole; a reader of any one of them must not take the review for passed.
    EXPECT_EQ(text_at(*executed, {"work", "state"}), "VALIDATION_BLOCKED");
    EXPECT_EQ(text_at(*executed, {"receipt", "validation_disposition"}), "BLOCKED");
    EXPECT_EQ(text_at(*executed, {"closure", "disposition"}), "BLOCKED");
    EXPECT_EQ(text_at(*executed, {"validation_disposition"}), "BLOCKED");
    // Executing moves the revision past the one the invocation still expects.
    EXPECT_GT(revision_of(*executed), review.invocation.expected_revision);

    // The same execute request replays; it does not call again.
    auto again = running.client().local_request("local.work.execute", review.execute_payload(granted));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->get("replayed")->as_bool());
    // The same receipt id shows that the first outcome was answered again and no second one made.
    EXPECT_EQ(text_at(*again, {"receipt", "receipt_id"}), text_at(*executed, {"receipt", "receipt_id"}));

    // Asks for the work by its id in a separate query, so the stored state is checked and not just
    // the execute answer. One receipt after two execute requests confirms that the replay added
    // none.
    auto query = running.client().inspect_local_operation("VANDR_GUI", "VALIDATE_CHANGE",
                                                          text_at(pending, {"work", "work_id"}), std::nullopt);
    ASSERT_TRUE(query.has_value()) << query.error().to_string();
    EXPECT_EQ(text_at(query->get("works")->as_array()[0], {"state"}), "VALIDATION_BLOCKED");
    EXPECT_EQ(query->get("receipts")->as_array().size(), 1u);
    EXPECT_EQ(text_at(query->get("approvals")->as_array()[0], {"state"}), "GRANTED");
}

// Each refused case breaks one limit or rule of staging, and the two requests at the end sit
// exactly on the limits. Together they fix the boundaries from both sides, so a limit moved by one
// in either direction fails here.
TEST(SourceReviewService, StagingRefusesInputsOutsideThePolicy) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    Review review(running.socket());
    auto many = [] {
        std::vector<SelectedInputBytes> v;
        for (int i = 0; i < 9; ++i) v.push_back(file("f" + std::to_string(i), "x"));
        return v;
    };
    // The size cases go over by a single byte. 65537 breaks the limit for one file; 65536 + 32769
    // = 98305 breaks the limit of 98304 for the whole request while each file stays within its
    // own. The "NUL byte" case gives its length, 3, because a string made from the bare literal
    // would stop at the NUL and stage a plain "a". The duplicate id is refused although the two
    // contents differ.
    struct Case {
        const char* name;
        std::vector<SelectedInputBytes> inputs;
        const char* reason;
    } cases[] = {
        {"nine files", many(), "LOCAL_INPUTS_TOO_MANY"},
        {"one byte over a file", {file("big", std::string(65537, 'a'))}, "LOCAL_INPUT_TOO_LARGE"},
        {"one byte over the total", {file("a", std::string(65536, 'a')), file("b", std::string(32769, 'b'))},
         "LOCAL_INPUTS_TOO_LARGE"},
        {"media type", {file("a", "x", "application/pdf")}, "LOCAL_INPUT_MEDIA_TYPE_UNSUPPORTED"},
        {"not UTF-8", {file("a", std::string("\xff\xfe", 2))}, "LOCAL_INPUT_NOT_UTF8_TEXT"},
        {"NUL byte", {file("a", std::string("a\0b", 3))}, "LOCAL_INPUT_NOT_UTF8_TEXT"},
        {"duplicate id", {file("a", "x"), file("a", "y")}, "LOCAL_INPUT_IDENTITY_INVALID"},
        {"same name twice", {named("a", "notes.txt"), named("b", "notes.txt")}, "LOCAL_INPUT_NAME_DUPLICATE"},
        {"nothing", {}, "LOCAL_INPUTS_EMPTY"},
    };
    int n = 0;
    for (auto& c : cases) {
        // The counter gives each request a suffix of its own, which keeps it apart from the
        // earlier ones of the same session.
        auto r = review.stage(c.inputs, "-case-" + std::to_string(n++));
        ASSERT_TRUE(r.error.has_value()) << c.name;
        EXPECT_EQ(r.error->code, "VANDR_LOCAL_INPUT_REFUSED") << c.name;
        // Only the start of the message is compared, so the service may add details after the
        // reason. The case name goes into the output because the loop shares one set of
        // assertions.
        EXPECT_TRUE(r.error->message.starts_with(c.reason)) << c.name << ": " << r.error->message;
    }
    // The limits themselves pass: 8 files, 65536 + 32768 bytes.
    std::vector<SelectedInputBytes> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(file("e" + std::to_string(i), "ok"));
    EXPECT_EQ(review.stage(eight, "-eight").status, "OK");
    EXPECT_EQ(review.stage({file("a", std::string(65536, 'a')), file("b", std::string(32768, 'b'))}, "-edge").status,
              "OK");
}

TEST(SourceReviewService, PlanTakesOnlyTheSessionsOwnInputsAndThePinnedRuntime) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    // A second session on the same service. Its receipt is real and known there, so only its owner
    // can be the ground for refusing it.
    Review other(running.socket(), "builder-review-other");
    auto foreign = other.receipts(other.ok(other.stage({file("x", "theirs")})));

    Review review(running.socket());
    // These receipts are good in every respect, so in the "other runtime" case the runtime is the
    // only thing left to refuse.
    auto own = review.receipts(review.ok(review.stage({file("mine", "mine")})));
    // Two files of one name staged apart: a finding's file would be ambiguous.
    auto twice = review.receipts(review.ok(review.stage({named("first", "notes.txt")}, "-first")));
    // Staging refuses one name twice within a request, so the pair has to come from two requests.
    // Joining their receipts leaves prepare to notice the clash.
    for (auto& r : review.receipts(review.ok(review.stage({named("second", "notes.txt")}, "-second"))))
        twice.push_back(r);
    // The codes differ by kind of refusal: another session's receipt is a security rejection, an
    // unknown, absent or ambiguous input is a refused input, and a runtime that is not pinned is a
    // denied authorization. A client that acts on the code depends on this split.
    struct Case {
        const char* name;
        json::Value payload;
        const char* code;
        const char* reason;
    } cases[] = {
        {"foreign receipt", review.plan_request(foreign), "VANDR_IPC_SECURITY_REJECTED", "SOURCE_REVIEW_INPUT_FOREIGN"},
        {"unknown receipt", review.plan_request({"staged-input:nope"}), "VANDR_LOCAL_INPUT_REFUSED",
         "SOURCE_REVIEW_INPUT_UNKNOWN"},
        {"no inputs", review.plan_request({}), "VANDR_LOCAL_INPUT_REFUSED", "SOURCE_REVIEW_INPUTS_REQUIRED"},
        {"one name twice", review.plan_request(twice), "VANDR_LOCAL_INPUT_REFUSED",
         "SOURCE_REVIEW_INPUT_NAME_DUPLICATE: notes.txt"},
        {"other runtime", review.plan_request(own, "vertex.ai"), "VANDR_OPERATOR_AUTHORIZATION_DENIED",
         "SOURCE_REVIEW_RUNTIME_NOT_PINNED"},
    };
    for (auto& c : cases) {
        auto r = review.send("local.work.prepare", c.payload);
        ASSERT_TRUE(r.error.has_value()) << c.name;
        EXPECT_EQ(r.error->code, c.code) << c.name;
        EXPECT_TRUE(r.error->message.starts_with(c.reason)) << c.name << ": " << r.error->message;
    }
    // The same receipts pass with the default runtime, so the refusals above neither used them up
    // nor spoiled the session.
    EXPECT_EQ(review.send("local.work.prepare", review.plan_request(own)).status, "OK");
}

// A review whose plan expired before it was submitted is refused with
// "prepare the work again"; preparing it again in the same session gives a
// live plan under the same id, and the submission goes through.
TEST(SourceReviewService, PreparingAgainAfterThePlanExpiredGivesALivePlan) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    Review review(running.socket());
    const auto refs = Review::receipts(review.ok(review.stage({file("notes", "line one\nline two\n")})));
    // The same request each time, as a client sends it again.
    const json::Value request = review.plan_request(refs);
    // Sends a copy of the one request and keeps the plan from the answer, so review.submit() works
    // with the latest plan. An answer without a plan leaves the earlier one in place.
    auto prepare = [&] {
        auto answer = review.ok(review.send("local.work.prepare", json::Value(request)));
        if (const json::Value* p = answer.get("plan")) review.plan = *p;
        return answer;
    };
    prepare();
    // The typed record is needed to change the expiry and to hand the plan back to the store.
    auto plan = json::from_value<headless::service::invocation::LocalWorkPlan>(json::Value(review.plan));
    ASSERT_TRUE(plan);
    // The plan's time runs out (as waiting it out would make it).
    plan->expires_at = headless::util::epoch_seconds() - 1;
    {
        // The store's lock is held for this block only. It has to be free again before the
        // submission below, which the running service must answer from that same store.
        auto guard = running.service().control_plane().lock_store();
        ASSERT_TRUE(guard);
        // Writes the changed plan over the stored one under the same id. Changing review.plan
        // alone would alter only the client's copy.
        ASSERT_TRUE(headless::service::record_prepared_plan(guard->store(), *plan, review.invocation.correlation_id));
    }
    auto expired = review.submit();
    ASSERT_TRUE(expired.error.has_value());
    EXPECT_EQ(expired.error->code, "VANDR_LOCAL_PLAN_EXPIRED");
    EXPECT_EQ(expired.error->message, "LOCAL_PLAN_EXPIRED: prepare the work again");

    auto again = prepare();
    // The request is identical to the first, so a false `replayed` shows that the expired plan was
    // not simply answered again. The id stays, and only the expiry has to lie ahead of the
    // present.
    EXPECT_FALSE(again.get("replayed")->as_bool());
    EXPECT_EQ(text_at(review.plan, {"plan_id"}), plan->plan_id);
    EXPECT_GT(review.plan.get("expires_at")->as_uint(), headless::util::epoch_seconds());
    // The suffix sets this submission apart from the one refused as expired.
    auto pending = review.ok(review.submit("-submit-2"));
    EXPECT_EQ(text_at(pending, {"approval", "state"}), "PENDING");
    // Submitted, the plan is answered as it stands.
    auto replayed = prepare();
    EXPECT_TRUE(replayed.get("replayed")->as_bool());
}

TEST(SourceReviewService, SubmissionAndDecisionHappenOnce) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    Review review(running.socket());
    review.prepare();
    auto pending = review.ok(review.submit());

    // The same submission replays; another key for the same plan is refused.
    auto replay = review.submit();
    EXPECT_EQ(replay.status, "OK");
    // The same approval id shows that no second approval was opened.
    EXPECT_EQ(text_at(replay.payload, {"approval", "approval_id"}), text_at(pending, {"approval", "approval_id"}));
    auto twice = review.submit("-submit-again");
    ASSERT_TRUE(twice.error.has_value());
    // The plan is spent by its first submission, so a new key meets a state conflict instead of a
    // second work.
    EXPECT_EQ(twice.error->code, "VANDR_WORK_STATE_CONFLICT");
    EXPECT_TRUE(twice.error->message.starts_with("LOCAL_WORK_ALREADY_SUBMITTED"));

    // Execute before any decision: no grant, no call.
    json::Value not_yet = pending;
    // Sent raw so that the service's own check is what answers. The payload comes from the
    // submission's answer, made before any decision, and its suffix keeps it apart from the later
    // execute.
    auto early = raw_send(running.socket(), "local.work.execute", review.execute_payload(not_yet, 65000, "-early"));
    ASSERT_TRUE(early.error.has_value());
    EXPECT_EQ(early.error->code, "VANDR_OPERATOR_AUTHORIZATION_DENIED");
    EXPECT_TRUE(early.error->message.starts_with("LOCAL_APPROVAL_NOT_GRANTED"));

    // A decision must be an explicit act.
    auto implicit = review.decide(pending, "GRANT", "-implicit", false);
    // The refused attempt must leave the approval undecided; the REJECT that follows is accepted
    // only because it does.
    ASSERT_TRUE(implicit.error.has_value());
    EXPECT_EQ(implicit.error->code, "VANDR_OPERATOR_AUTHORIZATION_DENIED");

    auto rejected = review.ok(review.decide(pending, "REJECT"));
    EXPECT_EQ(text_at(rejected, {"approval", "state"}), "REJECTED");
    EXPECT_EQ(text_at(rejected, {"work", "state"}), "REJECTED");
    // With a suffix of its own this counts as a new decision and not a repeat of the first. It is
    // refused because a rejection is final and cannot be turned into a grant.
    auto second = review.decide(pending, "GRANT", "-approval-2");
    ASSERT_TRUE(second.error.has_value());
    EXPECT_EQ(second.error->code, "VANDR_WORK_STATE_CONFLICT");
    EXPECT_TRUE(second.error->message.starts_with("LOCAL_APPROVAL_ALREADY_DECIDED"));

    // Built from the same pending answer as the early attempt, but the reason has changed: the
    // service now names the rejection, where before it named the missing grant.
    auto after_reject = raw_send(running.socket(), "local.work.execute", review.execute_payload(pending, 65000, "-late"));
    ASSERT_TRUE(after_reject.error.has_value());
    EXPECT_TRUE(after_reject.error->message.starts_with("LOCAL_APPROVAL_REJECTED")) << after_reject.error->message;
}

// The wait is fixed by the plan at 65000 ms. A request for 5000 is refused in two places, by the
// client and by the service, so a sender that does not use the client gains nothing.
TEST(SourceReviewService, ExecuteRefusesAnotherResponseWait) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    Review review(running.socket());
    review.prepare();
    auto pending = review.ok(review.submit());
    auto granted = review.ok(review.decide(pending, "GRANT"));

    // The client refuses it itself; the service refuses it as well.
    auto client_side = running.client().local_request("local.work.execute", review.execute_payload(granted, 5000));
    // The client's refusal comes back as an error in place of a response, so the reason is looked
    // for inside its text. The service's refusal below is a response that carries a code.
    ASSERT_FALSE(client_side.has_value());
    EXPECT_NE(client_side.error().to_string().find("SOURCE_REVIEW_RESPONSE_WAIT_MISMATCH"), std::string::npos);
    auto r = raw_send(running.socket(), "local.work.execute", review.execute_payload(granted, 5000, "-short"));
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, "VANDR_IPC_SECURITY_REJECTED");
    EXPECT_TRUE(r.error->message.starts_with("SOURCE_REVIEW_RESPONSE_WAIT_MISMATCH"));
    // Nothing ran: the execution is still reserved and the right request still runs.
    auto ok = raw_send(running.socket(), "local.work.execute", review.execute_payload(granted));
    // OK means that the request was accepted and answered, not that the review passed: with no
    // model bound its validation is BLOCKED, as in the first test.
    EXPECT_EQ(ok.status, "OK") << refusal(ok);
}

TEST(SourceReviewService, PublicProjectionIsHonestAndReadsBack) {
    TempDir dir;
    RunningService running(ControlPlaneConfig::isolated(dir.path() / "root"));
    auto r = running.client().send({std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA), "p-1",
                                    "release.public_projection.get", json::Object{}});
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, "OK") << refusal(*r);
    // Reading the payload into the typed record is itself a check: an answer that the record's
    // reader cannot take fails here, before any field is compared.
    auto p = json::from_value<public_projection::PublicProjection>(json::Value(r->payload));
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    EXPECT_EQ(p->schema_version, "vandr.public-projection.v1");
    EXPECT_EQ(p->product.projection_role, public_projection::ProjectionRole::NonAuthorityPublicView);
    EXPECT_EQ(p->runtime.requested_runtime, "ollama.local");
    // The runtime asked for is named, while the actual one stays absent because nothing is bound;
    // the error code gives that as the reason.
    EXPECT_FALSE(p->runtime.actual_runtime.has_value());
    EXPECT_EQ(p->runtime.availability, public_projection::PublicRuntimeAvailability::Unavailable);
    EXPECT_EQ(p->runtime.error_code, "PORTABLE_BINDING_REQUIRED");
    std::set<std::string> refs;
    bool ollama = false;
    for (const auto& c : p->runtime.candidates) {
        // insert() reports false for a value already in the set, so a selection reference used by
        // two candidates fails here.
        EXPECT_TRUE(refs.insert(c.selection_reference).second) << c.selection_reference;
        // Nothing in this service can reach a model: no candidate claims availability.
        EXPECT_NE(c.availability, public_projection::PublicCandidateAvailability::Available) << c.selection_reference;
        if (c.runtime_ref.runtime_definition_id == "ollama.local") {
            // The checks inside the loop say nothing when the candidate is missing, so the flag is
            // tested after it.
            ollama = true;
            EXPECT_EQ(c.runtime_ref.runtime_class, public_projection::PublicRuntimeClass::AiModelRuntime);
        }
        // The deterministic runtime must not appear among the candidates at all, whatever its
        // availability.
        EXPECT_NE(c.runtime_ref.runtime_definition_id, "vandr.local.deterministic");
    }
    EXPECT_TRUE(ollama);
    EXPECT_EQ(p->execution_knowledge.catalog_count, 1u);
    // In these counts the executable and the unavailable packs add up to the selectable ones, 2 +
    // 1 = 3, so a pack can be selectable without being executable.
    EXPECT_EQ(p->packs.selectable, 3u);
    EXPECT_EQ(p->packs.executable, 2u);
    EXPECT_EQ(p->packs.unavailable, 1u);
    EXPECT_EQ(p->claim_ceiling.human_final_authority, public_projection::ExternalAuthorityState::NotInferred);
    // Read from the payload itself and not from the typed record, which checks the member names as
    // they are sent.
    EXPECT_EQ(r->payload.get("distribution")->get("class")->as_string(), "PRODUCT_BUNDLED");
}
