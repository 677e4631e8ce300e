// Probe round trips against a scripted server on 127.0.0.1, beside the same
// GETs done by a bare socket loop (the server's own capacity, the floor) and
// by one curl process fetching the metadata path over and over.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "network_runtime_discovery/probe.hpp"
#include "platform/process/runner.hpp"
#include "tests/runtime_discovery/loopback_server.hpp"
#include "tests/runtime_discovery/network_fixtures.hpp"

namespace nrd = network_runtime_discovery;
namespace fx = network_fixtures;

namespace {

loopback::Server& server() {
    static loopback::Server s([](const std::string&) {
        return loopback::Answer{loopback::http_response("HTTP/1.1 200 OK", fx::RUNTIME_METADATA)};
    });
    return s;
}

std::string url() { return "http://127.0.0.1:" + std::to_string(server().port()) + "/v1/models"; }

}  // namespace

static void BM_DirectProbe(benchmark::State& state) {
    fx::Registries registries;
    const auto scope = fx::scope(fx::endpoint(server().port()));
    for (auto _ : state) {
        auto o = nrd::probe_registered_network_endpoint(scope, fx::probe_request(), registries.texts());
        if (!o) state.SkipWithError(o.error().c_str());
        benchmark::DoNotOptimize(o);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectProbe)->UseRealTime();

// Connect, send the same request, read to the end: no checks, no parsing.
static void BM_BareSocketGet(benchmark::State& state) {
    const std::string request = "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server().port()) +
                                "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server().port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char buffer[4096];
    for (auto _ : state) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) state.SkipWithError("connect");
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSocketGet)->UseRealTime();

// One curl process fetching the URL `range` times in a row.
static void BM_CurlSameGets(benchmark::State& state) {
    auto curl = platform::process::find_program("curl");
    if (!curl) {
        state.SkipWithError("curl is not installed");
        return;
    }
    platform::process::RunRequest run;
    run.program = *curl;
    run.args = {"--silent", "--show-error", "--http1.1", "--no-keepalive", "-H", "Connection: close"};
    for (int i = 0; i < state.range(0); ++i) run.args.push_back(url());
    run.environment = platform::process::fixed_environment();
    for (auto _ : state) {
        auto r = platform::process::run(run);
        if (!r || !r->succeeded()) state.SkipWithError("curl failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CurlSameGets)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
