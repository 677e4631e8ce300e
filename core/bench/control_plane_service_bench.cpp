// Requests per second of the local control-plane service over its real Unix
// socket (loopback only): read-only health answers from 1, 16 and 256 client
// threads, each request one connection as the clients use it, beside a
// minimal server on the same socket kind (accept, read one line, write an
// answer of the same size, close) with one and with sixteen threads; the
// summary at the end sets the service's rate and 99th percentile beside the
// servers'. Session opens, held in memory. Then one whole local
// operation as the store grows (0, 100, 1,000 and 5,000 works) beside the
// floor the snapshot rewrite sets, the restart time of such a store beside
// its limit, and reads beside four writers at 1,000 works.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ratio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "headless/ipc/client.hpp"
#include "headless/service/server.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/huge_pages.hpp"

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

using Clock = std::chrono::steady_clock;

// One benchmark run's latencies and rate, gathered from its client threads;
// the last thread to finish sums them up.
struct Exchanges {
    std::mutex mutex;
    std::vector<double> latencies_ms;
    std::uint64_t count = 0;
    double longest_s = 0;
    int finished = 0;
};

struct Figure {
    double rate = 0;
    double p99_ms = 0;
};
// (peer, clients) -> the figures of every run (repetitions included), for the summary.
std::map<std::pair<std::string, int>, std::vector<Figure>> g_figures;

// Runs `exchange` as the timed loop of one client thread and records the
// run's rate and 99th percentile under `peer` once every thread is done.
template <class F>
void client_loop(benchmark::State& state, Exchanges& run, const std::string& peer, F exchange) {
    std::vector<double> mine;
    mine.reserve(4096);
    Clock::time_point first{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (first == Clock::time_point{}) first = t0;
        if (!exchange()) {
            state.SkipWithError("exchange failed");
            break;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - first).count();
    state.SetItemsProcessed(state.iterations());
    std::lock_guard<std::mutex> lock(run.mutex);
    run.latencies_ms.insert(run.latencies_ms.end(), mine.begin(), mine.end());
    run.count += mine.size();
    run.longest_s = std::max(run.longest_s, elapsed);
    if (++run.finished < state.threads()) return;
    auto& l = run.latencies_ms;
    Figure f;
    if (!l.empty()) {
        const std::size_t at = std::min(l.size() - 1, l.size() * 99 / 100);
        std::nth_element(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(at), l.end());
        f.p99_ms = l[at];
        f.rate = run.longest_s > 0 ? double(run.count) / run.longest_s : 0;
    }
    // Counters add up over the threads: only the last one sets these.
    state.counters["p99_ms"] = f.p99_ms;
    // Runs of under a second estimate the iterations; the summary leaves them out.
    if (run.longest_s >= 0.4) g_figures[{peer, state.threads()}].push_back(f);
    l.clear();
    run.count = 0;
    run.longest_s = 0;
    run.finished = 0;
}

Exchanges g_service_run;

void BM_HealthRoundTrip(benchmark::State& state) {
    headless::ipc::ControlPlaneClient client(service_socket(), std::chrono::seconds(30));
    const headless::ipc::ControlPlaneRequest req{"vandr.control-plane-request.v1", "bench", "health.get",
                                                 json::Object{}};
    client_loop(state, g_service_run, "service", [&] {
        auto r = client.send(req);
        return r && r->status == "OK";
    });
}
BENCHMARK(BM_HealthRoundTrip)->Threads(1)->Threads(16)->Threads(256)->UseRealTime();

// The yardstick: accepts, reads one line, writes a fixed answer and closes,
// with blocking calls on `threads` threads; nothing else.
class MinimalServer {
public:
    MinimalServer(const fs::path& dir, std::string answer, int threads) : answer_(std::move(answer)) {
        path_ = dir / ("minimal-" + std::to_string(threads) + ".sock");
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.c_str(), path_.native().size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd_, SOMAXCONN) != 0) {
            std::fprintf(stderr, "BENCH_MINIMAL_SERVER_FAILED: %s\n", std::strerror(errno));
            std::exit(1);
        }
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
    }
    ~MinimalServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        for (auto& t : threads_) t.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    const fs::path& path() const { return path_; }

private:
    void serve() {
        char buf[8192];
        while (!stopping_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
                if (std::memchr(buf, '\n', static_cast<std::size_t>(n)) != nullptr) break;
            std::size_t off = 0;
            while (off < answer_.size()) {
                const ssize_t n = ::send(c, answer_.data() + off, answer_.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }

    fs::path path_;
    std::string answer_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

std::unique_ptr<MinimalServer> g_minimal[2];
Exchanges g_minimal_runs[2];

// The service's own answer to the benchmark's request, line feed included:
// the minimal servers send these very bytes.
std::string service_health_answer() {
    headless::ipc::ControlPlaneClient client(service_socket(), std::chrono::seconds(30));
    auto r = client.send({"vandr.control-plane-request.v1", "bench", "health.get", json::Object{}});
    json::Result<std::string> text = std::unexpected(json::Error{});
    if (r) text = headless::ipc::write_control_plane_response(*r);
    if (!text) {
        std::fprintf(stderr, "BENCH_SERVICE_ANSWER_FAILED\n");
        std::exit(1);
    }
    return *text + "\n";
}

const fs::path& minimal_socket(int which) {
    static const std::string answer = service_health_answer();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_minimal[which]) {
        g_minimal[which] = std::make_unique<MinimalServer>(g_running->root, answer, which == 0 ? 1 : 16);
    }
    return g_minimal[which]->path();
}

// range(0): the minimal server's threads, 1 or 16.
void BM_MinimalServerRoundTrip(benchmark::State& state) {
    const int which = state.range(0) == 1 ? 0 : 1;
    headless::ipc::ControlPlaneClient client(minimal_socket(which), std::chrono::seconds(30));
    const headless::ipc::ControlPlaneRequest req{"vandr.control-plane-request.v1", "bench", "health.get",
                                                 json::Object{}};
    client_loop(state, g_minimal_runs[which], which == 0 ? "server1" : "server16", [&] {
        auto r = client.send(req);
        return r && r->status == "OK";
    });
}
BENCHMARK(BM_MinimalServerRoundTrip)
    ->ArgName("server_threads")
    ->Arg(1)
    ->Arg(16)
    ->Threads(1)
    ->Threads(16)
    ->Threads(256)
    ->UseRealTime();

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
// The store the reads beside writers run on: its own, so that the sizes of
// the series above stay as they say.
std::unique_ptr<Grown> g_beside;

bool one_operation(const headless::ipc::ControlPlaneClient& client, std::uint64_t key,
                   const std::string& prefix = "grow-") {
    auto prepared = client.prepare_local_operation("SCRIPT", "CREATE_AUDIT_ARTIFACT", "Benchmark audit",
                                                   {headless::domain::RequestedCapability::InspectRuntime},
                                                   prefix + std::to_string(key));
    return prepared && client.execute_prepared_local_operation(prepared->second).has_value();
}

void start_grown(Grown& g = *g_grown) {
    auto s = ControlPlaneService::start(headless::domain::ControlPlaneConfig::isolated(g.root / "state"));
    if (!s) {
        std::fprintf(stderr, "BENCH_SERVICE_START_FAILED: %s\n", s.error().to_string().c_str());
        std::exit(1);
    }
    g.service = std::move(*s);
    g.thread = std::thread([svc = g.service.get()] { svc->serve(); });
}

void stop_grown(std::unique_ptr<Grown>& g = g_grown) {
    if (!g || !g->service) return;
    g->service->stop();
    g->thread.join();
    g->service.reset();
}

std::uint64_t cursor(const Grown& g = *g_grown) {
    return g.service->control_plane().read_store(
        [](const headless::storage::CanonicalStore& s) { return s.snapshot().projection_cursor; });
}

void set_deferred(Grown& g, bool deferred) {
    auto guard = g.service->control_plane().lock_store();
    if (!guard || !guard->store().set_snapshot_deferred(deferred)) {
        std::fprintf(stderr, "BENCH_SNAPSHOT_DEFER_FAILED\n");
        std::exit(1);
    }
}

// Grows the store to `works` works, untimed.
void grow_to(std::uint64_t works, std::unique_ptr<Grown>& g = g_grown) {
    if (!g) {
        g = std::make_unique<Grown>();
        g->root = bench_root();
        start_grown(*g);
    }
    // Growing by whole operations rewrites the snapshot at every event, which
    // squares the cost; the snapshot waits (as after a crash) and is written
    // once the store has its size.
    set_deferred(*g, true);
    headless::ipc::ControlPlaneClient client(g->service->socket_path(), std::chrono::seconds(600));
    while (g->works < works) {
        if (!one_operation(client, g->key++)) {
            std::fprintf(stderr, "BENCH_GROW_FAILED at %llu works\n", static_cast<unsigned long long>(g->works));
            std::exit(1);
        }
        ++g->works;
    }
    set_deferred(*g, false);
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
    ->Arg(0)->Arg(100)->Arg(200)->Arg(1000)->Arg(5000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads while four clients run whole local operations in a loop (as four
// `vandrctl work run` loops do) on a store of range(0) works. With range(1) at
// 1, two readers ask, each every 10 ms at most, one for the health (`vandrctl
// health`), the other for one work (`vandrctl work show`: a session, then the
// work's query), until the writers have finished 48 more operations; at 0 the
// writers run alone. Printed: each read's 50th and 99th percentile, the
// writers' operations per second over the same window, and the machine's load
// average over it.
constexpr int kBesideWriters = 4;
constexpr std::uint64_t kBesideOperations = 48;
constexpr auto kReadPace = std::chrono::milliseconds(10);

double percentile_ms(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(double(v.size()) * q));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
    return v[at];
}

double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

void BM_ReadsBesideWriters(benchmark::State& state) {
    grow_to(static_cast<std::uint64_t>(state.range(0)), g_beside);
    const fs::path socket = g_beside->service->socket_path();
    headless::ipc::ControlPlaneClient client(socket, std::chrono::seconds(600));
    auto listed = client.inspect_local_operation("SCRIPT", "CREATE_AUDIT_ARTIFACT", std::nullopt, std::nullopt);
    const json::Value* works = listed ? listed->get("works") : nullptr;
    if (works == nullptr || !works->is_array() || works->as_array().empty()) {
        state.SkipWithError("no work to show");
        return;
    }
    const std::string work_id = works->as_array().front().get("work_id")->as_string();
    const headless::ipc::ControlPlaneRequest health{"vandr.control-plane-request.v1", "bench", "operator.health",
                                                    json::Object{}};
    using Read = std::function<bool(const headless::ipc::ControlPlaneClient&)>;
    const Read reads[2] = {
        [&](const auto& c) {
            auto h = c.send(health);
            return h && h->status == "OK";
        },
        [&](const auto& c) {
            return c.inspect_local_operation("SCRIPT", "CREATE_AUDIT_ARTIFACT", work_id, std::nullopt).has_value();
        }};

    for (auto _ : state) {
        std::atomic<bool> stopping{false}, window_over{false}, failed{false};
        std::atomic<std::uint64_t> operations{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < kBesideWriters; ++w)
            writers.emplace_back([&, w] {
                headless::ipc::ControlPlaneClient c(socket, std::chrono::seconds(600));
                const std::string prefix = "beside-" + std::to_string(g_beside->key) + "-" + std::to_string(w) + "-";
                for (std::uint64_t n = 0; !stopping.load(); ++n) {
                    if (!one_operation(c, n, prefix)) {
                        failed = true;
                        return;
                    }
                    ++operations;
                }
            });
        // Every writer under way before the window opens.
        while (operations.load() < kBesideWriters && !failed.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double load_before = load_average();
        const std::uint64_t before = operations.load();
        const auto t0 = Clock::now();
        std::vector<double> latencies[2];
        std::vector<std::thread> readers;
        for (int r = 0; r < (state.range(1) != 0 ? 2 : 0); ++r)
            readers.emplace_back([&, r] {
                headless::ipc::ControlPlaneClient c(socket, std::chrono::seconds(600));
                while (!window_over.load()) {
                    const auto a = Clock::now();
                    if (!reads[r](c)) {
                        failed = true;
                        return;
                    }
                    latencies[r].push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
                    std::this_thread::sleep_until(a + kReadPace);
                }
            });
        while (operations.load() < before + kBesideOperations && !failed.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        const std::uint64_t written = operations.load() - before;
        window_over = true;
        for (auto& t : readers) t.join();
        const double load_after = load_average();
        stopping = true;
        for (auto& t : writers) t.join();
        g_beside->key += 1;
        g_beside->works += operations.load();
        if (failed.load()) {
            state.SkipWithError("a read or a writer's operation failed");
            break;
        }
        state.counters["health_p50_ms"] = percentile_ms(latencies[0], 0.50);
        state.counters["health_p99_ms"] = percentile_ms(latencies[0], 0.99);
        state.counters["show_p50_ms"] = percentile_ms(latencies[1], 0.50);
        state.counters["show_p99_ms"] = percentile_ms(latencies[1], 0.99);
        state.counters["reads"] = double(latencies[0].size() + latencies[1].size());
        state.counters["writes_per_s"] = elapsed > 0 ? double(written) / elapsed : 0;
        state.counters["works_after"] = double(g_beside->works);
        state.counters["load_1m"] = (load_before + load_after) / 2;
    }
}
BENCHMARK(BM_ReadsBesideWriters)
    ->ArgNames({"works", "readers"})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Opening the grown store again: the full verification a start runs.
constexpr double kRestartLimitMs = 5000;
double g_restart_ms = 0;

void BM_RestartAtSize(benchmark::State& state) {
    grow_to(static_cast<std::uint64_t>(state.range(0)));
    double total = 0;
    for (auto _ : state) {
        stop_grown();
        const auto t0 = Clock::now();
        start_grown();
        total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    if (state.iterations() > 0) g_restart_ms = total / double(state.iterations());
    state.counters["limit_ms"] = kRestartLimitMs;
}
BENCHMARK(BM_RestartAtSize)->Arg(5000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The figures of this run beside their aims: at 16 and 256 clients at least
// half the sixteen-thread server's rate, and at 256 clients a 99th
// percentile within twice the server's; a restart at 5,000 works within 5 s.
// On a shared machine run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true: each figure is then the median
// of runs spread over the same minutes as its peers'.
void print_summary() {
    if (!g_figures.empty()) {
        std::printf("\nclients | service /s  p99 ms | server(1 thread) /s  p99 ms | server(16 threads) /s  p99 ms"
                    " | service/server16 rate  p99\n");
        for (int clients : {1, 16, 256}) {
            // The median of the runs (repetitions interleave with the other peers).
            const auto get = [&](const char* peer) {
                auto it = g_figures.find({peer, clients});
                if (it == g_figures.end() || it->second.empty()) return Figure{};
                std::vector<Figure> v = it->second;
                const auto mid = [&](auto member) {
                    std::sort(v.begin(), v.end(), [&](const Figure& a, const Figure& b) { return a.*member < b.*member; });
                    return v[v.size() / 2].*member;
                };
                return Figure{mid(&Figure::rate), mid(&Figure::p99_ms)};
            };
            const Figure s = get("service"), one = get("server1"), sixteen = get("server16");
            if (s.rate == 0 && one.rate == 0 && sixteen.rate == 0) continue;
            const double rate_ratio = sixteen.rate > 0 ? s.rate / sixteen.rate : 0;
            const double p99_ratio = sixteen.p99_ms > 0 ? s.p99_ms / sixteen.p99_ms : 0;
            std::printf("%7d | %10.0f %7.2f | %19.0f %7.2f | %21.0f %7.2f | %8.2f%s %6.2f%s\n", clients, s.rate,
                        s.p99_ms, one.rate, one.p99_ms, sixteen.rate, sixteen.p99_ms, rate_ratio,
                        clients >= 16 ? (rate_ratio >= 0.5 ? " (aim >=0.5 met)" : " (aim >=0.5 MISSED)") : "",
                        p99_ratio,
                        clients == 256 ? (p99_ratio <= 2 ? " (aim <=2 met)" : " (aim <=2 MISSED)") : "");
        }
    }
    if (g_restart_ms > 0)
        std::printf("restart at 5000 works: %.0f ms (limit %.0f ms)%s\n", g_restart_ms, kRestartLimitMs,
                    g_restart_ms <= kRestartLimitMs ? "" : " MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    // As the service program runs.
    platform::prefer_huge_pages_for_the_heap();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    g_minimal[0].reset();
    g_minimal[1].reset();
    stop_service();
    stop_grown();
    stop_grown(g_beside);
    for (const auto* g : {g_grown.get(), g_beside.get()}) {
        if (g == nullptr) continue;
        std::error_code ec;
        fs::remove_all(g->root, ec);
    }
    return 0;
}
