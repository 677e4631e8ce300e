// The appliance administration commands as a page calls them: through the
// command table, against a scripted TLS appliance on loopback and a silent
// listener that shows when nothing was sent.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "customer_access/tests/peers.hpp"
#include "json/record.hpp"
#include "shell/commands.hpp"
#include "temp_dir.hpp"
#include "scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using customer_access::testing::Peer;
using customer_access::testing::TestPki;

// Calls the remote administration commands by name with JSON text built here, and compares the
// answer or the exact error text. The fixture writes fresh certificates into a temporary
// directory, builds a configuration around them and a port, and passes it inline as an object or
// array, or as a file named by its path. The port belongs either to a scripted appliance, when an
// answer is wanted, or to a listener that never accepts, when the question is whether a connection
// was made. A refusal is therefore checked twice: by its text and by the listener's empty queue.
// The last test stands apart and needs neither certificates nor a port.
json::Value admin_payload(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : json::Value();
}

// Spliced as raw JSON after a "request" key, so it has to stay one complete object. Its
// request_id, request:42, is the one the execute test expects back in the appliance's answer.
const std::string OPERATION_REQUEST =
    R"({"schema_version":"vandr.appliance-admin-operation-request.v1","request_id":"request:42",)"
    R"("actor_id":"user:admin","grant_id":"grant:1","grant_revision":1,"organization_id":"org:acme",)"
    R"("appliance_id":"appliance:1","installation_id":"installation:1","operation":"SERVICE_RESTART",)"
    R"("target":"service:main","expected_revision":0,"requested_change":null,"policy_scope":null,)"
    R"("requested_at":1700000000})";

// A loopback socket that listens but never accepts: a client that connects
// leaves a connection waiting in its queue.
class SilentListener {
public:
    // A constructor cannot use gtest's fatal assertions, so a failed step just leaves port_ at 0.
    // That is why each test asserts that the port is above 0 before using the listener.
    SilentListener() {
        // Non-blocking, so that accept4 in reached() returns at once when the queue is empty
        // instead of hanging the test.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The address still has port 0 here, which lets the kernel pick a free port; getsockname
        // then writes the chosen one back into addr. The steps run left to right and stop at the
        // first failure, so port_ is set only on a socket that really listens.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    // In host byte order, ready to be written into an endpoint; 0 means the listener could not be
    // set up.
    int port() const { return port_; }
    // True when a connection is waiting; takes it off the queue.
    bool reached() {
        // The kernel completes a TCP handshake for a listening socket before anyone accepts, so a
        // client that has connected is found here even after its call has failed. One call takes
        // one connection: with two waiting, the first two calls answer true and the third false.
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return false;
        ::close(c);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// gtest builds a new fixture for each test, so the directory, the certificates and the command
// table are not shared between tests.
struct ApplianceCommands : ::testing::Test {
    test_support::TempDir dir;
    desktop::shell::CommandRegistry commands = desktop::app::desktop_commands();

    // A fatal failure here keeps the test body from running, so no test goes on without the
    // certificate files that the configurations name.
    void SetUp() override { ASSERT_TRUE(TestPki{dir.path()}.make()); }

    fs::path at(const std::string& name) const { return dir.path() / name; }

    // The nine members of a client configuration, in their order.
    std::vector<std::string> config_members(int port) const {
        // Each element is finished JSON text: strings carry their own quotes, numbers do not.
        // Paths are put in without escaping, so the temporary directory's path must hold no quote
        // or backslash. The order matters twice: config_object pairs it with its names, and the
        // array form has nothing but position to tell members apart.
        return {R"("vandr.remote-admin-client-config.v1")",
                "\"127.0.0.1:" + std::to_string(port) + "\"",
                R"("localhost")",
                "\"" + at("ca.der").string() + "\"",
                "\"" + at("client-ec.der").string() + "\"",
                "\"" + at("client-ec.p8").string() + "\"",
                "1",
                "2",
                "65536"};
    }
    std::string config_object(int port) const {
        // Runs parallel to config_members, index by index. The loop below counts the members, not
        // these names, so a member added there without a name here would read past the end of this
        // array.
        static const char* names[] = {"schema_version", "endpoint", "server_name", "ca_certificate_der_path",
                                      "client_certificate_der_path", "client_private_key_der_path",
                                      "connect_timeout_seconds", "response_timeout_seconds", "maximum_response_bytes"};
        auto members = config_members(port);
        std::string out = "{";
        for (std::size_t i = 0; i < members.size(); ++i)
            out += (i ? "," : "") + std::string("\"") + names[i] + "\":" + members[i];
        return out + "}";
    }
    std::string config_array(int port) const {
        auto members = config_members(port);
        std::string out = "[";
        for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
        return out + "]";
    }
    // The default mode is the one a profile is accepted with; a test passes 0644 to get a file
    // that is refused because others may read it.
    fs::path profile(const std::string& name, int port, fs::perms mode = fs::perms(0600)) const {
        customer_access::testing::spit(at(name), config_object(port), mode);
        return at(name);
    }

    // Starts the scripted appliance and reports its port through the pointer. The caller has to
    // keep the returned peer for as long as it makes calls, and to check that the port is above 0.
    std::unique_ptr<Peer> appliance(const std::string& mode, int* port) const {
        std::vector<std::string> args = {std::string(VANDR_SOURCE_DIR) + "/core/tests/contribution/remote_admin_peer.py",
                                         "--cert", at("server.pem"), "--key", at("server.key"), "--ca", at("ca.pem"),
                                         "--mode"};
        // Splits the mode at white space so that a mode can bring its own argument: "refuse
        // ADMIN_DENIED" becomes two arguments after --mode, while "answer" stays one.
        std::istringstream words(mode);
        for (std::string w; words >> w;) args.push_back(w);
        auto peer = std::make_unique<Peer>(customer_access::testing::python_program(), args, at("appliance.out"));
        // Waits for the peer's first line, which carries the port after five leading characters;
        // stoi stops at the newline. Output of five characters or fewer gives port 0, which the
        // tests' assertion catches, rather than an exception from substr or stoi.
        auto out = peer->wait_for("\n");
        *port = out.size() > 5 ? std::stoi(out.substr(5)) : 0;
        return peer;
    }

    // Called from the administrative console's page unless another window is named.
    desktop::shell::TextAnswer call(const std::string& name, const std::string& args,
                                    const std::string& window = "vandr-administrative-console") const {
        // The command gets a pointer to this local, which lives until call_text has returned.
        const desktop::shell::CallingWindow caller{window, "vandr://app/page.html"};
        return commands.call_text(name, admin_payload(args), &caller);
    }
};

TEST_F(ApplianceCommands, ArgumentsAreReadInOrderAndABadOneStopsTheCall) {
    // The configurations below point at this listener, so a command that went ahead in spite of a
    // bad argument would leave a connection to be found at the end.
    SilentListener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string config = config_object(listener.port());
    // A profile that can be read, so that the cases using it can fail only on the keys missing
    // after configPath.
    const std::string good_profile = profile("good.json", listener.port()).string();
    struct Case {
        std::string command, args, error;
    };
    // A case may lack several arguments, and the expected text names the first in reading order:
    // execute_from_profile with only configPath is told of sessionId, not of the request that is
    // missing too. A key that is present but null counts as a wrong type, not as a missing key.
    const Case cases[] = {
        // A configuration that is neither an object nor an array is refused
        // before the session id is looked at (it is missing here too).
        {"remote_admin_execute", R"({"config":"appliance"})",
         "invalid args `config` for command `remote_admin_execute`: "
         "invalid type: string \"appliance\", expected struct RemoteAdminClientConfig"},
        {"remote_admin_health", R"({"config":7})",
         "invalid args `config` for command `remote_admin_health`: "
         "invalid type: integer `7`, expected struct RemoteAdminClientConfig"},
        {"remote_admin_reconcile", R"({"config":null,"sessionId":"s","requestId":"r"})",
         "invalid args `config` for command `remote_admin_reconcile`: "
         "invalid type: null, expected struct RemoteAdminClientConfig"},
        {"remote_admin_health", "{\"config\":" + config + "}",
         "command remote_admin_health missing required key sessionId"},
        {"remote_admin_health", "{\"config\":" + config + ",\"sessionId\":1}",
         "invalid args `sessionId` for command `remote_admin_health`: invalid type: integer `1`, expected a string"},
        {"remote_admin_reconcile", "{\"config\":" + config + ",\"sessionId\":\"s\"}",
         "command remote_admin_reconcile missing required key requestId"},
        {"remote_admin_health_from_profile", R"({"sessionId":"s"})",
         "command remote_admin_health_from_profile missing required key configPath"},
        {"remote_admin_reconcile_from_profile", R"({"configPath":true,"sessionId":"s","requestId":"r"})",
         "invalid args `configPath` for command `remote_admin_reconcile_from_profile`: "
         "invalid type: boolean `true`, expected a string"},
        {"remote_admin_execute_from_profile", "{\"configPath\":\"" + good_profile + "\"}",
         "command remote_admin_execute_from_profile missing required key sessionId"},
        {"remote_admin_reconcile_from_profile", "{\"configPath\":\"" + good_profile + "\",\"sessionId\":\"s\"}",
         "command remote_admin_reconcile_from_profile missing required key requestId"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        // Fatal, because error() on the next line is meaningful only for an answer that failed.
        ASSERT_FALSE(answer) << c.command << " " << c.args;
        EXPECT_EQ(answer.error(), c.error) << c.args;
    }
    EXPECT_FALSE(listener.reached()) << "an argument refusal reached the network";
}

TEST_F(ApplianceCommands, AProfileThatCannotBeReadAnswersTheConfigurationErrorAndSendsNothing) {
    SilentListener listener;
    ASSERT_GT(listener.port(), 0);
    const fs::path good = profile("good.json", listener.port());
    // Same content as the good profile; only the mode differs, so the refusal can come from
    // nothing else.
    const fs::path shared = profile("shared.json", listener.port(), fs::perms(0644));
    // The link leads to a profile that is accepted under its own name, so what is refused is the
    // link itself.
    fs::create_symlink(good, at("linked.json"));
    fs::create_directory(at("folder.json"));
    ASSERT_EQ(::mkfifo(at("fifo.json").c_str(), 0600), 0);
    // A FIFO and devices are refused on what was opened, without waiting for a writer.
    const std::string unreadable[] = {at("missing.json").string(), shared.string(), at("linked.json").string(),
                                      at("folder.json").string(), "good.json", "", at("fifo.json").string(),
                                      "/dev/zero", "/proc/self/environ"};
    // The second part is the rest of the arguments, spliced in after sessionId. It completes each
    // call, so that only the profile is left to refuse: reconcile, for example, gets
    // {"configPath":"...","sessionId":"s","requestId":"request:42"}.
    const std::pair<const char*, std::string> commands_and_rest[] = {
        {"remote_admin_health_from_profile", ""},
        {"remote_admin_reconcile_from_profile", R"(,"requestId":"request:42")"},
        {"remote_admin_execute_from_profile", ",\"request\":" + OPERATION_REQUEST},
    };
    // Nine paths by three commands make 27 calls, and each must give the same error text, so the
    // page cannot tell a missing file from a shared one or a device.
    for (const std::string& path : unreadable) {
        for (const auto& [command, rest] : commands_and_rest) {
            auto answer = call(command, R"({"configPath":")" + path + R"(","sessionId":"s")" + rest + "}");
            ASSERT_FALSE(answer) << command << " " << path;
            EXPECT_EQ(answer.error(), "REMOTE_ADMIN_CONFIGURATION_INVALID") << command << " " << path;
        }
    }
    EXPECT_FALSE(listener.reached()) << "a refused profile still connected";
    // The readable profile of the same appliance does connect: the silence
    // above is the refusal's, not the listener's.
    auto answered = call("remote_admin_health_from_profile", R"({"configPath":")" + good.string() + R"(","sessionId":"s"})");
    // The call fails even with a good profile, because the listener never answers the TLS
    // handshake. What counts is the connection checked next.
    EXPECT_FALSE(answered);
    EXPECT_TRUE(listener.reached());
}

TEST_F(ApplianceCommands, EachCommandReachesTheApplianceAndAnswersItsResponse) {
    int port = 0;
    // Held to the end of the test: the health, execute and reconcile calls below all go to this
    // one process.
    auto peer = appliance("answer", &port);
    ASSERT_GT(port, 0);
    const std::string live = profile("live.json", port).string();

    // The configuration in its object form, its array form and from a file
    // reaches the same appliance and gets the same answer.
    std::string health;
    for (const std::string& args : {"{\"config\":" + config_object(port) + ",\"sessionId\":\"session:1\"}",
                                    "{\"config\":" + config_array(port) + ",\"sessionId\":\"session:1\"}"}) {
        auto answer = call("remote_admin_health", args);
        ASSERT_TRUE(answer) << answer.error();
        // The first answer, from the object form, becomes the reference that the array form and
        // the profile are compared with, byte for byte.
        if (health.empty()) health = *answer;
        EXPECT_EQ(*answer, health);
    }
    // The health call takes no request id from the page, yet the answer carries one: "health".
    EXPECT_TRUE(health.starts_with(R"({"protocol_version":"vandr.remote-admin.v1","request_id":"health",)")) << health;
    EXPECT_NE(health.find(R"("status":"HEALTHY")"), std::string::npos) << health;
    // Uses another session id than the calls above and still expects an identical answer, so the
    // health text must not depend on the session.
    auto from_profile = call("remote_admin_health_from_profile", R"({"configPath":")" + live + R"(","sessionId":"s"})");
    ASSERT_TRUE(from_profile) << from_profile.error();
    EXPECT_EQ(*from_profile, health);

    for (const std::string& args : {"{\"config\":" + config_object(port) + ",\"sessionId\":\"session:9\",\"request\":" +
                                        OPERATION_REQUEST + "}",
                                    R"({"configPath":")" + live + R"(","sessionId":"session:9","request":)" +
                                        OPERATION_REQUEST + "}"}) {
        // The two argument texts belong to different commands, and the first key tells which:
        // "config" goes to the inline command, "configPath" to the one that reads a profile. The
        // closing quote in the prefix is what keeps "configPath" from matching.
        const char* command = args.starts_with("{\"config\":") ? "remote_admin_execute" : "remote_admin_execute_from_profile";
        auto executed = call(command, args);
        ASSERT_TRUE(executed) << command << ": " << executed.error();
        // The id comes from inside OPERATION_REQUEST; the call has no separate argument for it.
        EXPECT_TRUE(executed->starts_with(R"({"protocol_version":"vandr.remote-admin.v1","request_id":"request:42",)"))
            << *executed;
        EXPECT_NE(executed->find(R"("status":"SUCCEEDED")"), std::string::npos) << *executed;
    }
    for (const std::string& args :
         {"{\"config\":" + config_object(port) + R"(,"sessionId":"session:9","requestId":"request:42"})",
          R"({"configPath":")" + live + R"(","sessionId":"session:9","requestId":"request:42"})"}) {
        const char* command =
            args.starts_with("{\"config\":") ? "remote_admin_reconcile" : "remote_admin_reconcile_from_profile";
        auto reconciled = call(command, args);
        ASSERT_TRUE(reconciled) << command << ": " << reconciled.error();
        EXPECT_NE(reconciled->find(R"("status":"RECONCILED")"), std::string::npos) << *reconciled;
    }
}

TEST_F(ApplianceCommands, AWholeConfigurationIsTakenOnlyFromTheConsoleAndOnlyWithPrivateAbsolutelyNamedFiles) {
    SilentListener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string health = "{\"config\":" + config_object(listener.port()) + ",\"sessionId\":\"s\"}";
    // The arguments are complete and valid, so the window's label alone decides the refusal.
    for (const char* window : {"main", "vandr-settings"}) {
        auto refused = call("remote_admin_health", health, window);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "remote_admin_health not allowed on window " + std::string(window));
    }
    // Without a caller there is no window label to name, and the call gets an error of its own
    // instead of the "not allowed on window" text.
    auto windowless = commands.call_text("remote_admin_health", admin_payload(health));
    ASSERT_FALSE(windowless);
    EXPECT_EQ(windowless.error(), desktop::shell::NOT_A_WEBVIEW_WINDOW);

    // A relative path is refused before any file is opened; so is a
    // certificate anyone may read, which no private profile vouches for here.
    auto with_member = [&](const std::string& member, const std::string& value, int port) {
        // Replaces one string member in the finished configuration text. With
        // "ca_certificate_der_path":"/t/ca.der", at lands on the first slash, the next quote is
        // nine characters on, and those nine are exchanged for the value. The member must exist
        // and be a string: a number has no quote after its colon, so the search would find nothing
        // and the position would be meaningless. Inside this lambda, at is that position and hides
        // the fixture's at().
        std::string config = config_object(port);
        const std::string key = "\"" + member + "\":\"";
        const auto at = config.find(key) + key.size();
        config.replace(at, config.find('"', at) - at, value);
        return "{\"config\":" + config + ",\"sessionId\":\"s\",\"requestId\":\"r\"}";
    };
    // The directory has to exist for the last part of the test: the system looks up "sub" before
    // it follows the ".." after it.
    fs::create_directories(at("sub"));
    // A copy of the working client certificate, so that its mode is all that sets it apart from
    // the one the other calls use.
    customer_access::testing::spit(at("shared.der"), customer_access::testing::slurp(at("client-ec.der")),
                                   fs::perms(0644));
    // The two refusals differ in text: a relative path makes the configuration itself invalid,
    // while a certificate that others may read is reported as a TLS failure. Neither may open a
    // connection.
    const std::pair<std::string, const char*> cases[] = {
        {with_member("client_private_key_der_path", "client-ec.p8", listener.port()), "REMOTE_ADMIN_CONFIGURATION_INVALID"},
        {with_member("client_certificate_der_path", at("shared.der").string(), listener.port()),
         "REMOTE_ADMIN_TLS_FAILURE"},
    };
    for (const auto& [args, error] : cases) {
        auto refused = call("remote_admin_reconcile", args);
        ASSERT_FALSE(refused) << args;
        EXPECT_EQ(refused.error(), error) << args;
    }
    EXPECT_FALSE(listener.reached()) << "a refused configuration still connected";
    // A private profile naming the same shared certificate vouches for it.
    std::string vouched = config_object(listener.port());
    // The same exchange as in with_member, done on the bare configuration because this text
    // becomes a file and not a call's arguments.
    const std::string key = "\"client_certificate_der_path\":\"";
    const auto from = vouched.find(key) + key.size();
    vouched.replace(from, vouched.find('"', from) - from, at("shared.der").string());
    customer_access::testing::spit(at("vouched.json"), vouched, fs::perms(0600));
    EXPECT_FALSE(call("remote_admin_health_from_profile",
                      R"({"configPath":")" + at("vouched.json").string() + R"(","sessionId":"s"})"));
    // The call above fails either way, since nobody answers the handshake; the waiting connection
    // is what shows that the certificate was accepted this time.
    EXPECT_TRUE(listener.reached());

    // Private files named through a "." or ".." step are the files the
    // system opens there: they are read and the appliance is reached.
    for (const auto& [member, path] : {std::pair<std::string, fs::path>{"client_private_key_der_path",
                                                                         at("sub") / ".." / "client-ec.p8"},
                                       {"ca_certificate_der_path", dir.path() / "." / "ca.der"}}) {
        // A new listener for each path, so that a connection left by the first path cannot stand
        // in for the second.
        SilentListener dotted;
        ASSERT_GT(dotted.port(), 0);
        // fs::path's slash operator does not tidy what it joins, so the command receives the "."
        // or ".." step as written.
        EXPECT_FALSE(call("remote_admin_reconcile", with_member(member, path.string(), dotted.port()))) << path;
        EXPECT_TRUE(dotted.reached()) << path;
    }
}

TEST_F(ApplianceCommands, TheAppliancesRefusalReachesThePageAsItsText) {
    int port = 0;
    // ADMIN_DENIED is the code the peer is told to refuse with; the page is expected to see it
    // behind the prefix REMOTE_ADMIN_CANONICAL_.
    auto peer = appliance("refuse ADMIN_DENIED", &port);
    ASSERT_GT(port, 0);
    auto refused = call("remote_admin_execute", "{\"config\":" + config_object(port) +
                                                    ",\"sessionId\":\"session:9\",\"request\":" + OPERATION_REQUEST + "}");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "REMOTE_ADMIN_CANONICAL_ADMIN_DENIED");
}

TEST(PackStoreAdministration, AuthorityStatusReadsNoArgument) {
    // It reads no key, so whatever the page sends it answers alike.
    test_support::TempDir home;
    // Set before the command table is built and the command is called, so that neither sees the
    // real home directory. It is declared after the directory and therefore destroyed before it.
    test_support::ScopedEnv home_env("HOME", home.path().string());
    auto commands = desktop::app::desktop_commands();
    // Called without a window, which the remote administration commands refuse; this one must
    // answer all the same.
    auto first = commands.call_text("tresmill_admin_authority_status", admin_payload("{}"));
    ASSERT_TRUE(first) << first.error();
    // The page reads the answer as the response record, not as a text holding it.
    EXPECT_TRUE(first->starts_with(R"({"schema_version":"vandr.tresmill-contribution-native.v1","status":)")) << *first;
    // An array, null, a string, a number, and an object using the keys "request" and "config" that
    // other commands do read: none may cause an error about arguments.
    for (const char* payload : {"[]", "null", R"("text")", "7", R"({"request":{"x":1},"config":"y"})"}) {
        auto again = commands.call_text("tresmill_admin_authority_status", admin_payload(payload));
        ASSERT_TRUE(again) << payload << ": " << again.error();
        // Compares the whole text, so the answer may hold nothing that changes from call to call,
        // such as a time.
        EXPECT_EQ(*again, *first) << payload;
    }
}

}  // namespace
