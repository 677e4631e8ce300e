// Shared pieces of the code-assistant tests: a private scratch directory, a
// real git workspace holding the sources the approved replays name, and
// requests built the way the editor page builds them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>
#include <string_view>
#include <system_error>
#include <utility>

#include "code_assistant/commands.hpp"
#include "code_assistant/records.hpp"
#include "code_assistant/state.hpp"
#include "code_assistant/support.hpp"
#include "platform/process/runner.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace ca_test {

namespace fs = std::filesystem;

// A file that cannot be read gives a marker text instead of an exception, so a comparison with the
// expected content fails and shows the marker.
inline std::string slurp(const fs::path& p) { return code_assistant::read_file_bytes(p).value_or("<unreadable>"); }

// Missing parent folders are created first and an existing file is replaced. Binary mode keeps the
// bytes as given, which the sources with carriage returns or without a final line feed depend on.
inline void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A fresh private directory, removed afterwards.
struct ScratchDir : test_support::TempDir {
    ScratchDir() : test_support::TempDir("vandr-ca") {}
};

// Git must be installed, since the lookup result is used unchecked. The expectation covers only
// that the run returned a result; what that result says about the command is left to the caller.
inline platform::process::RunResult git(const fs::path& dir, std::vector<std::string> args) {
    platform::process::RunRequest req;
    req.program = *platform::process::find_program("git");
    req.args = std::move(args);
    req.working_directory = dir;
    // The environment is listed in full so that system and user git settings cannot change the
    // outcome. A commit needs an author and a committer, and with no configuration to supply them
    // they are given here.
    req.environment = {"PATH=/usr/bin:/bin", "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
                       "GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@example.invalid", "GIT_COMMITTER_NAME=t",
                       "GIT_COMMITTER_EMAIL=t@example.invalid"};
    auto r = platform::process::run(req);
    EXPECT_TRUE(r.has_value());
    return r ? *r : platform::process::RunResult{};
}

// The replays change this text by matching it exactly, so an edit here can make one fail with
// REPLAY_SOURCE_CONTRACT_MISMATCH. The function and its unit test share one file, so running the
// file checks the change.
inline constexpr std::string_view PYTHON_SOURCE =
    "import unittest\n"
    "\n"
    "\n"
    "def summarize_work(state=\"ready\"):\n"
    "    return f\"work is {state}\"\n"
    "\n"
    "\n"
    "class SummarizeWorkTest(unittest.TestCase):\n"
    "    def test_default_state(self):\n"
    "        self.assertEqual(summarize_work(), \"work is ready\")\n"
    "\n"
    "\n"
    "if __name__ == \"__main__\":\n"
    "    unittest.main()\n";

// No final line feed: the applier must keep it that way.
inline constexpr std::string_view JAVASCRIPT_SOURCE =
    "const test = require(\"node:test\");\n"
    "const assert = require(\"node:assert\");\n"
    "\n"
    "function summarizeWork(state = \"ready\") {\n"
    "  return `work is ${state}`;\n"
    "}\n"
    "\n"
    "test(\"summarizes the default state\", () => {\n"
    "  assert.strictEqual(summarizeWork(), \"work is ready\");\n"
    "});";

// Carriage-return line endings: they must survive an apply and an undo.
inline constexpr std::string_view RUST_LIB_SOURCE =
    "//! The desktop engine core.\r\n"
    "\r\n"
    "pub const ENGINE_CORE_VERSION: &str = \"0.1.0\";\r\n"
    "\r\n"
    "#[cfg(test)]\r\n"
    "mod tests {\r\n"
    "    #[test]\r\n"
    "    fn version_is_set() {\r\n"
    "        assert!(!super::ENGINE_CORE_VERSION.is_empty());\r\n"
    "    }\r\n"
    "}\r\n";

// These paths are relative to the workspace root and must equal the paths in the replay registry,
// character for character.
inline constexpr std::string_view PY_PATH = "VuzedUDU/ide-sources/current_work_control.py";
inline constexpr std::string_view JS_PATH = "VuzedUDU/ide-sources/current_work_control.test.js";
inline constexpr std::string_view RS_PATH = "src-tauri/src/lib.rs";

// A committed git repository with the replay sources, a secret, and links
// that lead from harmless names to the secret, to git's configuration and
// out of the workspace.
class Workspace {
public:
    // The files and links are written before git runs, so the commit takes them in and the tree
    // starts clean, as make_request states in repository_state. The ignore file is also in place
    // by then: .env stays on disk as a link target but is not committed.
    explicit Workspace(const fs::path& base) : root_(base / "workspace"), outside_(base / "outside") {
        fs::create_directories(root_);
        write_file(root_ / PY_PATH, PYTHON_SOURCE);
        write_file(root_ / JS_PATH, JAVASCRIPT_SOURCE);
        write_file(root_ / RS_PATH, RUST_LIB_SOURCE);
        write_file(root_ / "src-tauri/src/main.rs", "fn main() {\n    println!(\"{}\", vandr_desktop::ENGINE_CORE_VERSION);\n}\n");
        // Cargo turns the dash of the package name into an underscore for the library, which is
        // why main.rs refers to vandr_desktop.
        write_file(root_ / "src-tauri/Cargo.toml",
                   "[package]\nname = \"vandr-desktop\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n"
                   "[lib]\npath = \"src/lib.rs\"\n\n[[bin]]\nname = \"Vandr\"\npath = \"src/main.rs\"\n");
        write_file(root_ / ".gitignore", "target/\n.env\n");
        write_file(root_ / ".env", "API_KEY=not-for-the-assistant\n");
        write_file(outside_ / "elsewhere.py", "print('outside')\n");
        // A relative link target is resolved from the link's own folder, so two steps up from
        // VuzedUDU/ide-sources is the root. That folder already exists because the Python source
        // was written into it. The link to .git/config has no target until git init runs.
        fs::create_symlink("../../.env", root_ / "VuzedUDU/ide-sources/settings.py");
        fs::create_symlink("../../.git/config", root_ / "VuzedUDU/ide-sources/config.py");
        fs::create_symlink(outside_ / "elsewhere.py", root_ / "VuzedUDU/ide-sources/elsewhere.py");
        // Naming the branch keeps the repository the same whatever default branch name the
        // installed git uses.
        git(root_, {"init", "-q", "-b", "main"});
        git(root_, {"add", "-A"});
        git(root_, {"commit", "-q", "-m", "sources"});
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_, outside_;
};

using test_support::ScopedEnv;

// A request as the editor sends it: the file's buffer, a selection of the
// first occurrence of `selection` (empty selects nothing).
inline code_assistant::CodeAssistantRequest make_request(const fs::path& root, std::string_view file_path,
                                                         std::string_view language, std::string_view capability,
                                                         std::string_view selection,
                                                         std::string_view request_id = "request-1") {
    code_assistant::CodeAssistantRequest r;
    r.request_id = request_id;
    r.session_id = "session-1";
    r.workspace_id = "workspace-1";
    r.project_id = "project-1";
    r.capability = capability;
    r.language_id = language;
    r.file_path = file_path;
    r.file_identity = "file-identity-1";
    r.buffer_content = slurp(root / std::string(file_path));
    // The hash comes from the buffer just read, so the request describes a file without unsaved
    // changes. A test that alters buffer_content afterwards has to set this hash again, unless it
    // wants the two to disagree.
    r.file_sha256 = code_assistant::sha256_hex(r.buffer_content);
    // Offsets count bytes, and the end is one past the last selected byte. Selecting "unittest" in
    // the Python source gives 7 to 15, since "import " takes the first 7 bytes. An empty selection
    // gives 0 to 0. A text that is not in the file fails the expectation.
    std::size_t at = selection.empty() ? 0 : r.buffer_content.find(selection);
    EXPECT_NE(at, std::string::npos) << selection;
    r.selection_start.value = at;
    r.selection_end.value = at + selection.size();
    r.selected_text = selection;
    r.selection_sha256 = code_assistant::sha256_hex(selection);
    r.cursor_position.value = at;
    r.repository_state = "CLEAN";
    // Explaining and reviewing propose no change and ask for L0; the other capabilities ask for
    // L1. The policy check wants the exact level, so a higher one is refused as well.
    r.authority_level = (capability == "CODE_EXPLAIN" || capability == "CODE_REVIEW") ? "L0" : "L1";
    r.requested_output_format = "STRUCTURED_JSON";
    r.created_at = "epoch-ms:1";
    return r;
}

// Each test starts from a fresh state with its own workspace and evidence root.
class AssistantTest : public ::testing::Test {
protected:
    AssistantTest()
        : workspace_(scratch_.path()),
          workspace_env_("VANDR_CODE_ASSISTANT_WORKSPACE_ROOT", workspace_.root().string()),
          evidence_env_("VANDR_CODE_ASSISTANT_EVIDENCE_ROOT", (scratch_.path() / "evidence-root").string()) {
        // The reset runs after the members are built, so both environment variables already point
        // into the scratch folder when the state starts afresh.
        code_assistant::reset_state_for_testing();
    }
    // A destructor's body runs before the members are destroyed, so the state is cleared while the
    // folders and the variables still exist.
    ~AssistantTest() override { code_assistant::reset_state_for_testing(); }

    fs::path evidence() const { return scratch_.path() / "evidence-root"; }
    // Resolves the context and replays the entry; the proposal awaits approval.
    code_assistant::AssistantProposal propose(const code_assistant::CodeAssistantRequest& req,
                                              std::string_view replay_id) {
        // The replay input carries only two ids and no file text, so the context has to be
        // resolved first, under the same request id.
        auto ctx = code_assistant::resolve_context_command(req);
        EXPECT_TRUE(ctx.has_value()) << ctx.error();
        auto replay = code_assistant::replay_proposal_command({req.request_id, std::string(replay_id)});
        EXPECT_TRUE(replay.has_value()) << replay.error();
        // On failure an empty proposal is returned and the test goes on; passing it to approval
        // then throws, because it has no first patch.
        return replay ? replay->proposal : code_assistant::AssistantProposal{};
    }
    // The user's explicit approval of the proposal's patch at level L2.
    code_assistant::ApplyInput approval(const code_assistant::AssistantProposal& p,
                                        std::string_view apply_id = "apply-1") {
        // Only the first patch is approved. Its ids, path and base hash are copied from the
        // proposal, so a test can change one field of the result to get an approval that no longer
        // fits the patch.
        const auto& patch = p.response.patches.at(0);
        return code_assistant::ApplyInput{std::string(apply_id), p.proposal_id, patch.patch_id, patch.file_path,
                                          patch.base_file_sha256, true, "L2", "epoch-ms:2", std::nullopt};
    }
    const fs::path& root() const { return workspace_.root(); }
    // The event files of one request, in name order.
    std::vector<std::string> events(std::string_view request_id) const {
        std::vector<std::string> names;
        // With the error code, a missing folder gives an empty listing instead of an exception, so
        // a request without events returns an empty list.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(evidence() / "runtime-events" / std::string(request_id), ec))
            names.push_back(e.path().filename().string());
        // Directory iteration has no set order; the zero-padded number at the start of each name
        // makes sorted order the append order.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The event types of one request in append order ("patch_applied", ...).
    std::vector<std::string> event_types(std::string_view request_id) const {
        std::vector<std::string> types;
        for (const auto& n : events(request_id)) {
            // The marker is 16 characters long and ".json" is 5. In
            // "000007-code_assistant-patch_applied.json", 40 characters long, the marker starts at
            // 6, so the type starts at 22 and is 40 - 6 - 16 - 5 = 13 characters long.
            auto dash = n.find("-code_assistant-");
            types.push_back(n.substr(dash + 16, n.size() - dash - 16 - 5));
        }
        return types;
    }

    // Members are built in this order and destroyed in reverse. The scratch folder comes first
    // because the others take paths from it, and it is removed last, after the variables are
    // restored.
    ScratchDir scratch_;
    Workspace workspace_;
    ScopedEnv workspace_env_;
    ScopedEnv evidence_env_;
};

}  // namespace ca_test
