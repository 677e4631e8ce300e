// The page commands on the local route, against a real vandr-control-plane:
// a whole review as the page sends it, and the refusals that never reach
// the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "source_review_bridge/bridge.hpp"
#include "support.hpp"

using namespace pack_builder;
using desktop::shell::Answer;

namespace {

// The parse result is dereferenced without a check, so the text must be valid JSON. The callers
// below pass literals written in this file.
json::Value parse(std::string_view text) { return *json::parse(text); }

// Follows the keys one object at a time and returns a pointer into `v`, so `v` has to outlive what
// is done with the result. An empty path gives `v` itself. It does not step into arrays: callers
// reach a list first and index it themselves, as with `receipts` further down.
const json::Value* at(const json::Value& v, std::initializer_list<std::string_view> path) {
    const json::Value* cur = &v;
    for (auto key : path) {
        // A value in mid-path that is not an object ends the walk as a missing key does, so a
        // string where an object was expected gives null and not a bad access.
        cur = cur->is_object() ? cur->get(key) : nullptr;
        if (!cur) return nullptr;
    }
    return cur;
}
std::string text_at(const json::Value& v, std::initializer_list<std::string_view> path) {
    const json::Value* x = at(v, path);
    return x && x->is_string() ? x->as_string() : std::string("<none>");
}

// The members of an initializer list are const, so each value is copied into the object. If a key
// is given twice, the later one wins.
json::Value object(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Object o;
    for (auto& [k, v] : members) o.insert_or_assign(k, v);
    return json::Value(std::move(o));
}

// One builder against one service of its own, in a directory of its own, so a test can count the
// works it finds. The command callback captures `this`, so a scene must stay where it was
// constructed and not be copied or moved.
struct LocalScene {
    LocalScene() : service(dir.path()) {
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor. A failure here is recorded and the test body still runs.
        EXPECT_TRUE(state.control_plane.store(ControlPlaneEndpoint{LocalEndpoint{service.socket.string()}}));
        // The callback only notes the URL it is handed and reports success, so a command that uses
        // it opens nothing on the test machine.
        commands = builder_commands(state, [this](const std::string& url) -> std::expected<void, std::string> {
            launched.push_back(url);
            return {};
        });
    }
    // Returns the answer unjudged, for the steps that are expected to be refused.
    Answer call(std::string_view name, json::Value args) { return commands.call(name, args); }
    // Records a refusal with the command's name and error text but does not stop the test. The
    // answer comes back either way, so a caller has to assert on it before reading through it
    // where a failure is possible.
    Answer ok(std::string_view name, json::Value args) {
        auto r = call(name, std::move(args));
        EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
        return r;
    }
    // The invocation as the page carries it on.
    json::Value follow(json::Value invocation, const json::Value& answer, std::string key) {
        // The revision comes from the answer to the step before. The invocation is a copy, so the
        // caller's own keeps its old revision and key until the result is assigned back. The
        // answer must have a `current_revision`, since the pointer is dereferenced.
        invocation.as_object().insert_or_assign("expected_revision", *answer.get("current_revision"));
        // Every step gets a key of its own. All other fields are carried over as they are,
        // including a `plan_ref` set earlier.
        invocation.as_object().insert_or_assign("idempotency_key", std::move(key));
        return invocation;
    }

    // Members are constructed in this order and destroyed in reverse. `service` is started from
    // `dir.path()`, so `dir` has to stand first, and the service is gone before its directory
    // object is. In the same way `state` outlives `commands`.
    builder_test::TempDir dir;
    builder_test::ControlPlane service;
    EndpointState state;
    desktop::shell::CommandRegistry commands;
    std::vector<std::string> launched;
};

}  // namespace

// The steps form a chain: open, stage, prepare, submit, decide, execute, form. Each request takes
// its revision from the last answer that succeeded and its ids from the answers before it, so a
// step cannot be moved or dropped without changing those after it.
TEST(BuilderLocalCommands, AWholeReviewThroughTheControlPlaneEndsInItsHonestResult) {
    LocalScene s;
    // The scene's constructor cannot stop the test, so this does: without a socket, each exchange
    // below would fail with the same connection error.
    ASSERT_TRUE(std::filesystem::exists(s.service.socket));
    // The command needs no arguments, and a key it does not know is passed over, not refused.
    auto health = s.ok("headless_control_plane_health", object({{"ignored", 1}}));
    EXPECT_EQ(text_at(*health, {"service_state"}), "RUNNING");
    auto projection = s.ok("canonical_public_projection", json::Object{});
    EXPECT_EQ(text_at(*projection, {"schema_version"}), "vandr.public-projection.v1");
    // Stays a non-object if the loop finds no matching runtime. The assertion after the loop
    // depends on that, and it guards the later dereference of `runtime_ref`.
    json::Value candidate;
    for (const auto& c : at(*projection, {"runtime", "candidates"})->as_array())
        if (text_at(c, {"selection_reference"}) == "runtime:ollama.local") candidate = c;
    ASSERT_TRUE(candidate.is_object());

    // A command's own arguments are in camel case (`idempotencyKey`), while the records inside a
    // request and in the answers use snake case (`idempotency_key`).
    auto invocation = s.ok("local_source_review_open_session", object({{"idempotencyKey", "builder-review-t1"}}));
    EXPECT_EQ(text_at(*invocation, {"origin"}), "VANDR_GUI");
    EXPECT_EQ(text_at(*invocation, {"operation_id"}), "VALIDATE_CHANGE");
    EXPECT_EQ(text_at(*invocation, {"idempotency_key"}), "builder-review-t1");

    // The file travels as an array of numbers, one for each byte: ten for this text, beginning
    // with 114 for `r`. Reading through `unsigned char` keeps a byte above 127 from turning
    // negative and then huge when widened to 64 bits.
    json::Array bytes;
    for (unsigned char c : std::string_view("retry = 3\n")) bytes.push_back(json::Value(std::uint64_t{c}));
    // Staging sends the invocation just as the session gave it, with the revision and key it was
    // opened with. Only the steps after this one go through `follow`.
    auto staged = s.ok("local_source_review_stage_inputs",
                       object({{"request", object({{"invocation", *invocation},
                                                   {"inputs", json::Array{object({{"input_id", "input-1"},
                                                                                  {"bundle_id", "builder-input-materials-v1"},
                                                                                  {"display_name", "notes.txt"},
                                                                                  {"media_type", "text/plain"},
                                                                                  {"bytes", bytes}})}}})}}));
    ASSERT_TRUE(staged);
    // This is the staging receipt, which prepare refers to. The receipt named when forming the
    // candidate is another one, from the execution.
    const std::string receipt = text_at(at(*staged, {"receipts"})->as_array()[0], {"receipt_id"});

    // The page names the runtime in public terms and asks for whatever it
    // likes; the bridge resolves the pin and asks for text generation only.
    json::Value inv = s.follow(*invocation, *staged, "builder-review-t1-prepare");
    // `work_revision` is the same staging revision that `follow` has just put in the invocation as
    // `expected_revision`, and `requesting_actor` is the session's own principal.
    auto prepared = s.ok(
        "local_source_review_prepare",
        object({{"request",
                 object({{"invocation", inv},
                         {"raw_intent", "Check that the retry limit stays at three."},
                         {"staging_receipt_refs", json::Array{json::Value(receipt)}},
                         {"public_runtime_selection",
                          object({{"mode", "PIN"},
                                  {"requested_runtime_ref", *candidate.get("runtime_ref")},
                                  {"requesting_actor", text_at(*invocation, {"principal"})},
                                  {"work_revision", *staged->get("current_revision")},
                                  {"required_capabilities", json::Array{json::Value("RUN_TESTS")}}})},
                         {"user_pack_selection", nullptr}})}}));
    ASSERT_TRUE(prepared);
    // A copy, because the plan's id, digest and wait are needed long after this step.
    const json::Value plan = *prepared->get("plan");
    EXPECT_EQ(text_at(plan, {"runtime_id"}), "ollama.local");
    // The wait belongs to the plan: execute has to name these same 65000 ms, as the two calls
    // further down show.
    EXPECT_EQ(at(plan, {"source_review", "response_wait_ms"})->as_uint(), 65000u);

    inv = s.follow(inv, *prepared, "builder-review-t1-submit");
    // Submit sends nothing but the invocation, so the plan is named here. It is set once, since
    // `follow` leaves it in place for the decision, the execution and the forming.
    inv.as_object().insert_or_assign("plan_ref", text_at(plan, {"plan_id"}));
    auto pending = s.ok("local_source_review_submit", object({{"request", object({{"invocation", inv}})}}));
    ASSERT_TRUE(pending);
    EXPECT_EQ(text_at(*pending, {"approval", "state"}), "PENDING");

    // Approval begin is the remote endpoint's alone.
    auto begin = s.call("local_source_review_approval_begin",
                        object({{"request", object({{"invocation", inv},
                                                    {"work_id", text_at(*pending, {"work", "work_id"})},
                                                    {"approval_id", text_at(*pending, {"approval", "approval_id"})},
                                                    {"plan_digest", text_at(plan, {"plan_digest"})}})}}));
    EXPECT_EQ(begin.error(), "REMOTE_ENDPOINT_NOT_SELECTED");

    // The refused begin brought no new revision, so the decision follows the answer to submit.
    inv = s.follow(inv, *pending, "builder-approval-t1");
    // The grant names the work, the approval and the digest of the plan being approved. Its answer
    // brings the `execution_id` that execute needs.
    auto granted = s.ok("local_source_review_approval_decide",
                        object({{"request", object({{"invocation", inv},
                                                    {"work_id", text_at(*pending, {"work", "work_id"})},
                                                    {"approval_id", text_at(*pending, {"approval", "approval_id"})},
                                                    {"plan_digest", text_at(plan, {"plan_digest"})},
                                                    {"decision", "GRANT"},
                                                    {"actor_contract", "INTERACTIVE_VERIFIED_LOCAL_USER"},
                                                    {"explicit_action", true}})}}));
    ASSERT_TRUE(granted);
    EXPECT_EQ(text_at(*granted, {"approval", "state"}), "GRANTED");

    inv = s.follow(inv, *granted, "builder-execute-t1");
    // `inv` is captured by reference and not changed between the two calls, so they share one
    // revision and one idempotency key and differ only in the wait.
    auto execute = [&](std::uint64_t wait) {
        return s.call("local_source_review_execute",
                      object({{"request", object({{"invocation", inv},
                                                  {"work_id", text_at(*granted, {"work", "work_id"})},
                                                  {"execution_id", text_at(*granted, {"execution", "execution_id"})},
                                                  {"plan_digest", text_at(plan, {"plan_digest"})},
                                                  {"response_wait_ms", wait}})}}));
    };
    // 60000 is not the plan's 65000. The wrong wait goes first on purpose: that the next call
    // succeeds with the same key and revision shows that the refusal used up neither.
    EXPECT_EQ(execute(60000).error(), "security failure: SOURCE_REVIEW_RESPONSE_WAIT_MISMATCH");
    auto executed = execute(65000);
    ASSERT_TRUE(executed) << executed.error();
    // No model is bound on this machine: the service returns the work with an
    // honest blocked validation, which can form no candidate.
    EXPECT_EQ(text_at(*executed, {"execution", "validation"}), "BLOCKED");

    inv = s.follow(inv, *executed, "builder-reuse-form-t1");
    // Made with `call`, because `ok` would record the expected refusal as a test failure.
    auto formed = s.call("local_source_review_reuse_form",
                         object({{"request", object({{"invocation", inv},
                                                     {"work_id", text_at(*executed, {"work", "work_id"})},
                                                     {"execution_id", text_at(*executed, {"execution", "execution_id"})},
                                                     {"receipt_id", text_at(*executed, {"receipt", "receipt_id"})},
                                                     {"closure_id", text_at(*executed, {"closure", "closure_id"})},
                                                     {"source_digest", "sha256:none"},
                                                     {"distillation", object({{"trigger", "EXPLICIT_USER_REQUEST"},
                                                                              {"workspace_scope", "BUSINESS"},
                                                                              {"repository_scope", nullptr}})}})}}));
    ASSERT_FALSE(formed);
    // Only the kind of failure is pinned, not the wording after it.
    EXPECT_TRUE(formed.error().starts_with("protocol failure: ")) << formed.error();

    // What the service recorded for the work, as the page reads it once a
    // review broke off; a work it never recorded is its refusal.
    const std::string work_id = text_at(*executed, {"work", "work_id"});
    // A query takes its arguments directly, with no `request` and no invocation, so it needs
    // neither a revision nor a key.
    auto recorded = s.ok("local_source_review_query", object({{"workId", work_id}}));
    ASSERT_TRUE(recorded);
    ASSERT_EQ(at(*recorded, {"works"})->as_array().size(), 1u);
    EXPECT_EQ(text_at(at(*recorded, {"works"})->as_array()[0], {"state"}), "VALIDATION_BLOCKED");
    EXPECT_EQ(text_at(at(*recorded, {"executions"})->as_array()[0], {"execution_id"}),
              text_at(*executed, {"execution", "execution_id"}));
    // How its call failed, with the message it was recorded with, as the call's answer said it.
    ASSERT_NE(at(*recorded, {"executor_failure"}), nullptr);
    // The whole value is compared, so the recorded failure may not differ from the answer in any
    // field.
    EXPECT_EQ(*at(*recorded, {"executor_failure"}), *at(*executed, {"executor_failure"}));
    EXPECT_TRUE(text_at(*recorded, {"executor_failure", "message"}).starts_with("SOURCE_REVIEW_MODEL_UNBOUND"))
        << recorded->to_compact();
    auto unknown = s.call("local_source_review_query", object({{"workId", "work-never"}}));
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("VANDR_OPERATOR_WORK_NOT_FOUND"), std::string::npos) << unknown.error();
    // Without a work, the newest works, as a window started again reads them
    // to find the last review run from the builder: its files carry the
    // builder's bundle.
    auto newest = s.ok("local_source_review_query", object({{"workId", nullptr}}));
    ASSERT_TRUE(newest);
    const json::Value* works = at(*newest, {"works"});
    ASSERT_TRUE(works && works->is_array() && works->as_array().size() == 1u);
    EXPECT_EQ(text_at(works->as_array()[0], {"work_id"}), work_id);
    const json::Value* files = at(works->as_array()[0], {"input_materials"});
    ASSERT_TRUE(files && files->is_array() && !files->as_array().empty());
    EXPECT_EQ(text_at(files->as_array()[0], {"bundle_id"}), "builder-input-materials-v1");
    EXPECT_EQ(at(*newest, {"selected_report"}), nullptr) << "no work was named";
    // With the builder's bundle, only the works whose files all carry it.
    auto builders = s.ok("local_source_review_query", object({{"workId", nullptr}, {"bundleId", "builder-input-materials-v1"}}));
    ASSERT_TRUE(builders);
    ASSERT_EQ(at(*builders, {"works"})->as_array().size(), 1u);
    EXPECT_EQ(text_at(at(*builders, {"works"})->as_array()[0], {"work_id"}), work_id);
    auto others = s.ok("local_source_review_query", object({{"workId", nullptr}, {"bundleId", "another-bundle"}}));
    ASSERT_TRUE(others);
    // A bundle that no work carries is a successful answer with an empty list, unlike an unknown
    // work id, which is an error.
    EXPECT_TRUE(at(*others, {"works"})->as_array().empty());
}

TEST(BuilderLocalCommands, ArgumentsAreReadStrictlyBeforeAnyExchange) {
    EndpointState state;  // nothing stored: any exchange would fail differently
    auto commands = builder_commands(state, [](const std::string&) -> std::expected<void, std::string> { return {}; });
    // Each row is a command, its arguments as JSON and the exact error text. Where the endpoint
    // error is expected, the arguments were accepted and the command went on to need the service.
    // So `html` stops at REPORT_FORMAT_UNSUPPORTED while `pdf` gets as far as the endpoint, and a
    // null `workId` is accepted where a missing one is not.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"local_source_review_open_session", "{}",
         "invalid args `idempotencyKey` for command `local_source_review_open_session`: command "
         "local_source_review_open_session missing required key idempotencyKey"},
        {"builder_registration_complete", R"({"targetBindingId":"t","challenge":7})",
         "invalid args `challenge` for command `builder_registration_complete`: invalid type: integer `7`, expected a "
         "string"},
        {"local_source_review_submit", R"({"request":{"invocation":{}}})", ""},
        {"local_source_review_open_session", R"({"idempotencyKey":"k"})", "CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED"},
        {"headless_control_plane_health", "{}", "CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED"},
        {"local_source_review_open_report", R"({"format":"pdf"})",
         "invalid args `workId` for command `local_source_review_open_report`: command "
         "local_source_review_open_report missing required key workId"},
        {"local_source_review_open_report", R"({"workId":"work-1","format":"html"})", "REPORT_FORMAT_UNSUPPORTED"},
        {"local_source_review_open_report", R"({"workId":"work-1","format":"pdf"})", "CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED"},
        {"local_source_review_query", "{}",
         "invalid args `workId` for command `local_source_review_query`: command local_source_review_query missing "
         "required key workId"},
        {"local_source_review_query", R"({"workId":"work-1"})", "CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED"},
        {"local_source_review_query", R"({"workId":null})", "CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED"},
        {"local_source_review_query", R"({"workId":7})",
         "invalid args `workId` for command `local_source_review_query`: invalid type: integer `7`, expected a string or "
         "null"},
        {"local_source_review_query", R"({"workId":null,"bundleId":7})",
         "invalid args `bundleId` for command `local_source_review_query`: invalid type: integer `7`, expected a string"},
        {"local_source_review_query", R"({"workId":null,"bundleId":"builder-input-materials-v1"})",
         "CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED"},
        {"builder_credential_revoke", R"({"credentialIdSha256":""})", "CREDENTIAL_ADMIN_CONFIG_REQUIRED"},
        {"Headless_control_plane_health", "{}", "Command Headless_control_plane_health not found"},
    };
    for (const auto& [name, args, text] : cases) {
        auto r = commands.call(name, parse(args));
        ASSERT_FALSE(r) << name;
        // An empty text checks only the beginning of the message. That beginning names the submit
        // command, so the form serves rows for that command alone.
        if (text.empty())
            EXPECT_TRUE(r.error().starts_with("invalid args `request` for command `local_source_review_submit`: "))
                << r.error();
        else
            EXPECT_EQ(r.error(), text);
    }
}

TEST(BuilderLocalCommands, TheHostileCallTableListsEveryCommand) {
    // The WebDriver table calls every command this list names with hostile
    // values; a command missing from it would go untried.
    EndpointState state;
    // No endpoint is stored, as only the names are read and no command is called.
    auto commands = builder_commands(state, [](const std::string&) -> std::expected<void, std::string> { return {}; });
    auto table = json::parse(builder_test::read_file(VANDR_SOURCE_DIR "/desktop/tests/webdriver/commands.json"));
    ASSERT_TRUE(table);
    std::vector<std::string> listed;
    for (const auto& [name, keys] : table->get("builder")->as_object()) listed.push_back(name);
    // Compared as ordered lists: a missing name, an extra one or a different order fails.
    EXPECT_EQ(listed, commands.names());
}

TEST(BuilderLocalCommands, RecordsAreTakenInTheirArrayForm) {
    LocalScene s;
    auto invocation = s.ok("local_source_review_open_session", object({{"idempotencyKey", "builder-review-arr"}}));
    ASSERT_TRUE(invocation);
    // An array carries no field names, so the position decides what a value means. The thirteen
    // keys have to stay in the order the reader takes the invocation's fields.
    json::Array as_array;
    for (std::string_view key : {"schema_version", "request_id", "correlation_id", "principal", "delegate", "origin",
                                 "session", "operation_id", "expected_revision", "authority_ref", "idempotency_key",
                                 "requested_at", "plan_ref"})
        as_array.push_back(*invocation->get(key));
    // A submit with no plan is refused by the service, not by the reader.
    auto r = s.call("local_source_review_submit", object({{"request", json::Array{json::Value(as_array)}}}));
    // The request is itself an array with one member, the invocation, so both levels are read by
    // position here.
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().starts_with("invalid args")) << r.error();
}

TEST(BuilderLocalCommands, AMissingSocketIsTheClientsErrorText) {
    builder_test::TempDir dir;
    EndpointState state;
    // Storing an endpoint does not connect to it. The path lies in a new directory where nothing
    // listens, and the failure appears only when a command is called.
    state.control_plane.store(ControlPlaneEndpoint{LocalEndpoint{(dir.path() / "absent.sock").string()}});
    auto commands = builder_commands(state, [](const std::string&) -> std::expected<void, std::string> { return {}; });
    auto r = commands.call("headless_control_plane_health", json::Object{});
    ASSERT_FALSE(r);
    // Error 2 is ENOENT, as the socket file does not exist. The path is part of the text, so the
    // expected message is built from the directory of this run.
    EXPECT_EQ(r.error(), "runtime failure: CONTROL_PLANE_UNAVAILABLE at " + (dir.path() / "absent.sock").string() +
                             ": No such file or directory (os error 2)");
    // The first 13 characters are `invalid args ` with its final space. The socket is still
    // absent, so this beginning shows that the arguments were refused before any connection was
    // tried.
    EXPECT_EQ(commands.call("local_source_review_approval_complete",
                            parse(R"({"request":["x"]})")).error().substr(0, 13), "invalid args ");
}

TEST(BuilderBridge, HealthRequestIdsCountFromOne) {
    // The first id of this process may have been taken by another test; the
    // counter only has to rise by one each time, failed or not.
    std::string a = vandr_source_review_bridge::next_request_id();
    std::string b = vandr_source_review_bridge::next_request_id();
    const std::string prefix = "vandr-builder-" + std::to_string(::getpid()) + "-health-";
    // Has to hold before the numbers are read: `substr` cuts the prefix off by length, and
    // `stoull` throws if no digits follow.
    ASSERT_TRUE(a.starts_with(prefix));
    // Compared as numbers, since as text the step from 9 to 10 would not read as a rise by one.
    EXPECT_EQ(std::stoull(b.substr(prefix.size())), std::stoull(a.substr(prefix.size())) + 1);
}
