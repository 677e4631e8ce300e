// Record engine throughput on a ~10 MB snapshot-shaped document: text into
// records (strict reader), compact and pretty writing, value parsing, and
// simdjson's DOM parse of the same bytes as the yardstick. Then large
// documents (15 MB and 80 MB of text; a list of closure records, and the
// snapshot shape of many small members) written into fresh strings, into a
// fresh string on a thread that never wrote before, and into a reused buffer,
// beside the 1 GB/s they must reach.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "headless/domain/work_records.hpp"
#include "json/record.hpp"

namespace benchrec {

#define BENCH_STATE(X)                                                                             \
    X(IntentReceived, "INTENT_RECEIVED") X(AdmissionAllowed, "ADMISSION_ALLOWED")                 \
    X(ExecutionRunning, "EXECUTION_RUNNING") X(ReceiptIssued, "RECEIPT_ISSUED") X(Closed, "CLOSED") \
    X(Unknown, "UNKNOWN")
JSON_ENUM(BenchState, BENCH_STATE)
JSON_ENUM_DEF(BenchState, BENCH_STATE)

struct PackRef {
    std::string pack_id;
    std::string pack_revision;
    std::string pack_digest;
    std::string source_registry;
};
JSON_RECORD(PackRef);
JSON_RECORD_DEF(PackRef, json::Unknown::Skip, JSON_F(pack_id), JSON_F(pack_revision), JSON_F(pack_digest),
                JSON_F(source_registry, json::defaulted));

struct Execution {
    std::string execution_id;
    std::string work_id;
    BenchState state = BenchState::Unknown;
    std::optional<std::uint32_t> process_id;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> stdout_digest;
    std::vector<std::string> evidence_references;
    std::vector<PackRef> packs;
    std::optional<PackRef> main_pack;
    std::string summary;
    std::uint64_t revision = 0;
    bool human_acceptance_required = false;
    std::map<std::string, std::string> labels;
};
JSON_RECORD(Execution);
JSON_RECORD_DEF(Execution, json::Unknown::Skip, JSON_F(execution_id), JSON_F(work_id), JSON_F(state),
                JSON_F(process_id), JSON_F(exit_code), JSON_F(stdout_digest), JSON_F(evidence_references),
                JSON_F(packs), JSON_F(main_pack), JSON_F(summary), JSON_F(revision),
                JSON_F(human_acceptance_required), JSON_F(labels));

struct Snapshot {
    std::string schema_version;
    std::uint64_t projection_cursor = 0;
    std::string last_event_digest;
    std::map<std::string, Execution> executions;
};
JSON_RECORD(Snapshot);
JSON_RECORD_DEF(Snapshot, json::Unknown::Skip, JSON_F(schema_version), JSON_F(projection_cursor),
                JSON_F(last_event_digest), JSON_F(executions));

}  // namespace benchrec

namespace {

std::string hex(std::mt19937_64& rng, int n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(d[rng() & 15]);
    return s;
}

benchrec::Snapshot snapshot_of(int executions) {
    std::mt19937_64 rng(42);
    benchrec::Snapshot s;
    s.schema_version = "vandr.canonical-snapshot.v1";
    s.last_event_digest = hex(rng, 64);
    for (int i = 0; i < executions; ++i) {
        benchrec::Execution e;
        e.execution_id = "execution-" + hex(rng, 32) + "-0000abcd-" + hex(rng, 16);
        e.work_id = "work-" + hex(rng, 24);
        e.state = static_cast<benchrec::BenchState>(rng() % 6);
        if (rng() & 1) e.process_id = static_cast<std::uint32_t>(rng() % 100000);
        if (rng() & 1) e.exit_code = static_cast<std::int32_t>(rng() % 3) - 1;
        if (rng() & 1) e.stdout_digest = "sha256:" + hex(rng, 64);
        for (int k = 0; k < 3; ++k) e.evidence_references.push_back("evidence-" + hex(rng, 20));
        for (int k = 0; k < 2; ++k)
            e.packs.push_back({"pack:" + hex(rng, 8), "1.0." + std::to_string(k), "sha256:" + hex(rng, 64), "official"});
        if (rng() & 1) e.main_pack = e.packs[0];
        e.summary = "Ran \"cargo test\" in C:\\work\\repo\n\ttook " + std::to_string(rng() % 1000) + " ms \xe2\x9c\x93";
        e.revision = rng() % 1000;
        e.human_acceptance_required = rng() & 1;
        e.labels = {{"lane", "fast"}, {"owner", "team-" + hex(rng, 4)}};
        s.executions.emplace(e.execution_id, std::move(e));
    }
    return s;
}

const std::string& document() {
    static const std::string doc = json::to_pretty(snapshot_of(7500)).value();
    return doc;
}

void BM_TextIntoRecords(benchmark::State& st) {
    const auto& doc = document();
    for (auto _ : st) {
        auto r = json::from_text<benchrec::Snapshot>(doc);
        if (!r) st.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * doc.size()));
}
BENCHMARK(BM_TextIntoRecords)->Unit(benchmark::kMillisecond);

// The same, without the time spent freeing each result (simdjson's parser
// reuses its buffers, so this is the like-for-like figure).
void BM_TextIntoRecordsExclFree(benchmark::State& st) {
    const auto& doc = document();
    for (auto _ : st) {
        auto r = json::from_text<benchrec::Snapshot>(doc);
        if (!r) st.SkipWithError(r.error().to_string().c_str());
        benchmark::DoNotOptimize(r);
        st.PauseTiming();
        r = json::Result<benchrec::Snapshot>();
        st.ResumeTiming();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * doc.size()));
}
BENCHMARK(BM_TextIntoRecordsExclFree)->Unit(benchmark::kMillisecond);

void BM_SimdjsonDomParse(benchmark::State& st) {
    const auto& doc = document();
    simdjson::padded_string padded(doc);
    simdjson::dom::parser parser;
    for (auto _ : st) {
        simdjson::dom::element e;
        auto err = parser.parse(padded).get(e);
        if (err) st.SkipWithError("simdjson parse failed");
        benchmark::DoNotOptimize(e);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * doc.size()));
}
BENCHMARK(BM_SimdjsonDomParse)->Unit(benchmark::kMillisecond);

void BM_TextIntoValue(benchmark::State& st) {
    const auto& doc = document();
    for (auto _ : st) {
        auto r = json::parse(doc);
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * doc.size()));
}
BENCHMARK(BM_TextIntoValue)->Unit(benchmark::kMillisecond);

void BM_ValueIntoRecords(benchmark::State& st) {
    const auto v = json::parse(document()).value();
    for (auto _ : st) {
        st.PauseTiming();
        json::Value copy = v;
        st.ResumeTiming();
        auto r = json::from_value<benchrec::Snapshot>(std::move(copy));
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * document().size()));
}
BENCHMARK(BM_ValueIntoRecords)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& st) {
    const auto s = json::from_text<benchrec::Snapshot>(document()).value();
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto out = json::to_compact(s).value();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WritePretty(benchmark::State& st) {
    const auto s = json::from_text<benchrec::Snapshot>(document()).value();
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto out = json::to_pretty(s).value();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

// Closure records as the service keeps them, each with its human acceptance:
// the shape the large-document figures were first taken on.
std::vector<headless::domain::ClosureRecord> closures_of(int count) {
    namespace dom = headless::domain;
    std::mt19937_64 rng(7);
    std::vector<dom::ClosureRecord> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        dom::ClosureRecord c;
        c.closure_id = dom::ClosureId("closure-" + hex(rng, 32));
        c.work_id = dom::WorkId("work-" + hex(rng, 32));
        c.receipt_id = dom::ReceiptId("receipt-" + hex(rng, 32));
        c.disposition = static_cast<dom::ClosureDisposition>(rng() % 4);
        c.human_acceptance_required = true;
        c.human_acceptance = dom::HumanAcceptanceRecord{
            "acceptance-" + hex(rng, 32), dom::HumanAcceptanceDecision{}, "person:" + hex(rng, 12),
            "authority:" + hex(rng, 24), "Checked the report and the receipts.", "sha256:" + hex(rng, 64),
            "2026-12-18T08:00:00Z"};
        c.evaluated_at = "2026-12-18T08:00:01Z";
        c.closure_digest = "sha256:" + hex(rng, 64);
        out.push_back(std::move(c));
    }
    return out;
}

// Document shapes: the snapshot of many small members, and a list of closures.
struct SnapshotShape {
    using Doc = benchrec::Snapshot;
    static Doc make(int n) { return snapshot_of(n); }
};
struct ClosureShape {
    using Doc = std::vector<headless::domain::ClosureRecord>;
    static Doc make(int n) { return closures_of(n); }
};

// A document whose pretty (or compact) text is about `megabytes` MB, kept for the run.
template <class Shape>
const typename Shape::Doc& large(std::int64_t megabytes, bool pretty) {
    static std::map<std::pair<std::int64_t, bool>, typename Shape::Doc> made;
    auto it = made.find({megabytes, pretty});
    if (it == made.end()) {
        static const typename Shape::Doc sample = Shape::make(1000);
        const double per_item =
            double((pretty ? json::to_pretty(sample) : json::to_compact(sample)).value().size()) / 1000.0;
        const int items = static_cast<int>(double(megabytes) * 1e6 / per_item);
        it = made.emplace(std::pair{megabytes, pretty}, Shape::make(items)).first;
    }
    return it->second;
}

enum class Into { Fresh, FreshOnNewThread, Reused };

// Writes the large document range(0) MB in the given layout, timed on the
// wall clock (page faults are the cost that matters here).
template <class Shape, bool Pretty, Into Where>
void BM_WriteLarge(benchmark::State& st) {
    const auto& s = large<Shape>(st.range(0), Pretty);
    std::string reused;
    std::size_t bytes = 0;
    const auto write = [&](std::string& out) {
        json::Error err;
        const bool ok = Pretty ? json::append_pretty(s, out, err) : json::append_compact(s, out, err);
        if (!ok) st.SkipWithError(err.to_string().c_str());
        bytes = out.size();
    };
    // The reused buffer has its pages before the timing starts.
    if constexpr (Where == Into::Reused) write(reused);
    for (auto _ : st) {
        if constexpr (Where == Into::Reused) {
            reused.clear();
            write(reused);
            benchmark::DoNotOptimize(reused.data());
        } else if constexpr (Where == Into::Fresh) {
            auto out = Pretty ? json::to_pretty(s) : json::to_compact(s);
            if (!out) st.SkipWithError(out.error().to_string().c_str());
            bytes = out ? out->size() : 0;
            benchmark::DoNotOptimize(out);
        } else {
            // A thread that has written nothing yet: no size to start from.
            std::thread([&] {
                std::string out;
                write(out);
                benchmark::DoNotOptimize(out.data());
            }).join();
        }
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
    st.counters["MB"] = double(bytes) / 1e6;
    st.counters["limit_GB/s"] = 1.0;
}

#define VANDR_LARGE_WRITES(SHAPE, NAME)                                                                          \
    BENCHMARK(BM_WriteLarge<SHAPE, true, Into::Fresh>)->Name("BM_WritePrettyLarge/" NAME "/fresh")->Arg(15)->Arg(80) \
        ->Unit(benchmark::kMillisecond)->UseRealTime();                                                          \
    BENCHMARK(BM_WriteLarge<SHAPE, true, Into::FreshOnNewThread>)                                               \
        ->Name("BM_WritePrettyLarge/" NAME "/fresh_new_thread")->Arg(15)->Arg(80)                               \
        ->Unit(benchmark::kMillisecond)->UseRealTime();                                                          \
    BENCHMARK(BM_WriteLarge<SHAPE, true, Into::Reused>)->Name("BM_WritePrettyLarge/" NAME "/reused")->Arg(15)    \
        ->Arg(80)->Unit(benchmark::kMillisecond)->UseRealTime();                                                 \
    BENCHMARK(BM_WriteLarge<SHAPE, false, Into::Fresh>)->Name("BM_WriteCompactLarge/" NAME "/fresh")->Arg(15)    \
        ->Arg(80)->Unit(benchmark::kMillisecond)->UseRealTime();                                                 \
    BENCHMARK(BM_WriteLarge<SHAPE, false, Into::FreshOnNewThread>)                                              \
        ->Name("BM_WriteCompactLarge/" NAME "/fresh_new_thread")->Arg(15)->Arg(80)                              \
        ->Unit(benchmark::kMillisecond)->UseRealTime();                                                          \
    BENCHMARK(BM_WriteLarge<SHAPE, false, Into::Reused>)->Name("BM_WriteCompactLarge/" NAME "/reused")->Arg(15)  \
        ->Arg(80)->Unit(benchmark::kMillisecond)->UseRealTime();

VANDR_LARGE_WRITES(ClosureShape, "closures")
VANDR_LARGE_WRITES(SnapshotShape, "snapshot")

}  // namespace

BENCHMARK_MAIN();
