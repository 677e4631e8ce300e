// vandr-vede's snapshot time against repository size, beside what git itself
// pays over the same committed tree: one `git grep` (every blob read and
// searched) and the bare floor of one `git ls-tree -r` and one
// `git cat-file --batch` over every blob. BM_Snapshot times discovery, the
// snapshot itself; BM_SnapshotProgram the whole `vandr-vede snapshot`
// (discovery, the fresh reconstruction its export validates against, the
// nine files written). Both print `us_per_file` and `x_git_grep`, their time
// over the median of three `git grep` runs. The trees are written by
// vede_bench_tree.py (nine Rust modules to a page script, in folders of 500,
// beside files vandr-vede skips), each once per run on first use, under
// VANDR_BENCH_DIR or /tmp, and removed at the end; the 200,000-file tree
// takes about ten seconds to write (pick sizes with
// --benchmark_filter='/(1000|16000)/').
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process/runner.hpp"
#include "vede/r1/discovery.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Repo {
    fs::path root;
    std::string head, tree;
};

platform::process::RunResult run_or_exit(const fs::path& program, std::vector<std::string> args, std::string input = {}) {
    platform::process::RunRequest req;
    req.program = program;
    req.args = std::move(args);
    req.environment = platform::process::fixed_environment();
    for (const char* e : {"HOME=/nonexistent", "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null"})
        req.environment.emplace_back(e);
    req.input = std::move(input);
    req.timeout = std::chrono::minutes(30);
    req.max_stdout = std::size_t(4) << 30;
    auto r = platform::process::run(req);
    if (!r || r->exit_code != 0) {
        std::fprintf(stderr, "%s %s failed: %s\n", program.c_str(), req.args.empty() ? "" : req.args.front().c_str(),
                     r ? r->err.c_str() : r.error().c_str());
        std::exit(1);
    }
    return std::move(*r);
}

std::string git(const Repo& repo, std::vector<std::string> args, std::string input = {}) {
    args.insert(args.begin(), {"-C", repo.root.string()});
    return run_or_exit(*platform::process::find_program("git"), std::move(args), std::move(input)).out;
}

// The folder every tree of this run is written in; removed when the run ends.
const fs::path& bench_dir() {
    struct Dir {
        fs::path path;
        Dir() {
            const char* env = std::getenv("VANDR_BENCH_DIR");
            std::string tpl = ((env ? fs::path(env) : fs::temp_directory_path()) / "vede-bench-XXXXXX").string();
            path = ::mkdtemp(tpl.data());
        }
        ~Dir() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static Dir dir;
    return dir.path;
}

const Repo& repo_of(std::size_t files) {
    static std::map<std::size_t, Repo> repos;
    if (auto it = repos.find(files); it != repos.end()) return it->second;
    Repo repo;
    repo.root = bench_dir() / std::to_string(files);
    const fs::path script = fs::path(VANDR_SOURCE_DIR) / "core/bench/vede_bench_tree.py";
    std::istringstream ids(
        run_or_exit(*platform::process::find_program("python3"), {script.string(), std::to_string(files), repo.root.string()})
            .out);
    ids >> repo.head >> repo.tree;
    return repos.emplace(files, std::move(repo)).first->second;
}

vede::r1::InputManifest manifest_of(const Repo& repo) {
    vede::r1::InputManifest m;
    m.generated_at = "2026-12-17T00:00:00Z";
    m.ruleset_version = "vede-r1-rules.1";
    m.discovery_adapter_version = std::string(vede::r1::discovery::DISCOVERY_ADAPTER_VERSION);
    m.max_file_bytes = 8388608;
    vede::r1::RepositoryInput in;
    in.revision = {"bench", repo.head, repo.tree};
    in.root = repo.root.string();
    in.source_roots = {"src", "ui"};
    in.crate_name = "bench";
    in.observed_owner = "BENCH";
    m.repositories.push_back(in);
    return m;
}

// The grep a person would run over the committed tree: every blob under the
// source roots read and searched, git's own threads and all.
void git_grep(const Repo& repo) {
    auto out = git(repo, {"grep", "--count", "-e", "fs::read", repo.head, "--", "src", "ui"});
    benchmark::DoNotOptimize(out);
}

double median_seconds(const std::function<void()>& f, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report_against_grep(benchmark::State& state, std::size_t files, double grep, double total) {
    const double per_run = total / static_cast<double>(state.iterations());
    state.counters["files"] = static_cast<double>(files);
    state.counters["us_per_file"] = per_run / static_cast<double>(files) * 1e6;
    state.counters["git_grep_ms"] = grep * 1e3;
    state.counters["x_git_grep"] = per_run / grep;
}

void BM_Snapshot(benchmark::State& state) {
    const std::size_t files = static_cast<std::size_t>(state.range(0));
    const Repo& repo = repo_of(files);
    const auto manifest = manifest_of(repo);
    const auto git_access = vede::r1::discovery::GitAccess::system();
    // Before the snapshot: a git started from this process once it has held
    // a large snapshot pays for copying its page tables.
    const double grep = median_seconds([&] { git_grep(repo); }, 3);
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto snap = vede::r1::discovery::discover(manifest, git_access);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        if (!snap) {
            state.SkipWithError(snap.error().message.c_str());
            return;
        }
        state.counters["edges"] = static_cast<double>(snap->edges.size());
        benchmark::DoNotOptimize(snap);
    }
    report_against_grep(state, files, grep, total);
}

// The whole `vandr-vede snapshot` a person runs: discovery, the fresh
// reconstruction the export validates against, and the nine files written.
void BM_SnapshotProgram(benchmark::State& state) {
    const std::size_t files = static_cast<std::size_t>(state.range(0));
    const Repo& repo = repo_of(files);
    const fs::path dir = bench_dir() / ("program-" + std::to_string(files));
    fs::create_directories(dir);
    auto manifest = json::to_pretty(manifest_of(repo));
    if (!manifest) std::exit(1);
    std::ofstream(dir / "manifest.json") << *manifest;
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "vandr-vede";
    const double grep = median_seconds([&] { git_grep(repo); }, 3);
    double total = 0;
    int run = 0;
    for (auto _ : state) {
        const fs::path out = dir / ("out-" + std::to_string(run++));
        const auto start = Clock::now();
        run_or_exit(program, {"snapshot", (dir / "manifest.json").string(), out.string()});
        total += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    report_against_grep(state, files, grep, total);
}

// What checking every blob a snapshot reads against its id costs: the git
// blob id (SHA-1 of "blob <size>", a NUL and the bytes) of each, over the
// blobs of the same tree held in memory. Its us_per_file sits beside
// BM_Snapshot's, which pays it twice per program run (discovery and the
// fresh reconstruction).
void BM_BlobIdCheck(benchmark::State& state) {
    const Repo& repo = repo_of(static_cast<std::size_t>(state.range(0)));
    std::string ids;
    // "<mode> blob <id> <size>\t<path>": the blobs discovery reads, within its size bound.
    std::istringstream listing(git(repo, {"ls-tree", "-rl", repo.head, "--", "src", "ui"}));
    for (std::string line; std::getline(listing, line);) {
        std::istringstream header(line.substr(0, line.find('\t')));
        std::string mode, type, id, size;
        header >> mode >> type >> id >> size;
        const std::string path = line.substr(line.find('\t') + 1);
        if (type == "blob" && std::stoull(size) <= manifest_of(repo).max_file_bytes &&
            (path.ends_with(".rs") || path.ends_with(".js") || path.ends_with(".ts")))
            ids += id + "\n";
    }
    // "<id> blob <size>\n<bytes>\n" for each.
    const std::string batch = git(repo, {"cat-file", "--batch"}, ids);
    std::vector<std::pair<std::string, std::string_view>> blobs;
    for (std::size_t pos = 0; pos < batch.size();) {
        const std::size_t eol = batch.find('\n', pos);
        const std::string header = batch.substr(pos, eol - pos);
        const std::size_t size = std::stoul(header.substr(header.rfind(' ') + 1));
        blobs.emplace_back(header.substr(0, 40), std::string_view(batch).substr(eol + 1, size));
        pos = eol + 1 + size + 1;
    }
    std::size_t bytes = 0;
    for (const auto& b : blobs) bytes += b.second.size();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& [id, content] : blobs)
            if (vede::r1::discovery::git_blob_id(content) != id) state.SkipWithError("a blob does not hash to its id");
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["files"] = static_cast<double>(blobs.size());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["us_per_file"] = total / static_cast<double>(state.iterations()) / static_cast<double>(blobs.size()) * 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_GitGrep(benchmark::State& state) {
    const Repo& repo = repo_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) git_grep(repo);
    state.counters["files"] = static_cast<double>(state.range(0));
}

void BM_GitFloor(benchmark::State& state) {
    const Repo& repo = repo_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string listing = git(repo, {"ls-tree", "-r", repo.head});
        std::string ids;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            // "<mode> blob <id>\t<path>"
            auto tab = line.find('\t');
            ids += line.substr(tab - 40, 40) + "\n";
        }
        auto blobs = git(repo, {"cat-file", "--batch"}, ids);
        benchmark::DoNotOptimize(blobs);
    }
    state.counters["files"] = static_cast<double>(state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) {
    for (long files : {1000L, 4000L, 16000L, 200000L}) b->Arg(files);
    b->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

// The program's nine files of a 200,000-file snapshot take some 30 GB to render.
void program_sizes(benchmark::internal::Benchmark* b) {
    for (long files : {1000L, 4000L, 16000L}) b->Arg(files);
    b->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

}  // namespace

// The in-process snapshot last: once it has held a 200,000-file snapshot,
// every program this process starts pays for copying its page tables.
BENCHMARK(BM_GitGrep)->Apply(sizes);
BENCHMARK(BM_GitFloor)->Apply(sizes);
BENCHMARK(BM_BlobIdCheck)->Apply(sizes);
BENCHMARK(BM_SnapshotProgram)->Apply(program_sizes);
BENCHMARK(BM_Snapshot)->Apply(sizes);

BENCHMARK_MAIN();
