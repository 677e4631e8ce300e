// The canonical work-state store of one storage root: a hash-chained event
// ledger, the snapshot it yields (persisted and checked against a replay at
// every opening, and at a lease refresh when a file changed meanwhile) and a
// single-writer lease on a lock file. The ledger is the history: an opening
// cuts an unfinished last line, rolls a snapshot that equals the replay of a
// ledger prefix forward and removes temporary files of interrupted writes.
// Any other disagreement between ledger, snapshot file and report projection
// is a repair condition: reported, never reset or repaired here.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "headless/domain/error.hpp"
#include "headless/storage/canonical_snapshot.hpp"
#include "headless/storage/event.hpp"
#include "json/value.hpp"
#include "platform/contract/private_files.hpp"

namespace headless::storage {

// Holds the exclusive lock on `.canonical-writer.lock` while it lives.
class CanonicalWriterLease {
public:
    explicit CanonicalWriterLease(int fd) : fd_(fd) {}
    CanonicalWriterLease(CanonicalWriterLease&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    CanonicalWriterLease& operator=(CanonicalWriterLease&& o) noexcept;
    CanonicalWriterLease(const CanonicalWriterLease&) = delete;
    CanonicalWriterLease& operator=(const CanonicalWriterLease&) = delete;
    ~CanonicalWriterLease();

    // Unlocks explicitly; the file stays open until the lease is dropped.
    void release();

private:
    int fd_;
};

// Exclusive, non-blocking lock on the lock file (made 0600 if missing).
std::expected<CanonicalWriterLease, domain::ControlPlaneError> acquire_writer_lease(
    const std::filesystem::path& lock_path);

// The snapshot the whole ledger yields; an absent ledger yields the genesis snapshot.
std::expected<CanonicalSnapshot, domain::ControlPlaneError> replay_ledger(const std::filesystem::path& ledger_path);

// Checks canonical-state.json against a replayed snapshot; writes nothing.
std::expected<void, domain::ControlPlaneError> validate_existing_snapshot(const std::filesystem::path& snapshot_path,
                                                                          const CanonicalSnapshot& replayed);

// The pretty text of canonical-state.json.
std::expected<std::string, domain::ControlPlaneError> snapshot_file_text(const CanonicalSnapshot& snapshot);

// What a file was when the store last read or wrote it.
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// None when the file is absent or cannot be examined.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// Removes the temporary files that interrupted whole-file replacements left in
// the root and under reports/; answers how many went.
std::size_t remove_interrupted_writes(const std::filesystem::path& root);

class CanonicalStore {
public:
    // Opens only when ledger, snapshot file and report projection agree.
    // The store returned is idle: take the lease before appending.
    static std::expected<CanonicalStore, domain::ControlPlaneError> open(std::filesystem::path root,
                                                                         std::string instance_id);

    const CanonicalSnapshot& snapshot() const { return snapshot_; }
    bool writer_lease_active() const { return writer_lease_active_; }
    const std::filesystem::path& ledger_path() const { return ledger_path_; }
    const std::filesystem::path& snapshot_path() const { return snapshot_path_; }
    const std::filesystem::path& writer_lock_path() const { return writer_lock_path_; }
    const std::string& instance_id() const { return instance_id_; }

    // Takes the lease and replaces the in-memory state with a checked replay.
    std::expected<CanonicalWriterLease, domain::ControlPlaneError> acquire_writer_lease_and_refresh();
    void release_writer_lease() { writer_lease_active_ = false; }

    // Writes one event durably, then applies and persists it.
    std::expected<EventEnvelope, domain::ControlPlaneError> append(std::string event_type, const EventContext& context,
                                                                   json::Value payload);

    std::expected<void, domain::ControlPlaneError> persist_snapshot();
    // While set, appends leave canonical-state.json behind the ledger, as a
    // crash between the two writes would, and the next opening rolls it
    // forward. Only for loading many events at once (a benchmark growing a
    // store); clearing it writes the snapshot.
    std::expected<void, domain::ControlPlaneError> set_snapshot_deferred(bool deferred);
    // Replays the ledger for the final-report projection; returns the index.
    std::expected<json::Value, domain::ControlPlaneError> project_final_reports();
    // Records a session that was held in memory, unless it is recorded already.
    std::expected<void, domain::ControlPlaneError> record_held_session(
        const service::invocation::LocalOperationSession& session);

    // From now on every event applied to snapshot() is kept until taken, so
    // that a copy of an earlier snapshot can be brought up to date.
    void keep_applied_events() { keep_applied_ = true; }
    // The events applied since the last take, in order; none when snapshot()
    // was meanwhile read whole again or an event was applied only in part.
    std::optional<std::vector<EventEnvelope>> take_applied_events();

    // Tests only: called in each append once the event is durable in the
    // ledger and applied, before the snapshot file is rewritten; empty to stop.
    void set_before_snapshot_write_for_testing(std::function<void(const EventEnvelope&)> pause) {
        before_snapshot_write_ = std::move(pause);
    }

    // True once an append failed and could not be cut back: every later
    // append is refused until the store is opened again.
    bool appends_refused() const { return appends_refused_; }

    struct ReportState;

private:
    CanonicalStore() = default;
    std::expected<void, domain::ControlPlaneError> verify_and_load();
    std::expected<void, domain::ControlPlaneError> project_appended(const EventEnvelope& event);
    void note_files();

    std::filesystem::path ledger_path_;
    std::filesystem::path snapshot_path_;
    std::filesystem::path writer_lock_path_;
    bool writer_lease_active_ = false;
    std::string instance_id_;
    CanonicalSnapshot snapshot_;
    std::optional<platform::contract::AppendOnlyFile> ledger_file_;
    bool appends_refused_ = false;
    bool snapshot_deferred_ = false;
    // Ledger and snapshot as last verified or written by this store.
    std::optional<FileStamp> ledger_stamp_, snapshot_stamp_;
    // The report projection continued from the last verified position.
    std::shared_ptr<ReportState> reports_;
    // The snapshot's text, rewritten in place at every event.
    std::string snapshot_text_;
    bool keep_applied_ = false;
    // Set when snapshot() changed otherwise than by the events in applied_.
    bool applied_replaced_ = false;
    std::vector<EventEnvelope> applied_;
    std::function<void(const EventEnvelope&)> before_snapshot_write_;
};

}  // namespace headless::storage
