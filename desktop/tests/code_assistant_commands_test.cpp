// The code assistant's and the audit history's command rows, called as the
// page calls them (the message text read by the bridge, then dispatched by
// name) against a real git workspace made by each test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands.hpp"
#include "app/startup.hpp"
#include "../../core/tests/ai_management/settings_fixtures.hpp"
#include "../../core/tests/code_assistant/fixture.hpp"
#include "ai_settings_runtime/vertex_successor_authority.hpp"
#include "json/record.hpp"

namespace {

using namespace ca_test;
using desktop::shell::Answer;
using desktop::shell::CommandRegistry;

// Fixture whose calls go through the same text form as a real message, so a test covers the
// reading of the name and arguments as well as the row's body. The tests reach the rows by name
// through send() and mostly unwrap answers with ok() and text().
class CodeAssistantRows : public AssistantTest {
protected:
    // The page's message, read as the bridge reads it, then the row.
    Answer send(std::string_view command, const json::Value& args) {
        json::Object message;
        message.insert_or_assign("command", std::string(command));
        message.insert_or_assign("args", args);
        // Serializing and reading the message back means the row sees what survives JSON text, not
        // the value the test built. A message read_call refuses returns its error here and never
        // gets to the table, so an error seen by a test may come from either stage.
        auto call = CommandRegistry::read_call(json::Value(std::move(message)).to_compact());
        if (!call) return std::unexpected(call.error());
        return commands.call(call->command, call->args);
    }
    // Puts one typed record under the key the row reads: ProposalInput{"other"} with key "input"
    // is sent as an object with the single member "input". The record must convert to JSON,
    // because the result is dereferenced at once.
    template <class T>
    Answer send(std::string_view command, std::string_view key, const T& record) {
        json::Object args;
        args.insert_or_assign(std::string(key), *json::to_value(record));
        return send(command, json::Value(std::move(args)));
    }
    // A refusal fails the test without ending it: `what` names the step in the message and the
    // caller goes on with a default json::Value.
    json::Value ok(Answer a, std::string_view what) {
        EXPECT_TRUE(a.has_value()) << what << ": " << (a ? "" : a.error());
        return a ? *a : json::Value();
    }
    // An absent member and one that is no string give the same marker, so a comparison fails with
    // a readable text instead of dereferencing a null pointer.
    static std::string text(const json::Value& v, std::string_view key) {
        const json::Value* m = v.get(key);
        return m && m->is_string() ? m->as_string() : "<absent>";
    }

    // Built anew for each test, since gtest constructs a fresh fixture object per TEST_F.
    CommandRegistry commands = desktop::app::desktop_commands();
};

// An empty object serves rows that take no arguments, and also provokes the missing-key refusal in
// rows that need one.
const json::Value NO_ARGS = json::Value(json::Object{});

// One walk through the flow, in an order the steps depend on: the request id leads to a proposal
// id, that to a patch id, and applying the patch yields the undo id. Moving a step breaks the ones
// that use its id.
TEST_F(CodeAssistantRows, ReplayedProposalIsAppliedValidatedAndUndoneThroughTheRows) {
    // Kept so that both the refused apply and the undo can be compared with the whole original
    // content.
    const std::string before = slurp(root() / PY_PATH);
    auto clean = ok(send("code_assistant_repository_context", NO_ARGS), "context");
    EXPECT_EQ(text(clean, "schema_version"), "zelk.vuzedudu.repository-context-projection.v1");
    EXPECT_EQ(text(clean, "branch"), "main");
    EXPECT_EQ(clean.get("changed_files")->as_array().size(), 0u);
    EXPECT_EQ(clean.get("source_content_exported")->as_bool(), false);
    // The page receives the projection in its member order.
    auto clean_text = commands.call_text("code_assistant_repository_context", NO_ARGS);
    // Must be an ASSERT, because the checks below dereference the text.
    ASSERT_TRUE(clean_text) << clean_text.error();
    EXPECT_TRUE(clean_text->starts_with(
        R"({"schema_version":"zelk.vuzedudu.repository-context-projection.v1","availability":)"))
        << *clean_text;
    // Searching for three neighbouring members as one piece of text pins their order, which a
    // lookup by key in a parsed value could not show.
    EXPECT_NE(clean_text->find(R"("changed_files":[],"changed_file_count":0,"changed_files_truncated":false,)"),
              std::string::npos)
        << *clean_text;

    auto req = make_request(root(), PY_PATH, "python", "CODE_FIX", "def summarize_work(state=\"ready\"):");
    // The replay below names this request only by its id, so the request is resolved first.
    auto ctx = ok(send("code_assistant_resolve_context", "request", req), "resolve");
    EXPECT_EQ(text(ctx, "request_id"), "request-1");

    auto replay = ok(send("code_assistant_replay_proposal", "input",
                          code_assistant::ReplayProposalInput{"request-1", "python-positive"}),
                     "replay");
    // A local copy that has to outlive `patch`, which is a reference into it.
    const json::Value proposal = *replay.get("proposal");
    EXPECT_EQ(text(proposal, "state"), "AWAITING_USER_APPROVAL");
    const std::string proposal_id = text(proposal, "proposal_id");
    const json::Value& patch = proposal.get("response")->get("patches")->as_array().at(0);
    const std::string patch_id = text(patch, "patch_id");

    auto got = ok(send("code_assistant_get_proposal", "input", code_assistant::ProposalInput{proposal_id}), "get");
    EXPECT_EQ(text(got, "proposal_id"), proposal_id);
    // An unknown id is refused by code rather than answered with the one proposal that exists.
    EXPECT_EQ(send("code_assistant_get_proposal", "input", code_assistant::ProposalInput{"other"}).error(),
              "PROPOSAL_NOT_FOUND");

    // Aggregate initialization goes by position, so these values must follow the member order of
    // ApplyInput. The path and base digest are those of the patched file, and the level starts at
    // "L1" so that the first attempt is refused.
    code_assistant::ApplyInput apply{"apply-1", proposal_id, patch_id, std::string(PY_PATH),
                                     text(patch, "base_file_sha256"), true, "L1", "epoch-ms:2", std::nullopt};
    EXPECT_EQ(send("code_assistant_apply_patch", "input", apply).error(), "USER_APPROVAL_REQUIRED");
    EXPECT_EQ(slurp(root() / PY_PATH), before) << "nothing is written without the user's level";
    // Nothing but the level changes between the two attempts, so the refusal hung on it alone. The
    // second attempt also reuses the id "apply-1", which shows that a refused apply does not use
    // its id up.
    apply.authority_level = "L2";
    auto applied = ok(send("code_assistant_apply_patch", "input", apply), "apply");
    // The replayed patch turns the default "ready" into "prepared" in the function's signature, so
    // this line is found only once the file has been rewritten.
    EXPECT_NE(slurp(root() / PY_PATH).find("def summarize_work(state=\"prepared\"):"), std::string::npos);

    // The change is what the repository and the inspection now show.
    auto changed = ok(send("code_assistant_repository_context", NO_ARGS), "context after apply");
    // Ends the test on a wrong count, since the next line indexes the first element.
    ASSERT_EQ(changed.get("changed_files")->as_array().size(), 1u);
    EXPECT_EQ(text(changed.get("changed_files")->as_array()[0], "path"), PY_PATH);
    json::Object file;
    file.insert_or_assign("file_path", std::string(PY_PATH));
    json::Object inspect;
    inspect.insert_or_assign("input", json::Value(std::move(file)));
    auto inspection = ok(send("code_assistant_source_inspection", json::Value(std::move(inspect))), "inspection");
    EXPECT_EQ(inspection.get("read_only")->as_bool(), true);
    // The leading plus sign marks an added line in a unified diff, so this matches the new
    // signature as a change and not as context.
    EXPECT_NE(text(inspection, "unified_diff").find("+def summarize_work(state=\"prepared\"):"), std::string::npos);

    // Runs while the patch is still in the file; the undo below takes it out again.
    auto validated = ok(send("code_assistant_run_validation", "input",
                             code_assistant::ValidationInput{patch_id, std::string(PY_PATH), "python"}),
                        "validation");
    EXPECT_EQ(text(validated, "status"), "PASS");

    const std::string undo_id = text(applied, "undo_id");
    ok(send("code_assistant_undo_patch", "input", code_assistant::UndoInput{undo_id}), "undo");
    EXPECT_EQ(slurp(root() / PY_PATH), before);
    // An undo id works once. The second use is refused even though the id was valid a moment ago.
    EXPECT_EQ(send("code_assistant_undo_patch", "input", code_assistant::UndoInput{undo_id}).error(),
              "UNDO_NOT_AVAILABLE");
    // The last event is still the completed undo, so the refused second undo put no later event on
    // this request.
    EXPECT_EQ(event_types("request-1").back(), "undo_completed");
}

TEST_F(CodeAssistantRows, RejectingMarksTheProposalAndLeavesTheWorkspaceAlone) {
    auto req = make_request(root(), PY_PATH, "python", "CODE_FIX", "def summarize_work(state=\"ready\"):");
    ok(send("code_assistant_resolve_context", "request", req), "resolve");
    // A replay id that is not registered is refused without spoiling the request: the next call
    // uses the same "request-1" and succeeds.
    EXPECT_EQ(send("code_assistant_replay_proposal", "input",
                   code_assistant::ReplayProposalInput{"request-1", "no-such-replay"})
                  .error(),
              "REPLAY_PROPOSAL_NOT_REGISTERED");
    auto replay = ok(send("code_assistant_replay_proposal", "input",
                          code_assistant::ReplayProposalInput{"request-1", "python-positive"}),
                     "replay");
    const json::Value proposal = *replay.get("proposal");
    const std::string proposal_id = text(proposal, "proposal_id");
    auto rejected = ok(send("code_assistant_reject_patch", "input",
                            code_assistant::RejectInput{proposal_id, "not this change"}),
                       "reject");
    EXPECT_EQ(text(rejected, "state"), "REJECTED");
    // Reading the proposal back through another row shows that the rejection was stored, not
    // merely reported in the answer to the reject call.
    auto kept = ok(send("code_assistant_get_proposal", "input", code_assistant::ProposalInput{proposal_id}), "get");
    EXPECT_EQ(text(kept, "state"), "REJECTED");
    EXPECT_EQ(send("code_assistant_reject_patch", "input", code_assistant::RejectInput{"other", "x"}).error(),
              "PROPOSAL_NOT_FOUND");
    // Read from the assistant directly rather than through a row. A rejection ends the operation
    // as COMPLETED, and the refused call for "other" just above does not change that.
    EXPECT_EQ(code_assistant::snapshot_state()->status, "COMPLETED");
    EXPECT_EQ(event_types("request-1").back(), "proposal_rejected");
    // Compared with the fixture's source constant, so the check does not depend on a copy read
    // during the test.
    EXPECT_EQ(slurp(root() / PY_PATH), PYTHON_SOURCE);
}

TEST_F(CodeAssistantRows, ArgumentsAreCheckedBeforeAnyBodyRuns) {
    // Pairs a row with the argument key it requires; the key appears in both refusal texts below.
    struct Case {
        const char* command;
        const char* key;
    } cases[] = {
        {"code_assistant_resolve_context", "request"}, {"code_assistant_source_inspection", "input"},
        {"code_assistant_execute", "input"},           {"code_assistant_get_execution_state", "input"},
        {"code_assistant_get_proposal", "input"},      {"code_assistant_replay_proposal", "input"},
        {"code_assistant_reject_patch", "input"},      {"code_assistant_run_validation", "input"},
        {"code_assistant_apply_patch", "input"},       {"code_assistant_undo_patch", "input"},
        {"audit_history_bind_reference", "reference"}, {"audit_history_create_fresh_candidate", "candidate"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send(c.command, NO_ARGS).error(),
                  "command " + std::string(c.command) + " missing required key " + c.key);
        // Rows keyed "input" or "request" are also sent a plain string where a record belongs. The
        // two audit rows use other keys and get the missing-key check alone.
        if (std::string_view(c.key) == "input" || std::string_view(c.key) == "request") {
            json::Object args;
            args.insert_or_assign(c.key, "text");
            const std::string refusal = send(c.command, json::Value(std::move(args))).error();
            // Only the start is compared, up to the colon and space, because the rest describes
            // the mismatch found while reading the record.
            EXPECT_TRUE(refusal.starts_with("invalid args `" + std::string(c.key) + "` for command `" + c.command +
                                            "`: "))
                << refusal;
        }
    }
    EXPECT_EQ(code_assistant::snapshot_state()->status, "IDLE") << "no refused call moved the state";
}

TEST_F(CodeAssistantRows, OperationRefusalsReachThePageUnchanged) {
    json::Object exec;
    exec.insert_or_assign("input", *json::parse(R"({"request_id":"request-1"})"));
    // A record holding just request_id gets past argument reading, so this text comes from the
    // operation itself and carries no "invalid args" prefix.
    EXPECT_EQ(send("code_assistant_execute", json::Value(std::move(exec))).error(),
              "VANDR_CANONICAL_HEADLESS_EXECUTOR_REQUIRED: direct provider execution is disabled");

    // The clean workspace has no changed file to inspect.
    json::Object file;
    file.insert_or_assign("input", *json::parse(R"({"file_path":"VuzedUDU/ide-sources/current_work_control.py"})"));
    const json::Value inspect(std::move(file));
    EXPECT_FALSE(send("code_assistant_source_inspection", inspect).has_value());

    // The execution state is refused until the successor authority's work
    // order is proven; the code is the authority's own.
    {
        // The inner block ends this override before the same variable is set again below.
        ScopedEnv unset(ai_settings_runtime::VERTEX_SUCCESSOR_SOURCE_VARIABLE, std::nullopt);
        EXPECT_EQ(send("code_assistant_get_execution_state", "input", code_assistant::StateInput{}).error(),
                  "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_NOT_CONFIGURED");
    }
    // The file exists and is configured but holds other text, so the refusal moves from "not
    // configured" to a digest mismatch.
    write_file(scratch_.path() / "work-order.md", "not the issued work order\n");
    ScopedEnv wrong(ai_settings_runtime::VERTEX_SUCCESSOR_SOURCE_VARIABLE, (scratch_.path() / "work-order.md").string());
    EXPECT_EQ(send("code_assistant_get_execution_state", "input", code_assistant::StateInput{}).error(),
              "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_DIGEST_MISMATCH");

    // The command table was built before this override, so the row must look the root up at the
    // time of the call and not when it was registered.
    ScopedEnv no_root("VANDR_CODE_ASSISTANT_WORKSPACE_ROOT", std::nullopt);
    EXPECT_EQ(send("code_assistant_repository_context", NO_ARGS).error(), "WORKSPACE_ROOT_NOT_CONFIGURED");
}

// The record of the one spent provider call lives in the application's
// configuration directory; one in its data directory counts for nothing.
TEST_F(CodeAssistantRows, TheSpentCallIsReadFromTheConfigurationDirectory) {
    // Points at the work order in the source tree, so that the authority check passes and the
    // state row answers instead of refusing.
    ScopedEnv source(ai_settings_runtime::VERTEX_SUCCESSOR_SOURCE_VARIABLE,
                     (fs::path(VANDR_SOURCE_DIR) / "core/assets/ai_settings/vertex-successor-work-order.txt").string());
    // Both directories are redirected into the scratch area, which keeps the records of the
    // account running the tests out of the count.
    ScopedEnv config("XDG_CONFIG_HOME", (scratch_.path() / "config").string());
    ScopedEnv data("XDG_DATA_HOME", (scratch_.path() / "data").string());
    // Asks the row afresh on each use. A missing count becomes 99, which matches neither expected
    // value and so cannot pass for an unspent call.
    auto spent = [&] {
        auto state = ok(send("code_assistant_get_execution_state", "input", code_assistant::StateInput{}), "state");
        const json::Value* count = state.get("provider_call_count");
        return count ? count->as_uint() : 99u;
    };
    EXPECT_EQ(spent(), 0u);
    const fs::path below = fs::path(desktop::app::DESKTOP_APPLICATION_ID) / "vertex-successor-authority" /
                           "vertex-successor-authority-20260728" / "one-shot-consumption.json";
    // The data directory gets its record first, while the configuration directory has none. In the
    // opposite order a count of 1 would not tell which of the two was read.
    fs::create_directories((scratch_.path() / "data" / below).parent_path());
    write_file(scratch_.path() / "data" / below, ai_test::vertex_consumption_record());
    EXPECT_EQ(spent(), 0u);
    fs::create_directories((scratch_.path() / "config" / below).parent_path());
    // The same record at the same relative path, now below the configuration directory, moves the
    // count from 0 to 1.
    write_file(scratch_.path() / "config" / below, ai_test::vertex_consumption_record());
    EXPECT_EQ(spent(), 1u);
}

TEST_F(CodeAssistantRows, BodiesThatTouchTheWorkspaceRunOnTheBlockingWorker) {
    // Only the registered mode is looked up; no body runs, so these names need no request or
    // proposal prepared.
    for (const char* name : {"code_assistant_repository_context", "code_assistant_source_inspection",
                             "code_assistant_resolve_context", "code_assistant_replay_proposal",
                             "code_assistant_apply_patch", "code_assistant_undo_patch", "code_assistant_reject_patch",
                             "code_assistant_run_validation", "code_assistant_get_execution_state",
                             "audit_history_bind_reference", "audit_history_create_fresh_candidate"})
        EXPECT_EQ(commands.mode(name), CommandRegistry::Mode::Async) << name;
    for (const char* name : {"code_assistant_execute", "code_assistant_get_proposal"})
        EXPECT_EQ(commands.mode(name), CommandRegistry::Mode::Sync) << name;
}

// The app-data cell is set once per process, so these checks run in a child
// process of their own; a mismatch is printed and ends the child with 1.
void audit_history_rows() {
    // Mismatches are counted rather than ending the run at the first, so one child run prints them
    // all. The exit code rests on this count alone.
    int failures = 0;
    auto expect = [&](bool ok, std::string_view what) {
        // A string_view need not end in a null character, so its length is passed along with the
        // pointer.
        if (!ok) std::fprintf(stderr, "mismatch: %.*s\n", int(what.size()), what.data());
        failures += ok ? 0 : 1;
    };
    {
        // These objects live in an inner block because std::exit does not destroy automatic
        // objects. Leaving the block first lets the scratch directory and the environment override
        // run their destructors.
        ScratchDir scratch;
        CommandRegistry commands = desktop::app::desktop_commands();
        auto call = [&](std::string_view command, std::string_view key, std::string_view record) {
            json::Object args;
            args.insert_or_assign(std::string(key), *json::parse(record));
            return commands.call(command, json::Value(std::move(args)));
        };
        const std::string reference =
            R"({"reference_id":"ref-1","current_audit_id":"audit-2","historical_audit_id":"audit-1",)"
            R"("historical_state":"ARCHIVED","reference_type":"HISTORICAL_AUDIT_REFERENCE",)"
            R"("allowed_usage":"REFERENCE_ONLY","current_evidence_status":"NOT_CURRENT_EVIDENCE"})";
        const std::string candidate =
            R"({"audit_id":"audit-3","work_id":"work-1","historical_audit_id":"audit-1",)"
            R"("freshness_status":"REVALIDATION_REQUIRED","decision":"NOT_EVALUATED"})";

        // The record's own checks come before the directory is asked for.
        std::string current = reference;
        // The 8 is the length of "ARCHIVED", so exactly that word is replaced and the rest of the
        // record stays valid.
        current.replace(current.find("ARCHIVED"), 8, "CURRENT");
        expect(call("audit_history_bind_reference", "reference", current).error() ==
                   "AUDIT_HISTORY_REFERENCE_REQUIRES_HISTORICAL_RECORD",
               "a current record is no history");
        // Has to run before the app-data root is set below: the cell is set once per process, and
        // this refusal could not be provoked afterwards.
        expect(call("audit_history_bind_reference", "reference", reference).error() ==
                   "AUDIT_HISTORY_APP_DATA_PATH_FAILED:TASK_APP_DATA_NOT_INITIALIZED",
               "no app-data directory yet");

        // Set before the root, because with no explicit root given the records land under this
        // directory followed by the application id, as the expected path below spells out.
        ScopedEnv data_home("XDG_DATA_HOME", scratch.path().string());
        expect(desktop::app::set_task_app_data_root(std::nullopt).has_value(), "app-data cell");
        auto bound = call("audit_history_bind_reference", "reference", reference);
        expect(bound.has_value(), bound ? "bound" : bound.error());
        if (bound) {
            const fs::path dir = scratch.path() / desktop::app::DESKTOP_APPLICATION_ID / "audit-history/references";
            const fs::path written = bound->get("persisted_path")->as_string();
            expect(bound->get("status")->as_string() == "HISTORICAL_AUDIT_REFERENCED", "status");
            expect(written.parent_path() == dir, written.string());
            std::string content = slurp(written);
            // The stored file is the record plus one newline, and the digest leaves the newline
            // out: for a file of 101 bytes it covers the first 100.
            expect(content.ends_with("\n") &&
                       code_assistant::sha256_hex(content.substr(0, content.size() - 1)) ==
                           bound->get("sha256")->as_string(),
                   "the digest is the digest of the written record");
        }
        // The same record again answers where it is stored.
        auto again = call("audit_history_bind_reference", "reference", reference);
        // Comparing the whole answers covers the path, digest and status together, so binding the
        // same record twice gives the same result. Both results are tested before they are
        // dereferenced.
        expect(again && bound && again->to_compact() == bound->to_compact(),
               again ? again->to_compact() : again.error());

        auto fresh = call("audit_history_create_fresh_candidate", "candidate", candidate);
        expect(fresh && fresh->get("status")->as_string() == "NEW_AUDIT_CREATED_FROM_REFERENCE",
               fresh ? fresh->to_compact() : fresh.error());
        std::string copied = candidate;
        // Position 1 is just after the opening brace, and the inserted text ends in a comma, so
        // the record stays valid JSON with one extra member in front.
        copied.insert(1, R"("execution_id":"exec-1",)");
        // The refusal names the offending member after the colon, here execution_id.
        expect(call("audit_history_create_fresh_candidate", "candidate", copied).error() ==
                   "HISTORICAL_IDENTITY_COPY_REJECTED:execution_id",
               "copied identity");
    }
    // The death test below expects the process to exit, so this function must not return to its
    // caller.
    std::exit(failures == 0 ? 0 : 1);
}

TEST(AuditHistoryRowsDeathTest, RecordsAreWrittenOnceUnderTheAppDataDirectory) {
    // The "threadsafe" style runs the test binary again for the child instead of continuing from a
    // plain fork, so the child starts with an app-data cell that no earlier test has set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(audit_history_rows(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
