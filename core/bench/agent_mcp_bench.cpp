// Round trips of the agent MCP server: "ping" and a cheap tool call
// ("quenvale.setup.status", a fresh operation reference each time), handled
// in process and through the real program over its standard input. Every
// admitted message re-reads and re-hashes the registration, the catalog and
// the running executable, so the executable's size sets the floor.
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "agent_mcp/catalog.hpp"
#include "agent_mcp/records.hpp"
#include "agent_mcp/server.hpp"
#include "agent_mcp/strict_json.hpp"
#include "agent_mcp/workspace.hpp"
#include "platform/process/runner.hpp"

namespace {

namespace fs = std::filesystem;

// A bench's private temporary tree: an empty "ws" folder, a catalog and a registration that ties
// the two together. The constructor fills `registration` and `pin`, which a server needs to load,
// and `catalog_digest`, which each tool call must quote. Everything lives under `dir`, so the tree
// lasts as long as the object.
struct Bench {
    fs::path dir;
    fs::path registration;
    std::string pin;
    std::string catalog_digest;

    // A workspace whose catalog names `exe_digest`, or the program's own
    // catalog when `program` is given.
    explicit Bench(const std::string& exe_digest, const fs::path& program = {}) {
        char tmpl[] = "/tmp/vandr-mcp-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::mkdir((dir / "ws").c_str(), 0700);
        // `exe_digest` is read only in this branch. With a program given, that program writes the
        // catalog file itself and prints the digest as JSON.
        if (program.empty()) {
            auto cat = agent_mcp::catalog::catalog_for_release("bench", exe_digest);
            catalog_digest = cat->get("catalog_digest")->as_string();
            (void)agent_mcp::workspace::write_new_json(dir / "catalog.json", *cat);
        } else {
            platform::process::RunRequest r;
            r.program = program;
            r.args = {"catalog", "bench", (dir / "catalog.json").string()};
            auto out = platform::process::run(r);
            catalog_digest = agent_mcp::strict_json(out->out)->get("catalog_digest")->as_string();
        }
        agent_mcp::server::Registration reg;
        reg.schema_version = "vandr.agent-mcp.registration.v1";
        reg.catalog_path = (dir / "catalog.json").string();
        reg.expected_release_catalog_digest = catalog_digest;
        reg.workspace_id = "bench";
        reg.workspace_root = (dir / "ws").string();
        auto v = json::to_value(reg);
        registration = dir / "registration.json";
        (void)agent_mcp::workspace::write_new_json(registration, *v);
        // Taken over the compact text of the same value that was just written, so any change to
        // `reg` has to come before `to_value`.
        pin = agent_mcp::workspace::digest(v->to_compact());
    }
    ~Bench() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(dir, ec);
    }
};

// The messages hold no newline, because the program bench joins them with one newline after each.
const char* kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{}}})";
const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
const char* kPing = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";

// `n` becomes the reference, so 7 gives "op-7". A reference is reserved once per workspace, so
// callers must not repeat a number there. `digest` is spliced in unescaped and must need no JSON
// escaping.
std::string setup_call(const std::string& digest, std::uint64_t n) {
    return R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"quenvale.setup.status","arguments":{"schema_version":"vandr.agent-mcp.call.v1","operation_ref":"op-)" +
           std::to_string(n) + R"(","expected_release_catalog_digest":")" + digest + R"(","request":{}}}})";
}

// Round trips per second, and the time of one ("1.8ms"); through the real
// program that includes its start, spread over the run's messages.
void round_trip_counters(benchmark::State& state, double round_trips) {
    state.counters["round_trips_per_s"] = benchmark::Counter(round_trips, benchmark::Counter::kIsRate);
    // The inverted rate is seconds per round trip: 300 trips in 0.6 s show as 500 per second and 2
    // ms each.
    state.counters["per_round_trip"] =
        benchmark::Counter(round_trips, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HandlePing(benchmark::State& state) {
    Bench b(*agent_mcp::server::executable_digest());
    // Loading happens before the loop, so its cost stays out of the timing.
    auto server = agent_mcp::server::Server::load(b.registration, b.pin);
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(server->handle(kPing));
    round_trip_counters(state, double(state.iterations()));
}
BENCHMARK(BM_HandlePing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandleSetupStatusCall(benchmark::State& state) {
    Bench b(*agent_mcp::server::executable_digest());
    auto server = agent_mcp::server::Server::load(b.registration, b.pin);
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    (void)server->handle(kInit);
    (void)server->handle(kInitialized);
    // The library may call this function several times with growing iteration counts. Counting
    // restarts at op-1 each time, which works because each call builds its own workspace.
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto r = server->handle(setup_call(b.catalog_digest, ++n));
        if (!r) state.SkipWithError(r.error().c_str());
    }
    round_trip_counters(state, double(state.iterations()));
}
BENCHMARK(BM_HandleSetupStatusCall)->Unit(benchmark::kMillisecond)->UseRealTime();

// Through the real program: one serve run answering `per_run` messages.
void program_round_trips(benchmark::State& state, bool tool_call) {
    auto self = agent_mcp::server::executable_path();
    // The program is looked for beside the running bench executable, so both must be built into
    // one directory.
    fs::path program = fs::path(*self).parent_path() / "vandr-agent-mcp";
    Bench b("", program);
    const int per_run = 100;
    // Declared outside the loop because all iterations share one workspace: the second run starts
    // at op-101.
    std::uint64_t n = 0;
    for (auto _ : state) {
        std::string input = std::string(kInit) + "\n" + kInitialized + "\n";
        for (int i = 0; i < per_run; ++i) input += (tool_call ? setup_call(b.catalog_digest, ++n) : kPing) + std::string("\n");
        platform::process::RunRequest r;
        r.program = program;
        r.args = {"serve", b.registration.string(), b.pin};
        r.input = std::move(input);
        r.timeout = std::chrono::seconds(120);
        auto out = platform::process::run(r);
        if (!out || out->exit_code != 0) state.SkipWithError("serve failed");
    }
    // The two handshake messages are sent but not counted: 3 iterations report 300 round trips,
    // not 306.
    round_trip_counters(state, double(state.iterations()) * per_run);
}
void BM_ProgramPing(benchmark::State& state) { program_round_trips(state, false); }
void BM_ProgramSetupStatusCall(benchmark::State& state) { program_round_trips(state, true); }
// Wall time is needed here, since the work happens in a child process. The fixed count stops the
// library from adding more runs of 100 messages.
BENCHMARK(BM_ProgramPing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ProgramSetupStatusCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
