#include "headless/service/control_plane.hpp"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "headless/record_selection/record_selection.hpp"
#include "headless/storage/committed_snapshots.hpp"
#include "headless/util/util.hpp"
#include "headless/work_state/transitions.hpp"
#include "json/record.hpp"

namespace headless::service {

using domain::ControlPlaneError;

// The refusal of a store that a command left cut off: made when the store
// opens, so that giving it takes no memory when memory is what ran out.
storage::WriteRefusal interrupted_refusal_for(const storage::CanonicalStore& store) {
    return {std::string(kStoreInterrupted),
            ControlPlaneError(ControlPlaneError::Kind::Runtime,
                              std::string(kStoreInterrupted) + " at " + store.ledger_path().string() +
                                  ": a command was cut off while it held the store (it could not get memory or a "
                                  "thread), so the store in memory may no longer be what its ledger holds; nothing "
                                  "more is written until the service is restarted, which reads it from the ledger "
                                  "again")};
}

struct ControlPlane::Shared {
    explicit Shared(storage::CanonicalStore s)
        : store(std::move(s)), interrupted_refusal(interrupted_refusal_for(store)) {
        store.keep_applied_events();
    }
    ~Shared() {
        if (resident_lease) store.release_writer_lease();
    }
    // Under `mutex`. What cannot be published for want of memory is
    // published with the next change: reads lag until then.
    void publish() noexcept {
        try {
            committed.publish(store.snapshot(), store.take_applied_events());
            std::lock_guard<std::mutex> lock(writes_mutex);
            refusal = store.write_refusal();
            probe = store.write_probe();
        } catch (const std::exception&) {
            std::fputs("VANDR_CONTROL_PLANE_READS_BEHIND: out of memory publishing a change to reads; they show the "
                       "state before it until the next change\n",
                       stderr);
        }
    }
    // Under `mutex`: a command was cut off by an exception while it held
    // the store, which may now be half changed. No memory is needed here.
    void interrupt() noexcept {
        {
            std::lock_guard<std::mutex> lock(writes_mutex);
            if (interrupted) return;
            interrupted = true;
        }
        std::fprintf(stderr, "VANDR_CANONICAL_STORE_WRITES_REFUSED: %s\n", interrupted_text.c_str());
    }
    void note_stranded() { stranded_waiting.store(!stranded.empty()); }

    std::mutex mutex;
    storage::CanonicalStore store;
    // Set only for a resident control plane; guards then reuse it.
    std::optional<storage::CanonicalWriterLease> resident_lease;
    // Calls whose outcome could not be recorded, waiting for the store; the
    // flag tells reads so without the mutex.
    std::vector<StrandedCall> stranded;
    std::atomic<bool> stranded_waiting{false};
    storage::CommittedSnapshots committed;
    HeldSessions held;
    // What the store last said of its writing, for health; under `writes_mutex`.
    std::mutex writes_mutex;
    std::optional<storage::WriteRefusal> refusal;
    storage::WriteProbe probe;
    // Set for good once a command was cut off under the store; under `writes_mutex`.
    bool interrupted = false;
    const storage::WriteRefusal interrupted_refusal;
    const std::string interrupted_text = interrupted_refusal.error.to_string();
    // Commands that hold the store or wait for it.
    std::atomic<std::size_t> writers{0};
};

void HeldSessions::hold(Session session, std::uint64_t now) {
    std::string id = session.session_id;
    auto held = std::make_shared<const Session>(std::move(session));
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [&](const auto& entry) { return now >= entry.second.session->expires_at; });
    sessions_.insert_or_assign(std::move(id), Held{std::move(held), false});
}

std::shared_ptr<const HeldSessions::Session> HeldSessions::find(std::string_view session_id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session_id);
    return it == sessions_.end() ? nullptr : it->second.session;
}

std::shared_ptr<const HeldSessions::Session> HeldSessions::unrecorded(std::string_view session_id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session_id);
    return it == sessions_.end() || it->second.recorded ? nullptr : it->second.session;
}

void HeldSessions::mark_recorded(std::string_view session_id) {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(session_id); it != sessions_.end()) it->second.recorded = true;
}

bool process_is_present(std::uint32_t process_id) {
    if (process_id > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;
    return ::kill(static_cast<pid_t>(process_id), 0) == 0;
}

ControlPlane::StoreGuard::StoreGuard(std::unique_lock<std::mutex> lock, Shared* shared,
                                     std::optional<storage::CanonicalWriterLease> lease)
    : lock_(std::move(lock)), shared_(shared), lease_(std::move(lease)), exceptions_(std::uncaught_exceptions()) {}

ControlPlane::StoreGuard::~StoreGuard() {
    if (shared_ == nullptr) return;
    // Still under the mutex: the next holder changes nothing before this is
    // out. A command an exception cut off may have left the store half
    // changed: nothing of it is published, and nothing more is written.
    if (std::uncaught_exceptions() > exceptions_) shared_->interrupt();
    else shared_->publish();
    if (lease_) {
        shared_->store.release_writer_lease();
        lease_->release();
        lease_.reset();
    }
    shared_->writers.fetch_sub(1);
}

storage::CanonicalStore& ControlPlane::StoreGuard::store() { return shared_->store; }

std::mutex& ControlPlane::shared_mutex() const { return shared_->mutex; }
storage::CanonicalStore& ControlPlane::shared_store() const { return shared_->store; }
bool ControlPlane::resident_with_stranded_calls() const {
    if (!shared_->resident_lease.has_value() || shared_->stranded.empty()) return false;
    std::lock_guard<std::mutex> lock(shared_->writes_mutex);
    return !shared_->interrupted;
}

void ControlPlane::retry_stranded_calls_here(storage::CanonicalStore& store) const {
    // Outside a guard: an exception that cuts the retry off leaves the store
    // cut off as a guard would.
    struct InterruptedOnUnwind {
        Shared& shared;
        const int exceptions = std::uncaught_exceptions();
        ~InterruptedOnUnwind() {
            if (std::uncaught_exceptions() > exceptions) shared.interrupt();
        }
    } watch{*shared_};
    retry_stranded_calls(store);
}

std::shared_ptr<const storage::CanonicalSnapshot> ControlPlane::committed() const {
    return shared_->committed.current();
}

HeldSessions& ControlPlane::held_sessions() const { return shared_->held; }

std::optional<storage::WriteRefusal> ControlPlane::write_refusal() const {
    storage::WriteProbe probe;
    std::optional<storage::WriteRefusal> refused;
    // The files are looked at only while no command holds the store: one
    // under way may be changing them (its first append makes the ledger)
    // before its change is published, and the probe is what the last one
    // left. While one does, the last word stands.
    std::unique_lock<std::mutex> store(shared_->mutex, std::try_to_lock);
    {
        std::lock_guard<std::mutex> lock(shared_->writes_mutex);
        if (shared_->interrupted) return shared_->interrupted_refusal;
        refused = shared_->refusal;
        probe = shared_->probe;
    }
    if (!store) return refused;
    if (!refused) return probe.look();
    // A ledger or lock file put back as the store left them ends the refusal
    // at the next append: health says so from then on, not what a look
    // before it found. A failed write that could not be cut back lasts.
    const bool files_put_back = refused->code == storage::kLedgerReplaced || refused->code == storage::kLeaseLost;
    if (files_put_back && probe.files_as_left()) return std::nullopt;
    return refused;
}

bool ControlPlane::writer_lease_active() const { return shared_->resident_lease.has_value(); }

std::size_t ControlPlane::commits_under_way() const { return shared_->writers.load(); }

void ControlPlane::record_stranded_calls_if_free() const {
    if (!shared_->stranded_waiting.load()) return;
    std::unique_lock<std::mutex> lock(shared_->mutex, std::try_to_lock);
    if (!lock || !resident_with_stranded_calls()) return;
    retry_stranded_calls_here(shared_->store);
    shared_->publish();
}

ControlPlane::Result<ControlPlane> ControlPlane::open(domain::ControlPlaneConfig config) {
    return open_with(std::move(config), false, std::nullopt);
}

ControlPlane::Result<ControlPlane> ControlPlane::open_resident(domain::ControlPlaneConfig config) {
    return open_with(std::move(config), true, std::nullopt);
}

ControlPlane::Result<ControlPlane> ControlPlane::open_resident(domain::ControlPlaneConfig config,
                                                               storage::LookedAtRoot root) {
    return open_with(std::move(config), true, std::move(root));
}

ControlPlane::Result<ControlPlane> ControlPlane::open_with(domain::ControlPlaneConfig config, bool resident,
                                                           std::optional<storage::LookedAtRoot> root) {
    std::shared_ptr<appliance_bootstrap::RuntimeServicePresenceLock> presence;
    if (config.appliance_bootstrap_path) {
        auto held = appliance_bootstrap::hold_runtime_service_presence(*config.appliance_bootstrap_path);
        if (!held) return std::unexpected(held.error());
        presence = std::make_shared<appliance_bootstrap::RuntimeServicePresenceLock>(std::move(*held));
    }
    if (auto r = domain::validate_appliance_storage_boundary(config); !r) return std::unexpected(r.error());
    auto registries = registry::HeadlessRegistryBundle::embedded();
    if (!registries) return std::unexpected(registries.error());
    auto store = root ? storage::CanonicalStore::open(std::move(*root), config.instance_label)
                      : storage::CanonicalStore::open(config.state_root, config.instance_label);
    if (!store) return std::unexpected(store.error());

    ControlPlane cp;
    cp.config_ = std::make_shared<const domain::ControlPlaneConfig>(std::move(config));
    cp.registries_ = std::make_shared<const registry::HeadlessRegistryBundle>(std::move(*registries));
    cp.shared_ = std::make_shared<Shared>(std::move(*store));
    cp.root_ = cp.shared_->store.root_folder();
    cp.invocation_gate_ = std::make_shared<std::mutex>();
    cp.stopping_ = std::make_shared<std::atomic<bool>>(false);
    cp.presence_ = std::move(presence);
    if (resident) {
        auto lease = cp.shared_->store.acquire_writer_lease_and_refresh();
        if (!lease) return std::unexpected(lease.error());
        cp.shared_->resident_lease.emplace(std::move(*lease));
    }
    // Its guard publishes the first snapshot reads are answered from.
    if (auto n = cp.reconcile_after_restart(); !n) return std::unexpected(n.error());
    return cp;
}

ControlPlane::Result<ControlPlane::StoreGuard> ControlPlane::lock_store() const {
    // Counted from before the wait, so that a stop can say how many commits
    // it waits for; the guard counts itself out.
    shared_->writers.fetch_add(1);
    bool guarded = false;
    std::optional<Result<StoreGuard>> taken;
    try {
        taken.emplace(take_store(guarded));
    } catch (...) {
        if (!guarded) shared_->writers.fetch_sub(1);
        throw;
    }
    if (!*taken && !guarded) shared_->writers.fetch_sub(1);
    return std::move(*taken);
}

ControlPlane::Result<ControlPlane::StoreGuard> ControlPlane::take_store(bool& guarded) const {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    {
        std::lock_guard<std::mutex> writes(shared_->writes_mutex);
        if (shared_->interrupted) return std::unexpected(shared_->interrupted_refusal.error);
    }
    std::optional<storage::CanonicalWriterLease> lease;
    if (!shared_->resident_lease) {
        auto taken = shared_->store.acquire_writer_lease_and_refresh();
        if (!taken) return std::unexpected(taken.error());
        lease.emplace(std::move(*taken));
    }
    StoreGuard guard(std::move(lock), shared_.get(), std::move(lease));
    guarded = true;
    // Every command that holds the store may answer from what it holds (a
    // retry): never while a folder flush it rests on is still owed.
    if (auto r = guard.store().flush_owed_folder(); !r) return std::unexpected(r.error());
    if (!shared_->stranded.empty()) retry_stranded_calls(guard.store());
    return guard;
}

namespace {

template <class T>
ControlPlane::Result<json::Value> value_of(const T& record) {
    auto v = json::to_value(record);
    if (!v) return std::unexpected(ControlPlaneError::from_json(v.error()));
    return std::move(*v);
}

ControlPlane::Result<json::Value> recovery_payload(const domain::WorkProjection& work,
                                                   const domain::ExecutionProjection& execution) {
    auto w = value_of(work);
    if (!w) return w;
    auto e = value_of(execution);
    if (!e) return e;
    json::Object o;
    o.insert_or_assign("execution", std::move(*e));
    o.insert_or_assign("work", std::move(*w));
    return json::Value(std::move(o));
}

}  // namespace

ControlPlane::Result<void> ControlPlane::interrupt_execution(storage::CanonicalStore& store,
                                                             domain::ExecutionProjection execution) {
    const bool in_flight = execution.executor_call.call_state == domain::ExecutorCallState::InFlight;
    auto found = store.snapshot().works.find(execution.work_id.value);
    if (found == store.snapshot().works.end())
        return std::unexpected(ControlPlaneError::integrity("recovery execution " + execution.execution_id.value +
                                                            " references missing work"));
    domain::WorkProjection work = found->second;
    storage::EventContext context{work.intent_id.value, work.work_id.value, execution.execution_id.value,
                                  execution.correlation_id.value};

    auto before = recovery_payload(work, execution);
    if (!before) return std::unexpected(before.error());
    if (auto r = store.append("RecoveryStarted", context, std::move(*before)); !r) return std::unexpected(r.error());

    execution.state = domain::ExecutionState::Interrupted;
    execution.validation = domain::ValidationDisposition::Unknown;
    execution.exited_at = util::now_rfc3339();
    if (in_flight) {
        execution.executor_call.call_state = domain::ExecutorCallState::Ambiguous;
        execution.executor_call.failure_code = domain::ExecutorFailureCode::AmbiguousProviderExecution;
    }
    if (auto r = work_state::apply_work_state_transition(work, domain::WorkState::ExecutionInterrupted,
                                                         "ExecutionInterrupted");
        !r)
        return std::unexpected(r.error());
    work.updated_at = util::now_rfc3339();

    auto after = recovery_payload(work, execution);
    if (!after) return std::unexpected(after.error());
    json::Value completed = *after;
    completed.as_object().insert_or_assign(
        "recovery_disposition",
        std::string(in_flight ? RECOVERY_AMBIGUOUS_PROVIDER_EXECUTION : RECOVERY_PROCESS_ABSENT));
    completed.as_object().insert_or_assign("success_inferred", false);
    if (auto r = store.append("ExecutionInterrupted", context, std::move(*after)); !r)
        return std::unexpected(r.error());
    if (auto r = store.append("RecoveryCompleted", context, std::move(completed)); !r)
        return std::unexpected(r.error());
    return {};
}

ControlPlane::Result<std::size_t> ControlPlane::reconcile_after_restart() const {
    auto guard = lock_store();
    if (!guard) return std::unexpected(guard.error());
    auto& store = guard->store();

    auto running = record_selection::starting_or_running_executions(store.snapshot().executions);

    std::size_t interrupted = 0;
    for (auto& execution : running) {
        const bool in_flight = execution.executor_call.call_state == domain::ExecutorCallState::InFlight;
        const bool present = execution.process_id && process_is_present(*execution.process_id);
        if (present && !in_flight) continue;
        if (auto r = interrupt_execution(store, std::move(execution)); !r) return std::unexpected(r.error());
        ++interrupted;
    }
    return interrupted;
}

ControlPlane::Result<void> ControlPlane::interrupt_stranded_call(storage::CanonicalStore& store,
                                                                 const StrandedCall& call) const {
    auto it = store.snapshot().executions.find(call.execution_id);
    // Ended or interrupted since: nothing is left to record, nor to retry.
    if (it == store.snapshot().executions.end() || it->second.executor_call.call_id.value_or("") != call.call_id ||
        (it->second.state != domain::ExecutionState::Starting && it->second.state != domain::ExecutionState::Running)) {
        std::erase(shared_->stranded, call);
        shared_->note_stranded();
        return {};
    }
    domain::ExecutionProjection execution = it->second;
    execution.executor_call.provider_call_performed =
        execution.executor_call.provider_call_performed || call.provider_call_performed;
    if (auto r = interrupt_execution(store, std::move(execution)); !r) {
        // Kept to be tried again before the store's next use.
        if (std::find(shared_->stranded.begin(), shared_->stranded.end(), call) == shared_->stranded.end())
            shared_->stranded.push_back(call);
        shared_->note_stranded();
        return r;
    }
    std::erase(shared_->stranded, call);
    shared_->note_stranded();
    return {};
}

ControlPlane::Result<void> ControlPlane::interrupt_if_left_running(storage::CanonicalStore& store,
                                                                  const std::string& work_id) const {
    const auto& s = store.snapshot();
    auto work = s.works.find(work_id);
    if (work == s.works.end() || !work->second.current_execution_id) return {};
    auto it = s.executions.find(work->second.current_execution_id->value);
    if (it == s.executions.end() ||
        (it->second.state != domain::ExecutionState::Starting && it->second.state != domain::ExecutionState::Running))
        return {};
    const auto& call = it->second.executor_call;
    return interrupt_stranded_call(store, {it->first, call.call_id.value_or(""), call.provider_call_performed});
}

void ControlPlane::retry_stranded_calls(storage::CanonicalStore& store) const {
    const auto calls = shared_->stranded;
    for (const auto& call : calls)
        if (!interrupt_stranded_call(store, call)) return;  // the store still refuses: the next use tries again
}

}  // namespace headless::service
