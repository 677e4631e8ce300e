// vandr-vede where a run cannot finish as asked, through the real program: a
// file-size limit on each verb that writes a set, memory that runs out while
// the set is written, each call the system refuses, the stage a killed run
// left behind, a repository that belongs to another user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "json/value.hpp"
#include "platform/contract/private_files.hpp"
#include "vede_fixture.hpp"

namespace {

using namespace vede_test;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The failure document's code and message.
std::pair<std::string, std::string> failure_of(const vede_test::Run& r) {
    auto doc = json::parse(r.err);
    if (!doc || !doc->is_object() || !doc->get("message")) return {"", r.err};
    return {doc->get("error_code")->as_string(), doc->get("message")->as_string()};
}

class VedeFailedRuns : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path dir() const { return tmp.path(); }

    fs::path sample_manifest() {
        GitRepo repo(dir() / "app");
        write_sample_app(repo);
        repo.commit("first");
        write_text(dir() / "m.json", manifest_json(repo, "app", "APP_TEAM"));
        return dir() / "m.json";
    }
    vede_test::Run vede(const std::vector<std::string>& args,
                        std::vector<std::string> env = platform::process::fixed_environment()) {
        return run_program(fs::path(VANDR_BIN_DIR) / "vandr-vede", args, dir(), std::move(env));
    }
};

// A file-size limit is a failed write with its message, never a signal, and
// the files staged before it are gone with the run: each verb that writes a
// set names it with its own code, the export's INVALID_PROVENANCE (every
// failure of the export carries it) and the run request's PROJECTION_FAILURE.
TEST_F(VedeFailedRuns, AFileSizeLimitIsAFailureThatLeavesNoStage) {
    const auto manifest = sample_manifest();
    ASSERT_EQ(vede({"snapshot", manifest.string(), "set"}).exit_code, 0);
    const fs::path snapshot = dir() / "set" / "vede-architecture-snapshot.json";
    auto snapshot_id = json::parse(read_text(snapshot));
    ASSERT_TRUE(snapshot_id && snapshot_id->get("snapshot_id"));
    write_text(dir() / "nav.json",
               R"({"schema":"quenvale.code-navigation.v1","snapshot_id":")" + snapshot_id->get("snapshot_id")->as_string() +
                   R"(","title":"App","scope":"All","limitations":[],"start_here_href":"guide.html",)"
                   R"("preferred_node_id":"app:src/main.rs","repository_roots":{"app":"file:///app"},"functions":[]})");
    const std::string revision = R"({"component":"app","head":")" + std::string(40, 'a') + R"(","tree":")" +
                                 std::string(40, 'b') + R"("})";
    write_text(dir() / "request.json",
               R"({"schema_version":"vandr.vede.v1","engine_version":"vede-r0.1","generated_at":"2026-12-17T00:00:00Z",)"
               R"("source_revision_set":[)" + revision + R"(],"scope":{"product":"app"},)"
               R"("projection_profile":"SECURITY_REVIEW","observations":[{"fact_kind":"RELATION","subject":)"
               R"({"entity_type":"SERVICE","canonical_id":"api","namespace":"app","scope":"prod","platform":"LINUX"},)"
               R"("predicate":{"kind":"RELATION","value":"DEPENDS_ON"},"object":{"kind":"ENTITY","value":)"
               R"({"entity_type":"DATA_STORE","canonical_id":"db","namespace":"app","scope":"prod","platform":"LINUX"}},)"
               R"("source_kind":"SOURCE_CODE","source_ref":"src/api.rs","platform":"LINUX","scope":{"product":"app"},)"
               R"("observed_at":"2026-12-01T00:00:00Z","provenance_ref":"prov-1","evidence_ref":null,"revision_context":)" +
                   revision + R"(,"classification":"PUBLIC_SAFE"}],"provenance":[{"provenance_id":"prov-1",)"
               R"("source_type":"SOURCE_CODE","source_id":"repo","source_revision":)" + revision +
                   R"(,"source_location":"src/api.rs","collection_method":"static","collected_at":"2026-12-01T00:00:00Z",)"
                   R"("platform":"LINUX","normalization_version":"n1","classification":"PUBLIC_SAFE"}],)"
                   R"("evidence_references":[],"authority_references":[]})");
    ASSERT_EQ(vede({"validate", "request.json"}).exit_code, 0) << "the request is a valid one";
    const auto before = names_in(dir());

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string code, message;
    };
    const Case cases[] = {
        {"snapshot", {"snapshot", manifest.string(), "out"}, "INVALID_PROVENANCE", "File too large (os error 27)"},
        {"navigation export", {"export-navigation", snapshot.string(), "nav.json", "out"}, "INVALID_PROVENANCE",
         "File too large (os error 27)"},
        {"run request", {"project", "request.json", "out"}, "PROJECTION_FAILURE", "write VEDE artifact: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--fsize=4096", (fs::path(VANDR_BIN_DIR) / "vandr-vede").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_program("/usr/bin/prlimit", args, dir());
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(failure_of(r), std::pair(c.code, c.message)) << r.err;
        // The export leaves nothing; the run request's store writes in place and keeps what it wrote.
        if (c.code == "INVALID_PROVENANCE") {
            EXPECT_EQ(names_in(dir()), before);
        }
        fs::remove_all(dir() / "out");
    }
}

// Memory that runs out while the set is written (no malloc finds any once
// the stage is made) ends the run with the failure document that says so,
// and the stage is removed.
TEST_F(VedeFailedRuns, MemoryThatRunsOutWhileWritingLeavesNoStage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers keep an allocator of their own";
#endif
    const auto manifest = sample_manifest();
    auto env = test_support::with_preload(platform::process::fixed_environment(), VANDR_MEMORY_LIMIT_PRELOAD);
    env.push_back("VANDR_TEST_LIMIT_MEMORY_AT=.out.partial-");
    auto r = vede({"snapshot", manifest.string(), "out"}, env);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const auto [code, message] = failure_of(r);
    EXPECT_EQ(code, "PROJECTION_FAILURE");
    EXPECT_EQ(message, "out of memory: the run needs more memory than this process may take (see ulimit -v), and "
                       "nothing it staged is left")
        << r.err;
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"app", "m.json"}));
}

// Every call of an export the system refuses, one at a time (the fault
// library): the set stands whole or not at all, no stage stays, and a run
// answers only once what it wrote is flushed, the folders it made for the
// set too (each into the one holding it), so that a power loss after the
// answer cannot take the export away.
TEST_F(VedeFailedRuns, EachRefusedCallLeavesTheSetWholeOrAbsent) {
    const auto manifest = sample_manifest();
    const fs::path out = dir() / "new" / "deeper" / "out";
    const auto set_in = [](const fs::path& root) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(root)) files[e.path().filename().string()] = read_text(e.path());
        return files;
    };
    ASSERT_EQ(vede({"snapshot", manifest.string(), "new/deeper/out"}).exit_code, 0);
    const auto whole = set_in(out);
    ASSERT_EQ(whole.size(), 9u);
    fs::remove_all(dir() / "new");

    const fs::path log = dir() / "faults.log";
    std::set<std::string> flushed;  // the folders whose flush, refused, the failure names
    for (const auto& [call, error] : {std::pair{"write", "ENOSPC"}, std::pair{"open", "EMFILE"},
                                      std::pair{"open_dir", "EMFILE"}, std::pair{"fsync", "EIO"},
                                      std::pair{"rename", "ENOSPC"}, std::pair{"fsync_dir", "EOPNOTSUPP"}}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
            ASSERT_LT(n, 200);
            fs::remove(log);
            auto env = test_support::with_preload(platform::process::fixed_environment(), VANDR_FAULT_INJECT_LIBRARY);
            for (const std::string& v : {"VANDR_FAULT_CALL=" + std::string(call), "VANDR_FAULT_NTH=" + std::to_string(n),
                                         "VANDR_FAULT_ERRNO=" + std::string(error), "VANDR_FAULT_LOG=" + log.string()})
                env.push_back(v);
            auto r = vede({"snapshot", manifest.string(), "new/deeper/out"}, env);
            const bool injected = fs::exists(log);
            if (fs::exists(out)) {
                EXPECT_EQ(set_in(out), whole);
            } else {
                EXPECT_NE(r.exit_code, 0) << r.out;
            }
            if (fs::exists(out.parent_path())) {
                for (const auto& name : names_in(out.parent_path())) EXPECT_EQ(name.find(".partial-"), std::string::npos);
            }
            fs::remove_all(dir() / "new");
            if (!injected) break;
            if (r.exit_code == 0) continue;  // a refusal the run had a way round
            EXPECT_EQ(r.exit_code, 1) << r.err;
            const auto [code, message] = failure_of(r);
            EXPECT_FALSE(message.empty()) << r.err;
            const std::string flushing = "flushing to stable storage the folder ";
            if (std::string_view(call) != "fsync_dir" || !message.starts_with(flushing)) continue;
            std::string folder = message.substr(flushing.size(), message.find(": ") - flushing.size());
            if (const auto at = folder.find(".partial-"); at != std::string::npos) folder.resize(at + 9);
            flushed.insert(folder);
        }
    }
    EXPECT_EQ(flushed, (std::set<std::string>{".", "new", "new/deeper", "new/deeper/.out.partial-"}));
}

// An output root on a file system whose rename cannot refuse to replace
// (EINVAL, as some FUSE and network file systems give), where no link can
// stand in for it (EPERM, as vfat gives): the set is refused, naming the
// root, what the file system lacks and the way on, and nothing is left.
TEST_F(VedeFailedRuns, AFileSystemWithoutARenameThatNeverReplacesIsNamed) {
    const auto manifest = sample_manifest();
    auto env = test_support::with_preload(platform::process::fixed_environment(), VANDR_FAULT_INJECT_LIBRARY);
    for (const char* v : {"VANDR_FAULT_CALL=rename,link", "VANDR_FAULT_ERRNO=EINVAL,EPERM", "VANDR_FAULT_TIMES=0"})
        env.push_back(v);
    auto r = vede({"snapshot", manifest.string(), "out"}, env);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const auto [code, message] = failure_of(r);
    EXPECT_EQ(code, "INVALID_PROVENANCE") << r.err;
    EXPECT_EQ(message, "putting in place out: Invalid argument (os error 22); the file system holding it has no rename "
                       "that never replaces, which a folder put there whole needs; use a folder on a file system that "
                       "has one (ext4, xfs, btrfs, tmpfs)")
        << r.err;
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"app", "m.json"}));
}

// What a killed run left beside an output root goes with the next run
// there; whatever only looks like it stays.
TEST_F(VedeFailedRuns, StagesOfKilledRunsAreClearedAndNothingElse) {
    const auto manifest = sample_manifest();
    ASSERT_EQ(vede({"snapshot", manifest.string(), "set"}).exit_code, 0);
    const std::string gone = std::to_string(test_support::ended_process_id());
    auto stage_like = [&](const std::string& name) {
        fs::create_directory(dir() / name);
        for (const auto& e : fs::directory_iterator(dir() / "set")) fs::copy_file(e.path(), dir() / name / e.path().filename());
    };
    stage_like(".out.partial-" + gone);           // a killed run's: removed
    stage_like(".earlier.partial-" + gone);       // of another root, killed too: removed
    stage_like(".notes.partial-" + gone);         // holding a file no run writes: kept
    write_text(dir() / (".notes.partial-" + gone) / "notes.txt", "mine\n");
    write_text(dir() / (".file.partial-" + gone), "a file, not a stage\n");  // kept
    // Unheld, but of a running process's id, as an earlier build's run that
    // held nothing left it while it wrote: kept.
    const std::string running = ".running.partial-" + std::to_string(::getpid());
    stage_like(running);
    stage_like(".partial-" + gone);                                          // no root in its name: kept
    // A run under way (this process, a test binary, not vandr-vede), which
    // holds its stage: kept.
    const std::string held = ".held.partial-" + std::to_string(::getpid());
    stage_like(held);
    auto holding = platform::contract::lock_directory(dir() / held, true, false);
    ASSERT_TRUE(holding);
    const bool root = ::geteuid() == 0;
    if (root) {
        stage_like(".theirs.partial-" + gone);  // another user's: kept
        ASSERT_EQ(::chown((dir() / (".theirs.partial-" + gone)).c_str(), 65534, 65534), 0);
    }

    auto r = vede({"snapshot", manifest.string(), "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> expected{".file.partial-" + gone, ".notes.partial-" + gone, ".partial-" + gone,
                                      held, running, "app", "m.json", "out", "set"};
    if (root) expected.push_back(".theirs.partial-" + gone);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir()), expected);
}

// A repository of another user: git's advice (a safe.directory entry in the
// global configuration) cannot work for reads that take no user
// configuration, so the refusal says whose it is and what to do instead,
// for the snapshot and for the fresh reconstruction of validate-snapshot.
TEST_F(VedeFailedRuns, AnotherUsersRepositorySaysWhoseItIsAndWhatToDo) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to read root's repository as another user";
    const auto manifest = sample_manifest();
    ASSERT_EQ(vede({"snapshot", manifest.string(), "set"}).exit_code, 0);
    // Readable by anyone, writable in one folder of nobody's.
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(run_program("/bin/chmod", {"-R", "a+rX", dir().string()}, dir()).exit_code, 0);
    fs::create_directory(dir() / "nobodys");
    ASSERT_EQ(::chown((dir() / "nobodys").c_str(), 65534, 65534), 0);

    const std::string root = (dir() / "app").string();
    const std::string words = "another user's repository: the repository at " + root +
                              " belongs to root, not to nobody, and git reads no repository of another user here "
                              "(git's safe.directory advice does not reach these reads): clone it as yourself (git "
                              "clone " + root + " NEW_FOLDER) and name the clone instead";
    auto as_nobody = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                   (fs::path(VANDR_BIN_DIR) / "vandr-vede").string()});
        return run_program("/usr/bin/setpriv", args, dir());
    };
    for (const auto& args : {std::vector<std::string>{"snapshot", manifest.string(), (dir() / "nobodys/out").string()},
                             std::vector<std::string>{"validate-snapshot",
                                                      (dir() / "set/vede-architecture-snapshot.json").string()}}) {
        SCOPED_TRACE(args[0]);
        auto r = as_nobody(args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        const auto [code, message] = failure_of(r);
        EXPECT_EQ(code, "INVALID_PROVENANCE");
        EXPECT_NE(message.find(words), std::string::npos) << message;
        EXPECT_EQ(message.find("safe.directory /"), std::string::npos) << message;
    }
    EXPECT_TRUE(fs::is_empty(dir() / "nobodys"));
}

}  // namespace
