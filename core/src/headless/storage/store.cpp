#include "headless/storage/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "headless/domain/work_enums.hpp"
#include "headless/final_report/store.hpp"
#include "headless/storage/apply.hpp"
#include "headless/storage/storage_fs.hpp"
#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "platform/contract/private_files.hpp"

namespace headless::storage {

using domain::ControlPlaneError;
namespace fs = std::filesystem;

namespace {

ControlPlaneError io_errno(int err) { return ControlPlaneError::from_io(std::error_code(err, std::system_category())); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int take() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

// Lines of a file read through an 8 KiB buffer, one line held at a time. A
// carriage return before the line feed is dropped; the last line needs no
// line feed, and nothing after a final line feed counts as a line.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // Next line, none at the end, or the read error.
    std::expected<std::optional<std::string>, ControlPlaneError> next() {
        std::string line;
        bool any = false;
        for (;;) {
            if (pos_ == len_) {
                if (eof_) break;
                ssize_t n;
                do n = ::read(fd_, buf_, sizeof buf_);
                while (n < 0 && errno == EINTR);
                if (n < 0) return std::unexpected(io_errno(errno));
                if (n == 0) {
                    eof_ = true;
                    break;
                }
                pos_ = 0;
                len_ = std::size_t(n);
            }
            any = true;
            const char* start = buf_ + pos_;
            const void* nl = std::memchr(start, '\n', len_ - pos_);
            if (nl == nullptr) {
                line.append(start, len_ - pos_);
                pos_ = len_;
                continue;
            }
            const std::size_t n = std::size_t(static_cast<const char*>(nl) - start);
            line.append(start, n);
            pos_ += n + 1;
            return finish(std::move(line));
        }
        if (!any || line.empty()) return std::optional<std::string>{};
        return finish(std::move(line));
    }

private:
    static std::expected<std::optional<std::string>, ControlPlaneError> finish(std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!json::utf8::valid(line))
            return std::unexpected(ControlPlaneError::from_io_message("stream did not contain valid UTF-8"));
        return std::optional<std::string>(std::move(line));
    }

    int fd_;
    char buf_[8192];
    std::size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
};

bool exists_no_error(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

bool is_blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
    return true;
}

ControlPlaneError from_report(const final_report::Error& e) {
    using K = final_report::ErrorKind;
    switch (e.kind) {
        case K::InvalidRequest: return ControlPlaneError::invalid_request(e.detail);
        case K::IntegrityFailure: return ControlPlaneError::integrity(e.detail);
        case K::ProtocolFailure: return ControlPlaneError::protocol(e.detail);
        case K::SecurityFailure: return ControlPlaneError::security(e.detail);
        case K::IoFailure: return ControlPlaneError::from_io_message(e.detail);
        case K::RuntimeFailure: return ControlPlaneError(ControlPlaneError::Kind::Runtime, e.detail);
    }
    return ControlPlaneError(ControlPlaneError::Kind::Runtime, e.detail);
}

// The report projection's view of a snapshot: each record turned into its
// JSON form only when asked for, so one event costs what it looks up.
class SnapshotRecordSource final : public final_report::ReportSource {
public:
    explicit SnapshotRecordSource(const CanonicalSnapshot& s) : s_(s) {}
    std::optional<json::Value> work(std::string_view id) const override { return find(s_.works, id); }
    std::optional<json::Value> intent(std::string_view id) const override { return find(s_.intents, id); }
    std::optional<json::Value> execution(std::string_view id) const override { return find(s_.executions, id); }
    std::optional<json::Value> receipt(std::string_view id) const override { return find(s_.receipts, id); }
    std::optional<json::Value> closure(std::string_view id) const override { return find(s_.closures, id); }
    std::optional<json::Value> admission(std::string_view id) const override { return find(s_.admissions, id); }
    std::optional<json::Value> local_invocation_for(std::string_view work_id) const override {
        for (const auto& [key, rec] : s_.local_invocations)
            if (rec.work_id == work_id) return value_of(rec);
        return std::nullopt;
    }

private:
    template <class R>
    static std::optional<json::Value> value_of(const R& rec) {
        auto v = json::to_value(rec);
        if (!v) return std::nullopt;
        return std::move(*v);
    }
    template <class R>
    static std::optional<json::Value> find(const RecordMap<R>& m, std::string_view id) {
        auto it = m.find(std::string(id));
        if (it == m.end()) return std::nullopt;
        return value_of(it->second);
    }
    const CanonicalSnapshot& s_;
};

bool is_reportable_state(domain::WorkState s) {
    using W = domain::WorkState;
    switch (s) {
        case W::IntentIncomplete: case W::AdmissionDenied: case W::ExecutionInterrupted: case W::ValidationFailed:
        case W::ValidationBlocked: case W::ReviewRejected: case W::AwaitingHumanAcceptance: case W::Closed:
        case W::Rejected: case W::Deferred: case W::Escalated: case W::RolledBack: case W::Unknown:
            return true;
        default:
            return false;
    }
}

constexpr std::string_view kLedgerAbsentRepair =
    "canonical snapshot repair required: ledger exists but canonical-state.json is absent";

}  // namespace

// ---- writer lease ------------------------------------------------------------------

CanonicalWriterLease& CanonicalWriterLease::operator=(CanonicalWriterLease&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

CanonicalWriterLease::~CanonicalWriterLease() {
    if (fd_ >= 0) ::close(fd_);
}

void CanonicalWriterLease::release() {
    if (fd_ >= 0) (void)::flock(fd_, LOCK_UN);
}

std::expected<CanonicalWriterLease, ControlPlaneError> acquire_writer_lease(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.empty())
        return std::unexpected(
            ControlPlaneError::from_io_message("writer coordination path " + path.string() + " has no parent"));
    if (auto r = create_private_directory(parent); !r) return std::unexpected(r.error());
    const std::string unsafe = "CANONICAL_WRITER_LOCK_UNSAFE at " + path.string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return std::unexpected(ControlPlaneError::security(unsafe));
    } else if (errno != ENOENT) {
        return std::unexpected(io_errno(errno));
    }
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    // Created exclusively so that a new file gets exactly 0600 whatever the umask.
    bool created = true;
    int raw = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (raw < 0 && errno == EEXIST) {
        created = false;
        raw = ::open(path.c_str(), flags);
    }
    if (raw < 0)
        return std::unexpected(ControlPlaneError::from_io_message("CANONICAL_WRITER_LOCK_OPEN_FAILED at " +
                                                                  path.string() + ": " + io_errno(errno).detail));
    Fd fd(raw);
    if (created && ::fchmod(fd.get(), 0600) != 0) return std::unexpected(io_errno(errno));
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(ControlPlaneError::security(unsafe));
    struct stat pst {};
    if (::stat(parent.c_str(), &pst) != 0) return std::unexpected(io_errno(errno));
    if (st.st_uid != pst.st_uid || (st.st_mode & 0777) != 0600)
        return std::unexpected(ControlPlaneError::security("CANONICAL_WRITER_LOCK_IDENTITY_MISMATCH at " + path.string()));
    int rc;
    do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK)
            return std::unexpected(ControlPlaneError(ControlPlaneError::Kind::Runtime, "CANONICAL_WRITER_BUSY at " + path.string()));
        return std::unexpected(ControlPlaneError::from_io_message("CANONICAL_WRITER_LOCK_FAILED at " + path.string() +
                                                                  ": " + io_errno(errno).detail));
    }
    return CanonicalWriterLease(fd.take());
}

// ---- replay and snapshot check ---------------------------------------------------------

std::expected<CanonicalSnapshot, ControlPlaneError> replay_ledger(const fs::path& ledger_path) {
    CanonicalSnapshot snapshot;
    if (!exists_no_error(ledger_path)) return snapshot;
    Fd fd(::open(ledger_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(io_errno(errno));
    LineReader lines(fd.get());
    for (std::uint64_t number = 1;; ++number) {
        auto line = lines.next();
        if (!line) return std::unexpected(line.error());
        if (!*line) break;
        if (is_blank(**line)) continue;
        auto event = read_event_line(**line);
        if (!event)
            return std::unexpected(ControlPlaneError::integrity("ledger line " + std::to_string(number) +
                                                                " is not valid JSON: " + event.error().to_string()));
        if (event->sequence != snapshot.projection_cursor + 1)
            return std::unexpected(ControlPlaneError::integrity("event sequence " + std::to_string(event->sequence) +
                                                                " does not follow " +
                                                                std::to_string(snapshot.projection_cursor)));
        if (event->previous_event_digest != snapshot.last_event_digest)
            return std::unexpected(ControlPlaneError::integrity("event previous digest does not match ledger head"));
        auto digest = calculate_event_digest(*event);
        if (!digest) return std::unexpected(digest.error());
        if (*digest != event->event_digest)
            return std::unexpected(ControlPlaneError::integrity("event " + event->event_id + " digest mismatch"));
        if (auto r = apply_event(snapshot, *event); !r) return std::unexpected(r.error());
    }
    return snapshot;
}

std::expected<std::string, ControlPlaneError> snapshot_file_text(const CanonicalSnapshot& snapshot) {
    auto text = json::to_pretty(snapshot);
    if (!text) return std::unexpected(ControlPlaneError::from_json(text.error()));
    return std::move(*text);
}

std::expected<void, ControlPlaneError> validate_existing_snapshot(const fs::path& path,
                                                                  const CanonicalSnapshot& replayed) {
    auto bytes = platform::contract::read_private_file(path);
    if (!bytes)
        return std::unexpected(ControlPlaneError::from_io_message("failed to read canonical snapshot " + path.string() +
                                                                  ": " + bytes.error().message));
    auto parsed = json::parse(*bytes);
    if (!parsed)
        return std::unexpected(ControlPlaneError::integrity("canonical snapshot " + path.string() +
                                                            " is not valid JSON: " + parsed.error().to_string()));
    const json::Value* schema = parsed->get("schema_version");
    if (schema == nullptr || !schema->is_string())
        return std::unexpected(ControlPlaneError::integrity(
            "canonical snapshot validation failed: required string field schema_version is absent"));
    const json::Value* version = parsed->get("storage_version");
    if (version == nullptr || version->kind() != json::Value::Kind::UInt || version->as_uint() > 0xFFFFFFFFull)
        return std::unexpected(ControlPlaneError::integrity(
            "canonical snapshot validation failed: required u32 field storage_version is absent"));
    if (schema->as_string() != kCanonicalSnapshotSchema || version->as_uint() != kCanonicalStorageVersion)
        return std::unexpected(ControlPlaneError::integrity(
            "canonical snapshot migration required: found schema " + schema->as_string() + " storage version " +
            std::to_string(version->as_uint()) + ", expected schema vandr.canonical-snapshot.v1 storage version 1"));
    auto decoded = json::from_value<CanonicalSnapshot>(std::move(*parsed));
    if (!decoded)
        return std::unexpected(
            ControlPlaneError::integrity("canonical snapshot validation failed: " + decoded.error().to_string()));
    auto a = json::to_value(*decoded);
    if (!a) return std::unexpected(ControlPlaneError::from_json(a.error()));
    auto b = json::to_value(replayed);
    if (!b) return std::unexpected(ControlPlaneError::from_json(b.error()));
    if (!(*a == *b))
        return std::unexpected(ControlPlaneError::integrity(
            "canonical snapshot repair required: persisted snapshot does not match ledger replay"));
    return {};
}

// ---- the store ----------------------------------------------------------------------

std::expected<CanonicalStore, ControlPlaneError> CanonicalStore::open(fs::path root, std::string instance_id) {
    auto paths = prepare_storage_tree(root);
    if (!paths) return std::unexpected(paths.error());
    // Held until this function returns, whatever the outcome.
    auto lock = acquire_writer_lease(paths->writer_lock_path);
    if (!lock) return std::unexpected(lock.error());
    const bool ledger_existed = exists_no_error(paths->ledger_path);
    auto replayed = replay_ledger(paths->ledger_path);
    if (!replayed) return std::unexpected(replayed.error());

    CanonicalStore store;
    store.ledger_path_ = paths->ledger_path;
    store.snapshot_path_ = paths->snapshot_path;
    store.writer_lock_path_ = paths->writer_lock_path;
    store.instance_id_ = std::move(instance_id);
    store.snapshot_ = std::move(*replayed);

    if (exists_no_error(store.snapshot_path_)) {
        if (auto r = validate_existing_snapshot(store.snapshot_path_, store.snapshot_); !r)
            return std::unexpected(r.error());
    } else if (ledger_existed) {
        return std::unexpected(ControlPlaneError::integrity(std::string(kLedgerAbsentRepair)));
    } else if (auto r = store.persist_snapshot(); !r) {
        return std::unexpected(r.error());
    }
    if (auto r = store.project_final_reports(); !r) return std::unexpected(r.error());
    return store;
}

std::expected<CanonicalWriterLease, ControlPlaneError> CanonicalStore::acquire_writer_lease_and_refresh() {
    if (writer_lease_active_)
        return std::unexpected(ControlPlaneError::integrity("CANONICAL_WRITER_LEASE_REENTRY_DENIED"));
    auto lease = acquire_writer_lease(writer_lock_path_);
    if (!lease) return std::unexpected(lease.error());
    auto replayed = replay_ledger(ledger_path_);
    if (!replayed) return std::unexpected(replayed.error());
    if (exists_no_error(snapshot_path_)) {
        if (auto r = validate_existing_snapshot(snapshot_path_, *replayed); !r) return std::unexpected(r.error());
    } else if (exists_no_error(ledger_path_)) {
        return std::unexpected(ControlPlaneError::integrity(std::string(kLedgerAbsentRepair)));
    }
    snapshot_ = std::move(*replayed);
    writer_lease_active_ = true;
    return std::move(*lease);
}

std::expected<void, ControlPlaneError> CanonicalStore::persist_snapshot() const {
    auto text = snapshot_file_text(snapshot_);
    if (!text) return std::unexpected(text.error());
    return atomic_write(snapshot_path_, *text);
}

std::expected<EventEnvelope, ControlPlaneError> CanonicalStore::append(std::string event_type,
                                                                      const EventContext& context,
                                                                      json::Value payload) {
    if (!writer_lease_active_) return std::unexpected(ControlPlaneError::security("CANONICAL_WRITER_LEASE_REQUIRED"));
    EventEnvelope e;
    e.schema_version = std::string(EVENT_SCHEMA_VERSION);
    e.event_id = util::new_id("event");
    e.event_type = std::move(event_type);
    e.intent_id = context.intent_id;
    e.work_id = context.work_id;
    e.execution_id = context.execution_id;
    e.correlation_id = context.correlation_id;
    e.sequence = snapshot_.projection_cursor + 1;
    e.occurred_at = util::now_rfc3339();
    e.recorded_at = e.occurred_at;
    e.producer = EventProducer{std::string(EVENT_PRODUCER_COMPONENT), instance_id_, product_revision()};
    e.payload = std::move(payload);
    e.previous_event_digest = snapshot_.last_event_digest;
    auto digest = calculate_event_digest(e);
    if (!digest) return std::unexpected(digest.error());
    e.event_digest = std::move(*digest);

    if (is_builder_event_type(e.event_type)) {
        CanonicalSnapshot preview = snapshot_;
        if (auto r = apply_event(preview, e); !r) return std::unexpected(r.error());
    } else {
        // Whether any other event applies depends on its type and payload
        // alone, so an empty snapshot tells at the payload's cost. An event
        // refused after its line is written would make every later replay
        // fail, so it is refused here, before anything is written.
        CanonicalSnapshot scratch;
        if (auto r = apply_event(scratch, e); !r) return std::unexpected(r.error());
    }
    auto line = encode_event_line(e);
    if (!line) return std::unexpected(line.error());
    line->push_back('\n');

    const bool ledger_existed = exists_no_error(ledger_path_);
    Fd fd(::open(ledger_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(io_errno(errno));
    // One write call: a crash can tear the line but never interleave it.
    std::string_view rest = *line;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_errno(errno));
        }
        rest.remove_prefix(std::size_t(n));
    }
    if (int err = full_sync(fd.get()); err != 0) return std::unexpected(io_errno(err));
    if (::close(fd.take()) != 0) return std::unexpected(io_errno(errno));
    // A new ledger's directory entry must be durable too, or a power loss
    // could drop the file with the events already acknowledged.
    if (!ledger_existed) {
        if (auto r = platform::contract::sync_directory_metadata(ledger_path_.parent_path()); !r)
            return std::unexpected(ControlPlaneError::from_io_message(r.error().message));
    }
    // Committed from here on: nothing below rolls the event back.
    if (auto r = apply_event(snapshot_, e); !r) return std::unexpected(r.error());
    if (auto r = persist_snapshot(); !r) return std::unexpected(r.error());

    if (const json::Value* work = e.payload.get("work")) {
        if (const json::Value* state = work->get("state"); state && state->is_string()) {
            auto ws = json::enum_from_name<domain::WorkState>(state->as_string());
            if (ws && is_reportable_state(*ws)) {
                if (auto r = project_final_reports(); !r)
                    return std::unexpected(
                        ControlPlaneError::canonical_commit_retained(e.work_id, e.sequence, r.error().to_string()));
            }
        }
    }
    return e;
}

std::expected<json::Value, ControlPlaneError> CanonicalStore::project_final_reports() const {
    const fs::path root = snapshot_path_.parent_path();
    if (root.empty()) return std::unexpected(ControlPlaneError::integrity("REPORT_STORAGE_ROOT_MISSING"));
    CanonicalSnapshot replay;
    std::vector<final_report::IndexItem> items;
    if (exists_no_error(ledger_path_)) {
        Fd fd(::open(ledger_path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) return std::unexpected(io_errno(errno));
        LineReader lines(fd.get());
        for (;;) {
            auto line = lines.next();
            if (!line) return std::unexpected(line.error());
            if (!*line) break;
            auto event = read_event_line(**line);
            if (!event) return std::unexpected(ControlPlaneError::from_json(event.error()));
            auto digest = calculate_event_digest(*event);
            if (!digest) return std::unexpected(digest.error());
            if (*digest != event->event_digest || event->previous_event_digest != replay.last_event_digest ||
                event->sequence != replay.projection_cursor + 1)
                return std::unexpected(ControlPlaneError::integrity("REPORT_LEDGER_REPLAY_INTEGRITY_FAILURE"));
            if (auto r = apply_event(replay, *event); !r) return std::unexpected(r.error());
            auto event_value = json::to_value(*event);
            if (!event_value) return std::unexpected(ControlPlaneError::from_json(event_value.error()));
            auto item = final_report::project_event(root, SnapshotRecordSource(replay), *event_value);
            if (!item) return std::unexpected(from_report(item.error()));
            if (*item) items.push_back(std::move(**item));
        }
    }
    auto index = final_report::write_index(root, items);
    if (!index) return std::unexpected(from_report(index.error()));
    auto value = json::to_value(*index);
    if (!value) return std::unexpected(ControlPlaneError::from_json(value.error()));
    return std::move(*value);
}

}  // namespace headless::storage
