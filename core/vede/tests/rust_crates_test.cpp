// The Rust walker on code nobody here wrote: every .rs file of the Rust crates
// scripts/setup.sh installs for cargo (Debian's librust-*-dev, under
// /usr/share/cargo/registry). A file the walker refuses must be one rustc
// refuses too; rustc, the setup's own compiler, is asked only about those.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "vede/r1/discovery.hpp"
#include "vede/r1/records.hpp"
#include "vede_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vede::r1::discovery;
using vede_test::read_text;
using vede_test::source_file;

const fs::path kRegistry = "/usr/share/cargo/registry";
const fs::path kRustc = "/usr/bin/rustc";

// The edition a crate is written in, as its Cargo.toml names it (2015 when
// it names none, as cargo reads it).
std::string edition_of(const fs::path& crate) {
    const std::string manifest = read_text(crate / "Cargo.toml");
    std::size_t at = 0;
    while ((at = manifest.find("edition", at)) != std::string::npos) {
        const bool line_start = at == 0 || manifest[at - 1] == '\n';
        const auto quote = manifest.find('"', at);
        const auto eol = manifest.find('\n', at);
        if (line_start && quote != std::string::npos && quote < eol) return manifest.substr(quote + 1, 4);
        ++at;
    }
    return "2015";
}

// Whether rustc's parser reads the file as a module of a crate of this
// edition. Only the parser runs (-Z parse-crate-root-only, which a stable
// compiler takes under RUSTC_BOOTSTRAP): out-of-line modules are not opened,
// nothing is expanded or type-checked.
bool rustc_parses(const fs::path& file, const std::string& edition, const fs::path& cwd) {
    auto env = platform::process::fixed_environment();
    env.emplace_back("RUSTC_BOOTSTRAP=1");
    auto r = vede_test::run_program(kRustc, {"-Zparse-crate-root-only", "--edition", edition, file.string()}, cwd, env);
    return r.exit_code == 0;
}

struct CrateFile {
    fs::path path;
    fs::path crate;
};

std::vector<CrateFile> crate_files() {
    std::vector<CrateFile> out;
    for (const auto& crate : fs::directory_iterator(kRegistry)) {
        if (!crate.is_directory()) continue;
        for (auto it = fs::recursive_directory_iterator(crate.path(), fs::directory_options::follow_directory_symlink);
             it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file() && it->path().extension() == ".rs") out.push_back({it->path(), crate.path()});
    }
    std::sort(out.begin(), out.end(), [](const CrateFile& a, const CrateFile& b) { return a.path < b.path; });
    return out;
}

TEST(RustCrates, EveryFileRustcParsesIsWalked) {
    ASSERT_TRUE(fs::is_directory(kRegistry)) << "scripts/setup.sh installs the crates";
    ASSERT_TRUE(fs::exists(kRustc)) << "scripts/setup.sh installs rustc-web";
    vede_test::TempDir tmp;
    // The oracle tells the two apart, so a compiler that cannot run fails here.
    vede_test::write_text(tmp.path() / "good.rs", "fn f() { let x = try!(g()); }\n");
    vede_test::write_text(tmp.path() / "bad.rs", "fn f( {\n");
    ASSERT_TRUE(rustc_parses(tmp.path() / "good.rs", "2015", tmp.path()));
    ASSERT_FALSE(rustc_parses(tmp.path() / "bad.rs", "2015", tmp.path()));

    const auto files = crate_files();
    ASSERT_GT(files.size(), 1000u);
    std::vector<std::string> refused_by_us_only, refused_by_both;
    for (const auto& f : files) {
        Indexes ix;
        if (walk_rust_file(source_file(f.path.string(), read_text(f.path)), ix)) continue;
        const std::string name = fs::relative(f.path, kRegistry).string();
        if (rustc_parses(f.path, edition_of(f.crate), tmp.path())) refused_by_us_only.push_back(name);
        else refused_by_both.push_back(name);
    }
    EXPECT_TRUE(refused_by_us_only.empty()) << ::testing::PrintToString(refused_by_us_only);
    // The few rustc refuses: fragments that crates include! into an
    // expression, and syn's test of a negative impl without a trait.
    EXPECT_LE(refused_by_both.size(), 5u) << ::testing::PrintToString(refused_by_both);
}

// Mending is for files the grammar refuses; on every file it reads as
// written, the mended copy must yield exactly what the file yields, so the
// respellings and the spaces change nothing the walk records.
TEST(RustCrates, TheMendedCopyOfAReadableFileYieldsTheSame) {
    ASSERT_TRUE(fs::is_directory(kRegistry));
    std::size_t compared = 0;
    for (const auto& f : crate_files()) {
        const auto file = source_file(f.path.string(), read_text(f.path));
        Indexes as_written;
        if (!walk_rust_file(file, file.text, as_written)) continue;
        const std::string mended = mend_for_grammar(file.text);
        ASSERT_EQ(mended.size(), file.text.size()) << f.path;
        ASSERT_EQ(std::count(mended.begin(), mended.end(), '\n'), std::count(file.text.begin(), file.text.end(), '\n'))
            << f.path;
        Indexes from_mended;
        ASSERT_TRUE(walk_rust_file(file, mended, from_mended)) << f.path;
        ++compared;
        ASSERT_EQ(from_mended.functions.size(), as_written.functions.size()) << f.path;
        for (auto a = as_written.functions.begin(), b = from_mended.functions.begin(); a != as_written.functions.end();
             ++a, ++b) {
            ASSERT_EQ(a->first, b->first) << f.path;
            EXPECT_EQ(a->second.interface, b->second.interface) << f.path << " " << a->first;
            EXPECT_EQ(a->second.provenance, b->second.provenance) << f.path << " " << a->first;
        }
        ASSERT_EQ(from_mended.calls.size(), as_written.calls.size()) << f.path;
        for (std::size_t i = 0; i < as_written.calls.size(); ++i) {
            EXPECT_EQ(from_mended.calls[i].callee, as_written.calls[i].callee) << f.path;
            EXPECT_EQ(from_mended.calls[i].call_provenance, as_written.calls[i].call_provenance) << f.path;
        }
    }
    EXPECT_GT(compared, 1000u);
}

// Four crates committed as they are installed, one snapshot of them all
// through the real program: every file rustc reads is walked (no
// RUST_PARSE_UNRESOLVED), and the files the grammar refuses as written take
// their part in the edges.
TEST(RustCrates, ASnapshotOfInstalledCratesWalksTheirEveryFile) {
    ASSERT_TRUE(fs::is_directory(kRegistry));
    struct Crate {
        const char* folder;
        const char* name;
        const char* file;  // refused by the grammar as written
        bool has_edges;    // serde writes its paths the 2015 way, `de::x` for `crate::de::x`: no call resolves
    } crates[] = {{"serde-1.0.152", "serde", "src/de/mod.rs", false},
                  {"indexmap-1.9.2", "indexmap", "src/map/core.rs", true},
                  {"syn-1.0.107", "syn", "src/token.rs", true},
                  {"crossbeam-epoch-0.9.13", "crossbeam_epoch", "src/atomic.rs", true}};
    vede_test::TempDir tmp;
    std::string repositories;
    for (const auto& c : crates) {
        const fs::path from = kRegistry / c.folder;
        ASSERT_TRUE(fs::exists(from / c.file)) << from / c.file;
        vede_test::GitRepo repo(tmp.path() / c.name);
        for (auto it = fs::recursive_directory_iterator(from / "src"); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file()) repo.write(fs::relative(it->path(), from).string(), read_text(it->path()));
        repo.commit("as installed");
        if (!repositories.empty()) repositories += ",";
        repositories += R"({"revision":{"component":")" + std::string(c.name) + R"(","head":")" + repo.head() +
                        R"(","tree":")" + repo.tree() + R"("},"root":")" + repo.root().string() +
                        R"(","source_roots":["src"],"excluded":[],"crate_name":")" + c.name +
                        R"(","observed_owner":"UPSTREAM"})";
    }
    vede_test::write_text(tmp.path() / "manifest.json",
                          R"({"generated_at":"2026-12-17T00:00:00Z","ruleset_version":"vede-r1-rules.1",)"
                          R"("discovery_adapter_version":"vede-r1-rust-syn.1","repositories":[)" +
                              repositories +
                              R"(],"expected":[],"max_file_bytes":8388608,"runtime_observations":[]})");
    auto run = vede_test::run_vede({"snapshot", "manifest.json", "out"}, tmp.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    auto snap = vede::r1::read_snapshot(read_text(tmp.path() / "out" / "vede-architecture-snapshot.json"));
    ASSERT_TRUE(snap.has_value());
    for (const auto& limitation : snap->limitations)
        EXPECT_FALSE(limitation.starts_with("RUST_PARSE_UNRESOLVED")) << limitation;
    for (const auto& c : crates) {
        const std::string node = std::string(c.name) + ":" + c.file;
        EXPECT_TRUE(snap->nodes.contains(node)) << node;
        std::size_t touching = 0;
        for (const auto& [id, edge] : snap->edges)
            if (edge.from == node || edge.to == node) ++touching;
        if (c.has_edges) {
            EXPECT_GT(touching, 0u) << node;
        }
    }
}

}  // namespace
