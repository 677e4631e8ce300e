// The canonical work-state store of one storage root: a hash-chained event
// ledger, the snapshot it yields (persisted and checked against a replay at
// every opening and lease refresh) and a single-writer lease on a lock file.
// Disagreement between ledger, snapshot file and report projection is a
// repair condition: reported, never reset or repaired here.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "headless/domain/error.hpp"
#include "headless/storage/canonical_snapshot.hpp"
#include "headless/storage/event.hpp"
#include "json/value.hpp"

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

    std::expected<void, domain::ControlPlaneError> persist_snapshot() const;
    // Replays the ledger for the final-report projection; returns the index.
    std::expected<json::Value, domain::ControlPlaneError> project_final_reports() const;

private:
    CanonicalStore() = default;

    std::filesystem::path ledger_path_;
    std::filesystem::path snapshot_path_;
    std::filesystem::path writer_lock_path_;
    bool writer_lease_active_ = false;
    std::string instance_id_;
    CanonicalSnapshot snapshot_;
};

}  // namespace headless::storage
