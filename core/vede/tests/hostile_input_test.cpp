// vandr-vede against repositories and files made to hurt it: a partial clone
// whose fetch would run a planted program, source nested far deeper than any
// call stack, a page script that costs quadratic time to a naive scan, a git
// that never answers, and inputs that are no files. Each through the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "hostile_repository.hpp"
#include "json/value.hpp"
#include "vede/model/text.hpp"
#include "vede/r1/records.hpp"
#include "vede_fixture.hpp"
#include "waiting.hpp"

namespace {

using namespace vede_test;
using test_support::PartialClone;
using test_support::PlantedTransport;

std::string times(std::string_view s, int k) {
    std::string out;
    out.reserve(s.size() * std::size_t(k));
    for (int i = 0; i < k; ++i) out += s;
    return out;
}

// The failure document's code and message.
std::pair<std::string, std::string> failure_of(const Run& r) {
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    auto doc = json::parse(r.err);
    if (!doc || !doc->is_object() || !doc->get("message")) {
        ADD_FAILURE() << "no failure document: " << r.err;
        return {};
    }
    return {doc->get("error_code")->as_string(), doc->get("message")->as_string()};
}

// The sample application with a contract file whose one rule is
// `contract_rule`, committed, and a manifest whose one expected rule is
// `rule` (a record's JSON without its reference), proven against that file.
void commit_app_with_rule(GitRepo& repo, const fs::path& manifest, const std::string& rule,
                          const std::string& contract_rule) {
    write_sample_app(repo);
    repo.write("contracts/rules.json", R"({"rules":[)" + contract_rule + "]}");
    repo.commit("first");
    const std::string reference =
        R"("reference":{"repository":"app","revision":")" + repo.head() + R"(","tree":")" + repo.tree() +
        R"(","file":"contracts/rules.json","symbol":"JSON_POINTER:/rules/0","start_line":1,"end_line":1,)"
        R"("discovery_method":"CONTRACT_INPUT","blob":")" + repo.blob("contracts/rules.json") + R"("})";
    write_text(manifest, manifest_json(repo, "app", "APP_TEAM", R"(["src","ui"])",
                                       "[" + rule.substr(0, rule.size() - 1) + "," + reference + "}]"));
}

class HostileInput : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path dir() const { return tmp.path(); }
};

TEST_F(HostileInput, APartialCloneIsReadLocallyOrNotAtAll) {
    for (auto transport : {PlantedTransport::UploadPack, PlantedTransport::ExtCommand}) {
        SCOPED_TRACE(test_support::transport_name(transport));
        const fs::path base = dir() / test_support::transport_name(transport);
        fs::create_directories(base);
        PartialClone pc(base, {{"src/main.rs", "mod util;\nfn main() { util::helper(); }\n"},
                               {"src/util.rs", "pub fn helper() {}\n"}},
                        transport, false);
        GitRepo repo(pc.clone());
        write_text(base / "m.json", manifest_json(repo, "app", "APP_TEAM", R"(["src"])"));
        const auto packs = pc.packs();

        // A missing blob is unreadable: the run stops with git's own report,
        // nothing is fetched and no program of the repository runs.
        auto snapshot = run_vede({"snapshot", "m.json", "out"}, base);
        auto [code, message] = failure_of(snapshot);
        EXPECT_EQ(code, "INVALID_PROVENANCE");
        EXPECT_TRUE(message.starts_with("bounded git read failed: ")) << message;
        EXPECT_EQ(snapshot.out.find("SKIPPED_OVERSIZE"), std::string::npos);
        EXPECT_FALSE(fs::exists(pc.marker()));
        EXPECT_EQ(pc.packs(), packs);
        EXPECT_FALSE(fs::exists(base / "out"));

        // A snapshot made while the blobs were there: validating it again
        // must not fetch them either.
        pc.fetch_blobs();
        ASSERT_EQ(run_vede({"snapshot", "m.json", "out"}, base).exit_code, 0);
        pc.forget_fetched();
        auto validated = run_vede({"validate-snapshot", "out/vede-architecture-snapshot.json"}, base);
        std::tie(code, message) = failure_of(validated);
        EXPECT_EQ(code, "INVALID_PROVENANCE");
        // The fixed words first, the snapshot named after them.
        EXPECT_TRUE(message.starts_with("bounded git read failed: out/vede-architecture-snapshot.json: ")) << message;
        EXPECT_FALSE(fs::exists(pc.marker()));
        EXPECT_EQ(pc.packs(), packs);
    }
}

// A repository that shows other objects in place of its committed ones,
// each way git allows without rewriting them: every read still sees what was
// committed, so the snapshot taken before comes out again, its socket call
// included, and still validates against the source.
TEST_F(HostileInput, ObjectsShownInPlaceOfTheCommittedOnesAreNeverRead) {
    using test_support::commit_of;
    using test_support::replace_object;
    using test_support::tree_without;
    using test_support::write_blob;
    const std::string rule =
        R"({"comparison_scope":"OWNER_AND_INTERFACE_CONTRACT","id":"ui-calls","repository":"app","path_prefix":"ui/",)"
        R"("expected_owner":"APP_TEAM","allowed_target_owners":["APP_TEAM"],"declared_interfaces":["app::commands::save"],)"
        R"("forbidden_interfaces":["app::helper"],"trust_forbidden_interfaces":[]})";
    auto harmless_client = [](GitRepo& r) {
        replace_object(r.root(), r.blob("src/net/client.rs"),
                       write_blob(r.root(), "pub fn connect(_: &str) -> Option<String> { None }\n"));
    };
    const std::pair<std::string, std::function<void(GitRepo&)>> cases[] = {
        {"replaced-blob", harmless_client},
        {"replacement-asked-for-by-the-repository",
         [&](GitRepo& r) {
             harmless_client(r);
             r.git({"config", "core.useReplaceRefs", "true"});
         }},
        {"replaced-tree", [](GitRepo& r) { replace_object(r.root(), r.tree(), tree_without(r.root(), "HEAD", "ui")); }},
        {"replaced-commit",
         [](GitRepo& r) { replace_object(r.root(), r.head(), commit_of(r.root(), tree_without(r.root(), "HEAD", "ui"))); }},
        {"replaced-contract",
         [&](GitRepo& r) {
             std::string other = rule;
             other.replace(other.find(R"(["APP_TEAM"])"), 12, R"(["APP_TEAM","OTHER"])");
             replace_object(r.root(), r.blob("contracts/rules.json"), write_blob(r.root(), R"({"rules":[)" + other + "]}"));
         }},
        {"forged-commit-graph",
         [](GitRepo& r) { test_support::forge_commit_graph(r.root(), r.head(), tree_without(r.root(), "HEAD", "ui")); }},
    };
    for (const auto& [name, substitute] : cases) {
        SCOPED_TRACE(name);
        const fs::path base = dir() / name;
        GitRepo repo(base / "app");
        commit_app_with_rule(repo, base / "m.json", rule, rule);
        auto before = run_vede({"snapshot", "m.json", "before"}, base);
        ASSERT_EQ(before.exit_code, 0) << before.err;
        const auto committed = vede::r1::read_snapshot(read_text(base / "before/vede-architecture-snapshot.json"));
        ASSERT_TRUE(committed) << committed.error().message;
        ASSERT_TRUE(committed->nodes.contains("external:std::net::TcpStream::connect"));

        substitute(repo);
        auto after = run_vede({"snapshot", "m.json", "after"}, base);
        ASSERT_EQ(after.exit_code, 0) << after.err;
        const auto seen = vede::r1::read_snapshot(read_text(base / "after/vede-architecture-snapshot.json"));
        ASSERT_TRUE(seen) << seen.error().message;
        EXPECT_EQ(seen->snapshot_id, committed->snapshot_id);
        EXPECT_TRUE(seen->nodes.contains("external:std::net::TcpStream::connect"));
        auto validated = run_vede({"validate-snapshot", "before/vede-architecture-snapshot.json"}, base);
        EXPECT_EQ(validated.exit_code, 0) << validated.err;
        EXPECT_EQ(validated.out, committed->snapshot_id + "\n");
    }
}

// A loose object file rewritten to hold another blob under the committed
// name, or a folder's tree naming another blob: git serves either as it finds
// it. A source file shown so would put the harmless text where the committed
// one was, and a contract so would prove a rule the committed contract
// refutes. Each read is refused as a failed git read, and a snapshot taken
// before no longer validates.
TEST_F(HostileInput, AnObjectFileHoldingAnotherBlobIsRefused) {
    const std::string rule =
        R"({"comparison_scope":"OWNER_ONLY","id":"ui-calls","repository":"app","path_prefix":"ui/",)"
        R"("expected_owner":"APP_TEAM","allowed_target_owners":[],"declared_interfaces":[],)"
        R"("forbidden_interfaces":[],"trust_forbidden_interfaces":[]})";
    std::string refuted = rule;
    refuted.replace(refuted.find("APP_TEAM"), 8, "OTHER_TEAM");
    const std::string harmless = "pub fn connect(_: &str) -> Option<String> { None }\n";
    struct Case {
        // The object forged: a file's blob, or the tree of a folder, which is
        // made to name a blob of `forged` as its client.rs.
        std::string path, committed_contract, forged;
        bool folder, proven_before;
    };
    const Case cases[] = {
        {"src/net/client.rs", rule, harmless, false, true},
        {"contracts/rules.json", refuted, R"({"rules":[)" + rule + "]}", false, false},
        {"src/net", rule, harmless, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const fs::path base = dir() / fs::path(c.path).filename();
        GitRepo repo(base / "app");
        commit_app_with_rule(repo, base / "m.json", rule, c.committed_contract);
        auto before = run_vede({"snapshot", "m.json", "before"}, base);
        if (c.proven_before) {
            ASSERT_EQ(before.exit_code, 0) << before.err;
        } else {
            EXPECT_EQ(failure_of(before).second, "expected rule semantics do not match the referenced contract");
        }

        const std::string object = repo.blob(c.path);
        if (c.folder) {
            const std::string other = test_support::write_blob(repo.root(), c.forged);
            std::string entry = "100644 client.rs";
            entry += '\0';
            for (std::size_t i = 0; i < other.size(); i += 2)
                entry += static_cast<char>(std::stoi(other.substr(i, 2), nullptr, 16));
            test_support::forge_loose_object(repo.root(), object, entry, "tree");
            // git shows the other blob as the committed file
            ASSERT_EQ(repo.blob(c.path + "/client.rs"), other);
        } else {
            test_support::forge_loose_object(repo.root(), object, c.forged);
            ASSERT_EQ(repo.git({"cat-file", "blob", object}), c.forged);  // git shows it as the committed blob
        }
        const std::string mismatch = "hash mismatch " + object + ": the object stored under this name holds other content";
        const std::pair<std::string, std::string> refusal{"INVALID_PROVENANCE", "bounded git read failed: " + mismatch};
        EXPECT_EQ(failure_of(run_vede({"snapshot", "m.json", "after"}, base)), refusal);
        EXPECT_FALSE(fs::exists(base / "after"));
        // The same, for the snapshot named after the fixed words.
        if (c.proven_before) {
            EXPECT_EQ(failure_of(run_vede({"validate-snapshot", "before/vede-architecture-snapshot.json"}, base)),
                      std::pair(refusal.first,
                                "bounded git read failed: before/vede-architecture-snapshot.json: " + mismatch));
        }
    }
}

// Nesting as deep as a committed file allows, in every shape the walker
// descends through: expressions, paths, use trees, modules, functions and
// blocks. Each file still calls util::helper from the innermost place, so
// the walk must reach the bottom.
TEST_F(HostileInput, DeeplyNestedSourceIsWalkedToTheBottom) {
    GitRepo repo(dir() / "app");
    const int n = 100000;
    repo.write("src/util.rs", "pub fn helper() -> u8 { 1 }\n");
    repo.write("src/main.rs", "mod util;\nmod parens;\nfn main() {}\n");
    repo.write("src/parens.rs",
               "fn f() { let _x = " + times("(", n) + "crate::util::helper()" + times(")", n) + "; }\n");
    repo.write("src/calls.rs", "fn f() { " + times("crate::util::helper(", n / 4) + times(")", n / 4) + "; }\n");
    repo.write("src/path.rs", "fn f() { " + times("a::", n) + "b(); crate::util::helper(); }\n");
    repo.write("src/uses.rs", "use " + times("{", n) + "crate::util::helper as h" + times("}", n) + ";\nfn f() { h(); }\n");
    repo.write("src/mods.rs", times("mod a { use crate::util; ", n / 4) + "fn f() { util::helper(); }" +
                                  times(" }", n / 4) + "\n");
    repo.write("src/fns.rs", times("fn f() { ", n / 4) + "crate::util::helper();" + times(" }", n / 4) + "\n");
    repo.write("src/blocks.rs", "fn f() { " + times("{", n) + "crate::util::helper();" + times("}", n) + " }\n");
    repo.commit("deep");
    write_text(dir() / "m.json", manifest_json(repo, "app", "APP_TEAM", R"(["src"])", "[]", "2026-12-17T00:00:00Z", 8388608));

    auto made = run_vede({"snapshot", "m.json", "out"}, dir());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto snap = vede::r1::read_snapshot(read_text(dir() / "out/vede-architecture-snapshot.json"));
    ASSERT_TRUE(snap) << snap.error().message;
    std::set<std::string> callers;
    for (const auto& [id, e] : snap->edges)
        if (e.to == "app:src/util.rs") callers.insert(e.from);
    EXPECT_EQ(callers, (std::set<std::string>{"app:src/blocks.rs", "app:src/calls.rs", "app:src/fns.rs",
                                              "app:src/mods.rs", "app:src/parens.rs", "app:src/path.rs",
                                              "app:src/uses.rs"}));
    for (const auto& l : snap->limitations) EXPECT_FALSE(l.starts_with("RUST_PARSE_UNRESOLVED")) << l;

    auto validated = run_vede({"validate-snapshot", "out/vede-architecture-snapshot.json"}, dir());
    EXPECT_EQ(validated.exit_code, 0) << validated.err;
    EXPECT_EQ(validated.out, snap->snapshot_id + "\n");

    // Deep JSON, skipped or held, is refused without recursing into it.
    for (const std::string& text : {times("[", n) + times("]", n), "{\"skipped\":" + times("[", n) + times("]", n) + "}"}) {
        write_text(dir() / "deep.json", text);
        auto [code, message] = failure_of(run_vede({"validate-snapshot", "deep.json"}, dir()));
        EXPECT_EQ(code, "PROJECTION_FAILURE");
        EXPECT_TRUE(message.starts_with("deep.json: ")) << message;
    }
}

// Files whose trees Debian's tree-sitter 0.20.7 freed twice on deleting them:
// brackets of each kind left open 65,536 deep after a macro call, and 65,536
// comment lines after a function. Each is refused or walked like any other
// file; the sanitized replay of the walker's fuzz seeds holds the same files.
TEST_F(HostileInput, FilesThatBrokeTheParsersRuntimeAreRefusedOrWalked) {
    GitRepo repo(dir() / "app");
    const std::string open = "fn deep() { let v = try!(a()); ";
    repo.write("src/util.rs", "pub fn helper() -> u8 { 1 }\n");
    repo.write("src/main.rs", "mod util;\nfn main() {}\n");
    repo.write("src/brackets.rs", open + times("[", 65536));
    repo.write("src/parens.rs", open + times("(", 65536));
    repo.write("src/braces.rs", open + times("{", 65536));
    repo.write("src/comments.rs", "fn f() { crate::util::helper(); }\n" + times("// c\n", 65536));
    repo.commit("hostile");
    write_text(dir() / "m.json", manifest_json(repo, "app", "APP_TEAM", R"(["src"])", "[]", "2026-12-17T00:00:00Z", 8388608));

    auto made = run_vede({"snapshot", "m.json", "out"}, dir());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto snap = vede::r1::read_snapshot(read_text(dir() / "out/vede-architecture-snapshot.json"));
    ASSERT_TRUE(snap) << snap.error().message;
    std::set<std::string> unresolved;
    for (const auto& l : snap->limitations)
        if (l.starts_with("RUST_PARSE_UNRESOLVED:")) unresolved.insert(l);
    EXPECT_EQ(unresolved, (std::set<std::string>{"RUST_PARSE_UNRESOLVED:app:src/braces.rs",
                                                 "RUST_PARSE_UNRESOLVED:app:src/brackets.rs",
                                                 "RUST_PARSE_UNRESOLVED:app:src/parens.rs"}));
    std::set<std::pair<std::string, std::string>> edges;
    for (const auto& [id, e] : snap->edges) edges.emplace(e.from, e.to);
    EXPECT_EQ(edges, (std::set<std::pair<std::string, std::string>>{{"app:src/comments.rs", "app:src/util.rs"}}));

    auto validated = run_vede({"validate-snapshot", "out/vede-architecture-snapshot.json"}, dir());
    EXPECT_EQ(validated.exit_code, 0) << validated.err;
}

// One invoke wrapper whose body holds many declarations, then calls through
// it: a scan that lexes the file again per call, or compares each
// declaration with the rest of the body, takes minutes here.
TEST_F(HostileInput, APageScriptIsScannedInOnePass) {
    GitRepo repo(dir() / "app");
    repo.write("src/main.rs", "#[tauri::command]\nfn save() {}\nfn main() { tauri::generate_handler![save]; }\n");
    std::string script = "const invoke = (cmd, args) => {\n  const core = window.__TAURI__.core.invoke;\n";
    for (int i = 0; i < 20000; ++i) script += "  const a" + std::to_string(i) + " = 1\n";
    script += "  return core(cmd, args)\n}\n";
    for (int i = 0; i < 10; ++i) script += "invoke('save');\n";
    repo.write("ui/app.js", script);
    repo.commit("page");
    write_text(dir() / "m.json", manifest_json(repo, "app", "APP_TEAM"));

    auto made = run_vede({"snapshot", "m.json", "out"}, dir());  // run_vede's deadline: two minutes
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto snap = vede::r1::read_snapshot(read_text(dir() / "out/vede-architecture-snapshot.json"));
    ASSERT_TRUE(snap) << snap.error().message;
    ASSERT_EQ(snap->edges.size(), 1u);
    const auto& edge = snap->edges.begin()->second;
    EXPECT_EQ(edge.from, "app:ui/app.js");
    EXPECT_TRUE(edge.verified);
    std::set<std::uint64_t> call_lines;
    for (const auto& p : edge.provenance)
        if (p.symbol == "invoke:save") call_lines.insert(p.start_line.value);
    EXPECT_EQ(call_lines.size(), 10u);
}

// The pid of a child of `parent`, once it has one.
std::optional<pid_t> child_of(pid_t parent, std::chrono::seconds deadline) {
    std::string children;
    if (!test_support::eventually(
            [&] {
                children = read_text("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
                return !children.empty();
            },
            deadline))
        return std::nullopt;
    return pid_t(std::stol(children));
}

// Running: present and not a zombie.
bool running(pid_t pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(HostileInput, AKilledVedeTakesItsGitWithIt) {
    // A repository whose HEAD is then made a FIFO: git blocks opening it.
    GitRepo repo(dir() / "app");
    repo.write("src/main.rs", "fn main() {}\n");
    repo.commit("first");
    write_text(dir() / "m.json", manifest_json(repo, "app", "APP_TEAM"));
    fs::remove(repo.root() / ".git/HEAD");
    ASSERT_EQ(::mkfifo((repo.root() / ".git/HEAD").c_str(), 0600), 0);
    test_support::SpawnOptions options;
    options.environment = platform::process::fixed_environment();
    options.stdout_file = dir() / "vede.out";
    options.stderr_file = dir() / "vede.err";
    pid_t vede = test_support::spawn(
        {(fs::path(VANDR_BIN_DIR) / "vandr-vede").string(), "snapshot", (dir() / "m.json").string(),
         (dir() / "out").string()},
        options);
    ASSERT_GT(vede, 0);
    auto git = child_of(vede, std::chrono::seconds(60));
    ASSERT_TRUE(git) << "vandr-vede started no git";
    ASSERT_EQ(::kill(vede, SIGKILL), 0);
    EXPECT_TRUE(test_support::wait_exit(vede, std::chrono::seconds(30)).has_value());

    const bool gone = test_support::eventually([&] { return !running(*git); }, std::chrono::seconds(30));
    EXPECT_TRUE(gone) << "git " << *git << " outlived vandr-vede";
    if (!gone) ::kill(*git, SIGKILL);
}

TEST_F(HostileInput, InputsThatAreNoFilesAreNamedInTheRefusal) {
    fs::create_directory(dir() / "folder");
    write_text(dir() / "empty.json", "");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"validate-snapshot", "folder"}, "folder: Is a directory"},
        {{"compare", "folder", "absent.json"}, "folder: Is a directory"},
        {{"snapshot", "folder", "out"}, "folder: Is a directory"},
        {{"validate-baseline", "absent.json", "folder"}, "absent.json: No such file or directory"},
        {{"validate-snapshot", "empty.json"}, "empty.json: EOF while parsing a value at line 1 column 0"},
        {{"validate", "folder"}, "read VEDE request: folder: Is a directory"},
        {{"project", "absent.json", "out"}, "read VEDE request: absent.json: No such file or directory"},
        {{"validate", "empty.json"}, "parse VEDE request: empty.json: EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto [code, message] = failure_of(run_vede(c.args, dir()));
        EXPECT_EQ(code, "PROJECTION_FAILURE");
        EXPECT_EQ(message, c.message);
        EXPECT_FALSE(fs::exists(dir() / "out"));
    }
}

// A device is never read until memory runs out, a FIFO never waited on, a
// file past the bound never read: each refused at once, named.
TEST_F(HostileInput, DevicesFifosAndOversizeFilesAreRefusedAtOnce) {
    ASSERT_EQ(::mkfifo((dir() / "fifo.json").c_str(), 0600), 0);
    write_text(dir() / "huge.json", "{");
    fs::resize_file(dir() / "huge.json", vede::model::MAX_INPUT_FILE_BYTES + 1);
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/zero", "is not a regular file"},
        {"fifo.json", "is not a regular file"},
        {"huge.json", "file is larger than " + std::to_string(vede::model::MAX_INPUT_FILE_BYTES) + " bytes"},
    };
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        const std::pair<std::vector<std::string>, std::string> runs[] = {
            {{"snapshot", path, "out"}, path + ": " + why},
            {{"validate-snapshot", path}, path + ": " + why},
            {{"validate", path}, "read VEDE request: " + path + ": " + why},
        };
        for (const auto& [args, message] : runs) {
            SCOPED_TRACE(args[0]);
            auto [code, text] = failure_of(run_vede(args, dir()));
            EXPECT_EQ(code, "PROJECTION_FAILURE");
            EXPECT_EQ(text, message);
        }
        EXPECT_FALSE(fs::exists(dir() / "out"));
    }
}

}  // namespace
