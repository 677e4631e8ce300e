#include "headless/ipc/client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "headless/domain/config.hpp"
#include "headless/ipc/socket_address.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "platform/app_data.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/fd_io.hpp"
#include "platform/folder_access.hpp"
#include "platform/unique_fd.hpp"

namespace headless::ipc {

namespace {

using headless::domain::ControlPlaneError;
using Kind = headless::domain::ControlPlaneErrorKind;
using namespace headless::service::invocation;

constexpr std::string_view kLocalWorkExecute = "local.work.execute";
constexpr std::size_t kReadBuffer = 8192;
// One byte past the limit tells an oversize line from one that just fits.
constexpr std::size_t kReadLimit = MAX_CONTROL_PLANE_MESSAGE_BYTES + 1;

ControlPlaneError io_error(int err) { return ControlPlaneError::from_io(std::error_code(err, std::system_category())); }

std::string os_error_text(int err) { return io_error(err).detail; }

ControlPlaneError runtime_error(std::string detail) { return ControlPlaneError(Kind::Runtime, std::move(detail)); }

// SO_RCVTIMEO / SO_SNDTIMEO; a zero time-out would mean "wait for ever", so it
// is refused rather than set.
std::optional<ControlPlaneError> set_timeout(int fd, int option, std::chrono::nanoseconds timeout) {
    if (timeout <= std::chrono::nanoseconds::zero())
        return ControlPlaneError::from_io_message("cannot set a 0 duration timeout");
    auto us = std::chrono::ceil<std::chrono::microseconds>(timeout).count();
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(us / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
    if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return io_error(errno);
    return std::nullopt;
}

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline has passed; a
// deadline passed is the error a socket time-out gives.
std::optional<ControlPlaneError> wait_ready(int fd, short events, Clock::time_point deadline) {
    if (int err = platform::wait_ready(fd, events, deadline)) return io_error(err);
    return std::nullopt;
}

// The socket time-outs bound each call; the deadline bounds them all, so a
// service that trickles its bytes cannot stretch the exchange.
std::optional<ControlPlaneError> write_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        if (auto e = wait_ready(fd, POLLOUT, deadline)) return e;
        // MSG_NOSIGNAL: a service that went away is an error, not a SIGPIPE.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return io_error(errno);
        }
        if (n == 0) return ControlPlaneError::from_io_message("failed to write whole buffer");
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// Up to and including the first line feed, the end of the stream or the limit.
struct ResponseLine {
    std::string text;
    // The stream ended before a line feed came.
    bool ended = false;
};

std::expected<ResponseLine, ControlPlaneError> read_line(int fd, Clock::time_point deadline) {
    ResponseLine line;
    char buf[kReadBuffer];
    while (line.text.size() < kReadLimit) {
        if (auto e = wait_ready(fd, POLLIN, deadline)) return std::unexpected(std::move(*e));
        std::size_t want = std::min(sizeof buf, kReadLimit - line.text.size());
        ssize_t n = ::recv(fd, buf, want, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(io_error(errno));
        }
        if (n == 0) {
            line.ended = true;
            break;
        }
        auto* lf = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
        if (lf) {
            line.text.append(buf, static_cast<std::size_t>(lf - buf) + 1);
            break;
        }
        line.text.append(buf, static_cast<std::size_t>(n));
    }
    return line;
}

// A change validation from the desktop waits longer for its answer; any other
// execute request that carries an invocation member is refused.
std::expected<bool, ControlPlaneError> change_validation_wait(const ControlPlaneRequest& request) {
    if (request.command != kLocalWorkExecute || !request.payload.is_object() ||
        request.payload.get("invocation") == nullptr)
        return false;
    auto execute = json::from_value<LocalWorkExecuteRequest>(request.payload);
    if (!execute) return std::unexpected(ControlPlaneError::from_json(execute.error()));
    if (execute->invocation.operation_id == "VALIDATE_CHANGE" && execute->invocation.origin == "VANDR_GUI" &&
        execute->response_wait_ms == CHANGE_VALIDATION_RESPONSE_WAIT_MS)
        return true;
    return std::unexpected(ControlPlaneError::security("SOURCE_REVIEW_RESPONSE_WAIT_MISMATCH"));
}

ControlPlaneError unavailable_at(const std::filesystem::path& path, const std::string& why) {
    return runtime_error("CONTROL_PLANE_UNAVAILABLE at " + path.string() + ": " + why);
}

// A service that went away mid-exchange (stopped, killed) closes the
// connection before its answer's line ends: that is the service being
// unavailable, not a fault of the answer's text.
ControlPlaneError cut_off(const ResponseLine& line, const std::filesystem::path& path) {
    return unavailable_at(path, line.text.empty() ? "the service closed the connection without answering"
                                                  : "the service closed the connection before its answer was complete");
}

// The service makes its socket 0600: any other mode was set since by another
// hand, and the way on is to put it back (or let the service make it anew).
std::string socket_mode_mismatch(const std::filesystem::path& path, unsigned mode) {
    char found[8];
    std::snprintf(found, sizeof found, "%04o", mode);
    return std::string(SOCKET_PERMISSION_MISMATCH) + ": " + path.string() + " has mode " + found +
           ", and a control-plane socket must be 0600 (vandr-control-plane makes it so; something changed it since): "
           "if it is your own service's socket, chmod 600 " +
           platform::contract::shell_word(path.native()) + ", or restart vandr-control-plane, which makes it anew";
}

// The way from another user's service to this user's own: a service of its
// own on a socket of its own, the default one named where that lies where
// this user may go (a HOME of another's would send it back there).
std::string own_service_way_on() {
    std::string way = "start vandr-control-plane as yourself, on a socket of your own";
    if (!platform::home_fault())
        if (auto own = headless::domain::ControlPlaneConfig::user_default();
            own && !platform::folder_closed_to_this_user(own->socket_path))
            way += " (by default " + own->socket_path.string() + ")";
    return way + ", and name that socket";
}

constexpr std::string_view kFolderClosedLead = ": it lies in ";

// Why this user may not look at the socket path: a folder on its way it may
// not enter, another user's (then it is not this user's service), or its
// own, closed to itself; the system's words alone where neither is found.
std::string closed_way(const std::filesystem::path& path) {
    const std::string os = os_error_text(EACCES);
    const auto closed = platform::folder_closed_to_this_user(path);
    if (!closed) return os;
    if (closed->owner == ::geteuid()) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", closed->mode);
        return os + std::string(kFolderClosedLead) + closed->folder.string() + ", a folder of this user's own that it may not "
               "enter (mode " + mode + "): give yourself back the way in (chmod u+x " +
               platform::contract::shell_word(closed->folder.native()) + "), or name another socket";
    }
    return os + std::string(kFolderClosedLead) + closed->folder.string() + ", a folder of " +
           platform::user_called(closed->owner) + " that this user may not enter" + std::string(NOT_THIS_USERS_SERVICE) +
           own_service_way_on();
}

// The endpoint must be a socket (not a link to one) owned by us with mode
// 0600; its address, once it is. A path too long for any socket address is
// told first: nothing could ever listen there, so "no such file" would send
// the person to start a service that cannot start on it.
std::expected<sockaddr_un, ControlPlaneError> check_endpoint(const std::filesystem::path& path) {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos)
        return std::unexpected(runtime_error("CONTROL_PLANE_UNAVAILABLE: file name contained an unexpected NUL byte"));
    auto address = unix_socket_address(path);
    if (!address)
        return std::unexpected(unavailable_at(
            path, "the path is " + socket_path_too_long(path) +
                      "; start vandr-control-plane with --socket on a shorter path and name that socket instead"));
    // Each refusal names what stands at the path and the way to the socket a
    // service listens on. No code of another's in the way on: a window takes
    // the first code in a text for the failure's.
    constexpr std::string_view listening =
        "name the socket vandr-control-plane listens on (the line it prints once it listens says socket=PATH)";
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) {
        const int err = errno;
        // No socket there is the service not running: its callers say the way
        // on by this text, which names the path for any that shows it as it is.
        if (err == EACCES) return std::unexpected(unavailable_at(path, closed_way(path)));
        const std::string below_a_file =
            err == ENOTDIR ? ": a part of the path is a file where a folder must be; " + std::string(listening) : "";
        return std::unexpected(unavailable_at(path, os_error_text(err) + below_a_file));
    }
    if (!S_ISSOCK(st.st_mode))
        return std::unexpected(ControlPlaneError::security(
            "control-plane endpoint is not a Unix socket: " + native + " is " + platform::entry_kind(st.st_mode) +
            (S_ISLNK(st.st_mode) ? ", which is never followed to a socket; " : "; ") + std::string(listening)));
    if (st.st_uid != ::geteuid())
        return std::unexpected(ControlPlaneError::security(
            std::string(SOCKET_OWNER_MISMATCH) + ": " + native + " belongs to another user, " +
            platform::user_called(st.st_uid) + std::string(NOT_THIS_USERS_SERVICE) + own_service_way_on() +
            " (the line vandr-control-plane prints once it listens says socket=PATH)"));
    if ((st.st_mode & 0777) != 0600)
        return std::unexpected(ControlPlaneError::security(socket_mode_mismatch(path, st.st_mode & 0777)));
    return *address;
}

std::expected<int, ControlPlaneError> connect_endpoint(const std::filesystem::path& path, const sockaddr_un& addr) {
    auto unavailable = [&](std::string why) { return std::unexpected(unavailable_at(path, why)); };
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return unavailable(os_error_text(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        ::close(fd);
        return unavailable(os_error_text(err));
    }
    return fd;
}

// The service's answer to a connection over its limit, as a failure of its
// own: the runtime kind, as for a service that does not answer, and the
// service's words. Its request id is empty when the service did not read the
// request, which it then never took.
std::optional<ControlPlaneError> busy_answer(const ControlPlaneResponse& response, const ControlPlaneRequest& request) {
    if (response.status == "OK" || !response.error || response.error->code != CONTROL_PLANE_BUSY_CODE) return std::nullopt;
    if (!response.request_id.empty() && response.request_id != request.request_id) return std::nullopt;
    return runtime_error("CONTROL_PLANE_BUSY: " + response.error->message);
}

// A write the service cut short by closing: a busy service answers first.
ControlPlaneError write_failure(int fd, ControlPlaneError failed, const ControlPlaneRequest& request,
                                Clock::time_point deadline) {
    auto line = read_line(fd, deadline);
    if (!line || line->text.empty() || line->text.back() != '\n') return failed;
    auto response = read_control_plane_response(line->text);
    if (!response || response->schema_version != CONTROL_PLANE_RESPONSE_SCHEMA) return failed;
    if (auto busy = busy_answer(*response, request)) return std::move(*busy);
    return failed;
}

ControlPlaneError answer_failure(const ControlPlaneResponse& response) {
    if (!response.error) return ControlPlaneError::protocol("LOCAL_OPERATION_REQUEST_FAILED");
    const auto& e = *response.error;
    std::string detail = e.code + ": " + e.message;
    if (e.code == "VANDR_OPERATOR_AUTHORIZATION_DENIED" || e.code == "VANDR_IPC_SECURITY_REJECTED")
        return ControlPlaneError::security(std::move(detail));
    return ControlPlaneError::protocol(std::move(detail));
}

bool is_non_negative_integer(const json::Value* v) { return v != nullptr && v->kind() == json::Value::Kind::UInt; }

}  // namespace

std::optional<AnotherUsersService> another_users_service(const ControlPlaneError& error) {
    const std::string& d = error.detail;
    const auto said = d.find(NOT_THIS_USERS_SERVICE);
    if (said == std::string::npos) return std::nullopt;
    std::string way_on = d.substr(said + NOT_THIS_USERS_SERVICE.size());
    if (const auto note = way_on.find(" (the line vandr-control-plane prints"); note != std::string::npos) way_on.resize(note);
    if (error.kind == Kind::Security && d.starts_with(SOCKET_OWNER_MISMATCH)) {
        const auto at = d.find(" belongs to another user");
        if (at == std::string::npos || at > said) return std::nullopt;
        return AnotherUsersService{d.substr(at + 1, said - at - 1), std::move(way_on),
                                   "security failure: " + std::string(SOCKET_OWNER_MISMATCH)};
    }
    if (error.kind == Kind::Runtime && d.starts_with("CONTROL_PLANE_UNAVAILABLE")) {
        const auto at = d.find(kFolderClosedLead);
        if (at == std::string::npos || at > said) return std::nullopt;
        const ControlPlaneError head(error.kind, d.substr(0, at));
        const auto whose = at + kFolderClosedLead.find("lies");
        return AnotherUsersService{d.substr(whose, said - whose), std::move(way_on), head.to_string()};
    }
    return std::nullopt;
}

std::optional<std::string> unreachable_service(const ControlPlaneError& error, const std::filesystem::path& socket) {
    if (error.kind != Kind::Runtime) return std::nullopt;
    const auto mentions = [&](std::string_view what) { return error.detail.find(what) != std::string::npos; };
    if (error.detail.starts_with("CONTROL_PLANE_UNAVAILABLE") && (mentions("(os error 2)") || mentions("(os error 111)")))
        return "the control-plane service is not running: nothing answers at " + socket.string() +
               "; start vandr-control-plane (" + error.to_string() + ")";
    if (error.detail.starts_with("CONTROL_PLANE_BUSY"))
        return "the control-plane service at " + socket.string() + " is busy and turned this request away untaken (" +
               error.to_string() + ")";
    return std::nullopt;
}

ControlPlaneClient::Result<ControlPlaneResponse> ControlPlaneClient::send(ControlPlaneRequest request) const {
    auto long_wait = change_validation_wait(request);
    if (!long_wait) return std::unexpected(std::move(long_wait.error()));

    if (request.schema_version != CONTROL_PLANE_REQUEST_SCHEMA)
        return std::unexpected(ControlPlaneError::protocol("unsupported request schema " + request.schema_version));

    auto address = check_endpoint(socket_path_);
    if (!address) return std::unexpected(std::move(address.error()));

    auto fd = connect_endpoint(socket_path_, *address);
    if (!fd) return std::unexpected(std::move(fd.error()));
    platform::UniqueFd socket(*fd);

    if (auto e = set_timeout(socket.get(), SO_RCVTIMEO, timeout_)) return std::unexpected(std::move(*e));
    if (auto e = set_timeout(socket.get(), SO_SNDTIMEO, timeout_)) return std::unexpected(std::move(*e));
    // The time-out bounds the whole exchange from here, not each read.
    const auto budget = std::min<std::chrono::nanoseconds>(timeout_, std::chrono::hours(24 * 365));
    auto deadline = Clock::now() + std::chrono::ceil<Clock::duration>(budget);

    auto text = write_control_plane_request(request);
    if (!text) return std::unexpected(ControlPlaneError::from_json(text.error()));
    if (text->size() > MAX_CONTROL_PLANE_MESSAGE_BYTES)
        return std::unexpected(ControlPlaneError::protocol(
            "request exceeds maximum size: its line takes " + std::to_string(text->size()) +
            " bytes, and the service takes at most " + std::to_string(MAX_CONTROL_PLANE_MESSAGE_BYTES) + " a request"));

    if (auto e = write_all(socket.get(), *text, deadline))
        return std::unexpected(write_failure(socket.get(), std::move(*e), request, deadline));
    if (auto e = write_all(socket.get(), "\n", deadline))
        return std::unexpected(write_failure(socket.get(), std::move(*e), request, deadline));

    if (*long_wait) {
        auto wait = std::chrono::milliseconds(CHANGE_VALIDATION_RESPONSE_WAIT_MS);
        if (auto e = set_timeout(socket.get(), SO_RCVTIMEO, wait)) return std::unexpected(std::move(*e));
        deadline = Clock::now() + wait;
    }

    auto line = read_line(socket.get(), deadline);
    if (!line) return std::unexpected(std::move(line.error()));
    if (line->text.size() > MAX_CONTROL_PLANE_MESSAGE_BYTES)
        return std::unexpected(ControlPlaneError::protocol("response exceeds maximum size"));
    if (!json::utf8::valid(line->text)) {
        if (line->ended) return std::unexpected(cut_off(*line, socket_path_));
        return std::unexpected(ControlPlaneError::from_io_message("stream did not contain valid UTF-8"));
    }

    auto response = read_control_plane_response(line->text);
    if (!response) {
        if (line->ended) return std::unexpected(cut_off(*line, socket_path_));
        return std::unexpected(ControlPlaneError::from_json(response.error()));
    }
    if (response->schema_version != CONTROL_PLANE_RESPONSE_SCHEMA)
        return std::unexpected(
            ControlPlaneError::protocol("unsupported response schema " + response->schema_version));
    if (auto busy = busy_answer(*response, request)) return std::unexpected(std::move(*busy));
    if (response->request_id != request.request_id)
        return std::unexpected(ControlPlaneError::protocol("response request_id mismatch"));
    return std::move(*response);
}

ControlPlaneClient::Result<json::Value> ControlPlaneClient::local_request(std::string_view command,
                                                                          json::Value payload) const {
    ControlPlaneRequest request{std::string(CONTROL_PLANE_REQUEST_SCHEMA), headless::util::new_id("local-client"),
                                std::string(command), std::move(payload)};
    auto response = send(std::move(request));
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status == "OK") return std::move(response->payload);

    ControlPlaneError failure = answer_failure(*response);
    const json::Value& body = response->payload;
    const json::Value* retained = body.get("canonical_commit_retained");
    if (retained != nullptr && retained->is_bool() && retained->as_bool()) {
        // The work is committed although the command failed: the caller must
        // not run it again.
        const json::Value* revision = body.get("work_revision");
        if (!is_non_negative_integer(revision))
            return std::unexpected(
                ControlPlaneError::protocol("COMMITTED_RESULT_WORK_REVISION_MISSING; DO_NOT_REEXECUTE"));
        std::optional<std::string> work_id;
        if (const json::Value* w = body.get("work_id"); w != nullptr && w->is_string()) work_id = w->as_string();
        return std::unexpected(
            ControlPlaneError::canonical_commit_retained(std::move(work_id), revision->as_uint(), failure.to_string()));
    }
    return std::unexpected(std::move(failure));
}

ControlPlaneClient::Result<HeadlessInvocation> ControlPlaneClient::local_context(
    std::string_view origin, std::string_view operation_id, std::string_view idempotency_key) const {
    LocalSessionRequest open{std::string(origin), {std::string(operation_id)}, "NONE", 300};
    auto open_value = json::to_value(open);
    if (!open_value) return std::unexpected(ControlPlaneError::from_json(open_value.error()));

    auto answer = local_request("local.session.open", std::move(*open_value));
    if (!answer) return std::unexpected(std::move(answer.error()));

    const json::Value* session_member = answer->get("session");
    auto session = json::from_value<LocalOperationSession>(session_member ? *session_member : json::Value());
    if (!session) return std::unexpected(ControlPlaneError::from_json(session.error()));

    std::string request_id = headless::util::new_id("invocation");
    std::string correlation_id = headless::util::new_id("correlation");

    const json::Value* revision = answer->get("current_revision");
    if (!is_non_negative_integer(revision))
        return std::unexpected(ControlPlaneError::protocol("LOCAL_CONTEXT_REVISION_MISSING"));
    const json::Value* authority = answer->get("authority_ref");
    if (authority == nullptr || !authority->is_string())
        return std::unexpected(ControlPlaneError::protocol("LOCAL_CONTEXT_AUTHORITY_REFERENCE_MISSING"));

    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch < std::chrono::system_clock::duration::zero())
        return std::unexpected(runtime_error("second time provided was later than self"));

    HeadlessInvocation invocation;
    invocation.schema_version = "vandr.headless-invocation.v1";
    invocation.request_id = std::move(request_id);
    invocation.correlation_id = std::move(correlation_id);
    invocation.principal = std::move(session->principal);
    invocation.delegate = std::move(session->delegate);
    invocation.origin = std::move(session->origin);
    invocation.session = std::move(session->session_id);
    invocation.operation_id = std::string(operation_id);
    invocation.expected_revision = revision->as_uint();
    invocation.authority_ref = authority->as_string();
    invocation.idempotency_key = std::string(idempotency_key);
    invocation.requested_at =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
    return invocation;
}

ControlPlaneClient::Result<std::pair<LocalWorkPlan, HeadlessInvocation>> ControlPlaneClient::prepare_local_operation(
    std::string_view origin, std::string_view operation_id, std::string raw_intent,
    std::vector<headless::domain::RequestedCapability> requested_capabilities,
    std::string_view idempotency_key) const {
    auto invocation = local_context(origin, operation_id, idempotency_key);
    if (!invocation) return std::unexpected(std::move(invocation.error()));
    return prepare_local_operation(std::move(*invocation), std::move(raw_intent), std::move(requested_capabilities));
}

ControlPlaneClient::Result<std::pair<LocalWorkPlan, HeadlessInvocation>> ControlPlaneClient::prepare_local_operation(
    HeadlessInvocation invocation, std::string raw_intent,
    std::vector<headless::domain::RequestedCapability> requested_capabilities) const {
    LocalPlanRequest plan_request;
    plan_request.invocation = invocation;
    plan_request.raw_intent = std::move(raw_intent);
    plan_request.requested_capabilities = std::move(requested_capabilities);
    auto payload = json::to_value(plan_request);
    if (!payload) return std::unexpected(ControlPlaneError::from_json(payload.error()));

    auto answer = local_request("local.work.prepare", std::move(*payload));
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto plan = json::from_value<LocalWorkPlan>(std::move(*answer));
    if (!plan) return std::unexpected(ControlPlaneError::from_json(plan.error()));

    invocation.plan_ref = plan->plan_id;
    return std::pair{std::move(*plan), std::move(invocation)};
}

ControlPlaneClient::Result<json::Value> ControlPlaneClient::execute_prepared_local_operation(
    HeadlessInvocation invocation) const {
    auto payload = json::to_value(invocation);
    if (!payload) return std::unexpected(ControlPlaneError::from_json(payload.error()));
    return local_request(kLocalWorkExecute, std::move(*payload));
}

}  // namespace headless::ipc
