#include "headless/service/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>
#include <optional>
#include <utility>

#include "ai_settings_runtime/portable_store.hpp"
#include "headless/final_report/pdf.hpp"
#include "headless/ipc/socket_address.hpp"
#include "headless/local_model/loopback_http.hpp"
#include "headless/service/answers.hpp"
#include "headless/service/governed_work.hpp"
#include "headless/service/local_runtime_health.hpp"
#include "headless/service/local_work.hpp"
#include "headless/service/invocation/records.hpp"
#include "headless/service/operator_answers.hpp"
#include "headless/service/reuse_commands.hpp"
#include "headless/service/public_projection.hpp"
#include "headless/service/source_review.hpp"
#include "headless/service/work_review.hpp"
#include "headless/storage/storage_fs.hpp"
#include "headless/storage/store.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"
#include "platform/contract/made_folder.hpp"
#include "platform/contract/others_reach.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/fd_io.hpp"
#include "platform/folder_access.hpp"
#include "platform/huge_pages.hpp"
#include "platform/printable.hpp"
#include "platform/proc_view.hpp"
#include "platform/program.hpp"
#include "platform/unique_fd.hpp"
#include "platform/unix_socket_file.hpp"

namespace headless::service {

namespace fs = std::filesystem;
using domain::ControlPlaneError;
using ipc::ControlPlaneRequest;
using ipc::ControlPlaneResponse;
using ipc::MAX_CONTROL_PLANE_MESSAGE_BYTES;

namespace {

using storage::step_failed;

// Health answers from the committed snapshot alone: it never waits for the
// store, nor records anything on its way. It reads the local model runtime's
// list of models, bounded (see read_local_model_runtime).
ControlPlaneResponse health(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    const auto snapshot = cp.committed();
    const auto refusal = cp.write_refusal();
    json::Object o;
    o.insert_or_assign("healthy", !refusal);
    o.insert_or_assign("instance_id", cp.config().instance_label);
    o.insert_or_assign("last_event_digest", snapshot->last_event_digest);
    // The runtime as it is now, so a client can tell before anything is
    // prepared whether a review's call would find its model.
    if (auto runtime = read_local_model_runtime(cp)) {
        auto v = json::to_value(*runtime);
        if (!v) return failure_from(request.request_id, ControlPlaneError::from_json(v.error()));
        o.insert_or_assign("local_model_runtime", std::move(*v));
    }
    o.insert_or_assign("projection_cursor", snapshot->projection_cursor);
    // A service that answers has its registries checked and its store
    // open: it is running, and ready for work unless its store refuses
    // writes, which it then says with why.
    json::Object readiness;
    readiness.insert_or_assign("status", refusal ? "NOT_READY" : "READY");
    if (refusal) {
        readiness.insert_or_assign("reason_code", refusal->code);
        readiness.insert_or_assign("detail", refusal->error.to_string());
    }
    o.insert_or_assign("readiness", std::move(readiness));
    o.insert_or_assign("schema_version", "vandr.control-plane-health.v1");
    o.insert_or_assign("service", std::string(SERVICE_NAME));
    o.insert_or_assign("service_state", refusal ? "DEGRADED" : "RUNNING");
    o.insert_or_assign("writer_lease_active", cp.writer_lease_active());
    return success(request.request_id, json::Value(std::move(o)));
}

// Opens a local operation session for the connected peer and holds it.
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
                       not_registered("LOCAL_ORIGIN_NOT_REGISTERED", origin->as_string(), "origin", policy->origins));
    for (const auto& op : allowed)
        if (std::find(policy->operations.begin(), policy->operations.end(), op) == policy->operations.end())
            return failure(request.request_id, "VANDR_OPERATOR_AUTHORIZATION_DENIED",
                           not_registered("LOCAL_OPERATION_NOT_REGISTERED", op, "operation", policy->operations));

    invocation::LocalOperationSession session;
    session.schema_version = std::string(LOCAL_SESSION_SCHEMA);
    session.session_id = util::new_id("local-session");
    session.principal = peer_principal(peer);
    session.origin = origin->as_string();
    session.allowed_operations = std::move(allowed);
    session.expires_at = util::epoch_seconds() + lifetime->as_uint();
    session.revoked = false;
    session.authority_ceiling = "LOCAL_OPERATOR";
    session.appliance_digest = "NONE";
    session.peer_process_id = static_cast<std::uint32_t>(peer.process_id);
    session.os_identity = peer_account(peer);

    auto session_value = json::to_value(session);
    if (!session_value) return failure_from(request.request_id, ControlPlaneError::from_json(session_value.error()));
    // Held, not recorded: the first command that changes state under the
    // session records it, so a session opened only to read appends nothing
    // and waits for no commit.
    const std::string authority_ref = local_session_authority_ref(session.session_id);
    cp.held_sessions().hold(std::move(session), util::epoch_seconds());

    json::Object answer;
    answer.insert_or_assign("authority_ref", authority_ref);
    answer.insert_or_assign("current_revision", cp.committed()->projection_cursor);
    answer.insert_or_assign("session", std::move(*session_value));
    return success(request.request_id, json::Value(std::move(answer)));
}

// Operator answers are read from one committed snapshot.
ControlPlaneResponse answered(const ControlPlaneRequest& request, OperatorAnswer a) {
    if (!a) return failure_from(request.request_id, a.error());
    return success(request.request_id, std::move(*a));
}

// Health, like health.get, never waits for the store.
ControlPlaneResponse op_health(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return answered(request, operator_health(cp.registries(), *cp.committed(), cp.write_refusal()));
}

ControlPlaneResponse op_status(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return cp.read_committed([&](const storage::CanonicalSnapshot& s) {
        return answered(request, operator_status(cp.registries(), s, cp.write_refusal()));
    });
}

ControlPlaneResponse op_work_list(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return cp.read_committed(
        [&](const storage::CanonicalSnapshot& s) { return answered(request, operator_work_list(s, request.payload)); });
}

ControlPlaneResponse op_work_show(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return cp.read_committed(
        [&](const storage::CanonicalSnapshot& s) { return answered(request, operator_work_show(s, request.payload)); });
}

ControlPlaneResponse op_ets_status(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return cp.read_committed(
        [&](const storage::CanonicalSnapshot& s) { return answered(request, operator_ets_status(s)); });
}

ControlPlaneResponse op_tresmill_status(const ControlPlane& cp, const Peer&, const ControlPlaneRequest& request) {
    return cp.read_committed(
        [&](const storage::CanonicalSnapshot& s) { return answered(request, operator_tresmill_status(s)); });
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
    auto held = cp.held_sessions().unrecorded(session->as_string());
    if (!held) return std::nullopt;
    auto guard = cp.lock_store();
    if (!guard) return failure_from(request.request_id, guard.error());
    if (auto r = guard->store().record_held_session(*held); !r) return failure_from(request.request_id, r.error());
    cp.held_sessions().mark_recorded(held->session_id);
    return std::nullopt;
}

// The request texts a work's final report prints on lines of their own.
// The report's PDF can hold no NUL, so a text that holds one is refused here,
// before even its session is recorded: once committed, its work could never
// have a report.
struct ReportedText {
    std::string_view command;
    std::string_view member;
    std::string_view code;
};
constexpr ReportedText kReportedTexts[] = {
    {"local.work.prepare", "raw_intent", "LOCAL_INTENT_NUL_DENIED"},
    {"intent.submit", "raw_request", "INTENT_NUL_DENIED"},
    {"intent.submit", "actor_id", "INTENT_ACTOR_NUL_DENIED"},
    {"intent.submit.product_asset_required", "raw_request", "INTENT_NUL_DENIED"},
    {"intent.submit.product_asset_required", "actor_id", "INTENT_ACTOR_NUL_DENIED"},
};

std::optional<ControlPlaneResponse> refuse_unprintable_text(const ControlPlaneRequest& request) {
    for (const auto& t : kReportedTexts) {
        if (t.command != request.command) continue;
        const json::Value* text = request.payload.get(t.member);
        if (text == nullptr || !text->is_string() || final_report::native_pdf::printable(text->as_string())) continue;
        return malformed(request, std::string(t.code) + ": `" + std::string(t.member) +
                                      "` holds a NUL character (U+0000), which the final report of its work cannot "
                                      "print; nothing was recorded");
    }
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

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// What the permission bits `rwx` (0 to 7, of one class) let someone do in a
// folder, as a line says it after "may".
std::string what_they_may_do_in_a_folder(unsigned rwx) {
    const bool read = rwx & 4, write = (rwx & 2) && (rwx & 1), enter = rwx & 1;
    if (!read && !enter) return "do nothing there but hold its write bit, which lets no one enter it";
    std::vector<std::string> may, may_not;
    (enter ? may : may_not).push_back("enter it");
    (read ? may : may_not).push_back("list what it holds");
    (write ? may : may_not).push_back("write in it");
    const auto joined = [](const std::vector<std::string>& parts, const std::string& last) {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i)
            out += (i == 0 ? "" : i + 1 == parts.size() ? last : ", ") + parts[i];
        return out;
    };
    std::string said = joined(may, " and ");
    if (!may_not.empty()) said += ", though not " + joined(may_not, " or ");
    return said;
}

// Why a socket's folder standing as `st` is not one the service makes its
// socket in: the user's own, closed to everyone else (bits of a group the
// user's alone close no one out and are closed as the folder is taken).
// None when it is.
std::optional<std::string> socket_directory_fault(const fs::path& dir, const struct stat& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (!S_ISDIR(st.st_mode))
        return "it is " + platform::entry_kind(st.st_mode) + ", where the socket's folder must be; move it away";
    const auto others = platform::contract::others_reach(st, 077);
    // Never "chmod" a folder others keep their files in, as /tmp.
    if ((st.st_mode & S_ISVTX) && others.open())
        return std::string("it is a folder others share (mode ") + mode +
               ": the sticky bit, as /tmp has), and the socket's folder must be this user's own, closed to group and "
               "others: make a folder of your own inside it for the socket";
    if (st.st_uid != ::geteuid())
        return "it " + platform::belongs_to_another(st.st_uid) + ", and the socket's folder must be this user's own";
    if (others.open()) {
        const unsigned theirs = others.who == platform::contract::OthersReach::Who::Everyone ? st.st_mode & 07
                                                                                            : (st.st_mode >> 3) & 07;
        return std::string("it has mode ") + mode + ": " + platform::contract::others_named(others) + " may " +
               what_they_may_do_in_a_folder(theirs) +
               ", and the socket's folder must be closed to group and others; the service closes a folder of yours "
               "only where it holds nothing but the store's files (as a state root of that mode is closed), and this "
               "one may hold what others are meant to reach: if nothing in it is for them, chmod 700 " +
               platform::contract::shell_word(dir.native());
    }
    return std::nullopt;
}

ControlPlaneError socket_directory_refusal(const fs::path& dir, const std::string& why) {
    return ControlPlaneError::security("control-plane socket directory is not private: " + dir.string() + ": " + why +
                                       ", or name a socket elsewhere with --socket ABSOLUTE_PATH");
}

// The socket's folder `dir` could not be made, as `why` says.
ControlPlaneError socket_directory_not_made(const fs::path& dir, const platform::contract::IoError& why) {
    return ControlPlaneError::from_io_message("failed to create private directory " + dir.string() + ": " + why.message);
}

// The folder of the store's tree that `dir` is (the state root itself, "."),
// which the store makes private; none for a folder elsewhere.
std::optional<std::string> folder_of_the_store(const fs::path& dir, const fs::path& state_root) {
    std::error_code dir_ec, root_ec;
    const fs::path seen = fs::weakly_canonical(dir, dir_ec);
    const fs::path root = fs::weakly_canonical(state_root, root_ec);
    if (dir_ec || root_ec) return std::nullopt;
    if (seen == root) return std::string(".");
    for (std::string_view name : storage::STORAGE_DIRECTORIES)
        if (seen == root / name) return std::string(name);
    return std::nullopt;
}

// The socket's directory must be the user's own and closed to everyone else,
// or one the service makes: nothing there yet, or a folder of the store's
// tree, which the store makes private. Looked at before anything is made, and
// never changed: a folder others use is refused as it stands.
std::expected<void, ControlPlaneError> check_socket_directory(const fs::path& dir, const fs::path& state_root) {
    if (folder_of_the_store(dir, state_root)) return {};
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(step_failed("looking at the socket's folder", dir, errno));
        // Not made yet: refused before the store is made where it would be
        // made in another user's folder, as its making would refuse it.
        if (auto can = platform::contract::check_folder_can_be_made(dir);
            !can && platform::contract::refused_in_anothers(can.error()))
            return std::unexpected(socket_directory_not_made(dir, can.error()));
        return {};
    }
    if (auto why = socket_directory_fault(dir, st)) return std::unexpected(socket_directory_refusal(dir, *why));
    return {};
}

// The socket's folder, held open from the look that takes it, so that the
// stale name it clears, the socket it binds and the mode it sets are in that
// folder and no other: a folder of the store's tree through the store's own
// held root; elsewhere one made here (0700, its missing parents as the umask
// lets, each in the folder held before it: make_folder_held), or one of this
// user's closed to everyone else. Any other is refused as
// check_socket_directory refuses it, with nothing changed. Where it was made
// here, `made_in` is set to the folder that stood that it was made in.
std::expected<platform::contract::HeldFolder, ControlPlaneError> hold_socket_directory(const fs::path& dir,
                                                                                        const fs::path& state_root,
                                                                                        const ControlPlane& cp,
                                                                                        fs::path* made_in = nullptr) {
    struct stat st {};
    if (auto name = folder_of_the_store(dir, state_root)) {
        platform::UniqueFd fd(cp.read_store([&](const storage::CanonicalStore& store) {
            return ::openat(store.root_descriptor(), name->c_str(), kFolderFlags);
        }));
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
            return std::unexpected(step_failed("opening the socket's folder", dir, errno));
        return platform::contract::hold_folder(std::move(fd), dir);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool made = false;
        platform::UniqueFd fd(::open(dir.c_str(), kFolderFlags));
        if (!fd.valid()) {
            const int err = errno;
            if (::lstat(dir.c_str(), &st) == 0) {
                if (auto why = socket_directory_fault(dir, st)) return std::unexpected(socket_directory_refusal(dir, *why));
                return std::unexpected(step_failed("opening the socket's folder", dir, err));
            }
            if (errno != ENOENT) return std::unexpected(step_failed("looking at the socket's folder", dir, errno));
            // Made in the folder held before it, and held as made: an
            // exchange at the path meanwhile moves only what was made here.
            auto held = platform::contract::make_folder_held(dir, 0700, 0777);
            if (!held) return std::unexpected(socket_directory_not_made(dir, held.error()));
            // Made meanwhile by another process: looked at as it stands.
            if (!held->made) continue;
            made = true;
            if (made_in != nullptr) *made_in = held->made_in;
            fd = std::move(held->fd);
        }
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(step_failed("looking at the socket's folder", dir, errno));
        // What was made is judged as any folder: one put in its place since
        // is refused as it stands. A umask that took the owner's own bits is
        // undone, and bits of a group the user's alone are closed, on the
        // folder held.
        if (auto why = socket_directory_fault(dir, st)) return std::unexpected(socket_directory_refusal(dir, *why));
        if ((made || (st.st_mode & 077) != 0) && (st.st_mode & 0777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
            return std::unexpected(step_failed("setting the mode 0700 of the socket's folder", dir, errno));
        return platform::contract::hold_folder(std::move(fd), dir);
    }
    // Made and gone again, three times over: something else keeps changing it.
    return std::unexpected(step_failed("making the socket's folder", dir, EEXIST));
}

// What stands at the socket's name, standing as `st`, that the service
// never clears: anything but a socket, or another user's socket.
std::optional<ControlPlaneError> socket_entry_refusal(const fs::path& path, const struct stat& st) {
    if (!S_ISSOCK(st.st_mode))
        return ControlPlaneError::security(
            "control-plane socket path is not a socket: " + path.string() + ": it is " +
            platform::entry_kind(st.st_mode) + ", where the service makes its socket; move it away, or name another "
            "socket with --socket ABSOLUTE_PATH");
    if (st.st_uid != ::geteuid())
        return ControlPlaneError::security(
            "control-plane socket path holds another user's socket: " + path.string() + ": it " +
            platform::belongs_to_another(st.st_uid) +
            ", so it was left as it is; move it away, or name another socket with --socket ABSOLUTE_PATH");
    return std::nullopt;
}

const std::string kOwnSocket = "start a second one on a socket of its own (--socket PATH, or --state-root DIR alone)";

// How long a bind or a connect made inside the socket's folder may take: a
// local file system answers at once, and a start never waits for ever on
// one that hangs.
constexpr std::chrono::seconds kInFolderDeadline{60};

// A call made inside the socket's folder (`step`, as "binding the
// control-plane socket") that failed before or around the call itself, for
// the start's refusal; none where the call itself was refused, which the
// caller says.
std::optional<ControlPlaneError> in_folder_refusal(std::string_view step, const fs::path& path,
                                                   const platform::InFolderFailure& failed) {
    using Step = platform::InFolderFailure::Step;
    const std::string done = std::string(step) + " " + path.string() + " failed: ";
    switch (failed.step) {
        case Step::Call: return std::nullopt;
        case Step::Enter: return step_failed("entering the socket's folder", path.parent_path(), failed.error);
        case Step::Start: {
            ControlPlaneError e = step_failed(step, path, failed.error);
            e.detail += ": no process could be started to make the call inside the socket's folder";
            return e;
        }
        case Step::TimedOut:
            return ControlPlaneError::from_io_message(
                done + "it had not ended after " + std::to_string(kInFolderDeadline.count()) +
                " seconds, as the file system holding its folder " + path.parent_path().string() +
                " does not answer; name a socket on a local file system with --socket ABSOLUTE_PATH (the state root "
                "may stay where it is)");
        case Step::Ended:
            return ControlPlaneError::from_io_message(
                done + "the process that made the call inside the socket's folder was ended" +
                (failed.error > 0 ? " by signal " + std::to_string(failed.error) : std::string()) +
                " before it said how the call went; start again");
    }
    return std::nullopt;
}

ControlPlaneError already_served(const fs::path& path) {
    return ControlPlaneError(ControlPlaneError::Kind::Runtime,
                             "CONTROL_PLANE_ALREADY_RUNNING at " + path.string() +
                                 ": another vandr-control-plane already serves this socket; use that one (vandrctl "
                                 "--socket " +
                                 platform::contract::shell_word(path.native()) + " status) or " + kOwnSocket);
}

// A probe that met no one listening (`err`), or why it could not look.
std::expected<void, ControlPlaneError> unserved(const fs::path& path, int err) {
    // Gone since it was looked at: no one serves there either.
    if (err != ECONNREFUSED && err != ENOENT)
        return std::unexpected(step_failed("looking whether a service answers at", path, err));
    return {};
}

// Whether a service answers at `addr`; the refusal when one does.
std::expected<void, ControlPlaneError> refuse_when_served(const fs::path& path, const sockaddr_un& addr) {
    platform::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid())
        return std::unexpected(step_failed("making a socket to look whether a service answers at", path, errno));
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return std::unexpected(already_served(path));
    return unserved(path, errno);
}

// The same for the socket `name` in the held folder, whatever folder its
// path leads to by now.
std::expected<void, ControlPlaneError> refuse_when_served_in(const platform::contract::HeldFolder& dir,
                                                             const std::string& name, const fs::path& path) {
    constexpr std::string_view looking = "looking whether a service answers at";
    platform::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid())
        return std::unexpected(step_failed("making a socket to look whether a service answers at", path, errno));
    auto connected = platform::connect_in_folder(dir.fd.get(), probe.get(), name, kInFolderDeadline);
    if (connected) return std::unexpected(already_served(path));
    if (auto refused = in_folder_refusal(looking, path, connected.error())) return std::unexpected(std::move(*refused));
    return unserved(path, connected.error().error);
}

// Refuses a path where a service answers or that is not this user's socket.
// Nothing is changed.
std::expected<void, ControlPlaneError> check_socket_path(const fs::path& path, const sockaddr_un& addr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(step_failed("looking at the control-plane socket path", path, errno));
    }
    if (auto refused = socket_entry_refusal(path, st)) return std::unexpected(std::move(*refused));
    return refuse_when_served(path, addr);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `folder`, by its path, is still the folder held: clients reach
// the socket by that path.
bool held_at(const platform::contract::HeldFolder& dir, const fs::path& folder) {
    struct stat held {}, named {};
    return ::fstat(dir.fd.get(), &held) == 0 && ::stat(folder.c_str(), &named) == 0 && same_file(held, named);
}

// `made`: the service made that folder in this start, in the folder it
// held, and what it made went wherever that folder went.
ControlPlaneError folder_exchanged(const std::string& what, const fs::path& path, bool made = false) {
    return ControlPlaneError(ControlPlaneError::Kind::Runtime,
                             "CONTROL_PLANE_FOLDER_EXCHANGED: " + what + " " + path.string() +
                                 " was moved or exchanged while the service started: " +
                                 (made ? "the service made it in the folder it held, and the store and its socket "
                                         "stayed in the folders it held"
                                       : "the store and its socket stayed in the folders looked at first") +
                                 ", so nothing of what stands at that path now was read, written or changed; put the "
                                 "folder back, or start the service again");
}

// The lock file beside the socket, held by the service that binds there from
// before it clears a stale socket until its own socket is gone: a socket is
// stale only where no service holds its lock, so a start never clears the
// socket of one between its bind and its listen.
struct SocketLock {
    platform::UniqueFd fd;
    struct stat file {};
};

// Who holds the lock beside the socket at `path`, as far as /proc shows it.
ControlPlaneError socket_lock_held(const fs::path& path, const fs::path& lock) {
    const std::string at = "CONTROL_PLANE_ALREADY_RUNNING at " + path.string() + ": ";
    const std::string use = "vandrctl --socket " + platform::contract::shell_word(path.native()) + " status";
    const auto holder = platform::flock_holder(lock);
    std::string said;
    if (!holder && !platform::proc_shown())
        said = "another process holds the socket's lock file " + lock.string() + ", and what it runs cannot be known "
               "from here, as " + platform::proc_missing() + "; if it is a vandr-control-plane starting or serving "
               "there, use that one (" + use + ", once it listens), or " + kOwnSocket;
    else if (!holder)
        said = "a process this user cannot see (one outside this system's process list) holds the socket's lock file " +
               lock.string() + ", as a vandr-control-plane starting or serving there does; if it is one, use that "
               "one (" + use + "), or " + kOwnSocket;
    else if (holder->runs_this_program)
        said = "another vandr-control-plane (process " + std::to_string(holder->pid) +
               ") holds this socket, starting or serving there; use that one (" + use + ", once it listens) or " +
               kOwnSocket;
    else
        said = "another program (process " + std::to_string(holder->pid) +
               (holder->program.empty() ? "" : ", " + platform::printable(holder->program)) +
               ") holds the socket's lock file " + lock.string() + "; wait until it ends, or " + kOwnSocket;
    return ControlPlaneError(ControlPlaneError::Kind::Runtime, at + said);
}

// Why what stands at the lock's name as `st` is not a lock file the service
// takes: anything but a regular file of this user's with one name (its mode
// is set to 0600 as it is taken, which through another name would change a
// file kept elsewhere too), or one this user may not open. None when it is.
std::optional<std::string> socket_lock_fault(const platform::PathAt& at, const struct stat& st, bool opened) {
    if (!S_ISREG(st.st_mode)) return platform::in_place_of(at, st.st_mode, "its lock file, a regular file", "the service");
    std::string said;
    if (st.st_uid != ::geteuid()) said = "it " + platform::belongs_to_another(st.st_uid);
    if (st.st_nlink > 1)
        said += (said.empty() ? "it is " : ", and is ") + std::string("one of ") + std::to_string(st.st_nlink) +
                " names of one file (hard links)";
    if (!said.empty()) return said + ", so it was left as it is";
    if (!opened) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        if ((st.st_mode & 0600) != 0600)
            return std::string("it is yours, of mode ") + mode +
                   ", which does not let you open it for reading and writing as the service opens its lock file, so "
                   "it was left as it is";
    }
    return std::nullopt;
}

// Takes the lock beside `path` in the held folder, making it (0600) where it
// is missing. What stands there that is no regular file of this user with
// one name is refused as it stands; a file system that gives no locks is
// said as such.
std::expected<SocketLock, ControlPlaneError> take_socket_lock(const platform::contract::HeldFolder& dir,
                                                              const std::string& name, const fs::path& path) {
    const std::string lock_name = ipc::socket_lock_name(name);
    const fs::path lock = path.parent_path() / lock_name;
    const auto unsafe = [&](const std::string& why) {
        return std::unexpected(ControlPlaneError::security(
            "control-plane socket's lock file is not the service's: " + lock.string() + ": " + why +
            "; it holds nothing: move it away, and the next start makes it anew, or name another socket with "
            "--socket ABSOLUTE_PATH"));
    };
    // A service that stops removes its lock: one taken on the file it removed
    // is taken again on the file now at the name.
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        bool made = true;
        platform::UniqueFd fd(::openat(dir.fd.get(), lock_name.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
        if (!fd.valid() && errno == EEXIST) {
            made = false;
            fd.reset(::openat(dir.fd.get(), lock_name.c_str(), kFlags));
            if (!fd.valid() && errno == ENOENT) continue;
        }
        if (!fd.valid()) {
            const int err = errno;
            if (::fstatat(dir.fd.get(), lock_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                if (auto why = socket_lock_fault(dir.at(lock_name), st, false)) return unsafe(*why);
            return std::unexpected(step_failed("opening the socket's lock file", lock, err));
        }
        if (::fstat(fd.get(), &st) != 0)
            return std::unexpected(step_failed("looking at the socket's lock file", lock, errno));
        if (auto why = socket_lock_fault(dir.at(lock_name), st, true)) return unsafe(*why);
        // It holds nothing: whatever narrowed or widened its mode, it is 0600.
        if ((st.st_mode & 0777) != 0600 && ::fchmod(fd.get(), 0600) != 0)
            return std::unexpected(step_failed("setting the mode 0600 of the socket's lock file", lock, errno));
        int rc;
        do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int err = errno;
            // Held by another start that opened it as it was made: theirs.
            if (err == EWOULDBLOCK) return std::unexpected(socket_lock_held(path, lock));
            // A lock file made here that no one can hold is not left behind.
            struct stat now {};
            if (made && ::fstatat(dir.fd.get(), lock_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, st))
                ::unlinkat(dir.fd.get(), lock_name.c_str(), 0);
            ControlPlaneError failed = step_failed("locking the socket's lock file", lock, err);
            if (platform::contract::gives_no_locks(err))
                failed.detail += ": the file system holding the socket's folder " + path.parent_path().string() +
                                 " gives no locks, and the service binds its socket only under its lock; name a "
                                 "socket on a local file system with --socket ABSOLUTE_PATH (the state root may stay "
                                 "where it is)";
            return std::unexpected(std::move(failed));
        }
        struct stat now {};
        if (::fstatat(dir.fd.get(), lock_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, st))
            return SocketLock{std::move(fd), st};
    }
    return std::unexpected(ControlPlaneError::from_io_message(
        "locking the socket's lock file " + lock.string() +
        " failed: it was removed each time it was locked; see what else removes it, and start again"));
}

// Removes a socket of this user nobody listens on any more from the held
// folder, refusing what check_socket_path refuses. Asked under the socket's
// lock: a service that binds there holds it, so no other start of this
// build is between its bind and its listen.
std::expected<void, ControlPlaneError> clear_stale_socket(const platform::contract::HeldFolder& dir,
                                                          const std::string& name, const fs::path& path) {
    struct stat st {};
    if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(step_failed("looking at the control-plane socket path", path, errno));
    }
    if (auto refused = socket_entry_refusal(path, st)) return std::unexpected(std::move(*refused));
    // A service of a build that takes no lock may still answer there.
    if (auto served = refuse_when_served_in(dir, name, path); !served) return served;
    if (::unlinkat(dir.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(step_failed("removing the stale control-plane socket", path, errno));
    return {};
}

// Why the bind at `path` was refused, with the way on where one is known.
ControlPlaneError bind_refusal(const fs::path& path, int err) {
    ControlPlaneError failed = step_failed("binding the control-plane socket", path, err);
    const std::string folder = path.parent_path().string();
    if (err == EPERM || platform::contract::unsupported_by_file_system(err))
        failed.detail += ": the file system holding its folder " + folder +
                         " makes no socket files (as vfat and many FUSE and network file systems do not); name a "
                         "socket on a local file system (ext4, xfs, btrfs, tmpfs) with --socket ABSOLUTE_PATH, which "
                         "serves this same state root";
    else if (err == EROFS)
        failed.detail += ": the file system holding its folder " + folder +
                         " is read-only; name a socket elsewhere with --socket ABSOLUTE_PATH";
    return failed;
}

// Binds `fd` as `name` inside the held folder, where no folder put at its
// path meanwhile can move it: the system lists it by that name beside the
// service, and clients reach it by `path`, which the start makes sure leads
// to the held folder before it binds and once more before it serves
// (`made`: this start made that folder). Answers the socket file as the
// folder holds it.
std::expected<struct stat, ControlPlaneError> bind_in(const platform::contract::HeldFolder& dir,
                                                      const std::string& name, const fs::path& path, int fd,
                                                      bool made) {
    const fs::path folder = path.parent_path();
    constexpr std::string_view binding = "binding the control-plane socket";
    // A name taken and let go again is bound again, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!held_at(dir, folder)) return std::unexpected(folder_exchanged("the socket's folder", folder, made));
        auto bound = platform::bind_in_folder(dir.fd.get(), fd, name, kInFolderDeadline);
        struct stat st {};
        if (bound) {
            // The socket's own file, as the kernel made it, tells it apart
            // from any other put at the name since; where the system gives no
            // word on that, the socket at the name is taken for it.
            const auto made = platform::bound_socket_file(fd);
            if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
                (!made || platform::is_socket_file(*made, st.st_dev, st.st_ino)))
                return st;
            return std::unexpected(ControlPlaneError(
                ControlPlaneError::Kind::Runtime,
                "the control-plane socket bound at " + path.string() + " was removed or replaced in its folder as soon "
                "as it was bound, by something else at work there; see what else changes " + folder.string() +
                ", and start again"));
        }
        if (auto refused = in_folder_refusal(binding, path, bound.error())) return std::unexpected(std::move(*refused));
        const int err = bound.error().error;
        if (err != EADDRINUSE) return std::unexpected(bind_refusal(path, err));
        // Something was put at the name in the held folder since it was cleared.
        if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return std::unexpected(step_failed("looking at the control-plane socket path", path, errno));
        }
        if (auto refused = socket_entry_refusal(path, st)) return std::unexpected(std::move(*refused));
        // A socket of this user's, bound there by a program that takes no lock.
        if (auto served = refuse_when_served_in(dir, name, path); !served) return std::unexpected(served.error());
        return std::unexpected(ControlPlaneError(
            ControlPlaneError::Kind::Runtime,
            "CONTROL_PLANE_SOCKET_TAKEN at " + path.string() +
                ": a socket was bound at that name after this service found it free, by a program that takes no "
                "lock beside it (an earlier vandr-control-plane, or another program), and no one answers on it "
                "yet; if it is a vandr-control-plane, use that one once it listens (vandrctl --socket " +
                platform::contract::shell_word(path.native()) + " status); otherwise start again, which clears it once no one listens on it, or "
                "name another socket with --socket ABSOLUTE_PATH"));
    }
    ControlPlaneError failed = step_failed(binding, path, EADDRINUSE);
    failed.detail += ": something took its name and let it go again each time it was bound; see what else binds in " +
                     folder.string() + ", and start again";
    return std::unexpected(std::move(failed));
}

// A second service on a store another process holds is told the way on:
// most often a second start of the same command. The store is held by its
// folder's lock and by its lock file's, and either may be the one held. The
// holder is named as far as this user's /proc shows it: a vandr-control-plane
// only where it runs this very program, the socket named only one it listens
// on, never this service's own; what cannot be seen is said as such.
ControlPlaneError with_way_on_when_busy(ControlPlaneError error, const fs::path& state_root) {
    const std::string busy = std::string(storage::kWriterBusy) + " at ";
    if (!error.detail.starts_with(busy)) return error;
    const std::string elsewhere = " or start a second one on a state root of its own (--state-root DIR)";
    auto holder = platform::flock_holder(state_root);
    if (!holder) holder = platform::flock_holder(fs::path(error.detail.substr(busy.size())));
    if (!holder && !platform::proc_shown()) {
        error.detail += ": another process holds this state root, and what it runs and the socket it may serve cannot "
                        "be known from here, as " + platform::proc_missing() + "; if it is a vandr-control-plane, use "
                        "that one on its own socket (vandrctl --socket PATH status), or wait until it ends," +
                        elsewhere;
        return error;
    }
    if (!holder) {
        error.detail += ": a process this user cannot see holds this state root (another user's, or one outside this "
                        "system's process list), so what it runs and the socket it may serve cannot be known from "
                        "here; if it is a vandr-control-plane, use that one on its own socket (vandrctl --socket PATH "
                        "status), or wait until it ends," + elsewhere;
        return error;
    }
    const std::string process = "process " + std::to_string(holder->pid);
    const std::string program = holder->program.empty() ? process : process + ", " + platform::printable(holder->program);
    // Listening only where no path leads: no vandrctl --socket reaches it.
    if (holder->listening.empty() && !holder->unreachable.empty()) {
        std::string names;
        for (const auto& name : holder->unreachable) names += (names.empty() ? "" : ", ") + platform::printable(name);
        const std::string nowhere = " a socket no path leads to now (bound as " + names +
                                    "; its file, or the folder it was bound in, was moved or removed since), so no "
                                    "client can reach it";
        if (holder->runs_this_program)
            error.detail += ": another vandr-control-plane (" + process + ") holds this state root, listening on" +
                            nowhere + "; stop it (kill " + std::to_string(holder->pid) + ") and start this one again," +
                            elsewhere;
        else
            error.detail += ": another program (" + program + ") holds this state root, listening on" + nowhere +
                            "; wait until it ends," + elsewhere;
        return error;
    }
    if (holder->listening.empty()) {
        if (holder->runs_this_program)
            error.detail += ": another vandr-control-plane (" + process + ") holds this state root and listens on no "
                            "socket yet (it may still be opening its store); wait until it listens and use that one "
                            "(vandrctl --socket PATH status, PATH the socket it was started with)," + elsewhere;
        else
            error.detail += ": another program (" + program + ") holds this state root; the socket it serves cannot be "
                            "known, as it listens on none; wait until it ends," + elsewhere;
        return error;
    }
    std::string sockets;
    for (const auto& socket : holder->listening) sockets += (sockets.empty() ? "" : ", ") + platform::printable(socket.string());
    const std::string first = platform::printable(holder->listening.front().string());
    const bool one = holder->listening.size() == 1;
    const std::string on = (one ? "on the socket " : "on the sockets ") + sockets;
    const std::string use = "vandrctl --socket " + platform::contract::shell_word(first) + " status" + (one ? "" : ", or another of those");
    if (holder->runs_this_program)
        error.detail += ": another vandr-control-plane already serves this state root (" + process + ", " + on +
                        "); use that one (" + use + ")" + elsewhere;
    else
        error.detail += ": another program (" + program + ") holds this state root, listening " + on +
                        "; if it is a vandr-control-plane, use that one (" + use + "), or wait until it ends," +
                        elsewhere;
    return error;
}

}  // namespace

std::string peer_principal(const Peer& peer) { return "local-user:" + std::to_string(peer.user_id); }
std::string peer_account(const Peer& peer) { return "uid:" + std::to_string(peer.user_id); }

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
        if (auto refused = refuse_unprintable_text(request)) return std::move(*refused);
        if (auto refused = record_session_of(control_plane, request)) return std::move(*refused);
        return route.handler(control_plane, peer, request);
    }
    return failure(request.request_id, CODE_UNKNOWN_COMMAND, "unknown control-plane command " + request.command);
}

namespace {

// The id of a request the service took, kept in memory of its own: the
// answer of a request cut off for want of memory still carries it.
struct SeenId {
    char text[MAX_REQUEST_ID_BYTES];
    std::size_t size = 0;
    void set(std::string_view id) {
        size = std::min(id.size(), sizeof text);
        std::memcpy(text, id.data(), size);
    }
    std::string_view view() const { return {text, size}; }
};

constexpr std::string_view kOutOfMemoryUnfinished =
    "the service ran out of memory answering this request and did not finish it";

// As answer_request_line, noting the id of a request it takes in `seen`.
ControlPlaneResponse answer_line(const ControlPlane& control_plane, const Peer& peer, std::string_view line,
                                 SeenId* seen) {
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
    if (seen != nullptr) seen->set(request->request_id);
    // A command cut off by memory (or a thread) it could not get fails
    // alone; the service goes on with the others.
    try {
        return dispatch(control_plane, peer, *request);
    } catch (const std::bad_alloc&) {
        return failure(request->request_id, CODE_REQUEST_FAILED, std::string(kOutOfMemoryUnfinished));
    } catch (const std::exception& e) {
        return failure(request->request_id, CODE_REQUEST_FAILED,
                       std::string("the service failed answering this request and did not finish it: ") + e.what());
    }
}

}  // namespace

ControlPlaneResponse answer_request_line(const ControlPlane& control_plane, const Peer& peer, std::string_view line) {
    return answer_line(control_plane, peer, line, nullptr);
}

// ---- the socket service ------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// What the service says when it cannot get memory. A request it could not
// read or queue is turned away untaken, as a busy service turns one away (a
// client reads that whatever id it sent); one it took and could not finish
// is answered under its id.
constexpr std::string_view kOutOfMemoryUntaken =
    "the service ran out of memory reading this request and turned it away untaken; try again";
// Every descriptor its limit on open files allows is in use: a connection
// is taken on the one held in reserve, told so, and closed.
constexpr std::string_view kOutOfDescriptors =
    "the service has as many files and connections open as its limit on open files allows and turned this "
    "connection away untaken; try again when one has ended";
// No thread could be woken to take a request on (the write that wakes one
// refused, again and again): it is turned away rather than left unanswered.
constexpr std::string_view kWakeRefused =
    "the service could not wake a thread to answer this request (the write that wakes one was refused) and "
    "turned it away untaken; try again";
// While no descriptor is free even for that, connections wait in the
// backlog; the readers look again this often. While a stop drains, every
// thread looks this often too, so that a wake-up refused never holds it.
constexpr int kPausedLookMs = 200;

std::string busy_full_message(std::size_t cap) {
    return "the service has " + std::to_string(cap) +
           " connections open, as many as it takes at once; try again when one has ended";
}

}  // namespace

// Answers made once at the start, so that giving them takes no memory.
struct FixedAnswers {
    // Whole lines with their line feeds, the request id empty.
    std::string untaken, out_of_descriptors, full, unwoken;
    // The message of a connection over the cap.
    std::string full_message;
    // The line an unfinished request gets, around its id.
    std::string unfinished_before, unfinished_after;
};

namespace {

std::expected<std::string, ControlPlaneError> answer_text(const ControlPlaneResponse& response) {
    auto text = ipc::write_control_plane_response(response);
    if (!text) return std::unexpected(ControlPlaneError::from_json(text.error()));
    text->push_back('\n');
    return std::move(*text);
}

std::expected<FixedAnswers, ControlPlaneError> fixed_answers(std::size_t cap) {
    FixedAnswers a;
    const auto busy = [](std::string_view message) {
        return answer_text(failure({}, ipc::CONTROL_PLANE_BUSY_CODE, std::string(message), true));
    };
    auto untaken = busy(kOutOfMemoryUntaken);
    auto descriptors = busy(kOutOfDescriptors);
    auto unwoken = busy(kWakeRefused);
    a.full_message = busy_full_message(cap);
    auto full = busy(a.full_message);
    constexpr std::string_view kMark = "request-id-of-the-unfinished-request";
    auto unfinished = answer_text(failure(std::string(kMark), CODE_REQUEST_FAILED, std::string(kOutOfMemoryUnfinished)));
    for (auto* r : {&untaken, &descriptors, &full, &unwoken, &unfinished})
        if (!*r) return std::unexpected(r->error());
    const std::size_t at = unfinished->find(kMark);
    if (at == std::string::npos)
        return std::unexpected(ControlPlaneError::protocol("the request id is missing from an answer written"));
    a.untaken = std::move(*untaken);
    a.out_of_descriptors = std::move(*descriptors);
    a.full = std::move(*full);
    a.unwoken = std::move(*unwoken);
    a.unfinished_before = unfinished->substr(0, at);
    a.unfinished_after = unfinished->substr(at + kMark.size());
    return a;
}

// Reads what the connection has into `line`: More when the line goes on,
// Done when it is complete (or ended, or past the largest request), Drop when
// the connection failed or closed before sending anything, NoMemory when the
// line could not be kept.
enum class ReadState { More, Done, Drop, NoMemory };

ReadState read_available(int fd, std::string& line, bool& complete) {
    char buf[8192];
    try {
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::More : ReadState::Drop;
            if (n == 0) return line.empty() ? ReadState::Drop : ReadState::Done;
            const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
            if (nl != nullptr) {
                line.append(buf, static_cast<std::size_t>(nl - buf));
                complete = line.size() <= MAX_CONTROL_PLANE_MESSAGE_BYTES;
                return ReadState::Done;
            }
            line.append(buf, static_cast<std::size_t>(n));
            if (line.size() > MAX_CONTROL_PLANE_MESSAGE_BYTES) return ReadState::Done;
            // A short read took all there was: asking again would only say so.
            if (static_cast<std::size_t>(n) < sizeof buf) return ReadState::More;
        }
    } catch (const std::bad_alloc&) {
        line = std::string();
        return ReadState::NoMemory;
    }
}

// Waits until the connection can be written (or read), at most until `limit`;
// false when the time ran out.
bool wait_ready(int fd, short events, Clock::time_point limit) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// Writes all of `bytes` to a non-blocking connection; each wait for room is
// bounded by `timeout`.
bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, Clock::now() + timeout))
            continue;
        return false;
    }
    return true;
}

// One line written without waiting (it fits the empty socket buffer).
void send_at_once(int fd, std::string_view line) {
    [[maybe_unused]] ssize_t sent = ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

bool watch(int epoll, int fd, std::uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e) == 0;
}

void unwatch(int epoll, int fd) { ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr); }

// Writes a wake-up to an eventfd or the stop pipe. A counter or pipe that is
// full refuses it (EAGAIN) with a wake pending already; any other refusal is
// tried again at once, so that one refused write never leaves the threads
// that wait on it asleep. False when every try was refused.
bool write_wake(int fd, const void* bytes, std::size_t size) {
    for (int refused = 0; refused < 3;) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        ++refused;
    }
    return false;
}

bool signal_event(int event_fd) {
    const std::uint64_t one = 1;
    return write_wake(event_fd, &one, sizeof one);
}

// The one answer of a connection turned away busy, written without waiting.
// The request line, if it has come already (read here, or `taken` before),
// gives the answer its id; nothing of it is acted on. Without memory for
// that, the fixed line, with no id.
void answer_busy(int fd, std::string_view message, std::string_view fixed_line, std::string_view taken = {}) {
    char buf[8192];
    ssize_t n = 0;
    if (taken.empty()) {
        do n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n > 0) taken = std::string_view(buf, static_cast<std::size_t>(n));
    }
    try {
        std::string id;
        if (!taken.empty()) id = salvage_request_id(taken.substr(0, taken.find('\n')));
        if (auto text = answer_text(failure(std::move(id), ipc::CONTROL_PLANE_BUSY_CODE, std::string(message), true))) {
            send_at_once(fd, *text);
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    send_at_once(fd, fixed_line);
}

}  // namespace

// A connection whose request line is complete, for a worker to answer.
struct ControlPlaneService::Job {
    int fd = -1;
    std::string line;
    bool complete = false;
};

// Connections a worker accepted whose line is still coming, for a reader.
struct ControlPlaneService::Inbox {
    struct Handed {
        int fd;
        std::string line;
        Clock::time_point deadline;
    };
    std::mutex mutex;
    std::vector<Handed> connections;
    bool closed = false;
    platform::UniqueFd wake;
};

// The threads of the service: workers answer lines, readers collect the lines
// that did not arrive at once. A worker woken for a new connection reads it
// there and then; a complete line (the usual case) it answers itself, without
// a hand-over, and a line still coming goes to a reader, so that a slow or
// silent client holds no worker. The readers also accept while every worker
// is busy: they wait on the listening socket behind the workers, and the
// kernel wakes the first waiting thread in that order.
struct ControlPlaneService::Exchanges {
    // Complete lines the readers collected, in order; `queued` counts them
    // (a semaphore eventfd the idle workers wait on, one woken per line).
    std::mutex mutex;
    std::deque<Job> queue;
    platform::UniqueFd queued;
    // Set once the readers are done: the workers finish the queue and end.
    bool closing = false;
    platform::UniqueFd closed;
    std::condition_variable idle;
    // Workers answering an exchange (or about to).
    std::atomic<std::size_t> busy{0};
    // Connections open at once: being read, queued or answered.
    std::atomic<std::size_t> open{0};
    // Set by the first thread that meets the stop (under `reserve_mutex`).
    std::atomic<bool> stopping{false};
    std::atomic<Clock::rep> drain_until{0};

    // The epoll set of each worker, then of each reader.
    std::vector<platform::UniqueFd> polls;
    int listen_fd = -1;
    FixedAnswers fixed;

    // A descriptor held back so that, with every other one in use, a
    // connection can still be taken and told so rather than left waiting
    // while the listening socket wakes every thread again and again. With
    // not even that one, no set watches the listening socket (`paused`)
    // until a descriptor is free again.
    std::mutex reserve_mutex;
    platform::UniqueFd reserve;
    std::atomic<bool> paused{false};

    // Each thread first gets the memory it works in and keeps a little of it
    // for its life: the allocator gives every thread a region of its own, and
    // a thread that could not have one would fail every request it took. The
    // start waits for every thread's word, then lets them all go, or none.
    std::mutex start_mutex;
    std::condition_variable start_changed;
    std::size_t arrived = 0, without_memory = 0;
    enum class Start { Waiting, Go, Abandoned } start = Start::Waiting;
    // True when the thread is to serve.
    bool arrive(std::unique_ptr<char[]>& kept) {
        bool had = true;
        try {
            kept = std::make_unique<char[]>(1024);
        } catch (const std::bad_alloc&) {
            had = false;
        }
        std::unique_lock<std::mutex> lock(start_mutex);
        ++arrived;
        if (!had) ++without_memory;
        start_changed.notify_all();
        start_changed.wait(lock, [&] { return start != Start::Waiting; });
        return start == Start::Go;
    }
    void let_go(Start how) {
        std::lock_guard<std::mutex> lock(start_mutex);
        start = how;
        start_changed.notify_all();
    }

    // The connection each worker answers, for cutting it at the end of the drain.
    struct Answering {
        std::mutex mutex;
        int fd = -1;
    };
    std::vector<std::unique_ptr<Answering>> answering;
    std::vector<std::unique_ptr<Inbox>> inboxes;
    std::atomic<std::size_t> next_inbox{0};

    // Lines in the queue, as a hint that spares the idle check a system call.
    std::atomic<std::size_t> lines{0};

    // Counted out before the close: a client that saw the end and connects
    // again is not told the service is full of its own last connection.
    void close_connection(int fd) {
        open.fetch_sub(1, std::memory_order_relaxed);
        ::close(fd);
        if (paused.load()) resume_accepting();
    }

    // A connection taken but not kept, for want of memory: told so, closed.
    void turn_away_untaken(int fd) {
        send_at_once(fd, fixed.untaken);
        close_connection(fd);
        platform::out_of_memory_answered();
    }

    // A connection no thread could be woken for: told so, closed.
    void turn_away_unwoken(int fd, std::string_view line) {
        answer_busy(fd, kWakeRefused, fixed.unwoken, line);
        close_connection(fd);
    }

    void enqueue(Job job) {
        const int fd = job.fd;
        try {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(job));
        } catch (const std::bad_alloc&) {
            turn_away_untaken(fd);
            return;
        }
        lines.fetch_add(1);
        if (signal_event(queued.get())) return;
        // The queue holds one line more than the workers were told of: the
        // newest is taken back and answered, never left waiting for a wake.
        std::optional<Job> back;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.empty()) return;
            back = std::move(queue.back());
            queue.pop_back();
            lines.fetch_sub(1);
        }
        turn_away_unwoken(back->fd, back->line);
    }

    // Workers between an accept and handing its connection on.
    std::atomic<std::size_t> accepting{0};
    void accepted() {
        // After a stop the readers wait for the last hand-over.
        if (accepting.fetch_sub(1) == 1 && stopping.load())
            for (auto& inbox : inboxes) signal_event(inbox->wake.get());
    }

    // A worker is done with what it had in hand; the drain waits for the last.
    void done() {
        if (busy.fetch_sub(1) != 1) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (closing) idle.notify_all();
    }

    // A queued line, taken with its worker counted busy.
    std::optional<Job> take_queued() {
        if (lines.load() == 0) return std::nullopt;
        std::uint64_t one;
        if (::read(queued.get(), &one, sizeof one) != sizeof one) return std::nullopt;
        std::lock_guard<std::mutex> lock(mutex);
        // Lines cut at the end of the drain leave their counts behind.
        if (queue.empty()) return std::nullopt;
        Job job = std::move(queue.front());
        queue.pop_front();
        lines.fetch_sub(1);
        busy.fetch_add(1);
        return job;
    }

    void hand_to_reader(Inbox::Handed h) {
        Inbox& inbox = *inboxes[next_inbox.fetch_add(1, std::memory_order_relaxed) % inboxes.size()];
        const int fd = h.fd;
        bool handed = false, no_memory = false;
        {
            std::lock_guard<std::mutex> lock(inbox.mutex);
            if (!inbox.closed) {
                try {
                    inbox.connections.push_back(std::move(h));
                    handed = true;
                } catch (const std::bad_alloc&) {
                    no_memory = true;
                }
            }
        }
        if (!handed) {
            if (no_memory) turn_away_untaken(fd);
            else close_connection(fd);
            return;
        }
        if (signal_event(inbox.wake.get())) return;
        // Its reader was not woken: taken back and answered, unless the
        // reader took it up meanwhile.
        {
            std::lock_guard<std::mutex> lock(inbox.mutex);
            auto it = std::find_if(inbox.connections.begin(), inbox.connections.end(),
                                   [&](const Inbox::Handed& c) { return c.fd == fd; });
            if (it == inbox.connections.end()) return;
            inbox.connections.erase(it);
        }
        turn_away_unwoken(fd, {});
    }

    // The sets that watch the listening socket: every one, unless accepting
    // is paused or the stop has begun.
    void pause_accepting_locked() {
        if (paused.load() || stopping.load()) return;
        paused.store(true);
        for (auto& set : polls) unwatch(set.get(), listen_fd);
        // The readers look for a free descriptor from now on.
        for (auto& inbox : inboxes) signal_event(inbox->wake.get());
        std::fprintf(stderr,
                     "VANDR_CONTROL_PLANE_ACCEPT_PAUSED: no file descriptor is free, not even the one held in "
                     "reserve; new connections wait until one is\n");
    }
    void resume_accepting() {
        std::lock_guard<std::mutex> lock(reserve_mutex);
        if (!paused.load() || stopping.load()) return;
        if (!reserve.valid()) reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!reserve.valid()) return;
        std::size_t watching = 0;
        for (auto& set : polls) watching += watch(set.get(), listen_fd, EPOLLIN | EPOLLEXCLUSIVE) ? 1 : 0;
        if (watching == 0) return;
        paused.store(false);
        std::fprintf(stderr, "VANDR_CONTROL_PLANE_ACCEPT_RESUMED: a file descriptor is free again\n");
    }

    // Out of descriptors: the connection first in the backlog is taken on the
    // reserve, told the service is busy, and closed, and the reserve is taken
    // back. True when one was turned away (the backlog may hold more).
    bool turn_away_on_reserve() {
        std::lock_guard<std::mutex> lock(reserve_mutex);
        if (stopping.load()) return false;
        if (!reserve.valid()) {
            pause_accepting_locked();
            return false;
        }
        reserve.reset();
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            answer_busy(fd, kOutOfDescriptors, fixed.out_of_descriptors);
            ::close(fd);
        }
        reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!reserve.valid()) pause_accepting_locked();
        return fd >= 0 && reserve.valid();
    }
};

namespace {

// A set-up step that failed, for the start's refusal.
ControlPlaneError setup_failure(std::string_view what, int err) {
    std::string detail = "could not make " + std::string(what) + ": " + std::strerror(err);
    if (rlimit files{}; (err == EMFILE || err == ENFILE) && ::getrlimit(RLIMIT_NOFILE, &files) == 0)
        detail += " (the limit on open files is " + std::to_string(files.rlim_cur) + ")";
    return ControlPlaneError(ControlPlaneError::Kind::Runtime, std::move(detail));
}

}  // namespace

// The state root and the socket's path lead, as the start ends, to the
// folder the store holds and to the socket bound: where either was moved or
// exchanged while the service started, the start is refused and says so (a
// client would find no service there). Nothing of what stands at those
// paths now was read or changed: everything went through the folders held,
// the bind too.
std::expected<void, ControlPlaneError> ControlPlaneService::still_where_named(const ControlPlaneService& service,
                                                                            const fs::path& state_root) {
    struct stat held {}, named {};
    const bool root_held = service.control_plane_.read_store([&](const storage::CanonicalStore& store) {
        return ::fstat(store.root_descriptor(), &held) == 0;
    });
    if (root_held && (::stat(state_root.c_str(), &named) != 0 || !same_file(held, named)))
        return std::unexpected(
            folder_exchanged("the state root", state_root, service.state_root_made_));
    if (::lstat(service.socket_path_.c_str(), &named) != 0 || named.st_dev != service.socket_dev_ ||
        named.st_ino != service.socket_ino_)
        return std::unexpected(
            folder_exchanged("the socket's folder", service.socket_path_.parent_path(), service.socket_dir_made_));
    return {};
}

ControlPlaneService::ControlPlaneService(ControlPlane cp, ServiceLimits limits)
    : control_plane_(std::move(cp)), limits_(limits) {}

std::expected<std::unique_ptr<ControlPlaneService>, ControlPlaneError> ControlPlaneService::start(
    domain::ControlPlaneConfig config, ServiceLimits limits) {
    // What fails for want of memory or a thread fails the start, which then
    // leaves nothing behind: the service is dropped on the way out.
    try {
        fs::path socket_path = config.socket_path;
        if (!socket_path.is_absolute())
            return std::unexpected(ControlPlaneError::invalid_request("control-plane socket path must be absolute"));
        const auto address = ipc::unix_socket_address(socket_path);
        if (!address)
            return std::unexpected(ControlPlaneError::invalid_request(
                "control-plane socket path too long: " + socket_path.string() + " (" +
                ipc::socket_path_too_long(socket_path) +
                "); name a shorter one with --socket (the state root may stay where it is)"));
        const sockaddr_un& addr = *address;
        if (limits.workers == 0) limits.workers = 1;
        if (limits.readers == 0) limits.readers = 1;
        if (limits.max_connections < limits.workers) limits.max_connections = limits.workers;

        // Everything that can refuse the start is looked at before anything
        // is made: the store's folders first, so that a second service on the
        // same store stops at its lease, then the socket's.
        const fs::path state_root = config.state_root;
        auto looked = storage::CanonicalStore::look_at(state_root);
        if (!looked) return std::unexpected(with_way_on_when_busy(looked.error(), state_root));
        // Nothing stood there: the store makes it.
        const bool root_made = !looked->held.has_value();
        if (auto r = check_socket_directory(socket_path.parent_path(), state_root); !r) return std::unexpected(r.error());
        if (auto r = check_socket_path(socket_path, addr); !r) return std::unexpected(r.error());
        // The store opens in the folder looked at, whatever the path leads to by now.
        auto cp = ControlPlane::open_resident(std::move(config), std::move(*looked));
        if (!cp) return std::unexpected(with_way_on_when_busy(cp.error(), state_root));
        std::unique_ptr<ControlPlaneService> service(new ControlPlaneService(std::move(*cp), limits));
        service->state_root_made_ = root_made;

        // From here on the socket's folder is the one held: a folder put at
        // its path since is never cleared, written or changed.
        fs::path socket_dir_made_in;
        auto held = hold_socket_directory(socket_path.parent_path(), state_root, service->control_plane_,
                                          &socket_dir_made_in);
        if (!held) return std::unexpected(held.error());
        service->socket_dir_made_ = !socket_dir_made_in.empty();
        service->socket_dir_ = std::move(*held);
        service->socket_name_ = socket_path.filename().string();
        const auto& dir = service->socket_dir_;
        const std::string& name = service->socket_name_;
        auto lock = take_socket_lock(dir, name, socket_path);
        if (!lock) return std::unexpected(lock.error());
        service->socket_lock_ = std::move(lock->fd);
        service->socket_lock_dev_ = lock->file.st_dev;
        service->socket_lock_ino_ = lock->file.st_ino;
        if (auto r = clear_stale_socket(dir, name, socket_path); !r) return std::unexpected(r.error());

        if (::pipe2(service->stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
            return std::unexpected(setup_failure("the stop pipe", errno));
        // Non-blocking: accepting until the backlog is empty must never block a reader.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return std::unexpected(setup_failure("the control-plane socket", errno));
        service->listen_fd_ = fd;
        // The socket is made 0600 by its own mode, set before it has a name
        // (the process-wide umask is left alone, and can only narrow it), so
        // no one else reaches it.
        if (::fchmod(fd, 0600) != 0)
            return std::unexpected(step_failed("setting the mode 0600 of the control-plane socket", socket_path, errno));
        auto bound = bind_in(dir, name, socket_path, fd, service->socket_dir_made_);
        if (!bound) return std::unexpected(bound.error());
        const struct stat& st = *bound;
        service->socket_path_ = socket_path;
        service->socket_dev_ = st.st_dev;
        service->socket_ino_ = st.st_ino;
        if (auto refused = socket_entry_refusal(socket_path, st)) return std::unexpected(std::move(*refused));
        if ((st.st_mode & 0777) != 0600 && ::fchmodat(dir.fd.get(), name.c_str(), 0600, 0) != 0)
            return std::unexpected(step_failed("setting the mode 0600 of the control-plane socket", socket_path, errno));
        if (::listen(fd, SOMAXCONN) != 0)
            return std::unexpected(step_failed("listening on the control-plane socket", socket_path, errno));
        if (auto r = still_where_named(*service, state_root); !r) return std::unexpected(r.error());
        if (auto r = service->prepare(); !r) return std::unexpected(r.error());
        return service;
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            ControlPlaneError(ControlPlaneError::Kind::Runtime, "out of memory while the service was starting"));
    } catch (const std::system_error& e) {
        return std::unexpected(ControlPlaneError(ControlPlaneError::Kind::Runtime,
                                                 std::string("the service could not start: ") + e.what()));
    }
}

// Everything that serves the socket, its threads last; a step that fails
// leaves the rest to the destructor.
std::expected<void, ControlPlaneError> ControlPlaneService::prepare() {
    ex_ = std::make_unique<Exchanges>();
    Exchanges& ex = *ex_;
    ex.listen_fd = listen_fd_;
    auto fixed = fixed_answers(limits_.max_connections);
    if (!fixed) return std::unexpected(fixed.error());
    ex.fixed = std::move(*fixed);
    ex.reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!ex.reserve.valid()) return std::unexpected(setup_failure("the descriptor held in reserve", errno));
    ex.queued.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
    if (!ex.queued.valid()) return std::unexpected(setup_failure("the queue's event counter", errno));
    ex.closed.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!ex.closed.valid()) return std::unexpected(setup_failure("the closing event", errno));
    // The workers' epoll sets first: the listening socket wakes its waiters
    // in the order they joined, so the readers accept only while no worker waits.
    for (std::size_t i = 0; i < limits_.workers + limits_.readers; ++i) {
        platform::UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
        if (!epoll.valid()) return std::unexpected(setup_failure("an epoll set", errno));
        const int e = epoll.get();
        ex.polls.push_back(std::move(epoll));
        bool ready = watch(e, stop_pipe_[0], EPOLLIN) && watch(e, listen_fd_, EPOLLIN | EPOLLEXCLUSIVE);
        if (i < limits_.workers) {
            ready = ready && watch(e, ex.closed.get(), EPOLLIN) && watch(e, ex.queued.get(), EPOLLIN | EPOLLEXCLUSIVE);
            ex.answering.push_back(std::make_unique<Exchanges::Answering>());
        } else {
            auto inbox = std::make_unique<Inbox>();
            inbox->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!inbox->wake.valid()) return std::unexpected(setup_failure("a reader's wake event", errno));
            ready = ready && watch(e, inbox->wake.get(), EPOLLIN);
            ex.inboxes.push_back(std::move(inbox));
        }
        if (!ready) return std::unexpected(setup_failure("an epoll set's watch", errno));
    }
    // A connection needs a descriptor beside the reserve: a start that left
    // none could only ever turn every connection away busy.
    if (platform::UniqueFd room(::open("/dev/null", O_RDONLY | O_CLOEXEC)); !room.valid())
        return std::unexpected(setup_failure("the descriptor a connection needs beside the reserve", errno));
    const std::size_t threads = limits_.workers + limits_.readers;
    try {
        for (std::size_t i = 0; i < limits_.workers; ++i)
            workers_.emplace_back([this, i] {
                std::unique_ptr<char[]> kept;
                if (ex_->arrive(kept)) work(i, ex_->polls[i].get());
            });
        for (std::size_t i = 0; i < limits_.readers; ++i)
            readers_.emplace_back([this, i] {
                std::unique_ptr<char[]> kept;
                if (ex_->arrive(kept)) read_connections(*ex_->inboxes[i], ex_->polls[limits_.workers + i].get());
            });
    } catch (const std::system_error& e) {
        ex.let_go(Exchanges::Start::Abandoned);
        return std::unexpected(ControlPlaneError(ControlPlaneError::Kind::Runtime,
                                                 "could not start the service's threads (" +
                                                     std::to_string(workers_.size() + readers_.size()) + " of " +
                                                     std::to_string(threads) + " started): " + e.code().message()));
    }
    std::size_t without_memory;
    {
        std::unique_lock<std::mutex> lock(ex.start_mutex);
        ex.start_changed.wait(lock, [&] { return ex.arrived == threads; });
        without_memory = ex.without_memory;
    }
    if (without_memory > 0) {
        ex.let_go(Exchanges::Start::Abandoned);
        return std::unexpected(ControlPlaneError(
            ControlPlaneError::Kind::Runtime, "out of memory: " + std::to_string(without_memory) + " of the service's " +
                                                  std::to_string(threads) + " threads could not get memory to work in"));
    }
    ex.let_go(Exchanges::Start::Go);
    return {};
}

ControlPlaneService::~ControlPlaneService() {
    if (!workers_.empty() || !readers_.empty()) {
        // The threads end only once told: asked again until it goes through.
        while (!stop()) std::this_thread::sleep_for(std::chrono::milliseconds(kPausedLookMs));
        serve();
    }
    remove_socket();
    release_socket_lock();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    for (int p : stop_pipe_)
        if (p >= 0) ::close(p);
}

void ControlPlaneService::remove_socket() {
    if (socket_path_.empty()) return;
    // Only the socket this service bound, in the folder it bound it in:
    // never a file put there since, nor one in a folder put at its path.
    struct stat st {};
    const char* name = socket_name_.c_str();
    if (::fstatat(socket_dir_.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_dev == socket_dev_ && st.st_ino == socket_ino_)
        ::unlinkat(socket_dir_.fd.get(), name, 0);
    socket_path_.clear();
}

void ControlPlaneService::release_socket_lock() {
    if (!socket_lock_.valid()) return;
    // Removed while still held, and only where the name is still this lock:
    // a start that opened it meanwhile finds, once it holds it, that it is
    // gone, and takes the one then at the name.
    const std::string lock_name = ipc::socket_lock_name(socket_name_);
    struct stat st {};
    if (::fstatat(socket_dir_.fd.get(), lock_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == socket_lock_dev_ && st.st_ino == socket_lock_ino_)
        ::unlinkat(socket_dir_.fd.get(), lock_name.c_str(), 0);
    socket_lock_.reset();
}

bool ControlPlaneService::stop() {
    const char byte = 1;
    return write_wake(stop_pipe_[1], &byte, 1);
}

// Accepts one connection of the backlog, or answers -1 when there is none
// (or none can be taken now). Over the cap a connection is told the service
// is busy and closed at once, instead of waiting for ever or being reset;
// so is one that finds no descriptor free.
int ControlPlaneService::accept_connection() {
    Exchanges& ex = *ex_;
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) {
                if (ex.turn_away_on_reserve()) continue;
                return -1;
            }
            // The kernel is short of memory for the connection: waited out
            // rather than asked again at once.
            if (errno == ENOBUFS || errno == ENOMEM) {
                std::lock_guard<std::mutex> lock(ex.reserve_mutex);
                ex.pause_accepting_locked();
            }
            return -1;
        }
        if (ex.open.fetch_add(1, std::memory_order_relaxed) < limits_.max_connections) return fd;
        answer_busy(fd, ex.fixed.full_message, ex.fixed.full);
        ex.open.fetch_sub(1, std::memory_order_relaxed);
        ::close(fd);
    }
}

void ControlPlaneService::begin_stop() {
    Exchanges& ex = *ex_;
    {
        // The drain's end is set before any thread can see the stop: one that
        // saw it first would take the drain as over and drop what it has in hand.
        std::lock_guard<std::mutex> lock(ex.reserve_mutex);
        if (ex.stopping.load()) return;
        ex.drain_until.store((Clock::now() + limits_.drain_timeout).time_since_epoch().count());
        ex.stopping.store(true);
    }
    // No new connections: the path goes and the socket refuses; the lock
    // after it, so that a start beside finds no socket once it holds it.
    remove_socket();
    release_socket_lock();
    ::shutdown(listen_fd_, SHUT_RDWR);
}

// One wait of a worker's or reader's epoll set: the number of events, 0 when
// interrupted, -1 when the wait failed (the stop then begun). The stop
// request is acted on here (its event left with fd -1): the stop begun, the
// stop pipe and the listening socket no longer watched in this set.
int ControlPlaneService::wait_events(int epoll, epoll_event* events, int max, int timeout_ms, bool& stopping) {
    const int n = ::epoll_wait(epoll, events, max, timeout_ms);
    if (n < 0) {
        if (errno == EINTR) return 0;
        std::fprintf(stderr, "VANDR_CONTROL_PLANE_POLL_FAILED: %s\n", std::strerror(errno));
        begin_stop();
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd != stop_pipe_[0]) continue;
        events[i].data.fd = -1;
        stopping = true;
        begin_stop();
        unwatch(epoll, stop_pipe_[0]);
        unwatch(epoll, listen_fd_);
    }
    return n;
}

void ControlPlaneService::answer(std::size_t worker, Job job) {
    Exchanges& ex = *ex_;
    auto& slot = *ex.answering[worker];
    const int fd = job.fd;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.fd = fd;
    }
    handle(std::move(job));
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.fd = -1;
        ex.close_connection(fd);
    }
    // Answered, also when its memory ran out.
    platform::out_of_memory_answered();
    ex.done();
}

void ControlPlaneService::work(std::size_t worker, int epoll) {
    Exchanges& ex = *ex_;
    epoll_event events[8];
    bool stopping = false;
    for (;;) {
        while (auto job = ex.take_queued()) answer(worker, std::move(*job));
        {
            std::lock_guard<std::mutex> lock(ex.mutex);
            if (ex.closing && ex.queue.empty()) return;
        }
        const int n = wait_events(epoll, events, 8, stopping ? kPausedLookMs : -1, stopping);
        if (n < 0) return;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd != listen_fd_ || stopping) continue;
            // Counted from before the accept: a drain never misses an
            // exchange this worker has in hand, and no reader ends while a
            // line still coming may be on its way to it.
            ex.busy.fetch_add(1);
            ex.accepting.fetch_add(1);
            const int c = ex.stopping.load() ? -1 : accept_connection();
            if (c >= 0) {
                const auto deadline = Clock::now() + limits_.io_timeout;
                std::string line;
                bool complete = false;
                switch (read_available(c, line, complete)) {
                    case ReadState::Done:
                        ex.accepted();
                        answer(worker, Job{c, std::move(line), complete});
                        continue;
                    case ReadState::Drop: ex.close_connection(c); break;
                    case ReadState::More: ex.hand_to_reader({c, std::move(line), deadline}); break;
                    case ReadState::NoMemory: ex.turn_away_untaken(c); break;
                }
            }
            ex.accepted();
            ex.done();
        }
    }
}

// One reader: collects request lines under their deadline (the whole line
// within the time-out from the connection), keeping the connections it waits
// on in its own epoll set, and queues each complete line for the workers.
void ControlPlaneService::read_connections(Inbox& inbox, int epoll) {
    Exchanges& ex = *ex_;
    // A connection still sending its line, by descriptor, in a list ordered
    // by deadline (the whole line is due the time-out after the accept).
    struct Pending {
        std::string line;
        Clock::time_point deadline;
        int prev = -1, next = -1;
        bool open = false;
    };
    std::vector<Pending> conns;
    int head = -1, tail = -1;
    std::size_t pending = 0;
    const auto at = [&](int fd) -> Pending& { return conns[static_cast<std::size_t>(fd)]; };

    const auto add = [&](int fd, std::string line, Clock::time_point deadline) {
        try {
            if (static_cast<std::size_t>(fd) >= conns.size()) conns.resize(static_cast<std::size_t>(fd) + 1);
        } catch (const std::bad_alloc&) {
            ex.turn_away_untaken(fd);
            return;
        }
        if (!watch(epoll, fd, EPOLLIN | EPOLLRDHUP)) {
            ex.close_connection(fd);
            return;
        }
        Pending& p = at(fd);
        p.line = std::move(line);
        p.deadline = deadline;
        p.open = true;
        // Behind the last one due no later: accepted here that is the tail;
        // one a worker accepted a moment ago may go a little further in.
        int before = tail;
        while (before >= 0 && at(before).deadline > deadline) before = at(before).prev;
        p.prev = before;
        p.next = before >= 0 ? at(before).next : head;
        (p.next >= 0 ? at(p.next).prev : tail) = fd;
        (before >= 0 ? at(before).next : head) = fd;
        ++pending;
    };
    // Lets go of a connection: handed to the workers, or dropped (told it
    // was turned away when its line could not be kept).
    const auto release = [&](int fd, ReadState why) {
        Pending& p = at(fd);
        (p.prev >= 0 ? at(p.prev).next : head) = p.next;
        (p.next >= 0 ? at(p.next).prev : tail) = p.prev;
        unwatch(epoll, fd);
        p.open = false;
        p.prev = p.next = -1;
        --pending;
        if (why == ReadState::Done) return;
        p.line = std::string();
        if (why == ReadState::NoMemory) ex.turn_away_untaken(fd);
        else ex.close_connection(fd);
    };
    // Reads what arrived; a complete line goes to the workers.
    const auto take = [&](int fd, std::string& line) {
        bool complete = false;
        const ReadState s = read_available(fd, line, complete);
        if (s == ReadState::Done) ex.enqueue(Job{fd, std::move(line), complete});
        return s;
    };
    const auto take_handed = [&] {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(inbox.wake.get(), &count, sizeof count);
        std::vector<Inbox::Handed> handed;
        {
            std::lock_guard<std::mutex> lock(inbox.mutex);
            handed.swap(inbox.connections);
        }
        for (auto& h : handed) add(h.fd, std::move(h.line), h.deadline);
    };

    bool stopping = false;
    epoll_event events[64];
    for (;;) {
        const auto now = Clock::now();
        const Clock::time_point drain_until{Clock::duration(ex.drain_until.load())};
        // Past their deadline (or the drain time): dropped without an answer.
        while (head >= 0 && (at(head).deadline <= now || (stopping && now >= drain_until)))
            release(head, ReadState::Drop);
        if (stopping && (now >= drain_until || (pending == 0 && ex.accepting.load() == 0))) break;
        int wait_ms = -1;
        const auto bound = [&](Clock::time_point t) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
            if (wait_ms < 0 || left < wait_ms) wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
        };
        if (head >= 0) bound(at(head).deadline);
        if (stopping) bound(std::min(drain_until, now + std::chrono::milliseconds(kPausedLookMs)));
        // Accepting paused: a descriptor freed by anything but a connection
        // is noticed here.
        if (ex.paused.load()) bound(now + std::chrono::milliseconds(kPausedLookMs));
        const int n = wait_events(epoll, events, 64, wait_ms, stopping);
        if (n < 0) break;
        if (ex.paused.load()) ex.resume_accepting();
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd < 0) {
                continue;  // the stop, acted on
            } else if (fd == inbox.wake.get()) {
                take_handed();
            } else if (fd == listen_fd_) {
                if (stopping || ex.stopping.load()) continue;
                // Woken here only while every worker is busy: a batch, the
                // other readers take the rest.
                for (int k = 0; k < 32; ++k) {
                    const int c = accept_connection();
                    if (c < 0) break;
                    std::string line;
                    const ReadState s = take(c, line);
                    if (s == ReadState::More) add(c, std::move(line), Clock::now() + limits_.io_timeout);
                    if (s == ReadState::Drop) ex.close_connection(c);
                    if (s == ReadState::NoMemory) ex.turn_away_untaken(c);
                }
            } else if (static_cast<std::size_t>(fd) < conns.size() && at(fd).open) {
                std::string line = std::move(at(fd).line);
                const ReadState s = take(fd, line);
                if (s == ReadState::More) at(fd).line = std::move(line);
                else release(fd, s);
            }
        }
    }
    // Lines still not complete are dropped, and so are those handed over from now on.
    {
        std::lock_guard<std::mutex> lock(inbox.mutex);
        inbox.closed = true;
    }
    take_handed();
    while (head >= 0) release(head, ReadState::Drop);
}

void ControlPlaneService::serve() {
    if (!ex_ || (workers_.empty() && readers_.empty())) return;
    Exchanges& ex = *ex_;
    for (auto& r : readers_) r.join();
    readers_.clear();
    // Started without its readers (a start that failed): the stop is begun
    // here, and no worker is left between an accept and its hand-over.
    begin_stop();
    while (ex.accepting.load() != 0) std::this_thread::yield();
    ::close(listen_fd_);
    listen_fd_ = -1;

    // The exchanges queued or under way get what is left of the drain time,
    // then their connections are cut. A commit under way is never cut: the
    // stop waits for it, and says so.
    const Clock::time_point drain_until{Clock::duration(ex.drain_until.load())};
    bool drained;
    {
        std::unique_lock<std::mutex> lock(ex.mutex);
        ex.closing = true;
        signal_event(ex.closed.get());
        const std::size_t under_way = ex.queue.size() + ex.busy.load();
        if (under_way > 0) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(std::max(drain_until - Clock::now(), Clock::duration(0)));
            std::fprintf(stderr,
                         "VANDR_CONTROL_PLANE_STOPPING: waiting up to %lld s for %zu exchanges under way (%zu of "
                         "them writing the store) before the rest are cut\n",
                         static_cast<long long>(left.count()), under_way, control_plane_.commits_under_way());
        }
        drained = ex.idle.wait_until(lock, std::max(drain_until, Clock::now()),
                                     [&] { return ex.queue.empty() && ex.busy.load() == 0; });
        if (!drained) {
            std::fprintf(stderr, "VANDR_CONTROL_PLANE_DRAIN_TIMED_OUT: %zu exchanges cut\n",
                         ex.queue.size() + ex.busy.load());
            for (auto& job : ex.queue) ex.close_connection(job.fd);
            ex.queue.clear();
            control_plane_.begin_stopping();
        }
    }
    // Waits for room or for the rest of a request end at once.
    if (!drained) {
        for (auto& slot : ex.answering) {
            std::lock_guard<std::mutex> lock(slot->mutex);
            if (slot->fd >= 0) ::shutdown(slot->fd, SHUT_RDWR);
        }
        if (const std::size_t writing = control_plane_.commits_under_way(); writing > 0)
            std::fprintf(stderr,
                         "VANDR_CONTROL_PLANE_STOPPING: waiting for %zu commits under way to finish writing the "
                         "store before it is released\n",
                         writing);
    }
    for (auto& w : workers_) w.join();
    workers_.clear();
}

void ControlPlaneService::handle(Job job) const {
    const int fd = job.fd;
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0) return;
    SeenId seen;
    std::optional<std::string> text;
    try {
        ControlPlaneResponse response = answer_line(control_plane_, Peer{cred.pid, cred.uid}, job.line, &seen);
        auto written = ipc::write_control_plane_response(response);
        if (!written || written->size() + 1 > MAX_CONTROL_PLANE_MESSAGE_BYTES) {
            auto fallback = failure(response.request_id, CODE_REQUEST_FAILED,
                                    written ? "response exceeds maximum size" : written.error().to_string());
            written = ipc::write_control_plane_response(fallback);
            if (!written) return;
        }
        written->push_back('\n');
        text = std::move(*written);
    } catch (const std::bad_alloc&) {
        // No memory even for the answer: the one made at the start, under
        // the request's id once it was read.
        const FixedAnswers& fixed = ex_->fixed;
        if (seen.size == 0) {
            write_all(fd, fixed.untaken, limits_.io_timeout);
        } else if (write_all(fd, fixed.unfinished_before, limits_.io_timeout) &&
                   write_all(fd, seen.view(), limits_.io_timeout)) {
            write_all(fd, fixed.unfinished_after, limits_.io_timeout);
        }
        return;
    }
    if (!write_all(fd, *text, limits_.io_timeout)) return;
    // The rest of an oversized request is read and dropped, so that closing
    // does not reset the connection before the client has read the answer.
    if (!job.complete && job.line.size() > MAX_CONTROL_PLANE_MESSAGE_BYTES) {
        ::shutdown(fd, SHUT_WR);
        char buf[8192];
        std::size_t dropped = 0;
        const auto until = Clock::now() + limits_.io_timeout;
        while (dropped < 16 * MAX_CONTROL_PLANE_MESSAGE_BYTES) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN, until)) continue;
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

// Memory that cannot be had outside a request (the options, the start) ends
// the program as run_program ends a run out of memory.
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
        auto d = domain::ControlPlaneConfig::user_default_or(
            "give the state root with --state-root ABSOLUTE_DIR (its socket goes in it unless --socket names another)");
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
    // It serves without them, and says so now rather than at the first review.
    if (!config.portable_runtime_store_path)
        std::fprintf(stderr, "VANDR_CONTROL_PLANE_BINDINGS_UNREAD: a source review finds no model bound: %s\n",
                     no_portable_runtime_store().c_str());

    // Room for the connection cap: the soft limit on open files up to the hard one.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // The stop signals are taken by one thread; every other thread blocks
    // them. A hang-up (the terminal closing) stops the service as TERM and
    // INT do.
    const sigset_t stop_signals = platform::hold_stop_signals();

    // Started before the service, so that a start that cannot have it makes
    // no socket; a stop asked for while the store opens is kept for then.
    std::mutex stop_mutex;
    ControlPlaneService* serving = nullptr;
    bool stop_asked = false, ending = false;
    // A stop the service's threads could not be told of is said, and the
    // next signal asks again.
    const auto pass_stop = [&] {
        if (serving->stop()) return true;
        std::fputs("VANDR_CONTROL_PLANE_STOP_REFUSED: the stop could not be passed to the service's threads (the "
                   "write that wakes them was refused); send the signal again\n",
                   stderr);
        return false;
    };
    std::thread signal_thread;
    try {
        signal_thread = std::thread([&] {
            for (;;) {
                int sig = 0;
                while (sigwait(&stop_signals, &sig) != 0) {
                }
                std::lock_guard<std::mutex> lock(stop_mutex);
                if (ending) return;
                stop_asked = true;
                if (serving != nullptr && pass_stop()) return;
            }
        });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "VANDR_CONTROL_PLANE_START_FAILED: runtime failure: could not start the signal thread: %s\n",
                     e.code().message().c_str());
        return 1;
    }
    const auto end_signal_thread = [&] {
        // Woken if it still waits (a stop that came from elsewhere).
        {
            std::lock_guard<std::mutex> lock(stop_mutex);
            ending = true;
        }
        pthread_kill(signal_thread.native_handle(), SIGTERM);
        signal_thread.join();
    };

    // The store's records are many and small, and a start replays them all.
    platform::prefer_huge_pages_for_the_heap();
    const std::string state_text = config.state_root.string();
    auto service = ControlPlaneService::start(std::move(config));
    if (!service) {
        std::fprintf(stderr, "VANDR_CONTROL_PLANE_START_FAILED: %s\n", service.error().to_string().c_str());
        end_signal_thread();
        return 1;
    }
    // Taken before a stop can reach the service, whose stop clears it.
    const std::string socket_text = (*service)->socket_path().string();
    {
        std::lock_guard<std::mutex> lock(stop_mutex);
        serving = service->get();
        if (stop_asked) (void)pass_stop();
    }
    std::fprintf(stderr, "VANDR_CONTROL_PLANE_LISTENING socket=%s state_root=%s\n", socket_text.c_str(),
                 state_text.c_str());
    (*service)->serve();
    bool stopped_as_asked;
    {
        std::lock_guard<std::mutex> lock(stop_mutex);
        serving = nullptr;
        stopped_as_asked = stop_asked;
    }
    end_signal_thread();
    service->reset();
    std::fprintf(stderr, "VANDR_CONTROL_PLANE_STOPPED\n");
    // Ended on its own only when polling failed, which it has said.
    return stopped_as_asked ? 0 : 1;
}

platform::ProgramEnd control_plane_program_end() {
    return {1, [](std::string_view why) { return "VANDR_CONTROL_PLANE_FAILED: " + std::string(why) + "\n"; }};
}

}  // namespace headless::service
