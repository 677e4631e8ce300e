// The remote administration client against real TLS peers on loopback: a
// scripted Python `ssl` appliance and `openssl s_server`, with a test CA
// made by openssl when the test runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../customer_access/tests/peers.hpp"
#include "remote_admin/client.hpp"
#include "remote_admin/commands.hpp"
#include "store_test_support.hpp"

namespace {

using namespace remote_admin;
using customer_access::testing::Peer;
using customer_access::testing::TestPki;
namespace fs = std::filesystem;

// The path is built from the source directory fixed at compile time, so the script is found
// whatever directory the tests run in.
std::string script() { return std::string(VANDR_SOURCE_DIR) + "/core/tests/contribution/remote_admin_peer.py"; }

// The directory and certificates are made once per suite and shared by its tests, so a test that
// changes a file there changes it for the later ones. RemoteAdminProfiles inherits the set-up but
// is a suite of its own to gtest, which runs suites one after the other, so it gets a new
// directory and new certificates.
struct RemoteAdmin : ::testing::Test {
    static inline store_test::TempDir* dir = nullptr;
    static inline bool pki_ok = false;
    static void SetUpTestSuite() {
        dir = new store_test::TempDir();
        TestPki pki{dir->path()};
        pki_ok = pki.make();
    }
    static void TearDownTestSuite() { delete dir; }
    // If the certificates could not be made, this fatal assertion skips the test body, so the
    // failure is reported here and not as a string of confusing TLS errors.
    void SetUp() override { ASSERT_TRUE(pki_ok); }

    fs::path at(const std::string& name) const { return dir->path() / name; }

    // The endpoint is always a loopback address, while server_name is the name the certificate is
    // checked against. Keeping them apart lets a test ask for a wrong name on a reachable peer.
    RemoteAdminClientConfig config(int port, std::string server_name = "localhost") const {
        RemoteAdminClientConfig c;
        c.schema_version = std::string(CLIENT_CONFIG_SCHEMA);
        c.endpoint = "127.0.0.1:" + std::to_string(port);
        c.server_name = std::move(server_name);
        c.ca_certificate_der_path = at("ca.der");
        c.client_certificate_der_path = at("client-ec.der");
        c.client_private_key_der_path = at("client-ec.p8");
        c.connect_timeout_seconds = 5;
        c.response_timeout_seconds = 5;
        // The refusal test relies on this limit: there the peer announces 65537 bytes, one more
        // than is allowed.
        c.maximum_response_bytes = json::Usize{65536};
        return c;
    }

    // A scripted appliance serving with the given certificate and mode.
    std::unique_ptr<Peer> appliance(std::vector<std::string> extra, const std::string& cert = "server",
                                    int* port = nullptr) const {
        std::vector<std::string> args = {script(), "--cert", at(cert + ".pem"), "--key", at("server.key"), "--ca",
                                         at("ca.pem")};
        args.insert(args.end(), extra.begin(), extra.end());
        // The number gives each peer its own output file, so wait_for cannot take the line of an
        // earlier peer for that of the new one.
        static int counter = 0;
        auto peer = std::make_unique<Peer>(customer_access::testing::python_program(), args,
                                           at("peer-" + std::to_string(counter++) + ".out"));
        // The first line of output has five characters before the port. Waiting for it keeps a
        // test from connecting before the port is known, and a line that is too short gives port
        // 0, which the tests reject before they go on.
        auto out = peer->wait_for("\n");
        if (port) *port = out.size() > 5 ? std::stoi(out.substr(5)) : 0;
        return peer;
    }
};

// The session and the time are fixed, which is what lets EnvelopeForms compare the whole text.
RemoteAdminEnvelope envelope(RemoteAdminCommand command) {
    return RemoteAdminEnvelope{std::string(PROTOCOL_VERSION), "session:1", 1'700'000'000, std::move(command)};
}

// A complete request for service:main, of which only the operation can be chosen. The id
// request:42 comes back in the appliance's audit reference, audit:request:42, and the reconcile
// test asks for the same id.
RemoteAdminCommand execute(appliance_admin::AdminOperation operation = appliance_admin::AdminOperation::ServiceRestart) {
    appliance_admin::AdminOperationRequest r;
    r.schema_version = "vandr.appliance-admin-operation-request.v1";
    r.request_id = "request:42";
    r.actor_id = "user:admin";
    r.grant_id = "grant:1";
    r.grant_revision = 1;
    r.organization_id = "org:acme";
    r.appliance_id = "appliance:1";
    r.installation_id = "installation:1";
    r.operation = operation;
    r.target = "service:main";
    r.requested_change = json::Value();
    r.requested_at = 1'700'000'000;
    return RemoteAdminCommand{RemoteAdminExecute{std::move(r)}};
}

TEST(RemoteAdminRecords, EnvelopeForms) {
    EXPECT_EQ(*json::to_compact(envelope({RemoteAdminHealth{}})),
              "{\"protocol_version\":\"vandr.remote-admin.v1\",\"session_id\":\"session:1\",\"issued_at\":1700000000,"
              "\"command\":{\"command\":\"HEALTH\"}}");
    // The tag and the command's own members sit side by side in one object, with no nested body.
    // HEALTH has no members, so its object holds the tag alone.
    auto reconcile = *json::to_compact(RemoteAdminCommand{RemoteAdminReconcile{"request:9"}});
    EXPECT_EQ(reconcile, "{\"command\":\"RECONCILE\",\"request_id\":\"request:9\"}");
    // The wire_status value ERROR makes the reader choose the refusal alternative; std::get would
    // throw if another one had been chosen.
    auto refusal = json::from_text<RemoteAdminWireResponse>(
        "{\"wire_status\":\"ERROR\",\"request_id\":\"health\",\"code\":\"REPLAY_DETECTED\",\"reason_code\":\"X\"}");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(std::get<RemoteAdminRefusal>(refusal->v).code, RemoteAdminErrorCode::ReplayDetected);
    // The number itself is pinned, so a new enumerator placed before this one would make the test
    // fail.
    EXPECT_EQ(static_cast<int>(RemoteAdminErrorCode::ConfigurationInvalid), 17);
}

TEST(RemoteAdminConfig, Checks) {
    // The base sits on the edges of what is allowed: port 0, a connect timeout of 1, a response
    // timeout of 300 and 1'048'576 bytes. The cases below then need only one step, to 0, 301 and
    // 1'048'577, to be refused.
    auto base = RemoteAdminClientConfig{std::string(CLIENT_CONFIG_SCHEMA), "10.0.0.5:0", "appliance",
                                        "/ca.der", "/client.der", "/client.key", 1, 300, json::Usize{1'048'576}};
    EXPECT_TRUE(validate(base));
    struct Case {
        const char* name;
        void (*edit)(RemoteAdminClientConfig&);
        const char* message;
    };
    // Each row spoils one field. An endpoint that is not an IP address with a port has its own
    // message, while a wildcard address does parse and is refused with the limits. The name check
    // rejects blanks as well as lengths above 256.
    const Case cases[] = {
        {"schema", [](auto& c) { c.schema_version = "v0"; }, "remote Admin client config version is unsupported"},
        {"host", [](auto& c) { c.endpoint = "appliance.local:8443"; }, "remote Admin endpoint must be an explicit IP socket address"},
        {"no port", [](auto& c) { c.endpoint = "10.0.0.5"; }, "remote Admin endpoint must be an explicit IP socket address"},
        {"any v4", [](auto& c) { c.endpoint = "0.0.0.0:8443"; }, "remote Admin client endpoint or limits are invalid"},
        {"any v6", [](auto& c) { c.endpoint = "[::]:8443"; }, "remote Admin client endpoint or limits are invalid"},
        {"spaces", [](auto& c) { c.server_name = "   "; }, "remote Admin client endpoint or limits are invalid"},
        {"257", [](auto& c) { c.server_name = std::string(257, 'a'); }, "remote Admin client endpoint or limits are invalid"},
        {"bytes", [](auto& c) { c.maximum_response_bytes = json::Usize{1'048'577}; }, "remote Admin client endpoint or limits are invalid"},
        {"timeout 0", [](auto& c) { c.connect_timeout_seconds = 0; }, "remote Admin client endpoint or limits are invalid"},
        {"timeout 301", [](auto& c) { c.response_timeout_seconds = 301; }, "remote Admin client endpoint or limits are invalid"},
        {"relative key", [](auto& c) { c.client_private_key_der_path = "client.key"; }, "remote Admin client paths must be absolute"},
    };
    for (const auto& c : cases) {
        auto cfg = base;
        c.edit(cfg);
        auto r = validate(cfg);
        ASSERT_FALSE(r) << c.name;
        // The code is the same for each row, so only the message shows which check refused it.
        EXPECT_EQ(r.error().code, RemoteAdminErrorCode::ConfigurationInvalid) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    auto wide = base;
    // The longest name allowed; 257 characters were refused above.
    wide.server_name = std::string(256, 'a');
    EXPECT_TRUE(validate(wide));
}

TEST_F(RemoteAdmin, CompletesEachOperation) {
    int port = 0;
    auto peer = appliance({"--mode", "answer"}, "server", &port);
    ASSERT_GT(port, 0);
    // One client is used for all three commands against the same peer, so sending must not use the
    // client up.
    auto client = RemoteAdminTlsClient::create(config(port));
    ASSERT_TRUE(client);
    auto health = client->send(envelope({RemoteAdminHealth{}}));
    ASSERT_TRUE(health) << health.error().message;
    // A health command carries no request id, so the answer is matched against the fixed word
    // health instead.
    EXPECT_EQ(health->request_id, "health");
    EXPECT_EQ(health->status, RemoteAdminResponseStatus::Healthy);
    auto executed = client->send(envelope(execute()));
    ASSERT_TRUE(executed) << executed.error().message;
    // The result has to name the operation that was asked for; the refusal test below shows a
    // different one being rejected.
    EXPECT_EQ(executed->result->operation, appliance_admin::AdminOperation::ServiceRestart);
    EXPECT_EQ(executed->audit_reference, "audit:request:42");
    auto reconciled = client->send(envelope({RemoteAdminReconcile{"request:42"}}));
    ASSERT_TRUE(reconciled) << reconciled.error().message;
    EXPECT_EQ(reconciled->status, RemoteAdminResponseStatus::Reconciled);
}

TEST_F(RemoteAdmin, RefusalsAndCorrelation) {
    struct Case {
        std::vector<std::string> mode;
        RemoteAdminCommand command;
        RemoteAdminErrorCode code;
        std::string message;
    };
    // A refusal for the right request passes on the appliance's code and reason text. In
    // refuse-other the answer fails correlation, so its own code is not passed on. The same holds
    // for a health answer with an extra operation, another operation or another version. A length
    // of 0 is refused with the same message as one above the limit.
    const Case cases[] = {
        {{"--mode", "refuse"}, execute(), RemoteAdminErrorCode::ReplayDetected, "APPLIANCE_REPLAY"},
        {{"--mode", "refuse-other"}, execute(), RemoteAdminErrorCode::ProtocolVersionMismatch,
         "remote Admin error response correlation failed"},
        {{"--mode", "extra-op"}, {RemoteAdminHealth{}}, RemoteAdminErrorCode::ProtocolVersionMismatch,
         "remote Admin response correlation failed"},
        {{"--mode", "other-op"}, execute(), RemoteAdminErrorCode::ProtocolVersionMismatch,
         "remote Admin response correlation failed"},
        {{"--mode", "other-version"}, {RemoteAdminHealth{}}, RemoteAdminErrorCode::ProtocolVersionMismatch,
         "remote Admin response correlation failed"},
        {{"--mode", "length", "0"}, {RemoteAdminHealth{}}, RemoteAdminErrorCode::FrameTooLarge,
         "remote Admin frame exceeds the bounded size"},
        {{"--mode", "length", "65537"}, {RemoteAdminHealth{}}, RemoteAdminErrorCode::FrameTooLarge,
         "remote Admin frame exceeds the bounded size"},
        {{"--mode", "garbage"}, {RemoteAdminHealth{}}, RemoteAdminErrorCode::MalformedRequest,
         "remote Admin frame is malformed"},
    };
    for (const auto& c : cases) {
        // The mode is fixed when the peer starts, so each case needs a new process and a new port.
        int port = 0;
        auto peer = appliance(c.mode, "server", &port);
        ASSERT_GT(port, 0);
        auto client = RemoteAdminTlsClient::create(config(port));
        auto r = client->send(envelope(c.command));
        // Element 1 is the name of the mode, which tells the rows apart when one fails.
        ASSERT_FALSE(r) << c.mode[1];
        EXPECT_EQ(r.error().code, c.code) << c.mode[1];
        EXPECT_EQ(r.error().message, c.message) << c.mode[1];
    }
}

TEST_F(RemoteAdmin, UntrustedOrWrongNamePeersFailClosed) {
    // Each row has one fault. In the last one the certificate is the good one, but the client asks
    // for a name other than localhost, so a trusted issuer alone is not enough.
    const std::pair<const char*, const char*> peers[] = {{"stranger", "localhost"},   // another CA
                                                         {"elsewhere", "localhost"},  // not valid for the name
                                                         {"server", "appliance.test"}};
    for (auto [cert, name] : peers) {
        int port = 0;
        auto peer = appliance({"--mode", "answer"}, cert, &port);
        ASSERT_GT(port, 0);
        // The configuration itself is well formed, so the fault can only show in send, during the
        // handshake. The message is the same for each cause.
        auto client = RemoteAdminTlsClient::create(config(port, name));
        auto r = client->send(envelope({RemoteAdminHealth{}}));
        ASSERT_FALSE(r) << cert;
        EXPECT_EQ(r.error().code, RemoteAdminErrorCode::TlsFailure) << cert;
        EXPECT_EQ(r.error().message, "remote Admin authenticated TLS channel failed closed");
    }
}

TEST_F(RemoteAdmin, OpensslPeerWithoutTheProtocolIsRefused) {
    // It takes a port of its own and says which.
    Peer server(customer_access::testing::openssl_program(),
                {"s_server", "-accept", "127.0.0.1:0", "-cert", at("server.pem"), "-key", at("server.key"), "-CAfile",
                 at("ca.pem"), "-Verify", "1", "-tls1_3", "-alpn", "other/1"},
                at("s_server.out"));
    const int port = customer_access::testing::s_server_port(server);
    ASSERT_GT(port, 0) << "the peer never listened";
    auto client = RemoteAdminTlsClient::create(config(port));
    auto r = client->send(envelope({RemoteAdminHealth{}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, RemoteAdminErrorCode::TlsFailure);
}

// The appliance protocol leaves the agreed protocol to the handshake: an
// appliance that agrees none is answered, unlike the customer-access service.
TEST_F(RemoteAdmin, AnApplianceThatAgreesNoProtocolIsAnswered) {
    int port = 0;
    // The peer takes no part in choosing a protocol, which is accepted. The test above differs in
    // that the peer names only a protocol the client does not speak.
    auto peer = appliance({"--mode", "answer", "--no-alpn"}, "server", &port);
    ASSERT_GT(port, 0);
    auto client = RemoteAdminTlsClient::create(config(port));
    ASSERT_TRUE(client);
    auto health = client->send(envelope({RemoteAdminHealth{}}));
    ASSERT_TRUE(health) << health.error().message;
    EXPECT_EQ(health->status, RemoteAdminResponseStatus::Healthy);
}

TEST_F(RemoteAdmin, TrustFilesCheckedBeforeConnecting) {
    auto key = at("client-ec.p8");
    auto loose = at("loose.p8");
    fs::copy_file(key, loose, fs::copy_options::overwrite_existing);
    auto link = at("link.p8");
    // The old link is removed first because create_symlink throws when the name already exists;
    // removing a name that is not there is no error.
    fs::remove(link);
    fs::create_symlink(key, link);
    auto big = at("big.der");
    // One byte more than 256 KiB (262'144), which is refused even when the file need not be
    // private.
    store_test::spit(big, std::string(262'145, 'x'));
    // The two modes each add a single read bit to 0600, one for the group and one for others.
    // Either is enough to refuse a file that has to be private.
    for (auto mode : {0640, 0604}) {
        fs::permissions(loose, fs::perms(mode));
        EXPECT_FALSE(read_tls_material(loose, true)) << mode;
    }
    // The file still has mode 0604 from the last round. It is accepted now because the second
    // argument no longer asks for a private file.
    EXPECT_TRUE(read_tls_material(loose, false));
    // The link leads to a good private key, so the link itself is what is refused.
    EXPECT_FALSE(read_tls_material(link, true));
    EXPECT_FALSE(read_tls_material(big, false));
    // Port 9 on loopback has no listener: the failure must come before any connect.
    auto cfg = config(9);
    cfg.client_private_key_der_path = link;
    auto r = RemoteAdminTlsClient::create(cfg)->send(envelope({RemoteAdminHealth{}}));
    // A connect attempt would have ended in NetworkFailure, as the next case shows, so TlsFailure
    // here means the key file was refused first.
    EXPECT_EQ(r.error().code, RemoteAdminErrorCode::TlsFailure);
    // The object is kept in a local variable so that the port goes on refusing until the send is
    // over. The trust files are good in this case, so the error is the network's.
    const customer_access::testing::RefusingPort refusing;
    auto net = RemoteAdminTlsClient::create(config(refusing.port()))->send(envelope({RemoteAdminHealth{}}));
    EXPECT_EQ(net.error().code, RemoteAdminErrorCode::NetworkFailure);
    // create takes this name and send refuses it, with a message of its own instead of the general
    // one for a failed channel.
    auto bad_name = config(9, "not a name!");
    EXPECT_EQ(RemoteAdminTlsClient::create(bad_name)->send(envelope({RemoteAdminHealth{}})).error().message,
              "remote Admin TLS server name is invalid");
}

}  // namespace

namespace {

struct RemoteAdminProfiles : RemoteAdmin {
    // Any file of this name is removed first, since one left at mode 0400 could not be opened for
    // writing again. The mode is set after the text is written for the same reason.
    fs::path write_profile(const std::string& name, const std::string& text, int mode = 0600) const {
        auto p = at(name);
        fs::remove(p);
        store_test::spit(p, text);
        fs::permissions(p, fs::perms(mode));
        return p;
    }
};

TEST_F(RemoteAdminProfiles, ConfigurationFileChecks) {
    auto good = *json::to_compact(config(9));
    auto file = write_profile("profile.json", good);
    EXPECT_TRUE(remote_admin_profile_config(file.string()));
    // Read-only for the owner is private enough; what counts is that neither group nor others may
    // read, as the 0640 and 0604 cases show.
    EXPECT_TRUE(remote_admin_profile_config(write_profile("ro.json", good, 0400).string()));
    EXPECT_TRUE(remote_admin_profile_config(write_profile("spaces.json", good + "  \n\n").string()));
    // The cases below fail for quite different reasons, yet the caller sees this one text for them
    // all.
    const std::string invalid = "REMOTE_ADMIN_CONFIGURATION_INVALID";
    // The name is relative, and a file with that name and good contents exists in the test
    // directory. A profile must be given by its absolute path.
    EXPECT_EQ(remote_admin_profile_config("profile.json").error(), invalid);
    EXPECT_EQ(remote_admin_profile_config(write_profile("g.json", good, 0640).string()).error(), invalid);
    EXPECT_EQ(remote_admin_profile_config(write_profile("o.json", good, 0604).string()).error(), invalid);
    // White space may follow the object, as in spaces.json, but a second object may not.
    EXPECT_EQ(remote_admin_profile_config(write_profile("two.json", good + good).string()).error(), invalid);
    // A tenth member, even a comment beside nine valid ones, is not a profile.
    std::string commented = good;
    // Position 1 is just behind the opening brace, so the text stays valid JSON and only the
    // unknown member can be the cause.
    commented.insert(1, R"("comment":"lab appliance",)");
    EXPECT_EQ(remote_admin_profile_config(write_profile("comment.json", commented).string()).error(), invalid);
    // The same text is parsed directly, because the profile call above hides the cause behind its
    // single error text.
    auto from_value = json::from_value<RemoteAdminClientConfig>(*json::parse(commented));
    ASSERT_FALSE(from_value);
    EXPECT_TRUE(from_value.error().message.starts_with("unknown field `comment`, expected one of `schema_version`"))
        << from_value.error().message;
    // The response bound is a size in memory.
    std::string negative = good;
    const auto member = negative.find(R"("maximum_response_bytes":)");
    ASSERT_NE(member, std::string::npos);
    // The replaced part runs from the member's name up to the next closing brace, which works
    // because this member is the last one in the object.
    negative.replace(member, negative.find('}', member) - member, R"("maximum_response_bytes":-1)");
    auto refused = json::from_text<RemoteAdminClientConfig>(negative);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("invalid value: integer `-1`, expected usize")) << refused.error().message;
    EXPECT_EQ(remote_admin_profile_config(write_profile("empty.json", "").string()).error(), invalid);
    // The padding brings the file to exactly 1'048'577 bytes. Trailing spaces are allowed, so only
    // the size can be the cause; the file two lines down is one byte shorter and is accepted.
    EXPECT_EQ(remote_admin_profile_config(write_profile("big.json", good + std::string(1'048'577 - good.size(), ' ')).string()).error(),
              invalid);
    EXPECT_TRUE(remote_admin_profile_config(write_profile("max.json", good + std::string(1'048'576 - good.size(), ' ')).string()));
    // The target is the profile accepted at the start of the test, so it is the link that is
    // refused.
    auto link = at("link.json");
    fs::remove(link);
    fs::create_symlink(file, link);
    EXPECT_EQ(remote_admin_profile_config(link.string()).error(), invalid);
    EXPECT_EQ(application_text(RemoteAdminErrorCode::AdminDenied), "REMOTE_ADMIN_CANONICAL_ADMIN_DENIED");
    EXPECT_EQ(application_text(RemoteAdminErrorCode::OperationTimeout), "REMOTE_ADMIN_OPERATION_TIMEOUT_UNCERTAIN");
}

TEST_F(RemoteAdminProfiles, AProfileSwappedForAFifoNeverHoldsTheReader) {
    // Another process swaps a private profile and a FIFO at one name, as fast
    // as it can; every read ends, with the profile or the configuration error.
    const auto good = *json::to_compact(config(9));
    const fs::path dir = at("swapping"), profile = dir / "profile.json";
    fs::create_directories(dir);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            // The profile is written and given its mode under a temporary name, and the rename
            // then puts it in place in one step. The reader can therefore never see half a profile
            // or one with the wrong mode.
            store_test::spit(dir / "r.tmp", good);
            fs::permissions(dir / "r.tmp", fs::perms(0600));
            std::rename((dir / "r.tmp").c_str(), profile.c_str());
            ::mkfifo((dir / "f.tmp").c_str(), 0600);
            // The rename also frees the name f.tmp, so mkfifo can make a new FIFO in the next
            // round.
            std::rename((dir / "f.tmp").c_str(), profile.c_str());
        }
    });
    std::atomic<int> read = 0, refused = 0;
    std::thread reader([&] {
        // Each call adds one to exactly one of the counters, so their sum is the number of reads
        // that have returned. Until the first rename the profile does not exist, and such reads
        // count as refused.
        for (int i = 0; i < 20000; ++i) (remote_admin_profile_config(profile.string()) ? read : refused) += 1;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The progress is polled because joining a reader that hangs on a FIFO would hang the test as
    // well. After 120 seconds the test goes on and reports the failure.
    while (read + refused < 20000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // EXPECT and not ASSERT: leaving the function here would destroy threads that are still
    // joinable, which ends the whole program.
    EXPECT_EQ(read + refused, 20000) << "a read waits on a FIFO";
    // The swapper is stopped before any held reader is freed. Its loop body ends by putting a FIFO
    // in place, so the name now stays on a FIFO that can be opened for writing.
    stop = true;
    swapper.join();
    // A reader held by a FIFO is let go by opening it for writing.
    while (read + refused < 20000) {
        // O_NONBLOCK makes this open fail at once when nobody is reading the FIFO, so the clean-up
        // cannot get stuck. It is repeated because the reader may meet the FIFO again on its next
        // read.
        int fd = ::open(profile.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    // Both outcomes must have happened, otherwise the reader met only one of the two files and the
    // swap was not tested.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

// Any absolute trust file path is taken and opened as the system opens it;
// a relative one, or one holding a NUL (the system would open a shorter
// name), is refused as configuration.
TEST_F(RemoteAdmin, TrustFilePathsAreReadAsTheyAreWritten) {
    fs::create_directories(at("sub"));
    struct Case {
        std::string path;
        std::optional<RemoteAdminErrorCode> refusal;  // none: it reaches the connect
    };
    // The dot and dot-dot paths lead to the real key and get as far as the connect. A slash after
    // a regular file's name makes the system refuse to open it, which shows as a TLS failure in
    // send. The last two are refused by their text alone, before any file is opened.
    const Case cases[] = {
        {at("sub/../client-ec.p8").string(), std::nullopt},
        {at("./client-ec.p8").string(), std::nullopt},
        {at("client-ec.p8").string() + "/", RemoteAdminErrorCode::TlsFailure},
        {"relative.p8", RemoteAdminErrorCode::ConfigurationInvalid},
        {at("client-ec.p8").string() + std::string(1, '\0') + ".x", RemoteAdminErrorCode::ConfigurationInvalid},
    };
    // Nothing accepts connections on this port, so NetworkFailure is the proof that the trust
    // files were read and accepted.
    const customer_access::testing::RefusingPort refusing;
    for (const auto& c : cases) {
        auto cfg = config(refusing.port());
        cfg.client_private_key_der_path = c.path;
        auto client = RemoteAdminTlsClient::create(cfg);
        // A refused path can show in create or only in send, so the code is taken from whichever
        // failed. The send cannot succeed here, which is why its error is read without a check.
        auto code = !client ? client.error().code : client->send(envelope({RemoteAdminHealth{}})).error().code;
        EXPECT_EQ(code, c.refusal.value_or(RemoteAdminErrorCode::NetworkFailure)) << c.path;
    }
    // Given whole, a configuration must name private files only; from a
    // profile, a certificate anyone may read is as good as the profile.
    fs::permissions(at("client-ec.der"), fs::perms(0644));
    // The second argument marks the configuration as given whole. The certificate is now readable
    // by anyone, so it is refused before the connect. The same file without that argument gets as
    // far as the refusing port below.
    auto given = RemoteAdminTlsClient::create(config(9), true)->send(envelope({RemoteAdminHealth{}}));
    EXPECT_EQ(given.error().code, RemoteAdminErrorCode::TlsFailure);
    auto vouched = RemoteAdminTlsClient::create(config(refusing.port()))
                       ->send(envelope({RemoteAdminHealth{}}));
    EXPECT_EQ(vouched.error().code, RemoteAdminErrorCode::NetworkFailure);
}

TEST_F(RemoteAdminProfiles, CommandsThroughAProfile) {
    int port = 0;
    auto peer = appliance({"--mode", "answer"}, "server", &port);
    ASSERT_GT(port, 0);
    auto profile = write_profile("live.json", *json::to_compact(config(port)));
    auto health = remote_admin_health_from_profile(profile.string(), "");
    ASSERT_TRUE(health) << health.error();
    EXPECT_EQ(health->status, RemoteAdminResponseStatus::Healthy);
    // The page's answer: written directly in member order, an absent result and state as null.
    const std::string written = json::to_compact(*health).value();
    EXPECT_TRUE(written.starts_with(R"({"protocol_version":")")) << written;
    // A missing revision, result or state gives npos, the largest value of its type, and breaks
    // the strict chain of comparisons, so these three are checked for presence as well as order.
    const auto revision = written.find(R"(,"current_revision":)"), result = written.find(R"(,"result":)"),
               state = written.find(R"(,"state":)"), audit = written.find(R"(,"audit_reference":)");
    EXPECT_TRUE(revision < result && result < state && state < audit) << written;
    // The request is taken out of the command made by the helper, so the id is request:42 again
    // and the audit reference can be compared.
    auto request = std::get<RemoteAdminExecute>(execute().v).request;
    auto executed = remote_admin_execute_from_profile(profile.string(), "session:9", request);
    ASSERT_TRUE(executed) << executed.error();
    EXPECT_EQ(executed->audit_reference, "audit:request:42");
    auto reconciled = remote_admin_reconcile_from_profile(profile.string(), "session:9", "request:42");
    ASSERT_TRUE(reconciled) << reconciled.error();

    // The peer is told which code to refuse with, and the caller must get the application's fixed
    // text for that code and not the appliance's own reason.
    for (auto [code, text] : {std::pair{"ADMIN_DENIED", "REMOTE_ADMIN_CANONICAL_ADMIN_DENIED"},
                              std::pair{"OPERATION_TIMEOUT", "REMOTE_ADMIN_OPERATION_TIMEOUT_UNCERTAIN"}}) {
        int refusing_port = 0;
        auto refusing = appliance({"--mode", "refuse", code}, "server", &refusing_port);
        // This call takes the configuration directly, so the mapping of codes is tested without a
        // profile file in between.
        auto r = remote_admin_execute(config(refusing_port), "session:9", request);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
    }
    auto bad = config(port);
    // The endpoint is a host name where an IP address is required, so the call ends as a
    // configuration error and nothing is resolved or connected.
    bad.endpoint = "localhost:1";
    EXPECT_EQ(remote_admin_health(bad, "s").error(), "REMOTE_ADMIN_CONFIGURATION_INVALID");
}

}  // namespace
