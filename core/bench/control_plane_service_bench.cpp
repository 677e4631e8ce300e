// Requests per second of the local control-plane service over its real Unix
// socket (loopback only): read-only health answers and session opens that
// append one event each, from one and from several client threads. Each
// request is one connection, as the clients use it.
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_service();
    return 0;
}
