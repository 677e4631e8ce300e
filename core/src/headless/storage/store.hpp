// The canonical work-state store of one storage root: a hash-chained event
// ledger, the snapshot it yields (persisted and checked against a replay at
// every opening, and at a lease refresh when a file changed meanwhile) and a
// single-writer lease on a lock file. The ledger is the history: an opening
// cuts an unfinished last line, rolls a snapshot that equals the replay of a
// ledger prefix forward and removes temporary files of interrupted writes.
// Any other disagreement between ledger, snapshot file and report projection
// is a repair condition: reported, never reset or repaired here.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/domain/error.hpp"
#include "headless/storage/canonical_snapshot.hpp"
#include "headless/storage/event.hpp"
#include "headless/storage/storage_fs.hpp"
#include "json/value.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/store_folder.hpp"
#include "platform/path_at.hpp"

namespace headless::storage {

// The writer lease while it lives: an exclusive lock on the storage root's
// directory and one on `.canonical-writer.lock` in it. The lock file's lock
// alone rests on a name that a delete takes away (a second writer would then
// lock a new file of that name); the directory's cannot be taken so, and every
// writer takes it first. The store checks before each append that the lock
// file is still the one locked here.
class CanonicalWriterLease {
public:
    struct Files;
    explicit CanonicalWriterLease(std::shared_ptr<Files> files) : files_(std::move(files)) {}
    CanonicalWriterLease(CanonicalWriterLease&&) noexcept = default;
    CanonicalWriterLease& operator=(CanonicalWriterLease&&) noexcept = default;
    CanonicalWriterLease(const CanonicalWriterLease&) = delete;
    CanonicalWriterLease& operator=(const CanonicalWriterLease&) = delete;
    // Dropping the lease closes both files, which ends both locks.
    ~CanonicalWriterLease() = default;

    // Unlocks explicitly (the lock file, then the directory); the files stay
    // open until the lease is dropped.
    void release();

private:
    friend class CanonicalStore;
    std::shared_ptr<Files> files_;
};

// Exclusive, non-blocking locks on the lock file's directory and on the lock
// file (made 0600 if missing); either held elsewhere is CANONICAL_WRITER_BUSY.
std::expected<CanonicalWriterLease, domain::ControlPlaneError> acquire_writer_lease(const platform::PathAt& lock_path);
// What acquire_writer_lease would refuse, looked at without writing: a lock
// file that is not the store's, or a lease another process holds.
std::expected<void, domain::ControlPlaneError> check_writer_lease(const platform::PathAt& lock_path);

// The snapshot the whole ledger yields; an absent ledger yields the genesis snapshot.
std::expected<CanonicalSnapshot, domain::ControlPlaneError> replay_ledger(const platform::PathAt& ledger_path);

// Calls `on_line` with each line of the ledger at `ledger_path` in turn (a
// carriage return before its line feed dropped) until it answers false;
// nothing when there is no ledger. Meant for a ledger the store has verified.
std::expected<void, domain::ControlPlaneError> each_ledger_line(const platform::PathAt& ledger_path,
                                                                const std::function<bool(const std::string&)>& on_line);

// The payload of the last event of `event_type` whose context names
// `execution_id` in the ledger at `ledger_path`, one line at a time; none
// when it holds no such event. Meant for a ledger the store has verified.
std::expected<std::optional<json::Value>, domain::ControlPlaneError> last_event_payload(
    const platform::PathAt& ledger_path, std::string_view event_type, std::string_view execution_id);

// Checks canonical-state.json against a replayed snapshot; writes nothing.
std::expected<void, domain::ControlPlaneError> validate_existing_snapshot(const platform::PathAt& snapshot_path,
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
std::optional<FileStamp> stamp_of(const platform::PathAt& path);
// The device, inode and length `st` gives, without a time: what the store
// knows of a file it holds open (the ledger's end, a locked file).
FileStamp identity_of(const struct stat& st);

// A standing reason the store takes no appends: its code (health shows it,
// e.g. "CANONICAL_LEDGER_REPLACED") and the error appends are refused with.
struct WriteRefusal {
    std::string code;
    domain::ControlPlaneError error;
    friend bool operator==(const WriteRefusal&, const WriteRefusal&) = default;
};
// Another process holds the store's writer lease (a second service on it).
inline constexpr std::string_view kWriterBusy = "CANONICAL_WRITER_BUSY";
// The two codes of a file at its path that is not the one the store holds:
// they end once the file is put back as the store left it.
inline constexpr std::string_view kLeaseLost = "CANONICAL_WRITER_LEASE_LOST";
inline constexpr std::string_view kLedgerReplaced = "CANONICAL_LEDGER_REPLACED";
// A new ledger whose folder could not be flushed: it ends with the next
// append that flushes it.
inline constexpr std::string_view kLedgerFolderUnflushed = "CANONICAL_LEDGER_FOLDER_UNFLUSHED";

// What a writing store expects of its files, for a look from another thread
// that takes no lock of the store (health): the lock file the one it holds
// locked, the ledger the file it appends to.
struct WriteProbe {
    std::filesystem::path root_path, lock_path, ledger_path;
    // Device and inode of each; none when the store holds no lease, or has
    // no ledger file yet. The root's is the folder the lease locked, which
    // the lease holds open as `root_held`.
    std::optional<FileStamp> root, lock, ledger;
    int root_held = -1;
    bool writing = false;
    // A reason the files alone give why an append would be refused now.
    std::optional<WriteRefusal> look() const;
    // The lock file and the ledger are the ones the store holds, the ledger
    // at the length it left: an append would be taken now.
    bool files_as_left() const;
};

// Removes the temporary files that interrupted whole-file replacements left in
// the root and under reports/; answers how many went.
std::size_t remove_interrupted_writes(const platform::PathAt& root);

class CanonicalStore {
public:
    // Opens only when ledger, snapshot file and report projection agree.
    // The store returned is idle: take the lease before appending.
    static std::expected<CanonicalStore, domain::ControlPlaneError> open(std::filesystem::path root,
                                                                         std::string instance_id);
    // What would refuse the opening of `root` for its folders and files (a
    // root that is not the store's own, a tree entry that is no folder, a
    // lock, ledger or snapshot that is not the store's, a lease held
    // elsewhere), looked at before anything is written, and the root's
    // folder held from that look: open begins with it, and a program that
    // makes more before it opens the store (a socket) looks first and opens
    // the store from what it looked at, so that the folder it opens is the
    // one it looked at, whatever stands at the path meanwhile.
    static std::expected<LookedAtRoot, domain::ControlPlaneError> look_at(const std::filesystem::path& root);
    static std::expected<CanonicalStore, domain::ControlPlaneError> open(LookedAtRoot root, std::string instance_id);

    const CanonicalSnapshot& snapshot() const { return snapshot_; }
    bool writer_lease_active() const { return writer_lease_active_; }
    // The store's files under its root's path, as a person knows them.
    const std::filesystem::path& ledger_path() const { return shown_.ledger; }
    const std::filesystem::path& snapshot_path() const { return shown_.snapshot; }
    const std::filesystem::path& writer_lock_path() const { return shown_.lock; }
    // The ledger as the store reaches it, through the root's folder it holds:
    // what reads it while the store lives reads the store's own file.
    const platform::PathAt& ledger_file() const { return ledger_path_; }
    const std::string& instance_id() const { return instance_id_; }
    // The root's folder, held open since the opening looked at it: what the
    // store writes goes through it, never by the root's path again.
    int root_descriptor() const { return held_ ? held_->fd.get() : -1; }
    // That folder, for what keeps its own files beside the store's (staged
    // inputs, product assets) and reads the reports: through it, never by
    // the root's path.
    const std::shared_ptr<const platform::contract::HeldFolder>& root_folder() const { return held_; }

    // Takes the lease and replaces the in-memory state with a checked replay.
    std::expected<CanonicalWriterLease, domain::ControlPlaneError> acquire_writer_lease_and_refresh();
    void release_writer_lease() { writer_lease_active_ = false; }

    // The folder of a new ledger that could not be flushed after its first
    // event, flushed now; its failure is the refusal that event's append
    // answered. Until it succeeds nothing more is acknowledged, neither a new
    // event nor a retry answered from what the store holds, or a power loss
    // could take what a person was told is kept.
    std::expected<void, domain::ControlPlaneError> flush_owed_folder();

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
    bool appends_refused() const { return appends_refused_.has_value(); }
    // Why the last append was refused, when the cause stands until it is put
    // right (the store then appends again) or the store is opened again: an
    // append that could not be cut back, a lease this store can no longer
    // prove, a ledger that is no longer the file it appends to. None once an
    // append succeeds.
    const std::optional<WriteRefusal>& write_refusal() const { return refusal_; }
    WriteProbe write_probe() const;

    struct ReportState;

private:
    CanonicalStore() = default;
    std::expected<void, domain::ControlPlaneError> write_snapshot();
    std::expected<json::Value, domain::ControlPlaneError> project_reports();
    std::expected<void, domain::ControlPlaneError> verify_and_load();
    std::expected<void, domain::ControlPlaneError> project_appended(const EventEnvelope& event);
    void note_files();
    // Before an append: the lease still held (the lock file made again if it
    // was only deleted), the ledger the file this store knows, at its length
    // (answered: the ledger's end before the append).
    std::expected<void, domain::ControlPlaneError> prove_writer_lease();
    std::expected<FileStamp, domain::ControlPlaneError> check_ledger_end();
    std::unexpected<domain::ControlPlaneError> refuse_appends(std::string code, domain::ControlPlaneError error);
    // Flushes the ledger's folder, so that a new ledger's name is durable.
    std::expected<void, domain::ControlPlaneError> sync_ledger_directory();

    // The root's folder held, and the store's files reached through it;
    // every failure and line names them as `shown_` does.
    std::shared_ptr<const platform::contract::HeldFolder> held_;
    platform::PathAt ledger_path_;
    platform::PathAt snapshot_path_;
    platform::PathAt writer_lock_path_;
    struct Shown {
        std::filesystem::path root, ledger, snapshot, lock;
    } shown_;
    bool writer_lease_active_ = false;
    std::string instance_id_;
    CanonicalSnapshot snapshot_;
    std::optional<platform::contract::AppendOnlyFile> ledger_file_;
    // Why every append is refused until the store is opened again.
    std::optional<domain::ControlPlaneError> appends_refused_;
    // A new ledger whose folder was not yet flushed since its first line.
    bool ledger_directory_unsynced_ = false;
    bool snapshot_deferred_ = false;
    // Ledger and snapshot as last verified or written by this store.
    std::optional<FileStamp> ledger_stamp_, snapshot_stamp_;
    // The ledger file appends go to, as this store last read or wrote it
    // (device, inode and length); none while there is no ledger file.
    std::optional<FileStamp> ledger_end_;
    // The files of the lease this store writes under.
    std::weak_ptr<CanonicalWriterLease::Files> lease_files_;
    std::optional<WriteRefusal> refusal_;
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
