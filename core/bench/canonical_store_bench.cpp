// The canonical store's costs: appends with the real fsync beside the raw
// rate of write + fsync + rename + directory fsync on the same directory
// (what one append must at least pay twice: ledger flush and snapshot
// replace), replay speed over ledgers of 1k, 10k and 100k events, the
// append cost as the ledger grows, and publishing one command's change to
// reads beside copying the whole snapshot.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "headless/storage/apply.hpp"
#include "headless/storage/committed_snapshots.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/util.hpp"

namespace fs = std::filesystem;
using namespace headless::storage;

namespace {

fs::path bench_root() {
    const char* env = std::getenv("VANDR_BENCH_DIR");
    fs::path base = env ? fs::path(env) : fs::temp_directory_path();
    std::string tmpl = (base / "vandr-store-bench-XXXXXX").string();
    return ::mkdtemp(tmpl.data());
}

json::Value payload(std::uint64_t i) {
    json::Object p;
    p.insert_or_assign("n", json::Value(i));
    p.insert_or_assign("runtime_id", json::Value("runtime-" + std::to_string(i % 17)));
    return json::Value(std::move(p));
}

// A session record's payload: an event that adds one record to the snapshot.
json::Value session_payload(std::uint64_t i) {
    headless::service::invocation::LocalOperationSession session;
    session.schema_version = "vandr.local-operation-session.v1";
    session.session_id = "local-session-" + std::to_string(i);
    session.principal = "local-user:1000";
    session.origin = "SCRIPT";
    session.allowed_operations = {"CREATE_AUDIT_ARTIFACT"};
    session.expires_at = 1'900'000'000;
    session.authority_ceiling = "LOCAL_OPERATOR";
    session.appliance_digest = "NONE";
    session.os_identity = "uid:1000";
    json::Object p;
    p.insert_or_assign("local_session", json::to_value(session).value());
    return json::Value(std::move(p));
}

// A chained ledger of `n` events and its matching snapshot, written without
// the per-event fsync so that large stores can be set up quickly. With
// `records`, each event adds a session record.
fs::path make_store(std::uint64_t n, bool records = false) {
    const fs::path root = bench_root();
    (void)CanonicalStore::open(root, "bench");
    CanonicalSnapshot snap;
    std::ofstream out(root / "ledger/events.jsonl", std::ios::binary);
    for (std::uint64_t i = 1; i <= n; ++i) {
        EventEnvelope e;
        e.schema_version = std::string(EVENT_SCHEMA_VERSION);
        e.event_id = headless::util::new_id("event");
        e.event_type = records ? "LocalSessionRecorded" : i % 2 ? "RuntimeSelectionRequested" : "RuntimeBound";
        e.sequence = i;
        e.occurred_at = e.recorded_at = "2026-12-16T20:00:00Z";
        e.producer = {std::string(EVENT_PRODUCER_COMPONENT), "bench", product_revision()};
        e.payload = records ? session_payload(i) : payload(i);
        e.previous_event_digest = snap.last_event_digest;
        e.event_digest = *calculate_event_digest(e);
        (void)apply_event(snap, e);
        out << *encode_event_line(e) << '\n';
    }
    out.close();
    std::ofstream(root / "canonical-state.json", std::ios::binary | std::ios::trunc) << *snapshot_file_text(snap);
    return root;
}

void BM_RawFsyncRename(benchmark::State& state) {
    const fs::path root = bench_root();
    const std::string bytes(1024, 'x');
    int i = 0;
    for (auto _ : state) {
        const fs::path tmp = root / ("." + std::to_string(i++) + ".tmp");
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (::write(fd, bytes.data(), bytes.size()) < 0) state.SkipWithError("write");
        ::fsync(fd);
        ::close(fd);
        ::rename(tmp.c_str(), (root / "target.json").c_str());
        const int dfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dfd);
        ::close(dfd);
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(root);
}
BENCHMARK(BM_RawFsyncRename)->Unit(benchmark::kMillisecond)->UseRealTime();

// Append on a store that already holds range(0) events.
void BM_Append(benchmark::State& state) {
    const fs::path root = make_store(std::uint64_t(state.range(0)));
    auto store = CanonicalStore::open(root, "bench");
    if (!store) {
        state.SkipWithError(store.error().to_string().c_str());
        return;
    }
    auto lease = store->acquire_writer_lease_and_refresh();
    std::uint64_t i = 0;
    for (auto _ : state) {
        auto e = store->append("RuntimeBound", {}, payload(i++));
        if (!e) state.SkipWithError(e.error().to_string().c_str());
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(root);
}
BENCHMARK(BM_Append)->Arg(0)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Replay(benchmark::State& state) {
    const std::uint64_t n = std::uint64_t(state.range(0));
    const fs::path root = make_store(n);
    for (auto _ : state) {
        auto s = replay_ledger(root / "ledger/events.jsonl");
        if (!s || s->projection_cursor != n) state.SkipWithError("replay failed");
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(n));
    fs::remove_all(root);
}
BENCHMARK(BM_Replay)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Opening replays twice (state and reports) and checks the snapshot file.
void BM_Open(benchmark::State& state) {
    const std::uint64_t n = std::uint64_t(state.range(0));
    const fs::path root = make_store(n);
    for (auto _ : state) {
        auto s = CanonicalStore::open(root, "bench");
        if (!s) state.SkipWithError(s.error().to_string().c_str());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(n));
    fs::remove_all(root);
}
BENCHMARK(BM_Open)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Publishing to reads what one command changed (fourteen events, as one
// local operation appends) on a store of range(0) records: a copy no reader
// holds any more is brought up to date with those events.
void BM_PublishCommand(benchmark::State& state) {
    const std::uint64_t n = std::uint64_t(state.range(0));
    const fs::path root = make_store(n, true);
    auto store = CanonicalStore::open(root, "bench");
    if (!store) {
        state.SkipWithError(store.error().to_string().c_str());
        return;
    }
    auto lease = store->acquire_writer_lease_and_refresh();
    // Appends here measure nothing: the snapshot file is written at the end.
    (void)store->set_snapshot_deferred(true);
    store->keep_applied_events();
    // The first two publishes copy the whole snapshot: no copy is free yet.
    CommittedSnapshots committed;
    std::uint64_t next = n;
    for (int warm = 0; warm < 2; ++warm) {
        if (!store->append("LocalSessionRecorded", {}, session_payload(++next))) state.SkipWithError("append");
        committed.publish(store->snapshot(), store->take_applied_events());
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < 14; ++k)
            if (!store->append("LocalSessionRecorded", {}, session_payload(++next))) state.SkipWithError("append");
        state.ResumeTiming();
        committed.publish(store->snapshot(), store->take_applied_events());
    }
    state.counters["records"] = double(store->snapshot().local_sessions.size());
    fs::remove_all(root);
}
BENCHMARK(BM_PublishCommand)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What publishing would cost without reuse: a copy of the whole snapshot.
void BM_SnapshotCopy(benchmark::State& state) {
    const fs::path root = make_store(std::uint64_t(state.range(0)), true);
    auto store = CanonicalStore::open(root, "bench");
    if (!store) {
        state.SkipWithError(store.error().to_string().c_str());
        return;
    }
    for (auto _ : state) {
        auto copy = std::make_unique<CanonicalSnapshot>(store->snapshot());
        benchmark::DoNotOptimize(copy);
    }
    fs::remove_all(root);
}
BENCHMARK(BM_SnapshotCopy)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
