// The transaction journal that makes a store operation undoable as a unit,
// and the event log that records what the store did.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"
#include "platform/path_at.hpp"
#include "platform/unique_fd.hpp"
#include "tresmill/canonical.hpp"
#include "tresmill/envelope.hpp"
#include "tresmill/publication.hpp"
#include "tresmill/store.hpp"
#include "tresmill_storage/object_store.hpp"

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

// A journal holds a whole store state and a few paths.
constexpr std::uint64_t MAX_JOURNAL_BYTES = MAX_STATE_FILE_BYTES + (std::uint64_t(1) << 20);

// One entry of an object store area, reached through its directories opened
// one by one without following a link, and acted on relative to them: a
// link planted in the store leads nowhere outside it.
class StorageArea {
public:
    static TresmillResult<StorageArea> open(const fs::path& store_dir, std::string_view entry) {
        const auto slash = entry.rfind('/');
        const std::string area(entry.substr(std::string_view("storage/").size(),
                                             slash - std::string_view("storage/").size()));
        platform::UniqueFd storage(
            ::open((store_dir / "storage").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!storage.valid()) return std::unexpected(store_error_from_errno(errno));
        platform::UniqueFd fd(::openat(storage.get(), area.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) return std::unexpected(store_error_from_errno(errno));
        return StorageArea(std::move(fd), std::string(entry.substr(slash + 1)));
    }
    // Whether anything stands at the name, a link included.
    TresmillResult<bool> stands() const {
        struct stat st{};
        if (::fstatat(dir_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
        if (errno == ENOENT) return false;
        return std::unexpected(store_error_from_errno(errno));
    }
    // The regular file at the name of at most `limit` bytes, opened once
    // without following a link, with its status taken from that descriptor;
    // none where no such file can be opened there.
    struct File {
        platform::UniqueFd fd;
        struct stat st{};
    };
    std::optional<File> file(std::uint64_t limit) const {
        auto opened = platform::open_regular_file(platform::PathAt(dir_.get(), name_, name_), limit,
                                                  platform::LastLink::Refuse);
        if (!opened) return std::nullopt;
        File f{std::move(opened->fd), {}};
        if (::fstat(f.fd.get(), &f.st) != 0) return std::nullopt;
        return f;
    }
    TresmillResult<void> remove() const {
        if (::unlinkat(dir_.get(), name_.c_str(), 0) != 0) return std::unexpected(store_error_from_errno(errno));
        return {};
    }
    TresmillResult<void> rename_to(const StorageArea& to) const {
        if (::renameat(dir_.get(), name_.c_str(), to.dir_.get(), to.name_.c_str()) != 0)
            return std::unexpected(store_error_from_errno(errno));
        return {};
    }

private:
    StorageArea(platform::UniqueFd dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
    platform::UniqueFd dir_;
    std::string name_;
};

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

bool object_reference(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The one form of path a transaction of the store names: an object file in
// one of the object store's areas, "storage/<area>/<reference><suffix>".
bool object_store_entry(std::string_view p) {
    for (const auto& [area, suffix] : {std::pair<std::string_view, std::string_view>{"storage/staged/", ".stage"},
                                       {"storage/objects/", ".blob"},
                                       {"storage/archive/", ".blob"}}) {
        if (p.starts_with(area) && p.ends_with(suffix) && p.size() == area.size() + 64 + suffix.size() &&
            object_reference(p.substr(area.size(), 64)))
            return true;
    }
    return false;
}

TresmillResult<void> remove_object_store_entry(const fs::path& store_directory, std::string_view entry) {
    if (!object_store_entry(entry)) return fail(Code::StorageUnavailable, "invalid transaction storage path");
    auto target = StorageArea::open(store_directory, entry);
    if (!target) return std::unexpected(target.error());
    auto stands = target->stands();
    if (!stands) return std::unexpected(stands.error());
    if (!*stands) return {};
    return target->remove();
}

std::string delivery_object_ref(std::string_view distribution_id) {
    return headless::util::sha256_hex(std::string(distribution_id));
}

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

TresmillResult<std::vector<std::string>> begin_transaction(const LocalTresmillStore& store,
                                                           const PersistedStore& state,
                                                           const std::vector<std::string>& cleanup_paths,
                                                           const std::vector<RollbackMove>& moves) {
    const fs::path journal_path = store.directory() / "transaction.json";
    if (exists_nofollow(journal_path))
        return fail(Code::StorageUnavailable, "unresolved Tresmill transaction journal");
    // Only what recovery will act on: an object file of the store's areas.
    auto valid = [](const std::string& p) -> TresmillResult<void> {
        if (auto r = validate_transaction_storage_path(p); !r) return r;
        if (!object_store_entry(p)) return fail(Code::StorageUnavailable, "invalid transaction storage path");
        return {};
    };
    for (const auto& p : cleanup_paths)
        if (auto r = valid(p); !r) return std::unexpected(r.error());
    for (const auto& m : moves) {
        if (auto r = valid(m.current_relative_path); !r) return std::unexpected(r.error());
        if (auto r = valid(m.restore_relative_path); !r) return std::unexpected(r.error());
    }
    // The store is content-addressed: what stands at a name the transaction
    // would make (an object committed before, put back from a backup, or a
    // delivered copy) is another's, and its rollback never removes it. The
    // writer lock held keeps anyone else from making one meanwhile.
    std::vector<std::string> made, standing;
    for (const auto& p : cleanup_paths) {
        auto area = StorageArea::open(store.directory(), p);
        if (!area) return std::unexpected(area.error());
        auto stands = area->stands();
        if (!stands) return std::unexpected(stands.error());
        (*stands ? standing : made).push_back(p);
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
    auto id = transaction_journal_id(journal.original_store_digest, journal.recovery_disposition, made, moves,
                                     journal.event_length);
    if (!id) return std::unexpected(id.error());
    journal.journal_id = *id;
    journal.original_store = state;
    journal.cleanup_relative_paths = std::move(made);
    journal.rollback_moves = moves;
    auto text = json::to_compact(journal);
    if (!text) return fail(Code::StorageUnavailable, "journal serialization failed");
    if (auto w = platform::contract::atomic_replace_private_file(journal_path, *text); !w)
        return std::unexpected(store_error_from_io(w.error()));
    return standing;
}

TresmillResult<void> clear_transaction_journal(const LocalTresmillStore& store) {
    const fs::path journal_path = store.directory() / "transaction.json";
    if (!exists_nofollow(journal_path)) return {};
    if (::unlink(journal_path.c_str()) != 0) return std::unexpected(store_error_from_errno(errno));
    return sync_parent_directory(store.directory() / "state.json");
}

TresmillResult<std::optional<TransactionJournal>> read_transaction_journal(const fs::path& dir) {
    const fs::path journal_path = dir / "transaction.json";
    if (!exists_nofollow(journal_path)) return std::optional<TransactionJournal>{};
    auto bytes = platform::contract::read_private_file(journal_path, MAX_JOURNAL_BYTES);
    if (!bytes) return std::unexpected(store_error_from_io(bytes.error()));
    auto journal = json::from_bytes<TransactionJournal>(*bytes, json::Nesting::ReadValues);
    if (!journal) {
        diagnose_store_file(journal_path, journal.error().to_string());
        return std::unexpected(integrity());
    }
    if (journal->schema_version != JOURNAL_SCHEMA)
        return fail(Code::StorageUnavailable, "transaction journal schema mismatch");
    if (journal->recovery_disposition != ROLL_BACK_DISPOSITION) return std::unexpected(integrity());
    auto digest = store_digest(journal->original_store);
    if (!digest || *digest != journal->original_store_digest) return std::unexpected(integrity());
    auto id = transaction_journal_id(journal->original_store_digest, journal->recovery_disposition,
                                     journal->cleanup_relative_paths, journal->rollback_moves, journal->event_length);
    if (!id || *id != journal->journal_id) return std::unexpected(integrity());
    // Its identity is a digest anyone can recompute: recovery acts only on
    // what the store itself writes into a journal, the object files of its
    // staging and object areas, and never grows the event log.
    for (const auto& p : journal->cleanup_relative_paths) {
        if (auto r = validate_transaction_storage_path(p); !r) return std::unexpected(r.error());
        if (!object_store_entry(p)) {
            diagnose_store_file(journal_path, "names " + p + ", which no transaction of the store creates");
            return std::unexpected(integrity());
        }
    }
    for (const auto& m : journal->rollback_moves) {
        for (const std::string* p : {&m.current_relative_path, &m.restore_relative_path}) {
            if (auto r = validate_transaction_storage_path(*p); !r) return std::unexpected(r.error());
            if (!object_store_entry(*p)) {
                diagnose_store_file(journal_path, "names " + *p + ", which no transaction of the store moves");
                return std::unexpected(integrity());
            }
        }
    }
    return std::optional<TransactionJournal>(std::move(*journal));
}

namespace {

// Whether a record of `state` relies on the object file `entry` names: a
// revision's payload (in the object or the archive area), or the delivered
// copy of a completed distribution.
bool relied_on(const PersistedStore& state, std::string_view entry) {
    if (!entry.ends_with(".blob")) return false;
    const std::string_view ref = entry.substr(entry.size() - std::string_view(".blob").size() - 64, 64);
    for (const auto& [id, revision] : state.revisions)
        if (revision.state != RevisionState::Deleted && revision.object_ref == ref) return true;
    if (!entry.starts_with("storage/objects/")) return false;
    for (const auto& [id, distribution] : state.distributions)
        if (distribution.state == DistributionState::Distributed && delivery_object_ref(id) == ref) return true;
    return false;
}

// Whether `bytes`, at the object file `entry` names, are what that name is
// given to: the copy a distribution of `state` delivers (its payload, of its
// revision's length), or a revision's payload, the governed envelope whose
// asset and digest name the revision the object is named for.
bool holds_what_its_name_says(const PersistedStore& state, std::string_view entry, std::string_view bytes) {
    const std::string ref(entry.substr(entry.rfind('/') + 1, 64));
    const std::string digest = digest_payload(bytes);
    if (entry.starts_with("storage/objects/"))
        for (const auto& [id, distribution] : state.distributions) {
            if (delivery_object_ref(id) != ref) continue;
            const auto revision = state.revisions.find(distribution.revision_ref);
            return distribution.payload_digest == digest &&
                   (revision == state.revisions.end() || revision->second.payload_length == bytes.size());
        }
    auto envelope = decode_governed_envelope(bytes);
    return envelope && headless::util::sha256_hex(publication_revision_id(envelope->asset_id, digest)) == ref;
}

bool written_before(const struct stat& st, const struct timespec& when) {
    return st.st_mtim.tv_sec < when.tv_sec || (st.st_mtim.tv_sec == when.tv_sec && st.st_mtim.tv_nsec < when.tv_nsec);
}

// Whether a rollback leaves the object file `entry` that its journal lists:
// one a record of the state it restores (`restored`) relies on, or one that
// stood at its name before the transaction began, whole and the store's own.
// Every transaction writes its journal (last written at `journal_written`)
// before any object, so bytes written before it are none of its own: an
// earlier build's journal named every path its operation might make,
// standing or not (a revision's object put back from a backup, one
// downloaded before, the copy a distribution authorized again delivered the
// first time). What is not whole, not the store's own or written since goes
// as the transaction's own.
bool kept_by_rollback(const StorageArea& area, std::string_view entry, const PersistedStore& restored,
                      const struct timespec& journal_written) {
    if (relied_on(restored, entry)) return true;
    auto standing = area.file(MAX_OBJECT_BYTES);
    if (!standing || !tresmill_storage::own_object_file(standing->st) || !written_before(standing->st, journal_written))
        return false;
    std::string bytes;
    return platform::read_at_most(standing->fd.get(), MAX_OBJECT_BYTES + 1, bytes) && bytes.size() <= MAX_OBJECT_BYTES &&
           holds_what_its_name_says(restored, entry, bytes);
}

// Whether `original` is `current` before one operation at the most: the
// store's records are only ever added or changed, so every record of the
// earlier state is still there, and an operation adds one of each kind at the most.
bool one_operation_before(const PersistedStore& original, const PersistedStore& current) {
    auto within = [](const auto& before, const auto& now) {
        std::size_t added = now.size();
        for (const auto& [key, value] : before) {
            if (!now.contains(key)) return false;
            --added;
        }
        return added <= 1;
    };
    return original.schema_version == current.schema_version && original.domain == current.domain &&
           within(original.assets, current.assets) && within(original.revisions, current.revisions) &&
           within(original.idempotency, current.idempotency) && within(original.distributions, current.distributions) &&
           within(original.publications, current.publications) &&
           within(original.appliance_instance_bindings, current.appliance_instance_bindings);
}

// The event log past `length`: what a rollback would cut, read only while
// it is as short as one operation's event.
TresmillResult<std::string> event_log_tail(const fs::path& path, std::uint64_t length) {
    constexpr std::size_t kOneEvent = 64 * 1024;
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno != ENOENT) return std::unexpected(store_error_from_errno(errno));
        if (length != 0) return std::unexpected(integrity());
        return std::string();
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(store_error_from_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(integrity());
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < length || size - length > kOneEvent) return std::unexpected(integrity());
    std::string tail(size - length, '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(fd.get(), tail.data() + got, tail.size() - got, static_cast<off_t>(length + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? store_error_from_errno(errno) : integrity());
        got += static_cast<std::size_t>(n);
    }
    return tail;
}

// A rollback undoes the one operation a crash cut short; it never takes the
// store back past what its own committed state and event log show, whatever
// a journal (whose identity anyone can recompute) says.
TresmillResult<void> check_rollback_reach(const fs::path& dir, const TransactionJournal& journal) {
    const fs::path journal_path = dir / "transaction.json";
    if (exists_nofollow(dir / "state.json")) {
        auto current = load_store(dir);
        if (!current) return std::unexpected(current.error());
        if (!one_operation_before(journal.original_store, *current)) {
            diagnose_store_file(journal_path, "would take the store back past its committed state");
            return std::unexpected(integrity());
        }
    }
    auto tail = event_log_tail(dir / "events.jsonl", journal.event_length);
    if (!tail) {
        diagnose_store_file(journal_path, "records an event log longer than events.jsonl is, or one far shorter");
        return std::unexpected(tail.error());
    }
    if (std::count(tail->begin(), tail->end(), '\n') > 1) {
        diagnose_store_file(journal_path, "would cut more than one operation's event from events.jsonl");
        return std::unexpected(integrity());
    }
    return {};
}

}  // namespace

TresmillResult<void> recover_incomplete_transaction(const LocalTresmillStore& store) {
    const fs::path dir = store.directory();
    auto read = read_transaction_journal(dir);
    if (!read) return std::unexpected(read.error());
    if (!*read) return {};
    const TransactionJournal& journal = **read;
    if (auto r = check_rollback_reach(dir, journal); !r) return r;
    struct stat journal_file{};
    if (::lstat((dir / "transaction.json").c_str(), &journal_file) != 0)
        return std::unexpected(store_error_from_errno(errno));

    if (auto s = save_store(dir, journal.original_store); !s) return s;
    auto area = [&](const std::string& p) { return StorageArea::open(dir, p); };
    for (const auto& m : journal.rollback_moves) {
        auto from = area(m.current_relative_path);
        if (!from) return std::unexpected(from.error());
        auto moved = from->stands();
        if (!moved) return std::unexpected(moved.error());
        if (!*moved) continue;
        auto to = area(m.restore_relative_path);
        if (!to) return std::unexpected(to.error());
        auto occupied = to->stands();
        if (!occupied) return std::unexpected(occupied.error());
        if (*occupied) return fail(Code::StorageUnavailable, "transaction rollback destination occupied");
        if (auto r = from->rename_to(*to); !r) return r;
    }
    for (const auto& p : journal.cleanup_relative_paths) {
        auto target = area(p);
        if (!target) return std::unexpected(target.error());
        auto stands = target->stands();
        if (!stands) return std::unexpected(stands.error());
        if (!*stands || kept_by_rollback(*target, p, journal.original_store, journal_file.st_mtim)) continue;
        if (auto r = target->remove(); !r) return r;
    }
    if (auto t = truncate_file_durably(dir / "events.jsonl", journal.event_length); !t) return t;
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
