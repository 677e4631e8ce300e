// vandr-customer-access-client against real peers: the scripted Python peer
// and `openssl s_server`, with a test PKI made at test time. Every operation
// goes through the real program; refusals are checked with their triple.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "customer_access/builder_exchange.hpp"
#include "customer_access/remote_audit_client.hpp"
#include "customer_access/tls_client.hpp"
#include "../../tests/runtime_discovery/loopback_server.hpp"
#include "../../tests/runtime_discovery/network_fixtures.hpp"
#include "network_runtime_discovery/probe.hpp"
#include "remote_admin/client.hpp"
#include "json/record.hpp"
#include "platform/contract/shell_word.hpp"
#include "child_process.hpp"
#include "peers.hpp"
#include "request_fixtures.hpp"
#include "temp_dir.hpp"

namespace customer_access {
namespace {

namespace fs = std::filesystem;
using testing::Peer;
using testing::slurp;
using testing::spit;

// Runs the client program and the in-process clients against live local peers and compares exit
// status, output and error values with what is expected. The fixture makes one directory of
// certificates for the whole suite, and its helpers write configuration and request files there. A
// test starts its peer first, because the configuration needs the port the peer reports. It then
// calls run_client to see what a user of the program sees, or send to get the full error value, of
// which the program's document shows just the reason code.
class CustomerAccessClient : public ::testing::Test {
protected:
    // Runs once before the first test, so the certificates are made one time and shared. `dir_`
    // has to be set before the PKI is built, because the PKI writes into it and the path helpers
    // read from it.
    static void SetUpTestSuite() {
        tmp_ = new test_support::TempDir("vandr-ca-pki");
        dir_ = tmp_->path();
        pki_ = new testing::TestPki{dir_};
        ASSERT_TRUE(pki_->make());
    }
    // The PKI object goes first because it works inside the directory that `tmp_` owns.
    static void TearDownTestSuite() {
        delete pki_;
        delete tmp_;
    }

    // The defaults describe a client the normal peers accept, so a test names just the members it
    // wants to change. 1,048,576 is also the largest answer bound a configuration may hold; one
    // more is refused as out of range.
    struct ConfigOptions {
        std::string client = "client-ec";
        std::string key_suffix = ".p8";
        std::string server_name = "localhost";
        std::uint64_t response_timeout = 5;
        std::uint64_t maximum_response_bytes = 1'048'576;
    };
    // File names are put together from the client's name: "client-ec" with ".p8" gives
    // client-ec.der for the certificate and client-ec.p8 for the key. The endpoint stays on the
    // loopback address whatever `server_name` says, so a test can break the name check without
    // breaking the connection.
    CustomerAccessClientConfig config(int port, const ConfigOptions& o) {
        return CustomerAccessClientConfig{
            .schema_version = std::string(CLIENT_CONFIG_SCHEMA),
            .endpoint = "127.0.0.1:" + std::to_string(port),
            .server_name = o.server_name,
            .ca_certificate_der_path = (dir_ / "ca.der").string(),
            .client_certificate_der_path = (dir_ / (o.client + ".der")).string(),
            .client_private_key_der_path = (dir_ / (o.client + o.key_suffix)).string(),
            .connect_timeout_seconds = 5,
            .response_timeout_seconds = o.response_timeout,
            .maximum_response_bytes = {o.maximum_response_bytes},
        };
    }
    // This is an overload and not a default argument because common compilers reject
    // `ConfigOptions{}` as a default argument inside the enclosing class, where the nested member
    // initializers are not yet available.
    CustomerAccessClientConfig config(int port) { return config(port, ConfigOptions{}); }
    fs::path config_file(int port) { return config_file(port, ConfigOptions{}); }
    // The counter gives each file a new name, so a test that writes several configurations in the
    // shared directory does not overwrite one that is still in use.
    fs::path config_file(int port, const ConfigOptions& o) {
        fs::path p = dir_ / ("config-" + std::to_string(++files_) + ".json");
        spit(p, json::to_compact(config(port, o)).value());
        return p;
    }
    // The text is written as given, with no parsing, so a test can also hand the program an empty
    // file or broken JSON.
    fs::path request_file(const std::string& text) {
        fs::path p = dir_ / ("request-" + std::to_string(++files_) + ".json");
        spit(p, text);
        return p;
    }

    // The scripted peer; its port once it listens.
    std::unique_ptr<Peer> python_peer(std::vector<std::string> extra, int& port) {
        // These are the peer's standard certificate, key and client CA. The caller's arguments
        // come after them, which lets a case give `--cert` a second time to present another
        // certificate.
        std::vector<std::string> args = {testing::peer_script(),          "--cert", (dir_ / "server.pem").string(),
                                         "--key",  (dir_ / "server.key").string(), "--ca",
                                         (dir_ / "ca.pem").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        auto peer = std::make_unique<Peer>(testing::python_program(), args, dir_ / ("peer-" + std::to_string(++files_)));
        // The peer picks its own port and reports it in its first line, so waiting for the line
        // break also makes sure it is listening before a client connects.
        std::string out = peer->wait_for("\n");
        EXPECT_FALSE(out.empty()) << "the peer never listened";
        // The number follows the first blank: a line "WORD 40123" gives 40123. If nothing came,
        // find returns npos, adding 1 wraps to 0, and atoi of the empty text leaves the port at 0.
        port = std::atoi(out.substr(out.find(' ') + 1).c_str());
        return peer;
    }
    // openssl s_server answering the first connection with `answer`, fed on its standard input.
    std::unique_ptr<Peer> s_server(const std::string& cert, std::vector<std::string> extra, int& port) {
        // It takes a port of its own and says which; its output is kept for that line.
        std::erase(extra, "-quiet");
        // Port 0 lets the system choose a free port. `-Verify` demands a client certificate,
        // `-verify_return_error` ends the handshake when that certificate fails, and `-naccept 1`
        // makes the server stop after one connection, so a loop needs a new server in each round.
        std::vector<std::string> args = {"s_server", "-accept", "127.0.0.1:0",
                                         "-cert", (dir_ / (cert + ".pem")).string(), "-key",
                                         (dir_ / "server.key").string(), "-CAfile", (dir_ / "ca.pem").string(),
                                         "-Verify", "1", "-verify_return_error", "-naccept", "1"};
        // Later options win, so a test can pass another `-CAfile` and replace the one set above.
        args.insert(args.end(), extra.begin(), extra.end());
        auto peer = std::make_unique<Peer>(testing::openssl_program(), args, dir_ / ("s_server-" + std::to_string(++files_)));
        port = testing::s_server_port(*peer);
        EXPECT_GT(port, 0) << "the peer never listened";
        return peer;
    }

    // What one run of the program left behind. Both streams are kept apart because the tests hold
    // them to different rules: the document goes to `out`, the cause in words to `err`.
    struct Run {
        int exit_code;
        std::string out;
        std::string err;
    };
    // Runs the built program as a child process. The limit of 60 seconds is a backstop, far above
    // the 5 second time-outs of a default configuration, so the client's own limits are the ones
    // that normally end a run.
    Run run_client(const std::vector<std::string>& args) {
        platform::process::RunRequest req;
        req.program = std::string(VANDR_BIN_DIR) + "/vandr-customer-access-client";
        req.args = args;
        req.timeout = std::chrono::seconds(60);
        auto r = platform::process::run(req);
        EXPECT_TRUE(r);
        return {r->exit_code, r->out, r->err};
    }
    // The order of the two options matters: the program takes `--config` first, and the grammar
    // test shows the reverse order ending in the usage text.
    Run run_client(const fs::path& config, const fs::path& request) {
        return run_client({"--config", config.string(), "--request-file", request.string()});
    }
    // The exact bytes the program prints on failure: compact JSON with its members in alphabetical
    // order and a line break at the end. Tests compare the whole output with it, so an extra byte
    // before or after the document fails them.
    static std::string error_document(std::string_view code) {
        return R"({"reason_code":")" + std::string(code) +
               R"(","schema_version":"quenvale.customer-access-client-error.v1","status":"ERROR"})" + "\n";
    }
    // Sends one HEALTH request from inside the test process. Failures of create and of send come
    // back through the same error type, so a caller can tell a fault found before connecting from
    // one found on the wire by its value alone.
    std::expected<CustomerAccessWireResponse, CustomerAccessClientError> send(const CustomerAccessClientConfig& c,
                                                                              const std::string& request_id = "req-1") {
        auto client = CustomerAccessTlsClient::create(c);
        if (!client) return std::unexpected(client.error());
        auto envelope = json::from_text<CustomerAccessEnvelope>(
            testing::envelope_text(request_id, R"({"type":"HEALTH"})"));
        return client->send(*envelope);
    }

    // One HEALTH request of the appliance administration client with the
    // certificate `client`: "answered", or the error's message.
    std::string appliance_health(int port, const std::string& client, std::uint64_t response_timeout) {
        // The members are given by position, so their order must follow the record: schema,
        // endpoint, server name, the three DER paths, connect time-out, response time-out and
        // answer bound.
        remote_admin::RemoteAdminClientConfig c{std::string(remote_admin::CLIENT_CONFIG_SCHEMA),
                                                "127.0.0.1:" + std::to_string(port),
                                                "localhost",
                                                (dir_ / "ca.der").string(),
                                                (dir_ / (client + ".der")).string(),
                                                (dir_ / (client + ".p8")).string(),
                                                5,
                                                response_timeout,
                                                json::Usize{65536}};
        auto created = remote_admin::RemoteAdminTlsClient::create(c, true);
        if (!created) return created.error().message;
        auto answer = created->send(remote_admin::RemoteAdminEnvelope{
            std::string(remote_admin::PROTOCOL_VERSION), "session:1", 1'700'000'000,
            remote_admin::RemoteAdminCommand{remote_admin::RemoteAdminHealth{}}});
        // This client's errors are compared by their message text, so success is turned into a
        // word that none of the expected messages equals.
        return answer ? std::string("answered") : answer.error().message;
    }

    // The certificates a peer refuses, made once per process on first use.
    static bool refused_certificates() {
        // A local static is initialised on the first call and keeps its result, so later tests get
        // the first outcome again, a failure included, and the certificates are not made twice.
        static const bool made = testing::make_refused_certificates(*pki_);
        return made;
    }

    // These are static because the suite's set-up and tear-down are static and the files outlive a
    // single test. `files_` is never reset, so names stay unique across tests as well.
    static inline test_support::TempDir* tmp_ = nullptr;
    static inline fs::path dir_;
    static inline testing::TestPki* pki_ = nullptr;
    static inline int files_ = 0;
};

// The echo peer returns the bytes it received as the string `received`. Comparing that with the
// compact text shows that the client parses the file and writes the envelope again in its own form
// instead of forwarding the file. One peer serves the whole loop, a new connection for each
// operation.
TEST_F(CustomerAccessClient, EveryOperationReachesThePeerAsTheClientWritesIt) {
    int port = 0;
    auto peer = python_peer({"--mode", "echo"}, port);
    const fs::path cfg = config_file(port);
    int n = 0;
    for (const auto& [tag, payload] : testing::every_operation()) {
        const std::string sent = testing::envelope_text("req-" + std::to_string(++n), testing::operation_text(tag, payload));
        // The file holds the same envelope with its members reordered and spaced out.
        auto held = json::parse(sent).value();
        // The pretty form differs from `sent` byte for byte, so a client that copied the file
        // through would fail the comparison below.
        Run run = run_client(cfg, request_file(held.to_pretty()));
        ASSERT_EQ(run.exit_code, 0) << tag << run.out << run.err;
        EXPECT_TRUE(run.err.empty());
        auto printed = json::parse(run.out).value();
        const json::Value* response = printed.get("response");
        ASSERT_NE(response, nullptr) << run.out;
        // The id changes with each operation, so an answer left over from an earlier round could
        // not pass.
        EXPECT_EQ(response->get("request_id")->as_string(), "req-" + std::to_string(n));
        EXPECT_EQ(response->get("result")->get("received")->as_string(), sent) << tag;
        // Fixes the printed layout: `result` before `response`, indented by two spaces. The line
        // break checked next is added by the program, as print_response ends without one.
        EXPECT_TRUE(run.out.starts_with("{\n  \"result\": \"SUCCESS\",\n  \"response\": {\n")) << run.out;
        EXPECT_TRUE(run.out.ends_with("\n}\n"));
    }
}

// A governed asset's `validation` takes the three verification names; the
// pack store's wider names are refused before anything is sent (the echo
// peer would answer whatever reached it).
TEST_F(CustomerAccessClient, AnAssetValidationTakesOnlyTheThreeVerificationNames) {
    // The echo peer answers anything that arrives, so exit status 1 for a name shows that the
    // request was stopped in the client.
    int port = 0;
    auto peer = python_peer({"--mode", "echo"}, port);
    const fs::path cfg = config_file(port);
    std::string payload;
    // Takes the payload from the shared list of operations, so the test edits a complete, valid
    // request and changes one member of it.
    for (const auto& [tag, p] : testing::every_operation())
        if (tag == "EVALUATE_TRESMILL_ADMIN") payload = p;
    const std::string given = R"("validation":"VERIFIED")";
    // Guards the edit below: if the fixture stopped carrying this text, find would return npos and
    // replace would throw, which says less than this assertion.
    ASSERT_NE(payload.find(given), std::string::npos);
    for (const std::string name : {"VERIFIED", "DENIED", "UNKNOWN", "REVOKED", "EXPIRED"}) {
        std::string edited = payload;
        // For "VERIFIED" the edit puts back the same text, so the first round confirms that the
        // unedited request goes through.
        edited.replace(edited.find(given), given.size(), R"("validation":")" + name + '"');
        const std::string sent =
            testing::envelope_text("asset-" + name, testing::operation_text("EVALUATE_TRESMILL_ADMIN", edited));
        Run run = run_client(cfg, request_file(sent));
        // The two wider names fail while the envelope is read, which the program reports with the
        // same code as a request file that is no envelope. For the other three the test goes on
        // and compares the echoed bytes.
        if (name == "REVOKED" || name == "EXPIRED") {
            EXPECT_EQ(run.exit_code, 1) << name;
            EXPECT_EQ(run.out, error_document("SERVICE_NOT_READY")) << name;
            continue;
        }
        ASSERT_EQ(run.exit_code, 0) << name << run.out << run.err;
        auto printed = json::parse(run.out).value();
        EXPECT_EQ(printed.get("response")->get("result")->get("received")->as_string(), sent) << name;
    }
}

// Covers PKCS#8, SEC1 and PKCS#1 keys and EC, RSA and Ed25519 certificates against a server that
// is not the scripted peer. The server knows nothing of the protocol: it sends the prepared frame
// to whoever completes the handshake.
TEST_F(CustomerAccessClient, EveryKeyFormAndTypeCompletesAgainstOpensslServer) {
    // The answer is written in advance, so its request_id has to be the "req-1" sent below or
    // binding would refuse it. It also holds a null result and `replayed` set to true, both of
    // which must be accepted.
    const std::string body =
        R"({"result":"SUCCESS","response":{"protocol_version":"VANDR_CUSTOMER_ACCESS_V1","request_id":"req-1",)"
        R"("status":"ACCEPTED","reason_code":"OK","result":null,"transport_is_authority":false,"authority_added":false,"replayed":true}})";
    // A frame is a four-byte length, highest byte first, followed by the JSON. The body is 224
    // bytes, so the length fits in the last byte and the other three are zero; the assertion below
    // keeps that true if the text grows.
    const std::string frame = std::string{0, 0, 0, static_cast<char>(body.size())} + body;
    ASSERT_LT(body.size(), 256u);
    for (auto [client, suffix] : std::vector<std::pair<std::string, std::string>>{
             {"client-ec", ".p8"}, {"client-ec", ".sec1"}, {"client-rsa", ".p1"}, {"client-ed", ".p8"}}) {
        int port = 0;
        auto server = s_server("server", {"-tls1_3", "-alpn", "vandr-customer-access/1", "-quiet"}, port);
        // The frame is handed over before the client starts; the server passes its standard input
        // on to the connection once there is one.
        ASSERT_TRUE(server->feed(frame));
        Run run = run_client(config_file(port, {.client = client, .key_suffix = suffix}),
                             request_file(testing::envelope_text("req-1", R"({"type":"HEALTH"})")));
        EXPECT_EQ(run.exit_code, 0) << client << suffix << run.out;
        // Looking for pieces of the output is enough here, because the exact layout is fixed by
        // the echo test. The second piece shows that a null result is printed and not dropped.
        EXPECT_NE(run.out.find("\"status\": \"ACCEPTED\""), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\"result\": null"), std::string::npos);
    }
}

// Each case departs from a good peer in one respect: protocol version, issuer, name or application
// protocol. The expected value is the full error, so a refusal at the wrong stage fails even where
// the reason code is the same.
TEST_F(CustomerAccessClient, PeersThatMustNotBeTrustedFailTheHandshakeOrAlpn) {
    struct Case {
        std::string name;
        std::string cert;
        std::vector<std::string> server_args;
        std::string server_name;
        CustomerAccessClientError expected;
    };
    const std::vector<Case> cases = {
        {"TLS 1.2 only", "server", {"-tls1_2", "-alpn", "vandr-customer-access/1"}, "localhost",
         client_errors::TLS_HANDSHAKE},
        {"certificate of another CA", "stranger", {"-tls1_3", "-alpn", "vandr-customer-access/1"}, "localhost",
         client_errors::TLS_HANDSHAKE},
        {"name only in the common name", "elsewhere", {"-tls1_3", "-alpn", "vandr-customer-access/1"}, "localhost",
         client_errors::TLS_HANDSHAKE},
        {"IP address in the certificate", "server", {"-tls1_3", "-alpn", "vandr-customer-access/1"}, "127.0.0.2",
         client_errors::TLS_HANDSHAKE},
        {"no application protocol", "server", {"-tls1_3"}, "localhost", client_errors::ALPN},
        // OpenSSL's server refuses an offer it cannot meet with an alert.
        {"another application protocol, refused by the server", "server",
         {"-tls1_3", "-alpn", "vandr-remote-admin/1"}, "localhost", client_errors::TLS_HANDSHAKE},
    };
    for (const auto& c : cases) {
        int port = 0;
        // s_server uses server.key for whichever certificate is named, so the certificates in this
        // table share one key and differ in issuer or name.
        auto server = s_server(c.cert, c.server_args, port);
        ConfigOptions o;
        o.server_name = c.server_name;
        auto result = send(config(port, o));
        ASSERT_FALSE(result) << c.name;
        // The stage is printed on a mismatch because it tells where the attempt really ended.
        EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error().stage;
    }
}

TEST_F(CustomerAccessClient, ServerThatAgreesOnNoApplicationProtocolIsRefused) {
    // This peer answers an offer it cannot meet by agreeing on none.
    int port = 0;
    // The offer matches nothing here either, as in the last case of the test above, but this
    // handshake completes, so the client has to notice the missing agreement itself.
    auto peer = python_peer({"--alpn", "vandr-remote-admin/1"}, port);
    auto result = send(config(port));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), client_errors::ALPN);
}

TEST_F(CustomerAccessClient, ServerThatRefusesTheClientCertificateFailsTheHandshake) {
    // The server trusts another CA for its clients: in TLS 1.3 the refusal
    // reaches the client after its side of the handshake, on the response
    // read, and is still a refused handshake.
    int port = 0;
    // The extra `-CAfile` comes after the standard one and replaces it, so the server's own
    // certificate stays good and just its view of the client changes.
    auto server = s_server("server", {"-tls1_3", "-alpn", "vandr-customer-access/1", "-CAfile",
                                      (dir_ / "other-ca.pem").string()},
                           port);
    auto started = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    // The call runs in this process, so the line the transport writes to standard error lands in
    // the capture opened above.
    auto result = send(config(port));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), client_errors::TLS_HANDSHAKE);
    EXPECT_EQ(err, "TLS 127.0.0.1:" + std::to_string(port) + ": the peer refused this client's certificate: unknown_ca\n");
    // The default response time-out is 5 seconds. Ending in under 4 shows that the client acted on
    // the alert and did not sit out its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "refused at once, not timed out";
}

// A certificate refused on either side is AUTHENTICATION_FAILED, never a
// service to wait for, and stderr says why in one line: the peer's alert by
// its name, or what was wrong with the peer's certificate. A client
// certificate with a common name alone is taken; the server's must carry
// the server name as a subject alternative name.
TEST_F(CustomerAccessClient, ACertificateRefusedOnEitherSideSaysWhy) {
    ASSERT_TRUE(refused_certificates());
    // `client` picks the certificate this side presents and `peer_args` changes the other side, so
    // one table covers refusals in both directions.
    struct Case {
        std::string name;
        std::string client;
        std::vector<std::string> peer_args;
        std::string cause;  // empty: the peer answers
    };
    const std::string refused = "the peer refused this client's certificate: ";
    // The alert names are the ones OpenSSL sends for each verification failure. A certificate that
    // is not yet valid has no alert of its own in TLS and arrives as bad_certificate, while an
    // expired one has certificate_expired.
    const std::vector<Case> cases = {
        {"expired", "client-expired", {}, refused + "certificate_expired"},
        {"not yet valid", "client-not-yet-valid", {}, refused + "bad_certificate"},
        {"issued by an intermediate the peer does not know", "client-of-intermediate", {}, refused + "unknown_ca"},
        {"issued by another CA", "client-of-other-ca", {}, refused + "unknown_ca"},
        {"revoked", "client-revoked", {"--crl", (dir_ / "crl.pem").string()}, refused + "certificate_revoked"},
        {"a client certificate with a common name alone", "client-cn-only", {}, ""},
        {"a server certificate naming the server in its common name alone", "client-ec",
         {"--cert", (dir_ / "server-cn-only.pem").string()},
         "the peer's certificate is refused: hostname mismatch (the server name must be one of its subject "
         "alternative names; its common name is not read)"},
    };
    // One request file serves all cases, since what changes is the certificates and not the
    // message.
    const fs::path request = request_file(testing::envelope_text("r", R"({"type":"HEALTH"})"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        auto peer = python_peer(c.peer_args, port);
        Run run = run_client(config_file(port, {.client = c.client}), request);
        // An accepted certificate must also leave standard error empty, so a warning printed
        // beside a good answer would fail here.
        if (c.cause.empty()) {
            EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, error_document("AUTHENTICATION_FAILED"));
        // Compares all of standard error, so the cause may be said once and with nothing around
        // it.
        EXPECT_EQ(run.err, "TLS 127.0.0.1:" + std::to_string(port) + ": " + c.cause + "\n");
    }
}

// Every client of the one transport takes a certificate the peer refuses
// after the handshake as a refused handshake, each with its own code, and
// the cause is said once. (The SDK submission is held in its own tests: it
// needs a built candidate.)
TEST_F(CustomerAccessClient, EveryClientTakesARefusedCertificateAsAFailedHandshake) {
    ASSERT_TRUE(refused_certificates());
    // Builds the usual configuration with the expired certificate for the clients that run inside
    // the test process; the program gets the same choice through a file.
    auto expired = [&](int port) {
        ConfigOptions o;
        o.client = "client-expired";
        return config(port, o);
    };
    // Gives the in-process clients an envelope parsed from text, just as the program would read
    // it. `value()` makes a broken fixture fail loudly.
    auto envelope = [](const std::string& operation) {
        return json::from_text<CustomerAccessEnvelope>(testing::envelope_text("audit-1", operation)).value();
    };
    // The clients report errors in different types, so each case reduces its outcome to a string
    // and the loop can treat them alike.
    struct Case {
        std::string name;
        std::vector<std::string> peer_args;
        std::function<std::string(int)> send;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the customer-access client program", {},
         [&](int port) {
             Run run = run_client(config_file(port, {.client = "client-expired"}),
                                  request_file(testing::envelope_text("r", R"({"type":"HEALTH"})")));
             // The program is a child process whose standard error was collected by the runner.
             // Writing it out again puts it in the capture around the call, so the check for the
             // cause line works for this case too.
             std::cerr << run.err;
             return std::to_string(run.exit_code) + " " + run.out;
         },
         "1 " + error_document("AUTHENTICATION_FAILED")},
        {"the desktop's remote audit", {},
         [&](int port) {
             // The remote audit takes just its own operations, so this case sends an audit lookup
             // instead of HEALTH. The digest is "sha256:" with 64 hexadecimal digits; its value
             // does not matter because the handshake fails first.
             auto client = RemoteAuditClient::create(expired(port));
             if (!client) return client.error();
             auto answer = client->send(envelope(R"({"type":"GENERAL_USER_RESOLVE_AUDIT","payload":)"
                                                 R"({"original_request_id":"audit-0","action_digest":"sha256:)" +
                                                 std::string(64, 'a') + R"("}})"));
             return answer ? std::string("answered") : answer.error();
         },
         "AUTHENTICATION_FAILED"},
        {"the builder's exchange", {},
         [&](int port) {
             auto client = CustomerAccessTlsClient::create(expired(port));
             if (!client) return std::string(client.error().reason_code);
             // The builder's exchange is given the operation alone, so the envelope built here
             // serves just to parse it.
             auto answer = send_read_only(*client, envelope(R"({"type":"BUILDER_PUBLIC_PROJECTION"})").operation);
             return answer ? std::string("answered") : answer.error();
         },
         "AUTHENTICATION_FAILED"},
        {"the appliance administration client", {"--alpn", "vandr-remote-admin/1"},
         [&](int port) {
             // The peer for this case offers the administration protocol. With the usual one, the
             // attempt could end over ALPN and never show how the certificate is handled.
             return appliance_health(port, "client-expired", 5);
         },
         "remote Admin authenticated TLS channel failed closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        auto peer = python_peer(c.peer_args, port);
        ::testing::internal::CaptureStderr();
        const std::string outcome = c.send(port);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome, c.expected);
        const std::string cause =
            "TLS 127.0.0.1:" + std::to_string(port) + ": the peer refused this client's certificate: certificate_expired\n";
        // A prefix check, because a client may add a line of its own after the transport's.
        EXPECT_TRUE(err.starts_with(cause)) << err;
        // The first copy begins at position 0, so searching from position 1 finds a second one if
        // the cause was repeated.
        EXPECT_EQ(err.find(cause, 1), std::string::npos) << "said once: " << err;
    }
}

TEST_F(CustomerAccessClient, IpAddressServerNameIsCheckedAgainstTheCertificate) {
    int port = 0;
    auto peer = python_peer({"--mode", "echo"}, port);
    ConfigOptions o;
    o.server_name = "127.0.0.1";
    EXPECT_TRUE(send(config(port, o)));
}

// Each case breaks the exchange at a later point: no handshake, a cut header, a bad length, a bad
// body, then a well-formed answer that belongs to something else. The expected errors follow that
// order from handshake to frame to binding.
TEST_F(CustomerAccessClient, FramingAndTimingFaultsOfThePeer) {
    fs::path two_values = dir_ / "two-values";
    // The frame's length covers both values, so the frame itself is complete and the second value
    // is what makes it unreadable.
    spit(two_values, R"({"result":"ERROR","request_id":"{request_id}","reason_code":"X"}{"a":1})");
    fs::path unbound = dir_ / "unbound";
    spit(unbound, R"({"result":"ERROR","request_id":"someone-else","reason_code":"X"})");
    // The version label differs from the right one by a single blank at its end. Binding compares
    // the text exactly, without trimming, and tests the label before the id.
    fs::path relabelled = dir_ / "relabelled";
    spit(relabelled, R"({"result":"SUCCESS","response":{"protocol_version":"VANDR_CUSTOMER_ACCESS_V1 ","request_id":"{request_id}",)"
                     R"("status":"READY","reason_code":"","result":1,"transport_is_authority":false,"authority_added":false}})");
    struct Case {
        std::string name;
        std::vector<std::string> mode;
        CustomerAccessClientError expected;
    };
    // The lengths sit on the edges. 1048577 is one more than the protocol's bound of 1,048,576,
    // and 4097 is one more than the 4096 configured below; 0 is refused because an empty frame
    // holds no JSON value.
    const std::vector<Case> cases = {
        {"never answers", {"--mode", "silent"}, client_errors::TLS_HANDSHAKE},
        {"closes after two header bytes", {"--mode", "header2"}, client_errors::FRAME_READ},
        {"oversize length", {"--mode", "length", "1048577"}, client_errors::FRAME_READ},
        {"zero length", {"--mode", "length", "0"}, client_errors::FRAME_READ},
        {"length beyond the configured bound", {"--mode", "length", "4097"}, client_errors::FRAME_READ},
        {"two JSON values in one frame", {"--mode", "body", two_values.string()}, client_errors::FRAME_READ},
        {"refusal for another request", {"--mode", "body", unbound.string()}, client_errors::RESPONSE_BINDING},
        {"label with a trailing blank", {"--mode", "body", relabelled.string()}, client_errors::RESPONSE_BINDING},
    };
    for (const auto& c : cases) {
        int port = 0;
        auto peer = python_peer(c.mode, port);
        ConfigOptions o;
        // This limit governs the handshake as well as the answer, so one second keeps the silent
        // peer's case short.
        o.response_timeout = 1;
        o.maximum_response_bytes = 4096;
        auto started = std::chrono::steady_clock::now();
        auto result = send(config(port, o));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error().stage;
        // A loose upper bound, well over the one-second limit, to catch a client that waits on
        // without end.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
    }
}

// A peer that sends one byte at a time, each well within the time-out of a
// read, holds none of our clients longer than its configured time-out: the
// TLS handshake as a whole, and the answer as a whole, must come within it.
// This program and every other client of the one TLS transport (the remote
// audit, the builder and the SDK submission send through the same client;
// the appliance administration has its own), and the network runtime probe.
TEST_F(CustomerAccessClient, APeerThatDripsItsBytesIsCutOffAtTheTimeOut) {
    // With a byte every 500 ms and a limit of 2 seconds, about four bytes arrive in time, no more
    // than the frame's length. A client that started its limit afresh at each byte would never
    // time out and would go on to read the whole answer.
    const auto drip = std::chrono::milliseconds(500);
    // Returns a function, so the peer starts when the case runs and not when the table is built.
    // `mode` is captured by value because the outer call has ended by then.
    auto program = [&](const std::string& mode) {
        return [this, mode] {
            int port = 0;
            auto peer = python_peer({"--mode", mode, "0.5"}, port);
            ConfigOptions o;
            o.response_timeout = 2;
            Run run = run_client(config_file(port, o), request_file(testing::envelope_text("r", R"({"type":"HEALTH"})")));
            return std::to_string(run.exit_code) + " " + run.out;
        };
    };
    // `refusal` runs the whole exchange and gives its outcome as text, since these clients share
    // neither a configuration nor an error type.
    struct Case {
        std::string name;
        std::function<std::string()> refusal;
        std::string expected;
    };
    // The same slow peer gives different codes depending on where the limit strikes: during the
    // handshake it counts as failed authentication, during the answer as a service that is not
    // ready.
    const std::vector<Case> cases = {
        {"this program, the answer dripped", program("drip"), "1 " + error_document("SERVICE_NOT_READY")},
        {"this program, the handshake dripped", program("drip-all"), "1 " + error_document("AUTHENTICATION_FAILED")},
        {"the appliance administration client",
         [this] {
             int port = 0;
             auto peer = python_peer({"--alpn", "vandr-remote-admin/1", "--mode", "drip", "0.5"}, port);
             return appliance_health(port, "client-ec", 2);
         },
         "remote Admin network operation failed"},
        {"the network runtime probe",
         [drip] {
             // The probe speaks plain HTTP, so it gets a loopback server in place of the TLS peer.
             // Bytes come every 100 ms here, a fifth of the spacing used above.
             loopback::Server server([drip](const std::string&) {
                 return loopback::Answer{.bytes = loopback::http_response("HTTP/1.1 200 OK", network_fixtures::RUNTIME_METADATA),
                                         .drip = drip / 5};
             });
             network_fixtures::Registries registries;
             // The answer is a valid one with status 200, so the read limit is what refuses it and
             // not the content.
             auto o = network_runtime_discovery::probe_registered_network_endpoint(
                 network_fixtures::scope(network_fixtures::endpoint(server.port())), network_fixtures::probe_request(1000),
                 registries.texts());
             return o ? std::string("observed") : o.error();
         },
         "NETWORK_RUNTIME_PROBE_READ_FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.refusal(), c.expected);
    }
}

// A frame's JSON is UTF-8 text: an answer holding other bytes is no answer,
// and nothing of it is printed.
TEST_F(CustomerAccessClient, AnAnswerThatIsNotUtf8IsNotPrinted) {
    struct Case {
        std::string name;
        std::string body;
    };
    // The bytes ff and fe occur nowhere in UTF-8. The pair e2 82 opens a three-byte character
    // whose last byte is missing, so the closing quote stands where that byte should be. One case
    // is a success and the other a refusal, so both readers are covered.
    const std::vector<Case> cases = {
        {"raw bytes in the result",
         "{\"result\":\"SUCCESS\",\"response\":{\"protocol_version\":\"VANDR_CUSTOMER_ACCESS_V1\",\"request_id\":"
         "\"{request_id}\",\"status\":\"READY\",\"reason_code\":\"OK\",\"result\":\"\xff\xfe\","
         "\"transport_is_authority\":false,\"authority_added\":false}}"},
        {"a reason cut inside a character",
         "{\"result\":\"ERROR\",\"request_id\":\"{request_id}\",\"reason_code\":\"DENIED\xe2\x82\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases write to the same file, so the text must be in place before that round's peer
        // is started with its path.
        spit(dir_ / "answer", c.body);
        int port = 0;
        auto peer = python_peer({"--mode", "body", (dir_ / "answer").string()}, port);
        Run run = run_client(config_file(port), request_file(testing::envelope_text("r", R"({"type":"HEALTH"})")));
        EXPECT_EQ(run.exit_code, 1);
        // Comparing the whole output shows that no part of the bad answer was printed ahead of the
        // error document.
        EXPECT_EQ(run.out, error_document("SERVICE_NOT_READY"));
    }
}

// The exit status tells whether a bound answer was printed, not whether the service agreed. A
// refusal that belongs to this request is therefore a success of the program and goes to standard
// output in the same layout as any answer.
TEST_F(CustomerAccessClient, BoundRefusalIsPrintedAndExitsZero) {
    int port = 0;
    auto peer = python_peer({"--mode", "error"}, port);
    Run run = run_client(config_file(port), request_file(testing::envelope_text("", R"({"type":"HEALTH"})")));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "{\n  \"result\": \"ERROR\",\n  \"request_id\": \"\",\n  \"reason_code\": \"DENIED\"\n}\n");
}

// A response that could not be written never ends in success: standard
// output full or closed after a bound response, an error document or the
// usage, and one line says so.
TEST_F(CustomerAccessClient, OutputThatCannotBeWrittenFails) {
    // One peer serves both rounds of the first case, as the output is broken in two ways and each
    // run connects anew.
    int port = 0;
    auto peer = python_peer({"--mode", "error"}, port);
    const std::string client = std::string(VANDR_BIN_DIR) + "/vandr-customer-access-client";
    const fs::path cfg = config_file(port);
    const fs::path request = request_file(testing::envelope_text("", R"({"type":"HEALTH"})"));
    // `cause` is what standard error holds before the complaint about the output; it is empty
    // where the run had nothing else to report.
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string cause;  // the line said before the output failed
    };
    const fs::path no_config = dir_ / "no-such-config.json";
    // The first and third commands exit with 0 when their output can be written, so the 1 expected
    // here comes from the output alone.
    const std::vector<Case> cases = {
        {{"--config", cfg.string(), "--request-file", request.string()}, 1, ""},
        // An error document keeps its status; the line is added.
        {{"--config", no_config.string(), "--request-file", request.string()}, 1,
         "vandr-customer-access-client: the configuration " + no_config.string() +
             ": No such file or directory (os error 2)\n"},
        {{"--help"}, 1, ""},
    };
    for (const auto& c : cases) {
        // A full device and a closed stream fail differently: the first is an error from the
        // system on writing, the second has no system error to quote and gets words of its own.
        for (auto how : {test_support::BrokenOutput::Full, test_support::BrokenOutput::Closed}) {
            // This runner takes the program as the first argument, unlike run_client, which passes
            // it separately.
            std::vector<std::string> argv{client};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            auto r = test_support::run_with_broken_output(argv, how, test_support::current_environment());
            EXPECT_EQ(r.exit_status, c.exit) << c.args[0];
            // The full text is compared, so the earlier cause has to come first and the output
            // line has to appear once.
            EXPECT_EQ(r.err, c.cause + "vandr-customer-access-client: standard output could not be written: " +
                                 std::string(how == test_support::BrokenOutput::Full
                                                 ? "No space left on device (os error 28)"
                                                 : "it is closed") +
                                 "\n")
                << c.args[0];
        }
    }
}

TEST_F(CustomerAccessClient, TrustMaterialIsJudgedBeforeAnyConnection) {
    // No listener at this port: a material fault must win over the connect.
    const testing::RefusingPort refusing;
    const int port = refusing.port();
    // Mode 0644 lets group and others read the key. The content is a good key, so the permissions
    // are the one fault.
    spit(dir_ / "loose.p8", slurp(dir_ / "client-ec.p8"), fs::perms(0644));
    spit(dir_ / "loose.der", slurp(dir_ / "client-ec.der"));
    spit(dir_ / "pem-ca.der", slurp(dir_ / "ca.pem"));
    spit(dir_ / "garbage.p8", "not a key");
    spit(dir_ / "garbage.der", slurp(dir_ / "client-ec.der"));
    // A valid Ed25519 key, used below with the default EC certificate, so both files can be read
    // and just the pairing is wrong.
    spit(dir_ / "mismatch.p8", slurp(dir_ / "client-ed.p8"));
    spit(dir_ / "mismatch.der", slurp(dir_ / "client-ec.der"));
    struct Case {
        std::string name;
        CustomerAccessClientConfig config;
        CustomerAccessClientError expected;
    };
    // Each call starts from a fresh, valid configuration and changes one member, so an edit cannot
    // leak into the next case.
    auto with = [&](auto edit) {
        auto c = config(port);
        edit(c);
        return c;
    };
    // A file that is absent or a malformed server name counts as a configuration that is not
    // ready. A file that is there but cannot serve counts as invalid trust material. The last case
    // is the control: the unedited configuration gets as far as the connection and fails there, so
    // the earlier errors were found before it.
    const std::vector<Case> cases = {
        {"key readable by others", with([&](auto& c) { c.client_private_key_der_path = (dir_ / "loose.p8").string(); }),
         client_errors::TRUST_MATERIAL_INVALID},
        {"PEM in place of the DER anchor",
         with([&](auto& c) { c.ca_certificate_der_path = (dir_ / "pem-ca.der").string(); }),
         client_errors::TRUST_MATERIAL_INVALID},
        {"key in no accepted form", with([&](auto& c) { c.client_private_key_der_path = (dir_ / "garbage.p8").string(); }),
         client_errors::TRUST_MATERIAL_INVALID},
        {"key of another certificate",
         with([&](auto& c) { c.client_private_key_der_path = (dir_ / "mismatch.p8").string(); }),
         client_errors::TRUST_MATERIAL_INVALID},
        {"missing client certificate",
         with([&](auto& c) { c.client_certificate_der_path = (dir_ / "absent.der").string(); }),
         client_errors::CONFIG_NOT_READY},
        {"server name with a blank", with([](auto& c) { c.server_name = "bad name"; }), client_errors::CONFIG_NOT_READY},
        {"server name with an exclamation mark", with([](auto& c) { c.server_name = "bad!"; }),
         client_errors::CONFIG_NOT_READY},
        {"no listener", config(port), client_errors::CONNECT},
    };
    for (const auto& c : cases) {
        auto result = send(c.config);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
}

// Every refusal the error document can name only by its code says its
// cause in one line on standard error: the configuration member or file to
// mend, or what ended the handshake. A server name takes no "DNS:" or "IP:"
// prefix.
TEST_F(CustomerAccessClient, EveryRefusalSaysItsCauseInOneLine) {
    // Mode 0640 gives the group read access; the expected line quotes that mode and the command
    // that mends it.
    spit(dir_ / "cause-loose.p8", slurp(dir_ / "client-ec.p8"), fs::perms(0640));
    spit(dir_ / "cause-pem-ca.der", slurp(dir_ / "ca.pem"));
    // Mode 0600 passes the check on permissions, so the refusal reported is the one about the
    // content.
    spit(dir_ / "cause-garbage.p8", "not a key", fs::perms(0600));
    spit(dir_ / "cause-other.p8", slurp(dir_ / "client-ed.p8"), fs::perms(0600));
    const testing::RefusingPort refusing;
    const int nobody = refusing.port();
    // Writes a configuration with one member changed. It points at a port where nobody listens, so
    // a check that let the fault through would show up as a connection error.
    auto edited = [&](auto edit) {
        auto c = config(nobody);
        edit(c);
        fs::path p = dir_ / ("config-" + std::to_string(++files_) + ".json");
        spit(p, json::to_compact(c).value());
        return p;
    };
    // Takes finished text, for a configuration the record type could not produce, such as one with
    // an additional member.
    auto written = [&](const std::string& text) {
        fs::path p = dir_ / ("config-" + std::to_string(++files_) + ".json");
        spit(p, text);
        return p;
    };
    const std::string valid = json::to_compact(config(nobody)).value();
    // Drops the closing brace and adds a member before a new one: {"a":1} becomes
    // {"a":1,"extra":1}. The rest stays valid, so the unknown member is the sole reason to refuse
    // it.
    const fs::path extra = written(valid.substr(0, valid.size() - 1) + R"(,"extra":1})");
    // `config` is a function so that a case's file is written when its turn comes.
    struct Case {
        std::string name;
        std::function<fs::path()> config;  // the peer's port is `nobody`
        std::string code;
        std::string line;  // after "vandr-customer-access-client: ", or how it begins
    };
    const std::string key = (dir_ / "cause-loose.p8").string();
    // The numbers lie just outside their ranges: 0 and 301 seconds against 1 to 300, and 1,048,577
    // bytes against a bound of 1,048,576. The messages name the member as it is spelled in the
    // file, so the user can find it.
    const std::vector<Case> config_cases = {
        {"a server name with the IP: prefix", [&] { return edited([](auto& c) { c.server_name = "IP:127.0.0.1"; }); },
         "CONFIG_NOT_READY",
         R"(server_name "IP:127.0.0.1" is neither a DNS name nor an IP address: write the name or the address alone, )"
         R"(without "DNS:" or "IP:")"},
        {"a server name with the DNS: prefix", [&] { return edited([](auto& c) { c.server_name = "DNS:localhost"; }); },
         "CONFIG_NOT_READY",
         R"(server_name "DNS:localhost" is neither a DNS name nor an IP address: write the name or the address alone, )"
         R"(without "DNS:" or "IP:")"},
        {"a host name as endpoint", [&] { return edited([](auto& c) { c.endpoint = "localhost:443"; }); },
         "CONFIG_NOT_READY", "endpoint is not an IPv4 ADDRESS:PORT or an IPv6 [ADDRESS]:PORT (a host name is not taken)"},
        {"the unspecified address", [&] { return edited([](auto& c) { c.endpoint = "0.0.0.0:443"; }); },
         "CONFIG_NOT_READY", "endpoint is the unspecified address (0.0.0.0 or [::]): name the service's own address"},
        {"another schema", [&] { return edited([](auto& c) { c.schema_version += "2"; }); }, "CONFIG_NOT_READY",
         R"(schema_version is not "quenvale.customer-access-client-config.v1")"},
        {"a blank server name", [&] { return edited([](auto& c) { c.server_name = " "; }); }, "CONFIG_NOT_READY",
         "server_name is blank or longer than 256 bytes"},
        {"no connect time-out", [&] { return edited([](auto& c) { c.connect_timeout_seconds = 0; }); },
         "CONFIG_NOT_READY", "connect_timeout_seconds is not 1 to 300"},
        {"a long response time-out", [&] { return edited([](auto& c) { c.response_timeout_seconds = 301; }); },
         "CONFIG_NOT_READY", "response_timeout_seconds is not 1 to 300"},
        {"an answer bound too large", [&] { return edited([](auto& c) { c.maximum_response_bytes = json::Usize{1'048'577}; }); },
         "CONFIG_NOT_READY", "maximum_response_bytes is not 1 to 1048576"},
        {"a relative CA path", [&] { return edited([](auto& c) { c.ca_certificate_der_path = "ca.der"; }); },
         "CONFIG_NOT_READY", R"(ca_certificate_der_path is not an absolute path free of ".." components)"},
        {"a key path through ..", [&] { return edited([](auto& c) { c.client_private_key_der_path = "/etc/../k"; }); },
         "CONFIG_NOT_READY", R"(client_private_key_der_path is not an absolute path free of ".." components)"},
        {"a member the record does not have", [&] { return extra; }, "CONFIG_NOT_READY",
         "the configuration " + extra.string() + ": unknown field `extra`, expected one of `schema_version`, "},
        {"a missing client certificate",
         [&] { return edited([&](auto& c) { c.client_certificate_der_path = (dir_ / "absent.der").string(); }); },
         "CONFIG_NOT_READY",
         "client_certificate_der_path: " + (dir_ / "absent.der").string() + ": No such file or directory (os error 2)"},
        {"a key others may read",
         [&] { return edited([&](auto& c) { c.client_private_key_der_path = key; }); }, "TRUST_MATERIAL_INVALID",
         "client_private_key_der_path: " + key + ": its group or others have permissions on it (mode 0640); chmod 600 " +
             platform::contract::shell_word(key)},
        {"a PEM anchor",
         [&] { return edited([&](auto& c) { c.ca_certificate_der_path = (dir_ / "cause-pem-ca.der").string(); }); },
         "TRUST_MATERIAL_INVALID",
         "ca_certificate_der_path: " + (dir_ / "cause-pem-ca.der").string() + ": not a certificate in DER form"},
        {"a key in no accepted form",
         [&] { return edited([&](auto& c) { c.client_private_key_der_path = (dir_ / "cause-garbage.p8").string(); }); },
         "TRUST_MATERIAL_INVALID",
         "client_private_key_der_path: " + (dir_ / "cause-garbage.p8").string() +
             ": not a private key in DER form (PKCS#8, SEC1 or PKCS#1)"},
        {"the key of another certificate",
         [&] { return edited([&](auto& c) { c.client_private_key_der_path = (dir_ / "cause-other.p8").string(); }); },
         "TRUST_MATERIAL_INVALID",
         "client_certificate_der_path: " + (dir_ / "client-ec.der").string() +
             ": not the certificate of the key in client_private_key_der_path"},
    };
    const fs::path request = request_file(testing::envelope_text("r", R"({"type":"HEALTH"})"));
    for (const auto& c : config_cases) {
        SCOPED_TRACE(c.name);
        Run run = run_client(c.config(), request);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, error_document(c.code));
        // A prefix is compared because some lines go on with details not spelled out here, such as
        // the list of known members.
        EXPECT_TRUE(run.err.starts_with("vandr-customer-access-client: " + c.line)) << run.err;
        // The first line break must be the last character, which holds for exactly one finished
        // line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }

    // The handshake: each peer the client refuses, and the line that says why.
    struct Peer {
        std::string name;
        std::function<std::unique_ptr<testing::Peer>(int&)> start;
        std::string why;
    };
    // Two different servers are used for the missing application protocol and for TLS 1.2, and the
    // line must be the same for both, so the wording cannot depend on how one of them behaves.
    const std::vector<Peer> peers = {
        {"openssl s_server offering no application protocol",
         [&](int& port) { return s_server("server", {"-tls1_3"}, port); },
         R"(the peer agreed on no application protocol (ALPN); this client offers only "vandr-customer-access/1")"},
        {"a Python peer that agrees on none of the offer",
         [&](int& port) { return python_peer({"--alpn", "vandr-remote-admin/1"}, port); },
         R"(the peer agreed on no application protocol (ALPN); this client offers only "vandr-customer-access/1")"},
        {"a peer that never answers", [&](int& port) { return python_peer({"--mode", "silent"}, port); },
         "the handshake did not complete within the time-out of 1 s"},
        {"a peer that answers as an HTTP server", [&](int& port) { return python_peer({"--mode", "http"}, port); },
         "the peer does not answer in TLS (wrong version number)"},
        {"openssl s_server speaking TLS 1.2 at most", [&](int& port) { return s_server("server", {"-tls1_2"}, port); },
         "the peer ended the connection: protocol_version: this client speaks TLS 1.3 only, and the peer offers an "
         "older version at most; enable TLS 1.3 on the peer"},
        {"a TLS 1.2 peer", [&](int& port) { return python_peer({"--tls12"}, port); },
         "the peer ended the connection: protocol_version: this client speaks TLS 1.3 only, and the peer offers an "
         "older version at most; enable TLS 1.3 on the peer"},
    };
    for (const auto& p : peers) {
        SCOPED_TRACE(p.name);
        int port = 0;
        auto peer = p.start(port);
        // The one-second limit shows up in the text expected for the silent peer, so the two must
        // be changed together.
        Run run = run_client(config_file(port, {.response_timeout = 1}), request);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, error_document("AUTHENTICATION_FAILED"));
        // This line begins with "TLS" and the endpoint, without the program's name, because the
        // transport writes it. The program adds nothing, so the comparison is exact.
        EXPECT_EQ(run.err, "TLS 127.0.0.1:" + std::to_string(port) + ": " + p.why + "\n");
    }
}

// A DER path is judged by its components: a single dot or a doubled slash
// inside names the same file and reaches the peer, a double dot is refused
// before any connection.
TEST_F(CustomerAccessClient, DerPathsAreJudgedByTheirComponents) {
    // The peer refuses every request it gets, so its refusal on standard output proves that the
    // paths were accepted and the connection was made.
    int port = 0;
    auto peer = python_peer({"--mode", "error"}, port);
    const std::string request = testing::envelope_text("", R"({"type":"HEALTH"})");
    const std::string answer = "{\n  \"result\": \"ERROR\",\n  \"request_id\": \"\",\n  \"reason_code\": \"DENIED\"\n}\n";
    const std::string d = dir_.string();
    // `reaches_the_peer` decides both expectations: exit status 0 with the peer's refusal, or 1
    // with the error document.
    struct Case {
        std::string name, ca, certificate, key;
        bool reaches_the_peer;
    };
    // The double-dot path leaves the directory and comes back by its name, so it leads to the same
    // existing ca.der. It is refused for its form, not for a missing file. In the second case the
    // key's path also starts with two slashes.
    const Case cases[] = {
        {"single dots", d + "/./ca.der", d + "/./client-ec.der", d + "/././client-ec.p8", true},
        {"doubled slashes", d + "//ca.der", d + "//client-ec.der", "/" + d + "/client-ec.p8", true},
        {"a double dot", d + "/../" + dir_.filename().string() + "/ca.der", d + "/client-ec.der", d + "/client-ec.p8",
         false},
    };
    for (const auto& c : cases) {
        // `this->` is needed because the new variable already hides the member function's name
        // within its own initializer.
        auto config = this->config(port);
        config.ca_certificate_der_path = c.ca;
        config.client_certificate_der_path = c.certificate;
        config.client_private_key_der_path = c.key;
        fs::path file = dir_ / ("config-" + std::to_string(++files_) + ".json");
        spit(file, json::to_compact(config).value());
        Run run = run_client(file, request_file(request));
        EXPECT_EQ(run.exit_code, c.reaches_the_peer ? 0 : 1) << c.name;
        EXPECT_EQ(run.out, c.reaches_the_peer ? answer : error_document("CONFIG_NOT_READY")) << c.name;
    }
}

// Follows the order in which the program judges its input: the arguments, then the configuration,
// then the request file, then the connection. A fault at one step is reported before the next is
// tried.
TEST_F(CustomerAccessClient, CommandLineGrammarAndErrorDocuments) {
    const std::string usage =
        "Usage: vandr-customer-access-client --config ABSOLUTE_PATH --request-file ABSOLUTE_PATH\n";
    // Neither file exists. The malformed command lines below still end with the usage and not a
    // file error, which shows that the arguments are judged before a file is opened.
    const std::string cfg = (dir_ / "nowhere.json").string();
    const std::string req = (dir_ / "nothing.json").string();
    // `--help` in first place wins, whatever follows it, and prints the usage to standard output
    // with status 0. In a later place it is a mistake like the others below.
    Run help = run_client({"--help", "extra"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, usage);
    // These cover no arguments, a late `--help`, a relative path, swapped options, a surplus
    // argument and the `--config=PATH` spelling. All end with status 2 and the usage on standard
    // error, so a script reading standard output gets nothing.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"--config", cfg, "--help"},
             {"--config", "relative.json", "--request-file", req},
             {"--request-file", req, "--config", cfg},
             {"--config", cfg, "--request-file", req, "x"},
             {"--config=" + cfg, "--request-file", req},
         }) {
        Run r = run_client(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, usage);
        EXPECT_TRUE(r.out.empty());
    }
    // The configuration is judged before the request file is touched; the
    // one line says which file the code is about.
    Run missing = run_client({"--config", cfg, "--request-file", req});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, error_document("CONFIG_NOT_READY"));
    EXPECT_EQ(missing.err,
              "vandr-customer-access-client: the configuration " + cfg + ": No such file or directory (os error 2)\n");

    // A valid configuration for a port without a listener lets the program get as far as the
    // request file, and a sound request fails at the connection.
    const testing::RefusingPort refusing;
    const fs::path good_cfg = config_file(refusing.port());
    // The link leads to a valid envelope, so the refusal is about the link itself and not about
    // what it points to.
    fs::create_symlink(request_file(testing::envelope_text("r", R"({"type":"HEALTH"})")), dir_ / "request-link");
    struct Case {
        std::string name;
        fs::path request;
        std::string code;
        std::string why;  // after "the request file PATH: "; or the start of the transport's line
    };
    // A file that cannot be taken at all is reported as a configuration that is not ready; one
    // that was read but holds no single envelope gets the service code. The oversize file is one
    // byte over the limit of 1,048,576.
    const std::vector<Case> cases = {
        {"empty request", request_file(""), "CONFIG_NOT_READY", "is empty"},
        {"oversize request", request_file(std::string(1'048'577, ' ')), "CONFIG_NOT_READY",
         "file is larger than 1048576 bytes"},
        {"directory", dir_, "CONFIG_NOT_READY", "is a directory, not a regular file"},
        {"symbolic link", dir_ / "request-link", "CONFIG_NOT_READY", "is a symbolic link"},
        {"two envelopes", request_file(testing::envelope_text("r", R"({"type":"HEALTH"})") + "{}"), "SERVICE_NOT_READY",
         "not one request envelope: trailing characters at line 1 column "},
        {"JSON that is no envelope", request_file("[1,2]"), "SERVICE_NOT_READY",
         "not one request envelope: invalid type: integer `1`, expected a string at line 1 column 2"},
        {"no listener", request_file(testing::envelope_text("r", R"({"type":"HEALTH"})")), "SERVICE_NOT_READY",
         "TLS 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Run r = run_client(good_cfg, c.request);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, error_document(c.code));
        // The start of the expected text picks the rule: the connection failure is reported by the
        // transport, the rest by the program with the path of the request file.
        if (c.why.starts_with("TLS ")) {
            // The transport says what became of the connection.
            EXPECT_TRUE(r.err.starts_with(c.why)) << r.err;
            // The port lies between the two parts checked, so the line is compared at its start
            // and its end.
            EXPECT_TRUE(
                r.err.ends_with(": the connection could not be made: Connection refused (nothing listens there)\n"))
                << r.err;
        } else {
            const std::string line =
                "vandr-customer-access-client: the request file " + c.request.string() + ": " + c.why;
            // Some reasons end in a column number that depends on the envelope's length, so the
            // beginning is compared and the line count is checked separately.
            EXPECT_TRUE(r.err.starts_with(line)) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
}

}  // namespace
}  // namespace customer_access
