// Runtime appliance fetches and the appliance TLS trust check against real
// peers on loopback: a Python HTTPS appliance and `openssl s_server` with
// certificates from a test CA made here, and a listener that never speaks.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../core/customer_access/tests/peers.hpp"
#include "app/native_routines.hpp"
#include "desktop_native/file_digest.hpp"
#include "desktop_native/runtime_fetch.hpp"
#include "desktop_native/tls_trust.hpp"
#include "json/record.hpp"
#include "temp_dir.hpp"
#include "scoped_env.hpp"

namespace fs = std::filesystem;
using customer_access::testing::Peer;
namespace peers = customer_access::testing;

namespace {

class RuntimePeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tmp = new test_support::TempDir("vandr-runtime");
        dir = tmp->path();
        // Only what these peers present: a CA, a server certificate for
        // 127.0.0.1, one valid for another name only.
        peers::openssl_failures = 0;
        peers::TestPki pki{dir};
        pki.make_ca("ca");
        pki.ec_key("server");
        pki.sign("server.key", "ca", "server", "localhost",
                 "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n", 10);
        pki.sign("server.key", "ca", "elsewhere", "localhost",
                 "subjectAltName=DNS:elsewhere.test\nextendedKeyUsage=serverAuth\n", 11);
        peers::openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                             "-keyout", "self.key", "-out", "self.pem", "-subj", "/CN=localhost", "-days", "2",
                             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        ASSERT_EQ(peers::openssl_failures, 0);
        // It takes a port of its own and says which.
        appliance = new Peer(peers::python_program(),
                             {std::string(VANDR_SOURCE_DIR) + "/desktop/tests/runtime_peer.py", "0",
                              (dir / "server.pem").string(), (dir / "server.key").string()},
                             dir / "appliance.out");
        const std::string said = appliance->wait_for("\n");
        ASSERT_TRUE(said.starts_with("LISTENING ")) << said;
        port = std::atoi(said.c_str() + std::string_view("LISTENING ").size());
        ASSERT_GT(port, 0) << said;
    }
    static void TearDownTestSuite() {
        delete appliance;
        delete tmp;
    }

    static std::string endpoint() { return "https://127.0.0.1:" + std::to_string(port); }
    static std::vector<std::string> env() {
        return {"PATH=/usr/bin:/bin", "CURL_CA_BUNDLE=" + (dir / "ca.pem").string()};
    }
    static desktop_native::RuntimeFetchContext fetch_context() {
        desktop_native::RuntimeFetchContext ctx;
        ctx.registered_endpoint = endpoint() + "/";
        ctx.environment = env();
        return ctx;
    }
    static desktop_native::RuntimeEndpointJsonRequest request(std::string route, std::string status = "TRUSTED") {
        return {endpoint(), std::move(route), std::move(status), std::nullopt};
    }
    static std::string fingerprint_of(const std::string& cert) {
        platform::process::RunRequest req;
        req.program = peers::openssl_program();
        req.args = {"x509", "-in", (dir / cert).string(), "-noout", "-fingerprint", "-sha256"};
        req.environment = platform::process::fixed_environment();
        auto r = platform::process::run(req);
        return r && r->succeeded() ? r->out : "";
    }
    // openssl s_server presenting `cert`; its endpoint.
    static std::unique_ptr<Peer> s_server(const std::string& cert, const std::string& key, std::string& url) {
        // It takes a port of its own and says which.
        auto peer = std::make_unique<Peer>(
            peers::openssl_program(),
            std::vector<std::string>{"s_server", "-accept", "127.0.0.1:0", "-cert", (dir / (cert + ".pem")).string(),
                                     "-key", (dir / (key + ".key")).string(), "-www"},
            dir / ("s_server-" + cert));
        const int p = peers::s_server_port(*peer);
        EXPECT_GT(p, 0) << "the peer never listened";
        url = "https://127.0.0.1:" + std::to_string(p);
        return peer;
    }

    static inline test_support::TempDir* tmp = nullptr;
    static inline fs::path dir;
    static inline int port = 0;
    static inline Peer* appliance = nullptr;
};

std::string error_of(const auto& r) { return r ? "ok" : r.error(); }

}  // namespace

TEST_F(RuntimePeers, JsonFetch) {
    auto ctx = fetch_context();
    auto changes = desktop_native::runtime_endpoint_json(ctx, request("  /v1/changes?after=3&limit=10 "));
    ASSERT_TRUE(changes) << changes.error();
    EXPECT_EQ(changes->get("cursor")->as_uint(), 7u);
    EXPECT_EQ(changes->get("query")->as_string(), "after=3&limit=10");
    EXPECT_EQ(changes->get("accept")->as_string(), "application/json");

    auto missing = desktop_native::runtime_endpoint_json(ctx, request("/v1/work-records/none"));
    EXPECT_NE(error_of(missing).find("404"), std::string::npos) << error_of(missing);
    EXPECT_TRUE(error_of(desktop_native::runtime_endpoint_json(ctx, request("/v1/work-records/broken")))
                    .starts_with("failed to parse runtime JSON response from " + endpoint() + "/v1/work-records/broken: "));
    EXPECT_EQ(error_of(desktop_native::runtime_endpoint_json(ctx, request("/v1/work-records/huge"))),
              "runtime JSON response exceeds the supported size boundary");
}

// A route is sent as one request, glob characters and all, and curl runs as
// the person's own: their curlrc (a header here) applies.
TEST_F(RuntimePeers, OneRouteIsOneRequestOfThePersonsOwnCurl) {
    const fs::path home = dir / "curl-home";
    fs::create_directories(home);
    peers::spit(home / ".curlrc", "header = \"X-From-Curlrc: yes\"\n");
    auto ctx = fetch_context();
    ctx.environment.push_back("HOME=" + home.string());
    for (const char* route : {"/v1/work-records/echo[1-3]", "/v1/work-records/echo{a,b}"}) {
        auto echoed = desktop_native::runtime_endpoint_json(ctx, request(route));
        ASSERT_TRUE(echoed) << route << ": " << echoed.error();
        EXPECT_EQ(echoed->get("path")->as_string(), route);
        ASSERT_TRUE(echoed->get("from_curlrc")->is_string()) << route;
        EXPECT_EQ(echoed->get("from_curlrc")->as_string(), "yes");
    }
}

// curl and openssl are the person's own: the first of each on their PATH
// (absolute entries only), run in their environment.
TEST_F(RuntimePeers, CurlAndOpensslAreTheOnesOnThePersonsPath) {
    const fs::path bin = dir / "own-bin", seen = dir / "own-seen";
    fs::create_directories(bin);
    for (const char* tool : {"curl", "openssl"})
        peers::spit(bin / tool,
                    std::string("#!/bin/sh\necho ") + tool + " \"$OWN_MARK\" >> '" + seen.string() + "'\nexec /usr/bin/" +
                        tool + " \"$@\"\n",
                    fs::perms(0755));
    const std::string path = "PATH=relative-bin:" + bin.string() + ":/usr/bin:/bin";
    auto ctx = fetch_context();
    ctx.environment = {path, "CURL_CA_BUNDLE=" + (dir / "ca.pem").string(), "OWN_MARK=mine"};
    auto changes = desktop_native::runtime_endpoint_json(ctx, request("/v1/changes"));
    ASSERT_TRUE(changes) << changes.error();
    EXPECT_EQ(peers::slurp(seen), "curl mine\n");

    fs::remove(seen);
    desktop_native::TlsTrustContext trust;
    trust.environment = ctx.environment;
    auto verdict = desktop_native::verify_appliance_tls_trust(trust, endpoint(), std::nullopt, std::nullopt);
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(peers::slurp(seen), "curl mine\nopenssl mine\nopenssl mine\n");

    fs::remove(seen);
    test_support::ScopedEnv own_path("PATH", bin.string() + ":/usr/bin:/bin");
    test_support::ScopedEnv mark("OWN_MARK", "process");
    peers::spit(dir / "digested.txt", "abc");
    auto digest = desktop_native::openssl_file_sha256(dir / "digested.txt");
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(peers::slurp(seen), "openssl process\n");
}

// The certificate is fetched from the port the probe used: an endpoint
// without one is https's 443, never s_client's own default; one that carries
// user information, or names no host, is refused before any program starts,
// so the probe and the fetch can never reach two different hosts.
TEST_F(RuntimePeers, TheCertificateComesFromTheHostAndPortProbed) {
    const fs::path bin = dir / "answering-bin", seen = dir / "answering-seen";
    fs::create_directories(bin);
    // A probe that answers, and an openssl that notes its arguments and has no certificate.
    peers::spit(bin / "curl", "#!/bin/sh\nexit 0\n", fs::perms(0755));
    peers::spit(bin / "openssl", "#!/bin/sh\necho \"$@\" >> '" + seen.string() + "'\n", fs::perms(0755));
    desktop_native::TlsTrustContext ctx;
    ctx.environment = {"PATH=" + bin.string() + ":/usr/bin:/bin"};
    struct Case {
        std::string endpoint, fetched, answer;
    };
    const Case cases[] = {
        {"https://127.0.0.1/appliance/", "s_client -connect 127.0.0.1:443 -servername 127.0.0.1 -showcerts\n",
         "openssl s_client did not return a server certificate"},
        {"https://127.0.0.1:8443", "s_client -connect 127.0.0.1:8443 -servername 127.0.0.1 -showcerts\n",
         "openssl s_client did not return a server certificate"},
        {"https://[::1]", "s_client -connect [::1]:443 -servername ::1 -showcerts\n",
         "openssl s_client did not return a server certificate"},
        {"https://admin@127.0.0.1:8443", "",
         "endpoint must name its host plainly: no user information, spaces or control characters"},
        {"https://127.0.0.1:8443@elsewhere.test", "",
         "endpoint must name its host plainly: no user information, spaces or control characters"},
        // No host at all: nothing to probe, whatever follows.
        {"https:///x", "", "endpoint host is missing"},
        {"https://", "", "endpoint host is missing"},
        {"https://:8443/x", "", "endpoint host is missing"},
        {"HTTPS://?x", "", "endpoint host is missing"},
        {"https://[]:8443", "", "endpoint host is missing"},
    };
    for (const Case& c : cases) {
        fs::remove(seen);
        EXPECT_EQ(error_of(desktop_native::verify_appliance_tls_trust(ctx, c.endpoint, std::nullopt, std::nullopt)),
                  c.answer)
            << c.endpoint;
        EXPECT_EQ(peers::slurp(seen), c.fetched) << c.endpoint;
    }
}

TEST_F(RuntimePeers, RequestsAreCheckedBeforeAnythingStarts) {
    auto ctx = fetch_context();
    struct Case {
        desktop_native::RuntimeEndpointJsonRequest request;
        std::string want;
    };
    const Case cases[] = {
        {{"ftp://127.0.0.1", "/health", "TRUSTED", std::nullopt}, "runtime endpoint must use http:// or https://"},
        {{"-K/etc/passwd", "/health", "TRUSTED", std::nullopt}, "runtime endpoint must use http:// or https://"},
        {{endpoint(), "/health", "SSH_TUNNEL_BOUND_LOCAL_HTTP", std::nullopt},
         "runtime endpoint trust validation blocked: endpoint=" + endpoint() + " status=SSH_TUNNEL_BOUND_LOCAL_HTTP"},
        {{"http://10.0.0.5:8080", "/health", "TRUSTED", std::nullopt},
         "runtime endpoint trust validation blocked: endpoint=http://10.0.0.5:8080 status=TRUSTED"},
        {{"http://127.0.0.1:9/", "/health", "SSH_TUNNEL_BOUND_LOCAL_HTTP", std::nullopt},
         "runtime endpoint trust validation blocked: endpoint=http://127.0.0.1:9 status=SSH_TUNNEL_BOUND_LOCAL_HTTP"},
        {{"http://127.0.0.1.evil.test", "/health", "SSH_TUNNEL_BOUND_LOCAL_HTTP", "SSH_LOCAL_FORWARD"},
         "runtime endpoint trust validation blocked: endpoint=http://127.0.0.1.evil.test "
         "status=SSH_TUNNEL_BOUND_LOCAL_HTTP"},
        {request("health"), "runtime route must be absolute"},
        {request("/v1/reports/../secrets"), "runtime route contains an unsupported path segment"},
        {request("/v1/reports/a b"), "runtime route contains an unsupported path segment"},
        {request("/admin"), "runtime route is outside the native sync contract"},
        // A trusted endpoint that is not the registered appliance.
        {{"https://127.0.0.2:1", "/health", "TRUSTED", std::nullopt},
         "runtime endpoint is not the registered appliance endpoint: https://127.0.0.2:1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(desktop_native::runtime_endpoint_json(ctx, c.request)), c.want) << c.request.endpoint;
    // The loopback end of an SSH forward passes the gate (nothing listens there).
    ctx.registered_endpoint = "http://127.0.0.1:9";
    auto forwarded = desktop_native::runtime_endpoint_json(
        ctx, {"http://127.0.0.1:9///", "/health", "SSH_TUNNEL_BOUND_LOCAL_HTTP", "SSH_LOCAL_FORWARD"});
    EXPECT_NE(error_of(forwarded).find("curl: (7)"), std::string::npos) << error_of(forwarded);
}

TEST_F(RuntimePeers, ReportDocuments) {
    auto ctx = fetch_context();
    auto small = desktop_native::runtime_report_document(ctx, request("/v1/reports/small"));
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->report_id, "small");
    EXPECT_EQ(small->byte_length, 64u);
    EXPECT_EQ(std::string(small->bytes.bytes.begin(), small->bytes.bytes.begin() + 5), "%PDF-");

    auto exact = desktop_native::runtime_report_document(ctx, request("/v1/reports/exact"));
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->byte_length, std::uint64_t(32) << 20);
    EXPECT_EQ(error_of(desktop_native::runtime_report_document(ctx, request("/v1/reports/over"))),
              "runtime report document size is outside the supported viewer boundary");
    EXPECT_EQ(error_of(desktop_native::runtime_report_document(ctx, request("/v1/reports/text"))),
              "runtime report response is not a PDF document");
    for (const char* route : {"/v1/reports/", "/v1/reports/a/b", "/v1/reports/a?x=1", "/v1/changes"})
        EXPECT_EQ(error_of(desktop_native::runtime_report_document(ctx, request(route))),
                  "report route must identify one canonical report")
            << route;
}

TEST_F(RuntimePeers, CommandsTakeTheRegisteredEndpointFromTheProfile) {
    fs::path root = dir / "gui";
    fs::create_directories(root);
    peers::spit(root / "client_distribution_profile.json",
                R"({"destination_zelk_appliance_endpoint":" )" + endpoint() + R"( "})");
    test_support::ScopedEnv env{{"VANDR_GUI_ROOT", root.string()},
                                {"CURL_CA_BUNDLE", (dir / "ca.pem").string()},
                                {"VUZEDUDU_DISTRIBUTION_PROFILE", std::nullopt}};
    desktop::shell::CommandRegistry commands;
    desktop::app::add_native_routine_commands(commands);

    json::Object args;
    args.insert_or_assign("request", json::Value(json::Object::from_unsorted(
                                         {{"endpoint", json::Value(endpoint())},
                                          {"route", json::Value("/v1/reports/small")},
                                          {"trust_validation_status", json::Value("HTTPS_VERIFIED")},
                                          {"connection_mode", json::Value()}})));
    auto text = commands.call_text("runtime_report_document", args);
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->starts_with(R"({"report_id":"small","route":"/v1/reports/small","media_type":"application/pdf",)"
                                  R"("byte_length":64,"bytes":[37,80,68,70,45,)"))
        << text->substr(0, 200);
    EXPECT_EQ(error_of(commands.call("runtime_endpoint_json", json::Object{})),
              "command runtime_endpoint_json missing required key request");
    EXPECT_EQ(error_of(commands.call("verify_appliance_tls_trust", json::Object{})),
              "command verify_appliance_tls_trust missing required key endpoint");
}

TEST_F(RuntimePeers, PlainHttpNeverStartsAProgram) {
    desktop_native::TlsTrustContext ctx;  // no PATH: any started program would fail
    auto forwarded = desktop_native::verify_appliance_tls_trust(ctx, "http://127.0.0.1:8080", std::nullopt,
                                                                std::string("SSH_LOCAL_FORWARD"));
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded->validation_status, "SSH_TUNNEL_BOUND_LOCAL_HTTP");
    EXPECT_EQ(forwarded->trust_source, "SSH_HOST_AUTHENTICATION_AND_LOCAL_LOOPBACK_BINDING");
    for (auto [url, mode] : {std::pair<const char*, std::optional<std::string>>{"http://127.0.0.1:8080", std::nullopt},
                             {"http://192.168.1.4:8080", "SSH_LOCAL_FORWARD"}}) {
        auto rejected = desktop_native::verify_appliance_tls_trust(ctx, url, std::nullopt, mode);
        ASSERT_TRUE(rejected);
        EXPECT_EQ(rejected->validation_status, "INSECURE_HTTP_REJECTED");
        EXPECT_EQ(*rejected->verification_error, "plain HTTP endpoint is not trusted transport");
    }
    for (const char* url : {"ftp://127.0.0.1", "-K/etc/passwd", "file:///etc/passwd"})
        EXPECT_EQ(error_of(desktop_native::verify_appliance_tls_trust(ctx, url, std::nullopt, std::nullopt)),
                  "endpoint must use https:// for TLS trust verification")
            << url;
}

// An https scheme written in capitals is probed like any other; an endpoint
// that does not answer then needs the administrator's trust, and one that
// answers is refused for its scheme.
TEST_F(RuntimePeers, AnHttpsSchemeInCapitalsIsProbedFirst) {
    desktop_native::TlsTrustContext ctx;
    ctx.environment = env();
    auto silent = desktop_native::verify_appliance_tls_trust(ctx, "HTTPS://127.0.0.1:1", std::nullopt, std::nullopt);
    ASSERT_TRUE(silent) << silent.error();
    EXPECT_EQ(silent->validation_status, "NEEDS_ADMIN_TRUST");
    const std::string answering = "HTTPS://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(error_of(desktop_native::verify_appliance_tls_trust(ctx, answering, std::nullopt, std::nullopt)),
              "endpoint must use https:// for TLS trust verification");
}

TEST_F(RuntimePeers, TrustedFingerprint) {
    desktop_native::TlsTrustContext ctx;
    ctx.environment = env();
    std::string upper = fingerprint_of("server.pem");  // "sha256 Fingerprint=AB:CD:..."
    ASSERT_FALSE(upper.empty());
    std::string bare = desktop_native::normalize_sha256_fingerprint(upper);
    EXPECT_EQ(bare.size(), 64u);

    auto trusted = desktop_native::verify_appliance_tls_trust(ctx, endpoint() + "//", upper, std::nullopt);
    ASSERT_TRUE(trusted) << trusted.error();
    EXPECT_EQ(trusted->validation_status, "TRUSTED");
    EXPECT_EQ(trusted->transport_security_state, "HTTPS_VERIFIED");
    EXPECT_EQ(*trusted->server_cert_fingerprint_sha256, bare);
    EXPECT_EQ(*trusted->expected_server_cert_fingerprint_sha256, bare);
    EXPECT_EQ(trusted->verification_command, "curl --fail --head " + endpoint() + "/health");

    auto unexpected = desktop_native::verify_appliance_tls_trust(ctx, endpoint(), std::nullopt, std::nullopt);
    ASSERT_TRUE(unexpected);
    EXPECT_EQ(unexpected->validation_status, "TRUST_MISMATCH");
    EXPECT_EQ(*unexpected->server_cert_fingerprint_sha256, bare);
    EXPECT_FALSE(unexpected->expected_server_cert_fingerprint_sha256);

    auto other = desktop_native::verify_appliance_tls_trust(ctx, endpoint(), "SHA256=" + std::string(64, '0'),
                                                            std::nullopt);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->validation_status, "TRUST_MISMATCH");
    EXPECT_EQ(other->production_tls_state, "FAILED");
}

TEST_F(RuntimePeers, UntrustedPeersNeedAdministratorTrust) {
    desktop_native::TlsTrustContext ctx;
    ctx.environment = env();
    std::string url;
    {
        auto self_signed = s_server("self", "self", url);
        auto r = desktop_native::verify_appliance_tls_trust(ctx, url, fingerprint_of("self.pem"), std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->validation_status, "NEEDS_ADMIN_TRUST");
        EXPECT_EQ(r->transport_security_state, "UNVERIFIED");
        EXPECT_NE(r->verification_error->find("curl: (60)"), std::string::npos) << *r->verification_error;
        EXPECT_FALSE(r->server_cert_fingerprint_sha256);
    }
    {
        auto wrong_name = s_server("elsewhere", "server", url);
        auto r = desktop_native::verify_appliance_tls_trust(ctx, url, std::nullopt, std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->validation_status, "NEEDS_ADMIN_TRUST");
        EXPECT_NE(r->verification_error->find("curl: (60)"), std::string::npos) << *r->verification_error;
    }
}

TEST_F(RuntimePeers, StalledHandshakeEndsAtTheDeadline) {
    // Accepts connections (through the backlog) and never says a word.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::string url = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    desktop_native::TlsTrustContext ctx;
    ctx.environment = env();
    ctx.probe_deadline = std::chrono::milliseconds(1500);
    auto start = std::chrono::steady_clock::now();
    auto r = desktop_native::verify_appliance_tls_trust(ctx, url, std::nullopt, std::nullopt);
    auto took = std::chrono::steady_clock::now() - start;
    ::close(fd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->validation_status, "NEEDS_ADMIN_TRUST");
    EXPECT_EQ(*r->verification_error, "curl trust probe timed out");
    EXPECT_LT(took, std::chrono::seconds(8));
}
