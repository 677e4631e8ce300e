// The customer-access client's cost of one send on loopback: configuration
// check, trust material read, TLS settings, TCP connect, TLS 1.3 handshake
// with a client certificate, one request frame and one response frame.
// Beside it, `openssl s_time -new` against the same peer: a new TLS 1.3
// connection with the same client certificate and nothing else, the floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "customer_access/tests/peers.hpp"
#include "customer_access/tests/request_fixtures.hpp"
#include "customer_access/tls_client.hpp"
#include "platform/tls/mtls_client.hpp"

namespace fs = std::filesystem;
using namespace customer_access;

namespace {

// Three benchmarks share one Bed, which makes a temporary certificate directory, starts an echo
// peer on it and learns the peer's port. The bed is built on first use, and each benchmark checks
// its ready flag first, so a failed setup skips the figures instead of timing errors. Two
// benchmarks take their paths and endpoint from config(), while the s_time one passes files of the
// same directory on a command line and works out its own time per connection.
struct Bed {
    fs::path dir;
    testing::TestPki pki;
    std::unique_ptr<testing::Peer> peer;
    int port = 0;
    bool ready = false;

    // The steps depend on each other in this order, and ready turns true only at the end. An early
    // return, after failed certificates or a peer that printed nothing, leaves a bed the
    // benchmarks refuse to use.
    Bed() {
        const char* env = std::getenv("VANDR_BENCH_DIR");
        std::string tmpl = ((env ? fs::path(env) : fs::temp_directory_path()) / "vandr-ca-bench-XXXXXX").string();
        // mkdtemp writes the unique suffix into tmpl itself, so the template has to be a mutable
        // string.
        dir = ::mkdtemp(tmpl.data());
        pki.dir = dir;
        if (!pki.make()) return;
        peer = std::make_unique<testing::Peer>(
            testing::python_program(),
            std::vector<std::string>{testing::peer_script(), "--cert", (dir / "server.pem").string(), "--key",
                                     (dir / "server.key").string(), "--ca", (dir / "ca.pem").string(), "--mode", "echo"},
            dir / "peer.out");
        std::string out = peer->wait_for("\n");
        if (out.empty()) return;
        // The port is the number after the first space of the peer's output: "x 40123" gives
        // 40123. Without a space, find returns npos, adding 1 wraps it to 0, and the text is
        // parsed from its start.
        port = std::atoi(out.substr(out.find(' ') + 1).c_str());
        ready = true;
    }
    ~Bed() {
        // Members are destroyed only after this body ends, so the peer is released by hand here,
        // before the directory with its certificates and its output file is removed.
        peer.reset();
        fs::remove_all(dir);
    }
    // Reads port, so the endpoint is usable only once ready is true. The client is given DER
    // files, where the peer and s_time get PEM ones.
    CustomerAccessClientConfig config() const {
        return CustomerAccessClientConfig{
            .schema_version = std::string(CLIENT_CONFIG_SCHEMA),
            .endpoint = "127.0.0.1:" + std::to_string(port),
            .server_name = "localhost",
            .ca_certificate_der_path = (dir / "ca.der").string(),
            .client_certificate_der_path = (dir / "client-ec.der").string(),
            .client_private_key_der_path = (dir / "client-ec.p8").string(),
            .connect_timeout_seconds = 5,
            .response_timeout_seconds = 5,
            .maximum_response_bytes = {1'048'576},
        };
    }
};

Bed& bed() {
    // Built at the first call, not at program start, and kept until exit, so all benchmarks talk
    // to one peer.
    static Bed b;
    return b;
}

void BM_CustomerAccessSend(benchmark::State& state, const std::string& tag, const std::string& payload) {
    if (!bed().ready) return state.SkipWithError("no peer");
    // Client and envelope are made before the loop, so the timing covers send alone, and each
    // iteration sends the same envelope.
    auto client = CustomerAccessTlsClient::create(bed().config()).value();
    auto envelope = json::from_text<CustomerAccessEnvelope>(
                        testing::envelope_text("bench-1", testing::operation_text(tag, payload)))
                        .value();
    for (auto _ : state) {
        auto response = client.send(envelope);
        if (!response) return state.SkipWithError("send failed");
        benchmark::DoNotOptimize(response);
    }
}

// The part of a send the client repeats by design (nothing is cached between
// sends): the three files read and the TLS settings built from them.
void BM_TrustMaterialAndSettings(benchmark::State& state) {
    if (!bed().ready) return state.SkipWithError("no peer");
    const auto config = bed().config();
    for (auto _ : state) {
        auto ca = read_regular_file(config.ca_certificate_der_path, false);
        auto cert = read_regular_file(config.client_certificate_der_path, false);
        auto key = read_regular_file(config.client_private_key_der_path, true);
        auto settings = platform::tls::MtlsClientSettings::build(
            {*ca, *cert, *key, CUSTOMER_ACCESS_ALPN, config.server_name});
        if (!settings) return state.SkipWithError("settings refused");
        benchmark::DoNotOptimize(settings);
    }
}

// One s_time run per iteration; the time of one connection is the run's wall
// time over the connections it made.
void BM_OpensslSTimeFloor(benchmark::State& state) {
    if (!bed().ready) return state.SkipWithError("no peer");
    const fs::path& dir = bed().dir;
    for (auto _ : state) {
        platform::process::RunRequest req;
        req.program = testing::openssl_program();
        req.args = {"s_time", "-connect", "127.0.0.1:" + std::to_string(bed().port), "-new", "-time", "3",
                    "-cert", (dir / "client-ec.pem").string(), "-key", (dir / "client-ec.key").string(),
                    "-CAfile", (dir / "ca.pem").string()};
        req.environment = platform::process::fixed_environment();
        // The clock starts after the request is assembled but covers the whole process, so
        // starting openssl is spread over the connections as well.
        auto started = std::chrono::steady_clock::now();
        auto run = platform::process::run(req);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::smatch m;
        if (!run || !std::regex_search(run->out, m, std::regex(R"((\d+) connections in)")))
            return state.SkipWithError("s_time failed");
        // The match points into run->out, so run must outlive this read. A run of 3.2 s that
        // reports 1600 connections gives 0.002 s, shown as 2000 microseconds.
        const double connections = std::stod(m[1]);
        state.SetIterationTime(seconds / connections);
        state.counters["connections"] = connections;
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_CustomerAccessSend, health, std::string("HEALTH"), std::string())
    ->Unit(benchmark::kMicrosecond)->MinTime(3);
// The payload is picked by position while the tag is spelled out, so reordering every_operation()
// would pair this tag with another operation's payload.
BENCHMARK_CAPTURE(BM_CustomerAccessSend, sdk_candidate_submit, std::string("SDK_CANDIDATE_SUBMIT"),
                  testing::every_operation()[14].second)
    ->Unit(benchmark::kMicrosecond)->MinTime(3);
BENCHMARK(BM_TrustMaterialAndSettings)->Unit(benchmark::kMicrosecond);
// Manual time makes the figure the one passed to SetIterationTime. Without it the report would
// show about three seconds per run, not the cost of one connection.
BENCHMARK(BM_OpensslSTimeFloor)->UseManualTime()->Iterations(2)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
