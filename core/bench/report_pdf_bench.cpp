// Throughput of the report PDF writer: whole reports, and single long lines
// (the wrap keeps a running width, so time should grow linearly with length);
// reports in other scripts, and the memory a long-running service keeps for
// the characters it has printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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

// Reports whose lines come from the fallback fonts: Japanese, Korean,
// Chinese, Hebrew, Arabic and emoji beside the compiled-in font's text.
void BM_RenderScripts(benchmark::State& state) {
    std::vector<std::string> lines = {"Quenvale | Final Work Report", "COMPLETED", ""};
    static constexpr const char* scripts[] = {
        "Original intent: \u76e3\u67fb\u8a18\u9332\u3092\u4f5c\u6210\u3059\u308b \U0001F680",
        "Original intent: \ud55c\uad6d\uc5b4 \uac10\uc0ac \uae30\ub85d",
        "Original intent: \u68c0\u67e5\u5ba1\u8ba1\u8bb0\u5f55",
        "Original intent: \u05d1\u05d3\u05d9\u05e7\u05ea \u05d9\u05d5\u05de\u05df",
        "Original intent: \u0645\u0631\u0627\u062c\u0639\u0629 \u0633\u062c\u0644",
        "  \"state\": \"CLOSED\"",
    };
    for (std::size_t i = 0; lines.size() < std::size_t(state.range(0)); ++i) lines.push_back(scripts[i % 6]);
    for (auto _ : state) {
        auto r = pdf::render(lines, "sha256:0123");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));  // lines per second
    state.counters["reports/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderScripts)->Arg(60)->Arg(1000);

std::size_t resident_bytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return std::size_t(resident) * std::size_t(::sysconf(_SC_PAGESIZE));
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x800) {
        out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
}

// A service prints reports for months: each report here holds 64 characters
// no earlier one held and no report font has (private use), and
// rss_growth_per_character is what the process keeps for each of them once
// the fonts are loaded (0 when nothing grows with the characters printed).
void BM_RenderNewCharacters(benchmark::State& state) {
    char32_t next = 0xF0000;
    const auto report = [&] {
        std::string line = "Original intent: ";
        for (int k = 0; k < 64; ++k, next = next == 0x10FFFD ? 0xF0000 : next + 1) append_utf8(line, next);
        return std::vector<std::string>{"Quenvale | Final Work Report", line};
    };
    for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(pdf::render(report(), "sha256:0123"));
    const std::size_t before = resident_bytes();
    std::size_t characters = 0;
    for (auto _ : state) {
        auto r = pdf::render(report(), "sha256:0123");
        benchmark::DoNotOptimize(r);
        characters += 64;
    }
    const double grown = double(resident_bytes()) - double(before);
    state.counters["rss_growth_per_character"] = characters == 0 ? 0 : grown / double(characters);
    state.SetItemsProcessed(std::int64_t(characters));
}
BENCHMARK(BM_RenderNewCharacters)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
