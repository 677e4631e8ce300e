// Test support: temporary folders, real git repositories built commit by
// commit, and runs of the real vandr-vede program.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process/runner.hpp"
#include "temp_dir.hpp"
#include "vede/r1/discovery.hpp"

namespace vede_test {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string and no error, so a test that needs content has
// to check for it. Binary mode keeps the bytes as they are on disk.
inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Missing parent folders are made first because ofstream creates files but no folders. Truncation
// replaces old content whole, so a shorter text leaves no tail of the longer one behind.
inline void write_text(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file of repository "app" (crate "app", owner "APP_TEAM") as discovery
// hands it to the Rust walker or the invoke scan.
inline vede::r1::discovery::SourceFile source_file(const std::string& path, std::string text) {
    vede::r1::discovery::SourceFile f;
    // Forty characters is the length of a SHA-1 object id in hex. The revision's two ids and the
    // blob below use different letters, so a mix-up between them shows in a failed comparison.
    f.repository.revision = {"app", std::string(40, 'a'), std::string(40, 'b')};
    f.repository.crate_name = "app";
    f.repository.observed_owner = "APP_TEAM";
    f.path = path;
    f.blob = std::string(40, 'c');
    f.text = std::move(text);
    return f;
}

struct TempDir : test_support::TempDir {
    TempDir() : test_support::TempDir("vede-test") {}
};

struct Run {
    // Stays -1 when the program could not be run, so a caller's check for exit code 0 fails as
    // well.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The environment is passed whole, not added to a base: a caller who wants extra variables starts
// from fixed_environment() and appends, as GitRepo::git does.
inline Run run_program(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                       std::vector<std::string> env = platform::process::fixed_environment()) {
    platform::process::RunRequest req;
    req.program = program;
    req.args = args;
    req.working_directory = cwd;
    req.environment = std::move(env);
    req.timeout = std::chrono::minutes(10);
    // 256 shifted left by 20 is 268435456 bytes, or 256 MiB.
    req.max_stdout = std::size_t(256) << 20;
    auto r = platform::process::run(req);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
    // return a Run. The failure is recorded, then the default Run goes back to the caller.
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    return {r->exit_code, r->out, r->err};
}

inline Run run_vede(const std::vector<std::string>& args, const fs::path& cwd) {
    return run_program(fs::path(VANDR_BIN_DIR) / "vandr-vede", args, cwd);
}

// A git repository with deterministic commits.
class GitRepo {
public:
    // The folder has to exist before the first git call, which uses it both as working directory
    // and as the -C argument. Naming the branch keeps git's configured default branch out of the
    // result.
    explicit GitRepo(fs::path root) : root_(std::move(root)) {
        fs::create_directories(root_);
        git({"init", "-q", "-b", "main"});
    }
    const fs::path& root() const { return root_; }

    std::string git(const std::vector<std::string>& args) {
        auto env = platform::process::fixed_environment();
        // Names, mails and dates go into a commit's hash, so fixing them gives the same ids for
        // the same content, message and parents. The last two entries keep the machine's and the
        // user's git settings out.
        for (const char* e : {"GIT_AUTHOR_NAME=Vede Test", "GIT_AUTHOR_EMAIL=vede@example.invalid",
                              "GIT_COMMITTER_NAME=Vede Test", "GIT_COMMITTER_EMAIL=vede@example.invalid",
                              "GIT_AUTHOR_DATE=2026-12-01T00:00:00Z", "GIT_COMMITTER_DATE=2026-12-01T00:00:00Z",
                              "GIT_CONFIG_NOSYSTEM=1", "HOME=/nonexistent"})
            env.emplace_back(e);
        std::vector<std::string> full{"-C", root_.string()};
        full.insert(full.end(), args.begin(), args.end());
        auto r = run_program(*platform::process::find_program("git"), full, root_, env);
        // A failing git command marks the test as failed but does not stop it; the caller still
        // gets whatever was printed.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }
    void write(const std::string& rel, std::string_view text) { write_text(root_ / rel, text); }
    // Stages new, changed and deleted files alike. An unchanged tree may be committed too, and
    // that commit still gets a new id because its parent differs.
    std::string commit(const std::string& message) {
        git({"add", "-A"});
        git({"commit", "-q", "--allow-empty", "-m", message});
        return head();
    }
    std::string head() { return trim(git({"rev-parse", "HEAD"})); }
    // The ^{tree} suffix peels a commit to its tree, so "HEAD" is asked for as "HEAD^{tree}".
    std::string tree(const std::string& rev = "HEAD") { return trim(git({"rev-parse", rev + "^{tree}"})); }
    // Git reads "HEAD:src/main.rs" as the blob at that path in that commit, so the path counts
    // from the repository root and the file must be committed.
    std::string blob(const std::string& path, const std::string& rev = "HEAD") {
        return trim(git({"rev-parse", rev + ":" + path}));
    }

    static std::string trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }

private:
    fs::path root_;
};

// The input manifest of one repository at its current head.
inline std::string manifest_json(GitRepo& repo, const std::string& component, const std::string& owner,
                                 const std::string& source_roots = R"(["src","ui"])",
                                 const std::string& expected = "[]", const std::string& generated_at = "2026-12-17T00:00:00Z",
                                 std::uint64_t max_file_bytes = 1048576) {
    // Values are pasted in without JSON escaping, so names and the root path must hold no quotes
    // or backslashes. source_roots and expected are pasted as JSON and must be complete arrays.
    // Head and tree are asked for during the call, so commit before calling.
    std::ostringstream m;
    m << R"({"generated_at":")" << generated_at
      << R"(","ruleset_version":"vede-r1-rules.1","discovery_adapter_version":"vede-r1-rust-syn.1",)"
      << R"("repositories":[{"revision":{"component":")" << component << R"(","head":")" << repo.head()
      << R"(","tree":")" << repo.tree() << R"("},"root":")" << repo.root().string() << R"(","source_roots":)"
      << source_roots << R"(,"excluded":[],"crate_name":"app","observed_owner":")" << owner << R"("}],)"
      << R"("expected":)" << expected << R"(,"max_file_bytes":)" << max_file_bytes << R"(,"runtime_observations":[]})";
    return m.str();
}

// A small desktop application: Rust back end with nested modules, aliases,
// macros and a handler list; a page script calling its commands.
inline void write_sample_app(GitRepo& repo) {
    // Expected counts in the browser test depend on these sources; changing a call or adding a
    // file here can change its lists, crumbs and transport options.
    repo.write("src/main.rs", R"(use crate::net::client;
use std::fs;
use std::fs::read as load;

mod commands;
mod net;

fn main() {
    client::connect("primary");
    let _ = fs::read("a.txt");
    let _ = load("b.txt");
    let saved = crate::commands::save();
    println!("{:?} {:?}", saved, commands::debug());
    tauri::Builder::default()
        .invoke_handler(tauri::generate_handler![commands::save, #[cfg(debug_assertions)] commands::debug, helper])
        .run();
}

#[tauri::command]
fn helper() {}
)");
    repo.write("src/commands.rs", R"(#[tauri::command]
pub fn save() -> String {
    crate::net::client::connect("backup");
    super::helper();
    String::new()
}

#[tauri::command]
pub fn debug() {}

#[cfg(test)]
mod tests {
    fn probe() { crate::net::client::connect("test"); }
}
)");
    repo.write("src/net/mod.rs", "pub mod client;\n");
    // Two functions called connect meet here: the standard library's, which is the module's one
    // call out, and the local one that other modules call.
    repo.write("src/net/client.rs", R"(pub struct Store<T>(T);

impl<T> Store<T> {
    pub fn get(&self) -> bool {
        std::net::TcpStream::connect("127.0.0.1:9").is_ok()
    }
}

pub fn connect(addr: &str) -> Option<String> {
    if addr.is_empty() { return None; }
    Some(addr.to_string())
}
)");
    // The calls go through a local wrapper and use both quote styles. The last command name
    // matches no Rust command in the sample.
    repo.write("ui/app.js", R"(// The page's one route to the back end.
const invoke = (cmd, args) => {
  const core = window.__TAURI__?.core?.invoke;
  return core(cmd, args);
};

export async function saveNote() {
  await invoke("save", { note: 1 });
  await invoke('helper');
  await invoke("unknown_command");
}
)");
}

}  // namespace vede_test
