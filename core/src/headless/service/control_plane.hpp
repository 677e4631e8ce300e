// The in-process control plane: one canonical store with the compiled-in
// registries. Every opening first interrupts the executions that the previous
// holder of the store left running, so that none is left looking alive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "headless/appliance_bootstrap/presence_lock.hpp"
#include "headless/domain/config.hpp"
#include "headless/domain/error.hpp"
#include "headless/registry/bundle.hpp"
#include "headless/storage/store.hpp"

namespace headless::service {

inline constexpr std::string_view RECOVERY_AMBIGUOUS_PROVIDER_EXECUTION =
    "AMBIGUOUS_PROVIDER_EXECUTION_REQUIRES_RECONCILIATION";
inline constexpr std::string_view RECOVERY_PROCESS_ABSENT = "PROCESS_ABSENT_EXECUTION_INTERRUPTED";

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
            : lock_(std::move(o.lock_)), shared_(std::exchange(o.shared_, nullptr)), lease_(std::move(o.lease_)) {
            o.lease_.reset();
        }
        StoreGuard& operator=(StoreGuard&&) = delete;
        ~StoreGuard();
        storage::CanonicalStore& store();

    private:
        friend class ControlPlane;
        StoreGuard(std::unique_lock<std::mutex> lock, Shared* shared, std::optional<storage::CanonicalWriterLease> lease)
            : lock_(std::move(lock)), shared_(shared), lease_(std::move(lease)) {}
        std::unique_lock<std::mutex> lock_;
        Shared* shared_;
        std::optional<storage::CanonicalWriterLease> lease_;
    };

    // Opens the store and reconciles it; the lease is held only inside guards.
    static Result<ControlPlane> open(domain::ControlPlaneConfig config);
    // The same, but the writer lease is taken before reconciling and held for
    // the control plane's whole life: no other process can write meanwhile.
    static Result<ControlPlane> open_resident(domain::ControlPlaneConfig config);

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

    const domain::ControlPlaneConfig& config() const { return *config_; }
    const registry::HeadlessRegistryBundle& registries() const { return *registries_; }
    std::mutex& invocation_gate() const { return *invocation_gate_; }
    // Set once the service is cutting the exchanges still under way: a
    // provider call in flight is then abandoned, left for reconciliation.
    const std::atomic<bool>& stopping() const { return *stopping_; }
    void begin_stopping() const { stopping_->store(true); }

    Result<StoreGuard> lock_store() const;
    // Read access under the store's mutex, without the writer lease (a
    // resident control plane holds it anyway and records stranded calls first).
    template <class F>
    auto read_store(F&& f) const {
        std::lock_guard<std::mutex> lock(shared_mutex());
        if (resident_with_stranded_calls()) retry_stranded_calls(shared_store());
        return f(static_cast<const storage::CanonicalStore&>(shared_store()));
    }

private:
    ControlPlane() = default;
    bool resident_with_stranded_calls() const;
    // Under the store's mutex, with the writer lease.
    void retry_stranded_calls(storage::CanonicalStore& store) const;
    static Result<ControlPlane> open_with(domain::ControlPlaneConfig config, bool resident);
    std::mutex& shared_mutex() const;
    storage::CanonicalStore& shared_store() const;

    std::shared_ptr<const domain::ControlPlaneConfig> config_;
    std::shared_ptr<const registry::HeadlessRegistryBundle> registries_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::mutex> invocation_gate_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::shared_ptr<appliance_bootstrap::RuntimeServicePresenceLock> presence_;
};

}  // namespace headless::service
