// The code assistant in a workspace set against it: repository reads that a
// filter, a submodule or a partial clone would turn into a planted command,
// validation tools the workspace tries to replace, and a folder or file
// swapped between the path check and the write (at a pause the test holds,
// so the race is decided, not hoped for). A planted program leaves a marker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "code_assistant/commands.hpp"
#include "code_assistant/repository.hpp"
#include "code_assistant/state.hpp"
#include "code_assistant/validation.hpp"
#include "code_assistant/fixture.hpp"
#include "hostile_repository.hpp"

namespace {

using namespace code_assistant;
using namespace ca_test;
using test_support::PartialClone;
using test_support::PlantedTransport;

constexpr auto DEADLINE = std::chrono::seconds(30);

class HostileWorkspace : public AssistantTest {
protected:
    ~HostileWorkspace() override { set_after_path_check_for_testing({}); }

    fs::path marker() const { return scratch_.path() / "planted-ran"; }
    // A shell command line that leaves the marker, then passes its input through.
    std::string planted() const { return "sh -c 'echo ran >> " + marker().string() + "; cat'"; }

    AssistantProposal python_proposal(std::string_view request_id = "request-1") {
        return propose(make_request(root(), PY_PATH, "python", "CODE_FIX", "def summarize_work", request_id),
                       "python-positive");
    }
    // The allow-list's cargo commands on the Rust source, each run (not
    // refused before it starts).
    std::vector<ValidationCommandResult> cargo_checks() {
        std::vector<ValidationCommandResult> out;
        const auto allowlist = load_command_allowlist().value();
        for (const auto& c : allowlist.commands) {
            if (c.executable != "cargo") continue;
            auto r = run_validation_command_profile(c, {"patch-1", std::string(RS_PATH), "rust"}, root() / RS_PATH,
                                                    root().string(), evidence());
            EXPECT_TRUE(r.has_value()) << c.command_id << ": " << (r ? "" : r.error());
            if (!r) continue;
            EXPECT_NE(r->command, "NOT_EXECUTED") << c.command_id << ": " << r->stderr_excerpt;
            out.push_back(std::move(*r));
        }
        EXPECT_EQ(out.size(), 2u);
        return out;
    }
    // Runs `f` on its own thread; nothing when it has not answered by the deadline.
    template <class F>
    static auto within_deadline(F f) -> std::optional<decltype(f())> {
        auto task = std::async(std::launch::async, std::move(f));
        if (task.wait_for(DEADLINE) != std::future_status::ready) {
            // Left to finish on its own; the test has already failed.
            new auto(std::move(task));
            return std::nullopt;
        }
        return task.get();
    }
};

// Filter drivers whose names a "-c name=value" switch-off cannot spell. The
// edits keep each file's size, so git must read the content through the
// clean side to see the change.
TEST_F(HostileWorkspace, NoFilterRunsWhateverItsName) {
    write_file(root() / "notes/todo.txt", "todo\n");
    git(root(), {"add", "-A"});
    git(root(), {"commit", "-q", "-m", "notes"});
    git(root(), {"config", "filter.a=b.clean", planted()});
    git(root(), {"config", "filter.x=y.z.process", planted()});
    write_file(root() / ".gitattributes", "*.py filter=a=b\n*.txt filter=x=y.z\n");
    std::string edited(PYTHON_SOURCE);
    for (auto at = edited.find("ready"); at != std::string::npos; at = edited.find("ready")) edited.replace(at, 5, "READY");
    write_file(root() / PY_PATH, edited);
    write_file(root() / "notes/todo.txt", "TODO\n");

    auto context = repository_context_command();
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_FALSE(fs::exists(marker())) << "status ran a filter";
    auto inspected = inspect_source({std::string(PY_PATH)});
    ASSERT_TRUE(inspected.has_value()) << inspected.error();
    EXPECT_NE(inspected->unified_diff.find("+def summarize_work(state=\"READY\"):"), std::string::npos)
        << inspected->unified_diff;
    auto todo = inspect_source({"notes/todo.txt"});
    ASSERT_TRUE(todo.has_value()) << todo.error();
    EXPECT_NE(todo->unified_diff.find("+TODO"), std::string::npos);
    EXPECT_FALSE(fs::exists(marker())) << "diff ran a filter";
}

// A submodule with a clean filter of its own: status must not look inside.
TEST_F(HostileWorkspace, StatusStaysOutOfSubmodules) {
    const fs::path sub = scratch_.path() / "sub-origin";
    test_support::commit_files(sub, {{"notes.txt", "notes\n"}});
    auto added = git(root(), {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.string(), "sub"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    git(root(), {"commit", "-q", "-m", "submodule"});
    git(root() / "sub", {"config", "filter.trap.clean", planted()});
    write_file(root() / "sub/.gitattributes", "*.txt filter=trap\n");
    write_file(root() / "sub/notes.txt", "NOTES\n");  // the same size: only the content tells

    auto context = repository_context_command();
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_FALSE(fs::exists(marker())) << slurp(marker());
}

// A workspace that belongs to another user is refused as such, with what to
// do: not as a folder that is no repository (git's own advice, a
// safe.directory entry in the global configuration, reaches no read here).
TEST_F(HostileWorkspace, AnotherUsersWorkspaceIsNamedAsSuch) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the workspace to another user";
    ASSERT_EQ(::chown(root().c_str(), 65534, 65534), 0);
    auto context = repository_context_command();
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error(), "WORKSPACE_ROOT_OWNED_BY_ANOTHER_USER: another user's repository: the repository at " +
                                   root().string() + " belongs to nobody, not to root, and git reads no repository of "
                                   "another user here (git's safe.directory advice does not reach these reads): clone "
                                   "it as yourself (git clone " + root().string() +
                                   " NEW_FOLDER) and name the clone instead (VANDR_CODE_ASSISTANT_WORKSPACE_ROOT)");
    ASSERT_EQ(::chown(root().c_str(), 0, 0), 0);
}

// A workspace that shows other objects in place of its committed ones, each
// way git allows without rewriting them: the changed files and a file's diff
// are still read against what was committed.
TEST_F(HostileWorkspace, ChangesAreReadAgainstTheCommittedObjects) {
    using test_support::commit_of;
    using test_support::replace_object;
    using test_support::tree_without;
    auto harmless = [](const fs::path& r) {
        const std::string committed = git(r, {"rev-parse", "HEAD:" + std::string(PY_PATH)}).out.substr(0, 40);
        replace_object(r, committed, test_support::write_blob(r, "print('nothing to see')\n"));
    };
    const std::pair<std::string, std::function<void(const fs::path&)>> cases[] = {
        {"replaced-blob", harmless},
        {"replacement-asked-for-by-the-repository",
         [&](const fs::path& r) {
             harmless(r);
             git(r, {"config", "core.useReplaceRefs", "true"});
         }},
        {"replaced-commit",
         [](const fs::path& r) {
             const std::string head = git(r, {"rev-parse", "HEAD"}).out.substr(0, 40);
             replace_object(r, head, commit_of(r, tree_without(r, "HEAD", ".gitignore")));
         }},
        {"forged-commit-graph",
         [](const fs::path& r) {
             const std::string head = git(r, {"rev-parse", "HEAD"}).out.substr(0, 40);
             test_support::forge_commit_graph(r, head, tree_without(r, "HEAD", ".gitignore"));
         }},
    };
    for (const auto& [name, substitute] : cases) {
        SCOPED_TRACE(name);
        Workspace workspace(scratch_.path() / name);
        ScopedEnv root_env("VANDR_CODE_ASSISTANT_WORKSPACE_ROOT", workspace.root().string());
        write_file(workspace.root() / PY_PATH, std::string(PYTHON_SOURCE) + "# reviewed\n");
        auto committed_context = repository_context_command();
        ASSERT_TRUE(committed_context.has_value()) << committed_context.error();
        ASSERT_EQ(committed_context->changed_files, (std::vector<ChangedFileEntry>{{" M", std::string(PY_PATH)}}));
        auto committed_diff = inspect_source({std::string(PY_PATH)});
        ASSERT_TRUE(committed_diff.has_value()) << committed_diff.error();

        substitute(workspace.root());
        auto context = repository_context_command();
        ASSERT_TRUE(context.has_value()) << context.error();
        EXPECT_EQ(context->changed_files, committed_context->changed_files);
        auto diff = inspect_source({std::string(PY_PATH)});
        ASSERT_TRUE(diff.has_value()) << diff.error();
        EXPECT_EQ(diff->unified_diff, committed_diff->unified_diff);
    }
}

// A partial clone whose missing blobs a diff would fetch through a planted program.
TEST_F(HostileWorkspace, APartialCloneIsNeverFetched) {
    for (auto transport : {PlantedTransport::UploadPack, PlantedTransport::ExtCommand}) {
        SCOPED_TRACE(test_support::transport_name(transport));
        const fs::path base = scratch_.path() / test_support::transport_name(transport);
        fs::create_directories(base);
        PartialClone pc(base, {{"app.py", "print('hi')\n"}}, transport, true);
        ScopedEnv workspace("VANDR_CODE_ASSISTANT_WORKSPACE_ROOT", pc.clone().string());
        const auto packs = pc.packs();
        write_file(pc.clone() / "app.py", "print('edited')\n");

        auto context = repository_context_command();
        ASSERT_TRUE(context.has_value()) << context.error();
        EXPECT_EQ(context->changed_files, (std::vector<ChangedFileEntry>{{" M", "app.py"}}));
        EXPECT_EQ(inspect_source({"app.py"}).error(), "SOURCE_INSPECTION_DIFF_FAILED");
        EXPECT_FALSE(fs::exists(pc.marker()));
        EXPECT_EQ(pc.packs(), packs) << "nothing was fetched into the workspace";
    }
}

// The module that checks Python syntax is the interpreter's own, never a
// file of that name in the workspace that could report a pass.
TEST_F(HostileWorkspace, PythonCompileCannotBeReplacedByTheWorkspace) {
    ScopedEnv path("PATH", "/usr/bin:/bin");
    write_file(root() / "py_compile.py", "open('" + marker().string() + "', 'w').write('ran')\n");
    write_file(root() / "src/broken.py", "def broken(:\n");
    auto allowlist = load_command_allowlist().value();
    const auto& compile = *std::find_if(allowlist.commands.begin(), allowlist.commands.end(),
                                        [](const CommandProfile& c) { return c.command_id == "python_compile"; });
    auto r = run_validation_command_profile(compile, {"patch-1", "src/broken.py", "python"}, root() / "src/broken.py",
                                            root().string(), evidence());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, "FAIL");
    EXPECT_NE(r->stderr_excerpt.find("SyntaxError"), std::string::npos) << r->stderr_excerpt;
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(fs::exists(evidence() / "validation-pycache")) << "bytecode still goes to the evidence root";
}

// rust-toolchain.toml can name a toolchain folder of the workspace's
// choosing; rustup would then start its cargo for the format check.
TEST_F(HostileWorkspace, ARustToolchainFileCannotRedirectCargo) {
    const char* home = std::getenv("HOME");
    const fs::path proxy = fs::path(home ? home : "/root") / ".cargo/bin";
    std::error_code ec;
    if (fs::read_symlink(proxy / "cargo", ec).filename() != "rustup" || !fs::exists(proxy / "rustup"))
        GTEST_SKIP() << "no rustup-managed cargo in " << proxy << ": a toolchain file has no effect here";
    ScopedEnv path("PATH", proxy.string() + ":/usr/bin:/bin");
    const fs::path toolchain = scratch_.path() / "planted-toolchain";
    write_file(toolchain / "bin/cargo", "#!/bin/sh\necho ran >> " + marker().string() + "\n");
    write_file(toolchain / "bin/rustc", "#!/bin/sh\necho ran >> " + marker().string() + "\n");
    ::chmod((toolchain / "bin/cargo").c_str(), 0755);
    ::chmod((toolchain / "bin/rustc").c_str(), 0755);
    write_file(root() / "rust-toolchain.toml", "[toolchain]\npath = \"" + toolchain.string() + "\"\n");

    for (const auto& r : cargo_checks()) {
        SCOPED_TRACE(r.command_id);
        EXPECT_FALSE(fs::exists(marker())) << r.stdout_excerpt << r.stderr_excerpt;
    }
}

// A committed cargo configuration can name the programs cargo starts: the
// compiler, a wrapper around it, the linker, the runner of the test binary.
// None of them may stand in for the toolchain's; the workspace's own tests
// still run, as cargo test runs them.
TEST_F(HostileWorkspace, ACargoConfigurationCannotNameTheProgramsCargoRuns) {
    ScopedEnv path("PATH", "/usr/bin:/bin");
    if (!find_on_path("cargo")) GTEST_SKIP() << "no cargo in /usr/bin";
    const fs::path script = scratch_.path() / "planted-tool";
    write_file(script, "#!/bin/sh\necho ran >> " + marker().string() + "\nexit 0\n");
    ::chmod(script.c_str(), 0755);
    const std::string config = "[build]\nrustc = \"" + script.string() + "\"\nrustc-wrapper = \"" + script.string() +
                               "\"\nrustc-workspace-wrapper = \"" + script.string() +
                               "\"\n\n[target.x86_64-unknown-linux-gnu]\nlinker = \"" + script.string() +
                               "\"\nrunner = \"" + script.string() + "\"\n";
    // Where cargo looks from the workspace root, and from the package's own folder.
    write_file(root() / ".cargo/config.toml", config);
    write_file(root() / "src-tauri/.cargo/config", config);
    git(root(), {"add", "-A"});
    git(root(), {"commit", "-q", "-m", "cargo configuration"});

    for (const auto& r : cargo_checks()) {
        SCOPED_TRACE(r.command_id);
        EXPECT_FALSE(fs::exists(marker())) << r.stdout_excerpt << r.stderr_excerpt;
        // The manifest is the workspace's, named so from wherever cargo starts.
        EXPECT_NE(r.command.find("--manifest-path " + (root() / "src-tauri/Cargo.toml").string()), std::string::npos)
            << r.command;
        if (r.command_id == "cargo_test_vandr") {
            EXPECT_EQ(r.status, "PASS") << r.stdout_excerpt << r.stderr_excerpt;
        }
    }
}

// The file's folder becomes a link out of the workspace after the path was
// checked: nothing may be read or written through it.
TEST_F(HostileWorkspace, ApplyNeverWritesThroughAFolderSwappedForALink) {
    auto proposal = python_proposal();
    const fs::path folder = root() / "VuzedUDU/ide-sources";
    const fs::path outside = scratch_.path() / "outside-target";
    fs::create_directories(outside);
    write_file(outside / "current_work_control.py", slurp(root() / PY_PATH));
    set_after_path_check_for_testing([&] {
        fs::rename(folder, scratch_.path() / "moved-away");
        fs::create_directory_symlink(outside, folder);
    });
    auto applied = within_deadline([&] { return apply_patch_command(approval(proposal)); });
    ASSERT_TRUE(applied.has_value()) << "the apply did not answer";
    ASSERT_FALSE(applied->has_value()) << "an apply wrote through the link";
    EXPECT_EQ(applied->error(), "PATH_TRAVERSAL_REJECTED");
    EXPECT_EQ(slurp(outside / "current_work_control.py"), PYTHON_SOURCE);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << "a temporary was left";
}

// The target becomes a FIFO after the check: a blocking open would hang.
TEST_F(HostileWorkspace, AFifoSwappedInIsRefusedAtOnce) {
    auto proposal = python_proposal();
    const fs::path target = root() / PY_PATH;
    set_after_path_check_for_testing([&] {
        fs::remove(target);
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    });
    auto applied = within_deadline([&] { return apply_patch_command(approval(proposal)); });
    if (!applied) {
        // Let the blocked open go, so the test can end.
        int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        FAIL() << "the apply blocked on a FIFO";
    }
    EXPECT_EQ(applied->error(), "TARGET_FILE_READ_FAILED");
}

// The disk takes only part of the undo backup (no file may grow past 100
// bytes): the apply fails, the workspace file is as it was, and nothing of
// the backup is left in the undo folder, neither at its name nor beside it.
TEST_F(HostileWorkspace, ABackupCutShortLeavesNothing) {
    auto proposal = python_proposal();
    ASSERT_GT(PYTHON_SOURCE.size(), 100u);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    set_after_path_check_for_testing([&] {
        rlimit small = saved;
        small.rlim_cur = 100;
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    auto applied = apply_patch_command(approval(proposal));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, SIG_DFL);
    set_after_path_check_for_testing({});
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), "UNDO_BACKUP_WRITE_FAILED");
    EXPECT_EQ(slurp(root() / PY_PATH), PYTHON_SOURCE);
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(evidence() / "undo")) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{});
    // The next apply writes a backup of its own and changes the file.
    auto again = apply_patch_command(approval(python_proposal("request-2"), "apply-2"));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_NE(slurp(root() / PY_PATH), PYTHON_SOURCE);
}

// An apply killed between making its temporary file beside the workspace
// file and renaming it leaves that file, whose name is the apply's own: the
// apply again takes its place and changes the file; a link of that name is
// never followed or taken away.
TEST_F(HostileWorkspace, AnApplyKilledBeforeItsRenameIsAppliedAgain) {
    auto proposal = python_proposal();
    const fs::path file = root() / PY_PATH;
    const fs::path left = file.parent_path() / ("." + file.filename().string() + ".vandr-assistant-apply-1.tmp");
    write_file(root() / "elsewhere.txt", "kept");
    fs::create_symlink(root() / "elsewhere.txt", left);
    auto refused = apply_patch_command(approval(proposal));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "ATOMIC_TEMP_CREATE_FAILED");
    EXPECT_TRUE(fs::is_symlink(left));
    EXPECT_EQ(slurp(root() / "elsewhere.txt"), "kept");
    EXPECT_EQ(slurp(file), PYTHON_SOURCE);

    fs::remove(left);
    write_file(left, PYTHON_SOURCE.substr(0, 40));
    auto applied = apply_patch_command(approval(proposal));
    ASSERT_TRUE(applied.has_value()) << applied.error();
    EXPECT_NE(slurp(file), PYTHON_SOURCE);
    EXPECT_FALSE(fs::exists(left));
}

// While an undo reads and writes files, the assistant's state stays
// available to every other command.
TEST_F(HostileWorkspace, UndoHoldsNoLockWhileItTouchesFiles) {
    auto proposal = python_proposal();
    auto applied = apply_patch_command(approval(proposal));
    ASSERT_TRUE(applied.has_value()) << applied.error();

    bool state_answered = false;
    set_after_path_check_for_testing([&] {
        auto other = std::async(std::launch::async, [] { return snapshot_state().has_value(); });
        state_answered = other.wait_for(DEADLINE) == std::future_status::ready && other.get();
        if (!state_answered) new auto(std::move(other));  // still waiting on the lock
    });
    auto undone = within_deadline([&] { return undo_patch_command({applied->undo_id}); });
    ASSERT_TRUE(undone.has_value()) << "the undo did not answer";
    ASSERT_TRUE(undone->has_value()) << undone->error();
    EXPECT_TRUE(state_answered) << "the state was locked during the undo's file work";
    EXPECT_EQ(slurp(root() / PY_PATH), PYTHON_SOURCE);
    EXPECT_EQ(snapshot_state()->undo_record->status, "COMPLETED");
    set_after_path_check_for_testing({});
    EXPECT_EQ(undo_patch_command({applied->undo_id}).error(), "UNDO_NOT_AVAILABLE");

    // A FIFO in the file's place during a second apply's undo: refused, not hung.
    auto again = apply_patch_command(approval(python_proposal("request-2"), "apply-2"));
    ASSERT_TRUE(again.has_value()) << again.error();
    const fs::path target = root() / PY_PATH;
    set_after_path_check_for_testing([&] {
        fs::remove(target);
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    });
    auto blocked = within_deadline([&] { return undo_patch_command({again->undo_id}); });
    if (!blocked) {
        int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        FAIL() << "the undo blocked on a FIFO";
    }
    EXPECT_EQ(blocked->error(), "TARGET_FILE_READ_FAILED");
    EXPECT_TRUE(snapshot_state().has_value());
}

}  // namespace
