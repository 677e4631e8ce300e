// Record engine throughput on a ~10 MB snapshot-shaped document: text into
// records (strict reader), compact and pretty writing, value parsing, and
// simdjson's DOM parse of the same bytes as the yardstick. Then large
// documents (13, 15 and 80 MB of text; a list of closure records, and the
// snapshot shape of many small members) written into fresh strings, into a
// fresh string on a thread that never wrote before, and into a reused buffer,
// beside the 1 GB/s they must reach.
//
// serde_json is measured in the same run on the same text: the peer program
// (serde_json_peer/, built offline from the Debian crates on first use) times
// the same operation and reports its medians, and each figure carries the
// ratio of the medians as `x_serde_json` (above 1: ours is faster) in the
// working thread's processor time, which a busy machine moves least, and
// `x_serde_json_wall` on the wall clock. The peer runs again at every run of
// a figure, so --benchmark_repetitions=5 samples both sides across the same
// minutes.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "headless/domain/work_records.hpp"
#include "json/record.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/process/runner.hpp"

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

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "json_engine_bench: %s\n", why.c_str());
    std::exit(1);
}

// A private folder for the texts handed to the peer, removed at exit.
const fs::path& scratch_dir() {
    struct Dir {
        fs::path path;
        Dir() {
            const char* env = std::getenv("VANDR_BENCH_DIR");
            std::string tpl = ((env ? fs::path(env) : fs::temp_directory_path()) / "json-bench-XXXXXX").string();
            if (!::mkdtemp(tpl.data())) die("cannot make a scratch folder");
            path = tpl;
        }
        ~Dir() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static const Dir dir;
    return dir.path;
}

fs::path save(const std::string& name, std::string_view text) {
    fs::path path = scratch_dir() / name;
    if (auto r = platform::contract::atomic_replace_private_file(path, text); !r) die("cannot write " + path.string());
    return path;
}

// The peer program, built once (cargo offline, release) into the build tree.
const fs::path& peer_program() {
    static const fs::path program = [] {
        auto cargo = platform::process::find_program("cargo");
        if (!cargo) die("serde_json's side needs cargo (scripts/setup.sh installs it)");
        const fs::path target = fs::path(VANDR_BENCH_BINARY_DIR) / "serde_json_peer";
        platform::process::RunRequest req;
        req.program = *cargo;
        req.args = {"build", "--offline", "--release", "--quiet"};
        req.working_directory = fs::path(VANDR_SOURCE_DIR) / "core/bench/serde_json_peer";
        req.environment = platform::process::fixed_environment();
        req.environment.push_back("CARGO_TARGET_DIR=" + target.string());
        req.environment.push_back("CARGO_HOME=" + (target / "home").string());
        if (auto rustc = cargo->parent_path() / "rustc"; fs::exists(rustc))
            req.environment.push_back("RUSTC=" + rustc.string());
        req.timeout = std::chrono::minutes(20);
        auto r = platform::process::run(req);
        if (!r || !r->succeeded()) die("building serde_json's side failed: " + (r ? r->err : r.error()));
        return target / "release" / "serde_json_peer";
    }();
    return program;
}

// Median times of a run, in ns: on the wall clock, and the processor time of
// the thread that did the work (on a busy machine it leaves out the time the
// thread waited for a processor; page faults stay in it).
struct Times {
    double wall = 0;
    double cpu = 0;
};

double thread_cpu_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Runs f on the calling thread; answers the processor time it took.
template <class F>
double on_this_thread(F&& f) {
    const double t0 = thread_cpu_ns();
    f();
    return thread_cpu_ns() - t0;
}

// serde_json's median times for `operation` on the text in `input`; its
// output must equal `expected` byte for byte, or the figures compare unlike things.
Times peer_times(std::string_view shape, std::string_view operation, const fs::path& input, const fs::path& expected) {
    platform::process::RunRequest req;
    req.program = peer_program();
    req.args = {std::string(shape), std::string(operation), input.string(), expected.string()};
    req.environment = platform::process::fixed_environment();
    req.timeout = std::chrono::minutes(10);
    auto r = platform::process::run(req);
    if (!r || !r->succeeded()) die("serde_json's side failed: " + (r ? r->err : r.error()));
    unsigned long long wall = 0, cpu = 0, bytes = 0, runs = 0;
    int same = 0;
    if (std::sscanf(r->out.c_str(), "%llu %llu %llu %llu %d", &wall, &cpu, &bytes, &runs, &same) != 5)
        die("serde_json's side said " + r->out);
    if (!same) die("serde_json wrote another text for " + std::string(shape) + " " + std::string(operation));
    return {double(wall), double(cpu)};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Times of one figure, ours lap by lap and the peers' medians, gathered over
// every run of the figure: a peer is measured again at each run, so on a busy
// machine both sides are sampled across the same stretch of time (ask for
// --benchmark_repetitions to pair more), and the ratios compare medians.
struct Figure {
    std::vector<double> wall, cpu;
    std::map<std::string, std::vector<Times>> peers;

    static Figure& of(const std::string& name) {
        static std::map<std::string, Figure> figures;
        return figures[name];
    }
    // Runs f once; f answers the processor time (ns) of the thread that did
    // the work. Answers the wall time in seconds.
    template <class F>
    double lap(F&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        cpu.push_back(f());
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        wall.push_back(d.count() * 1e9);
        return d.count();
    }
    // "x_<peer>": the peer's median processor time over ours (above 1: ours
    // is faster); "x_<peer>_wall" the same on the wall clock.
    void report(benchmark::State& st) const {
        for (const auto& [peer, times] : peers) {
            std::vector<double> w, c;
            for (const auto& t : times) {
                w.push_back(t.wall);
                c.push_back(t.cpu);
            }
            st.counters["x_" + peer] = median(c) / median(cpu);
            st.counters["x_" + peer + "_wall"] = median(w) / median(wall);
        }
    }
};

const std::string& document() {
    static const std::string doc = json::to_pretty(snapshot_of(7500)).value();
    return doc;
}

// simdjson's median DOM parse of the document (its parser reused).
Times simdjson_times() {
    static const simdjson::padded_string padded(document());
    static simdjson::dom::parser parser;
    Figure runs;
    for (int i = 0; i < 15; ++i) {
        runs.lap([&] {
            return on_this_thread([&] {
                simdjson::dom::element e;
                if (parser.parse(padded).get(e)) die("simdjson parse failed");
                benchmark::DoNotOptimize(e);
            });
        });
    }
    return {median(runs.wall), median(runs.cpu)};
}

// Text into records, the result freed inside the timing as serde_json's is.
void BM_TextIntoRecords(benchmark::State& st) {
    const auto& doc = document();
    static const fs::path input = save("snapshot.json", doc);
    auto& figure = Figure::of("read");
    figure.peers["serde_json"].push_back(peer_times("snapshot", "read", input, input));
    figure.peers["simdjson_dom"].push_back(simdjson_times());
    for (auto _ : st) {
        st.SetIterationTime(figure.lap([&] {
            return on_this_thread([&] {
                auto r = json::from_text<benchrec::Snapshot>(doc);
                if (!r) st.SkipWithError(r.error().to_string().c_str());
                benchmark::DoNotOptimize(r);
            });
        }));
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * doc.size()));
    figure.report(st);
}
BENCHMARK(BM_TextIntoRecords)->Unit(benchmark::kMillisecond)->UseManualTime();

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
    static constexpr const char* name = "snapshot";
    static Doc make(int n) { return snapshot_of(n); }
};
struct ClosureShape {
    using Doc = std::vector<headless::domain::ClosureRecord>;
    static constexpr const char* name = "closures";
    static Doc make(int n) { return closures_of(n); }
};

// A document whose pretty (or compact) text is about `megabytes` MB, kept for
// the run. It is read from its text, as serde_json's side reads it: records
// made in another order than they are written (a map filled in random key
// order) lie scattered in memory, and writing them would measure the
// processor's cache rather than the writer.
template <class Shape>
const typename Shape::Doc& large(std::int64_t megabytes, bool pretty) {
    static std::map<std::pair<std::int64_t, bool>, typename Shape::Doc> made;
    auto it = made.find({megabytes, pretty});
    if (it == made.end()) {
        static const typename Shape::Doc sample = Shape::make(1000);
        const double per_item =
            double((pretty ? json::to_pretty(sample) : json::to_compact(sample)).value().size()) / 1000.0;
        const int items = static_cast<int>(double(megabytes) * 1e6 / per_item);
        auto doc = json::from_text<typename Shape::Doc>(json::to_pretty(Shape::make(items)).value());
        if (!doc) die("the large document does not read back: " + doc.error().to_string());
        it = made.emplace(std::pair{megabytes, pretty}, std::move(*doc)).first;
    }
    return it->second;
}

enum class Into { Fresh, FreshOnNewThread, Reused };
constexpr const char* into_name(Into where) {
    return where == Into::Fresh ? "fresh" : where == Into::Reused ? "reused" : "fresh_new_thread";
}

// serde_json's median for the same write of the same document: it reads our
// pretty text and must write the very text we write.
template <class Shape, bool Pretty>
Times peer_write_times(std::int64_t megabytes, Into where) {
    const auto& doc = large<Shape>(megabytes, Pretty);
    const std::string stem = std::string(Shape::name) + "-" + std::to_string(megabytes) + (Pretty ? "-p" : "-c");
    static std::map<std::string, std::pair<fs::path, fs::path>> files;
    auto it = files.find(stem);
    if (it == files.end()) {
        const fs::path input = save(stem + ".pretty.json", json::to_pretty(doc).value());
        const fs::path expected = Pretty ? input : save(stem + ".compact.json", json::to_compact(doc).value());
        it = files.emplace(stem, std::pair{input, expected}).first;
    }
    const std::string operation = std::string(Pretty ? "pretty_" : "compact_") + into_name(where);
    return peer_times(Shape::name, operation, it->second.first, it->second.second);
}

// Writes the large document range(0) MB in the given layout, timed on the
// wall clock (page faults are the cost that matters here).
template <class Shape, bool Pretty, Into Where>
void BM_WriteLarge(benchmark::State& st) {
    const auto& s = large<Shape>(st.range(0), Pretty);
    auto& figure = Figure::of(std::string(Shape::name) + (Pretty ? " pretty " : " compact ") + into_name(Where) +
                              " " + std::to_string(st.range(0)));
    figure.peers["serde_json"].push_back(peer_write_times<Shape, Pretty>(st.range(0), Where));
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
        st.SetIterationTime(figure.lap([&] {
            if constexpr (Where == Into::Reused) {
                return on_this_thread([&] {
                    reused.clear();
                    write(reused);
                    benchmark::DoNotOptimize(reused.data());
                });
            } else if constexpr (Where == Into::Fresh) {
                return on_this_thread([&] {
                    auto out = Pretty ? json::to_pretty(s) : json::to_compact(s);
                    if (!out) st.SkipWithError(out.error().to_string().c_str());
                    bytes = out ? out->size() : 0;
                    benchmark::DoNotOptimize(out);
                });
            } else {
                // A thread that has written nothing yet: no size to start
                // from. The processor time is the new thread's own.
                double cpu = 0;
                std::thread([&] {
                    cpu = on_this_thread([&] {
                        std::string out;
                        write(out);
                        benchmark::DoNotOptimize(out.data());
                    });
                }).join();
                return cpu;
            }
        }));
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
    st.counters["MB"] = double(bytes) / 1e6;
    st.counters["limit_GB/s"] = 1.0;
    figure.report(st);
}

#define VANDR_LARGE_WRITE(SHAPE, LAYOUT, PRETTY, WHERE)                                        \
    BENCHMARK(BM_WriteLarge<SHAPE, PRETTY, Into::WHERE>)                                      \
        ->Name(std::string("BM_Write" LAYOUT "Large/") + SHAPE::name + "/" + into_name(Into::WHERE)) \
        ->Arg(13)->Arg(15)->Arg(80)->Unit(benchmark::kMillisecond)->UseManualTime();
#define VANDR_LARGE_WRITES(SHAPE)                         \
    VANDR_LARGE_WRITE(SHAPE, "Pretty", true, Fresh)       \
    VANDR_LARGE_WRITE(SHAPE, "Pretty", true, FreshOnNewThread) \
    VANDR_LARGE_WRITE(SHAPE, "Pretty", true, Reused)      \
    VANDR_LARGE_WRITE(SHAPE, "Compact", false, Fresh)     \
    VANDR_LARGE_WRITE(SHAPE, "Compact", false, FreshOnNewThread) \
    VANDR_LARGE_WRITE(SHAPE, "Compact", false, Reused)

VANDR_LARGE_WRITES(ClosureShape)
VANDR_LARGE_WRITES(SnapshotShape)

}  // namespace

BENCHMARK_MAIN();
