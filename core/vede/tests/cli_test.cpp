// vandr-vede end to end: every verb through the real program against real git
// repositories built here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "headless/util/util.hpp"
#include "json/value.hpp"
#include "vede/r1/discovery.hpp"
#include "vede/r1/records.hpp"
#include "vede/r1/snapshot.hpp"
#include "child_process.hpp"
#include "vede_fixture.hpp"

namespace {

using namespace vede_test;

// Uses EXPECT and returns a default value on failure, because an ASSERT cannot be used in a
// function that returns something. The helpers below therefore test is_object() before they look
// up a member.
json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

// A document refused while it is read: the file as typed and the reader's message, whatever its position.
void expect_read_refusal(const Run& r, std::string_view message_start) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    auto doc = parse(r.err);
    // An ASSERT leaves this helper alone, not the test that called it. It guards the lookups
    // below, whose results are dereferenced directly.
    ASSERT_TRUE(doc.is_object()) << r.err;
    EXPECT_EQ(doc.get("error_code")->as_string(), "PROJECTION_FAILURE") << r.err;
    EXPECT_TRUE(doc.get("message")->as_string().starts_with(message_start)) << r.err;
}

// A refusal: nothing on standard output, the failure document on standard error.
void expect_refusal(const Run& r, std::string_view code, std::string_view message) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    auto doc = parse(r.err);
    ASSERT_TRUE(doc.is_object()) << r.err;
    std::vector<std::string> keys;
    for (const auto& m : doc.as_object()) keys.push_back(m.key);
    // Compares the full list of keys, so a fourth member in the failure document or a change in
    // their order fails as well.
    EXPECT_EQ(keys, (std::vector<std::string>{"decision", "error_code", "message"}));
    EXPECT_EQ(doc.get("decision")->as_string(), "FAIL");
    EXPECT_EQ(doc.get("error_code")->as_string(), code);
    EXPECT_EQ(doc.get("message")->as_string(), message) << r.err;
}

// The same, where only how the message starts is this test's concern.
void expect_refusal_start(const Run& r, std::string_view code, std::string_view start) {
    // Looser than expect_refusal on purpose of its callers: `decision` and the set of keys are not
    // looked at, and the message may go on after `start`.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    auto doc = parse(r.err);
    ASSERT_TRUE(doc.is_object()) << r.err;
    EXPECT_EQ(doc.get("error_code")->as_string(), code);
    EXPECT_TRUE(doc.get("message")->as_string().starts_with(start)) << r.err;
}

// Maps file names to contents, one level deep. The map sorts by name, so two folders compare equal
// exactly when they hold the same names and bytes, whatever order the file system lists them in.
std::map<std::string, std::string> folder(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = read_text(e.path());
    return out;
}

class VedeCli : public ::testing::Test {
protected:
    // GoogleTest builds a fixture for every test, so each has its own folder. Most runs take it as
    // their working directory, which is why arguments such as "m.json" and "out" can be relative.
    TempDir tmp;
    fs::path dir() const { return tmp.path(); }

    GitRepo sample_repo() {
        GitRepo repo(dir() / "app");
        write_sample_app(repo);
        repo.commit("first");
        return repo;
    }
    // Returns the full path, for tests that pass the manifest as an absolute argument.
    fs::path write_manifest(const std::string& name, const std::string& json) {
        write_text(dir() / name, json);
        return dir() / name;
    }

    // The sample repository's snapshot in out/, and a navigation document
    // for it, with `start_here` as its start link: two functions, the first
    // linked to the save command's source.
    struct Navigated {
        // The snapshot as read back from the written file, with a maker of navigation documents
        // that name its id and one real source from its edges.
        vede::r1::ArchitectureSnapshot snap;
        std::function<std::string(const std::string& start_here)> document;
    };
    Navigated navigated_snapshot(GitRepo& repo) {
        write_text(dir() / "m.json", manifest_json(repo, "app", "APP_TEAM"));
        EXPECT_EQ(run_vede({"snapshot", "m.json", "out"}, dir()).exit_code, 0);
        auto snap = *vede::r1::read_snapshot(read_text(dir() / "out/vede-architecture-snapshot.json"));
        // Takes a source record out of the snapshot itself, because a target's source must match
        // an edge's provenance member for member. If several match, the last one stays. An empty
        // file name afterwards means that none was found.
        vede::r1::SourceProvenance source;
        for (const auto& [id, e] : snap.edges)
            for (const auto& p : e.provenance)
                if (p.symbol == "app::commands::save" && p.file == "src/commands.rs") source = p;
        EXPECT_FALSE(source.file.empty());
        const std::string root = repo.root().string().substr(1), snapshot_id = snap.snapshot_id;
        // Captures by value, so the document can still be made after this function has returned
        // and its locals are gone.
        return {std::move(snap), [root, snapshot_id, source](const std::string& start_here) {
                    // The title holds a closing script tag, and the first label an ampersand and
                    // quotes, so the export test can see both kinds of escaping. "save-note" has
                    // one target and one reference; "sync" has neither, as its status requires.
                    // The refusal tests replace pieces of this text by exact spelling, so a change
                    // of wording here can leave them without a match.
                    return R"({"schema":"quenvale.code-navigation.v1","snapshot_id":")" + snapshot_id +
                           R"(","title":"Notes app </script><b>map</b>","scope":"Saving notes","limitations":["Only the save path"],)"
                           R"("start_here_href":")" + start_here + R"(","preferred_node_id":"app:src/commands.rs",)"
                           R"("repository_roots":{"app":"file:///)" + root + R"("},"functions":[)"
                           R"({"id":"save-note","label":"Save a note & \"more\"","definition":"Stores the note","status":"PARTIAL_SOURCE_MAPPING",)"
                           R"("scope_note":"back end only","targets":[{"node_id":"app:src/commands.rs","source":)" +
                           *json::to_compact(source) +
                           R"(,"rationale":"the command"}],"references":[{"label":"Guide","href":"docs/a.html#part-2","kind":"DOCUMENTATION","scope":"all"}]},)"
                           R"({"id":"sync","label":"Sync","definition":"Later","status":"FUTURE_REQUIREMENT","scope_note":"not built","targets":[],"references":[]}]})";
                }};
    }
};

// Two runs over one commit, into different folders, must agree byte for byte; the first is then
// checked in detail for its files, modes, limitations and graph.
TEST_F(VedeCli, SnapshotWritesTheSameArtifactSetOnEveryRun) {
    auto repo = sample_repo();
    // Things discovery must skip, each with its limitation.
    fs::create_symlink("main.rs", repo.root() / "src/link.rs");
    // 3 + 5000 + 1 = 5004 bytes, over the bound of 4096 that the manifest below sets.
    repo.write("src/big.rs", "// " + std::string(5000, 'x') + "\n");
    // The length 11 is given because the text holds a zero byte, at which a plain C string would
    // end. It counts nine characters of code, the zero byte and the newline.
    repo.write("src/data.rs", std::string("fn a() {}\0\n", 11));
    // Not valid Rust: it has to show up as RUST_PARSE_UNRESOLVED without failing the whole run.
    repo.write("src/broken.rs", "fn broken( {\n");
    // Lies inside a source root, yet the list of limitations below has no entry for it.
    repo.write("src/notes.md", "not source\n");
    repo.commit("extras");
    auto manifest = write_manifest("m.json", manifest_json(repo, "app", "APP_TEAM", R"(["src","ui"])", "[]",
                                                          "2026-12-17T00:00:00Z", 4096));

    auto first = run_vede({"snapshot", manifest.string(), (dir() / "out1").string()}, dir());
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // The parents of this root do not exist yet, so the run also shows that they are made.
    auto second = run_vede({"snapshot", manifest.string(), (dir() / "nested/deeper/out2").string()}, dir());
    ASSERT_EQ(second.exit_code, 0) << second.err;
    // Equal output for different roots: neither the result document nor, below, any file may name
    // the folder it was written to.
    EXPECT_EQ(first.out, second.out);

    auto a = folder(dir() / "out1");
    auto b = folder(dir() / "nested/deeper/out2");
    EXPECT_EQ(a, b);
    std::vector<std::string> names;
    for (const auto& [n, text] : a) names.push_back(n);
    // The nine names in ascending order, as the map yields them. A stray or missing file fails
    // here.
    EXPECT_EQ(names, (std::vector<std::string>{"vede-architecture-drift.json", "vede-architecture-snapshot.json",
                                               "vede-architecture-viewer.html", "vede-input-manifest.json",
                                               "vede-projection-authority.json", "vede-projection-drift.json",
                                               "vede-projection-snapshot.json", "vede-public-safe-data.json",
                                               "vede-public-safe-viewer.html"}));
    struct stat st{};
    ASSERT_EQ(::stat((dir() / "out1").c_str(), &st), 0);
    // Private to the user: 0700 for the root and 0600 for the files in it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir() / "out1/vede-architecture-snapshot.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto doc = parse(first.out);
    auto snap = vede::r1::read_snapshot(a["vede-architecture-snapshot.json"]);
    ASSERT_TRUE(snap) << snap.error().message;
    EXPECT_EQ(doc.get("snapshot_id")->as_string(), snap->snapshot_id);
    EXPECT_EQ(doc.get("execution_authority")->as_string(), "NONE");
    // The counts on standard output must be those of the snapshot file, not figures of their own.
    EXPECT_EQ(doc.get("edges")->as_uint(), snap->edges.size());
    EXPECT_EQ(doc.get("nodes")->as_uint(), snap->nodes.size());
    // In front of the first key stand "{", a newline and two spaces, which makes 4 characters. The
    // position therefore shows both the indentation and that `edges` comes first.
    EXPECT_EQ(first.out.find("\"edges\""), 4u);  // keys in ascending order, pretty

    std::vector<std::string> expected_limitations{
        "Dynamic dispatch, macro expansion, cfg effectiveness, JS alias/shadow resolution and complete call-graph recall are not claimed.",
        "No discovery cache; each scan reads committed Git blobs.",
        "RUST_PARSE_UNRESOLVED:app:src/broken.rs",
        "SKIPPED_BINARY:app:src/data.rs",
        "SKIPPED_OVERSIZE:app:src/big.rs",
        "SKIPPED_SPECIAL_OR_SYMLINK:app:src/link.rs",
        "Static source relationships do not prove runtime execution or authority grants.",
        "TAURI_COMMAND_UNRESOLVED:app:ui/app.js:unknown_command"};
    // Compared as a list, order included. The order is by byte, so "SKIPPED_" in capitals comes
    // before "Static".
    EXPECT_EQ(snap->limitations, expected_limitations);

    // The graph: static calls across files, the standard-library boundaries,
    // and the page's verified calls through its invoke wrapper.
    std::set<std::tuple<std::string, std::string, std::string>> edges;
    // Reduces each edge to its ends and its transport. Being a set, it merges edges that agree in
    // all three, so it tells which connections exist and not how many edges there are.
    for (const auto& [id, e] : snap->edges) edges.insert({e.from, e.to, e.interface.transport});
    EXPECT_EQ(edges, (std::set<std::tuple<std::string, std::string, std::string>>{
                         {"app:src/main.rs", "app:src/net/client.rs", "RUST_STATIC_CALL"},
                         {"app:src/main.rs", "external:std::fs::read", "FILE"},
                         {"app:src/main.rs", "app:src/commands.rs", "RUST_STATIC_CALL"},
                         {"app:src/commands.rs", "app:src/net/client.rs", "RUST_STATIC_CALL"},
                         {"app:src/commands.rs", "app:src/main.rs", "RUST_STATIC_CALL"},
                         {"app:src/net/client.rs", "external:std::net::TcpStream::connect", "SOCKET"},
                         {"app:ui/app.js", "app:src/commands.rs", "TAURI_IPC"},
                         {"app:ui/app.js", "app:src/main.rs", "TAURI_IPC"}}));
    for (const auto& [id, e] : snap->edges) {
        EXPECT_TRUE(e.verified) << e.from << " -> " << e.to;
        if (e.interface.transport == "TAURI_IPC") {
            EXPECT_TRUE(e.materiality_reason.contains("LANGUAGE_PROCESS_IPC_BOUNDARY"));
            bool wrapper = false;
            // One of the edge's sources has to be the wrapper's own binding to the Tauri call. The
            // others may be anything, so the results are joined with "or".
            for (const auto& p : e.provenance) wrapper |= p.symbol == "invoke->window.__TAURI__.core.invoke";
            EXPECT_TRUE(wrapper);
        }
        if (e.to == "external:std::fs::read") {
            // The external node counts as another module and another owner, and reading a file
            // adds the storage boundary. All three reasons must be there and no fourth.
            EXPECT_EQ(e.materiality_reason, (std::set<std::string>{"CROSS_MODULE", "CROSS_OWNER", "STORAGE_BOUNDARY"}));
            EXPECT_EQ(e.provenance.size(), 2u);  // fs::read and the load alias on two lines
        }
        if (e.from == "app:src/main.rs" && e.to == "app:src/commands.rs") {
            EXPECT_EQ(e.interface.kind, "TAURI_COMMAND");  // a Rust call keeps the kind, not the transport
        }
    }

    // Reads back what the first run wrote and rebuilds it from the repository; on success standard
    // output is the snapshot id and a newline, nothing more.
    auto check = run_vede({"validate-snapshot", (dir() / "out1/vede-architecture-snapshot.json").string()}, dir());
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, snap->snapshot_id + "\n");
}

// Takes one snapshot before and one after a commit on another branch, then checks each list of the
// comparison against what that commit changed.
TEST_F(VedeCli, ACommitOnABranchShowsAsDrift) {
    auto repo = sample_repo();
    auto before_manifest = write_manifest("before.json", manifest_json(repo, "app", "APP_TEAM"));
    ASSERT_EQ(run_vede({"snapshot", before_manifest.string(), (dir() / "before").string()}, dir()).exit_code, 0);

    // The repository is switched over after the first snapshot was taken. The manifest made
    // further down names the new head, while before.json keeps the old one.
    repo.git({"checkout", "-q", "-b", "feature"});
    // save now writes a file and no longer calls the client or main, which accounts for one new
    // edge and two lost ones. The added command `debug` brings no node, because nodes stand for
    // files and this file had one already.
    repo.write("src/commands.rs", R"(#[tauri::command]
pub fn save() -> String {
    let _ = std::fs::write("note.txt", "n");
    String::new()
}

#[tauri::command]
pub fn debug() {}
)");
    // The extra parameter changes the signature that main's call refers to. The socket is no
    // longer opened, so the edge to TcpStream::connect goes, and its external node with it.
    repo.write("src/net/client.rs", R"(pub fn connect(addr: &str, retries: u8) -> Option<String> {
    Some(format!("{addr}{retries}"))
}
)");
    repo.commit("feature work");
    auto after_manifest = write_manifest("after.json", manifest_json(repo, "app", "APP_TEAM"));
    auto run = run_vede({"snapshot", after_manifest.string(), (dir() / "after").string()}, dir());
    ASSERT_EQ(run.exit_code, 0) << run.err;

    auto cmp = run_vede({"compare", (dir() / "before/vede-architecture-snapshot.json").string(),
                     (dir() / "after/vede-architecture-snapshot.json").string()},
                    dir());
    ASSERT_EQ(cmp.exit_code, 0) << cmp.err;
    auto doc = parse(cmp.out);
    EXPECT_NE(doc.get("before")->as_string(), doc.get("after")->as_string());
    EXPECT_EQ(doc.get("classification")->as_string(), "UNRECONCILED_DELTA");
    EXPECT_EQ(doc.get("rename_policy")->as_string(), "REMOVE_PLUS_ADD_UNLESS_IDENTITY_UNCHANGED");
    // The comparison is with a whole array, so the new standard-library boundary must be the sole
    // added node.
    EXPECT_EQ(doc.get("nodes_added")->as_array(), json::Array{json::Value("external:std::fs::write")});
    EXPECT_EQ(doc.get("edges_added")->as_array().size(), 1u);    // commands -> std::fs::write
    EXPECT_EQ(doc.get("edges_removed")->as_array().size(), 3u);  // commands -> client, commands -> main, client -> socket
    EXPECT_EQ(doc.get("nodes_removed")->as_array(), json::Array{json::Value("external:std::net::TcpStream::connect")});
    // main -> client keeps its identity; its signature changed.
    EXPECT_EQ(doc.get("interfaces_owner_or_contract_changed")->as_array().size(), 1u);
    // The two manifests name different commits, so the recorded revisions must differ too.
    EXPECT_NE(doc.get("revision_before")->as_array(), doc.get("revision_after")->as_array());

    // The earlier snapshot still validates: only committed objects are read.
    auto old = run_vede({"validate-snapshot", (dir() / "before/vede-architecture-snapshot.json").string()}, dir());
    EXPECT_EQ(old.exit_code, 0) << old.err;

    // Comparing a snapshot with itself yields no delta.
    auto same = run_vede({"compare", (dir() / "after/vede-architecture-snapshot.json").string(),
                      (dir() / "after/vede-architecture-snapshot.json").string()},
                     dir());
    // Every list has to be empty, and the key is printed to tell which one was not.
    auto self = parse(same.out);
    for (auto key : {"edges_added", "edges_removed", "interfaces_owner_or_contract_changed", "node_owner_changed",
                     "nodes_added", "nodes_removed"})
        EXPECT_TRUE(self.get(key)->as_array().empty()) << key;
}

// Three altered snapshots: one whose digest is stale, one that is consistent in itself but not
// what the source gives, and one with another creation time, which is accepted.
TEST_F(VedeCli, ValidateSnapshotRefusesEditedSnapshots) {
    auto repo = sample_repo();
    auto manifest = write_manifest("m.json", manifest_json(repo, "app", "APP_TEAM"));
    ASSERT_EQ(run_vede({"snapshot", manifest.string(), (dir() / "out").string()}, dir()).exit_code, 0);
    auto text = read_text(dir() / "out/vede-architecture-snapshot.json");
    auto snap = *vede::r1::read_snapshot(text);

    // An edited limitation: the digest no longer matches.
    auto edited = snap;
    // Changed without reconcile(), so the stored snapshot_id still belongs to the old contents.
    edited.limitations.push_back("nothing to see");
    write_text(dir() / "edited.json", *json::to_pretty(edited));
    expect_refusal_start(run_vede({"validate-snapshot", (dir() / "edited.json").string()}, dir()), "INVALID_PROVENANCE",
                         "snapshot digest mismatch: " + (dir() / "edited.json").string() + ": ");

    // A consistent snapshot that committed source does not reproduce.
    auto forged = snap;
    // reconcile() then makes the snapshot agree with itself, so the digest check lets it through
    // and the refusal has to come from the reconstruction. The 7 nodes in the message are what is
    // left after one was removed; the edges stay at 8, since none touched mod.rs.
    forged.nodes.erase("app:src/net/mod.rs");
    ASSERT_TRUE(forged.reconcile());
    write_text(dir() / "forged.json", *json::to_pretty(forged));
    expect_refusal_start(run_vede({"validate-snapshot", (dir() / "forged.json").string()}, dir()), "INVALID_PROVENANCE",
                         "snapshot differs from fresh committed-source reconstruction: " +
                             (dir() / "forged.json").string() + ": it holds 7 nodes and 8 edges");
    // A new creation time alone is no difference.
    auto later = snap;
    // reconcile() is not called here and the snapshot still passes, so the digest does not take in
    // created_at either.
    later.created_at = "2027-01-01T00:00:00Z";
    write_text(dir() / "later.json", *json::to_pretty(later));
    EXPECT_EQ(run_vede({"validate-snapshot", (dir() / "later.json").string()}, dir()).exit_code, 0);
}

// Each way of calling the program wrongly is one row: its arguments, its manifest, and the code
// and message expected. After every row the output folder must be absent.
TEST_F(VedeCli, RefusalsLeaveNoArtifacts) {
    auto repo = sample_repo();
    auto good = manifest_json(repo, "app", "APP_TEAM");
    // Changes the first occurrence of `from` in a copy of the good manifest, so each row breaks
    // one thing only. `from` must occur, otherwise replace throws std::out_of_range. The number
    // 8388609 is one more than the 8388608 bytes allowed, so that row tests the exact edge of the
    // range.
    auto with = [&](std::string from, std::string to) {
        auto s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Repeated from the program word for word. A known verb with the wrong number of arguments
    // gets this text followed by its own call.
    std::string usage =
        "usage: vandr-vede validate <request.json> | project <request.json> <output-root> | snapshot <manifest.json> "
        "<output-root> | export-navigation <snapshot.json> <navigation.json> <new-output-root>";
    // One row of the table. `message` is the full text, except for the two rows picked out by name
    // in the loop, where it is just the start.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string manifest;  // written to m.json when not empty
        const char* code;
        std::string message;
    } cases[] = {
        {"no arguments", {}, "", "PROJECTION_FAILURE", usage},
        {"verb case", {"Validate", "x"}, "", "PROJECTION_FAILURE", usage},
        // A known verb called wrongly: the usage text first, then its own call.
        {"wrong arity", {"validate", "a.json", "b"}, "", "PROJECTION_FAILURE",
         usage + ": validate takes one argument (<request.json>), two were given"},
        {"export arity", {"export-navigation", "a", "b"}, "", "PROJECTION_FAILURE",
         usage + ": export-navigation takes three arguments (<snapshot.json> <navigation.json> <new-output-root>), two "
                 "were given"},
        {"missing file", {"snapshot", "absent.json", "out"}, "", "PROJECTION_FAILURE",
         "absent.json: No such file or directory"},
        {"two documents", {"snapshot", "m.json", "out"}, good + good, "PROJECTION_FAILURE", ""},
        // Each refusal of a manifest names its member and what it must be.
        {"ruleset", {"snapshot", "m.json", "out"}, with("vede-r1-rules.1", "vede-r1-rules.2"), "INVALID_PROVENANCE",
         "invalid or empty discovery manifest: ruleset_version is \"vede-r1-rules.2\"; it must be \"vede-r1-rules.1\""},
        {"adapter", {"snapshot", "m.json", "out"}, with("vede-r1-rust-syn.1", "vede-r1-git-committed-source.1"),
         "INVALID_PROVENANCE",
         "invalid or empty discovery manifest: discovery_adapter_version is \"vede-r1-git-committed-source.1\"; it "
         "must be \"vede-r1-rust-syn.1\""},
        {"size bound", {"snapshot", "m.json", "out"}, with("1048576", "8388609"), "INVALID_PROVENANCE",
         "invalid or empty discovery manifest: max_file_bytes is 8388609; it must lie between 1 and 8388608 (8 MiB), "
         "the size in bytes of the largest file read"},
        {"no size", {"snapshot", "m.json", "out"}, with("1048576", "0"), "INVALID_PROVENANCE",
         "invalid or empty discovery manifest: max_file_bytes is 0; it must lie between 1 and 8388608 (8 MiB), the "
         "size in bytes of the largest file read"},
        {"no time", {"snapshot", "m.json", "out"}, with("2026-12-17T00:00:00Z", ""), "INVALID_PROVENANCE",
         "invalid or empty discovery manifest: generated_at is empty; give the time the snapshot stands for (it "
         "becomes its created_at)"},
        {"no repository", {"snapshot", "m.json", "out"},
         R"({"generated_at":"t","ruleset_version":"vede-r1-rules.1","discovery_adapter_version":"vede-r1-rust-syn.1",)"
         R"("repositories":[],"expected":[],"max_file_bytes":0,"runtime_observations":[]})",
         "INVALID_PROVENANCE", "invalid or empty discovery manifest: repositories is empty; name at least one repository"},
        {"short head", {"snapshot", "m.json", "out"}, with(repo.head(), "main"), "INVALID_PROVENANCE",
         "unbounded repository/revision/source roots: repositories[0].revision.head is \"main\", not a full commit id "
         "of 40 hexadecimal digits (git rev-parse HEAD)"},
        {"short tree", {"snapshot", "m.json", "out"}, with(repo.tree(), repo.tree().substr(0, 7)), "INVALID_PROVENANCE",
         "unbounded repository/revision/source roots: repositories[0].revision.tree is \"" + repo.tree().substr(0, 7) +
             "\", not a full tree id of 40 hexadecimal digits (git rev-parse 'HEAD^{tree}')"},
        {"no component", {"snapshot", "m.json", "out"}, with(R"("component":"app")", R"("component":"")"),
         "INVALID_PROVENANCE",
         "unbounded repository/revision/source roots: repositories[0].revision.component is empty; it names the "
         "repository in the snapshot"},
        {"no owner", {"snapshot", "m.json", "out"}, with(R"("observed_owner":"APP_TEAM")", R"("observed_owner":"")"),
         "INVALID_PROVENANCE",
         "unbounded repository/revision/source roots: repositories[0].observed_owner is empty; it names the owner of "
         "what the repository holds"},
        {"no source root", {"snapshot", "m.json", "out"}, with(R"(["src","ui"])", "[]"), "INVALID_PROVENANCE",
         "unbounded repository/revision/source roots: repositories[0].source_roots is empty; name at least one folder "
         "or file in it"},
        {"escaping root", {"snapshot", "m.json", "out"}, with(R"(["src","ui"])", R"(["src","src/../etc"])"),
         "INVALID_PROVENANCE",
         "unbounded repository/revision/source roots: repositories[0].source_roots[1] is \"src/../etc\", not a path "
         "inside the repository as git ls-tree lists it (no leading / or ./, no .., not empty)"},
        {"leading dot", {"snapshot", "m.json", "out"}, with(R"(["src","ui"])", R"(["./src"])"), "INVALID_PROVENANCE",
         "unbounded repository/revision/source roots: repositories[0].source_roots[0] is \"./src\", not a path "
         "inside the repository as git ls-tree lists it (no leading / or ./, no .., not empty)"},
        {"whole repository", {"snapshot", "m.json", "out"}, with(R"(["src","ui"])", R"(["."])"), "INVALID_PROVENANCE",
         "unbounded repository/revision/source roots: repositories[0].source_roots[0] is \".\", not a path inside "
         "the repository as git ls-tree lists it (no leading / or ./, no .., not empty); to take the whole "
         "repository, name each of its top-level folders and files (git ls-tree --name-only HEAD)"},
        {"absolute exclusion", {"snapshot", "m.json", "out"}, with(R"("excluded":[])", R"("excluded":["/etc"])"),
         "INVALID_PROVENANCE",
         "unbounded repository/revision/source roots: repositories[0].excluded[0] is \"/etc\", not a path inside "
         "the repository as git ls-tree lists it (no leading / or ./, no .., not empty)"},
        {"tree mismatch", {"snapshot", "m.json", "out"}, with(repo.tree(), repo.head()), "INVALID_PROVENANCE",
         "revision tree mismatch: repositories[0].revision.tree is \"" + repo.head() + "\", the tree of commit " +
             repo.head() + " is " + repo.tree() + " (git rev-parse '" + repo.head() + "^{tree}'); name that tree"},
        {"unknown commit", {"snapshot", "m.json", "out"}, with(repo.head(), std::string(40, '1')), "INVALID_PROVENANCE",
         "bounded git read failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows without a manifest leave the file as it was; none of those rows names m.json.
        if (!c.manifest.empty()) write_text(dir() / "m.json", c.manifest);
        auto r = run_vede(c.args, dir());
        // These two messages depend on the reader or on git, so they are compared by their
        // beginning. For "two documents" that beginning is empty, which leaves the exit status and
        // the code as the test.
        if (std::string(c.name) == "two documents" || std::string(c.name) == "unknown commit") {
            EXPECT_EQ(r.exit_code, 1);
            auto doc = parse(r.err);
            EXPECT_EQ(doc.get("error_code")->as_string(), c.code);
            EXPECT_TRUE(doc.get("message")->as_string().starts_with(c.message)) << r.err;
        } else {
            expect_refusal(r, c.code, c.message);
        }
        EXPECT_FALSE(fs::exists(dir() / "out"));
    }

    // An existing root, even an empty one, is never written into.
    write_text(dir() / "m.json", good);
    // Empty on purpose: the refusal must come from the folder's existence, not from something
    // found in it.
    fs::create_directory(dir() / "taken");
    expect_refusal(run_vede({"snapshot", "m.json", "taken"}, dir()), "INVALID_PROVENANCE",
                   "output root already exists; immutable exports require a new root: taken is there already; name a "
                   "folder that does not exist yet");
    EXPECT_TRUE(fs::is_empty(dir() / "taken"));
    std::vector<std::string> leftovers;
    for (const auto& e : fs::directory_iterator(dir())) leftovers.push_back(e.path().filename().string());
    std::sort(leftovers.begin(), leftovers.end());
    // A look at the whole working folder, which would also reveal a temporary folder left beside
    // the intended root. The names are sorted first because a directory iterator promises no
    // order.
    EXPECT_EQ(leftovers, (std::vector<std::string>{"app", "m.json", "taken"}));

    // A run request that is not one is refused before anything is written.
    write_text(dir() / "req.json", "{}");
    // An object without any member is no run request, so this covers the `project` verb, which the
    // table leaves out.
    auto r0 = run_vede({"project", "req.json", "r0-out"}, dir());
    EXPECT_EQ(r0.exit_code, 1);
    EXPECT_FALSE(fs::exists(dir() / "r0-out"));
}

// An expected rule counts only if it says the same as the contract file it refers to in the
// commit. First a matching rule is taken and its findings are checked, then four mismatches are
// refused.
TEST_F(VedeCli, ExpectedRulesAreProvenAgainstCommittedContracts) {
    GitRepo repo(dir() / "app");
    write_sample_app(repo);
    // The one text serves twice, as the rule in the committed contract and as the rule in the
    // manifest, so the two agree unless a row changes one.
    std::string rule_body =
        R"({"comparison_scope":"OWNER_AND_INTERFACE_CONTRACT","id":"ui-calls","repository":"app","path_prefix":"ui/",)"
        R"("expected_owner":"APP_TEAM","allowed_target_owners":["APP_TEAM"],"declared_interfaces":["app::commands::save"],)"
        R"("forbidden_interfaces":["app::helper"],"trust_forbidden_interfaces":[]})";
    // The contract lies outside the scanned roots src and ui; it is reached through the rule's
    // reference. It must be committed before rule_with asks for the head, tree and blob.
    repo.write("contracts/rules.json", R"({"rules":[)" + rule_body + "]}");
    repo.commit("with contract");
    // Makes the manifest's list of one expected rule: the rule's body with its closing brace cut
    // off, then a `reference` to the contract at the current commit, then the brace again.
    auto rule_with = [&](const std::string& body, const std::string& pointer, std::string blob = "") {
        auto obj = body.substr(0, body.size() - 1);
        // An empty argument stands for the contract's true blob; the last row below passes another
        // file's instead.
        if (blob.empty()) blob = repo.blob("contracts/rules.json");
        return "[" + obj + R"(,"reference":{"repository":"app","revision":")" + repo.head() + R"(","tree":")" +
               repo.tree() + R"(","file":"contracts/rules.json","symbol":")" + pointer +
               R"(","start_line":1,"end_line":1,"discovery_method":"CONTRACT_INPUT","blob":")" + blob + R"("}}])";
    };
    write_text(dir() / "m.json", manifest_json(repo, "app", "APP_TEAM", R"(["src","ui"])",
                                               rule_with(rule_body, "JSON_POINTER:/rules/0")));
    auto run = run_vede({"snapshot", "m.json", "out"}, dir());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto snap = *vede::r1::read_snapshot(read_text(dir() / "out/vede-architecture-snapshot.json"));
    // A finding names its edge by id, so the edge is looked up to group the classes by interface
    // symbol. Each group is sorted because the order of the findings is not what is tested.
    std::map<std::string, std::vector<std::string>> by_symbol;
    for (const auto& f : snap.findings)
        by_symbol[snap.edges.at(f.edge_id).interface.symbol].push_back(f.classification);
    for (auto& [symbol, classes] : by_symbol) std::sort(classes.begin(), classes.end());
    // One call to the forbidden helper earns two findings: it is forbidden, and it is not among
    // the declared interfaces. The declared save command must have none, as any further key would
    // fail the comparison.
    EXPECT_EQ(by_symbol, (std::map<std::string, std::vector<std::string>>{
                             {"app::helper", {"AUTHORITY_BYPASS", "UNDECLARED_INTERFACE"}}}));
    for (const auto& [id, e] : snap.edges)
        if (e.from == "app:ui/app.js" && e.interface.symbol == "app::commands::save") {
            // The declared call is not merely without findings; its edge carries the state
            // Consistent.
            EXPECT_EQ(e.reconciliation_state, vede::r1::ReconciliationState::Consistent);
        }
    auto drift = read_text(dir() / "out/vede-architecture-drift.json");
    // The drift report is a file of its own and must hold as many findings as the snapshot does.
    EXPECT_EQ(vede::r1::read_findings(drift)->size(), snap.findings.size());

    // A real blob of the same commit but of another file, so the refusal is about the mismatch and
    // not about an id that git does not know.
    const std::string other_blob = repo.blob("src/main.rs");
    // The rows cover, in turn, a pointer to a rule that is not there, a symbol without the
    // JSON_POINTER: prefix, a rule that differs from the contract, and the wrong blob.
    struct Case {
        std::string body, pointer;
        std::string message;
        std::string blob = "";  // the contract's own when empty
    } cases[] = {
        {rule_body, "JSON_POINTER:/rules/1", "expected rule pointer missing"},
        {rule_body, "/rules/0", "expected rule requires exact JSON pointer"},
        {[&] {
             auto b = rule_body;
             // The 12 characters replaced are the list ["APP_TEAM"] of allowed_target_owners;
             // expected_owner has no bracket and does not match. The manifest's rule now allows an
             // owner that the committed one does not.
             b.replace(b.find(R"(["APP_TEAM"])"), 12, R"(["APP_TEAM","OTHER"])");
             return b;
         }(),
         "JSON_POINTER:/rules/0", "expected rule semantics do not match the referenced contract"},
        // A blob that is not the contract's at the commit names the one that is.
        {rule_body, "JSON_POINTER:/rules/0",
         "contract blob mismatch: the expected rule ui-calls names the blob \"" + other_blob +
             "\" of contracts/rules.json, which is " + repo.blob("contracts/rules.json") + " at commit " + repo.head() +
             " (git rev-parse " + repo.head() + ":contracts/rules.json); name that blob",
         other_blob},
    };
    int n = 0;
    for (const auto& c : cases) {
        write_text(dir() / "m.json",
                   manifest_json(repo, "app", "APP_TEAM", R"(["src","ui"])", rule_with(c.body, c.pointer, c.blob)));
        // A root for each row, so that a folder left by one could not be mistaken for the result
        // of the next.
        std::string out = "refused" + std::to_string(n++);
        expect_refusal(run_vede({"snapshot", "m.json", out}, dir()), "INVALID_PROVENANCE", c.message);
        EXPECT_FALSE(fs::exists(dir() / out));
    }
}

// The accepted path: an export with a navigation document, checked for its files and for how text
// from the document appears in the pages. After that come extra members and a start link with a
// fragment, both refused.
TEST_F(VedeCli, ExportNavigationWritesTheLinkedSet) {
    auto repo = sample_repo();
    const auto [snap, nav] = navigated_snapshot(repo);
    // The helper reports with EXPECT and cannot stop the test itself. After a failure there the
    // snapshot or the source may be missing, so going on would only add misleading failures.
    if (HasFailure()) return;
    write_text(dir() / "nav.json", nav("guide.html"));
    auto run = run_vede({"export-navigation", "out/vede-architecture-snapshot.json", "nav.json", "linked"}, dir());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto doc = parse(run.out);
    // The two functions of the document, save-note and sync.
    EXPECT_EQ(doc.get("function_entries")->as_uint(), 2u);
    EXPECT_EQ(doc.get("validation")->as_string(), "COMMITTED_SOURCE_RECONSTRUCTION");
    auto files = folder(dir() / "linked");
    // The nine files of a plain snapshot and function-code-links.json.
    EXPECT_EQ(files.size(), 10u);
    // The document is written back in the pretty form of what was read, not as a copy of the
    // input's bytes.
    EXPECT_EQ(files["function-code-links.json"], *json::to_pretty(*vede::r1::viewer::read_navigation(nav("guide.html"))));
    const auto& html = files["vede-architecture-viewer.html"];
    // The title's closing tag must not appear as written anywhere in the page. The next check
    // finds it in escaped form, which shows that it was not simply dropped.
    EXPECT_EQ(html.find("</script><b>"), std::string::npos);
    EXPECT_NE(html.find("Notes app \\u003c/script\\u003e"), std::string::npos);
    // The same document is also listed as HTML, where the label needs entities instead of JSON
    // escapes.
    EXPECT_NE(html.find("<summary>Save a note &amp; &quot;more&quot;</summary>"), std::string::npos);
    // Any placeholder left unfilled would still carry this prefix.
    EXPECT_EQ(html.find("__VEDE_"), std::string::npos);
    // The public pages are made without the navigation document, so a function id must not appear
    // there. The next line looks for the owner's name, which the model replaces.
    EXPECT_EQ(files["vede-public-safe-viewer.html"].find("save-note"), std::string::npos);
    EXPECT_EQ(files["vede-public-safe-data.json"].find("APP_TEAM"), std::string::npos);

    // Each of the four records refuses a member it does not name.
    for (const auto& [from, to, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {R"("title")", R"("note":0,"title")", "extra.json: unknown field `note`, expected one of `schema`, `snapshot_id`"},
             {R"("scope_note")", R"("owner":"x","scope_note")", "extra.json: unknown field `owner`, expected one of `id`, `label`"},
             {R"("rationale")", R"("weight":1,"rationale")", "extra.json: unknown field `weight`, expected one of `node_id`"},
             {R"("kind":"DOCUMENTATION")", R"("kind":"DOCUMENTATION","size":1)",
              "extra.json: unknown field `size`, expected one of `label`, `href`, `kind`, `scope`"}}) {
        std::string text = nav("guide.html");
        // Puts one unknown member in front of a known one, in the document itself, a function, a
        // target and a reference in turn. The message lists the members of that record, which
        // tells them apart.
        text.replace(text.find(from), from.size(), to);
        write_text(dir() / "extra.json", text);
        expect_read_refusal(
            run_vede({"export-navigation", "out/vede-architecture-snapshot.json", "extra.json", "never"}, dir()), message);
    }

    // The same document with one change, a fragment in its start link. The file name stands
    // between the fixed words and the details, where the command line puts it.
    write_text(dir() / "bad.json", nav("guide.html#top"));
    expect_refusal(run_vede({"export-navigation", "out/vede-architecture-snapshot.json", "bad.json", "never"}, dir()),
                   "INVALID_PROVENANCE",
                   "navigation snapshot, node or local link mismatch: bad.json: `start_here_href` \"guide.html#top\" "
                   "holds a fragment (#); name the page alone, the viewers add #function-ID to it");
    EXPECT_FALSE(fs::exists(dir() / "never"));
}

// A navigation document the snapshot does not take is refused with the
// file, the message a caller matches on, then the member and the rule it broke.
TEST_F(VedeCli, ExportNavigationRefusalsNameTheMemberAndTheRule) {
    auto repo = sample_repo();
    const auto [snap, nav] = navigated_snapshot(repo);
    if (HasFailure()) return;
    // The four messages of the viewer's validation, each with the colon that follows it. They are
    // spelled out here so that a change of wording there is noticed.
    const std::string E1 = "navigation target lacks exact snapshot source provenance: ";
    const std::string E2 = "invalid navigation function coverage or reference: ";
    const std::string E3 = "navigation snapshot, node or local link mismatch: ";
    const std::string E4 = "unknown navigation node: ";
    // The fixed words first, then the file, then what in it is wrong.
    struct Case {
        // `from` is replaced by `to` in the good document. `fixed` and `found` are the parts of
        // the message before and after the file name; `found` may stop early.
        std::string name, from, to, fixed, found;
    };
    // Most rows break a single rule. The changed status hits "sync", since the first function has
    // another one, and that is why the message speaks of no target.
    const Case cases[] = {
        {"another schema", "quenvale.code-navigation.v1", "quenvale.code-navigation.v2",
         E3, "`schema` is \"quenvale.code-navigation.v2\", not \"quenvale.code-navigation.v1\""},
        {"another snapshot", snap.snapshot_id, "sha256:0",
         E3, "`snapshot_id` is \"sha256:0\", not the snapshot's \"" + snap.snapshot_id + "\"; take it from the snapshot"},
        {"a preferred node the snapshot lacks", R"("preferred_node_id":"app:src/commands.rs")",
         R"("preferred_node_id":"app:src/gone.rs")",
         E3, "`preferred_node_id` \"app:src/gone.rs\" is no node of the snapshot; name one of the keys of its `nodes`"},
        {"a start link with a fragment", R"("start_here_href":"guide.html")", R"("start_here_href":"guide.html#top")",
         E3, "`start_here_href` \"guide.html#top\" holds a fragment (#); name the page alone, the viewers add "
             "#function-ID to it"},
        {"a start link from /", R"("start_here_href":"guide.html")", R"("start_here_href":"/guide.html")",
         E3, "`start_here_href` \"/guide.html\" is not a local link: a relative reference (no \":\", not beginning "
             "with \"/\") or a file:/// URL, with no control character or backslash"},
        {"a repository root on another host", R"("app":"file:///)", R"("app":"file://host/)",
         E3, "`repository_roots` \"app\" is \"file://host/"},
        {"a reference on the web", "docs/a.html#part-2", "http://example.com/a.html",
         E2, "function \"save-note\": the `href` \"http://example.com/a.html\" of its reference \"Guide\" is not a "
             "local link"},
        {"a reference of another kind", R"("kind":"DOCUMENTATION")", R"("kind":"WIKI")",
         E2, "function \"save-note\": the `kind` \"WIKI\" of its reference \"Guide\" is none of TEST_SOURCE, "
             "DOCUMENTATION and RETAINED_EVIDENCE"},
        {"an upper-case function id", R"("id":"save-note")", R"("id":"Save-Note")",
         E2, "function `id` \"Save-Note\" is not one or more lower-case letters, digits and \"-\""},
        {"a status of its own", R"("status":"FUTURE_REQUIREMENT")", R"("status":"DONE")",
         E2, "function \"sync\": its `status` \"DONE\" with no target; PARTIAL_SOURCE_MAPPING takes at least one "
             "target, UNMAPPED_IN_BASELINE and FUTURE_REQUIREMENT none"},
        {"an empty definition", R"("definition":"Later")", R"("definition":"")",
         E2, "function \"sync\": its `definition` is empty"},
        {"a target the snapshot lacks", R"("node_id":"app:src/commands.rs")", R"("node_id":"app:src/gone.rs")",
         E4, "function \"save-note\": its target \"app:src/gone.rs\" is no node of the snapshot"},
        {"a target without its rationale", R"("rationale":"the command")", R"("rationale":"")",
         E1, "function \"save-note\": its target \"app:src/commands.rs\" has an empty `rationale`"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = nav("guide.html");
        // Stops the test if the fixture's wording has moved on; otherwise the replacement below
        // would throw and name no row.
        ASSERT_NE(text.find(c.from), std::string::npos);
        text.replace(text.find(c.from), c.from.size(), c.to);
        // A file name for each row, so the message must name the file really given and not a fixed
        // one.
        const std::string file = "refused-" + std::to_string(++n) + ".json";
        write_text(dir() / file, text);
        auto r = run_vede({"export-navigation", "out/vede-architecture-snapshot.json", file, "never"}, dir());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        auto doc = parse(r.err);
        ASSERT_TRUE(doc.is_object()) << r.err;
        EXPECT_EQ(doc.get("error_code")->as_string(), "INVALID_PROVENANCE");
        // Fixed words, file, then what was found. The order matters to callers that match on how
        // the message starts.
        EXPECT_TRUE(doc.get("message")->as_string().starts_with(c.fixed + file + ": " + c.found)) << r.err;
        EXPECT_FALSE(fs::exists(dir() / "never"));
    }
}

// A retained baseline folder made from an export, with the recorded results.
void make_baseline(const fs::path& export_dir, const fs::path& root, const fs::path& baseline_file,
                   const vede::r1::ArchitectureSnapshot& snap) {
    // Makes the root as well as its folder `runs`. The exported files go directly into the root,
    // the recorded results into `runs`.
    fs::create_directories(root / "runs");
    // Maps the role a baseline gives a file to the file's name. These nine come from the export;
    // eight more roles are added below, once their files are written.
    std::map<std::string, std::string> files{
        {"input_manifest", "vede-input-manifest.json"},       {"snapshot", "vede-architecture-snapshot.json"},
        {"projection_snapshot", "vede-projection-snapshot.json"}, {"projection_authority", "vede-projection-authority.json"},
        {"projection_drift", "vede-projection-drift.json"},   {"drift_report", "vede-architecture-drift.json"},
        {"engineering_viewer", "vede-architecture-viewer.html"}, {"public_safe_viewer", "vede-public-safe-viewer.html"},
        {"public_safe_data", "vede-public-safe-data.json"}};
    for (const auto& [role, name] : files) fs::copy_file(export_dir / name, root / name);
    // Imitates a GoogleTest log with one "OK" line for each of the 13 names, which is the number
    // the closing line states. A name added to the list needs that number changed too.
    std::string r1_log = "[==========] Running\n";
    for (auto t : {"neg_001_002_013_014_unproven_missing_revision_proposed_and_llm_are_rejected",
                   "neg_003_direct_canonical_binding_bypass", "neg_004_owner_mismatch",
                   "neg_005_006_undeclared_and_trust_boundary", "neg_007_evidence_revision_mismatch_is_stale",
                   "neg_008_layout_fields_rejected_and_projection_order_cannot_mutate_ir",
                   "neg_009_public_data_removes_sensitive_provenance_before_render",
                   "neg_010_labels_cannot_close_json_script_element", "neg_011_changed_tree_cannot_reuse_old_revision",
                   "neg_012_duplicate_fact_merges_provenance_without_double_edge",
                   "valid_source_revision_and_authority_path_stays_consistent",
                   "tauri_registered_wrapper_call_binds_frontend_registration_and_backend",
                   "owner_only_consistency_cannot_become_authority_consistency"})
        r1_log += std::string("[       OK ] VedeR1.") + t + " (3 ms)\n";
    r1_log += "[  PASSED  ] 13 tests.\n";
    write_text(root / "runs/r0.log", "[  PASSED  ] 40 tests.\n");
    write_text(root / "runs/r1.log", r1_log);
    std::string cases = R"({"cases":{)";
    // Writes the keys VEDE-NEG-001 to VEDE-NEG-014: numbers below 10 get one more zero, so 9 gives
    // 009 and 10 gives 010. A comma goes before each entry but the first.
    for (int i = 1; i <= 14; ++i) cases += (i > 1 ? "," : "") + std::string(R"("VEDE-NEG-0)") + (i < 10 ? "0" : "") + std::to_string(i) + R"(":"PASS")";
    write_text(root / "runs/negative.json", cases + "}}");
    // Id and edge count are taken from the snapshot, which this record has to match; a later row
    // changes the id to see it refused.
    write_text(root / "runs/scan.json", R"({"snapshot_id":")" + snap.snapshot_id + R"(","material_edge_count":)" +
                                            std::to_string(snap.edges.size()) + "}");
    write_text(root / "runs/cross.json", R"({"snapshot_id":")" + snap.snapshot_id + R"(","status":"COMPLETE","samples":[1]})");
    // Each entry ends in a comma, so the text is complete only with the members added after the
    // loop.
    std::string browser = "{";
    for (auto c : {"overview", "drilldown", "back", "breadcrumb", "node_card", "edge_card", "search", "finding_filter",
                   "projection_switch", "two_layouts", "file_url_open"})
        browser += std::string("\"") + c + "\":\"PASS\",";
    browser += R"("external_request_count":0,"executed_injected_script_count":0,"network_blocked":true,"embedded_data_unchanged":true,"page_errors":[]})";
    // One text serves the browser result and both injection results.
    for (auto n : {"browser", "inj-eng", "inj-pub"}) write_text(root / "runs" / (std::string(n) + ".json"), browser);
    // "runs/./cross.json" has a "." step in the middle and must be accepted. The test that uses
    // this baseline refuses the same step at the beginning of a path.
    files.insert({{"r0_regression", "runs/r0.log"}, {"r1_regression", "runs/r1.log"}, {"negative_result", "runs/negative.json"},
                  {"real_scan_result", "runs/scan.json"}, {"selected_cross_check", "runs/./cross.json"},
                  {"browser_result", "runs/browser.json"}, {"injection_engineering_result", "runs/inj-eng.json"},
                  {"injection_public_result", "runs/inj-pub.json"}});
    std::string artifacts;
    // Runs after all files are written, because each digest is taken from the file on disk.
    for (const auto& [role, name] : files) {
        artifacts += (artifacts.empty() ? "" : ",") + std::string("\"") + role + R"(":{"file":")" + name + R"(","sha256":")" +
                     headless::util::sha256_hex(read_text(root / name)) + "\"}";
    }
    // The baseline itself is written where the caller says, here beside the evidence folder and
    // not in it. The predecessor and the creation time are fixed texts.
    write_text(baseline_file, R"({"schema":"vede-architecture-baseline.r1","baseline_id":"QUENVALE_VEDE_ARCHITECTURE_BASELINE_R1",)"
                              R"("predecessor":"none-before","source_revision_set":)" +
                                  *json::to_compact(snap.revision_set) + R"(,"artifacts":{)" + artifacts +
                                  R"(},"created_at":"2026-12-17T00:00:00Z"})");
}

// The folders an export makes for a new root are made as any folder a
// person makes, 0777 less the umask; the root and its files are private
// whatever the umask. A folder that was there keeps its mode.
TEST_F(VedeCli, FoldersMadeForANewRootTakeTheUmask) {
    auto repo = sample_repo();
    write_text(dir() / "m.json", manifest_json(repo, "app", "APP_TEAM"));
    ASSERT_EQ(run_vede({"snapshot", "m.json", "first"}, dir()).exit_code, 0);
    auto snap = *vede::r1::read_snapshot(read_text(dir() / "first/vede-architecture-snapshot.json"));
    // The smallest document that is accepted: no functions and no repository roots, but this
    // snapshot's id and a preferred node that it holds.
    write_text(dir() / "nav.json", R"({"schema":"quenvale.code-navigation.v1","snapshot_id":")" + snap.snapshot_id +
                                       R"(","title":"t","scope":"s","limitations":[],"start_here_href":"guide.html",)"
                                       R"("preferred_node_id":"app:src/commands.rs","repository_roots":{},"functions":[]})");
    // Masks with 07777, not 0777, so a set-user, set-group or sticky bit would also show up as a
    // difference.
    const auto mode_of = [](const fs::path& p) {
        struct stat st{};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return unsigned(st.st_mode & 07777);
    };
    // Two masks for each of the verbs that make a root. They give parents of 0755, 0700, 0750 and
    // 0775 in the order of the rows.
    struct Case {
        mode_t mask;
        std::vector<std::string> verb;
    } cases[] = {
        {022, {"snapshot", "m.json"}},
        {077, {"snapshot", "m.json"}},
        {027, {"export-navigation", "first/vede-architecture-snapshot.json", "nav.json"}},
        {002, {"export-navigation", "first/vede-architecture-snapshot.json", "nav.json"}},
    };
    fs::create_directory(dir() / "kept");
    // None of the masks in the table yields 0751, so a program that set this folder's mode afresh
    // would be noticed.
    fs::permissions(dir() / "kept", fs::perms(0751));
    int n = 0;
    for (const Case& c : cases) {
        // Two levels are missing above the root, and the names hold spaces.
        const fs::path made = dir() / ("made " + std::to_string(++n));
        const fs::path root = made / "a b" / "out";
        std::vector<std::string> args = c.verb;
        args.push_back(root.string());
        // The program inherits the mask from this process. The old one is put back straight after
        // the run and before any ASSERT, which would leave the test with the mask still changed.
        const mode_t before = ::umask(c.mask);
        auto run = run_vede(args, dir());
        ::umask(before);
        ASSERT_EQ(run.exit_code, 0) << c.verb[0] << ": " << run.err;
        // Both new parents follow the mask, for instance 0777 less 027 is 0750, while the root
        // below them stays at 0700 for every mask.
        for (const fs::path& folder : {made, made / "a b"})
            EXPECT_EQ(mode_of(folder), 0777u & ~unsigned(c.mask)) << c.verb[0] << " " << folder;
        EXPECT_EQ(mode_of(root), 0700u) << c.verb[0];
        for (const auto& e : fs::directory_iterator(root)) EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();

        const mode_t again = ::umask(c.mask);
        // A second root, made in a folder that is already there. The numbered name keeps each
        // round's root new, as an existing one would be refused.
        auto beside = run_vede({"snapshot", "m.json", (dir() / "kept" / ("out" + std::to_string(n))).string()}, dir());
        ::umask(again);
        ASSERT_EQ(beside.exit_code, 0) << beside.err;
        EXPECT_EQ(mode_of(dir() / "kept"), 0751u);
    }
}

// Builds a complete baseline, sees it accepted, then spoils one thing at a time: a path, a role, a
// member or the contents of a retained file.
TEST_F(VedeCli, ValidateBaselineChecksEveryRetainedFile) {
    auto repo = sample_repo();
    write_text(dir() / "m.json", manifest_json(repo, "app", "APP_TEAM"));
    ASSERT_EQ(run_vede({"snapshot", "m.json", "out"}, dir()).exit_code, 0);
    auto snap = *vede::r1::read_snapshot(read_text(dir() / "out/vede-architecture-snapshot.json"));
    make_baseline(dir() / "out", dir() / "evidence", dir() / "baseline.json", snap);

    // Proves that the untouched baseline passes, so each refusal further down is due to its own
    // change.
    auto ok = run_vede({"validate-baseline", "baseline.json", "evidence"}, dir());
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out, "VEDE_R1_BASELINE_INTEGRITY_VALIDATED; PRODUCT_RELEASE_AUTHORITY=NONE\n");

    auto baseline_text = read_text(dir() / "baseline.json");
    // Replaces the first occurrence of `from` in a fresh copy of the baseline and validates that
    // copy against the same evidence folder. Edits therefore do not pile up from call to call.
    auto retarget = [&](const std::string& from, const std::string& to) {
        auto s = baseline_text;
        s.replace(s.find(from), from.size(), to);
        write_text(dir() / "edited.json", s);
        return run_vede({"validate-baseline", "edited.json", "evidence"}, dir());
    };
    // A path that is no path of plain names inside the root names its role,
    // the file and the rule.
    const std::string escape_rule =
        "\", and a baseline names each file by a path of plain names inside its root: not absolute, not beginning "
        "with a \".\" step, with no \"..\" step; name it from the root (evidence) down";
    // The last path would lead back to the right file, yet it is refused: the rule is about how
    // the path is written, not where it ends.
    for (std::string file : {"../out/vede-input-manifest.json", "./runs/r0.log", "/etc/hostname", "runs/../runs/r0.log"})
        expect_refusal(retarget("\"runs/r0.log\"", "\"" + file + "\""), "INVALID_PROVENANCE",
                       "baseline path escape: the artifact r0_regression names \"" + file + escape_rule);
    // A symbolic link that leaves the root, and a folder.
    write_text(dir() / "outside.log", "[  PASSED  ] 1 tests.\n");
    // The name is a plain path inside the root, so it passes the rule above, and the refusal must
    // come from following the link. The digest in the baseline is still that of r0.log, which
    // shows that the location is judged before the contents.
    fs::create_symlink(dir() / "outside.log", dir() / "evidence/runs/link.log");
    // The messages give resolved paths, so the expected text is resolved in the same way, in case
    // the temporary folder is itself reached through a link.
    const std::string root = fs::canonical(dir() / "evidence").string();
    expect_refusal(retarget("\"runs/r0.log\"", "\"runs/link.log\""), "INVALID_PROVENANCE",
                   "baseline artifact outside root: the artifact r0_regression names \"runs/link.log\", which resolves "
                   "to " + fs::canonical(dir() / "outside.log").string() + ", outside the root " + root +
                       "; put the file itself inside the root and name it there");
    expect_refusal(retarget("\"runs/r0.log\"", "\"runs\""), "INVALID_PROVENANCE",
                   "baseline artifact outside root: the artifact r0_regression names \"runs\", which is no regular "
                   "file (" + root + "/runs); name the file itself");
    expect_refusal(retarget("QUENVALE_VEDE_ARCHITECTURE_BASELINE_R1", "OTHER"), "INVALID_PROVENANCE",
                   "baseline identity omitted");
    // Renaming the key takes the role away; the refusal names the one that is missing.
    expect_refusal(retarget("\"projection_drift\"", "\"projection_drift_renamed\""), "INVALID_PROVENANCE",
                   "missing baseline role projection_drift");
    // The baseline and each artifact name all their members.
    expect_read_refusal(retarget("\"created_at\"", "\"note\":1,\"created_at\""),
                        "edited.json: unknown field `note`, expected one of `schema`, `baseline_id`, `predecessor`");
    // Lands in the first artifact listed. Its record has just two members, so the message reads
    // "`file` or `sha256`" instead of a list.
    expect_read_refusal(retarget("\"sha256\"", "\"size\":3,\"sha256\""), "edited.json: unknown field `size`, expected `file` or `sha256`");

    // A changed file with its digest updated is still caught, and named
    // with its role and the way on.
    const std::string way_on = " is not what the baseline's snapshot gives; copy it again from the folder vandr-vede "
                               "wrote that snapshot to, and record its digest in the baseline";
    // Still a well-formed projection, with one node fewer. The file can be read, and the refusal
    // has to come from comparing it with what the snapshot gives.
    auto projection = *vede::r1::read_projection(read_text(dir() / "evidence/vede-projection-authority.json"));
    projection.nodes.erase(projection.nodes.begin());
    // The retained snapshot edited: its refusal names it after the fixed words.
    auto edited = snap;
    // Left without a new digest on purpose; the message below states both the id it carries and
    // the digest of what it now holds.
    edited.limitations.push_back("reviewed by hand");
    const std::string edited_text = *json::to_pretty(edited);
    // `change` gets the file's present text and returns the new one; `message` is the full refusal
    // expected for it.
    struct Changed {
        const char* file;
        std::function<std::string(std::string)> change;
        std::string message;
    } changes[] = {
        {"vede-architecture-snapshot.json", [&](std::string) { return edited_text; },
         "snapshot digest mismatch: evidence/vede-architecture-snapshot.json: its `snapshot_id` is \"" +
             snap.snapshot_id + "\", but what it holds has the digest \"" + *edited.semantic_digest() +
             "\"; it was changed after vandr-vede wrote it; " + std::string(vede::r1::TAKE_A_NEW_SNAPSHOT)},
        {"vede-architecture-viewer.html",
         [](std::string text) {
             // Alters just the last character. A space becomes a tab and anything else a space, so
             // the text differs whatever it ended in.
             text.back() = text.back() == ' ' ? '\t' : ' ';
             return text;
         },
         "baseline viewer differs from Rust rendering: engineering_viewer (evidence/vede-architecture-viewer.html)" +
             way_on},
        {"vede-projection-authority.json", [&](std::string) { return *json::to_pretty(projection); },
         "baseline projection mismatch: projection_authority (evidence/vede-projection-authority.json)" + way_on},
        {"vede-architecture-drift.json",
         [](std::string) {
             // A single finding with nothing but its classification: readable as a report, but not
             // the report of this snapshot.
             vede::r1::FindingReference added;
             added.classification = "OWNER_MISMATCH";
             return *json::to_pretty(std::vector{added});
         },
         "drift report differs from snapshot: drift_report (evidence/vede-architecture-drift.json)" + way_on},
        {"runs/scan.json",
         [&](std::string) { return R"({"snapshot_id":"sha256:0","material_edge_count":)" + std::to_string(snap.edges.size()) + "}"; },
         "real scan result does not match snapshot: real_scan_result (evidence/runs/scan.json) must name its "
         "`snapshot_id` " + snap.snapshot_id + " and its `material_edge_count` " + std::to_string(snap.edges.size()) +
             " (evidence/vede-architecture-snapshot.json); record the scan of that snapshot"},
    };
    for (const Changed& c : changes) {
        SCOPED_TRACE(c.file);
        const fs::path file = dir() / "evidence" / c.file;
        const std::string before = read_text(file);
        const std::string after = c.change(before);
        // A change that left the text as it was would make the refusal below meaningless.
        ASSERT_NE(after, before);
        write_text(file, after);
        // The baseline is given the new digest as well. Otherwise the digest check could refuse
        // the file first and the comparison of its contents would not be reached.
        expect_refusal(retarget(headless::util::sha256_hex(before), headless::util::sha256_hex(after)),
                       "INVALID_PROVENANCE", c.message);
        // Puts the file back, so the next row meets evidence with one changed file and not two.
        write_text(file, before);
    }
}

// A result that could not be written never ends in success: with standard
// output full or closed every verb fails with the failure document that says
// so, whatever it wrote besides.
TEST_F(VedeCli, AResultThatCannotBeWrittenFails) {
    auto repo = sample_repo();
    auto manifest = write_manifest("m.json", manifest_json(repo, "app", "APP_TEAM"));
    ASSERT_EQ(run_vede({"snapshot", manifest.string(), (dir() / "first").string()}, dir()).exit_code, 0);
    const std::string snapshot = (dir() / "first/vede-architecture-snapshot.json").string();
    const std::string vede = (fs::path(VANDR_BIN_DIR) / "vandr-vede").string();
    // The folder name "second" is a placeholder: the loop replaces it before each snapshot run.
    const std::vector<std::vector<std::string>> verbs = {
        {"snapshot", manifest.string(), (dir() / "second").string()},
        {"validate-snapshot", snapshot},
        {"compare", snapshot, snapshot},
    };
    int n = 0;
    // Takes each verb by copy, since the root in it is changed below.
    for (auto verb : verbs) {
        for (auto how : {test_support::BrokenOutput::Full, test_support::BrokenOutput::Closed}) {
            // A new root for each run. The program may have written its files before the output
            // failed, and an existing root would be refused with another message.
            if (verb[0] == "snapshot") verb[2] = (dir() / ("out-" + std::to_string(++n))).string();
            std::vector<std::string> argv{vede};
            argv.insert(argv.end(), verb.begin(), verb.end());
            auto r = test_support::run_with_broken_output(argv, how, platform::process::fixed_environment());
            SCOPED_TRACE(verb[0]);
            // The output is given as empty because there is none to read here; what counts is the
            // exit status and the failure document on standard error.
            expect_refusal({r.exit_status, "", r.err}, "PROJECTION_FAILURE",
                           how == test_support::BrokenOutput::Full
                               ? "standard output could not be written: No space left on device (os error 28)"
                               : "standard output could not be written: it is closed");
        }
    }
}

// With no git in any absolute folder of PATH (a cron job's, or one of
// relative entries only), every verb that reads the repository says so.
TEST_F(VedeCli, NoGitOnThePathIsSaidAsSuch) {
    auto repo = sample_repo();
    auto manifest = write_manifest("m.json", manifest_json(repo, "app", "APP_TEAM"));
    // The first PATH is absolute but leads nowhere, the second has relative entries only. Neither
    // may be answered with a git found in the working folder or elsewhere.
    for (const char* path : {"PATH=/nonexistent", "PATH=bin:."}) {
        SCOPED_TRACE(path);
        // The environment passed is the whole one, so no other PATH takes part. The repository and
        // the manifest were made before, with the test's own.
        auto r = run_program(fs::path(VANDR_BIN_DIR) / "vandr-vede", {"snapshot", manifest.string(), "out"}, dir(),
                             {path, "LANG=C.UTF-8"});
        expect_refusal(r, "INVALID_PROVENANCE",
                       "git not found: no absolute folder on PATH holds an executable git; install git or put its "
                       "folder on PATH");
        EXPECT_FALSE(fs::exists(dir() / "out"));
    }
}

TEST(BoundedGitRead, AHungGitIsStoppedAndReported) {
    TempDir tmp;
    auto script = tmp.path() / "git";
    // exec makes the sleep take the place of the shell, so the process that was started is the one
    // that hangs and no child is left behind when it is stopped.
    write_text(script, "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(script, fs::perms::owner_all);
    vede::r1::discovery::GitAccess git{script, std::chrono::milliseconds(300)};
    auto start = std::chrono::steady_clock::now();
    auto r = vede::r1::discovery::bounded_git_read(git, tmp.path().string(), {"rev-parse", "HEAD"});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("bounded git read failed: ")) << r.error().message;
    EXPECT_EQ(r.error().code, vede::model::VedeErrorCode::InvalidProvenance);
    // Wide enough for a slow machine with a time-out of 300 ms, yet far less than the 60 seconds
    // of the sleep, so waiting for the script to end would fail here.
    EXPECT_LT(took, std::chrono::seconds(20));
}

// The blobs of a tree come through one `git cat-file --batch`: a git that
// stops answering there is stopped at the time-out, and one that fails there
// in any other way is asked again blob by blob, so the snapshot is the same.
TEST(BlobReads, OneGitAnswersEveryBlobAndOneThatFailsIsAskedAgainAlone) {
    TempDir tmp;
    GitRepo repo(tmp.path() / "app");
    write_sample_app(repo);
    // Thirty more files, each calling the next, with the last calling the first: (29 + 1) % 30 is
    // 0. They make the batch large enough for one git per blob to show up plainly in the count.
    for (int i = 0; i < 30; ++i)
        repo.write("src/m" + std::to_string(i) + ".rs",
                   "pub fn f() { crate::m" + std::to_string((i + 1) % 30) + "::f(); let _ = std::fs::read(\"x\"); }\n");
    repo.commit("first");
    auto manifest = vede::r1::read_input_manifest(manifest_json(repo, "app", "APP_TEAM"));
    ASSERT_TRUE(manifest);
    // The result with the real git, against which the snapshots of the rows below are measured.
    auto plain = vede::r1::discovery::discover(*manifest, vede::r1::discovery::GitAccess::system());
    ASSERT_TRUE(plain) << plain.error().message;

    const std::string git = platform::process::find_program("git")->string();
    struct Case {
        const char* name;
        const char* batch;  // what the batch does instead of answering, empty: it answers
        bool times_out;
    } cases[] = {
        {"answers", "", false},
        {"never answers", "exec sleep 300", true},
        {"will not start", "exit 1", false},
        {"knows no blob", "while read id; do echo \"$id missing\"; done; exit 0", false},
        {"ends after one answer", "read id; echo \"$id\" | \"$GIT\" \"$@\"; exit 0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The address of the row less that of the array is its index, so each row has a folder
        // with its own script and its own log.
        const fs::path dir = tmp.path() / std::to_string(&c - cases);
        fs::create_directories(dir);
        const fs::path script = dir / "git", log = dir / "started";
        // The script writes its arguments to the log and, for a batch read, runs the row's
        // commands. If these do not exit, it goes on to the real git, as it does for every other
        // call; ":" does nothing and so lets the batch be answered as usual.
        write_text(script, "#!/bin/sh\nGIT=" + git + "\necho \"$*\" >> " + log.string() +
                               "\ncase \"$*\" in *\"cat-file --batch\"*) " + (*c.batch ? c.batch : ":") +
                               ";; esac\nexec \"$GIT\" \"$@\"\n");
        fs::permissions(script, fs::perms::owner_all);
        // Five seconds, which the message for the hanging batch gives as 5000 ms.
        vede::r1::discovery::GitAccess access{script, std::chrono::seconds(5)};
        auto snap = vede::r1::discovery::discover(*manifest, access);
        std::istringstream started(read_text(log));
        std::size_t starts = 0, alone = 0;
        // The log has one line for each git started. `starts` counts them all, `alone` those that
        // read a single blob.
        for (std::string line; std::getline(started, line); ++starts)
            if (line.find("cat-file blob") != std::string::npos) ++alone;
        // A time-out is the one failure that is not tried again: discovery ends, and there is no
        // snapshot to compare.
        if (c.times_out) {
            ASSERT_FALSE(snap);
            EXPECT_EQ(snap.error().message, "bounded git read failed: no answer within 5000 ms; git was stopped");
            continue;
        }
        ASSERT_TRUE(snap) << snap.error().message;
        // However the blobs were obtained, the snapshot must have the same id.
        EXPECT_EQ(snap->snapshot_id, plain->snapshot_id);
        if (*c.batch == '\0') {
            // The filter listing, the tree, the listing, one batch for the
            // folders' trees and one for 35 blobs.
            EXPECT_EQ(starts, 5u);
            // With the batch answered, no blob may be read a second time on its own.
            EXPECT_EQ(alone, 0u);
        } else {
            // In the failing rows at least one blob was asked for singly, so the equal snapshot
            // above came by way of the second attempt.
            EXPECT_GT(alone, 0u);
        }
    }
}

}  // namespace
