// Start-up: the option grammar, the endpoint it selects, and the real
// binary's refusals (one code on stderr, exit 1, no window).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "startup.hpp"
#include "support.hpp"

using namespace pack_builder;
namespace fs = std::filesystem;

namespace {
// Runs the parser on `args` and reduces the result to one word for the table below: "ok", or the
// part of the error before its first colon. An error with no colon is kept whole, because find
// then gives npos.
std::string code_of(std::vector<std::string> args) {
    // The cases list only what follows the program name, so it is put in front here. An empty case
    // thus still reaches the parser as one argument.
    args.insert(args.begin(), "vandr-builder-desktop");
    auto r = read_builder_options(args);
    // A refused value's code, without the sentence after it.
    return r ? "ok" : r.error().substr(0, r.error().find(':'));
}
}  // namespace

// Pins which code wins when several could apply. A repeated option is refused before its value is
// looked at, so "--control-plane-socket /a.sock --control-plane-socket" is a duplicate, not a
// missing value. A bad value is refused before a later repetition is seen. The rules about options
// together come last: a configuration followed by two sockets gives the duplicate, not the mutual
// exclusion.
TEST(BuilderOptions, CodesOfTheCommandLine) {
    // Some rows differ by a single detail. ".." is accepted in a socket path but refused in a
    // configuration path, while "." passes in both. An option name right after an option is taken
    // as its value, hence "not absolute" for "--customer-access-config --control-plane-socket".
    // The two configurations are compared as paths, not as text: "/etc//a.json" and
    // "/etc/./a.json/" both count as "/etc/a.json".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "ok"},
        {{"--control-plane-socket", "cp.sock"}, "CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE"},
        {{"--control-plane-socket", "/tmp/../run/cp.sock"}, "ok"},
        {{"--customer-access-config", "/etc/../x.json"}, "CUSTOMER_ACCESS_CONFIG_MUST_BE_ABSOLUTE"},
        {{"--customer-access-config", "/etc/./x.json"}, "ok"},
        {{"--credential-admin-config", "relative.json", "--customer-access-config", "/a.json"},
         "CREDENTIAL_ADMIN_CONFIG_MUST_BE_ABSOLUTE"},
        {{"--customer-access-config"}, "CUSTOMER_ACCESS_CONFIG_VALUE_REQUIRED"},
        {{"--credential-admin-config"}, "CREDENTIAL_ADMIN_CONFIG_VALUE_REQUIRED"},
        {{"--control-plane-socket"}, "CONTROL_PLANE_ENDPOINT_VALUE_REQUIRED"},
        {{"--customer-access-config", "--control-plane-socket"}, "CUSTOMER_ACCESS_CONFIG_MUST_BE_ABSOLUTE"},
        {{"--control-plane-socket", "/a.sock", "--control-plane-socket"}, "DUPLICATE_CONTROL_PLANE_ENDPOINT"},
        {{"--customer-access-config", "/a", "--customer-access-config", "/b"}, "DUPLICATE_CUSTOMER_ACCESS_CONFIG"},
        {{"--credential-admin-config", "/a", "--credential-admin-config", "/b"}, "DUPLICATE_CREDENTIAL_ADMIN_CONFIG"},
        {{"--customer-access-config=/a.json"}, "ok"},
        {{"--unknown", "--control-plane-socket", "x", "--control-plane-socket"}, "CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE"},
        {{"--customer-access-config", "/a.json", "--control-plane-socket", "/s"}, "MUTUALLY_EXCLUSIVE_CONTROL_PLANE_ENDPOINTS"},
        {{"--control-plane-socket", "/s", "--customer-access-config", "/a.json"}, "MUTUALLY_EXCLUSIVE_CONTROL_PLANE_ENDPOINTS"},
        {{"--customer-access-config", "/a.json", "--control-plane-socket", "/s", "--control-plane-socket", "/t"},
         "DUPLICATE_CONTROL_PLANE_ENDPOINT"},
        {{"--credential-admin-config", "/b.json"}, "CREDENTIAL_ADMIN_REQUIRES_REMOTE_ENDPOINT"},
        {{"--credential-admin-config", "/b.json", "--control-plane-socket", "/s"},
         "CREDENTIAL_ADMIN_REQUIRES_REMOTE_ENDPOINT"},
        {{"--customer-access-config", "/etc/a.json", "--credential-admin-config", "/etc//a.json"},
         "CREDENTIAL_ADMIN_MUST_USE_DISTINCT_CONFIG"},
        {{"--customer-access-config", "/etc/a.json", "--credential-admin-config", "/etc/./a.json/"},
         "CREDENTIAL_ADMIN_MUST_USE_DISTINCT_CONFIG"},
        {{"--customer-access-config", "/etc/a.json", "--credential-admin-config", "/etc/b.json"}, "ok"},
    };
    for (const auto& [args, code] : cases) {
        // The joined arguments label a failure, since the expected code alone can belong to
        // several rows. The row without arguments has an empty label.
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(code_of(args), code) << line;
    }
}

// Selecting a socket fills the state with a local client and no credential administrator, and a
// second selection is refused without disturbing the first.
TEST(BuilderOptions, LocalModeTakesTheSocketOrTheUsersDefault) {
    EndpointState given;
    // The options are given by position: customer-access configuration, credential administration
    // configuration, socket. Local mode is the one where the first is empty.
    ASSERT_TRUE(select_endpoint({std::nullopt, std::nullopt, "/run/cp.sock"}, given));
    auto client = given.local_control_plane_client();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->socket_path(), "/run/cp.sock");
    // The options carry no timeout, so the five seconds are what the selection itself gives a
    // local client.
    EXPECT_EQ(client->timeout(), std::chrono::seconds(5));
    EXPECT_EQ(given.credential_admin.get(), nullptr);
    // The cell is set once.
    EXPECT_EQ(select_endpoint({std::nullopt, std::nullopt, "/other.sock"}, given).error(),
              "CONTROL_PLANE_ENDPOINT_ALREADY_INITIALIZED");
    // Asked for a second time, the state must still hand out the first socket and not
    // "/other.sock": a refused selection changes nothing.
    EXPECT_EQ(given.local_control_plane_client()->socket_path(), "/run/cp.sock");
}

// Remote mode with two good configurations, then two that cannot be loaded. The files are written
// by the scripted service's helper, so they name certificates that exist in the private folder.
TEST(BuilderOptions, RemoteModeLoadsBothConfigurations) {
    builder_test::TempDir dir;
    builder_test::RemoteService service(dir.path());
    // Without the test certificates the configurations would point at missing files, and the
    // checks below would fail for a reason of their own.
    ASSERT_TRUE(service.ok);
    EndpointState state;
    ASSERT_TRUE(select_endpoint({service.config_file("remote.json").string(), service.config_file("admin.json").string(),
                                 std::nullopt},
                                state));
    EXPECT_TRUE(state.control_plane.get()->is_remote());
    EXPECT_NE(state.credential_admin.get(), nullptr);
    // In remote mode asking for the local client is an error with its own code, not a null client,
    // so local work cannot start by mistake against a remote service.
    EXPECT_EQ(state.local_control_plane_client().error(), "REMOTE_WORK_NOT_AUTHORIZED");

    // A fresh state, because the one above is already set. It serves both refusals below: a failed
    // load leaves it unset, so the second one reports its own file and not ALREADY_INITIALIZED.
    EndpointState broken;
    customer_access::testing::spit(dir.path() / "broken.json", "{not json");
    // Only the start is compared here: the code and the path are fixed, while the parser's own
    // words after them are left open. The missing file below is compared whole.
    EXPECT_TRUE(select_endpoint({(dir.path() / "broken.json").string(), std::nullopt, std::nullopt}, broken)
                    .error()
                    .starts_with("CONFIG_NOT_READY: the configuration " + (dir.path() / "broken.json").string() + ": "));
    EXPECT_EQ(select_endpoint({(dir.path() / "missing.json").string(), std::nullopt, std::nullopt}, broken).error(),
              "CONFIG_NOT_READY: the configuration " + (dir.path() / "missing.json").string() +
                  ": No such file or directory (os error 2)");
    // After two failed loads nothing has been stored, not even a half-built endpoint.
    EXPECT_EQ(broken.control_plane.get(), nullptr);
}

// Runs the built program once for each case and compares its whole output, so a changed word, path
// or line end fails the test. No case passes a DISPLAY, so the refusal has to come before anything
// that needs a window.
TEST(BuilderProgram, StartupRefusalsPrintTheirCodeAndExitOne) {
    builder_test::TempDir dir;
    // The array is cut off, yet the message expected below is about its first element: the 1 at
    // column 2 is refused as not being a string before the reader gets to the missing bracket.
    customer_access::testing::spit(dir.path() / "bad.json", "[1,2");
    struct Case {
        // `args` goes without the program name, which is given apart in the request.
        std::vector<std::string> args;
        // The child's whole environment, not an addition to the test's own: the last case leaves
        // it empty and expects HOME to be unset. Cases whose message or default path depends on
        // HOME set it here.
        std::vector<std::string> env;
        std::string err;
    };
    // Suggested paths are worked out from what was given. "/a/../b.json" becomes "/b.json", and a
    // relative socket is put under the current folder, which the child must share with this test
    // for the texts to agree.
    const Case cases[] = {
        {{"--control-plane-socket", "cp.sock"}, {"HOME=/tmp"},
         "CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE: cp.sock is not an absolute path; name the socket from /, such as " +
             (fs::current_path() / "cp.sock").string() + "\n"},
        // Absolute, but refused for its "..": said so, not "not absolute".
        {{"--customer-access-config", "/a/../b.json"}, {},
         "CUSTOMER_ACCESS_CONFIG_MUST_BE_ABSOLUTE: /a/../b.json is absolute, but a configuration path is taken only "
         "without a \"..\" component; name the file without it, such as /b.json\n"},
        {{"--customer-access-config", "/a.json", "--credential-admin-config", "/etc/vandr/../admin.json"}, {},
         "CREDENTIAL_ADMIN_CONFIG_MUST_BE_ABSOLUTE: /etc/vandr/../admin.json is absolute, but a configuration path is "
         "taken only without a \"..\" component; name the file without it, such as /etc/admin.json\n"},
        {{"--customer-access-config", ""}, {},
         "CUSTOMER_ACCESS_CONFIG_MUST_BE_ABSOLUTE: the empty value is not an absolute path; name the file from /\n"},
        // Given twice, or with nothing after it: said with the values given and the one to give.
        {{"--control-plane-socket", "/a.sock", "--control-plane-socket", "/b.sock"}, {"HOME=/tmp"},
         "DUPLICATE_CONTROL_PLANE_ENDPOINT: --control-plane-socket is given twice (/a.sock, then /b.sock); give it "
         "once\n"},
        {{"--customer-access-config", "/a.json", "--customer-access-config"}, {},
         "DUPLICATE_CUSTOMER_ACCESS_CONFIG: --customer-access-config is given twice (/a.json, then once more); give "
         "it once\n"},
        {{"--control-plane-socket"}, {"HOME=/home/who"},
         "CONTROL_PLANE_ENDPOINT_VALUE_REQUIRED: --control-plane-socket is the last argument and names no socket; "
         "give its path after it, such as /home/who/.vandr/run/control-plane.sock\n"},
        {{"--credential-admin-config"}, {},
         "CREDENTIAL_ADMIN_CONFIG_VALUE_REQUIRED: --credential-admin-config is the last argument and names no file; "
         "give its path after it\n"},
        // A value that would move the terminal's cursor is shown escaped.
        {{"--control-plane-socket", "cp\x1b[2J.sock"}, {"HOME=/tmp"},
         "CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE: cp\\u001b[2J.sock is not an absolute path; name the socket from /, "
         "such as " + (fs::current_path() / "cp\\u001b[2J.sock").string() + "\n"},
        // A code of the options together, or of a configuration, says what it is about and the way on.
        {{"--customer-access-config", (dir.path() / "bad.json").string()}, {},
         "CONFIG_NOT_READY: the configuration " + (dir.path() / "bad.json").string() +
             ": invalid type: integer `1`, expected a string at line 1 column 2\n"},
        {{"--customer-access-config", (dir.path() / "none.json").string()}, {},
         "CONFIG_NOT_READY: the configuration " + (dir.path() / "none.json").string() +
             ": No such file or directory (os error 2)\n"},
        {{"--credential-admin-config", "/x.json"}, {"HOME=/tmp"},
         "CREDENTIAL_ADMIN_REQUIRES_REMOTE_ENDPOINT: --credential-admin-config (/x.json) administers the credentials "
         "of a remote service; give it with --customer-access-config CONFIG, or leave it out\n"},
        {{"--customer-access-config", "/a.json", "--control-plane-socket", "/s.sock"}, {},
         "MUTUALLY_EXCLUSIVE_CONTROL_PLANE_ENDPOINTS: --customer-access-config (/a.json) and --control-plane-socket "
         "(/s.sock) are both given, and the builder talks to one service; give one of them\n"},
        {{"--customer-access-config", "/etc/a.json", "--credential-admin-config", "/etc//a.json"}, {},
         "CREDENTIAL_ADMIN_MUST_USE_DISTINCT_CONFIG: --credential-admin-config (/etc//a.json) names the same file as "
         "--customer-access-config (/etc/a.json); give the credential administration a configuration of its own\n"},
        {{}, {}, "invalid request: HOME is unset, so the default paths under it are unknown; name the service's "
                 "socket with --control-plane-socket ABSOLUTE_PATH, or a remote service with --customer-access-config "
                 "ABSOLUTE_PATH, or set HOME to your home folder\n"},
    };
    for (const Case& c : cases) {
        platform::process::RunRequest req;
        // Two string literals joined at compile time, so the build has to define the folder as a
        // quoted string.
        req.program = VANDR_BUILDER_BIN_DIR "/vandr-builder-desktop";
        req.args = c.args;
        req.environment = c.env;
        auto r = platform::process::run(req);
        // Tells a program that could not be run from one that ran and refused; `r` holds no exit
        // code to read in the first case.
        ASSERT_TRUE(r);
        // The expected text names the case when the exit code is wrong.
        EXPECT_EQ(r->exit_code, 1) << c.err;
        EXPECT_EQ(r->err, c.err);
        // Refusals belong on stderr alone; a caller reading stdout gets nothing.
        EXPECT_EQ(r->out, "");
    }
}
