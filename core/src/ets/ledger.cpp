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

#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "platform/contract/private_files.hpp"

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
    // The bytes the view was read from and verified against; a later read
    // whose bytes begin with exactly these only parses and replays the rest.
    std::string verified_text;
    std::uint64_t verified_depth = 0;  // deepest ancestry in the view
    bool verified = false;
};

namespace {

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

// An advisory whole-file lock on writer.lock; released and closed on destruction.
class FileLock {
public:
    static std::expected<FileLock, EtsError> take(const fs::path& path, bool exclusive) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return std::unexpected(durability_errno(errno));
        int rc;
        while ((rc = ::flock(fd, exclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(durability_errno(err));
        }
        return FileLock(fd);
    }
    FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

bool blank_line(std::string_view line) {
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
    }
    return true;
}

// What one read of records.jsonl gave: either the bytes after a known prefix
// (the file began with exactly that prefix) or the whole file.
struct ReadBytes {
    bool after_prefix = false;
    std::string text;
};

// Reads records.jsonl up to its last line feed; an unterminated last line is
// an append that never finished and is not part of the ledger. While reading,
// the bytes are compared with `prefix`, so a ledger that only grew since the
// last verified read costs one pass over the file and no second copy of it.
std::expected<ReadBytes, EtsError> read_bytes(const fs::path& path, std::string_view prefix) {
    ReadBytes out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(durability_errno(errno));
    std::string chunk(std::size_t(1) << 20, '\0');
    std::size_t offset = 0;  // bytes read so far
    bool matching = !prefix.empty();
    const auto size = std::size_t(st.st_size);
    out.text.reserve(matching && size >= prefix.size() ? size - prefix.size() : size);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(durability_errno(err));
        }
        if (n == 0) break;
        std::string_view got(chunk.data(), std::size_t(n));
        if (matching && offset < prefix.size()) {
            const std::size_t overlap = std::min(got.size(), prefix.size() - offset);
            if (std::memcmp(got.data(), prefix.data() + offset, overlap) != 0) {
                // Changed behind our back: keep what matched, then read on whole.
                matching = false;
                out.text.assign(prefix.substr(0, offset));
                out.text.append(got);
            } else {
                out.text.append(got.substr(overlap));
            }
        } else {
            out.text.append(got);
        }
        offset += got.size();
    }
    ::close(fd);
    if (matching && offset < prefix.size()) {
        matching = false;  // the file shrank
        out.text.assign(prefix.substr(0, offset));
    }
    out.after_prefix = matching;
    const std::size_t end = out.text.rfind('\n');
    if (end == std::string::npos) {
        out.text.clear();
    } else {
        out.text.resize(end + 1);
    }
    return out;
}

// Adds every non-blank line of `text` (whole lines) to the view.
std::expected<void, EtsError> parse_lines(std::string_view text, LedgerView& view) {
    if (!json::utf8::valid(text)) return std::unexpected(EtsError::durability("stream did not contain valid UTF-8"));
    view.records.reserve(view.records.size() + std::size_t(std::count(text.begin(), text.end(), '\n')));
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (blank_line(line)) continue;
        auto record = json::from_text<EtsRecord>(line);
        if (!record) return std::unexpected(EtsError::of(EtsError::Kind::LedgerIntegrity));
        const std::size_t index = view.records.size();
        if (!view.by_id.emplace(record->record_id, index).second ||
            !view.by_semantic.emplace(record->semantic_digest, index).second) {
            return std::unexpected(EtsError::of(EtsError::Kind::IdentityCollision));
        }
        view.records.push_back(std::move(*record));
    }
    return {};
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
    const bool reusable = s.verified && s.verified_depth <= max_ancestry;
    auto read = read_bytes(s.records_path, reusable ? std::string_view(s.verified_text) : std::string_view());
    if (!read) {
        s.verified = false;
        return std::unexpected(RefreshFailure{true, read.error()});
    }
    std::size_t start = 0;
    std::uint64_t depth = 0;
    if (read->after_prefix) {
        start = s.view.records.size();
        depth = s.verified_depth;
    } else {
        s.verified = false;
        s.verified_text.clear();
        s.view = LedgerView{};
    }
    if (auto ok = parse_lines(read->text, s.view); !ok) {
        s.verified = false;
        s.view = LedgerView{};
        return std::unexpected(RefreshFailure{true, ok.error()});
    }
    if (auto ok = replay_from(s.view, start, max_ancestry, depth); !ok) {
        s.verified = false;
        return std::unexpected(RefreshFailure{false, ok.error()});
    }
    if (s.verified_text.empty()) {
        s.verified_text = std::move(read->text);
    } else {
        s.verified_text += read->text;
    }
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
    for (const fs::path& dir : {state_root / "ets", state->directory}) {
        if (auto made = platform::contract::create_private_directory_all(dir); !made) {
            return std::unexpected(durability(made.error()));
        }
    }
    auto lock = FileLock::take(state->lock_path, false);
    if (!lock) return std::unexpected(lock.error());
    if (auto ok = refresh(*state, MAX_ANCESTRY); !ok) return std::unexpected(ok.error().error);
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
    auto cut = file->cut_unterminated_tail();
    if (!cut) {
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
    if (auto appended = file->append(line, true); !appended) {
        s.failed = true;
        return std::unexpected(durability(appended.error()));
    }
    if (auto synced = platform::contract::sync_directory_metadata(s.directory); !synced) {
        s.failed = true;
        return std::unexpected(durability(synced.error()));
    }
    const std::size_t index = s.view.records.size();
    s.verified_text += line;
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
