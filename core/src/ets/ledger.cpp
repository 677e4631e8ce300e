// Opening, reading, replaying and appending the evidence ledger. The file only
// grows; the one exception is a last line without its line feed, which no
// append ever acknowledged: readers pass over it and the next writer cuts it
// under the exclusive lock, so a crash in mid-append cannot brick the ledger.
#include "ets/ledger.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <system_error>
#include <utility>

#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"

namespace ets {

namespace fs = std::filesystem;
using platform::contract::IoError;

struct LedgerView {
    std::vector<EtsRecord> records;
    std::unordered_map<std::string, std::size_t> by_id;
    std::unordered_map<std::string, std::size_t> by_semantic;
};

struct EtsService::State {
    fs::path directory;
    fs::path records_path;
    fs::path lock_path;
    std::mutex mutex;
    bool poisoned = false;
    bool failed = false;
    LedgerView view;
    // How far the view was read and verified: the length and digest of the
    // whole lines it came from. A later read whose bytes begin with exactly
    // those only parses and replays the rest; the bytes themselves are not
    // kept, so a ledger costs its records in memory, never its text twice.
    std::uint64_t verified_length = 0;
    std::uint64_t verified_lines = 0;
    headless::util::Sha256Stream verified_digest;
    std::uint64_t verified_depth = 0;  // deepest ancestry in the view
    bool verified = false;
};

namespace {

// The longest line a reader takes, its line feed included.
constexpr std::size_t MAX_LINE_BYTES = std::size_t(16) << 20;

constexpr std::string_view ZERO_DIGEST = "0000000000000000000000000000000000000000000000000000000000000000";

// The standard description of an I/O error's kind.
std::string kind_description(const std::error_code& code) {
    switch (code.value()) {
        case ENOENT: return "entity not found";
        case EACCES:
        case EPERM: return "permission denied";
        case EEXIST: return "entity already exists";
        case EINTR: return "operation interrupted";
        case ENOSPC: return "no storage space";
        case EROFS: return "read-only filesystem or storage medium";
        case EISDIR: return "is a directory";
        case ENOTDIR: return "not a directory";
        case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
        case EINVAL: return "invalid input parameter";
        case EDQUOT: return "filesystem quota exceeded";
        case EFBIG: return "file too large";
        case EWOULDBLOCK: return "operation would block";
        default: return "uncategorized error";
    }
}

EtsError durability(const IoError& e) {
    // Errors raised by the private-file layer itself carry their own text.
    if (e.code.value() == EACCES && !e.message.empty() && e.message.find("os error") == std::string::npos) {
        return EtsError::durability(e.message);
    }
    return EtsError::durability(kind_description(e.code));
}
EtsError durability_errno(int err) { return EtsError::durability(kind_description(std::error_code(err, std::generic_category()))); }

// Held for one operation: the instance's lock, marked poisoned when an
// exception leaves the operation while it is held.
class ServiceLock {
public:
    explicit ServiceLock(EtsService::State& s) : s_(s), lock_(s.mutex), exceptions_(std::uncaught_exceptions()) {}
    ~ServiceLock() {
        if (std::uncaught_exceptions() > exceptions_) s_.poisoned = true;
    }
    bool poisoned() const { return s_.poisoned; }

private:
    EtsService::State& s_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
};

// Advisory locks on the ledger's directory and on writer.lock in it, in the
// same mode; released and closed on destruction. The directory's lock comes
// first and cannot be taken away by deleting the file.
class FileLock {
public:
    static std::expected<FileLock, EtsError> take(const fs::path& path, bool exclusive) {
        auto directory = platform::contract::lock_directory(path.parent_path(), exclusive, true);
        if (!directory) return std::unexpected(durability(directory.error()));
        auto file = platform::contract::open_lock_file(path);
        if (!file) return std::unexpected(durability(file.error()));
        int rc;
        while ((rc = ::flock(file->get(), exclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
        }
        if (rc != 0) return std::unexpected(durability_errno(errno));
        return FileLock(std::move(*directory), std::move(*file));
    }
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock() {
        if (file_.valid()) ::flock(file_.get(), LOCK_UN);
        if (directory_.valid()) ::flock(directory_.get(), LOCK_UN);
    }

private:
    FileLock(platform::UniqueFd directory, platform::UniqueFd file)
        : directory_(std::move(directory)), file_(std::move(file)) {}
    platform::UniqueFd directory_;
    platform::UniqueFd file_;
};

bool blank_line(std::string_view line) {
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
    }
    return true;
}

// Names the file and the line of a ledger that cannot be read; the error
// value itself stays the one its kind prescribes.
void diagnose(const fs::path& path, std::uint64_t line, std::string_view what) {
    std::fprintf(stderr, "evidence ledger: line %llu of %s: %.*s\n", static_cast<unsigned long long>(line),
                 path.c_str(), static_cast<int>(what.size()), what.data());
}

// Adds one whole line (its line feed included) to the view.
std::expected<void, EtsError> parse_line(const fs::path& path, std::uint64_t number, std::string_view line,
                                         LedgerView& view) {
    if (!json::utf8::valid(line)) {
        diagnose(path, number, "not valid UTF-8");
        return std::unexpected(EtsError::durability("stream did not contain valid UTF-8"));
    }
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (blank_line(line)) return {};
    auto record = json::from_text<EtsRecord>(line, json::Nesting::ReadValues);
    if (!record) {
        diagnose(path, number, record.error().to_string());
        return std::unexpected(EtsError::of(EtsError::Kind::LedgerIntegrity));
    }
    const std::size_t index = view.records.size();
    if (!view.by_id.emplace(record->record_id, index).second ||
        !view.by_semantic.emplace(record->semantic_digest, index).second) {
        diagnose(path, number, "record_id or semantic_digest already taken by an earlier line");
        return std::unexpected(EtsError::of(EtsError::Kind::IdentityCollision));
    }
    view.records.push_back(std::move(*record));
    return {};
}

// What one pass over records.jsonl found.
struct LedgerRead {
    bool prefix_changed = false;  // the verified prefix is not what the file begins with
    std::uint64_t length = 0;     // bytes of whole lines read
    std::uint64_t lines = 0;
    headless::util::Sha256Stream digest;
};

// Reads records.jsonl line by line through one bounded buffer, up to its
// last line feed: an unterminated last line is an append that never
// finished and is not part of the ledger. With `prefix`, the first bytes
// are only digested and compared, the records they hold being in the view
// already. No line may exceed MAX_LINE_BYTES: a file that is one endless
// line (a sparse hole, a device's bytes) is refused without being held.
std::expected<LedgerRead, EtsError> read_lines(int fd, const fs::path& path, const EtsService::State* prefix,
                                              LedgerView& view) {
    LedgerRead out;
    std::uint64_t skip = prefix ? prefix->verified_length : 0;
    if (prefix) out.lines = prefix->verified_lines;
    std::string pending;
    std::vector<char> chunk(std::size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(durability_errno(errno));
        }
        if (n == 0) break;
        std::string_view got(chunk.data(), std::size_t(n));
        if (skip > 0) {
            const std::size_t take = std::size_t(std::min<std::uint64_t>(skip, got.size()));
            out.digest.update(got.substr(0, take));
            out.length += take;
            skip -= take;
            got.remove_prefix(take);
            if (skip == 0 && out.digest.hex() != prefix->verified_digest.hex()) {
                out.prefix_changed = true;
                return out;
            }
        }
        while (!got.empty()) {
            const std::size_t nl = got.find('\n');
            const std::size_t piece = nl == std::string_view::npos ? got.size() : nl + 1;
            if (pending.size() + piece > MAX_LINE_BYTES) {
                diagnose(path, out.lines + 1, "longer than " + std::to_string(MAX_LINE_BYTES) + " bytes");
                return std::unexpected(EtsError::of(EtsError::Kind::LedgerIntegrity));
            }
            pending.append(got.substr(0, piece));
            got.remove_prefix(piece);
            if (nl == std::string_view::npos) break;
            ++out.lines;
            out.digest.update(pending);
            out.length += pending.size();
            if (auto ok = parse_line(path, out.lines, pending, view); !ok) return std::unexpected(ok.error());
            pending.clear();
        }
    }
    if (skip > 0) out.prefix_changed = true;  // the file shrank
    return out;
}

// The lineage table: which parent type each record type may follow.
std::expected<void, EtsError> lineage_rule(EtsRecordType type, const EtsRecord* parent) {
    using T = EtsRecordType;
    if (parent == nullptr) {
        if (type == T::Execution) return {};
        return std::unexpected(EtsError::of(EtsError::Kind::ParentRequired));
    }
    const T p = parent->record_type;
    bool allowed = p == T::Execution;
    if (type == T::Rollback && p == T::Decision) allowed = true;
    if (type == T::Recovery && p == T::Rollback) allowed = true;
    if (!allowed) return std::unexpected(EtsError::of(EtsError::Kind::LineageConflict));
    return {};
}

const EtsRecord* find(const LedgerView& view, const std::string& id) {
    auto it = view.by_id.find(id);
    return it == view.by_id.end() ? nullptr : &view.records[it->second];
}

// Walks the ancestors of a record whose parent is `parent_id`; fails past
// `max` identifiers, on a cycle or on a missing ancestor. Answers the count.
std::expected<std::uint64_t, EtsError> ancestry(const LedgerView& view, const std::string& parent_id, std::uint64_t max) {
    std::unordered_set<std::string_view> seen;
    const std::string* next = &parent_id;
    std::uint64_t count = 0;
    while (next != nullptr) {
        if (!seen.insert(*next).second || ++count > max) {
            return std::unexpected(EtsError::of(EtsError::Kind::LineageConflict));
        }
        const EtsRecord* r = find(view, *next);
        if (r == nullptr) return std::unexpected(EtsError::of(EtsError::Kind::ParentMissing));
        next = r->parent_record_id ? &*r->parent_record_id : nullptr;
    }
    return count;
}

// Verifies the records from `start` on, the ones before having verified;
// raises `depth` to the deepest ancestry met.
std::expected<void, EtsError> replay_from(LedgerView& view, std::size_t start, std::uint64_t max_ancestry,
                                          std::uint64_t& depth) {
    std::string_view running = start == 0 ? ZERO_DIGEST : std::string_view(view.records[start - 1].canonical_digest);
    for (std::size_t i = start; i < view.records.size(); ++i) {
        EtsRecord& r = view.records[i];
        if (r.schema_version != RECORD_SCHEMA_VERSION || r.sequence != i + 1 || r.previous_record_digest != running) {
            return std::unexpected(EtsError::of(EtsError::Kind::LedgerIntegrity));
        }
        const std::string digest = canonical_digest_in_place(r);
        if (digest != r.canonical_digest || r.record_id.size() != RECORD_ID_PREFIX.size() + digest.size() ||
            !r.record_id.starts_with(RECORD_ID_PREFIX) ||
            r.record_id.compare(RECORD_ID_PREFIX.size(), digest.size(), digest) != 0) {
            return std::unexpected(EtsError::of(EtsError::Kind::DigestMismatch));
        }
        if (r.parent_record_id) {
            const EtsRecord* parent = find(view, *r.parent_record_id);
            if (parent == nullptr) return std::unexpected(EtsError::of(EtsError::Kind::ParentMissing));
            if (parent->work_id != r.work_id) return std::unexpected(EtsError::of(EtsError::Kind::LineageConflict));
            if (auto ok = lineage_rule(r.record_type, parent); !ok) return ok;
            if (r.lineage_root_id != parent->lineage_root_id) {
                return std::unexpected(EtsError::of(EtsError::Kind::LineageConflict));
            }
            auto ancestors = ancestry(view, *r.parent_record_id, max_ancestry);
            if (!ancestors) return std::unexpected(ancestors.error());
            depth = std::max(depth, *ancestors);
        } else {
            if (auto ok = lineage_rule(r.record_type, nullptr); !ok) return ok;
            if (r.lineage_root_id != r.record_id) return std::unexpected(EtsError::of(EtsError::Kind::LineageConflict));
        }
        running = r.canonical_digest;
    }
    return {};
}

// A failed refresh: while reading (the file, its lines) or while replaying.
struct RefreshFailure {
    bool reading;
    EtsError error;
};

// Reads the ledger and verifies it with the maximum ancestry M, replacing
// the view. The result is that of reading and replaying the whole file: when
// the file still begins with the bytes verified last time (and M admits the
// ancestry found then), only the lines after them are parsed and replayed.
std::expected<void, RefreshFailure> refresh(EtsService::State& s, std::uint64_t max_ancestry) {
    auto reading_failure = [&](EtsError e) {
        s.verified = false;
        s.view = LedgerView{};
        return std::unexpected(RefreshFailure{true, std::move(e)});
    };
    struct stat st {};
    platform::RegularFile file;
    if (::stat(s.records_path.c_str(), &st) == 0) {
        // Never through a link, never a FIFO or device: the shared lock is
        // held while this runs.
        auto opened = platform::open_regular_file(s.records_path, UINT64_MAX, platform::LastLink::Refuse);
        if (!opened) {
            const auto& e = opened.error();
            const bool os = e.kind == platform::FileReadError::Kind::Open || e.kind == platform::FileReadError::Kind::Read;
            return reading_failure(os ? durability_errno(e.os_error) : EtsError::durability(e.message));
        }
        file = std::move(*opened);
    }
    const bool reusable = s.verified && s.verified_depth <= max_ancestry && file.fd.valid();
    std::size_t start = 0;
    std::uint64_t depth = 0;
    LedgerRead read;
    if (reusable && s.verified_length > 0) {
        start = s.view.records.size();
        depth = s.verified_depth;
        auto r = read_lines(file.fd.get(), s.records_path, &s, s.view);
        if (!r) return reading_failure(r.error());
        read = std::move(*r);
    }
    if (!reusable || s.verified_length == 0 || read.prefix_changed) {
        // Changed behind our back (or never read): read it whole.
        start = 0;
        depth = 0;
        s.view = LedgerView{};
        read = LedgerRead{};
        if (file.fd.valid()) {
            if (::lseek(file.fd.get(), 0, SEEK_SET) != 0) return reading_failure(durability_errno(errno));
            auto r = read_lines(file.fd.get(), s.records_path, nullptr, s.view);
            if (!r) return reading_failure(r.error());
            read = std::move(*r);
        }
    }
    if (auto ok = replay_from(s.view, start, max_ancestry, depth); !ok) {
        s.verified = false;
        return std::unexpected(RefreshFailure{false, ok.error()});
    }
    s.verified_length = read.length;
    s.verified_lines = read.lines;
    s.verified_digest = read.digest;
    s.verified_depth = depth;
    s.verified = true;
    return {};
}

std::string compact_line(const EtsRecord& record) {
    auto text = json::to_compact(record);
    return text ? std::move(*text) : std::string();
}

}  // namespace

EtsService::EtsService(std::unique_ptr<State> state) : state_(std::move(state)) {}
EtsService::EtsService(EtsService&&) noexcept = default;
EtsService& EtsService::operator=(EtsService&&) noexcept = default;
EtsService::~EtsService() = default;

const fs::path& EtsService::ledger_path() const { return state_->records_path; }
bool EtsService::failed() const { return state_->failed; }

std::expected<EtsService, EtsError> EtsService::open(const fs::path& state_root) {
    auto state = std::make_unique<State>();
    state->directory = state_root / "ets" / "ledger";
    state->records_path = state->directory / "records.jsonl";
    state->lock_path = state->directory / "writer.lock";
    // The ledger's files are private; its folders are made as the umask
    // lets folders be made.
    if (auto made = platform::contract::create_directory_all(state->directory); !made)
        return std::unexpected(durability(made.error()));
    auto lock = FileLock::take(state->lock_path, false);
    if (!lock) return std::unexpected(lock.error());
    if (auto ok = refresh(*state, MAX_ANCESTRY); !ok) return std::unexpected(ok.error().error);
    // A writer may have died before what it wrote (its line, the name of a
    // new ledger) was flushed: records read from the page cache answer a
    // request only once they are durable.
    if (!state->view.records.empty()) {
        if (auto synced = platform::contract::sync_file(state->records_path); !synced)
            return std::unexpected(durability(synced.error()));
        for (const fs::path& folder : {state->directory, state->directory.parent_path()})
            if (auto synced = platform::contract::sync_directory_metadata(folder); !synced)
                return std::unexpected(durability(synced.error()));
    }
    return EtsService(std::move(state));
}

std::expected<EtsRecord, EtsError> EtsService::record_event(EtsWriteRequest request) {
    if (auto ok = validate_write_request(request); !ok) return std::unexpected(ok.error());
    const std::string semantic = semantic_digest(request);
    State& s = *state_;
    ServiceLock guard(s);
    if (guard.poisoned()) return std::unexpected(EtsError::of(EtsError::Kind::LockPoisoned));
    if (s.failed) return std::unexpected(EtsError::of(EtsError::Kind::LedgerIntegrity));
    auto lock = FileLock::take(s.lock_path, true);
    if (!lock) return std::unexpected(lock.error());

    // Under the exclusive lock no append is in flight: a torn tail is a crash's.
    auto file = platform::contract::AppendOnlyFile::open(s.records_path, true);
    if (!file) {
        s.failed = true;
        return std::unexpected(durability(file.error()));
    }
    auto cut = file->cut_unterminated_tail(MAX_LINE_BYTES);
    if (!cut) {
        if (cut.error().code.value() == EBADMSG) {
            // Not a torn append but a file no writer made: read as such.
            std::fprintf(stderr, "evidence ledger: last line of %s: %s\n", s.records_path.c_str(),
                         cut.error().message.c_str());
            return std::unexpected(EtsError::of(EtsError::Kind::LedgerIntegrity));
        }
        s.failed = true;
        return std::unexpected(durability(cut.error()));
    }
    if (*cut > 0) {
        std::fprintf(stderr, "evidence ledger: cut %llu bytes of an unfinished append from %s\n",
                     static_cast<unsigned long long>(*cut), s.records_path.c_str());
    }

    if (auto ok = refresh(s, MAX_ANCESTRY); !ok) {
        if (ok.error().reading) s.failed = true;
        return std::unexpected(ok.error().error);
    }

    if (auto it = s.view.by_semantic.find(semantic); it != s.view.by_semantic.end()) {
        return s.view.records[it->second];
    }
    const EtsRecord* parent = nullptr;
    if (request.parent_record_id) {
        parent = find(s.view, *request.parent_record_id);
        if (parent == nullptr) return std::unexpected(EtsError::of(EtsError::Kind::ParentMissing));
        if (parent->work_id != request.work_id) return std::unexpected(EtsError::of(EtsError::Kind::LineageConflict));
    }
    if (auto ok = lineage_rule(request.record_type, parent); !ok) return std::unexpected(ok.error());
    if (parent != nullptr) {
        // The parent's own ancestors plus the parent: the new record's ancestry.
        auto depth = ancestry(s.view, *request.parent_record_id, MAX_ANCESTRY + 1);
        if (!depth) return std::unexpected(depth.error());
        if (*depth > MAX_ANCESTRY) return std::unexpected(EtsError::of(EtsError::Kind::LineageConflict));
    }

    EtsRecord record;
    record.schema_version = std::string(RECORD_SCHEMA_VERSION);
    record.record_type = request.record_type;
    record.sequence = s.view.records.size() + 1;
    record.subject_id = std::move(request.subject_id);
    record.work_id = std::move(request.work_id);
    record.execution_id = std::move(request.execution_id);
    record.decision_id = std::move(request.decision_id);
    record.parent_record_id = std::move(request.parent_record_id);
    record.lineage_root_id = parent != nullptr ? parent->lineage_root_id : std::string("PENDING_SELF");
    record.source_identity = std::move(request.source_identity);
    record.authority_references = std::move(request.authority_references);
    record.legitimacy_context = std::move(request.legitimacy_context);
    record.payload = std::move(request.payload);
    record.appliance_id = std::move(request.appliance_id);
    record.entitlement_reference = std::move(request.entitlement_reference);
    record.transport_receipt_reference = std::move(request.transport_receipt_reference);
    record.previous_record_digest =
        s.view.records.empty() ? std::string(ZERO_DIGEST) : s.view.records.back().canonical_digest;
    record.semantic_digest = semantic;
    record.recorded_at = "unix:" + std::to_string(headless::util::epoch_seconds());
    record.canonical_digest = canonical_digest(record);
    record.record_id = std::string(RECORD_ID_PREFIX) + record.canonical_digest;
    if (!record.parent_record_id) record.lineage_root_id = record.record_id;

    if (auto it = s.view.by_id.find(record.record_id); it != s.view.by_id.end()) {
        if (s.view.records[it->second].semantic_digest == semantic) return s.view.records[it->second];
        return std::unexpected(EtsError::of(EtsError::Kind::IdentityCollision));
    }

    std::string line = compact_line(record);
    line.push_back('\n');
    // Every reader refuses a longer line; nothing is written that no reader takes.
    if (line.size() > MAX_LINE_BYTES)
        return std::unexpected(EtsError::invalid_contract("evidence record is longer than the ledger's line bound"));
    if (auto appended = file->append(line, true); !appended) {
        s.failed = true;
        return std::unexpected(durability(appended.error()));
    }
    if (auto synced = platform::contract::sync_directory_metadata(s.directory); !synced) {
        s.failed = true;
        return std::unexpected(durability(synced.error()));
    }
    const std::size_t index = s.view.records.size();
    s.verified_length += line.size();
    ++s.verified_lines;
    s.verified_digest.update(line);
    if (record.parent_record_id) {
        auto depth = ancestry(s.view, *record.parent_record_id, MAX_ANCESTRY);
        if (depth) s.verified_depth = std::max(s.verified_depth, *depth);
    }
    s.view.by_id.emplace(record.record_id, index);
    s.view.by_semantic.emplace(semantic, index);
    s.view.records.push_back(record);
    return record;
}

std::expected<std::vector<std::optional<EtsRecord>>, EtsError> EtsService::resolve_records(
    std::span<const std::string> record_ids) {
    State& s = *state_;
    ServiceLock guard(s);
    if (guard.poisoned()) return std::unexpected(EtsError::of(EtsError::Kind::LockPoisoned));
    if (s.failed) return std::unexpected(EtsError::of(EtsError::Kind::LedgerIntegrity));
    auto lock = FileLock::take(s.lock_path, false);
    if (!lock) return std::unexpected(lock.error());
    if (auto ok = refresh(s, MAX_ANCESTRY); !ok) return std::unexpected(ok.error().error);
    std::vector<std::optional<EtsRecord>> out;
    out.reserve(record_ids.size());
    for (const auto& id : record_ids) {
        const EtsRecord* r = find(s.view, id);
        out.push_back(r ? std::optional<EtsRecord>(*r) : std::nullopt);
    }
    return out;
}

std::expected<std::optional<EtsRecord>, EtsError> EtsService::resolve_record(std::string_view record_id) {
    const std::string id(record_id);
    auto found = resolve_records(std::span<const std::string>(&id, 1));
    if (!found) return std::unexpected(found.error());
    return std::move(found->front());
}

EtsVerification EtsService::verify_reference(std::string_view reference, const EtsVerificationRequest& request) {
    EtsVerification v{std::string(reference), {}, request.consumer_reference, std::nullopt,
                      EtsLegitimacyStatus::Denied, EtsVerificationStatus::Unknown};
    auto verdict = [&](std::string_view code, EtsVerificationStatus status) {
        v.code = std::string(code);
        v.status = status;
        return v;
    };
    using VS = EtsVerificationStatus;
    if (!is_reference(reference)) return verdict("ETS_UNBACKED_SYNTHETIC_REFERENCE", VS::Missing);
    State& s = *state_;
    ServiceLock guard(s);
    if (guard.poisoned()) return verdict("ETS_VERIFIER_UNAVAILABLE", VS::Unknown);
    if (s.failed) return verdict("ETS_STORE_UNAVAILABLE", VS::Unknown);
    auto lock = FileLock::take(s.lock_path, false);
    if (!lock) return verdict("ETS_VERIFIER_UNAVAILABLE", VS::Unknown);
    if (auto ok = refresh(s, std::max<std::uint64_t>(request.max_lineage_depth, 1)); !ok) {
        if (ok.error().reading) return verdict("ETS_STORE_INTEGRITY_INVALID", VS::Invalid);
        switch (ok.error().error.kind) {
            case EtsError::Kind::ParentMissing: return verdict("ETS_PARENT_MISSING", VS::Orphaned);
            case EtsError::Kind::LineageConflict: return verdict("ETS_LINEAGE_INVALID", VS::LineageInvalid);
            case EtsError::Kind::DigestMismatch: return verdict("ETS_DIGEST_MISMATCH", VS::DigestMismatch);
            default: return verdict("ETS_STORE_INTEGRITY_INVALID", VS::Invalid);
        }
    }
    const EtsRecord* r = find(s.view, std::string(reference));
    if (r == nullptr) return verdict("ETS_MISSING", VS::Missing);
    if (r->record_type != request.record_type) return verdict("ETS_RECORD_TYPE_MISMATCH", VS::ContextMismatch);
    if (r->work_id != request.work_id || (request.subject_id && r->subject_id != *request.subject_id)) {
        return verdict("ETS_CONTEXT_MISMATCH", VS::ContextMismatch);
    }
    const struct {
        const std::optional<std::string>& expected;
        const std::optional<std::string>& actual;
        std::uint8_t authority;
        std::string_view mismatch;
    } contexts[] = {
        {request.appliance_id, r->appliance_id, request.appliance_authority_status, "ETS_APPLIANCE_CONTEXT_MISMATCH"},
        {request.entitlement_reference, r->entitlement_reference, request.entitlement_authority_status,
         "ETS_ENTITLEMENT_CONTEXT_MISMATCH"},
        {request.transport_receipt_reference, r->transport_receipt_reference,
         request.transport_receipt_authority_status, "ETS_TRANSPORT_RECEIPT_CONTEXT_MISMATCH"},
    };
    for (const auto& c : contexts) {
        if (c.expected && (!c.actual || *c.actual != *c.expected)) return verdict(c.mismatch, VS::ContextMismatch);
    }
    for (const auto& c : contexts) {
        const bool legitimate = c.expected ? c.authority == AUTHORITY_VERIFIED
                                           : (c.authority == AUTHORITY_VERIFIED || c.authority == AUTHORITY_NOT_APPLICABLE);
        if (!legitimate) return verdict("ETS_NOT_LEGITIMATE_EXTERNAL_CONTEXT", VS::Verified);
    }
    v.record = *r;
    v.legitimacy = EtsLegitimacyStatus::Verified;
    return verdict("ETS_VERIFIED_LEGITIMATE", VS::Verified);
}

}  // namespace ets
