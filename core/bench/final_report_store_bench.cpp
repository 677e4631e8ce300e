// Rebuild of the final reports of a 1,000-work ledger: every event closes one
// work, so every event projects one report revision (JSON, PDF, manifest and
// section files). The cold run writes the tree; the unchanged run is what each
// store opening costs afterwards (every file re-rendered and compared).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "headless/final_report/store.hpp"
#include "json/record.hpp"

namespace fr = headless::final_report;
namespace fs = std::filesystem;

namespace {

// An in-memory ledger of generated works and closing events is projected into a directory tree,
// once into an empty directory and once over a tree that already exists. Both benchmarks go
// through rebuild(), which projects the events in order, collects the index items and writes the
// index last. The ledger is built once and only read afterwards, so the runs differ just in what
// the directory holds beforehand.
constexpr int kWorks = 1000;

// The events name only a work id; the intent, execution, receipt and closure behind it are found
// in the snapshot, so the two must agree on the ids.
struct Ledger {
    json::Value snapshot;
    std::vector<json::Value> events;
};

const Ledger& ledger() {
    static const Ledger l = [] {
        std::string works;
        // Works differ only in their id and all point at the same intent, execution, receipt and
        // closure, which are therefore defined once below. The comma goes before every entry but
        // the first, keeping the JSON valid.
        for (int i = 0; i < kWorks; ++i) {
            const std::string id = "w-" + std::to_string(i);
            works += (i ? "," : "") + std::string("\"") + id + "\": {\"work_id\": \"" + id +
                     "\", \"intent_id\": \"i-1\", \"runtime_id\": \"rt-1\", \"customer_binding_id\": null, "
                     "\"state\": \"CLOSED\", \"current_execution_id\": \"x-1\", \"receipt_id\": \"r-1\", "
                     "\"closure_id\": \"cl-1\", \"created_at\": \"2026-08-23T10:00:00Z\", "
                     "\"updated_at\": \"2026-08-23T10:05:00Z\"}";
        }
        Ledger out;
        out.snapshot = *json::parse(R"({"works": {)" + works + R"(},
          "intents": {"i-1": {"schema_version": "v1", "source": "HUMAN", "raw_request": "Tidy the ledger reader",
                              "normalized_summary": "Tidy", "actor_id": "alice", "requested_capabilities": ["repo.read"]}},
          "executions": {"x-1": {"execution_id": "x-1", "admission_id": "a-1", "state": "COMPLETED", "validation": "PASSED",
                                 "evidence_references": ["ets_sha256_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"],
                                 "normalized_result_digest": "sha256:00", "runtime_neutral_execution_plan": null,
                                 "execution_intelligence_consumption_record": null, "started_at": "2026-08-23T10:01:00Z"}},
          "receipts": {"r-1": {"receipt_id": "r-1", "admission_id": "a-1", "contract_id": "c-1", "work_revision": 3}},
          "closures": {"cl-1": {"closure_id": "cl-1", "disposition": "CLOSED"}},
          "admissions": {"a-1": {"admission_id": "a-1", "decision": "ALLOW", "reason_code": "OK"}}})");
        // Sequences run from 1 to kWorks. The digest is one letter repeated 64 times, chosen by i
        // % 6 so that it stays a hex digit: i = 7 gives 'b'. Digests therefore repeat every six
        // events and do not identify one.
        for (int i = 0; i < kWorks; ++i)
            out.events.push_back(*json::parse("{\"sequence\": " + std::to_string(i + 1) +
                                              ", \"event_type\": \"WORK_CLOSED\", \"event_digest\": \"" +
                                              std::string(64, 'a' + char(i % 6)) + "\", \"payload\": {\"work\": "
                                              "{\"work_id\": \"w-" + std::to_string(i) +
                                              "\"}}, \"producer\": {\"product_revision\": \"impl\"}}"));
        return out;
    }();
    return l;
}

void rebuild(benchmark::State& state, const fs::path& root) {
    const auto& l = ledger();
    fr::SnapshotValueSource source(l.snapshot);
    std::vector<fr::IndexItem> items;
    for (const auto& e : l.events) {
        // The result has two layers: a missing outer value is an error and ends the rebuild before
        // any index is written, while an empty inner one means the event gave no index item and is
        // passed over.
        auto item = fr::project_event(root, source, e);
        if (!item) {
            state.SkipWithError(fr::to_string(item.error()).c_str());
            return;
        }
        if (*item) items.push_back(**item);
    }
    if (!fr::write_index(root, items)) state.SkipWithError("index");
}

fs::path fresh_root() {
    // The tree goes under the system's temporary directory; VANDR_BENCH_DIR is not consulted here.
    std::string tmpl = (fs::temp_directory_path() / "vandr-bench-XXXXXX").string();
    return mkdtemp(tmpl.data());
}

void BM_RebuildCold(benchmark::State& state) {
    // Builds the shared ledger before the loop, so its one-time cost stays out of the first
    // iteration.
    ledger();
    for (auto _ : state) {
        // Making and deleting the directory happen with the clock stopped, and every iteration
        // gets a new root, since a reused one would no longer be cold.
        state.PauseTiming();
        const fs::path root = fresh_root();
        state.ResumeTiming();
        rebuild(state, root);
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
    // One iteration counts as kWorks reports: 2 iterations in 8 s give 2000 / 8 = 250 reports per
    // second.
    state.counters["reports/s"] = benchmark::Counter(double(state.iterations()) * kWorks, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RebuildCold)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_RebuildUnchanged(benchmark::State& state) {
    const fs::path root = fresh_root();
    // This untimed pass fills the tree, so every timed pass finds the files already there.
    rebuild(state, root);
    for (auto _ : state) rebuild(state, root);
    fs::remove_all(root);
    state.counters["reports/s"] = benchmark::Counter(double(state.iterations()) * kWorks, benchmark::Counter::kIsRate);
}
// Wall-clock time is used so that waiting on the disk counts, which processor time would leave
// out.
BENCHMARK(BM_RebuildUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
