// Throughput of the report PDF writer: whole reports, and single long lines
// (the wrap keeps a running width, so time should grow linearly with length).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "headless/final_report/pdf.hpp"

namespace pdf = headless::final_report::native_pdf;

namespace {

std::vector<std::string> report_lines(std::size_t count) {
    std::vector<std::string> lines = {"Quenvale | Final Work Report", "COMPLETED", ""};
    for (std::size_t i = 0; lines.size() < count; ++i) {
        switch (i % 4) {
            case 0: lines.push_back("  \"event_digest\": \"" + std::string(64, 'a' + char(i % 6)) + "\","); break;
            case 1: lines.push_back("Original intent: refactor the ledger reader \u2014 keep \u00e9 and \u2260"); break;
            case 2: lines.push_back(""); break;
            default: lines.push_back("  \"state\": \"CLOSED\""); break;
        }
    }
    return lines;
}

void BM_RenderReport(benchmark::State& state) {
    const auto lines = report_lines(std::size_t(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto r = pdf::render(lines, "sha256:0123");
        bytes = r->size();
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));  // lines per second
    state.counters["reports/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["pdf_bytes"] = double(bytes);
}
BENCHMARK(BM_RenderReport)->Arg(60)->Arg(160)->Arg(1000);

void BM_RenderLongLine(benchmark::State& state) {
    const std::vector<std::string> lines{std::string(std::size_t(state.range(0)), 'x')};
    for (auto _ : state) {
        auto r = pdf::render(lines, "sha256:0123");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RenderLongLine)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);

// One line of N repeats of a piece that the shaper or the bidi algorithm
// once took in the square of N, beside its floor (shape 0: N + 1 ASCII
// letters): 1, N combining acute accents on one letter, a single cluster no
// wrap may part; 2, N empty bracket pairs after a Hebrew letter; 3, N
// isolates of one letter each.
void BM_RenderOneLine(benchmark::State& state) {
    static constexpr const char* head[] = {"a", "a", "\u05d0", "a"};
    static constexpr const char* piece[] = {"x", "\u0301", "[]", "\u2066a\u2069"};
    const auto shape = std::size_t(state.range(1));
    std::string line = head[shape];
    for (std::int64_t i = 0; i < state.range(0); ++i) line += piece[shape];
    const std::vector<std::string> lines{line};
    for (auto _ : state) {
        auto r = pdf::render(lines, "sha256:0123");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));  // pieces per second
}
BENCHMARK(BM_RenderOneLine)
    ->ArgNames({"n", "shape"})
    ->ArgsProduct({{12500, 25000, 50000, 100000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
