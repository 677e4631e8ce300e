// The transaction journal that makes a store operation undoable as a unit,
// and the event log that records what the store did.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/contract/private_files.hpp"
#include "tresmill/canonical.hpp"
#include "tresmill/store.hpp"

namespace tresmill {

namespace fs = std::filesystem;
using Code = TresmillErrorCode;

namespace {

bool exists_nofollow(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

TresmillResult<std::uint64_t> file_length(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT) return 0;
        return std::unexpected(store_error_from_errno(errno));
    }
    return static_cast<std::uint64_t>(st.st_size);
}

TresmillError integrity() { return {Code::StorageUnavailable, "transaction journal integrity invalid"}; }

// One line of events.jsonl; members in ascending order of their names.
struct EventLine {
    std::string asset_id;
    std::string correlation_id;
    std::string ets_ref;
    AssetEvent event{};
    std::string operation_id;
    std::string revision_id;
    std::string schema_version;
};
JSON_RECORD(EventLine);
JSON_RECORD_DEF(EventLine, json::Unknown::Refuse,
    JSON_F(asset_id), JSON_F(correlation_id), JSON_F(ets_ref), JSON_F(event), JSON_F(operation_id),
    JSON_F(revision_id), JSON_F(schema_version));

}  // namespace

JSON_ENUM_DEF(AssetEvent, TRESMILL_ASSET_EVENT_VARIANTS)

TresmillResult<std::string> transaction_journal_id(std::string_view original_store_digest,
                                                   std::string_view disposition,
                                                   const std::vector<std::string>& cleanup_paths,
                                                   const std::vector<RollbackMove>& moves,
                                                   std::uint64_t event_length) {
    return canonical_array_digest(std::string(original_store_digest), std::string(disposition), cleanup_paths, moves,
                                  event_length);
}

TresmillResult<void> validate_transaction_storage_path(std::string_view text) {
    const fs::path path{std::string(text)};
    bool ok = !text.empty() && path.is_relative() && !path.has_root_name() && !path.has_root_directory();
    // "." components and a trailing separator name no other place; ".." does.
    for (const auto& part : path)
        if (part.native() == "..") ok = false;
    if (!ok) return fail(Code::StorageUnavailable, "invalid transaction storage path");
    return {};
}

TresmillResult<void> begin_transaction(const LocalTresmillStore& store, const PersistedStore& state,
                                       const std::vector<std::string>& cleanup_paths,
                                       const std::vector<RollbackMove>& moves) {
    const fs::path journal_path = store.directory() / "transaction.json";
    if (exists_nofollow(journal_path))
        return fail(Code::StorageUnavailable, "unresolved Tresmill transaction journal");
    for (const auto& p : cleanup_paths)
        if (auto r = validate_transaction_storage_path(p); !r) return r;
    for (const auto& m : moves) {
        if (auto r = validate_transaction_storage_path(m.current_relative_path); !r) return r;
        if (auto r = validate_transaction_storage_path(m.restore_relative_path); !r) return r;
    }
    TransactionJournal journal;
    journal.schema_version = std::string(JOURNAL_SCHEMA);
    auto digest = store_digest(state);
    if (!digest) return std::unexpected(digest.error());
    journal.original_store_digest = *digest;
    journal.recovery_disposition = std::string(ROLL_BACK_DISPOSITION);
    auto length = file_length(store.directory() / "events.jsonl");
    if (!length) return std::unexpected(length.error());
    journal.event_length = *length;
    auto id = transaction_journal_id(journal.original_store_digest, journal.recovery_disposition, cleanup_paths, moves,
                                     journal.event_length);
    if (!id) return std::unexpected(id.error());
    journal.journal_id = *id;
    journal.original_store = state;
    journal.cleanup_relative_paths = cleanup_paths;
    journal.rollback_moves = moves;
    auto text = json::to_compact(journal);
    if (!text) return fail(Code::StorageUnavailable, "journal serialization failed");
    if (auto w = platform::contract::atomic_replace_private_file(journal_path, *text); !w)
        return std::unexpected(store_error_from_io(w.error()));
    return {};
}

TresmillResult<void> clear_transaction_journal(const LocalTresmillStore& store) {
    const fs::path journal_path = store.directory() / "transaction.json";
    if (!exists_nofollow(journal_path)) return {};
    if (::unlink(journal_path.c_str()) != 0) return std::unexpected(store_error_from_errno(errno));
    return sync_parent_directory(store.directory() / "state.json");
}

TresmillResult<void> recover_incomplete_transaction(const LocalTresmillStore& store) {
    const fs::path dir = store.directory();
    const fs::path journal_path = dir / "transaction.json";
    if (!exists_nofollow(journal_path)) return {};
    auto bytes = platform::contract::read_private_file(journal_path);
    if (!bytes) return std::unexpected(store_error_from_io(bytes.error()));
    auto journal = json::from_bytes<TransactionJournal>(*bytes);
    if (!journal) return std::unexpected(integrity());
    if (journal->schema_version != JOURNAL_SCHEMA)
        return fail(Code::StorageUnavailable, "transaction journal schema mismatch");
    if (journal->recovery_disposition != ROLL_BACK_DISPOSITION) return std::unexpected(integrity());
    auto digest = store_digest(journal->original_store);
    if (!digest || *digest != journal->original_store_digest) return std::unexpected(integrity());
    auto id = transaction_journal_id(journal->original_store_digest, journal->recovery_disposition,
                                     journal->cleanup_relative_paths, journal->rollback_moves, journal->event_length);
    if (!id || *id != journal->journal_id) return std::unexpected(integrity());

    if (auto s = save_store(dir, journal->original_store); !s) return s;
    for (const auto& m : journal->rollback_moves) {
        if (auto r = validate_transaction_storage_path(m.current_relative_path); !r) return r;
        if (auto r = validate_transaction_storage_path(m.restore_relative_path); !r) return r;
        const fs::path current = dir / m.current_relative_path;
        const fs::path restore = dir / m.restore_relative_path;
        if (!exists_nofollow(current)) continue;
        if (exists_nofollow(restore)) return fail(Code::StorageUnavailable, "transaction rollback destination occupied");
        if (::rename(current.c_str(), restore.c_str()) != 0) return std::unexpected(store_error_from_errno(errno));
    }
    for (const auto& p : journal->cleanup_relative_paths) {
        if (auto r = validate_transaction_storage_path(p); !r) return r;
        const fs::path target = dir / p;
        if (!exists_nofollow(target)) continue;
        if (::unlink(target.c_str()) != 0) return std::unexpected(store_error_from_errno(errno));
    }
    if (auto t = truncate_file_durably(dir / "events.jsonl", journal->event_length); !t) return t;
    return clear_transaction_journal(store);
}

TresmillResult<void> append_event(const LocalTresmillStore& store, AssetEvent event,
                                  const OperationAdmission& operation, std::string_view asset_id,
                                  std::string_view revision_id) {
    EventLine line{std::string(asset_id),
                   operation.request.correlation_id,
                   operation.request.ets_ref,
                   event,
                   operation.request.operation_id,
                   std::string(revision_id),
                   "zantic.tresmill-event.v1"};
    auto text = json::to_compact(line);
    if (!text) return fail(Code::StorageUnavailable, "event serialization failed");
    *text += '\n';
    auto file = platform::contract::AppendOnlyFile::open(store.directory() / "events.jsonl", true);
    if (!file) return std::unexpected(store_error_from_io(file.error()));
    if (auto a = file->append(*text, true); !a) return std::unexpected(store_error_from_io(a.error()));
    return {};
}

}  // namespace tresmill
