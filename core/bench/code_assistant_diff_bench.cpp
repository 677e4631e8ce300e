// Diff parsing and applying speed of the code assistant, in MB/s of diff and
// of file text, beside GNU patch applying the same diff to the same file (its
// time includes starting the process, the floor any external applier pays).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "code_assistant/patch/diff.hpp"
#include "platform/process/runner.hpp"

namespace {

namespace fs = std::filesystem;

struct Fixture {
    std::string file, diff;
};

// A source file of `lines` lines and a diff changing every `stride`-th line
// with three lines of context on each side.
Fixture make_fixture(std::size_t lines, std::size_t stride) {
    Fixture f;
    std::vector<std::string> text;
    text.reserve(lines);
    for (std::size_t i = 0; i < lines; ++i)
        text.push_back("    let value_" + std::to_string(i) + " = compute(" + std::to_string(i * 7) + ", \"label\");");
    for (const auto& l : text) f.file += l + "\n";
    f.diff = "--- a/src/big.rs\n+++ b/src/big.rs\n";
    for (std::size_t at = stride / 2; at + 4 < lines; at += stride) {
        const std::size_t start = at - 3;
        f.diff += "@@ -" + std::to_string(start + 1) + ",7 +" + std::to_string(start + 1) + ",8 @@\n";
        for (std::size_t i = start; i < at; ++i) f.diff += " " + text[i] + "\n";
        f.diff += "-" + text[at] + "\n+" + text[at] + " // reviewed\n+    audit(value);\n";
        for (std::size_t i = at + 1; i <= at + 3; ++i) f.diff += " " + text[i] + "\n";
    }
    return f;
}

const Fixture& fixture() {
    static const Fixture f = make_fixture(200000, 40);
    return f;
}

void BM_ParseDiff(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto r = code_assistant::parse_unified_diff(f.diff);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.diff.size()));
    state.counters["diff_MB"] = static_cast<double>(f.diff.size()) / 1e6;
}
BENCHMARK(BM_ParseDiff)->Unit(benchmark::kMillisecond);

void BM_ApplyDiff(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        auto r = code_assistant::apply_unified_diff(f.file, f.diff, "src/big.rs");
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.file.size()));
    state.counters["file_MB"] = static_cast<double>(f.file.size()) / 1e6;
}
BENCHMARK(BM_ApplyDiff)->Unit(benchmark::kMillisecond);

// GNU patch on the same file and diff; the output must equal ours.
void BM_GnuPatch(benchmark::State& state) {
    const auto& f = fixture();
    auto patch = platform::process::find_program("patch");
    if (!patch) {
        state.SkipWithError("GNU patch is not installed");
        return;
    }
    std::string tmpl = (fs::temp_directory_path() / "vandr-diff-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    std::ofstream(dir / "big.rs", std::ios::binary) << f.file;
    std::ofstream(dir / "change.diff", std::ios::binary) << f.diff;
    for (auto _ : state) {
        platform::process::RunRequest req;
        req.program = *patch;
        req.args = {"-s", "-o", (dir / "out.rs").string(), (dir / "big.rs").string(), (dir / "change.diff").string()};
        req.environment = platform::process::fixed_environment();
        req.working_directory = dir;
        auto r = platform::process::run(req);
        if (!r || r->exit_code != 0) state.SkipWithError("patch failed");
        fs::remove(dir / "out.rs");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.file.size()));
    // One more run to compare the bytes with ours.
    platform::process::RunRequest req;
    req.program = *patch;
    req.args = {"-s", "-o", (dir / "out.rs").string(), (dir / "big.rs").string(), (dir / "change.diff").string()};
    req.environment = platform::process::fixed_environment();
    (void)platform::process::run(req);
    std::ifstream in(dir / "out.rs", std::ios::binary);
    std::string theirs((std::istreambuf_iterator<char>(in)), {});
    auto ours = code_assistant::apply_unified_diff(f.file, f.diff, "src/big.rs");
    if (!ours || *ours != theirs) state.SkipWithError("GNU patch and the applier disagree");
    fs::remove_all(dir);
}
BENCHMARK(BM_GnuPatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
