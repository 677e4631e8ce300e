// Requests per second of the local control-plane service over its real Unix
// socket (loopback only): read-only health answers and session opens that
// append one event each, from one and from several client threads. Each
// request is one connection, as the clients use it. Then one whole local
// operation as the store grows (0, 100, 1,000 and 5,000 works) beside the
// floor the snapshot rewrite sets, and the restart time of such a store.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "headless/ipc/client.hpp"
#include "headless/service/server.hpp"
#include "platform/contract/private_files.hpp"

namespace fs = std::filesystem;
using headless::service::ControlPlaneService;

namespace {

struct Running {
    fs::path root;
    std::unique_ptr<ControlPlaneService> service;
    std::thread thread;
};

std::mutex g_mutex;
std::unique_ptr<Running> g_running;

fs::path bench_root() {
    const char* env = std::getenv("VANDR_BENCH_DIR");
    fs::path base = env ? fs::path(env) : fs::temp_directory_path();
    std::string tmpl = (base / "vandr-service-bench-XXXXXX").string();
    return ::mkdtemp(tmpl.data());
}

// One service for the whole run (the first caller starts it).
const fs::path& service_socket() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_running) {
        auto r = std::make_unique<Running>();
        r->root = bench_root();
        auto s = ControlPlaneService::start(headless::domain::ControlPlaneConfig::isolated(r->root / "state"));
        if (!s) {
            std::fprintf(stderr, "BENCH_SERVICE_START_FAILED: %s\n", s.error().to_string().c_str());
            std::exit(1);
        }
        r->service = std::move(*s);
        r->thread = std::thread([svc = r->service.get()] { svc->serve(); });
        g_running = std::move(r);
    }
    return g_running->service->socket_path();
}

void stop_service() {
    if (!g_running) return;
    g_running->service->stop();
    g_running->thread.join();
    fs::path root = g_running->root;
    g_running.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
}

void BM_HealthRoundTrip(benchmark::State& state) {
    headless::ipc::ControlPlaneClient client(service_socket(), std::chrono::seconds(30));
    headless::ipc::ControlPlaneRequest req{"vandr.control-plane-request.v1", "bench", "health.get", json::Object{}};
    for (auto _ : state) {
        auto r = client.send(req);
        if (!r || r->status != "OK") state.SkipWithError("health.get failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HealthRoundTrip)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_SessionOpenRoundTrip(benchmark::State& state) {
    headless::ipc::ControlPlaneClient client(service_socket(), std::chrono::seconds(30));
    for (auto _ : state) {
        auto r = client.local_context("VANDR_GUI", "CREATE_AUDIT_ARTIFACT", "k");
        if (!r) state.SkipWithError("local.session.open failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionOpenRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

// One registered low-risk operation from plan to closure: a session, a plan
// and the fourteen events of the run, each durable before the next.
void BM_LocalWorkRun(benchmark::State& state) {
    headless::ipc::ControlPlaneClient client(service_socket(), std::chrono::seconds(60));
    const std::string prefix = "bench-" + std::to_string(state.thread_index()) + "-";
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto prepared = client.prepare_local_operation("SCRIPT", "CREATE_AUDIT_ARTIFACT", "Benchmark audit",
                                                       {headless::domain::RequestedCapability::InspectRuntime},
                                                       prefix + std::to_string(n++));
        if (!prepared) {
            state.SkipWithError("local.work.prepare failed");
            break;
        }
        auto r = client.execute_prepared_local_operation(prepared->second);
        if (!r) {
            state.SkipWithError("local.work.execute failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalWorkRun)->Iterations(200)->Threads(1)->UseRealTime();

// A store grown work by work, kept across the sizes (ascending).
struct Grown {
    fs::path root;
    std::unique_ptr<ControlPlaneService> service;
    std::thread thread;
    std::uint64_t works = 0;
    std::uint64_t key = 0;
};
std::unique_ptr<Grown> g_grown;

bool one_operation(const headless::ipc::ControlPlaneClient& client, std::uint64_t key) {
    auto prepared = client.prepare_local_operation("SCRIPT", "CREATE_AUDIT_ARTIFACT", "Benchmark audit",
                                                   {headless::domain::RequestedCapability::InspectRuntime},
                                                   "grow-" + std::to_string(key));
    return prepared && client.execute_prepared_local_operation(prepared->second).has_value();
}

void start_grown() {
    auto s = ControlPlaneService::start(headless::domain::ControlPlaneConfig::isolated(g_grown->root / "state"));
    if (!s) {
        std::fprintf(stderr, "BENCH_SERVICE_START_FAILED: %s\n", s.error().to_string().c_str());
        std::exit(1);
    }
    g_grown->service = std::move(*s);
    g_grown->thread = std::thread([svc = g_grown->service.get()] { svc->serve(); });
}

void stop_grown() {
    if (!g_grown || !g_grown->service) return;
    g_grown->service->stop();
    g_grown->thread.join();
    g_grown->service.reset();
}

std::uint64_t cursor() {
    return g_grown->service->control_plane().read_store(
        [](const headless::storage::CanonicalStore& s) { return s.snapshot().projection_cursor; });
}

void set_deferred(bool deferred) {
    auto guard = g_grown->service->control_plane().lock_store();
    if (!guard || !guard->store().set_snapshot_deferred(deferred)) {
        std::fprintf(stderr, "BENCH_SNAPSHOT_DEFER_FAILED\n");
        std::exit(1);
    }
}

// Grows the store to `works` works, untimed.
void grow_to(std::uint64_t works) {
    if (!g_grown) {
        g_grown = std::make_unique<Grown>();
        g_grown->root = bench_root();
        start_grown();
    }
    // Growing by whole operations rewrites the snapshot at every event, which
    // squares the cost; the snapshot waits (as after a crash) and is written
    // once the store has its size.
    set_deferred(true);
    headless::ipc::ControlPlaneClient client(g_grown->service->socket_path(), std::chrono::seconds(600));
    while (g_grown->works < works) {
        if (!one_operation(client, g_grown->key++)) {
            std::fprintf(stderr, "BENCH_GROW_FAILED at %llu works\n", static_cast<unsigned long long>(g_grown->works));
            std::exit(1);
        }
        ++g_grown->works;
    }
    set_deferred(false);
}

// One whole local operation at a store of range(0) works; beside it the
// floor: the snapshot's bytes written, flushed and renamed once per event of
// the operation, on the same disk.
void BM_LocalOperationAtSize(benchmark::State& state) {
    grow_to(static_cast<std::uint64_t>(state.range(0)));
    headless::ipc::ControlPlaneClient client(g_grown->service->socket_path(), std::chrono::seconds(600));
    const std::uint64_t before = cursor();
    std::uint64_t ops = 0;
    for (auto _ : state) {
        if (!one_operation(client, g_grown->key++)) {
            state.SkipWithError("local operation failed");
            break;
        }
        ++ops;
    }
    g_grown->works += ops;
    const double events = ops ? double(cursor() - before) / double(ops) : 0;
    const fs::path snapshot = g_grown->root / "state" / "canonical-state.json";
    std::error_code ec;
    const std::string bytes(static_cast<std::size_t>(fs::file_size(snapshot, ec)), 'x');
    const fs::path scratch = g_grown->root / "state" / "floor-scratch.json";
    const int rounds = 5;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) (void)platform::contract::atomic_replace_private_file(scratch, bytes);
    const double one_rewrite = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
    fs::remove(scratch, ec);
    state.counters["events_per_op"] = events;
    state.counters["snapshot_MB"] = double(bytes.size()) / 1e6;
    state.counters["floor_ms"] = events * one_rewrite * 1e3;
}
BENCHMARK(BM_LocalOperationAtSize)
    ->Arg(0)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening the grown store again: the full verification a start runs.
void BM_RestartAtSize(benchmark::State& state) {
    grow_to(static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) {
        stop_grown();
        start_grown();
    }
}
BENCHMARK(BM_RestartAtSize)->Arg(5000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_service();
    stop_grown();
    if (g_grown) {
        std::error_code ec;
        fs::remove_all(g_grown->root, ec);
    }
    return 0;
}
