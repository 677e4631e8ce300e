/*
 * Runs the control-plane client against a scripted service on a real Unix socket and compares
 * whole error texts, so a change of wording fails here as surely as a change of behaviour. The
 * tests follow a send in its order: the request is checked, then the endpoint's path, type, owner
 * and mode, then the line is written and the answer read and judged. Most tests are tables of
 * cases run in a loop; where a case needs a service it gets a new one, so changes to a socket or a
 * request log never leak into the next. Results are flattened to text, with "<ok>" for success,
 * and placeholders in the expected text are filled in once the temporary paths are known.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "another_user.hpp"
#include "child_process.hpp"
#include "control_plane_test_server.hpp"
#include "headless/ipc/client.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/util/util.hpp"

using namespace std::chrono_literals;
using headless::domain::ControlPlaneErrorKind;
using headless::ipc::ControlPlaneClient;
using headless::ipc::ControlPlaneRequest;
using headless::ipc::ControlPlaneResponse;
using headless::ipc::ProtocolError;
using headless::service::invocation::HeadlessInvocation;
using headless::service::invocation::LocalOperationSession;
using headless::service::invocation::LocalWorkExecuteRequest;
using headless::service::invocation::LocalWorkPlan;
using test_support::answer_line;
using test_support::Reply;
using test_support::ScriptedControlPlane;
using test_support::TempDir;

namespace {

// The size tests work one byte either side of this limit, and one expected message spells it out
// as 1048576, so changing the constant means changing that text too.
constexpr std::size_t kMax = headless::ipc::MAX_CONTROL_PLANE_MESSAGE_BYTES;
const std::string kSchema(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA);

// The default id "req-1" is also written out in the fixed answer lines of ResponseLineChecks.
// Another default would turn those cases into id mismatches, and an id of another length would
// also shift the columns their parser messages name.
ControlPlaneRequest request(std::string command = "health.get", json::Value payload = json::Object{},
                            std::string id = "req-1") {
    return {kSchema, std::move(id), std::move(command), std::move(payload)};
}

// Folds both outcomes into one string, so a table needs a single expected column and a failed
// comparison prints the actual error instead of a bare false.
template <class T>
std::string failure_text(const std::expected<T, headless::domain::ControlPlaneError>& r) {
    return r ? std::string("<ok>") : r.error().to_string();
}

// Builds the answer from the request line it is given, which is how the id comes back matching
// whatever id a test chose.
Reply ok_answer(const std::string& line) { return {answer_line(line, "OK", json::Object{})}; }

// How the refusal of another user's service names this user's default
// socket: where HOME names a home, the socket under it.
std::string own_default_socket() {
    const char* home = std::getenv("HOME");
    // With HOME unset, empty or relative this yields nothing, so "{default}" vanishes and the
    // expected sentence runs straight on from "on a socket of your own" to ", and name that
    // socket".
    if (home == nullptr || home[0] != '/') return "";
    return " (by default " + (std::filesystem::path(home) / ".vandr" / "run" / "control-plane.sock").string() + ")";
}

// Only the operation and the origin vary, since those are the invocation fields the change
// validation rule is tested on; the rest are fixed fillers.
HeadlessInvocation invocation(std::string operation_id, std::string origin) {
    HeadlessInvocation i;
    i.schema_version = "vandr.headless-invocation.v1";
    i.request_id = "invocation-1";
    i.correlation_id = "correlation-1";
    i.principal = "user";
    i.origin = std::move(origin);
    i.session = "session-1";
    i.operation_id = std::move(operation_id);
    i.authority_ref = "authority-1";
    i.idempotency_key = "key-1";
    return i;
}

// Wraps an invocation in the full execute request. The tests use 65000 as the wait that passes the
// change validation rule and 60000 as one that does not.
json::Value execute_payload(std::string operation_id, std::string origin, std::uint64_t wait_ms) {
    LocalWorkExecuteRequest r{invocation(std::move(operation_id), std::move(origin)), "work-1", "execution-1",
                              "sha256:00", wait_ms};
    return *json::to_value(r);
}

// A socket file that nobody listens on any more.
void dead_socket(const std::filesystem::path& path) {
    // Closing the listening descriptor does not remove its name from the file system, so the path
    // stays a socket and connecting to it gives ECONNREFUSED rather than "No such file".
    int fd = test_support::listen_unix(path);
    ::close(fd);
}

// Goes through the same from_io conversion as the domain errors, so the time-out cases pin which
// errno is reported without repeating the system's wording.
std::string io_text(int err) {
    return headless::domain::ControlPlaneError::from_io(std::error_code(err, std::system_category())).to_string();
}

}  // namespace

// Each refusal must also come before any connection is made. The second half of the loop proves
// that by looking at what the service saw first.
TEST(ControlPlaneClientEndpoint, TypeOwnerAndModeAreCheckedBeforeConnecting) {
    struct Case {
        const char* name;
        // Returns the endpoint to use; may change the served socket.
        std::function<std::filesystem::path(const ScriptedControlPlane&)> endpoint;
        // Further placeholders, filled in by the loop below: "{listening}" for the advice on
        // naming the socket, "{default}" for this user's default socket and "{length}" for the
        // byte length of the path.
        std::string expected;  // "{path}" stands for the endpoint
        // Set where the case changes a file's owner. Such a case is passed over silently when the
        // tests do not run as root.
        bool needs_root = false;
    };
    const std::vector<Case> cases = {
        {"served socket with mode 0600", [](auto& s) { return s.socket_path(); }, "<ok>"},
        {"sticky bit is not compared",
         [](auto& s) {
             ::chmod(s.socket_path().c_str(), 01600);
             // 01600 is 0600 with the sticky bit added. Success here means the comparison leaves
             // that bit out, while the 0660, 0700 and 0400 cases show that the permission bits
             // must match exactly.
             return s.socket_path();
         },
         "<ok>"},
        {"missing path", [](auto& s) { return s.dir() / "absent.sock"; },
         "runtime failure: CONTROL_PLANE_UNAVAILABLE at {path}: No such file or directory (os error 2)"},
        {"symbolic link to the good socket",
         [](auto& s) {
             // The link's target would pass by itself, so the refusal can only come from looking
             // at the link and not through it.
             std::filesystem::create_symlink(s.socket_path(), s.dir() / "link.sock");
             return s.dir() / "link.sock";
         },
         "security failure: control-plane endpoint is not a Unix socket: {path} is a symbolic link, which is never "
         "followed to a socket; {listening}"},
        {"regular file",
         [](auto& s) {
             // The file belongs to the test's user and is given mode 0600, so its type is the only
             // thing left to refuse. The unnamed stream is closed at the end of this statement,
             // before the file is used.
             std::ofstream(s.dir() / "file.sock") << "x";
             ::chmod((s.dir() / "file.sock").c_str(), 0600);
             return s.dir() / "file.sock";
         },
         "security failure: control-plane endpoint is not a Unix socket: {path} is a regular file; {listening}"},
        {"directory",
         [](auto& s) {
             // A new folder does not normally have mode 0600, yet the message speaks of its type:
             // type is judged before mode.
             std::filesystem::create_directory(s.dir() / "dir.sock");
             return s.dir() / "dir.sock";
         },
         "security failure: control-plane endpoint is not a Unix socket: {path} is a folder; {listening}"},
        {"below a regular file",
         [](auto& s) {
             // A regular file in the middle of the path gives ENOTDIR (20), not ENOENT (2), and
             // this case keeps the two messages apart.
             std::ofstream(s.dir() / "file") << "x";
             return s.dir() / "file" / "cp.sock";
         },
         "runtime failure: CONTROL_PLANE_UNAVAILABLE at {path}: Not a directory (os error 20): a part of the path is "
         "a file where a folder must be; {listening}"},
        {"mode 0660",
         [](auto& s) {
             ::chmod(s.socket_path().c_str(), 0660);
             // The usual slip, a socket opened to the group. The mode is shown in octal with its
             // leading zero, and the path appears twice in the text, the second time inside the
             // chmod advice.
             return s.socket_path();
         },
         "security failure: control-plane socket permission mismatch: {path} has mode 0660, and a control-plane socket "
         "must be 0600 (vandr-control-plane makes it so; something changed it since): if it is your own service's "
         "socket, chmod 600 {path}, or restart vandr-control-plane, which makes it anew"},
        {"mode 0700",
         [](auto& s) {
             ::chmod(s.socket_path().c_str(), 0700);
             // 0700 gives other users nothing, but it is refused all the same because it is not
             // 0600.
             return s.socket_path();
         },
         "security failure: control-plane socket permission mismatch: {path} has mode 0700, and a control-plane socket "
         "must be 0600 (vandr-control-plane makes it so; something changed it since): if it is your own service's "
         "socket, chmod 600 {path}, or restart vandr-control-plane, which makes it anew"},
        {"mode 0400",
         [](auto& s) {
             ::chmod(s.socket_path().c_str(), 0400);
             // 0400 is narrower than 0600 and still refused, so the check is for equality and not
             // for an upper bound on access.
             return s.socket_path();
         },
         "security failure: control-plane socket permission mismatch: {path} has mode 0400, and a control-plane socket "
         "must be 0600 (vandr-control-plane makes it so; something changed it since): if it is your own service's "
         "socket, chmod 600 {path}, or restart vandr-control-plane, which makes it anew"},
        {"owned by another user, mode 0600",
         [](auto& s) {
             // The mode stays 0600, leaving the owner as the only difference. The expected text
             // also needs the system's user database to call uid 65534 "nobody".
             EXPECT_EQ(::chown(s.socket_path().c_str(), 65534, 65534), 0);
             return s.socket_path();
         },
         "security failure: control-plane socket owner mismatch: {path} belongs to another user, user nobody (uid "
         "65534), so it is not this user's service; start vandr-control-plane as yourself, on a socket of your own"
         "{default}, and name that socket (the line vandr-control-plane prints once it listens says socket=PATH)",
         true},
        {"socket nobody listens on",
         [](auto& s) {
             // The expected error is the one connect gives, so this file has to get through the
             // type, owner and mode checks first.
             dead_socket(s.dir() / "dead.sock");
             return s.dir() / "dead.sock";
         },
         "runtime failure: CONTROL_PLANE_UNAVAILABLE at {path}: Connection refused (os error 111)"},
        {"socket path too long for a socket address",
         [](auto& s) {
             // Bound under a short name, then moved where no address can reach it.
             auto deep = s.dir() / std::string(120, 'd');
             std::filesystem::create_directory(deep);
             dead_socket(s.dir() / "short.sock");
             // Renaming keeps the file a socket. The folder's name alone is 120 bytes, already
             // over the 107 an address holds, so the case works however short the temporary
             // folder's path is.
             std::filesystem::rename(s.dir() / "short.sock", deep / "cp.sock");
             return deep / "cp.sock";
         },
         "runtime failure: CONTROL_PLANE_UNAVAILABLE at {path}: the path is {length} bytes, longer than the 107 a Unix "
         "socket address holds; start vandr-control-plane with --socket on a shorter path and name that socket "
         "instead"},
        // Told before the file is looked for: no service could listen there.
        {"no file, at a path too long for a socket address",
         [](auto& s) { return s.dir() / std::string(120, 'd') / "absent.sock"; },
         "runtime failure: CONTROL_PLANE_UNAVAILABLE at {path}: the path is {length} bytes, longer than the 107 a Unix "
         "socket address holds; start vandr-control-plane with --socket on a shorter path and name that socket "
         "instead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;  // chown needs privilege
        // New for each case, because an endpoint function may change the mode or owner of the
        // served socket and because the request log has to start empty.
        ScriptedControlPlane server(ok_answer);
        // Has to run before the send, as this call is what creates the file or spoils the socket
        // under test.
        auto endpoint = c.endpoint(server);
        ControlPlaneClient client(endpoint, 5s);
        std::string expected = c.expected;
        // A loop, since the mode messages name the path twice; the placeholders below occur at
        // most once in a text and are replaced once. The number in each replace is the
        // placeholder's own length, 6 for "{path}".
        for (auto at = expected.find("{path}"); at != std::string::npos; at = expected.find("{path}"))
            expected.replace(at, 6, endpoint.string());
        if (auto at = expected.find("{listening}"); at != std::string::npos)
            expected.replace(at, 11, "name the socket vandr-control-plane listens on (the line it prints once it "
                                     "listens says socket=PATH)");
        if (auto at = expected.find("{default}"); at != std::string::npos)
            expected.replace(at, 9, own_default_socket());
        // Counts the bytes of the path as given, without a terminator, to match the 107 in the
        // message.
        if (auto at = expected.find("{length}"); at != std::string::npos)
            expected.replace(at, 8, std::to_string(endpoint.native().size()));
        EXPECT_EQ(failure_text(client.send(request())), expected);
        if (expected != "<ok>") {
            // Nothing of the refused exchange reached the service: the first
            // connection it sees is the next good one.
            ::chmod(server.socket_path().c_str(), 0600);
            // Together with the chmod above, this undoes what the case did to the served socket,
            // so that the good client is let in. Where the case left it alone both calls change
            // nothing, and naming one's own ids needs no privilege.
            EXPECT_EQ(::chown(server.socket_path().c_str(), ::geteuid(), ::getegid()), 0);
            ControlPlaneClient good(server.socket_path(), 5s);
            EXPECT_EQ(failure_text(good.send(request("health.get", json::Object{}, "good"))), "<ok>");
            // A client that connected and then gave up would have left an empty entry ahead of
            // this one, as the oversized request does in LineSizeLimits, so finding "good" at
            // index 0 shows the refused send never connected.
            EXPECT_NE(server.requests(1).at(0).find(R"("request_id":"good")"), std::string::npos);
        }
    }
}

// A socket this user may not even look at, for a folder on its way it may
// not enter, is said by that folder and whose it is: another user's (so it
// is not this user's service, and the way on is this user's own, its
// default socket named where its home lets it by), or its own (opened
// again). Sent as a throwaway user, in a forked copy of the test.
TEST(ControlPlaneClientEndpoint, AFolderThisUserMayNotEnterIsNamedWithItsOwner) {
    const auto user = test_support::throwaway_user();
    if (!user) GTEST_SKIP() << "needs root to send as another user";
    TempDir dir;
    // The throwaway user must be able to pass through the temporary folder itself, or that folder
    // would be the one named in every message.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto open = dir.path() / "open folder";
    const auto shut = open / "shut";
    const auto home = dir.path() / "home";
    const auto own = dir.path() / "own";
    // Permissions are set explicitly after creation, so the umask plays no part. The space in
    // "open folder" also puts a path with a blank into the messages.
    for (const auto& folder : {open, shut, shut / "deeper", home, own}) std::filesystem::create_directories(folder);
    std::filesystem::permissions(open, std::filesystem::perms(0755));
    std::filesystem::permissions(shut, std::filesystem::perms(0700));
    ASSERT_TRUE(test_support::give_to(home, *user));
    ASSERT_TRUE(test_support::give_to(own, *user));
    // Read and write without the execute bit: the owner could list this folder but cannot reach
    // anything inside it, which is the "own folder" refusal.
    std::filesystem::permissions(own, std::filesystem::perms(0600));
    const std::string not_entered = "runtime failure: CONTROL_PLANE_UNAVAILABLE at {path}: Permission denied (os error 13)";
    const std::string others = ", a folder of user root (uid 0) that this user may not enter, so it is not this user's "
                               "service; start vandr-control-plane as yourself, on a socket of your own";
    struct Case {
        const char* name;
        std::filesystem::path socket;
        // Becomes HOME in the forked copy, from which the default socket offered in the advice is
        // worked out.
        std::string home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a folder of root's on the way, with a home of its own", shut / "deeper" / "cp.sock", home.string(),
         not_entered + ": it lies in " + shut.string() + others + " (by default " +
             (home / ".vandr" / "run" / "control-plane.sock").string() + "), and name that socket"},
        // Its default socket would lie where it may not go either: none is offered.
        {"a folder of root's, with that folder for home", shut / "cp.sock", shut.string(),
         not_entered + ": it lies in " + shut.string() + others + ", and name that socket"},
        {"a folder of its own, mode 0600", own / "cp.sock", home.string(),
         not_entered + ": it lies in " + own.string() + ", a folder of this user's own that it may not enter (mode "
                                                        "0600): give yourself back the way in (chmod u+x " + own.string() +
             "), or name another socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The send happens in another process, so its text comes back through a pipe and the exit
        // status tells only whether the set-up and the write succeeded.
        int said[2];
        ASSERT_EQ(::pipe(said), 0);
        const auto status = test_support::run_forked(
            [&]() {
                ::close(said[0]);
                // The group is changed before the user: once the process has given up uid 0 it may
                // no longer change its group. Exit code 2 means the new identity or HOME could not
                // be set.
                if (::setenv("HOME", c.home.c_str(), 1) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0) return 2;
                // The client is built and used only after the change of user, so the folder checks
                // are made with the throwaway user's rights.
                const std::string text = failure_text(ControlPlaneClient(c.socket, 5s).send(request()));
                // The text must fit in the pipe's buffer, because the parent starts reading only
                // after run_forked has returned. Exit code 3 stands for a failed or short write.
                return ::write(said[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3;
            },
            std::chrono::minutes(1));
        ::close(said[1]);
        std::string text;
        char buffer[4096];
        // Reads until end of stream, which comes only because the parent has just closed its own
        // copy of the write end; with that still open the last read would wait for ever.
        for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        ::close(said[0]);
        ASSERT_EQ(status, 0);
        std::string expected = c.expected;
        expected.replace(expected.find("{path}"), 6, c.socket.string());
        EXPECT_EQ(text, expected);
        // The one reading every program says it by: whose, and the way on.
        headless::domain::ControlPlaneError error(ControlPlaneErrorKind::Runtime,
                                                  text.substr(std::string("runtime failure: ").size()));
        // The error above is rebuilt from the text without its "runtime failure: " prefix, since
        // the Runtime kind puts that prefix back when the error is printed, as the refusal checked
        // below shows.
        const auto another = headless::ipc::another_users_service(error);
        // The case's name decides the expectation here: the two names containing "root's" must be
        // recognised as another user's service, the third must not. Renaming a case can therefore
        // break the test.
        ASSERT_EQ(another.has_value(), std::string(c.name).find("root's") != std::string::npos);
        if (another) {
            EXPECT_EQ(another->whose, "lies in " + shut.string() + ", a folder of user root (uid 0) that this user may "
                                      "not enter");
            EXPECT_EQ(another->refusal, "runtime failure: CONTROL_PLANE_UNAVAILABLE at " + c.socket.string() +
                                            ": Permission denied (os error 13)");
            // Only the start is compared, because the rest depends on whether the case's home lets
            // a default socket be offered.
            EXPECT_TRUE(another->way_on.starts_with("start vandr-control-plane as yourself")) << another->way_on;
        }
    }
}

TEST(ControlPlaneClientRequest, EnvelopeAndChangeValidationRuleCheckedBeforeTheEndpoint) {
    // The endpoint does not exist: a check that passed would end in CONTROL_PLANE_UNAVAILABLE.
    TempDir dir;
    ControlPlaneClient client(dir.path() / "absent.sock", 5s);
    const std::string unavailable = "runtime failure: CONTROL_PLANE_UNAVAILABLE at " + (dir.path() / "absent.sock").string() +
                                    ": No such file or directory (os error 2)";
    const std::string mismatch = "security failure: SOURCE_REVIEW_RESPONSE_WAIT_MISMATCH";

    // Starts from a payload that would pass and changes one thing, so the message can only be
    // about the added member; the payload without its wait is made the same way.
    json::Value extra_member = execute_payload("VALIDATE_CHANGE", "VANDR_GUI", 65000);
    extra_member.as_object().insert_or_assign("extra", true);
    json::Value without_wait = execute_payload("VALIDATE_CHANGE", "VANDR_GUI", 65000);
    without_wait.as_object().erase("response_wait_ms");

    struct Case {
        const char* name;
        ControlPlaneRequest request;
        std::string expected;
    };
    // The wait, the operation and the origin are each broken in turn, and each gives the same
    // mismatch. The third case also carries the schema "bad" yet reports the mismatch, so the
    // change validation rule is judged before the schema. The last two cases mark where the rule
    // ends: an execute payload with no `invocation` member, and another command that does have
    // one, both go on to the endpoint.
    std::vector<Case> cases = {
        {"wrong request schema", {"vandr.control-plane-request.v0", "r", "health.get", json::Object{}},
         "protocol failure: unsupported request schema vandr.control-plane-request.v0"},
        {"empty request schema", {"", "r", "health.get", json::Object{}}, "protocol failure: unsupported request schema "},
        {"change validation with a 60 s wait, schema also wrong",
         {"bad", "r", "local.work.execute", execute_payload("VALIDATE_CHANGE", "VANDR_GUI", 60000)}, mismatch},
        {"execute with invocation of another operation",
         request("local.work.execute", execute_payload("EXECUTE_WORK", "VANDR_GUI", 65000)), mismatch},
        {"execute with invocation of another origin",
         request("local.work.execute", execute_payload("VALIDATE_CHANGE", "VANDRCTL", 65000)), mismatch},
        {"execute payload with an undeclared member", request("local.work.execute", extra_member),
         "protocol failure: unknown field `extra`, expected one of `invocation`, `work_id`, `execution_id`, "
         "`plan_digest`, `response_wait_ms`"},
        {"execute payload without its wait", request("local.work.execute", without_wait),
         "protocol failure: missing field `response_wait_ms`"},
        {"execute payload whose invocation is not one",
         request("local.work.execute", json::parse(R"({"invocation":5})").value()),
         "protocol failure: invalid type: integer `5`, expected struct HeadlessInvocation"},
        // Passing the early checks reaches the endpoint.
        {"good change validation", request("local.work.execute", execute_payload("VALIDATE_CHANGE", "VANDR_GUI", 65000)),
         unavailable},
        {"execute payload that is the invocation itself",
         request("local.work.execute", *json::to_value(invocation("EXECUTE_WORK", "VANDR_GUI"))), unavailable},
        {"invocation member on another command",
         request("local.work.submit", execute_payload("EXECUTE_WORK", "VANDR_GUI", 1)), unavailable},
    };
    // Not const, as each request is moved out of its case and used once. One client serves all
    // cases, because none of them gets as far as a connection.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_text(client.send(std::move(c.request))), c.expected);
    }
}

// Covers what the client accepts as an answer and how it words each refusal. The status is not
// judged here: a well-formed ERROR answer with the right id is a successful exchange.
TEST(ControlPlaneClientExchange, ResponseLineChecks) {
    const std::string ok = "<ok>";
    // Makes a script that ignores the request and sends fixed text. The text is captured by value,
    // so it outlives this call.
    auto line_of = [](std::string text) { return [text](const std::string&) { return Reply{text}; }; };
    struct Case {
        const char* name;
        ScriptedControlPlane::Script script;
        std::string expected;
        // The qualifier is needed: inside this struct the plain name would mean the member being
        // declared, not the helper function.
        ControlPlaneRequest request = ::request();
        std::chrono::nanoseconds timeout = 5s;
    };
    std::vector<Case> cases = {
        {"status OK", ok_answer, ok},
        {"status ERROR with a matching id is an exchange",
         [](const std::string& l) {
             return Reply{answer_line(l, "ERROR", nullptr, ProtocolError{"X_FAILED", "no", true})};
         },
         ok},
        {"text after the line feed is ignored",
         [](const std::string& l) { return Reply{answer_line(l, "OK", 1) + "garbage{"}; }, ok},
        {"wrong response schema",
         [](const std::string& l) { return Reply{answer_line(l, "OK", 1, {}, "vandr.control-plane-response.v2")}; },
         "protocol failure: unsupported response schema vandr.control-plane-response.v2"},
        {"request id not echoed",
         line_of(R"({"schema_version":"vandr.control-plane-response.v1","request_id":"req-2","status":"OK","payload":null})"
                 "\n"),
         "protocol failure: response request_id mismatch"},
        {"request id differing in case",
         line_of(R"({"schema_version":"vandr.control-plane-response.v1","request_id":"REQ-1","status":"OK","payload":null})"
                 "\n"),
         "protocol failure: response request_id mismatch"},
        // A service that went away mid-exchange is unavailable, whatever of its answer came.
        {"closed without answering", line_of(""),
         "runtime failure: CONTROL_PLANE_UNAVAILABLE at {socket}: the service closed the connection without answering"},
        {"closed in the middle of the answer",
         [](const std::string& l) { return Reply{answer_line(l, "OK", 1).substr(0, 60)}; },
         "runtime failure: CONTROL_PLANE_UNAVAILABLE at {socket}: the service closed the connection before its answer was complete"},
        {"closed inside a character of the answer",
         [](const std::string& l) {
             // The two-byte character is cut after its first byte, which leaves invalid UTF-8 at
             // the end. The expected message is still the one for an incomplete answer, so a
             // broken stream is recognised before the text's encoding is complained of.
             std::string line = answer_line(l, "OK", "\u00e9t\u00e9");
             return Reply{line.substr(0, line.find("\xc3\xa9") + 1)};
         },
         "runtime failure: CONTROL_PLANE_UNAVAILABLE at {socket}: the service closed the connection before its answer was complete"},
        {"a whole answer without its line feed", [](const std::string& l) {
             std::string line = answer_line(l, "OK", 1);
             // Takes off only the line feed. What remains is a complete JSON object, and end of
             // stream is then accepted as the end of the line, unlike the answer cut at 60 bytes
             // above.
             line.pop_back();
             return Reply{line};
         }, ok},
        {"a malformed line that ends", line_of("{\"schema_version\":\n"),
         "protocol failure: EOF while parsing a value at line 2 column 0"},
        {"trailing text on the line",
         line_of(R"({"schema_version":"vandr.control-plane-response.v1","request_id":"req-1","status":"OK","payload":null} x)"
                 "\n"),
         "protocol failure: trailing characters at line 1 column 104"},
        {"status that is a number",
         line_of(R"({"schema_version":"vandr.control-plane-response.v1","request_id":"req-1","status":200,"payload":null})"
                 "\n"),
         "protocol failure: invalid type: integer `200`, expected a string at line 1 column 85"},
        {"line that is not UTF-8",
         line_of("{\"schema_version\":\"vandr.control-plane-response.v1\",\"request_id\":\"req-1\",\"status\":\"\xff\","
                 "\"payload\":null}\n"),
         "I/O failure: stream did not contain valid UTF-8"},
        {"no answer within the time-out", [](const std::string&) { return Reply{"", 0ms, true}; },
         io_text(EAGAIN), ::request(), 200ms},
        {"late answer to an ordinary request", [](const std::string& l) { return Reply{answer_line(l, "OK", 1), 500ms}; },
         io_text(EAGAIN), ::request(), 100ms},
        // The change validation waits 65 s for its answer, whatever the client's time-out.
        {"late answer to a change validation",
         [](const std::string& l) { return Reply{answer_line(l, "OK", 1), 500ms}; }, ok,
         ::request("local.work.execute", execute_payload("VALIDATE_CHANGE", "VANDR_GUI", 65000)), 100ms},
        {"zero time-out", ok_answer, "I/O failure: cannot set a 0 duration timeout", ::request(), 0s},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedControlPlane server(c.script);
        ControlPlaneClient client(server.socket_path(), c.timeout);
        // The request is copied in, not moved, because its id is compared with the answer's below.
        auto sent = client.send(c.request);
        std::string expected = c.expected;
        if (auto at = expected.find("{socket}"); at != std::string::npos)
            expected.replace(at, 8, server.socket_path().string());
        EXPECT_EQ(failure_text(sent), expected);
        if (sent) {
            EXPECT_EQ(sent->request_id, c.request.request_id);
        }
    }
}

TEST(ControlPlaneClientExchange, ResponseIsReturnedUnchanged) {
    // The status is neither OK nor ERROR and an error object comes with it, so the test shows that
    // the client passes on a refusal by the service as it stands.
    ScriptedControlPlane server([](const std::string& l) {
        return Reply{answer_line(l, "DENIED", json::parse(R"({"b":[1,2],"a":"x"})").value(),
                                 ProtocolError{"VANDR_X", "no way", false})};
    });
    ControlPlaneClient client(server.socket_path(), 5s);
    // The keys are given as z before a so that the request line checked at the end can show them
    // sorted.
    auto r = client.send(request("operator.status", json::parse(R"({"z":1,"a":[true,null]})").value(), "id-7"));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->status, "DENIED");
    EXPECT_EQ(r->payload.to_compact(), R"({"a":"x","b":[1,2]})");
    ASSERT_TRUE(r->error.has_value());
    EXPECT_EQ(r->error->code, "VANDR_X");
    EXPECT_FALSE(r->error->retryable);
    // The request line: compact, members in order, payload keys ascending, one line feed.
    EXPECT_EQ(server.requests(1).at(0),
              R"({"schema_version":"vandr.control-plane-request.v1","request_id":"id-7","command":"operator.status",)"
              R"("payload":{"a":[true,null],"z":1}})"
              "\n");
}

TEST(ControlPlaneClientExchange, LineSizeLimits) {
    // Compact request whose text has the given length.
    auto sized_request = [](std::size_t size) {
        // Measures the line with an empty payload string; each added 'p' then adds exactly one
        // byte, as it needs no escaping. That empty line is 99 bytes here, so a size of 1048576
        // takes 1048477 letters. The size asked for must not be below the empty line's, or the
        // subtraction wraps.
        auto base = headless::ipc::write_control_plane_request(request("c", "")).value();
        return request("c", std::string(size - base.size(), 'p'));
    };
    // Response line (terminator excluded) of the given length.
    auto sized_response = [](const std::string& line, std::size_t size) {
        std::string base = answer_line(line, "OK", "");
        // The terminator is dropped from both the measured and the padded line, so the case alone
        // decides whether a line feed follows.
        base.pop_back();
        std::string padded = answer_line(line, "OK", std::string(size - base.size(), 'q'));
        padded.pop_back();
        return padded;
    };
    {
        ScriptedControlPlane server(ok_answer);
        ControlPlaneClient client(server.socket_path(), 5s);
        // The limit for a request leaves out its line feed: a text of exactly kMax bytes is sent,
        // and kMax + 1 bytes arrive at the service.
        EXPECT_EQ(failure_text(client.send(sized_request(kMax))), "<ok>");
        EXPECT_EQ(failure_text(client.send(sized_request(kMax + 1))), "protocol failure: request exceeds maximum size: its line takes " + std::to_string(kMax + 1) +
                      " bytes, and the service takes at most 1048576 a request");
        auto seen = server.requests(2);
        // Stops the test here if an entry is missing, as the lines below index both.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].size(), kMax + 1);
        EXPECT_EQ(seen[0].back(), '\n');
        // The size is checked after connecting, so an oversized request costs the service an empty
        // connection.
        EXPECT_EQ(seen[1], "");  // connected, then nothing written
    }
    struct Case {
        const char* name;
        std::size_t size;
        bool line_feed;
        std::string expected;
    };
    // For an answer the line feed counts towards the limit, unlike for a request. 1,048,575 bytes
    // and a line feed make exactly kMax and pass, and so do kMax bytes ended by the stream; one
    // byte more is refused in either form.
    const Case cases[] = {
        {"1,048,575 bytes and its line feed", kMax - 1, true, "<ok>"},
        {"1,048,576 bytes and its line feed", kMax, true, "protocol failure: response exceeds maximum size"},
        {"1,048,576 bytes ending the stream", kMax, false, "<ok>"},
        {"1,048,577 bytes ending the stream", kMax + 1, false, "protocol failure: response exceeds maximum size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedControlPlane server([&](const std::string& l) {
            return Reply{sized_response(l, c.size) + (c.line_feed ? "\n" : "")};
        });
        ControlPlaneClient client(server.socket_path(), 5s);
        EXPECT_EQ(failure_text(client.send(request())), c.expected);
    }
}

TEST(ControlPlaneClientExchange, WriteTimesOutWhenTheServiceDoesNotRead) {
    ScriptedControlPlane server([](const std::string&) { return Reply{"", 0ms, true}; }, /*read_requests=*/false);
    ControlPlaneClient client(server.socket_path(), 200ms);
    // The 200 bytes left free cover the 99 of the envelope, so the request stays under the size
    // limit. It is still far more than a socket normally buffers, so the write has to block until
    // the time-out ends it.
    auto big = request("c", std::string(kMax - 200, 'p'));
    EXPECT_EQ(failure_text(client.send(big)), io_text(EAGAIN));
}

TEST(ControlPlaneClientExchange, ConcurrentSendsEachGetTheirOwnAnswer) {
    ScriptedControlPlane server(ok_answer);
    // One const client is shared by all threads without a lock, which is the use this test vouches
    // for.
    const ControlPlaneClient client(server.socket_path(), 5s);
    std::vector<std::thread> threads;
    // One slot per thread, so no two threads write the same element, and the checks are left to
    // the main thread after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Unique across threads and rounds, such as "t3-4", so an answer delivered to the
                // wrong caller cannot pass for the right one.
                std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
                auto r = client.send(request("health.get", json::Object{}, id));
                if (!r || r->request_id != id) ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    // The counters are read only after all threads have ended, which makes the plain ints free of
    // races.
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
    // 8 threads times 5 sends: each send must have reached the service as a request of its own.
    EXPECT_EQ(server.requests(40).size(), 40u);
}
