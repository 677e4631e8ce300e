// The evidence ledger's two costs: an acknowledged append (re-read and replay
// of the ledger, one line written, file and directory flushed) beside the raw
// write-and-flush rate of the same directory; and resolving 10,000 references
// in a 100,000-record ledger with one verified read under one shared lock,
// by a service that has read the ledger before and by a fresh one.
// VANDR_BENCH_DIR chooses the directory (default: the system's temporary one).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ets/ledger.hpp"
#include "ledger_bench_support.hpp"

namespace fs = std::filesystem;

namespace {

fs::path fresh_root() {
    const char* env = std::getenv("VANDR_BENCH_DIR");
    std::string tmpl = ((env ? fs::path(env) : fs::temp_directory_path()) / "vandr-ets-bench-XXXXXX").string();
    return ::mkdtemp(tmpl.data());
}

json::Value payload(std::uint64_t i) {
    json::Object o;
    o.insert_or_assign("outcome", json::Value("SUCCEEDED"));
    o.insert_or_assign("result_digest", json::Value(std::string(64, char('a' + i % 6))));
    o.insert_or_assign("status", json::Value("run " + std::to_string(i)));
    return json::Value(std::move(o));
}

ets::EtsWriteRequest request(std::uint64_t i) {
    ets::EtsWriteRequest r;
    r.subject_id = "asset:" + std::to_string(i);
    r.work_id = "work:" + std::to_string(i % 97);
    r.source_identity = "component:bench";
    r.authority_references = {"authority:local"};
    r.execution_id = "exec:" + std::to_string(i);
    r.payload = payload(i);
    r.legitimacy_context = {{"origin", "bench"}};
    r.record_type = ets::EtsRecordType::Execution;
    return r;
}

std::vector<std::string> write_ledger(const fs::path& root, std::uint64_t n) {
    return ledger_bench::write_ledger(root, n, request);
}

void BM_RawWriteAndFsync(benchmark::State& state) {
    const fs::path root = fresh_root();
    const int fd = ::open((root / "raw.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string line(std::size_t(state.range(0)), 'x');
    for (auto _ : state) {
        if (::write(fd, line.data(), line.size()) != ssize_t(line.size()) || ::fsync(fd) != 0) {
            state.SkipWithError("raw write");
            break;
        }
    }
    ::close(fd);
    fs::remove_all(root);
    state.counters["appends_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawWriteAndFsync)->Arg(700)->UseRealTime();

// Appends onto a ledger that already holds state.range(0) records.
void BM_RecordEvent(benchmark::State& state) {
    const fs::path root = fresh_root();
    const auto existing = std::uint64_t(state.range(0));
    write_ledger(root, existing);
    auto ledger = ets::EtsService::open(root);
    if (!ledger) {
        state.SkipWithError(ledger.error().to_string().c_str());
        return;
    }
    std::uint64_t i = existing;
    for (auto _ : state) {
        auto r = ledger->record_event(request(i++));
        if (!r) {
            state.SkipWithError(r.error().to_string().c_str());
            break;
        }
    }
    fs::remove_all(root);
    state.counters["appends_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordEvent)->Arg(0)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Resolve10kIn100k(benchmark::State& state) {
    const fs::path root = fresh_root();
    const auto ids = write_ledger(root, 100000);
    std::vector<std::string> wanted;
    for (std::size_t i = 0; i < 10000; ++i) wanted.push_back(ids[(i * 7919) % ids.size()]);
    auto ledger = ets::EtsService::open(root);
    if (!ledger) {
        state.SkipWithError(ledger.error().to_string().c_str());
        return;
    }
    for (auto _ : state) {
        auto found = ledger->resolve_records(wanted);
        if (!found || !found->back()) {
            state.SkipWithError("resolve");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
    fs::remove_all(root);
}
BENCHMARK(BM_Resolve10kIn100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A fresh service each time: the whole ledger parsed and replayed, then the
// 10,000 references resolved.
void BM_OpenAndResolve10kIn100k(benchmark::State& state) {
    const fs::path root = fresh_root();
    const auto ids = write_ledger(root, 100000);
    std::vector<std::string> wanted;
    for (std::size_t i = 0; i < 10000; ++i) wanted.push_back(ids[(i * 7919) % ids.size()]);
    for (auto _ : state) {
        auto ledger = ets::EtsService::open(root);
        auto found = ledger ? ledger->resolve_records(wanted) : std::unexpected(ledger.error());
        if (!found || !found->back()) {
            state.SkipWithError("open and resolve");
            break;
        }
    }
    fs::remove_all(root);
}
BENCHMARK(BM_OpenAndResolve10kIn100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
