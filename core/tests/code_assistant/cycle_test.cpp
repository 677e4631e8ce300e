// The whole governed road on a real git repository: context, approved replay,
// explicit approval, apply with a backup, validation with the real tools,
// undo; and the traps a workspace can set for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code_assistant/commands.hpp"
#include "code_assistant/execution_state.hpp"
#include "code_assistant/page_commands.hpp"
#include "code_assistant/repository.hpp"
#include "code_assistant/state.hpp"
#include "json/record.hpp"
#include "code_assistant/fixture.hpp"

namespace {

using namespace code_assistant;
using namespace ca_test;

using Cycle = AssistantTest;

// Follows one proposal through refusal, apply, validation and undo, and closes with the journal,
// where the steps must appear in that order.
TEST_F(Cycle, PythonProposalIsAppliedValidatedAndUndone) {
    const std::string before = slurp(root() / PY_PATH);
    ::chmod((root() / PY_PATH).c_str(), 0640);
    // The selection has to contain the anchor the replay looks for; python-positive rewrites this
    // very signature from "ready" to "prepared".
    auto req = make_request(root(), PY_PATH, "python", "CODE_FIX", "def summarize_work(state=\"ready\"):");
    AssistantProposal proposal = propose(req, "python-positive");
    EXPECT_EQ(proposal.state, "AWAITING_USER_APPROVAL");
    EXPECT_FALSE(proposal.provider_request_id.has_value());
    ASSERT_TRUE(proposal.diff.has_value());
    EXPECT_EQ(proposal.diff->hunk_count, 1u);
    EXPECT_EQ(proposal.diff->added_line_count, 7u);
    EXPECT_EQ(proposal.response.provider_metadata.to_compact(),
              R"({"execution_class":"APPROVED_LOCAL_PROPOSAL_REPLAY","provider_call_performed":false,)"
              R"("provider_request_id":null,"replay_id":"python-positive"})");

    // Nothing is written without the explicit approval at the user's level.
    ApplyInput unapproved = approval(proposal);
    // Only the level differs from a valid approval, so the refusal rests on it alone. BLOCKED does
    // not end the proposal: the same one is applied a few lines further down.
    unapproved.authority_level = "L1";
    EXPECT_EQ(apply_patch_command(unapproved).error(), "USER_APPROVAL_REQUIRED");
    EXPECT_EQ(slurp(root() / PY_PATH), before);
    EXPECT_EQ(snapshot_state()->status, "BLOCKED");

    auto applied = apply_patch_command(approval(proposal));
    ASSERT_TRUE(applied.has_value()) << applied.error();
    const std::string after = slurp(root() / PY_PATH);
    EXPECT_EQ(applied->after_content, after);
    EXPECT_NE(after.find("def summarize_work(state=\"prepared\"):"), std::string::npos);
    EXPECT_NE(after.find("\"work is prepared\")"), std::string::npos);
    // The mode was set to 0640 before the apply. Masking with 0777 drops the file type bits that
    // stat reports in the same field.
    struct stat st {};
    ::stat((root() / PY_PATH).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permission bits";
    // The backup is found through the undo id and must hold the bytes from before the apply, since
    // undo has to bring back exactly those.
    EXPECT_EQ(slurp(evidence() / "undo" / (applied->undo_id + ".before")), before);
    for (const auto& e : fs::directory_iterator(root() / "VuzedUDU/ide-sources"))
        EXPECT_EQ(e.path().filename().string().find(".vandr-assistant-"), std::string::npos) << "temporary left";

    auto validated = run_validation_command({proposal.response.patches[0].patch_id, std::string(PY_PATH), "python"});
    ASSERT_TRUE(validated.has_value()) << validated.error();
    // ASSERT, not EXPECT: the results are indexed right after, and a shorter list would be read
    // out of bounds.
    ASSERT_EQ(validated->command_count, 2u);
    EXPECT_EQ(validated->results[0].command_id, "python_compile");
    EXPECT_EQ(validated->results[1].command_id, "python_unittest_file");
    EXPECT_EQ(validated->status, "PASS") << validated->results[1].stderr_excerpt;
    EXPECT_EQ(snapshot_state()->status, "COMPLETED");
    EXPECT_TRUE(fs::exists(evidence() / "validation-pycache"));

    // Undo works after a completed validation and can be used once; the second call with the same
    // id finds nothing to restore.
    auto undone = undo_patch_command({applied->undo_id});
    ASSERT_TRUE(undone.has_value()) << undone.error();
    EXPECT_EQ(slurp(root() / PY_PATH), before);
    EXPECT_EQ(undone->restored_sha256, applied->before_sha256);
    EXPECT_EQ(undo_patch_command({applied->undo_id}).error(), "UNDO_NOT_AVAILABLE");
    // The first three events come from resolving and replaying, the next three from the L1
    // attempt, then two each from the apply and the validation, and one from the undo. The refused
    // second undo adds nothing to this request's journal.
    EXPECT_EQ(event_types("request-1"),
              (std::vector<std::string>{"context_resolution_started", "context_resolved", "proposal_replayed",
                                        "patch_apply_requested", "failed", "patch_apply_failed",
                                        "patch_apply_requested", "patch_applied", "validation_started",
                                        "validation_completed", "undo_completed"}));
}

// Apply accepts a patch that does not compile; judging the syntax is left to the validation step.
TEST_F(Cycle, InvalidPythonIsDemotedByTheCompiler) {
    auto req = make_request(root(), PY_PATH, "python", "CODE_FIX", "    return f\"work is {state}\"");
    AssistantProposal proposal = propose(req, "python-negative");
    ASSERT_TRUE(apply_patch_command(approval(proposal)).has_value());
    auto validated = run_validation_command({proposal.response.patches[0].patch_id, std::string(PY_PATH), "python"});
    // A failing check is a normal result with status FAIL, not an error of the command. The error
    // side is kept for runs that are refused, as in the repeated call below.
    ASSERT_TRUE(validated.has_value()) << validated.error();
    EXPECT_EQ(validated->status, "FAIL");
    EXPECT_EQ(validated->results[0].failure_reason, "NON_ZERO_EXIT");
    EXPECT_NE(validated->results[0].stderr_excerpt.find("SyntaxError"), std::string::npos);
    auto state = snapshot_state();
    EXPECT_EQ(state->status, "FAILED");
    EXPECT_EQ(state->last_error, "LOCAL_VALIDATION_FAILED");
    // Validation runs once per apply.
    EXPECT_EQ(run_validation_command({proposal.response.patches[0].patch_id, std::string(PY_PATH), "python"}).error(),
              "VALIDATION_APPLY_IDENTITY_MISMATCH");
}

// The patched text must end at the closing "});" itself. A line feed added by the patcher would
// change a line the proposal does not mention.
TEST_F(Cycle, JavaScriptTestIsAddedWithoutAFinalLineFeed) {
    auto req = make_request(root(), JS_PATH, "javascript", "CODE_TEST_GENERATE",
                            "test(\"summarizes the default state\", () => {");
    AssistantProposal proposal = propose(req, "javascript-add-tests");
    auto applied = apply_patch_command(approval(proposal));
    ASSERT_TRUE(applied.has_value()) << applied.error();
    EXPECT_TRUE(applied->after_content.ends_with("\"work is blocked\");\n});")) << "no line feed was added";
    auto validated = run_validation_command({proposal.response.patches[0].patch_id, std::string(JS_PATH), "javascript"});
    ASSERT_TRUE(validated.has_value()) << validated.error();
    ASSERT_EQ(validated->command_count, 2u);
    EXPECT_EQ(validated->results[1].command_id, "node_test_file");
    EXPECT_EQ(validated->status, "PASS") << validated->results[1].stdout_excerpt;
}

TEST_F(Cycle, RustFileKeepsItsCarriageReturnsThroughApplyValidateAndUndo) {
    auto req = make_request(root(), RS_PATH, "rust", "CODE_FIX", "pub const ENGINE_CORE_VERSION");
    AssistantProposal proposal = propose(req, "rust-positive");
    auto applied = apply_patch_command(approval(proposal));
    ASSERT_TRUE(applied.has_value()) << applied.error();
    // The expected file is the fixture source with five bytes swapped for five others, "0.1.0" for
    // "0.1.1". Comparing the whole content means a single carriage return lost or added during the
    // apply fails the test.
    std::string expected(RUST_LIB_SOURCE);
    expected.replace(expected.find("0.1.0"), 5, "0.1.1");
    EXPECT_EQ(slurp(root() / RS_PATH), expected);
    auto validated = run_validation_command({proposal.response.patches[0].patch_id, std::string(RS_PATH), "rust"});
    ASSERT_TRUE(validated.has_value()) << validated.error();
    ASSERT_EQ(validated->command_count, 2u);
    EXPECT_EQ(validated->results[0].command_id, "cargo_fmt_check");
    EXPECT_EQ(validated->status, "PASS") << validated->results[0].stderr_excerpt << validated->results[1].stderr_excerpt;
    // Undo is compared against the constant, not against a copy read earlier, so the line endings
    // must survive both directions.
    ASSERT_TRUE(undo_patch_command({applied->undo_id}).has_value());
    EXPECT_EQ(slurp(root() / RS_PATH), RUST_LIB_SOURCE);
}

// The refusal follows what a path leads to, not what it is called: three of these names look like
// ordinary Python modules and still get three different codes.
TEST_F(Cycle, HarmlessNamesThatLeadToSecretsOrOutsideAreRefused) {
    // The last path would normalise to src-tauri/src/lib.rs, which lies inside the workspace, and
    // is still refused for its ".." part.
    struct Case {
        std::string path, code;
    } cases[] = {
        {"VuzedUDU/ide-sources/settings.py", "CREDENTIAL_FILE_CONTEXT_BLOCKED"},
        {"VuzedUDU/ide-sources/config.py", "PROTECTED_FILE_MUTATION_BLOCKED"},
        {"VuzedUDU/ide-sources/elsewhere.py", "PATH_TRAVERSAL_REJECTED"},
        {".env", "CREDENTIAL_FILE_CONTEXT_BLOCKED"},
        {"VuzedUDU/../src-tauri/src/lib.rs", "PATH_TRAVERSAL_REJECTED"},
    };
    for (const auto& c : cases) {
        auto req = make_request(root(), c.path, "python", "CODE_REVIEW", "");
        EXPECT_EQ(resolve_context_command(req).error(), c.code) << c.path;
    }
    EXPECT_EQ(snapshot_state()->status, "FAILED");
}

// Two kinds of refusal: a replay that does not belong to the resolved context, and a file that
// changed after the proposal was made.
TEST_F(Cycle, StaleFilesAndOtherRequestsAreRefused) {
    auto req = make_request(root(), PY_PATH, "python", "CODE_FIX", "def summarize_work");
    // The context now belongs to request-1. The three replays below fail for different reasons:
    // another request id, a Rust replay for a Python request, and a replay whose anchor is not in
    // the selected text.
    ASSERT_TRUE(resolve_context_command(req).has_value());
    EXPECT_EQ(replay_proposal_command({"request-2", "python-positive"}).error(), "CONTEXT_REQUEST_IDENTITY_MISMATCH");
    EXPECT_EQ(replay_proposal_command({"request-1", "rust-positive"}).error(), "REPLAY_REQUEST_CONTRACT_MISMATCH");
    EXPECT_EQ(replay_proposal_command({"request-1", "python-negative"}).error(), "REPLAY_SELECTION_ANCHOR_MISSING");
    // The refused replays have not used up the context, so the matching one still succeeds.
    auto replay = replay_proposal_command({"request-1", "python-positive"});
    ASSERT_TRUE(replay.has_value()) << replay.error();
    write_file(root() / PY_PATH, std::string(PYTHON_SOURCE) + "# saved elsewhere\n");
    // Filled in by hand with the hash from the request, which still agrees with the proposal. The
    // disk alone has moved on, so STALE_PROPOSAL can come from nothing else.
    ApplyInput in{"apply-1", replay->proposal.proposal_id, replay->proposal.response.patches[0].patch_id,
                  std::string(PY_PATH), req.file_sha256, true, "L2", "t", std::nullopt};
    EXPECT_EQ(apply_patch_command(in).error(), "STALE_PROPOSAL");
    EXPECT_EQ(snapshot_state()->status, "STALE_PROPOSAL");
    // Replaying again does not get round the change, because the resolved context was built from
    // the old content too.
    EXPECT_EQ(replay_proposal_command({"request-1", "python-positive"}).error(), "STALE_PROPOSAL");
    EXPECT_EQ(event_types("request-1").back(), "failed");
}

// A file replaced by one past the bound every workspace read keeps cannot be
// the editor's buffer any more: each step says the file changed, as for any
// other save, never that it could not be read.
TEST_F(Cycle, AFileGrownPastTheReadBoundHasChangedUnderTheRequest) {
    // 64 << 20 is 67108864 bytes of filler, so together with the source the file is past 64 MiB.
    const std::string huge = std::string(PYTHON_SOURCE) + std::string((std::size_t(64) << 20), '#') + "\n";
    // Built once, while the fixture's file is still in place. Its hash and buffer match
    // PYTHON_SOURCE, which each round writes back first.
    auto req = make_request(root(), PY_PATH, "python", "CODE_FIX", "def summarize_work");
    struct Step {
        std::string name, expected;
    };
    const std::vector<Step> steps = {
        {"resolve", "EDITOR_BUFFER_DIVERGED_FROM_DISK"},
        {"replay", "STALE_PROPOSAL"},
        {"apply", "STALE_PROPOSAL"},
    };
    for (const auto& step : steps) {
        write_file(root() / PY_PATH, PYTHON_SOURCE);
        // Optional because the apply step alone has a proposal; the other two stop before one is
        // made.
        std::optional<AssistantProposal> proposal;
        if (step.name != "resolve") {
            ASSERT_TRUE(resolve_context_command(req).has_value()) << step.name;
        }
        if (step.name == "apply") proposal = propose(req, "python-positive");
        // The file grows after the step's preparation and before the step itself, so the step
        // under test is the first to meet it.
        write_file(root() / PY_PATH, huge);
        std::string code;
        if (step.name == "resolve") code = resolve_context_command(req).error();
        // Each round runs exactly one of these three, and the same code must show up both as the
        // returned error and as the state's last_error.
        if (step.name == "replay") code = replay_proposal_command({req.request_id, "python-positive"}).error();
        if (step.name == "apply") code = apply_patch_command(approval(*proposal)).error();
        EXPECT_EQ(code, step.expected) << step.name;
        EXPECT_EQ(snapshot_state()->last_error, step.expected) << step.name;
    }
}

// An override replaces the proposal's own diff but not its limits: it may touch the proposed file
// alone and needs the same base content.
TEST_F(Cycle, AnOverrideDiffPassesTheSameChecksAndIsRecorded) {
    auto req = make_request(root(), PY_PATH, "python", "CODE_FIX", "def summarize_work");
    AssistantProposal proposal = propose(req, "python-positive");
    ApplyInput in = approval(proposal);
    // An override that reaches another file is refused before anything is written.
    in.patch_text_override = "--- a/.env\n+++ b/.env\n@@ -1,1 +1,1 @@\n-API_KEY=not-for-the-assistant\n+API_KEY=x\n";
    EXPECT_EQ(apply_patch_command(in).error(), "UNAPPROVED_ADDITIONAL_FILE");
    // A one-line hunk on the first line of the proposed file. It differs from what the proposal
    // would have changed, so the result shows which of the two diffs was used.
    in.patch_text_override = "--- a/" + std::string(PY_PATH) + "\n+++ b/" + std::string(PY_PATH) +
                             "\n@@ -1,1 +1,1 @@\n-import unittest\n+import unittest  # reviewed\n";
    in.apply_id = "apply-2";
    auto applied = apply_patch_command(in);
    ASSERT_TRUE(applied.has_value()) << applied.error();
    EXPECT_TRUE(applied->after_content.starts_with("import unittest  # reviewed\n"));
    // A second apply meets the changed file; the first undo record stays.
    in.apply_id = "apply-3";
    // The override would fail on its context anyway, but the code reported is about the file: its
    // hash no longer matches the base the proposal was made for.
    EXPECT_EQ(apply_patch_command(in).error(), "STALE_PROPOSAL");
    // A refused apply must not overwrite the undo record, or the change that was really written
    // could no longer be taken back.
    EXPECT_EQ(snapshot_state()->undo_record->undo_id, applied->undo_id);
    std::string last;
    // The journal keeps one file per event, with the event type at the end of its name. One apply
    // succeeded here, so one file matches.
    for (const auto& n : events("request-1"))
        if (n.ends_with("patch_applied.json")) last = slurp(evidence() / "runtime-events/request-1" / n);
    // The journal must carry the hash of the diff that was applied, here the override's, not the
    // one of the proposal's own diff.
    EXPECT_NE(last.find("\"applied_patch_sha256\": \"" + sha256_hex(*in.patch_text_override) + "\""),
              std::string::npos)
        << last;
}

// An override whose added lines are no text the assistant reads (a NUL, bytes
// that are not UTF-8) is refused as a diff it does not take, before a backup
// or the file is written; a workspace file that already holds such bytes is
// not read as text either.
TEST_F(Cycle, AnOverrideWhoseResultCouldNotBeReadBackIsRefusedBeforeAnyWrite) {
    const std::string before = slurp(root() / PY_PATH);
    auto req = make_request(root(), PY_PATH, "python", "CODE_FIX", "def summarize_work");
    AssistantProposal proposal = propose(req, "python-positive");
    // Ends in the middle of the added line, so each case appends its bytes and the closing line
    // feed. The rest of the diff is valid, which leaves the bytes as the one reason to refuse it.
    const std::string header = "--- a/" + std::string(PY_PATH) + "\n+++ b/" + std::string(PY_PATH) +
                               "\n@@ -1,1 +1,1 @@\n-import unittest\n+import unittest  # ";
    // The NUL case passes its length of 8, since a plain C string would stop after "nul". 0xff
    // occurs nowhere in UTF-8, e2 82 are the first two bytes of a three-byte character, and ed a0
    // 80 would encode the surrogate U+D800.
    const std::pair<const char*, std::string> added[] = {
        {"a NUL", std::string("nul\0here", 8)},
        {"a byte that starts no character", "\xff"},
        {"a character cut short", "\xe2\x82"},
        {"a surrogate written as UTF-8", "\xed\xa0\x80"},
    };
    int n = 0;
    for (const auto& [name, bytes] : added) {
        SCOPED_TRACE(name);
        // The proposal stays usable after a refusal; each attempt just takes a new apply id,
        // apply-1 to apply-4.
        ApplyInput in = approval(proposal, "apply-" + std::to_string(++n));
        in.patch_text_override = header + bytes + "\n";
        EXPECT_EQ(apply_patch_command(in).error(), "MALFORMED_DIFF");
        EXPECT_EQ(slurp(root() / PY_PATH), before);
        // The undo folder must not even exist yet, which shows that the refusal comes before the
        // backup.
        EXPECT_FALSE(fs::exists(evidence() / "undo"));
        EXPECT_EQ(event_types("request-1").back(), "patch_apply_failed");
    }
    // A text override still applies, and what it wrote is read again.
    ApplyInput in = approval(proposal, "apply-text");
    in.patch_text_override = header + "reviewed\n";
    ASSERT_TRUE(apply_patch_command(in).has_value());
    EXPECT_TRUE(resolve_context_command(make_request(root(), PY_PATH, "python", "CODE_FIX", "def summarize_work")));

    // The length 17 counts 15 letters and spaces, the NUL and the line feed; without it the string
    // would end at the NUL.
    write_file(root() / PY_PATH, std::string("import unittest\0\n", 17) + std::string(PYTHON_SOURCE));
    EXPECT_EQ(resolve_context_command(make_request(root(), PY_PATH, "python", "CODE_FIX", "def summarize_work")).error(),
              "CODE_ASSISTANT_FILE_READ_FAILED");
}

TEST_F(Cycle, RepositoryContextAndSourceInspectionSeeTheChange) {
    auto clean = repository_context_command();
    ASSERT_TRUE(clean.has_value()) << clean.error();
    EXPECT_EQ(clean->working_tree_state, "CLEAN");
    EXPECT_EQ(clean->branch, "main");
    // The manifests looked for are the five of the desktop project's layout,
    // its package manifest the one the Rust checks validate.
    EXPECT_EQ(clean->dependency_context, std::vector<std::string>{"src-tauri/Cargo.toml"});
    EXPECT_EQ(clean->repository_identity, "workspace");
    // Inspection covers changed files alone, so a committed and unmodified file is refused
    // although it exists.
    EXPECT_EQ(inspect_source({std::string(PY_PATH)}).error(), "SOURCE_INSPECTION_PATH_NOT_CHANGED");

    auto req = make_request(root(), PY_PATH, "python", "CODE_FIX", "def summarize_work");
    AssistantProposal proposal = propose(req, "python-positive");
    ASSERT_TRUE(apply_patch_command(approval(proposal)).has_value());
    write_file(root() / "notes/new.txt", "a new file\n");
    auto dirty = repository_context_command();
    ASSERT_TRUE(dirty.has_value()) << dirty.error();
    EXPECT_EQ(dirty->working_tree_state, "DIRTY_PRESERVED");
    EXPECT_EQ(dirty->changed_files,
              (std::vector<ChangedFileEntry>{{" M", std::string(PY_PATH)}, {"??", "notes/new.txt"}}));

    auto inspected = inspect_source({std::string(PY_PATH)});
    ASSERT_TRUE(inspected.has_value()) << inspected.error();
    EXPECT_EQ(inspected->source_text, slurp(root() / PY_PATH));
    EXPECT_NE(inspected->unified_diff.find("+def summarize_work(state=\"prepared\"):"), std::string::npos);
    // Git has no earlier version of an untracked file, so its content has to appear as added
    // lines.
    auto untracked = inspect_source({"notes/new.txt"});
    ASSERT_TRUE(untracked.has_value()) << untracked.error();
    EXPECT_NE(untracked->unified_diff.find("+a new file"), std::string::npos);
    // The path must be spelled as the change list has it: "./notes/new.txt" names the same file
    // but matches no entry. A path leading out of the root gets its own code.
    EXPECT_EQ(inspect_source({"./notes/new.txt"}).error(), "SOURCE_INSPECTION_PATH_NOT_CHANGED");
    EXPECT_EQ(inspect_source({"../x"}).error(), "REPOSITORY_PATH_OUTSIDE_ROOT");

    write_file(root() / "package.json", "{}\n");
    write_file(root() / "desktop/Cargo.toml", "[package]\n");  // not a manifest of that layout
    fs::create_directories(root() / "Cargo.lock");  // a folder of that name does not count
    auto manifests = repository_context_command();
    ASSERT_TRUE(manifests.has_value()) << manifests.error();
    // The list follows a fixed order of manifests. An alphabetical one would put package.json
    // before src-tauri/Cargo.toml.
    EXPECT_EQ(manifests->dependency_context, (std::vector<std::string>{"src-tauri/Cargo.toml", "package.json"}));
}

// A file or a diff past its limit is refused as too large whatever its size:
// also past the most a workspace file is ever read to, and past the most git
// output is ever kept.
TEST_F(Cycle, SourceInspectionRefusesAFileOrADiffPastItsLimitAsTooLarge) {
    // Returns exactly the requested number of bytes: lines of 64 bytes, then a rest of "y" without
    // a line feed. For 262145 that is 4096 lines and one "y"; 262144 comes out even.
    auto lines = [](std::size_t bytes) {
        std::string text;
        text.reserve(bytes);
        while (text.size() + 64 <= bytes) text.append(std::string(63, 'x')).push_back('\n');
        text.append(bytes - text.size(), 'y');
        return text;
    };
    constexpr std::size_t MiB = std::size_t(1) << 20;
    // These two are committed and then deleted, so no file is left to measure and the diff alone
    // can be too large. 600000 bytes are 9375 lines, and the deletion repeats each with a leading
    // "-", giving at least 609375 bytes.
    write_file(root() / "big/gone-small.txt", lines(600'000));
    write_file(root() / "big/gone-huge.txt", lines(65 * MiB));
    // The commit has to come before the removal; otherwise git would know nothing of the files and
    // report no change.
    git(root(), {"add", "big"});
    git(root(), {"commit", "-q", "-m", "large files"});
    fs::remove(root() / "big/gone-small.txt");
    fs::remove(root() / "big/gone-huge.txt");
    // Left untracked, so the size of the file itself decides: 262144 bytes is the last size
    // accepted, one more is refused. The third is one byte past 64 MiB.
    write_file(root() / "big/exact.txt", lines(262'144));
    write_file(root() / "big/over.txt", lines(262'145));
    write_file(root() / "big/huge.txt", lines(64 * MiB + 1));

    struct Case {
        std::string path, expected;  // empty: inspected
    };
    const std::vector<Case> cases = {
        {"big/exact.txt", ""},
        {"big/over.txt", "SOURCE_INSPECTION_FILE_TOO_LARGE"},
        {"big/huge.txt", "SOURCE_INSPECTION_FILE_TOO_LARGE"},
        {"big/gone-small.txt", "SOURCE_INSPECTION_DIFF_TOO_LARGE"},
        {"big/gone-huge.txt", "SOURCE_INSPECTION_DIFF_TOO_LARGE"},
    };
    for (const auto& c : cases) {
        auto inspected = inspect_source({c.path});
        if (c.expected.empty()) {
            ASSERT_TRUE(inspected.has_value()) << c.path << ": " << inspected.error();
            // The accepted file must come back complete, not cut at the limit. Its diff is longer
            // than the file, since each line gains a "+", and must still pass.
            EXPECT_EQ(inspected->source_text->size(), 262'144u) << c.path;
        } else {
            ASSERT_FALSE(inspected.has_value()) << c.path;
            EXPECT_EQ(inspected.error(), c.expected) << c.path;
        }
    }
}

TEST_F(Cycle, RepositoryFiltersNeverRunDuringReads) {
    // A repository that names a clean filter for Python files: status and diff
    // must not start it.
    const fs::path marker = scratch_.path() / "filter-ran";
    // Git runs a clean filter on working tree content when it compares that with the index. This
    // one leaves a marker and then passes the content through with cat, so a run would show up
    // nowhere else.
    git(root(), {"config", "filter.trap.clean", "sh -c 'touch " + marker.string() + "; cat'"});
    // The attribute ties the filter to Python files, and the edit below gives status and diff a
    // changed file to compare. Without either, the marker would be missing for the wrong reason.
    write_file(root() / ".gitattributes", "*.py filter=trap\n");
    write_file(root() / PY_PATH, std::string(PYTHON_SOURCE) + "# edited\n");
    auto context = repository_context_command();
    ASSERT_TRUE(context.has_value()) << context.error();
    ASSERT_TRUE(inspect_source({std::string(PY_PATH)}).has_value());
    // Checked after both reads, so one marker covers the status and the diff.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Cycle, ExecutionIsSwitchedOffAndTheStateProjectionAgreesWithTheAuthority) {
    // The message is the code, a colon and a sentence, 81 characters in all. The length pins the
    // exact text that the projection below spells out.
    EXPECT_EQ(execute_disabled({"never-resolved"}).error().size(), 81u);
    auto state = snapshot_state();
    EXPECT_EQ(state->status, "BLOCKED");
    EXPECT_EQ(state->last_error, EXECUTOR_REQUIRED);
    // The failure is journalled under the given request id even though no context was ever
    // resolved for it.
    EXPECT_EQ(event_types("never-resolved"), std::vector<std::string>{"failed"});

    SuccessorAuthorityBudget authority{"vertex-successor-authority-20260728", "VANDR_ENGINE_RUST",
                                       "vertex-successor-budget-20260728", true, 1, 1, 1};
    // Stands in for the count of provider calls already used. The fixed 1 reappears as
    // provider_call_count in the projection.
    auto consumed = [] { return Outcome<std::uint64_t>(1); };
    auto projection = get_execution_state({std::nullopt}, authority, consumed);
    ASSERT_TRUE(projection.has_value()) << projection.error();
    // The ids are null because nothing was resolved in this test; the state and last error come
    // from the refused execution above. The comparison is on text, so the order of the keys counts
    // too.
    EXPECT_EQ(json::to_compact(*projection).value(),
              R"({"state":"BLOCKED","request_id":null,"context_id":null,"proposal_id":null,"patch_id":null,)"
              R"("undo_id":null,"validation_status":null,"last_error":"VANDR_CANONICAL_HEADLESS_EXECUTOR_REQUIRED: )"
              R"(direct provider execution is disabled","provider_call_count":1,)"
              R"("authority_ceiling":"L1_AUTOMATIC_L2_EXPLICIT_USER_APPROVAL"})");
    // Raises one number of the budget and leaves the others at 1. The projection is then refused
    // as a whole instead of reporting a count under a budget that does not agree.
    authority.authorized_calls = 2;
    EXPECT_EQ(get_execution_state({std::nullopt}, authority, consumed).error(),
              "PROVIDER_CALL_BUDGET_AUTHORITY_MISMATCH");
}

TEST_F(Cycle, PageCommandsTakeJsonArgumentsAndAnswerJson) {
    // The answer has two layers: the outer one tells whether the name is served at all, the inner
    // one holds the command's JSON or its error. An unserved name fails the test here and becomes
    // an ordinary error, so the caller can go on.
    auto call = [](std::string_view name, std::string_view args) {
        auto r = invoke_page_command(name, json::parse(args).value().as_object());
        EXPECT_TRUE(r.has_value()) << name;
        return r ? *r : Outcome<std::string>(fail("<not served>"));
    };
    // An unknown name gives an empty outer layer, not an error text, so the dispatcher's caller
    // can tell "not mine" from "failed".
    EXPECT_FALSE(invoke_page_command("portable_runtime_load", {}).has_value());
    // Three stages of the same call: the input key is missing, a field has the wrong type, and the
    // arguments are valid but name no known proposal. The first two texts are compared word for
    // word.
    EXPECT_EQ(call("code_assistant_get_proposal", "{}").error(),
              "command code_assistant_get_proposal missing required key input");
    EXPECT_EQ(call("code_assistant_get_proposal", R"({"input":{"proposal_id":7}})").error(),
              "invalid args `input` for command `code_assistant_get_proposal`: invalid type: integer `7`, expected a string");
    EXPECT_EQ(call("code_assistant_get_proposal", R"({"input":{"proposal_id":"p"}})").error(), "PROPOSAL_NOT_FOUND");

    auto req = make_request(root(), JS_PATH, "javascript", "CODE_FIX", "  return `work is ${state}`;");
    auto request_json = json::to_compact(req).value();
    auto ctx = call("code_assistant_resolve_context", "{\"request\":" + request_json + "}");
    ASSERT_TRUE(ctx.has_value()) << ctx.error();
    EXPECT_TRUE(ctx->starts_with(R"({"context_id":"context-)")) << *ctx;
    auto replay = call("code_assistant_replay_proposal", R"({"input":{"request_id":"request-1","replay_id":"javascript-negative"}})");
    ASSERT_TRUE(replay.has_value()) << replay.error();
    // Parsed back from the answer, so the ids used below are the ones a page would see.
    auto result = json::from_text<ReplayProposalResult>(*replay).value();
    const auto& patch = result.proposal.response.patches.at(0);
    // The base hash comes from the patch in the answer, which lets the apply run without reading
    // the file again.
    ApplyInput in{"apply-9", result.proposal.proposal_id, patch.patch_id, patch.file_path, patch.base_file_sha256, true,
                  "L2", "t", std::nullopt};
    auto applied = call("code_assistant_apply_patch", "{\"input\":" + json::to_compact(in).value() + "}");
    ASSERT_TRUE(applied.has_value()) << applied.error();
    auto validated = call("code_assistant_run_validation",
                          "{\"input\":{\"patch_id\":\"" + patch.patch_id + "\",\"file_path\":\"" + std::string(JS_PATH) +
                              "\",\"language_id\":\"javascript\"}}");
    ASSERT_TRUE(validated.has_value()) << validated.error();
    auto run = json::from_text<ValidationRunResult>(*validated).value();
    // The patch applies but breaks the syntax, so the syntax check, first in the list, must report
    // it.
    EXPECT_EQ(run.status, "FAIL") << "the unterminated template literal is caught";
    EXPECT_EQ(run.results.at(0).command_id, "node_check");
    auto undo_id = json::from_text<ApplyResult>(*applied).value().undo_id;
    // A failed validation does not close the way back. The raw string ends right after the opening
    // quote of the value, so the id is inserted between the two quotes.
    ASSERT_TRUE(call("code_assistant_undo_patch", R"({"input":{"undo_id":")" + undo_id + R"("}})").has_value());
    EXPECT_EQ(slurp(root() / JS_PATH), JAVASCRIPT_SOURCE);
    // Rejecting is still possible after the patch was applied and undone, and the state in the
    // answer is REJECTED.
    auto rejected = call("code_assistant_reject_patch", R"({"input":{"proposal_id":")" + result.proposal.proposal_id + R"("}})");
    ASSERT_TRUE(rejected.has_value());
    EXPECT_NE(rejected->find(R"("state":"REJECTED")"), std::string::npos);
    // Execution stays refused through the page commands as well, even for a request that has been
    // resolved.
    EXPECT_EQ(call("code_assistant_execute", R"({"input":{"request_id":"request-1"}})").error(), EXECUTOR_REQUIRED);
}

}  // namespace
