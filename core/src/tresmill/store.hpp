// The local pack asset store: one directory under a product state root with
// its state file, transaction journal, event log, writer lock and object
// store, and the handle every store operation works through.
#pragma once

#include "platform/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tresmill/records.hpp"
#include "tresmill_storage/object_store.hpp"

namespace platform::contract {
struct IoError;
}

namespace tresmill {

inline constexpr std::uint64_t MAX_OBJECT_BYTES = 268'435'456;
// The state file holds the metadata of one local domain's assets.
inline constexpr std::uint64_t MAX_STATE_FILE_BYTES = std::uint64_t(64) << 20;

class LocalTresmillStore {
public:
    static TresmillResult<LocalTresmillStore> open(const std::filesystem::path& product_state_root,
                                                   const std::filesystem::path& ets_state_root,
                                                   const TresmillDomain& domain, const AuthoritySnapshot& snapshot);

    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& ets_state_root() const { return ets_state_root_; }
    const TresmillDomain& domain() const { return domain_; }
    const tresmill_storage::ObjectStore& objects() const { return objects_; }

    // The right to run one store operation on this handle.
    struct ProcessLock {
        std::mutex mutex;
        bool poisoned = false;
    };
    struct SnapshotLock {
        std::shared_mutex mutex;
        bool poisoned = false;
        AuthoritySnapshot snapshot;
    };
    ProcessLock& process_lock() const { return locks_->process; }
    SnapshotLock& snapshot_lock() const { return locks_->snapshot; }

private:
    struct Locks {
        ProcessLock process;
        SnapshotLock snapshot;
    };
    LocalTresmillStore(std::filesystem::path dir, std::filesystem::path ets, TresmillDomain domain,
                       tresmill_storage::ObjectStore objects, AuthoritySnapshot snapshot);
    std::filesystem::path directory_;
    std::filesystem::path ets_state_root_;
    TresmillDomain domain_;
    tresmill_storage::ObjectStore objects_;
    std::unique_ptr<Locks> locks_;
};

// The cross-process writer lock: exclusive advisory locks on the store's
// directory (which no deleted lock file can take away) and on writer.lock,
// released when this is dropped (or when the holder dies).
class WriterLock {
public:
    WriterLock(platform::UniqueFd directory, platform::UniqueFd file)
        : directory_(std::move(directory)), file_(std::move(file)) {}
    WriterLock(WriterLock&&) noexcept = default;
    WriterLock& operator=(WriterLock&&) = delete;
    WriterLock(const WriterLock&) = delete;
    ~WriterLock();

private:
    platform::UniqueFd directory_;
    platform::UniqueFd file_;
};

// Both locks of a store operation, taken in order and released in reverse.
class OperationLocks {
public:
    static TresmillResult<OperationLocks> take(const LocalTresmillStore& store);
    OperationLocks(OperationLocks&&) noexcept = default;

private:
    OperationLocks(std::unique_lock<std::mutex> p, WriterLock w) : process_(std::move(p)), writer_(std::move(w)) {}
    std::unique_lock<std::mutex> process_;
    WriterLock writer_;
};

std::string digest_payload(std::string_view bytes);
TresmillError store_error_from_io(const platform::contract::IoError& error);
TresmillError store_error_from_errno(int err);
TresmillError store_error_from_storage(const tresmill_storage::StorageError& error);
TresmillResult<void> sync_parent_directory(const std::filesystem::path& path);
TresmillResult<void> truncate_file_durably(const std::filesystem::path& path, std::uint64_t length);

TresmillResult<PersistedStore> load_store(const std::filesystem::path& store_directory);
TresmillResult<void> save_store(const std::filesystem::path& store_directory, const PersistedStore& store);
TresmillResult<std::string> store_digest(const PersistedStore& store);
TresmillResult<WriterLock> acquire_writer_lock(const std::filesystem::path& store_directory);
TresmillResult<std::string> read_revision_payload(const LocalTresmillStore& store, const RevisionRecord& revision);
tresmill_storage::StorageRequest object_storage_request(tresmill_storage::StorageOperation operation,
                                                        std::string object_ref, std::string expected_digest,
                                                        std::uint64_t content_length);
TresmillResult<void> reject_symlinked_ancestors(const std::filesystem::path& path);
TresmillResult<std::filesystem::path> canonical_sandbox_directory(const std::filesystem::path& path);
TresmillResult<void> purge_deleted_payload_objects(const LocalTresmillStore& store);
// One line on standard error naming a store file that cannot be used, and why.
void diagnose_store_file(const std::filesystem::path& path, std::string_view why);
// The same line of what the store did (`what`) and the refusal that stopped
// it, where the answer carries that refusal's code alone: "pack store: WHAT:
// CODE: MESSAGE".
void diagnose_refusal(std::string_view what, const TresmillError& error);

// A 64-digit lower-case hexadecimal object reference.
bool object_reference(std::string_view text);
// "storage/<staged|objects|archive>/<reference><.stage|.blob>": the only
// kind of path the store takes from its own files to act on.
bool object_store_entry(std::string_view path);
// Removes such an entry if it is there, through directories opened without
// following links; refuses any other path.
TresmillResult<void> remove_object_store_entry(const std::filesystem::path& store_directory, std::string_view entry);
// The object reference of the copy a completed distribution delivered.
std::string delivery_object_ref(std::string_view distribution_id);

// ---- transaction journal ----
TresmillResult<std::string> transaction_journal_id(std::string_view original_store_digest,
                                                   std::string_view disposition,
                                                   const std::vector<std::string>& cleanup_paths,
                                                   const std::vector<RollbackMove>& moves, std::uint64_t event_length);
TresmillResult<void> validate_transaction_storage_path(std::string_view path);
// Writes the journal of a transaction about to make the object files
// `cleanup_paths` name and the `moves`. One of them that stands already is
// not the transaction's to remove: it is left out of the journal, and those
// left out are answered.
TresmillResult<std::vector<std::string>> begin_transaction(const LocalTresmillStore& store,
                                                           const PersistedStore& state,
                                                           const std::vector<std::string>& cleanup_paths,
                                                           const std::vector<RollbackMove>& moves);
TresmillResult<void> clear_transaction_journal(const LocalTresmillStore& store);
TresmillResult<void> recover_incomplete_transaction(const LocalTresmillStore& store);
// The unfinished transaction's journal, checked as recovery checks it; none
// when there is no journal.
TresmillResult<std::optional<TransactionJournal>> read_transaction_journal(const std::filesystem::path& store_directory);

// ---- event log ----
#define TRESMILL_ASSET_EVENT_VARIANTS(X)               \
    X(AssetMadeAvailable, "AssetMadeAvailable")         \
    X(AssetDownloaded, "AssetDownloaded")               \
    X(DownloadDenied, "DownloadDenied")                 \
    X(DependencyDenied, "DependencyDenied")             \
    X(DistributionAuthorized, "DistributionAuthorized") \
    X(DistributionCompleted, "DistributionCompleted")
JSON_ENUM(AssetEvent, TRESMILL_ASSET_EVENT_VARIANTS)

TresmillResult<void> append_event(const LocalTresmillStore& store, AssetEvent event,
                                  const OperationAdmission& operation, std::string_view asset_id,
                                  std::string_view revision_id);

}  // namespace tresmill
