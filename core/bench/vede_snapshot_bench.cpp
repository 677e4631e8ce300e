// vandr-vede's snapshot time against repository size (files, lines), beside
// the floor any committed-source reader pays for the same tree: one
// `git ls-tree -r` and one `git cat-file --batch` over every blob.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/process/runner.hpp"
#include "vede/r1/discovery.hpp"

namespace fs = std::filesystem;

namespace {

struct Repo {
    fs::path root;
    std::string head, tree;
    std::size_t files = 0, lines = 0;
};

std::string git(const fs::path& root, std::vector<std::string> args, std::string input = {}) {
    platform::process::RunRequest req;
    req.program = *platform::process::find_program("git");
    req.args = {"-C", root.string()};
    req.args.insert(req.args.end(), args.begin(), args.end());
    req.environment = platform::process::fixed_environment();
    for (const char* e : {"GIT_AUTHOR_NAME=bench", "GIT_AUTHOR_EMAIL=b@example.invalid", "GIT_COMMITTER_NAME=bench",
                          "GIT_COMMITTER_EMAIL=b@example.invalid", "HOME=/nonexistent"})
        req.environment.emplace_back(e);
    req.input = std::move(input);
    req.timeout = std::chrono::minutes(10);
    req.max_stdout = std::size_t(1) << 30;
    auto r = platform::process::run(req);
    if (!r || r->exit_code != 0) {
        std::fprintf(stderr, "git %s failed\n", args.front().c_str());
        std::exit(1);
    }
    return r->out;
}

// A crate of `files` modules of about 40 lines each, calling each other.
const Repo& repo_of(std::size_t files) {
    static std::map<std::size_t, Repo> repos;
    if (auto it = repos.find(files); it != repos.end()) return it->second;
    const char* env = std::getenv("VANDR_BENCH_DIR");
    std::string tpl = ((env ? fs::path(env) : fs::temp_directory_path()) / "vede-bench-XXXXXX").string();
    Repo repo;
    repo.root = ::mkdtemp(tpl.data());
    git(repo.root, {"init", "-q", "-b", "main"});
    for (std::size_t i = 0; i < files; ++i) {
        std::ostringstream s;
        s << "use std::fs;\nuse crate::m" << (i + 1) % files << "::f" << (i + 1) % files << " as next;\n\n";
        for (int fn = 0; fn < 6; ++fn) {
            s << "pub fn f" << i << (fn ? "_" + std::to_string(fn) : std::string()) << "(x: u32) -> u32 {\n"
              << "    let y = next(x + " << fn << ");\n"
              << "    let _ = fs::read(\"data\");\n"
              << "    println!(\"{}\", y);\n"
              << "    y\n}\n";
        }
        s << "\n#[cfg(test)]\nmod tests {\n    #[test]\n    fn t() { assert_eq!(1, 1); }\n}\n";
        std::string text = s.str();
        repo.lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        fs::create_directories(repo.root / "src");
        std::ofstream(repo.root / "src" / ("m" + std::to_string(i) + ".rs")) << text;
    }
    repo.files = files;
    git(repo.root, {"add", "-A"});
    git(repo.root, {"commit", "-q", "-m", "bench"});
    auto trim = [](std::string s) {
        while (!s.empty() && (s.back() == '\n')) s.pop_back();
        return s;
    };
    repo.head = trim(git(repo.root, {"rev-parse", "HEAD"}));
    repo.tree = trim(git(repo.root, {"rev-parse", "HEAD^{tree}"}));
    return repos.emplace(files, std::move(repo)).first->second;
}

void counters(benchmark::State& state, const Repo& repo) {
    state.counters["files"] = static_cast<double>(repo.files);
    state.counters["lines"] = static_cast<double>(repo.lines);
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(repo.lines), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Snapshot(benchmark::State& state) {
    const Repo& repo = repo_of(static_cast<std::size_t>(state.range(0)));
    vede::r1::InputManifest m;
    m.generated_at = "2026-12-17T00:00:00Z";
    m.ruleset_version = "vede-r1-rules.1";
    m.discovery_adapter_version = std::string(vede::r1::discovery::DISCOVERY_ADAPTER_VERSION);
    m.max_file_bytes = 8388608;
    vede::r1::RepositoryInput in;
    in.revision = {"bench", repo.head, repo.tree};
    in.root = repo.root.string();
    in.source_roots = {"src"};
    in.crate_name = "bench";
    in.observed_owner = "BENCH";
    m.repositories.push_back(in);
    auto git_access = vede::r1::discovery::GitAccess::system();
    for (auto _ : state) {
        auto snap = vede::r1::discovery::discover(m, git_access);
        if (!snap) state.SkipWithError(snap.error().message.c_str());
        benchmark::DoNotOptimize(snap);
        if (snap) state.counters["edges"] = static_cast<double>(snap->edges.size());
    }
    counters(state, repo);
}

void BM_GitFloor(benchmark::State& state) {
    const Repo& repo = repo_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string listing = git(repo.root, {"ls-tree", "-r", repo.head});
        std::string ids;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            // "<mode> blob <id>\t<path>"
            auto tab = line.find('\t');
            ids += line.substr(tab - 40, 40) + "\n";
        }
        auto blobs = git(repo.root, {"cat-file", "--batch"}, ids);
        benchmark::DoNotOptimize(blobs);
    }
    counters(state, repo);
}

}  // namespace

BENCHMARK(BM_Snapshot)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_GitFloor)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
