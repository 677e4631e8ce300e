/*
 * Runs the network probe against real sockets on the local machine and checks the observation or
 * the error code that comes back. Most tests start a loopback server with a scripted answer,
 * register its port in a scope and let Probe make the call with the lab's registries; the last one
 * uses a Python process as the peer. The server's counts of connections and requests show what the
 * probe did on the wire, including that it stayed silent when it had to refuse. Some observations
 * go on into evaluation, to check that the two stages agree on addresses and authentication.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "loopback_server.hpp"
#include "network_fixtures.hpp"
#include "network_runtime_discovery/evaluation.hpp"
#include "network_runtime_discovery/probe.hpp"
#include "platform/process/runner.hpp"
#include "temp_dir.hpp"
#include "waiting.hpp"

namespace nrd = network_runtime_discovery;
namespace fx = network_fixtures;

namespace {

loopback::Answer ok_json(std::string_view body) { return {loopback::http_response("HTTP/1.1 200 OK", body)}; }

// The overload that takes a port registers that port with the default host and path; tests that
// need another path, host or authentication rule build the scope themselves and use the first one.
struct Probe {
    fx::Registries registries;
    std::expected<nrd::NetworkRuntimeObservation, std::string> run(const nrd::NetworkDiscoveryScope& scope,
                                                                   nrd::NetworkProbeRequest request) {
        return nrd::probe_registered_network_endpoint(scope, std::move(request), registries.texts());
    }
    std::expected<nrd::NetworkRuntimeObservation, std::string> run(std::uint16_t port,
                                                                   nrd::NetworkProbeRequest request = fx::probe_request()) {
        return run(fx::scope(fx::endpoint(port)), std::move(request));
    }
};

}  // namespace

TEST(NetworkRuntimeProbe, JsonAnswerBecomesAnObservation) {
    loopback::Server server([](const std::string&) { return ok_json(fx::RUNTIME_METADATA); });
    Probe probe;
    auto o = probe.run(server.port());
    ASSERT_TRUE(o) << o.error();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The request is compared byte for byte, so an added header, another order or a Host without
    // its port fails the test.
    EXPECT_EQ(requests[0], "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                               "\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(o->ip_addresses, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(o->protocol, "OPENAI_COMPATIBLE_HTTP");
    EXPECT_EQ(o->serving_engine, "vllm");
    EXPECT_EQ(o->capability_ids, (std::vector<std::string>{"runtime.text.generate", "runtime.health.observe"}));
    // The digest covers the body alone; the status line and headers do not enter into it.
    EXPECT_EQ(o->server_metadata_reference,
              "network-response-sha256://" + headless::util::sha256_hex(fx::RUNTIME_METADATA));
    EXPECT_EQ(o->source_references, std::vector<std::string>{"network-probe://runtime:loopback-a"});
    EXPECT_EQ(o->diagnostics, std::vector<std::string>{"SINGLE_REGISTERED_ENDPOINT_PROBED"});
    EXPECT_EQ(o->project_reference, "project-ref://lab");
    EXPECT_TRUE(o->read_only);
    EXPECT_FALSE(o->tls_verified);
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(o->observation_id.rfind("network-observation:", 0), 0u);

    // The port, the answer and the observation time in the request are the same as before, so an
    // equal id shows that it is derived from them and not drawn at random.
    auto again = probe.run(server.port());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->observation_id, o->observation_id);
}

TEST(NetworkRuntimeProbe, AnswersThatAreRefused) {
    // Valid metadata, so the cases that pair it with an odd status line can fail only because of
    // that line.
    const std::string meta = fx::RUNTIME_METADATA;
    struct Case { loopback::Answer answer; const char* code; };
    // The status line must be complete: "HTTP/1.1 200" without a reason phrase is refused, and so
    // are 204, a redirect and HTTP/2. Among the bodies, a repeated key, a string where a list
    // belongs and a second value after the first all count as invalid metadata. One answer ends
    // before the blank line that closes the head, and one contains the byte 0xff, which never
    // occurs in UTF-8.
    const Case cases[] = {
        {{loopback::http_response("HTTP/1.1 204 No Content", "")}, "NETWORK_RUNTIME_HTTP_STATUS_NOT_SUCCESS"},
        {{loopback::http_response("HTTP/1.1 200", meta)}, "NETWORK_RUNTIME_HTTP_STATUS_NOT_SUCCESS"},
        {{loopback::http_response("HTTP/2 200 OK", meta)}, "NETWORK_RUNTIME_HTTP_STATUS_NOT_SUCCESS"},
        {{loopback::http_response("HTTP/1.1 302 Found", "", "Location: http://127.0.0.1:1/v1/models\r\n")},
         "NETWORK_RUNTIME_HTTP_STATUS_NOT_SUCCESS"},
        {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::to_string(meta.size()) + "\r\n" + meta +
          "\r\n0\r\n\r\n"},
         "NETWORK_RUNTIME_PROTOCOL_METADATA_INVALID"},
        {{loopback::http_response("HTTP/1.1 200 OK", R"({"protocol":"A","protocol":"B"})")},
         "NETWORK_RUNTIME_PROTOCOL_METADATA_INVALID"},
        {{loopback::http_response("HTTP/1.1 200 OK", R"({"capability_ids":"runtime.text.generate"})")},
         "NETWORK_RUNTIME_PROTOCOL_METADATA_INVALID"},
        {{loopback::http_response("HTTP/1.1 200 OK", "{} {}")}, "NETWORK_RUNTIME_PROTOCOL_METADATA_INVALID"},
        {{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"}, "NETWORK_RUNTIME_HTTP_RESPONSE_INVALID"},
        {{loopback::http_response("HTTP/1.1 200 OK", "{\"protocol\":\"\xff\"}")},
         "NETWORK_RUNTIME_PROBE_RESPONSE_NOT_UTF8"},
    };
    for (const auto& c : cases) {
        // The answer is captured by reference, which holds because the server is destroyed at the
        // end of each turn, before c moves on.
        loopback::Server server([&](const std::string&) { return c.answer; });
        auto o = Probe{}.run(server.port());
        ASSERT_FALSE(o) << c.code;
        EXPECT_EQ(o.error(), c.code);
        EXPECT_EQ(server.connections(), 1u);  // no redirect followed, no second try
    }

    // HTTP/1.0 is accepted, and an empty object is valid metadata: the probe reports what it got,
    // with no protocol and no capabilities. Judging that is left to evaluation, which blocks an
    // observation without a protocol.
    loopback::Server old_http([](const std::string&) {
        return loopback::Answer{loopback::http_response("HTTP/1.0 200 OK", "{}")};
    });
    auto empty = Probe{}.run(old_http.port());
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_FALSE(empty->protocol);
    EXPECT_TRUE(empty->capability_ids.empty());
}

TEST(NetworkRuntimeProbe, ResponseSizeLimitCountsHeadAndBody) {
    // The 300 spaces after the object are legal JSON whitespace, so the answer is long but valid
    // and only its size can decide the outcome.
    const std::string response = loopback::http_response("HTTP/1.1 200 OK", std::string(R"({"protocol":"X"})") +
                                                                                 std::string(300, ' '));
    loopback::Server server([&](const std::string&) { return loopback::Answer{response}; });
    Probe probe;
    // The limit is inclusive and counts every byte sent, head included: a limit equal to the whole
    // response passes, and one byte less fails.
    EXPECT_TRUE(probe.run(server.port(), fx::probe_request(2000, response.size())));
    auto over = probe.run(server.port(), fx::probe_request(2000, response.size() - 1));
    EXPECT_EQ(over.error(), "NETWORK_RUNTIME_PROBE_RESPONSE_LIMIT_EXCEEDED");

    // A body of 1'048'576 spaces is no JSON either, but the error names the limit, so the size is
    // judged before the content.
    loopback::Server huge([](const std::string&) {
        return loopback::Answer{loopback::http_response("HTTP/1.1 200 OK", std::string(1 << 20, ' '))};
    });
    EXPECT_EQ(probe.run(huge.port()).error(), "NETWORK_RUNTIME_PROBE_RESPONSE_LIMIT_EXCEEDED");
}

TEST(NetworkRuntimeProbe, SilentAndSlowPeersAreBoundedByTheTimeOut) {
    // The third member is never_answer, so the connection is accepted and then stays silent.
    loopback::Server silent([](const std::string&) { return loopback::Answer{"", {}, true}; });
    const auto started = std::chrono::steady_clock::now();
    auto o = Probe{}.run(silent.port(), fx::probe_request(300));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(o.error(), "NETWORK_RUNTIME_PROBE_READ_FAILED");
    // The lower bound shows that the probe really waited, with 50 ms of slack for timers; the
    // upper bound is generous for slow machines yet still catches a probe that ignores its 300 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));

    loopback::Server slow([](const std::string&) {
        auto a = ok_json(fx::RUNTIME_METADATA);
        // The same delay of 150 ms is tried with a limit well above it and one well below it, so
        // the time-out and not the delay as such decides.
        a.delay = std::chrono::milliseconds(150);
        return a;
    });
    EXPECT_TRUE(Probe{}.run(slow.port(), fx::probe_request(1500)));
    EXPECT_EQ(Probe{}.run(slow.port(), fx::probe_request(50)).error(), "NETWORK_RUNTIME_PROBE_READ_FAILED");
}

TEST(NetworkRuntimeProbe, RefusedBeforeTouchingTheNetwork) {
    // It would answer any request properly. It is here for its connection count, which must still
    // be zero at the end.
    loopback::Server server([](const std::string&) { return ok_json("{}"); });
    Probe probe;
    struct Case { nrd::NetworkDiscoveryScope scope; nrd::NetworkProbeRequest request; const char* code; };
    auto req = fx::probe_request();
    // Edits a copy, so every case differs from the valid request in one respect only.
    auto with = [&](auto edit) { auto r = req; edit(r); return r; };
    // Each limit is passed by the smallest step: 5001 ms, 65537 bytes, an observation time of
    // zero. The path must match exactly, so a trailing slash is already another path. The https
    // endpoint is refused for want of a TLS adapter, and the last case only sets the flag that
    // says secret material is included.
    const Case cases[] = {
        {fx::scope(fx::endpoint(server.port())), with([](auto& r) { r.timeout_ms = 5001; }),
         "NETWORK_RUNTIME_PROBE_LIMIT_INVALID"},
        {fx::scope(fx::endpoint(server.port())), with([](auto& r) { r.maximum_response_bytes = json::Usize{65537}; }),
         "NETWORK_RUNTIME_PROBE_LIMIT_INVALID"},
        {fx::scope(fx::endpoint(server.port())), with([](auto& r) { r.observed_at_epoch_seconds = 0; }),
         "NETWORK_RUNTIME_PROBE_LIMIT_INVALID"},
        {fx::scope(fx::endpoint(server.port())), with([](auto& r) { r.endpoint_id = "runtime:loopback-b"; }),
         "NETWORK_RUNTIME_REGISTERED_ENDPOINT_REQUIRED"},
        {fx::scope(fx::endpoint(server.port(), "/v1/models/")), req, "NETWORK_RUNTIME_METADATA_PATH_NOT_REGISTERED"},
        {fx::scope([&] { auto e = fx::endpoint(server.port()); e.uri = "https://127.0.0.1:" +
             std::to_string(server.port()) + "/v1/models"; return e; }()), req,
         "NETWORK_RUNTIME_TRUSTED_TLS_OBSERVATION_ADAPTER_REQUIRED"},
        {fx::scope(fx::endpoint(server.port())),
         with([](auto& r) { r.authentication_reference = nrd::AuthenticationReference{
             "credential-ref://k", "API_KEY_REFERENCE", "credential-ref://k", true}; }),
         "NETWORK_RUNTIME_SECRET_MATERIAL_FORBIDDEN"},
    };
    for (const auto& c : cases) EXPECT_EQ(probe.run(c.scope, c.request).error(), c.code);

    // The built-in authority registry holds no real grant: nothing is probed.
    EXPECT_EQ(nrd::probe_registered_network_endpoint(fx::scope(fx::endpoint(server.port())), req).error(),
              "NETWORK_RUNTIME_REGISTERED_AUTHORITY_GRANT_REQUIRED");
    EXPECT_EQ(server.connections(), 0u);
}

TEST(NetworkRuntimeProbe, OfflineEndpoint) {
    // The server lives just long enough to be given a port. Once it is destroyed, nothing of this
    // test listens there, and the probe reports the endpoint as offline.
    std::uint16_t port;
    { loopback::Server gone([](const std::string&) { return loopback::Answer{}; }); port = gone.port(); }
    EXPECT_EQ(Probe{}.run(port).error(), "NETWORK_RUNTIME_ENDPOINT_OFFLINE");
}

// An endpoint registered by name is resolved and its first address probed,
// whatever ranges the scope or the grant list; the evaluation then weighs the
// address against the scope's ranges, and only where the scope lists some.
TEST(NetworkRuntimeProbe, ANameIsResolvedAndItsFirstAddressProbed) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    ASSERT_EQ(::getaddrinfo("localhost", "80", &hints, &list), 0);
    char first[INET6_ADDRSTRLEN] = {};
    if (list->ai_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, first, sizeof first);
    ::freeaddrinfo(list);
    if (std::string_view(first) != "127.0.0.1") GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 first here";

    struct Case {
        const char* name;
        std::vector<std::string> scope_cidrs, grant_cidrs;
        nrd::NetworkRuntimeState state;
        const char* diagnostic;
    };
    const Case cases[] = {
        {"no ranges anywhere", {}, {}, nrd::NetworkRuntimeState::PolicyEligible, "SINGLE_REGISTERED_ENDPOINT_PROBED"},
        {"ranges in the grant only", {}, {"10.0.0.0/8"}, nrd::NetworkRuntimeState::PolicyEligible,
         "SINGLE_REGISTERED_ENDPOINT_PROBED"},
        {"the scope's range holds the address", {"127.0.0.0/8"}, {"127.0.0.0/8"},
         nrd::NetworkRuntimeState::PolicyEligible, "SINGLE_REGISTERED_ENDPOINT_PROBED"},
        {"the scope's range misses the address", {"10.0.0.0/8"}, {"10.0.0.0/8"},
         nrd::NetworkRuntimeState::BlockedWithCause, "NETWORK_RUNTIME_ENDPOINT_OUTSIDE_APPROVED_SCOPE"},
    };
    for (const auto& c : cases) {
        loopback::Server server([](const std::string&) { return ok_json(fx::RUNTIME_METADATA); });
        auto s = fx::scope(fx::endpoint(server.port(), "/v1/models", "localhost"));
        s.approved_cidrs = c.scope_cidrs;
        auto g = fx::grant();
        g.approved_cidrs = c.grant_cidrs;
        Probe probe;
        // The text has to be rebuilt from the altered grant before the probe runs, as both the
        // probe and the evaluation read it from there.
        probe.registries.authority = fx::authority_text(g);
        auto o = probe.run(s, fx::probe_request());
        // The probe succeeds in every case, even where the address is outside the ranges. Only the
        // evaluation further down tells the cases apart.
        ASSERT_TRUE(o) << c.name << ": " << o.error();
        EXPECT_EQ(server.connections(), 1u) << c.name;
        EXPECT_EQ(o->ip_addresses, std::vector<std::string>{"127.0.0.1"}) << c.name;
        // The observation keeps the name as registered, next to the address it was resolved to.
        EXPECT_EQ(o->hostname_observed, "localhost") << c.name;
        auto candidate = nrd::evaluate_network_runtime_observation(s, *o, probe.registries.texts());
        ASSERT_TRUE(candidate) << c.name << ": " << candidate.error();
        EXPECT_EQ(candidate->state, c.state) << c.name;
        EXPECT_EQ(candidate->diagnostics.back(), c.diagnostic) << c.name;
    }
}

// Authentication counts only where it happened: the probe sends no
// credential, so an anonymous label does not make it succeed.
TEST(NetworkRuntimeProbe, AnonymousLabelIsNotAuthentication) {
    loopback::Server server([](const std::string&) { return ok_json(fx::RUNTIME_METADATA); });
    auto e = fx::endpoint(server.port());
    // This flag is what makes the difference: the same request is sent again below to an endpoint
    // without it.
    e.authentication_required = true;
    auto request = fx::probe_request();
    request.authentication_reference =
        nrd::AuthenticationReference{"reference://anon", "ANONYMOUS_TRUSTED_RUNTIME", "reference://anon", false};
    Probe probe;
    auto o = probe.run(fx::scope(e), request);
    ASSERT_TRUE(o) << o.error();
    // The probe itself does not fail. It records that no authentication took place, and the
    // evaluation turns that into a block.
    EXPECT_FALSE(o->authentication_succeeded);
    auto candidate = nrd::evaluate_network_runtime_observation(fx::scope(e), *o, probe.registries.texts());
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->state, nrd::NetworkRuntimeState::BlockedWithCause);
    EXPECT_EQ(candidate->diagnostics.back(), "NETWORK_RUNTIME_AUTHENTICATION_FAILED");

    // Where the endpoint asks for no authentication there is nothing to fail, so the same label
    // leaves authentication marked as succeeded.
    auto open = fx::endpoint(server.port());
    auto anonymous = probe.run(fx::scope(open), request);
    ASSERT_TRUE(anonymous);
    EXPECT_TRUE(anonymous->authentication_succeeded);
}

// Python's own HTTP server as the peer: a JSON answer is probed and evaluated,
// a redirect is refused without being followed.
TEST(NetworkRuntimeProbe, AgainstPythonHttpServer) {
    auto python = platform::process::find_program("python3");
    if (!python) GTEST_SKIP() << "python3 is not installed";
    test_support::TempDir tmp("vandr-probe");
    const auto& dir = tmp.path();
    const auto port_file = dir / "port";
    // The script lets the kernel choose the port and writes it to a temporary name before renaming
    // it, so the waiting test never reads a half-written number. It serves as many requests as its
    // second argument says and then exits.
    const std::string script = R"PY(
import http.server, json, os, sys
port_file, requests = sys.argv[1], int(sys.argv[2])
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/v1/models":
            body = json.dumps({"protocol": "OPENAI_COMPATIBLE_HTTP", "serving_engine": "python",
                               "runtime_version": sys.version.split()[0],
                               "capability_ids": ["runtime.health.observe"]}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            self.send_response(302)
            self.send_header("Location", "/v1/models")
            self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
for _ in range(requests):
    server.handle_request()
)PY";
    platform::process::RunRequest run;
    run.program = *python;
    // With -c, sys.argv[0] is "-c" itself, so the port file and the request count arrive as
    // argv[1] and argv[2]. The count of 2 must equal the number of probes made below.
    run.args = {"-c", script, port_file.string(), "2"};
    run.environment = platform::process::fixed_environment();
    // Bounds the life of the process, so that the join at the end cannot wait forever if a request
    // never arrives.
    run.timeout = std::chrono::minutes(5);
    std::expected<platform::process::RunResult, std::string> result;
    // The process runs on a thread of its own because run() returns only when it is over. The
    // thread writes result, so the test may read it only after the join.
    std::thread peer([&] { result = platform::process::run(run); });

    std::uint16_t port = 0;
    // Until the file exists the read fails and the wait goes on; port keeps the value 0 if the
    // server never comes up, which the next check reports.
    test_support::eventually([&] {
        std::ifstream in(port_file);
        return static_cast<bool>(in >> port);
    });
    ASSERT_NE(port, 0) << "python server did not start";

    Probe probe;
    auto o = probe.run(port);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->serving_engine, "python");
    auto candidate = nrd::evaluate_network_runtime_observation(fx::scope(fx::endpoint(port)), *o,
                                                               probe.registries.texts());
    ASSERT_TRUE(candidate) << candidate.error();
    EXPECT_EQ(candidate->state, nrd::NetworkRuntimeState::PolicyEligible);

    // The script redirects every path except /v1/models, to which the redirect points. Following
    // it would lead to a good answer, so the status error shows that the probe stopped at the 302.
    // This is also the second request the script waits for.
    auto redirect = probe.run(fx::scope(fx::endpoint(port, "/api/version")), fx::probe_request());
    EXPECT_EQ(redirect.error(), "NETWORK_RUNTIME_HTTP_STATUS_NOT_SUCCESS");

    // Returns once the script has served both requests and ended; only then is result complete and
    // its exit status worth checking.
    peer.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded()) << result->err;
}
