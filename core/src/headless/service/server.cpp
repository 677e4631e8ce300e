#include "headless/service/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ai_settings_runtime/portable_store.hpp"
#include "headless/local_model/loopback_http.hpp"
#include "headless/service/answers.hpp"
#include "headless/service/governed_work.hpp"
#include "headless/service/local_work.hpp"
#include "headless/service/invocation/records.hpp"
#include "headless/service/operator_answers.hpp"
#include "headless/service/reuse_commands.hpp"
#include "headless/service/public_projection.hpp"
#include "headless/service/source_review.hpp"
#include "headless/service/work_review.hpp"
#include "headless/storage/storage_fs.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"
#include "platform/unique_fd.hpp"

namespace headless::service {

namespace fs = std::filesystem;
using domain::ControlPlaneError;
using ipc::ControlPlaneRequest;
using ipc::ControlPlaneResponse;
using ipc::MAX_CONTROL_PLANE_MESSAGE_BYTES;

namespace {

ControlPlaneError io_error(int err) { return ControlPlaneError::from_io(std::error_code(err, std::system_category())); }

ControlPlaneResponse health(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return cp.read_store([&](const storage::CanonicalStore& store) {
        json::Object o;
        o.insert_or_assign("healthy", true);
        o.insert_or_assign("instance_id", store.instance_id());
        o.insert_or_assign("last_event_digest", store.snapshot().last_event_digest);
        o.insert_or_assign("projection_cursor", store.snapshot().projection_cursor);
        // A service that answers has its registries checked and its store
        // open: it is running and ready for work.
        json::Object readiness;
        readiness.insert_or_assign("status", "READY");
        o.insert_or_assign("readiness", std::move(readiness));
        o.insert_or_assign("schema_version", "vandr.control-plane-health.v1");
        o.insert_or_assign("service", std::string(SERVICE_NAME));
        o.insert_or_assign("service_state", "RUNNING");
        o.insert_or_assign("writer_lease_active", store.writer_lease_active());
        return success(request.request_id, json::Value(std::move(o)));
    });
}

// Opens a local operation session for the connected peer and records it.
ControlPlaneResponse open_local_session(const ControlPlane& cp, const Peer& peer, const ControlPlaneRequest& request) {
    const json::Value& p = request.payload;
    auto refuse = [&](std::string message) {
        return failure(request.request_id, CODE_MALFORMED_REQUEST, std::move(message));
    };
    const json::Value* origin = p.get("origin");
    if (origin == nullptr || !origin->is_string() || origin->as_string().empty())
        return refuse("local.session.open needs a non-empty origin");
    const json::Value* ops = p.get("allowed_operations");
    if (ops == nullptr || !ops->is_array() || ops->as_array().empty())
        return refuse("local.session.open needs a non-empty allowed_operations list");
    std::vector<std::string> allowed;
    for (const auto& op : ops->as_array()) {
        if (!op.is_string() || op.as_string().empty())
            return refuse("local.session.open allowed_operations must be non-empty texts");
        allowed.push_back(op.as_string());
    }
    const json::Value* delegation = p.get("delegation_mode");
    if (delegation == nullptr || !delegation->is_string() || delegation->as_string() != "NONE")
        return refuse("local.session.open supports only delegation_mode NONE");
    auto policy = local_invocation_policy(cp.registries());
    if (!policy) return failure_from(request.request_id, policy.error());
    const json::Value* lifetime = p.get("lifetime_seconds");
    if (lifetime == nullptr || lifetime->kind() != json::Value::Kind::UInt || lifetime->as_uint() == 0 ||
        lifetime->as_uint() > policy->maximum_session_seconds)
        return refuse("local.session.open lifetime_seconds must lie between 1 and " +
                      std::to_string(policy->maximum_session_seconds));
    if (std::find(policy->origins.begin(), policy->origins.end(), origin->as_string()) == policy->origins.end())
        return failure(request.request_id, CODE_SECURITY_REJECTED,
                       "LOCAL_ORIGIN_NOT_REGISTERED: " + origin->as_string());
    for (const auto& op : allowed)
        if (std::find(policy->operations.begin(), policy->operations.end(), op) == policy->operations.end())
            return failure(request.request_id, "VANDR_OPERATOR_AUTHORIZATION_DENIED",
                           "LOCAL_OPERATION_NOT_REGISTERED: " + op);

    const std::string identity = "uid:" + std::to_string(peer.user_id);
    invocation::LocalOperationSession session;
    session.schema_version = std::string(LOCAL_SESSION_SCHEMA);
    session.session_id = util::new_id("local-session");
    session.principal = "local-user:" + std::to_string(peer.user_id);
    session.origin = origin->as_string();
    session.allowed_operations = std::move(allowed);
    session.expires_at = util::epoch_seconds() + lifetime->as_uint();
    session.revoked = false;
    session.authority_ceiling = "LOCAL_OPERATOR";
    session.appliance_digest = "NONE";
    session.peer_process_id = static_cast<std::uint32_t>(peer.process_id);
    session.os_identity = identity;

    auto session_value = json::to_value(session);
    if (!session_value) return failure_from(request.request_id, ControlPlaneError::from_json(session_value.error()));
    // Held, not recorded: the first command that changes state under the
    // session records it, so a session opened only to read appends nothing.
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    guard->store().hold_session(session, util::epoch_seconds());

    json::Object answer;
    answer.insert_or_assign("authority_ref", local_session_authority_ref(session.session_id));
    answer.insert_or_assign("current_revision", guard->store().snapshot().projection_cursor);
    answer.insert_or_assign("session", std::move(*session_value));
    return success(request.request_id, json::Value(std::move(answer)));
}

// Operator answers are read under the store's mutex from one snapshot.
ControlPlaneResponse answered(const ControlPlaneRequest& request, OperatorAnswer a) {
    if (!a) return failure_from(request.request_id, a.error());
    return success(request.request_id, std::move(*a));
}

ControlPlaneResponse op_health(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return cp.read_store(
        [&](const storage::CanonicalStore& s) { return answered(request, operator_health(cp.registries(), s.snapshot())); });
}

ControlPlaneResponse op_status(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return cp.read_store(
        [&](const storage::CanonicalStore& s) { return answered(request, operator_status(cp.registries(), s.snapshot())); });
}

ControlPlaneResponse op_work_list(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return cp.read_store([&](const storage::CanonicalStore& s) {
        return answered(request, operator_work_list(s.snapshot(), request.payload));
    });
}

ControlPlaneResponse op_work_show(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return cp.read_store([&](const storage::CanonicalStore& s) {
        return answered(request, operator_work_show(s.snapshot(), request.payload));
    });
}

ControlPlaneResponse op_ets_status(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return cp.read_store(
        [&](const storage::CanonicalStore& s) { return answered(request, operator_ets_status(s.snapshot())); });
}

ControlPlaneResponse op_tresmill_status(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return cp.read_store(
        [&](const storage::CanonicalStore& s) { return answered(request, operator_tresmill_status(s.snapshot())); });
}

using Handler = ControlPlaneResponse (*)(const ControlPlane&, const Peer&, const ControlPlaneRequest&);

struct Route {
    std::string_view command;
    Handler handler;
};

// Commands that only read: they never record a held session.
constexpr std::string_view kReadOnlyCommands[] = {
    "health.get", "local.session.open", "local.work.query", "local.machine.inspect", "approvals.pending",
    "local.user-pack.index", "reuse.user_pack.index", "reuse.user_pack.resolve", "release.public_projection.get",
    "operator.health", "operator.status", "operator.work.list", "operator.work.show", "operator.ets.status",
    "operator.tresmill.status", "projection.get", "pack.domain.options", "intent.semantic.prepare"};

// Records the held session a state-changing command runs under, before the
// command's own events.
std::optional<ControlPlaneResponse> record_session_of(const ControlPlane& cp, const ControlPlaneRequest& request) {
    for (auto command : kReadOnlyCommands)
        if (command == request.command) return std::nullopt;
    // The invocation is the payload itself or its member "invocation".
    const json::Value* invocation = request.payload.get("invocation");
    const json::Value* session = (invocation != nullptr ? *invocation : request.payload).get("session");
    if (session == nullptr || !session->is_string()) return std::nullopt;
    const bool held = cp.read_store([&](const storage::CanonicalStore& s) {
        return s.snapshot().unrecorded_sessions.contains(session->as_string());
    });
    if (!held) return std::nullopt;
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    if (auto r = guard->store().record_held_session(session->as_string()); !r)
        return failure_from(request.request_id, r.error());
    return std::nullopt;
}

constexpr Route kRoutes[] = {
    {"health.get", health},
    {"local.session.open", open_local_session},
    {"local.work.stage-inputs", local_work_stage_inputs},
    {"local.work.prepare", local_work_prepare},
    {"local.work.submit", local_work_submit},
    {"local.work.approval.decide", local_work_approval_decide},
    {"local.work.execute", local_work_execute},
    {"local.work.query", local_work_query},
    {"local.machine.inspect", local_machine_inspect},
    {"intent.submit", intent_submit},
    {"intent.submit.product_asset_required", intent_submit_product_asset_required},
    {"approvals.pending", approvals_pending},
    {"approval.decide", approval_decide},
    {"execution.reserve", execution_reserve},
    {"executor.invoke", executor_invoke},
    {"executor.review", executor_review},
    {"validation.record", validation_record},
    {"execution.local_pack.consume", local_pack_consume},
    {"tresmill.product_asset.register", product_asset_register},
    {"projection.get", projection_get},
    {"pack.domain.options", pack_domain_options},
    {"intent.semantic.prepare", semantic_prepare},
    {"local.work.reuse.form", local_work_reuse_form},
    {"local.user-pack.register", local_user_pack_register},
    {"local.user-pack.index", local_user_pack_index},
    {"reuse.distillation.create", reuse_distillation_create},
    {"reuse.user_pack.form", reuse_user_pack_form},
    {"reuse.user_pack.register", reuse_user_pack_register},
    {"reuse.user_pack.index", reuse_user_pack_index},
    {"reuse.user_pack.revoke", reuse_user_pack_revoke},
    {"reuse.user_pack.supersede", reuse_user_pack_supersede},
    {"reuse.user_pack.resolve", reuse_user_pack_resolve},
    {"release.public_projection.get", release_public_projection},
    {"operator.health", op_health},
    {"operator.status", op_status},
    {"operator.work.list", op_work_list},
    {"operator.work.show", op_work_show},
    {"operator.ets.status", op_ets_status},
    {"operator.tresmill.status", op_tresmill_status},
};

// The id the answer echoes when the envelope itself could not be read.
std::string salvage_request_id(std::string_view line) {
    auto v = json::parse(line);
    if (!v) return {};
    const json::Value* id = v->get("request_id");
    return id != nullptr && id->is_string() && valid_request_id(id->as_string()) ? id->as_string() : std::string();
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void set_timeouts(int fd, std::chrono::milliseconds t) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return true;
}

// The socket's directory must be the user's own and closed to everyone else;
// a missing one is made private.
std::expected<void, ControlPlaneError> ensure_private_socket_directory(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(io_error(errno));
        return storage::create_private_directory(dir);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return std::unexpected(
            ControlPlaneError::security("control-plane socket directory is not private: " + dir.string()));
    return {};
}

// Refuses a path where a service answers or that is not a socket; removes a
// socket nobody listens on any more.
std::expected<void, ControlPlaneError> clear_stale_socket(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(io_error(errno));
    }
    if (!S_ISSOCK(st.st_mode))
        return std::unexpected(ControlPlaneError::security("control-plane socket path is not a socket: " + path.string()));
    sockaddr_un addr{};
    if (!fill_address(path, addr)) return std::unexpected(ControlPlaneError::invalid_request("socket path too long"));
    platform::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) return std::unexpected(io_error(errno));
    if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return std::unexpected(
            ControlPlaneError(ControlPlaneError::Kind::Runtime, "CONTROL_PLANE_ALREADY_RUNNING at " + path.string()));
    if (errno != ECONNREFUSED) return std::unexpected(io_error(errno));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_error(errno));
    return {};
}

}  // namespace

bool valid_request_id(std::string_view id) {
    if (id.empty() || id.size() > MAX_REQUEST_ID_BYTES) return false;
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

ControlPlaneResponse dispatch(const ControlPlane& control_plane, const Peer& peer, const ControlPlaneRequest& request) {
    // The socket's mode keeps others out; a privileged peer of another user
    // is still not served.
    if (peer.user_id != ::geteuid())
        return failure(request.request_id, CODE_SECURITY_REJECTED, "peer user does not own this control plane");
    for (const auto& route : kRoutes) {
        if (route.command != request.command) continue;
        if (auto refused = record_session_of(control_plane, request)) return std::move(*refused);
        return route.handler(control_plane, peer, request);
    }
    return failure(request.request_id, CODE_UNKNOWN_COMMAND, "unknown control-plane command " + request.command);
}

ControlPlaneResponse answer_request_line(const ControlPlane& control_plane, const Peer& peer, std::string_view line) {
    if (line.size() > MAX_CONTROL_PLANE_MESSAGE_BYTES)
        return failure({}, CODE_MALFORMED_REQUEST, "request exceeds maximum size");
    // Text that is not UTF-8 would reach the records and the ledger.
    if (!json::utf8::valid(line)) return failure({}, CODE_MALFORMED_REQUEST, "request is not valid UTF-8");
    auto request = ipc::read_control_plane_request(line);
    if (!request) return failure(salvage_request_id(line), CODE_MALFORMED_REQUEST, request.error().to_string());
    if (!valid_request_id(request->request_id))
        return failure({}, CODE_MALFORMED_REQUEST,
                       "request_id must be 1 to 256 bytes of letters, digits and _ . : -");
    if (request->schema_version != ipc::CONTROL_PLANE_REQUEST_SCHEMA)
        return failure(request->request_id, CODE_SCHEMA_VERSION_MISMATCH,
                       "unsupported request schema " + request->schema_version);
    return dispatch(control_plane, peer, *request);
}

// ---- the socket service ------------------------------------------------------------

std::expected<std::unique_ptr<ControlPlaneService>, ControlPlaneError> ControlPlaneService::start(
    domain::ControlPlaneConfig config, ServiceLimits limits) {
    fs::path socket_path = config.socket_path;
    if (!socket_path.is_absolute())
        return std::unexpected(ControlPlaneError::invalid_request("control-plane socket path must be absolute"));
    sockaddr_un addr{};
    if (!fill_address(socket_path, addr))
        return std::unexpected(ControlPlaneError::invalid_request("control-plane socket path too long: " +
                                                                  socket_path.string()));
    if (limits.workers == 0) limits.workers = 1;
    if (limits.max_connections < limits.workers) limits.max_connections = limits.workers;

    // The lease first: a second service on the same store stops here.
    auto cp = ControlPlane::open_resident(std::move(config));
    if (!cp) return std::unexpected(cp.error());
    std::unique_ptr<ControlPlaneService> service(new ControlPlaneService(std::move(*cp), limits));

    if (auto r = ensure_private_socket_directory(socket_path.parent_path()); !r) return std::unexpected(r.error());
    if (auto r = clear_stale_socket(socket_path); !r) return std::unexpected(r.error());

    if (::pipe2(service->stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(io_error(errno));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(io_error(errno));
    service->listen_fd_ = fd;
    // The directory is private, so nobody else reaches the socket between
    // bind and chmod (the process-wide umask is left alone).
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(io_error(errno));
    service->socket_path_ = socket_path;
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) != 0) return std::unexpected(io_error(errno));
    service->socket_dev_ = st.st_dev;
    service->socket_ino_ = st.st_ino;
    if (::chmod(socket_path.c_str(), 0600) != 0) return std::unexpected(io_error(errno));
    if (::listen(fd, SOMAXCONN) != 0) return std::unexpected(io_error(errno));
    return service;
}

ControlPlaneService::~ControlPlaneService() {
    remove_socket();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    for (int p : stop_pipe_)
        if (p >= 0) ::close(p);
}

void ControlPlaneService::remove_socket() {
    if (socket_path_.empty()) return;
    // Only the socket this service bound: never a file put there since.
    struct stat st {};
    if (::lstat(socket_path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == socket_dev_ &&
        st.st_ino == socket_ino_)
        ::unlink(socket_path_.c_str());
    socket_path_.clear();
}

void ControlPlaneService::stop() {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_pipe_[1], &byte, 1);
}

// A connection whose request line is complete, handed to a worker.
struct ControlPlaneService::Job {
    int fd = -1;
    Peer peer;
    std::string line;
    bool complete = false;
};

namespace {

using Clock = std::chrono::steady_clock;

// A connection still sending its request line.
struct Pending {
    int fd = -1;
    Clock::time_point deadline;
    std::string line;
};

bool set_blocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Reads what the connection has; true when its line is complete (or ended,
// or past the largest request), false when more is to come.
enum class ReadState { More, Done, Drop };

ReadState read_available(Pending& p, bool& complete) {
    char buf[8192];
    for (;;) {
        ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::More : ReadState::Drop;
        if (n == 0) return p.line.empty() ? ReadState::Drop : ReadState::Done;
        const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
        if (nl != nullptr) {
            p.line.append(buf, static_cast<std::size_t>(nl - buf));
            complete = p.line.size() <= MAX_CONTROL_PLANE_MESSAGE_BYTES;
            return ReadState::Done;
        }
        p.line.append(buf, static_cast<std::size_t>(n));
        if (p.line.size() > MAX_CONTROL_PLANE_MESSAGE_BYTES) return ReadState::Done;
    }
}

}  // namespace

void ControlPlaneService::serve() {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable idle;
    std::deque<Job> queue;
    std::vector<int> active;  // connections a worker is answering
    std::size_t busy = 0;
    bool closing = false;

    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < limits_.workers; ++i) {
        workers.emplace_back([&] {
            for (;;) {
                Job job;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ready.wait(lock, [&] { return closing || !queue.empty(); });
                    if (queue.empty()) return;
                    job = std::move(queue.front());
                    queue.pop_front();
                    active.push_back(job.fd);
                    ++busy;
                }
                const int fd = job.fd;
                handle(std::move(job));
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    std::erase(active, fd);
                    ::close(fd);
                    --busy;
                }
                idle.notify_all();
            }
        });
    }

    // The reader: accepts, collects each request line under its deadline and
    // queues the complete ones; a worker is taken only by a whole line.
    std::vector<Pending> pending;
    std::vector<pollfd> fds;
    // Accepting until the backlog is empty must never block the loop.
    set_blocking(listen_fd_, false);
    const auto in_service = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return pending.size() + queue.size() + busy;
    };
    // After a stop: no new connections, and the lines under way may still
    // finish within their own deadline and the drain time.
    bool stopping = false;
    Clock::time_point drain_until{};
    const auto begin_stop = [&] {
        stopping = true;
        drain_until = Clock::now() + limits_.drain_timeout;
        ::close(listen_fd_);
        listen_fd_ = -1;
        remove_socket();
    };
    for (;;) {
        const auto now = Clock::now();
        if (stopping && (pending.empty() || now >= drain_until)) break;
        // Past their deadline: dropped without an answer.
        std::erase_if(pending, [&](Pending& p) {
            if (p.deadline > now) return false;
            ::close(p.fd);
            return true;
        });
        int wait_ms = -1;
        auto bound = [&](Clock::time_point t) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
            if (wait_ms < 0 || left < wait_ms) wait_ms = static_cast<int>(std::max<long long>(left, 0));
        };
        for (const auto& p : pending) bound(p.deadline);
        if (stopping) bound(drain_until);
        fds.clear();
        const std::size_t first = stopping ? 0 : 2;
        if (!stopping) fds.assign({{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}});
        for (const auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), wait_ms) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "VANDR_CONTROL_PLANE_POLL_FAILED: %s\n", std::strerror(errno));
            if (!stopping) begin_stop();
            break;
        }
        if (!stopping && fds[1].revents != 0) {
            begin_stop();
            continue;
        }
        for (std::size_t i = first; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Pending& p = pending[i - first];
            bool complete = false;
            switch (read_available(p, complete)) {
                case ReadState::More: break;
                case ReadState::Drop:
                    ::close(p.fd);
                    p.fd = -1;
                    break;
                case ReadState::Done: {
                    ucred cred{};
                    socklen_t cred_len = sizeof cred;
                    if (::getsockopt(p.fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 ||
                        !set_blocking(p.fd, true)) {
                        ::close(p.fd);
                    } else {
                        set_timeouts(p.fd, limits_.io_timeout);
                        std::lock_guard<std::mutex> lock(mutex);
                        queue.push_back(Job{p.fd, Peer{cred.pid, cred.uid}, std::move(p.line), complete});
                        ready.notify_one();
                    }
                    p.fd = -1;
                    break;
                }
            }
        }
        std::erase_if(pending, [](const Pending& p) { return p.fd < 0; });
        if (!stopping && (fds[0].revents & POLLIN) != 0) {
            for (;;) {
                int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                // Over the cap the connection is closed at once: the client
                // sees the service busy instead of waiting for ever.
                if (in_service() >= limits_.max_connections) {
                    ::close(fd);
                    continue;
                }
                pending.push_back(Pending{fd, Clock::now() + limits_.io_timeout, {}});
            }
        }
    }

    // Lines still not complete are dropped; the exchanges queued or under
    // way get what is left of the drain time, then their connections are cut.
    for (auto& p : pending) ::close(p.fd);
    pending.clear();
    {
        std::unique_lock<std::mutex> lock(mutex);
        closing = true;
        ready.notify_all();
        const bool drained = idle.wait_until(lock, std::max(drain_until, Clock::now()),
                                             [&] { return queue.empty() && busy == 0; });
        if (!drained) {
            std::fprintf(stderr, "VANDR_CONTROL_PLANE_DRAIN_TIMED_OUT: %zu exchanges cut\n", queue.size() + busy);
            for (auto& job : queue) ::close(job.fd);
            queue.clear();
            // Blocked reads and writes of the stragglers end at once.
            for (int fd : active) ::shutdown(fd, SHUT_RDWR);
            control_plane_.begin_stopping();
        }
    }
    for (auto& w : workers) w.join();
}

void ControlPlaneService::handle(Job job) const {
    const int fd = job.fd;
    ControlPlaneResponse response = answer_request_line(control_plane_, job.peer, job.line);
    auto text = ipc::write_control_plane_response(response);
    if (!text || text->size() + 1 > MAX_CONTROL_PLANE_MESSAGE_BYTES) {
        auto fallback = failure(response.request_id, CODE_REQUEST_FAILED,
                                text ? "response exceeds maximum size" : text.error().to_string());
        text = ipc::write_control_plane_response(fallback);
        if (!text) return;
    }
    text->push_back('\n');
    if (!write_all(fd, *text)) return;
    // The rest of an oversized request is read and dropped, so that closing
    // does not reset the connection before the client has read the answer.
    if (!job.complete && job.line.size() > MAX_CONTROL_PLANE_MESSAGE_BYTES) {
        ::shutdown(fd, SHUT_WR);
        char buf[8192];
        std::size_t dropped = 0;
        const auto until = Clock::now() + limits_.io_timeout;
        while (dropped < 16 * MAX_CONTROL_PLANE_MESSAGE_BYTES && Clock::now() < until) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            dropped += static_cast<std::size_t>(n);
        }
    }
}

// ---- the program ---------------------------------------------------------------------

namespace {

constexpr std::string_view kUsage =
    "usage: vandr-control-plane [--state-root ABSOLUTE_DIR] [--socket ABSOLUTE_PATH] "
    "[--local-model-endpoint http://127.0.0.1:PORT]";

}  // namespace

int run_control_plane_service(std::span<char* const> args) {
    std::optional<fs::path> state_root;
    std::optional<fs::path> socket;
    std::optional<std::string> model_endpoint;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a == "--local-model-endpoint" && i + 1 < args.size()) {
            // Only this machine's loopback interface is ever called.
            model_endpoint = args[++i];
            if (!local_model::parse_loopback_endpoint(*model_endpoint)) {
                std::fprintf(stderr, "VANDR_CONTROL_PLANE_USAGE: --local-model-endpoint needs http://127.0.0.1:PORT, "
                                     "http://[::1]:PORT or http://localhost:PORT\n");
                return 2;
            }
        } else if ((a == "--state-root" || a == "--socket") && i + 1 < args.size()) {
            fs::path value(args[++i]);
            if (!value.is_absolute()) {
                std::fprintf(stderr, "VANDR_CONTROL_PLANE_USAGE: %.*s needs an absolute path\n",
                             static_cast<int>(a.size()), a.data());
                return 2;
            }
            (a == "--socket" ? socket : state_root) = std::move(value);
        } else {
            std::fprintf(stderr, "VANDR_CONTROL_PLANE_USAGE: %.*s\n", static_cast<int>(kUsage.size()), kUsage.data());
            return 2;
        }
    }

    domain::ControlPlaneConfig config;
    if (state_root) {
        config = domain::ControlPlaneConfig::isolated(*state_root);
    } else {
        auto d = domain::ControlPlaneConfig::user_default();
        if (!d) {
            std::fprintf(stderr, "VANDR_CONTROL_PLANE_START_FAILED: %s\n", d.error().to_string().c_str());
            return 1;
        }
        config = std::move(*d);
    }
    if (socket) config.socket_path = *socket;
    if (model_endpoint) config.local_model_endpoint = *model_endpoint;
    // The bindings Settings approved, wherever the state lives.
    config.portable_runtime_store_path = ai_settings_runtime::user_portable_runtime_store_path();

    // Room for the connection cap: the soft limit on open files up to the hard one.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // Signals are taken by one thread; every other thread blocks them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const std::string state_text = config.state_root.string();
    auto service = ControlPlaneService::start(std::move(config));
    if (!service) {
        std::fprintf(stderr, "VANDR_CONTROL_PLANE_START_FAILED: %s\n", service.error().to_string().c_str());
        return 1;
    }
    std::fprintf(stderr, "VANDR_CONTROL_PLANE_LISTENING socket=%s state_root=%s\n",
                 (*service)->socket_path().c_str(), state_text.c_str());

    std::thread signal_thread([&] {
        int sig = 0;
        while (sigwait(&stop_signals, &sig) != 0) {
        }
        (*service)->stop();
    });
    (*service)->serve();
    // serve() ends on its own only when polling failed: wake the waiter.
    pthread_kill(signal_thread.native_handle(), SIGTERM);
    signal_thread.join();
    std::fprintf(stderr, "VANDR_CONTROL_PLANE_STOPPED\n");
    return 0;
}

}  // namespace headless::service
