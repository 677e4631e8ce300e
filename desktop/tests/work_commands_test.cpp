// The desktop's work commands against the real vandr-control-plane binary:
// each test starts its own service on a private state root, drives it only
// through the page commands, and reads back what the service recorded.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/control_plane.hpp"
#include "app/startup.hpp"
#include "control_plane_program.hpp"
#include "control_plane_socket.hpp"
#include "json/record.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "waiting.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The result of the parse is dereferenced unchecked, so the text must be valid JSON; every caller
// passes arguments the tests build themselves.
json::Value parse(std::string_view text) { return *json::parse(text); }

// Owns one service process and its state directory. The constructor starts it and the destructor
// stops it before the members go, so the process has ended by the time the temporary directory is
// destroyed. Stopping and starting again keeps the same state root, which is what the restart
// tests rely on.
class Service {
public:
    Service() { start(); }
    ~Service() { stop(); }
    // The result of the start is dropped here, since a constructor has no way to return it; SetUp
    // looks for the socket file instead.
    void start() { program_.start(); }
    // The service ends without a word, as after a crash, and a new one
    // starts on the same state root: it knows none of the old sessions.
    void crash_and_restart() {
        // SIGKILL cannot be handled, so the process gets no chance to close sessions or tidy up.
        // Unlike stop(), this path leaves the socket file as the dead process left it, and the new
        // process has to start over it.
        program_.stop(SIGKILL);
        // A failed assertion returns from this function only; the test that called it carries on
        // and then fails at its next query.
        ASSERT_TRUE(program_.start());
    }
    void stop() {
        // With no process there is nothing to end, and the socket file is left alone.
        if (program_.pid() <= 0) return;
        program_.stop();
        // The socket path is not part of the temporary directory's lifetime, so it is removed by
        // hand. A file left behind would satisfy the existence check in SetUp even if the next
        // service never came up. Removing a file that is already gone is not an error.
        fs::remove(socket());
    }
    // Static because the path does not depend on the instance: the state root is private to each
    // Service, while the socket has to be where the desktop commands look by themselves.
    static fs::path socket() { return desktop::testing::process_control_plane_socket(); }
    const fs::path& dir() const { return dir_; }

private:
    // The order of these three members matters: dir_ is read from tmp_, and program_ builds its
    // state root and HOME from dir_. Destruction runs the other way, so the directory outlives the
    // program object.
    test_support::TempDir tmp_{"vandr-desktop-work"};
    fs::path dir_ = tmp_.path();
    test_support::ControlPlaneProgram program_{
        {.state_root = dir_ / "state", .socket = socket(), .environment = {"HOME=" + dir_.string()}}};
};

class WorkCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // This is where a service that failed to start is noticed, before any command runs.
        ASSERT_TRUE(fs::exists(service.socket()));
        // The commands take no socket argument and resolve the endpoint themselves. If it differed
        // from this service's socket, the tests would be talking to some other service or to none.
        ASSERT_EQ(desktop::app::control_plane_endpoint().value(), service.socket());
    }
    // Keeps the refusal in the answer, for tests that expect one or want to inspect it; ok() is
    // for steps that must succeed.
    desktop::shell::Answer call(std::string_view command, std::string_view args) {
        return commands.call(command, parse(args));
    }
    // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After
    // a failure the caller gets a default-constructed value and goes on, with the command and its
    // error already reported.
    json::Value ok(std::string_view command, std::string_view args) {
        auto r = call(command, args);
        EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error());
        return r ? *r : json::Value();
    }
    // Submits deterministic work (optionally needing a product asset) and
    // runs it once; answers the invocation result.
    json::Value run_deterministic(bool product_asset) {
        json::Object req;
        // The actor is the effective user of the test process, so uid 1000 gives
        // "local-user:1000".
        req.insert_or_assign("actor_id", "local-user:" + std::to_string(::geteuid()));
        req.insert_or_assign("raw_request", "summarize the runtime registry");
        req.insert_or_assign("requested_capabilities", json::Array{json::Value("INSPECT_RUNTIME")});
        req.insert_or_assign("runtime_id", "vandr.local.deterministic");
        json::Value submission = json::Value(std::move(req));
        // These members are sent as explicit nulls rather than left out of the request.
        for (const char* k : {"executor_binding", "runtime_selection", "semantic_intent", "execution_intelligence",
                              "user_pack_selection"})
            submission.as_object().insert_or_assign(k, json::Value());
        submission.as_object().insert_or_assign("input_materials", json::Array{});
        submission.as_object().insert_or_assign("source", "VANDR_GUI");
        submission.as_object().insert_or_assign("execution_mode", "MANAGED_LAUNCH");
        json::Object args;
        // The submission is copied, not moved, because the product asset road below sends the bare
        // object while the command wants it wrapped as "request".
        args.insert_or_assign("request", submission);
        // The product asset variant goes straight to the control plane by operation name instead
        // of through a page command. The two roads differ in that operation and in the wrapping;
        // the submission itself is the same.
        auto submitted = product_asset ? desktop::app::control_plane_request("intent.submit.product_asset_required",
                                                                             submission)
                                       : commands.call("headless_control_plane_submit_intent",
                                                       json::Value(std::move(args)));
        EXPECT_TRUE(submitted) << (submitted ? "" : submitted.error());
        if (!submitted) return json::Value();
        // The ids are kept in the fixture because later steps need them: asset_args() reads
        // work_id and many tests splice in execution_id. Each call overwrites both.
        work_id = submitted->get("work_id")->as_string();
        auto reserved = ok("headless_control_plane_reserve_execution", R"({"workId":")" + work_id + R"("})");
        execution_id = reserved.get("execution_id")->as_string();
        // The steps depend on each other: submitting gives the work id, reserving it gives the
        // execution id, and invoking needs that. The answer's work_state is
        // ASSET_REGISTRATION_PENDING when an asset is required and AWAITING_HUMAN_ACCEPTANCE when
        // it is not.
        return ok("headless_control_plane_invoke_executor", R"({"executionId":")" + execution_id + R"("})");
    }
    // Executes prepared local work: the execution's answer, or, where the
    // window's wait ended first (the service answers only after its durable
    // writes, which a slow disk can hold past it), the work as the window's
    // way on reads it, its query, once the service recorded how it ended.
    desktop::shell::Answer executed_work(const json::Value& invocation) {
        json::Object args;
        args.insert_or_assign("invocation", invocation);
        auto executed = commands.call("headless_control_plane_execute_local_work", json::Value(std::move(args)));
        // Only these two error texts count as a wait that ended early. A success or any other
        // refusal goes back unchanged, so a real failure is not hidden behind the polling below.
        if (executed || (executed.error().find("Resource temporarily unavailable") == std::string::npos &&
                         executed.error().find("timed out") == std::string::npos))
            return executed;
        ++read_back;
        json::Value recorded;
        test_support::eventually([&] {
            // call() rather than ok(), because a query that fails while the service is still busy
            // should lead to another try and not to a test failure.
            auto batch = call("headless_control_plane_query_local_work", R"({"workId":null,"reportRevision":null})");
            const json::Value* works = batch ? batch->get("works") : nullptr;
            if (works == nullptr || !works->is_array()) return false;
            // A work counts as ended once its closure_id is a string; a missing or null one means
            // it is still under way. With several closed works the last in the list would be
            // taken, so this suits tests that run a single one.
            for (const auto& w : works->as_array())
                if (const json::Value* closure = w.get("closure_id"); closure && closure->is_string()) recorded = w;
            return !recorded.is_null();
        });
        // If no closure showed up in time, the caller gets the original error of the execution,
        // which says more than an empty answer would.
        if (recorded.is_null()) return executed;
        // The work is wrapped under "work" so that callers read it the same way whether it came
        // from the execution or from the query.
        json::Object answer;
        answer.insert_or_assign("work", std::move(recorded));
        return json::Value(std::move(answer));
    }
    // Builds the registration arguments for the work of the last run_deterministic(). The payload
    // is spliced in unquoted, as a JSON array of byte values: "[104,105]" is the two bytes of
    // "hi". The other parts are put between quotes without escaping, so they must not contain
    // quotes or backslashes.
    std::string asset_args(std::string_view asset, std::string_view bytes_json, std::string_view key) {
        return R"({"request":{"work_id":")" + work_id + R"(","asset_id":")" + std::string(asset) +
               R"(","asset_class":"REPORT","payload":)" + std::string(bytes_json) + R"(,"idempotency_key":")" +
               std::string(key) + R"("}})";
    }

    // Declared before the registry, so the service is already started when the commands are
    // created and is stopped only after they are destroyed.
    Service service;
    desktop::shell::CommandRegistry commands = desktop::app::desktop_commands();
    std::string work_id, execution_id;
    // How often an execution was read back after the window's wait ended.
    int read_back = 0;
};

// A file that cannot be opened reads as an empty string, so a comparison on the content fails
// instead of the read.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in for the desktop's document opener: an `xdg-open` first on
// PATH that appends the path it is handed to a list and succeeds.
class RecordingOpener {
public:
    explicit RecordingOpener(const fs::path& dir) : bin_(dir / "opener-bin"), list_(dir / "opened.txt") {
        fs::create_directories(bin_);
        {
            // The inner block closes the script before anything can run it: the text is flushed,
            // and Linux refuses to execute a file that is still open for writing.
            std::ofstream script(bin_ / "xdg-open");
            // Each call appends one line, so the list keeps the order of the openings. The list's
            // path stands between single quotes in the script and must not contain one itself.
            script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << list_.string() << "'\n";
        }
        // A newly written file has no execute bit, and without it the PATH search would pass over
        // the script.
        fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // The directory goes in front so that this xdg-open wins over an installed one; the rest
        // of PATH stays so that other programs are still found.
        env_.set("PATH", bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }
    // The list file does not exist until the first opening, and then this answers an empty vector,
    // which is how "nothing was opened" looks.
    std::vector<fs::path> opened() const {
        std::vector<fs::path> out;
        std::ifstream in(list_);
        for (std::string line; std::getline(in, line);) out.emplace_back(line);
        return out;
    }

private:
    fs::path bin_, list_;
    test_support::ScopedEnv env_;
};

// A missing member and one that is not a string both read as "<absent>", so a comparison fails
// with a readable value instead of dereferencing null.
std::string text_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.get(key);
    return m != nullptr && m->is_string() ? m->as_string() : "<absent>";
}

}  // namespace

TEST_F(WorkCommands, RegisteredProductAssetIssuesTheReceiptOnce) {
    auto invoked = run_deterministic(true);
    // The work has run but waits for its asset, the one state in which the registration below is
    // accepted.
    ASSERT_EQ(text_of(invoked, "work_state"), "ASSET_REGISTRATION_PENDING");

    auto registered = ok("headless_control_plane_register_product_asset", asset_args("asset-1", "[104,105]", "k1"));
    EXPECT_EQ(text_of(registered, "schema_version"), "vandr.product-asset-registration.v1");
    EXPECT_EQ(text_of(registered, "work_state"), "AWAITING_HUMAN_ACCEPTANCE");
    EXPECT_EQ(registered.get("replayed")->as_bool(), false);
    const std::string receipt = text_of(registered, "receipt_id");
    ASSERT_TRUE(receipt.starts_with("receipt"));
    // The answer and the asset it contains must name the same receipt.
    EXPECT_EQ(text_of(*registered.get("product_asset"), "work_receipt_id"), receipt);

    // The same registration again answers what was recorded; other bytes
    // under the same asset id are refused.
    auto again = ok("headless_control_plane_register_product_asset", asset_args("asset-1", "[104,105]", "k1"));
    EXPECT_EQ(again.get("replayed")->as_bool(), true);
    EXPECT_EQ(text_of(again, "receipt_id"), receipt);
    // Same asset id and same idempotency key, but the payload is one byte instead of two, so this
    // cannot pass as a replay.
    auto conflict = call("headless_control_plane_register_product_asset", asset_args("asset-1", "[1]", "k1"));
    ASSERT_FALSE(conflict);
    EXPECT_TRUE(conflict.error().starts_with("VANDR_PRODUCT_ASSET_CONFLICT: ")) << conflict.error();
    // Here both the id and the key are new, so nothing conflicts with the first asset. What
    // refuses it is the state: the first registration already moved the work on to
    // AWAITING_HUMAN_ACCEPTANCE.
    auto late = call("headless_control_plane_register_product_asset", asset_args("asset-2", "[1]", "k2"));
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().starts_with("VANDR_WORK_STATE_CONFLICT: WORK_NOT_AWAITING_PRODUCT_ASSET")) << late.error();

    // Only one receipt exists, and a restarted service replays to it.
    auto projection = ok("headless_control_plane_projection", R"({"since":0})");
    // One replay and two refusals later, the counts are still those of the first registration.
    EXPECT_EQ(projection.get("receipts")->as_array().size(), 1u);
    EXPECT_EQ(projection.get("product_assets")->as_array().size(), 1u);
    // An orderly stop this time, and the new process reads the same state root. Works and receipts
    // are then compared as serialized text, so a changed value or a changed order would show.
    service.stop();
    service.start();
    auto replayed = ok("headless_control_plane_projection", R"({"since":0})");
    EXPECT_EQ(replayed.get("works")->to_compact(), projection.get("works")->to_compact());
    EXPECT_EQ(replayed.get("receipts")->to_compact(), projection.get("receipts")->to_compact());
}

TEST_F(WorkCommands, StepsRefuseWorkInTheWrongState) {
    auto invoked = run_deterministic(false);
    ASSERT_EQ(text_of(invoked, "work_state"), "AWAITING_HUMAN_ACCEPTANCE");
    // A member without braces, so that each case can put it first and append its own members, as
    // in "{" + exec + "}".
    const std::string exec = R"("executionId":")" + execution_id + R"(")";
    struct Case {
        std::string command, args, error_prefix;
    };
    // The work has finished its run and needs no validation or review, so those steps come at the
    // wrong time, and its execution is no longer merely reserved, which is what consuming a pack
    // asks for. Only the start of each error is compared, because the messages may go on with
    // details such as ids.
    const Case cases[] = {
        {"headless_control_plane_record_validation", "{" + exec + R"(,"disposition":"PASSED","evidenceReferences":["e1"]})",
         "VANDR_WORK_STATE_CONFLICT: WORK_NOT_AWAITING_VALIDATION: work " + work_id + " is AWAITING_HUMAN_ACCEPTANCE"},
        {"headless_control_plane_review_executor",
         "{" + exec + R"(,"decision":"ACCEPT_FOR_RECEIPT","reviewerIdentity":"reviewer-1"})",
         "VANDR_WORK_STATE_CONFLICT: WORK_NOT_AWAITING_REVIEW"},
        {"headless_control_plane_consume_local_pack", "{" + exec + "}",
         "VANDR_WORK_STATE_CONFLICT: EXECUTION_NOT_RESERVED"},
        {"headless_control_plane_review_executor",
         R"({"executionId":"execution-missing","decision":"REJECT","reviewerIdentity":"r"})",
         "VANDR_EXECUTION_NOT_FOUND: EXECUTION_UNKNOWN"},
        // Refused by the desktop before anything is sent.
        {"headless_control_plane_review_executor", R"({"executionId":"  ","decision":"bad","reviewerIdentity":"r"})",
         "VANDR_EXECUTOR_REVIEW_IDENTITY_EMPTY: execution and reviewer identities are required"},
        {"headless_control_plane_record_validation",
         "{" + exec + R"(,"disposition":"passed","evidenceReferences":["e1"]})",
         "VANDR_VALIDATION_DISPOSITION_INVALID: expected PASSED, FAILED, or BLOCKED"},
        {"headless_control_plane_record_validation", "{" + exec + R"(,"disposition":"PASSED","evidenceReferences":[]})",
         "VANDR_VALIDATION_EVIDENCE_REQUIRED"},
        {"headless_control_plane_record_validation", "{" + exec + R"(,"disposition":"PASSED","evidenceReferences":[1]})",
         "invalid args `evidenceReferences` for command `headless_control_plane_record_validation`"},
        {"headless_control_plane_decide_approval", R"({"approvalId":"a","decision":"grant"})",
         "VANDR_APPROVAL_DECISION_INVALID: expected GRANT or REJECT"},
        {"headless_control_plane_decide_approval", R"({"approvalId":"a"})",
         "command headless_control_plane_decide_approval missing required key decision"},
    };
    // Taken after the work ran and before the refusals, so any record a refused step left in the
    // projection makes the last comparison fail.
    const std::string before = ok("headless_control_plane_projection", R"({"since":0})").to_compact();
    for (const Case& c : cases) {
        auto r = call(c.command, c.args);
        // Has to be an ASSERT, since reading the error below needs an answer that holds one.
        ASSERT_FALSE(r) << c.command << " " << c.args;
        EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    }
    EXPECT_EQ(ok("headless_control_plane_projection", R"({"since":0})").to_compact(), before);
}

// A work may pin only a pack the service holds: one it never formed is
// refused at the submission, nothing recorded; one formed but not yet
// registered is pinned, and its consumption is refused.
TEST_F(WorkCommands, ConsumingNeedsTheWorksRegisteredPack) {
    // Builds a submission that pins one pack at one revision. Both strings are spliced in without
    // escaping; the rest of the request is the same for the pack that is unknown and the one that
    // is formed later.
    auto pinning = [](const std::string& pack_id, const std::string& revision) {
        return R"({"request":{
        "raw_request":"reuse the pack","runtime_id":"vandr.local.deterministic","actor_id":"local-user:)" +
               std::to_string(::geteuid()) + R"(",
        "requested_capabilities":["INSPECT_RUNTIME"],"executor_binding":null,"runtime_selection":null,
        "semantic_intent":null,"execution_intelligence":null,"input_materials":[],
        "user_pack_selection":{"mode":"PIN","requested_pack":{"canonical_id":")" +
               pack_id + R"(","revision":")" + revision + R"("},
                               "allow_fallback":false,"workspace_scope":"BUSINESS","repository_scope":null}}})";
    };
    const std::string before = ok("headless_control_plane_projection", R"({"since":0})").to_compact();
    auto unrecorded = call("headless_control_plane_submit_intent", pinning("pack-x", "r1"));
    ASSERT_FALSE(unrecorded);
    EXPECT_TRUE(unrecorded.error().starts_with("VANDR_IPC_MALFORMED_REQUEST: INTENT_USER_PACK_NOT_RECORDED: the selection "
                                               "pins pack pack-x at revision r1, which the service does not hold"))
        << unrecorded.error();
    EXPECT_EQ(ok("headless_control_plane_projection", R"({"since":0})").to_compact(), before);

    // Gives the finished execution the pack is made from. The chain then is distill, form, pin,
    // reserve and consume, each step using an id from the answer before it.
    run_deterministic(false);
    auto distilled = ok("headless_control_plane_distill_validated_execution",
                        R"({"executionId":")" + execution_id +
                            R"(","request":{"trigger":"EXPLICIT_USER_REQUEST","workspace_scope":"BUSINESS","repository_scope":null}})");
    auto formed = ok("headless_control_plane_form_user_pack",
                     R"({"distillationId":")" + text_of(*distilled.get("distillation"), "distillation_id") + R"("})");
    const std::string pack_id = text_of(*formed.get("pack"), "pack_id");
    // The pin names both the id and the revision the service has just answered, so this submission
    // is accepted where pack-x was refused.
    auto submitted = ok("headless_control_plane_submit_intent", pinning(pack_id, text_of(*formed.get("pack"), "revision")));
    work_id = text_of(submitted, "work_id");
    auto reserved = ok("headless_control_plane_reserve_execution", R"({"workId":")" + work_id + R"("})");
    // The execution id comes from this reservation and not from the fixture, whose execution_id
    // still names the first work's execution.
    auto r = call("headless_control_plane_consume_local_pack",
                  R"({"executionId":")" + text_of(reserved, "execution_id") + R"("})");
    ASSERT_FALSE(r);
    // The whole message is compared, and it names the pack's state: forming a pack leaves it a
    // CANDIDATE, which may be pinned but not consumed.
    EXPECT_EQ(r.error(), "VANDR_USER_PACK_UNAVAILABLE: USER_PACK_NOT_CONSUMABLE: " + pack_id + " is CANDIDATE");
}

TEST_F(WorkCommands, ReadOnlyAnswersEchoTheirRequestAndRecordNothing) {
    // The revision 7 is made up by the test; the service must hand it back as it was sent,
    // together with the workspace id.
    auto options = ok("headless_control_plane_pack_domain_options",
                      R"({"request":{"workspace_id":"BUSINESS","workspace_revision":7}})");
    EXPECT_EQ(text_of(options, "schema_version"), "vandr.pack-domain-options.v1");
    EXPECT_EQ(text_of(options, "workspace_id"), "BUSINESS");
    EXPECT_EQ(options.get("workspace_revision")->as_uint(), 7u);
    EXPECT_TRUE(options.get("domains")->is_array());

    auto prepared = ok("headless_control_plane_prepare_semantic_intent", R"({"request":{
        "raw_request":"audit the release","actor_id":"me","workspace_id":"BUSINESS","workspace_revision":7,
        "runtime_selection":null,"public_runtime_selection":null,"input_materials":[],
        "pack_domain_selection":{"mode":"AUTO","requested_domain_id":null},"user_pack_selection":null}})");
    const json::Value* sem = prepared.get("semantic_intent");
    ASSERT_NE(sem, nullptr);
    EXPECT_TRUE(text_of(*sem, "raw_intent_digest").starts_with("sha256:"));
    EXPECT_EQ(text_of(*sem, "workspace_id"), "BUSINESS");
    // With mode AUTO and no requested domain, this request ends up with no domain chosen, and the
    // answer says so instead of failing.
    EXPECT_EQ(text_of(*sem->get("pack_domain_resolution"), "status"), "UNRESOLVED");

    auto a = ok("headless_control_plane_projection", R"({"since":0})");
    // Still revision 0 after the two requests above, and since a reader at 0 has seen everything
    // up to 0, changed is false.
    EXPECT_EQ(a.get("canonical_revision")->as_uint(), 0u);
    EXPECT_EQ(a.get("changed")->as_bool(), false);

    run_deterministic(false);
    auto b = ok("headless_control_plane_projection", R"({"since":0})");
    // The revision of this answer is the cursor for the next one. Asking from 0 lists the one
    // work; asking from the cursor lists none, although the work is still there, because nothing
    // happened after it.
    const auto cursor = b.get("canonical_revision")->as_uint();
    EXPECT_EQ(b.get("works")->as_array().size(), 1u);
    auto c = ok("headless_control_plane_projection", R"({"since":)" + std::to_string(cursor) + "}");
    EXPECT_EQ(c.get("changed")->as_bool(), false);
    EXPECT_TRUE(c.get("works")->as_array().empty());
}

// A request of nothing but white space, Unicode's included, is refused on
// every intent road before the service hears of it.
TEST_F(WorkCommands, BlankIntentsAreRefusedOnEveryRoad) {
    // The members all three roads share. It starts with a comma because it follows other members,
    // and it leaves the braces to the call below.
    const std::string rest = R"(,"actor_id":"me","requested_capabilities":[],"runtime_selection":null,)"
                             R"("semantic_intent":null,"execution_intelligence":null,"user_pack_selection":null,)"
                             R"("input_materials":[])";
    const std::string gui = R"(,"runtime_id":"vandr.local.deterministic","executor_binding":null)" + rest;
    const std::string composer = R"(,"public_runtime_selection":null)" + rest;
    const std::pair<const char*, std::string> roads[] = {
        {"headless_control_plane_submit_intent", gui},
        {"headless_control_plane_submit_composer_intent", composer},
        {"headless_control_plane_submit_product_asset_intent", composer},
    };
    for (const char* blank : {"", "   ", "\\t\\n\\r", "\\u00a0\\u3000", "\\u2028\\u2029", "\\u0085 \\u1680",
                              "\\u2000\\u200a\\u202f\\u205f", "\\u000b\\u000c"}) {
        for (const auto& [command, members] : roads) {
            // The quote that closes raw_request is added here, and the members bring their own
            // leading comma.
            auto r = call(command, R"({"request":{"raw_request":")" + std::string(blank) + "\"" + members + "}}");
            ASSERT_FALSE(r) << command << " " << blank;
            EXPECT_EQ(r.error(), "VANDR_INTENT_EMPTY: an explicit request is required") << command << " " << blank;
        }
    }
    auto projection = ok("headless_control_plane_projection", R"({"since":0})");
    EXPECT_TRUE(projection.get("works")->as_array().empty()) << projection.to_compact();
}

// The working directory an intent carries is a path: one whose name is not
// UTF-8 fails with the path writer's message on every road, and nothing
// reaches the service.
TEST_F(WorkCommands, AWorkingDirectoryThatIsNotUtf8IsNeverSent) {
    // The byte 0xFF never occurs in UTF-8, yet Linux takes file names as plain bytes, so the
    // directory can be created.
    const fs::path odd = service.dir() / std::string("work-\xff");
    fs::create_directories(odd);
    const fs::path previous = fs::current_path();
    // The request has no member for the directory, so the test has to change the process's own.
    // That applies to the whole process, which is why it is put back before anything is checked.
    fs::current_path(odd);
    // Unlike the blank test's members, this text ends with the brace that closes the request, so
    // the call adds only the outer one.
    const std::string rest = R"(,"actor_id":"me","requested_capabilities":[],"semantic_intent":null,)"
                             R"("execution_intelligence":null,"user_pack_selection":null,"input_materials":[]})";
    const std::string gui = R"("runtime_id":"vandr.local.deterministic","executor_binding":null,)"
                            R"("runtime_selection":null)" + rest;
    const std::string composer = R"("runtime_selection":null,"public_runtime_selection":{"mode":"AUTO",)"
                                 R"("requested_runtime_ref":null,"requesting_actor":"me","work_revision":0,)"
                                 R"("required_capabilities":[]})" + rest;
    const std::pair<const char*, std::string> roads[] = {
        {"headless_control_plane_submit_intent", gui},
        {"headless_control_plane_submit_composer_intent", composer},
        {"headless_control_plane_submit_product_asset_intent", composer},
    };
    // Answers are collected first and compared after the directory is restored. An assertion that
    // returned from the loop would leave the following tests running in the odd directory.
    std::vector<std::string> answers;
    for (const auto& [command, members] : roads) {
        auto r = call(command, R"({"request":{"raw_request":"summarize the runtime registry",)" + members + "}");
        // A request that went through is turned into a "sent: " text, which cannot equal the
        // expected message and shows in the failure what was answered.
        answers.push_back(r ? "sent: " + r->to_compact() : r.error());
    }
    fs::current_path(previous);
    for (const std::string& answer : answers) EXPECT_EQ(answer, "path contains invalid UTF-8 characters");
    auto projection = ok("headless_control_plane_projection", R"({"since":0})");
    EXPECT_TRUE(projection.get("works")->as_array().empty()) << projection.to_compact();
}

TEST_F(WorkCommands, ComposerAndLocalWorkReachTheService) {
    // Blank requests are refused before anything is sent.
    auto blank = call("headless_control_plane_submit_composer_intent", R"({"request":{"raw_request":"   ",
        "actor_id":"me","requested_capabilities":[],"runtime_selection":null,"public_runtime_selection":null,
        "semantic_intent":null,"execution_intelligence":null,"user_pack_selection":null,"input_materials":[]}})");
    EXPECT_EQ(blank.error(), "VANDR_INTENT_EMPTY: an explicit request is required");

    auto prepared = ok("headless_control_plane_prepare_local_work", R"({"request":{"raw_intent":"audit artifact",
        "operation_id":"CREATE_AUDIT_ARTIFACT","requested_capabilities":["INSPECT_RUNTIME"],"idempotency_key":"gui-1"}})");
    ASSERT_TRUE(prepared.get("invocation") && prepared.get("plan"));
    EXPECT_TRUE(text_of(*prepared.get("plan")->get("semantic_intent"), "raw_intent_digest").starts_with("sha256:"));
    // The invocation goes back exactly as it was prepared. The answer holds "work" even if it had
    // to be read back after the wait ended.
    auto executed = executed_work(*prepared.get("invocation"));
    ASSERT_TRUE(executed) << executed.error();
    ASSERT_NE(executed->get("work"), nullptr) << executed->to_compact();
    EXPECT_EQ(text_of(*executed->get("work"), "state"), "AWAITING_HUMAN_ACCEPTANCE");

    auto batch = ok("headless_control_plane_query_local_work", R"({"workId":null,"reportRevision":null})");
    EXPECT_EQ(text_of(batch, "schema_version"), "vandr.local-work-query.v1");
    EXPECT_EQ(batch.get("works")->as_array().size(), 1u);
    // Formats are matched in lower case: "PDF" is refused here while "pdf" works below. The error
    // is about the format although no work "w" exists.
    EXPECT_EQ(call("headless_control_plane_open_report", R"({"workId":"w","format":"PDF"})").error(),
              "REPORT_FORMAT_UNSUPPORTED");
    // A work awaiting acceptance has its final report: the query for it names
    // the files the service wrote, which the report opener hands to the viewer.
    const std::string work = text_of(*executed->get("work"), "work_id");
    // With a null workId the query lists the works; naming one also brings its selected_report.
    auto one = ok("headless_control_plane_query_local_work", R"({"workId":")" + work + R"(","reportRevision":null})");
    const json::Value* selected = one.get("selected_report");
    ASSERT_TRUE(selected && selected->is_object()) << one.to_compact();
    for (const char* member : {"pdf_path", "json_path"}) {
        // A missing member becomes the path "<absent>", which is no regular file, so it fails the
        // check below.
        const fs::path file = text_of(*selected, member);
        EXPECT_TRUE(fs::is_regular_file(file)) << member << " " << file;
    }
    EXPECT_EQ(text_of(*selected, "work_id"), work);
    EXPECT_TRUE(selected->get("projection") && selected->get("projection")->is_object());

    // Each format opens that work's own file through the desktop's opener
    // (a stand-in on PATH that records what it is handed).
    const RecordingOpener opener(service.dir());
    // The order of the formats fixes the order of the recorded paths: opened[0] is the PDF and
    // opened[1] the JSON.
    for (const char* format : {"pdf", "json"}) {
        auto report = call("headless_control_plane_open_report",
                           R"({"workId":")" + work + R"(","reportRevision":null,"format":")" + format + R"("})");
        ASSERT_TRUE(report) << format << ": " << report.error();
        EXPECT_EQ(report->get("viewer_launch_requested")->as_bool(), true);
        EXPECT_EQ(report->get("canonical_mutation")->as_bool(), false);
    }
    const std::vector<fs::path> opened = opener.opened();
    // Stops the test before the two entries are indexed.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].filename(), "final-report.pdf");
    EXPECT_EQ(opened[1].filename(), "final-report.json");
    for (const fs::path& path : opened) {
        EXPECT_TRUE(path.is_absolute()) << path;
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        // Under the state root, in the folder of this very work.
        EXPECT_TRUE(path.string().starts_with((service.dir() / "state" / "reports").string())) << path;
        // The slashes on both sides make the id match a whole folder name; without them "work-1"
        // would also be found in "work-12".
        EXPECT_NE(path.string().find("/" + work + "/"), std::string::npos) << path;
    }
    // Every PDF file starts with these five characters, so this checks the content and not just
    // the file name.
    EXPECT_EQ(file_text(opened[0]).substr(0, 5), "%PDF-");
    auto document = json::parse(file_text(opened[1]));
    ASSERT_TRUE(document) << opened[1];
    // The compact form has no spaces, so the member can be searched for as plain text.
    EXPECT_NE(document->to_compact().find(R"("work_id":")" + work + R"(")"), std::string::npos);

    // Another work's id opens nothing.
    auto unknown = call("headless_control_plane_open_report", R"({"workId":"work-none","reportRevision":null,"format":"pdf"})");
    ASSERT_FALSE(unknown);
    // Still the two openings from before: the refused request never reached the opener.
    EXPECT_EQ(opener.opened().size(), 2u);
}

// The read context outlives a service that restarts: the new service knows
// none of its sessions, and the window must still read the work it kept.
TEST_F(WorkCommands, AQueryAfterTheServiceRestartsReadsTheRecordedWork) {
    auto prepared = ok("headless_control_plane_prepare_local_work", R"({"request":{"raw_intent":"audit artifact",
        "operation_id":"CREATE_AUDIT_ARTIFACT","requested_capabilities":["INSPECT_RUNTIME"],"idempotency_key":"gui-2"}})");
    ASSERT_TRUE(prepared.get("invocation"));
    auto executed = executed_work(*prepared.get("invocation"));
    ASSERT_TRUE(executed) << executed.error();
    const std::string work = text_of(*executed->get("work"), "work_id");
    // Answers the ids of all recorded works. A refusal becomes a one-entry list that starts with
    // "refused: ", so the comparison fails and prints the reason.
    auto works = [&] {
        auto batch = call("headless_control_plane_query_local_work", R"({"workId":null,"reportRevision":null})");
        std::vector<std::string> ids;
        if (!batch) return std::vector<std::string>{"refused: " + batch.error()};
        for (const auto& w : batch->get("works")->as_array()) ids.push_back(text_of(w, "work_id"));
        return ids;
    };
    // Read before any restart, this shows that the query works while the service's sessions are
    // still known.
    EXPECT_EQ(works(), std::vector<std::string>{work});

    // Each query after a restart reads, twice in a row and after a second restart.
    for (int restart = 0; restart < 2; ++restart) {
        // The command registry stays the same across the crash, so whatever it kept from the old
        // service is used against the new one.
        service.crash_and_restart();
        EXPECT_EQ(works(), std::vector<std::string>{work}) << "restart " << restart;
        EXPECT_EQ(works(), std::vector<std::string>{work}) << "restart " << restart;
    }
    // Opening the report reads the same way.
    service.crash_and_restart();
    // No query runs between the crash and this opening, so the report request is itself the first
    // to meet the new service.
    const RecordingOpener opener(service.dir());
    auto report = call("headless_control_plane_open_report", R"({"workId":")" + work + R"(","reportRevision":null,"format":"json"})");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(opener.opened().size(), 1u);
}
