// The in-process control plane: one canonical store with the compiled-in
// registries. Every opening first interrupts the executions that the previous
// holder of the store left running, so that none is left looking alive.
// Commands that change state take the store; reads are answered from the
// snapshot the last of them left, and never wait for the one under way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/appliance_bootstrap/presence_lock.hpp"
#include "headless/domain/config.hpp"
#include "headless/domain/error.hpp"
#include "headless/registry/bundle.hpp"
#include "headless/service/invocation/records.hpp"
#include "headless/storage/store.hpp"
#include "platform/contract/store_folder.hpp"
#include "platform/path_at.hpp"

namespace headless::service {

// Sessions opened and held in memory: a session reaches the ledger with the
// first command that changes state under it, so that reading work appends
// nothing. Each is kept until it expires, recorded or not, so that a read
// answered from a snapshot published before its recording still finds it.
class HeldSessions {
public:
    using Session = invocation::LocalOperationSession;
    // Keeps `session` and drops those expired at `now`.
    void hold(Session session, std::uint64_t now);
    // The session held under this id; null when there is none.
    std::shared_ptr<const Session> find(std::string_view session_id) const;
    // The same, but null too once the session is recorded.
    std::shared_ptr<const Session> unrecorded(std::string_view session_id) const;
    void mark_recorded(std::string_view session_id);

private:
    struct Held {
        std::shared_ptr<const Session> session;
        bool recorded = false;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Held, std::less<>> sessions_;
};

inline constexpr std::string_view RECOVERY_AMBIGUOUS_PROVIDER_EXECUTION =
    "AMBIGUOUS_PROVIDER_EXECUTION_REQUIRES_RECONCILIATION";
inline constexpr std::string_view RECOVERY_PROCESS_ABSENT = "PROCESS_ABSENT_EXECUTION_INTERRUPTED";
// Why a store takes no writes after a command was cut off while it held it.
inline constexpr std::string_view kStoreInterrupted = "CANONICAL_STORE_INTERRUPTED";

// Whether the null signal reaches the process; ids beyond a signed 32-bit
// process id count as absent.
bool process_is_present(std::uint32_t process_id);

class ControlPlane {
    struct Shared;

public:
    using Error = domain::ControlPlaneError;
    template <class T>
    using Result = std::expected<T, Error>;

    // Exclusive use of the store: its mutex and the writer lease together.
    // Released in reverse order when dropped.
    class StoreGuard {
    public:
        StoreGuard(StoreGuard&& o) noexcept
            : lock_(std::move(o.lock_)),
              shared_(std::exchange(o.shared_, nullptr)),
              lease_(std::move(o.lease_)),
              exceptions_(o.exceptions_) {
            o.lease_.reset();
        }
        StoreGuard& operator=(StoreGuard&&) = delete;
        ~StoreGuard();
        storage::CanonicalStore& store();

    private:
        friend class ControlPlane;
        StoreGuard(std::unique_lock<std::mutex> lock, Shared* shared, std::optional<storage::CanonicalWriterLease> lease);
        std::unique_lock<std::mutex> lock_;
        Shared* shared_;
        std::optional<storage::CanonicalWriterLease> lease_;
        // Exceptions in flight when it was taken: one more when it is dropped
        // cut a command off while it held the store.
        int exceptions_ = 0;
    };

    // Opens the store and reconciles it; the lease is held only inside guards.
    static Result<ControlPlane> open(domain::ControlPlaneConfig config);
    // The same, but the writer lease is taken before reconciling and held for
    // the control plane's whole life: no other process can write meanwhile.
    static Result<ControlPlane> open_resident(domain::ControlPlaneConfig config);
    // The same on the state root as its look found it (CanonicalStore::look_at),
    // for a start that looked at it before it made anything else.
    static Result<ControlPlane> open_resident(domain::ControlPlaneConfig config, storage::LookedAtRoot root);

    // Number of executions interrupted.
    Result<std::size_t> reconcile_after_restart() const;
    // Records the interruption of one execution left starting or running, as
    // a restart does: its call in flight becomes ambiguous, its work
    // EXECUTION_INTERRUPTED.
    static Result<void> interrupt_execution(storage::CanonicalStore& store, domain::ExecutionProjection execution);

    // A call that ended while its outcome could not be recorded (the disk
    // full, say): its execution is interrupted at once, or else before the
    // store's next use, so that its work never waits for a restart.
    struct StrandedCall {
        std::string execution_id;
        std::string call_id;
        bool provider_call_performed = false;
        friend bool operator==(const StrandedCall&, const StrandedCall&) = default;
    };
    Result<void> interrupt_stranded_call(storage::CanonicalStore& store, const StrandedCall& call) const;
    // The same for the work's current execution when a command that ran it
    // in this process was cut off by a write the store refused: left
    // starting or running, it is interrupted now or before the store's next
    // use, as a restart would.
    Result<void> interrupt_if_left_running(storage::CanonicalStore& store, const std::string& work_id) const;

    const domain::ControlPlaneConfig& config() const { return *config_; }
    const registry::HeadlessRegistryBundle& registries() const { return *registries_; }
    // `relative` under the state root, reached through the root's folder the
    // store holds (never its path again), named as the state root's path.
    platform::PathAt in_state_root(const std::filesystem::path& relative) const { return root_->at(relative); }
    std::mutex& invocation_gate() const { return *invocation_gate_; }
    // Set once the service is cutting the exchanges still under way: a
    // provider call in flight is then abandoned, left for reconciliation.
    const std::atomic<bool>& stopping() const { return *stopping_; }
    void begin_stopping() const { stopping_->store(true); }

    // The store, exclusively; what changed under the guard is published to
    // reads when it is dropped, before the command answers.
    Result<StoreGuard> lock_store() const;
    // The store itself under its mutex, without the writer lease (a resident
    // control plane holds it anyway and records stranded calls first). It
    // waits for the command under way: the service's reads use read_committed.
    template <class F>
    auto read_store(F&& f) const {
        std::lock_guard<std::mutex> lock(shared_mutex());
        if (resident_with_stranded_calls()) retry_stranded_calls_here(shared_store());
        return f(static_cast<const storage::CanonicalStore&>(shared_store()));
    }

    // The snapshot the last change of the store left: every event in it is
    // durable, and it never changes. Never waits for the store.
    std::shared_ptr<const storage::CanonicalSnapshot> committed() const;
    // `f` on the committed snapshot. Calls stranded while their outcome could
    // not be recorded are recorded first when the store is free; when it is
    // not, its holder records them before anything else.
    template <class F>
    auto read_committed(F&& f) const {
        record_stranded_calls_if_free();
        const std::shared_ptr<const storage::CanonicalSnapshot> snapshot = committed();
        return f(*snapshot);
    }
    HeldSessions& held_sessions() const;
    // Why the store takes no writes now, if it does not: what the last use
    // of the store found, else what a look at its files finds. Never waits
    // for the store.
    std::optional<storage::WriteRefusal> write_refusal() const;
    // Whether this control plane holds the writer lease outside its guards
    // too, as the resident one does for its whole life.
    bool writer_lease_active() const;
    // Commands that hold the store now or wait for it.
    std::size_t commits_under_way() const;

private:
    ControlPlane() = default;
    bool resident_with_stranded_calls() const;
    void record_stranded_calls_if_free() const;
    // Under the store's mutex, with the writer lease.
    void retry_stranded_calls(storage::CanonicalStore& store) const;
    // The same outside a guard.
    void retry_stranded_calls_here(storage::CanonicalStore& store) const;
    // `guarded` once a guard was made: from then on it counts itself out.
    Result<StoreGuard> take_store(bool& guarded) const;
    static Result<ControlPlane> open_with(domain::ControlPlaneConfig config, bool resident,
                                          std::optional<storage::LookedAtRoot> root);
    std::mutex& shared_mutex() const;
    storage::CanonicalStore& shared_store() const;

    std::shared_ptr<const domain::ControlPlaneConfig> config_;
    std::shared_ptr<const registry::HeadlessRegistryBundle> registries_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const platform::contract::HeldFolder> root_;
    std::shared_ptr<std::mutex> invocation_gate_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::shared_ptr<appliance_bootstrap::RuntimeServicePresenceLock> presence_;
};

}  // namespace headless::service
