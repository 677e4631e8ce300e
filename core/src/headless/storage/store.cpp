#include "headless/storage/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <mutex>
#include <deque>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/domain/work_enums.hpp"
#include "headless/final_report/store.hpp"
#include "headless/storage/apply.hpp"
#include "headless/storage/storage_fs.hpp"
#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "json/writer.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/fd_io.hpp"
#include "platform/path_at.hpp"
#include "platform/unique_fd.hpp"

namespace headless::storage {

using domain::ControlPlaneError;
using platform::PathAt;
namespace fs = std::filesystem;

namespace {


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
                read_ += std::uint64_t(n);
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
    // Every byte read so far; at the end, the length of what was read.
    std::uint64_t bytes_read() const { return read_; }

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
    std::uint64_t read_ = 0;
    bool eof_ = false;
};

bool is_blank(std::string_view s);

// The lines of a ledger read, parsed and their digests computed on a thread
// of their own, a bounded stretch ahead of the replay that takes them in order.
// Without a thread to be had, each line is read when it is asked for; what
// the reading thread could not get (memory) reaches the replay's own thread.
class LedgerLines {
public:
    struct Line {
        std::expected<std::optional<std::string>, ControlPlaneError> text{std::optional<std::string>{}};
        bool blank = false;
        json::Result<EventEnvelope> event{std::unexpected(json::Error{})};
        std::expected<std::string, ControlPlaneError> digest{std::string()};
        // The bytes of the file read up to this line's end.
        std::uint64_t read_to = 0;
    };

    explicit LedgerLines(int fd) : reader_(fd) {
        try {
            thread_ = std::thread([this] { produce(); });
        } catch (const std::system_error&) {
            // Read on the replay's thread instead.
        }
    }
    ~LedgerLines() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    LedgerLines(const LedgerLines&) = delete;
    LedgerLines& operator=(const LedgerLines&) = delete;

    // The next line; none after the last (or after a read failure) is asked for.
    Line next() {
        if (!thread_.joinable()) return read_one();
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.wait(lock, [&] { return !queue_.empty() || failed_; });
        if (queue_.empty()) std::rethrow_exception(failed_);
        Line line = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        return line;
    }

private:
    static constexpr std::size_t kAhead = 512;

    Line read_one() {
        Line line;
        line.text = reader_.next();
        line.read_to = reader_.bytes_read();
        if (line.text && *line.text) {
            const std::string& text = **line.text;
            line.blank = is_blank(text);
            line.event = read_event_line(text);
            if (!line.blank && line.event) line.digest = calculate_event_digest(*line.event);
        }
        return line;
    }

    void produce() {
        try {
            for (;;) {
                Line line = read_one();
                const bool last = !line.text || !*line.text;
                std::unique_lock<std::mutex> lock(mutex_);
                room_.wait(lock, [&] { return stopping_ || queue_.size() < kAhead; });
                if (stopping_) return;
                queue_.push_back(std::move(line));
                filled_.notify_one();
                if (last) return;
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = std::current_exception();
            filled_.notify_one();
        }
    }

    LineReader reader_;
    std::mutex mutex_;
    std::condition_variable filled_, room_;
    std::deque<Line> queue_;
    bool stopping_ = false;
    std::exception_ptr failed_;
    std::thread thread_;
};

bool exists_no_error(const PathAt& p) {
    struct stat st {};
    return platform::stat_at(p, st) == 0;
}

bool is_blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
    return true;
}

// The report layer's codes stand alone; the service's refusals say where,
// naming the file or folder a failure concerns (a report revision's PDF
// the service may not read, say) unless its text names it already.
ControlPlaneError from_report(const final_report::Error& e) {
    using K = final_report::ErrorKind;
    std::string detail = e.detail;
    if (!e.path.empty() && detail.find(e.path.string()) == std::string::npos) detail += " at " + e.path.string();
    if (!e.why.empty()) detail += ": " + e.why;
    switch (e.kind) {
        case K::InvalidRequest: return ControlPlaneError::invalid_request(detail);
        case K::IntegrityFailure: return ControlPlaneError::integrity(detail);
        case K::ProtocolFailure: return ControlPlaneError::protocol(detail);
        case K::SecurityFailure: return ControlPlaneError::security(detail);
        case K::IoFailure: return ControlPlaneError::from_io_message(detail);
        case K::RuntimeFailure: return ControlPlaneError(ControlPlaneError::Kind::Runtime, detail);
    }
    return ControlPlaneError(ControlPlaneError::Kind::Runtime, detail);
}

// A failure to write the report index names the index, unless it concerns
// another file or folder (the reports folder itself).
ControlPlaneError index_failure(const PathAt& root, const final_report::Error& e) {
    return from_report(final_report::at(e, (root / "reports" / "index.json").shown));
}

// The report projection's view of a snapshot: each record turned into its
// JSON form only when asked for, so one event costs what it looks up.
// Keys of the local invocations of each work, in ascending order.
using InvocationsByWork = std::map<std::string, std::set<std::string>, std::less<>>;

class SnapshotRecordSource final : public final_report::ReportSource {
public:
    // `invocations`, when given, indexes the snapshot's local invocations by work.
    explicit SnapshotRecordSource(const CanonicalSnapshot& s, const InvocationsByWork* invocations = nullptr)
        : s_(s), invocations_(invocations) {}
    std::optional<json::Value> work(std::string_view id) const override { return find(s_.works, id); }
    std::optional<json::Value> intent(std::string_view id) const override { return find(s_.intents, id); }
    std::optional<json::Value> execution(std::string_view id) const override { return find(s_.executions, id); }
    std::optional<json::Value> receipt(std::string_view id) const override { return find(s_.receipts, id); }
    std::optional<json::Value> closure(std::string_view id) const override { return find(s_.closures, id); }
    std::optional<json::Value> admission(std::string_view id) const override { return find(s_.admissions, id); }
    std::optional<json::Value> local_invocation_for(std::string_view work_id) const override {
        if (invocations_ != nullptr) {
            auto keys = invocations_->find(work_id);
            if (keys == invocations_->end() || keys->second.empty()) return std::nullopt;
            return find(s_.local_invocations, *keys->second.begin());
        }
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
    const InvocationsByWork* invocations_;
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

// The ledger for reading: never through a link, never a FIFO or device that
// would hold the opening.
std::expected<platform::UniqueFd, ControlPlaneError> open_ledger(const PathAt& ledger_path) {
    auto file = platform::open_regular_file(ledger_path, UINT64_MAX, platform::LastLink::Refuse);
    if (!file) {
        if (file.error().kind == platform::FileReadError::Kind::Open) return std::unexpected(io_errno(file.error().os_error));
        return std::unexpected(ControlPlaneError::from_io_message(file.error().message));
    }
    return std::move(file->fd);
}

// The snapshot holds every record of the user's work; it is read whole, so it
// is bounded, far above any real history.
constexpr std::uint64_t MAX_SNAPSHOT_BYTES = std::uint64_t(1) << 30;

constexpr std::string_view kLedgerAbsentRepair =
    "canonical snapshot repair required: ledger exists but canonical-state.json is absent";

}  // namespace

// ---- replay and snapshot check ---------------------------------------------------------

// What an opening reads of the snapshot file before it has the replay: its
// schema, storage version and cursor, the rest of the text only checked as JSON.
struct SnapshotHead {
    std::string schema_version;
    std::uint32_t storage_version = 0;
    std::uint64_t projection_cursor = 0;
};
JSON_RECORD(SnapshotHead);
JSON_RECORD_DEF(SnapshotHead, json::Unknown::Skip, JSON_F(schema_version), JSON_F(storage_version),
                JSON_F(projection_cursor))

namespace {

// One pass over the ledger: the snapshot it yields, the text of the snapshot
// at `capture_at` when that lies within (compact, or pretty as the snapshot
// file holds it), and (when `report_root` is given) the report revisions
// projected on the way.
struct Replay {
    CanonicalSnapshot snapshot;
    std::optional<std::string> captured;
    std::vector<final_report::IndexItem> items;
    // The ledger file read (device, inode and the length read); none when
    // there was none.
    std::optional<FileStamp> ledger;
};

std::expected<std::string, ControlPlaneError> compact_text(const CanonicalSnapshot& s);

// `capture_bytes`: the size the captured text is expected to have.
std::expected<Replay, ControlPlaneError> replay(const PathAt& ledger_path, std::optional<std::uint64_t> capture_at,
                                                const PathAt* report_root, bool capture_pretty = false,
                                                std::size_t capture_bytes = 0) {
    Replay out;
    CanonicalSnapshot& snapshot = out.snapshot;
    auto capture = [&]() -> std::expected<void, ControlPlaneError> {
        if (!capture_at || *capture_at != snapshot.projection_cursor) return {};
        json::Error err;
        std::string text;
        json::reserve_text(text, capture_bytes + capture_bytes / 16);
        if (!(capture_pretty ? json::append_pretty(snapshot, text, err) : json::append_compact(snapshot, text, err)))
            return std::unexpected(ControlPlaneError::from_json(err));
        out.captured = std::move(text);
        return {};
    };
    if (auto r = capture(); !r) return std::unexpected(r.error());
    if (!exists_no_error(ledger_path)) return out;
    auto ledger = open_ledger(ledger_path);
    if (!ledger) return std::unexpected(ledger.error());
    // Report revisions are planned here in ledger order, rendered on other
    // threads and stored in ledger order again.
    std::optional<final_report::ReportProjector> reports;
    if (report_root != nullptr) reports.emplace(*report_root);
    // The revisions of the events before a failure are stored before it is
    // returned, as when each event was projected in turn; a failure among
    // them came first.
    const auto fail = [&](ControlPlaneError e) -> std::expected<Replay, ControlPlaneError> {
        if (reports)
            if (auto r = reports->finish(); !r) return std::unexpected(from_report(r.error()));
        return std::unexpected(std::move(e));
    };
    // The report of a work reads its first local invocation: indexed by work
    // as the ledger is applied, not searched for among all of them.
    InvocationsByWork invocations_by_work;
    // Read, parsed and hashed ahead on another thread; checked and applied here in order.
    LedgerLines lines(ledger->get());
    std::uint64_t read_to = 0;
    for (std::uint64_t number = 1;; ++number) {
        auto where = [&] {
            return " (ledger line " + std::to_string(number) + " of " + ledger_path.shown.string() + ")";
        };
        LedgerLines::Line read = lines.next();
        const auto& line = read.text;
        if (!line) return fail(ControlPlaneError(line.error().kind, line.error().detail + where()));
        if (!*line) {
            read_to = read.read_to;
            break;
        }
        if (read.blank) {
            // The report projection never accepted a blank line.
            if (report_root == nullptr) continue;
            const auto& blank = read.event;
            return fail(blank ? ControlPlaneError::integrity("blank ledger line" + where())
                              : ControlPlaneError::from_json(blank.error()));
        }
        auto& event = read.event;
        if (!event)
            return fail(ControlPlaneError::integrity("ledger line " + std::to_string(number) + " of " +
                                                     ledger_path.shown.string() +
                                                     " is not valid JSON: " + event.error().to_string()));
        if (event->sequence != snapshot.projection_cursor + 1)
            return fail(ControlPlaneError::integrity("event sequence " + std::to_string(event->sequence) +
                                                     " does not follow " + std::to_string(snapshot.projection_cursor) +
                                                     where()));
        if (event->previous_event_digest != snapshot.last_event_digest)
            return fail(ControlPlaneError::integrity("event previous digest does not match ledger head" + where()));
        const auto& digest = read.digest;
        if (!digest) return fail(digest.error());
        if (*digest != event->event_digest)
            return fail(ControlPlaneError::integrity("event " + event->event_id + " digest mismatch" + where()));
        std::string invocation_key;
        if (reports && (event->event_type == "LocalInvocationReserved" || event->event_type == "LocalInvocationFinished")) {
            const json::Value* record = event->payload.get("local_invocation");
            const json::Value* key = record != nullptr ? record->get("key") : nullptr;
            if (key != nullptr && key->is_string()) invocation_key = key->as_string();
            if (auto it = snapshot.local_invocations.find(invocation_key); it != snapshot.local_invocations.end())
                invocations_by_work[it->second.work_id].erase(invocation_key);
        }
        if (auto r = apply_event(snapshot, *event); !r) return fail(r.error());
        if (auto it = snapshot.local_invocations.find(invocation_key);
            !invocation_key.empty() && it != snapshot.local_invocations.end())
            invocations_by_work[it->second.work_id].insert(invocation_key);
        if (auto r = capture(); !r) return fail(r.error());
        if (!reports) continue;
        if (number == 1)
            if (auto r = final_report::private_directory(*report_root / "reports"); !r) return fail(from_report(r.error()));
        // Only an event that names a work in a reportable state has a report:
        // the rest are told apart on the records as they are, without their
        // JSON forms (a work missing from the snapshot is the planning's to refuse).
        const json::Value* work = event->payload.get("work");
        const json::Value* work_id = work != nullptr ? work->get("work_id") : nullptr;
        if (work_id == nullptr || !work_id->is_string()) continue;
        if (auto it = snapshot.works.find(work_id->as_string());
            it != snapshot.works.end() && !is_reportable_state(it->second.state))
            continue;
        auto event_value = json::to_value(*event);
        if (!event_value) return fail(ControlPlaneError::from_json(event_value.error()));
        auto planned = final_report::plan_report(SnapshotRecordSource(snapshot, &invocations_by_work), *event_value);
        if (planned)
            if (auto r = reports->add(std::move(*planned)); !r) return fail(from_report(r.error()));
    }
    if (reports) {
        auto items = reports->finish();
        if (!items) return std::unexpected(from_report(items.error()));
        out.items = std::move(*items);
    }
    struct stat st {};
    if (::fstat(ledger->get(), &st) != 0) return std::unexpected(step_failed("looking at the ledger", ledger_path.shown, errno));
    // The end is the length replayed, not the file's length now: bytes another
    // writer added since the last read were never applied, and the first
    // append finds them.
    out.ledger = identity_of(st);
    out.ledger->size = read_to;
    return out;
}

// The compact text of a snapshot: two snapshots are the same when their texts are.
std::expected<std::string, ControlPlaneError> compact_text(const CanonicalSnapshot& s) {
    auto t = json::to_compact(s);
    if (!t) return std::unexpected(ControlPlaneError::from_json(t.error()));
    return std::move(*t);
}

std::expected<std::string, ControlPlaneError> read_snapshot_bytes(const PathAt& path) {
    auto bytes = platform::contract::read_private_file(path, MAX_SNAPSHOT_BYTES);
    if (!bytes)
        return std::unexpected(ControlPlaneError::from_io_message("failed to read canonical snapshot " +
                                                                  path.shown.string() + ": " + bytes.error().message));
    return std::move(*bytes);
}

// The text of canonical-state.json (at `path`) as a snapshot, its schema and
// storage version checked. Every refusal names the file, and the line where
// the text reader found the fault, so a person knows what to repair.
std::expected<CanonicalSnapshot, ControlPlaneError> decode_snapshot(const fs::path& path, const std::string& text) {
    const std::string* bytes = &text;
    // The usual case straight into the record; any refusal is explained below.
    auto direct = json::from_text<CanonicalSnapshot>(*bytes);
    if (direct && direct->schema_version == kCanonicalSnapshotSchema &&
        direct->storage_version == kCanonicalStorageVersion)
        return std::move(*direct);
    const std::string in_file = " (" + path.string() + ")";
    auto parsed = json::parse(*bytes);
    if (!parsed)
        return std::unexpected(ControlPlaneError::integrity("canonical snapshot " + path.string() +
                                                            " is not valid JSON: " + parsed.error().to_string()));
    const json::Value* schema = parsed->get("schema_version");
    if (schema == nullptr || !schema->is_string())
        return std::unexpected(ControlPlaneError::integrity(
            "canonical snapshot validation failed: required string field schema_version is absent" + in_file));
    const json::Value* version = parsed->get("storage_version");
    if (version == nullptr || version->kind() != json::Value::Kind::UInt || version->as_uint() > 0xFFFFFFFFull)
        return std::unexpected(ControlPlaneError::integrity(
            "canonical snapshot validation failed: required u32 field storage_version is absent" + in_file));
    if (schema->as_string() != kCanonicalSnapshotSchema || version->as_uint() != kCanonicalStorageVersion)
        return std::unexpected(ControlPlaneError::integrity(
            "canonical snapshot migration required: found schema " + schema->as_string() + " storage version " +
            std::to_string(version->as_uint()) + ", expected schema vandr.canonical-snapshot.v1 storage version 1" +
            in_file));
    auto decoded = json::from_value<CanonicalSnapshot>(std::move(*parsed));
    if (!decoded) {
        // The text reader met the same fault with its place in the file.
        const json::Error& e =
            !direct && direct.error().message == decoded.error().message ? direct.error() : decoded.error();
        return std::unexpected(
            ControlPlaneError::integrity("canonical snapshot validation failed: " + e.to_string() + in_file));
    }
    return std::move(*decoded);
}

// Reads canonical-state.json and checks its schema and storage version.
std::expected<CanonicalSnapshot, ControlPlaneError> read_snapshot_file(const PathAt& path) {
    auto bytes = read_snapshot_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    return decode_snapshot(path.shown, *bytes);
}

ControlPlaneError no_prefix_repair(const fs::path& snapshot_path, std::uint64_t snapshot_cursor,
                                   const fs::path& ledger_path, std::uint64_t ledger_events) {
    return ControlPlaneError::integrity(
        "canonical snapshot repair required: persisted snapshot does not match ledger replay: " +
        snapshot_path.string() + " (event " + std::to_string(snapshot_cursor) + ") matches no prefix of " +
        ledger_path.string() + " (" + std::to_string(ledger_events) + " events)");
}

}  // namespace

std::expected<CanonicalSnapshot, ControlPlaneError> replay_ledger(const PathAt& ledger_path) {
    auto r = replay(ledger_path, std::nullopt, nullptr);
    if (!r) return std::unexpected(r.error());
    return std::move(r->snapshot);
}

std::expected<void, ControlPlaneError> each_ledger_line(const PathAt& ledger_path,
                                                        const std::function<bool(const std::string&)>& on_line) {
    if (!exists_no_error(ledger_path)) return {};
    auto ledger = open_ledger(ledger_path);
    if (!ledger) return std::unexpected(ledger.error());
    LineReader reader(ledger->get());
    for (;;) {
        auto line = reader.next();
        if (!line) return std::unexpected(line.error());
        if (!*line || !on_line(**line)) return {};
    }
}

std::expected<std::optional<json::Value>, ControlPlaneError> last_event_payload(const PathAt& ledger_path,
                                                                              std::string_view event_type,
                                                                              std::string_view execution_id) {
    std::optional<json::Value> found;
    auto read = each_ledger_line(ledger_path, [&](const std::string& text) {
        // Only a line that holds both texts is read as an event.
        if (text.find(event_type) == std::string::npos || text.find(execution_id) == std::string::npos) return true;
        auto event = read_event_line(text);
        if (event && event->event_type == event_type && event->execution_id == execution_id)
            found = std::move(event->payload);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    return found;
}

std::expected<std::string, ControlPlaneError> snapshot_file_text(const CanonicalSnapshot& snapshot) {
    auto text = json::to_pretty(snapshot);
    if (!text) return std::unexpected(ControlPlaneError::from_json(text.error()));
    return std::move(*text);
}

std::expected<void, ControlPlaneError> validate_existing_snapshot(const PathAt& path,
                                                                  const CanonicalSnapshot& replayed) {
    auto decoded = read_snapshot_file(path);
    if (!decoded) return std::unexpected(decoded.error());
    auto a = compact_text(*decoded);
    if (!a) return std::unexpected(a.error());
    auto b = compact_text(replayed);
    if (!b) return std::unexpected(b.error());
    if (*a != *b)
        return std::unexpected(ControlPlaneError::integrity(
            "canonical snapshot repair required: persisted snapshot does not match ledger replay"));
    return {};
}

// ---- the store ----------------------------------------------------------------------

struct CanonicalStore::ReportState {
    std::vector<final_report::IndexItem> items;
    std::optional<FileStamp> index_stamp;
};

namespace {

// The ways on from a ledger or a snapshot that is no regular file: a link is
// replaced by the file it points to; anything else is moved away for what
// the store can take in its place.
constexpr std::string_view kLedgerWayOn =
    "the ledger is this store's history, kept nowhere else: move what stands there out of the state root and put "
    "the ledger back in its place (from a copy of the state root), or start on another state root (--state-root DIR)";
constexpr std::string_view kSnapshotWayOn =
    "the snapshot is derived from the ledger: move what stands there out of the state root and put an earlier "
    "canonical-state.json in its place (that of a fresh state root will do); the start replays the ledger from there";

std::expected<void, ControlPlaneError> refuse_unsafe_entry(const PathAt& at, std::string_view code,
                                                           std::string_view way_on) {
    const fs::path& path = at.shown;
    struct stat st {};
    if (platform::lstat_at(at, st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(step_failed("looking at", path, errno));
    }
    if (!S_ISREG(st.st_mode)) {
        // A link to a regular file: that file put in its place is the store's
        // again. Any other (one that leads nowhere too) is in the way.
        struct stat end {};
        const bool to_a_file = S_ISLNK(st.st_mode) && platform::stat_at(at, end) == 0 && S_ISREG(end.st_mode);
        const std::string word = platform::contract::shell_word(path.native());
        return std::unexpected(ControlPlaneError::security(
            std::string(code) + " at " + path.string() + ": " +
            platform::in_place_of(at, st.st_mode, "a regular file of its own") + "; " +
            (to_a_file ? "put the file it points to in its place (cp --remove-destination \"$(readlink -f " + word +
                             ")\" " + word + ") and try again"
                       : std::string(way_on))));
    }
    return {};
}

// The ledger's bytes, its folder and the store root flushed to stable storage:
// what a store that opens or refreshes builds on, written by another process
// that may not have flushed it. Each refusal names what could not be flushed.
std::expected<void, ControlPlaneError> flush_ledger_and_folders(const PathAt& ledger_path, const PathAt& root) {
    const auto refused = [](const std::string& what, const std::string& why) {
        // The path comes right before its reason, so a window names it whole.
        return std::unexpected(ControlPlaneError::from_io_message("failed to flush to stable storage " + what + ": " +
                                                                  why + "; nothing is built on it until it is, since "
                                                                        "a power loss could take it"));
    };
    if (auto r = platform::contract::sync_file(ledger_path); !r)
        return refused("the ledger " + ledger_path.shown.string(), r.error().message);
    for (const PathAt& folder : {ledger_path.parent_path(), root})
        if (auto r = platform::contract::sync_directory_metadata(folder); !r)
            return refused("the folder " + folder.shown.string(), r.error().message);
    return {};
}

// The bytes after the ledger's last line feed (at most one event's worth is read).
std::expected<std::string, ControlPlaneError> unterminated_tail(const PathAt& ledger_path) {
    auto ledger = open_ledger(ledger_path);
    if (!ledger) return std::unexpected(ledger.error());
    const platform::UniqueFd fd = std::move(*ledger);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(step_failed("looking at the ledger", ledger_path.shown, errno));
    const off_t window = std::min<off_t>(st.st_size, off_t(4) << 20);
    std::string bytes(static_cast<std::size_t>(window), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, st.st_size - window + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(io_errno(n < 0 ? errno : EIO));
        got += std::size_t(n);
    }
    const auto nl = bytes.rfind('\n');
    return nl == std::string::npos ? (window == st.st_size ? bytes : std::string()) : bytes.substr(nl + 1);
}

}  // namespace

std::expected<LookedAtRoot, ControlPlaneError> CanonicalStore::look_at(const fs::path& root) {
    auto looked = look_at_storage_root(root);
    if (!looked || !looked->held) return looked;
    const platform::contract::HeldFolder& held = *looked->held;
    if (auto r = check_writer_lease(held.at(".canonical-writer.lock")); !r) return std::unexpected(r.error());
    if (auto r = refuse_unsafe_entry(held.at("ledger/events.jsonl"), "CANONICAL_LEDGER_UNSAFE", kLedgerWayOn); !r)
        return std::unexpected(r.error());
    if (auto r = refuse_unsafe_entry(held.at("canonical-state.json"), "CANONICAL_SNAPSHOT_UNSAFE", kSnapshotWayOn); !r)
        return std::unexpected(r.error());
    return looked;
}

std::expected<CanonicalStore, ControlPlaneError> CanonicalStore::open(fs::path root, std::string instance_id) {
    auto looked = look_at(root);
    if (!looked) return std::unexpected(looked.error());
    return open(std::move(*looked), std::move(instance_id));
}

std::expected<CanonicalStore, ControlPlaneError> CanonicalStore::open(LookedAtRoot root, std::string instance_id) {
    // Everything of the folders that can refuse the opening was looked at
    // before the tree and the lock file are made.
    auto paths = prepare_storage_tree(std::move(root));
    if (!paths) return std::unexpected(paths.error());

    CanonicalStore store;
    store.held_ = std::make_shared<const platform::contract::HeldFolder>(std::move(paths->held));
    store.ledger_path_ = paths->ledger_path;
    store.snapshot_path_ = paths->snapshot_path;
    store.writer_lock_path_ = paths->writer_lock_path;
    store.shown_ = {store.held_->shown, store.ledger_path_.shown, store.snapshot_path_.shown,
                    store.writer_lock_path_.shown};
    store.instance_id_ = std::move(instance_id);
    const auto opened = [&store]() -> std::expected<void, ControlPlaneError> {
        // Held until the opening ends, whatever the outcome.
        auto lock = acquire_writer_lease(store.writer_lock_path_);
        if (!lock) return std::unexpected(lock.error());
        if (auto r = refuse_unsafe_entry(store.ledger_path_, "CANONICAL_LEDGER_UNSAFE", kLedgerWayOn); !r)
            return std::unexpected(r.error());
        if (auto r = refuse_unsafe_entry(store.snapshot_path_, "CANONICAL_SNAPSHOT_UNSAFE", kSnapshotWayOn); !r)
            return std::unexpected(r.error());
        if (std::size_t n = remove_interrupted_writes(store.held_->here()); n != 0)
            std::fprintf(stderr, "VANDR_CANONICAL_STORE_TEMPORARY_FILES_REMOVED: %zu left by interrupted writes\n", n);
        if (exists_no_error(store.ledger_path_)) {
            auto file = platform::contract::AppendOnlyFile::open(store.ledger_path_, false);
            if (!file)
                return std::unexpected(ControlPlaneError::from_io_message("failed to open ledger " +
                                                                          store.shown_.ledger.string() + ": " +
                                                                          file.error().message));
            // A last line without its line feed was never acknowledged: its
            // append did not return. A whole event there is completed (the
            // next append must start a line of its own); anything less is cut off.
            auto tail = unterminated_tail(store.ledger_path_);
            if (!tail) return std::unexpected(tail.error());
            if (!tail->empty() && !is_blank(*tail) && read_event_line(*tail)) {
                if (auto r = file->append("\n"); !r)
                    return std::unexpected(ControlPlaneError::from_io_message("failed to end the last line of " +
                                                                              store.shown_.ledger.string() + ": " +
                                                                              r.error().message));
            }
            auto cut = file->cut_unterminated_tail();
            if (!cut)
                return std::unexpected(ControlPlaneError::from_io_message("failed to cut the unfinished end of " +
                                                                          store.shown_.ledger.string() + ": " +
                                                                          cut.error().message));
            if (*cut != 0)
                std::fprintf(stderr, "VANDR_CANONICAL_LEDGER_TAIL_CUT: %llu bytes of an unfinished event cut from %s\n",
                             static_cast<unsigned long long>(*cut), store.shown_.ledger.c_str());
            store.ledger_file_.emplace(std::move(*file));
            // An earlier process may have died before the ledger's last line,
            // or the name of a new ledger, was flushed: read from the page
            // cache, it is built on only once it is durable.
            if (auto r = flush_ledger_and_folders(store.ledger_path_, store.held_->here()); !r)
                return std::unexpected(r.error());
        }
        return store.verify_and_load();
    };
    if (auto r = opened(); !r) return std::unexpected(std::move(r.error()));
    return store;
}

// Replays the whole ledger with the report projection, checks the snapshot
// file against it (rolling a stale one forward) and takes the result.
std::expected<void, ControlPlaneError> CanonicalStore::verify_and_load() {
    const bool ledger_exists = exists_no_error(ledger_path_);
    // The snapshot file's text and cursor. Its records are built only when
    // its text is not the one this store writes for the replay (below).
    std::optional<std::string> file;
    std::optional<CanonicalSnapshot> persisted;
    std::uint64_t file_cursor = 0;
    if (exists_no_error(snapshot_path_)) {
        auto bytes = read_snapshot_bytes(snapshot_path_);
        if (!bytes) return std::unexpected(bytes.error());
        auto head = json::from_text<SnapshotHead>(*bytes);
        if (head && head->schema_version == kCanonicalSnapshotSchema &&
            head->storage_version == kCanonicalStorageVersion) {
            file_cursor = head->projection_cursor;
        } else {
            auto decoded = decode_snapshot(snapshot_path_.shown, *bytes);
            if (!decoded) return std::unexpected(decoded.error());
            file_cursor = decoded->projection_cursor;
            persisted = std::move(*decoded);
        }
        file = std::move(*bytes);
    } else if (ledger_exists) {
        return std::unexpected(ControlPlaneError::integrity(std::string(kLedgerAbsentRepair)));
    }
    if (snapshot_path_.rel.empty()) return std::unexpected(ControlPlaneError::integrity("REPORT_STORAGE_ROOT_MISSING"));
    const PathAt root = snapshot_path_.parent_path();
    std::optional<std::uint64_t> capture;
    if (file) capture = file_cursor;
    auto replayed = replay(ledger_path_, capture, &root, true, file ? file->size() : 0);
    if (!replayed) return std::unexpected(replayed.error());

    bool roll_forward = !file;
    if (file) {
        // The snapshot file either is the replay of the whole ledger or of a
        // prefix of it (captured on the way); nothing else. Text equal to
        // the replay's as this store writes it settles that at once (this
        // store reads every file it writes back into the same records);
        // other text is compared record for record, as compact texts.
        const bool whole = file_cursor == replayed->snapshot.projection_cursor;
        bool same = replayed->captured && *replayed->captured == *file;

        if (!same && replayed->captured) {
            if (!persisted) {
                auto decoded = decode_snapshot(snapshot_path_.shown, *file);
                if (!decoded) return std::unexpected(decoded.error());
                persisted = std::move(*decoded);
            }
            std::optional<CanonicalSnapshot> prefix;
            if (!whole) {
                auto decoded = decode_snapshot(snapshot_path_.shown, *replayed->captured);
                if (!decoded) return std::unexpected(decoded.error());
                prefix = std::move(*decoded);
            }
            auto file_text = compact_text(*persisted);
            if (!file_text) return std::unexpected(file_text.error());
            auto replay_text = compact_text(whole ? replayed->snapshot : *prefix);
            if (!replay_text) return std::unexpected(replay_text.error());
            same = *file_text == *replay_text;
        }
        if (!same)
            return std::unexpected(
                no_prefix_repair(snapshot_path_.shown, file_cursor, ledger_path_.shown,
                                 replayed->snapshot.projection_cursor));
        if (!whole) {
            std::fprintf(stderr,
                         "VANDR_CANONICAL_SNAPSHOT_ROLLED_FORWARD: %s was at event %llu; replayed the ledger to "
                         "event %llu\n",
                         shown_.snapshot.c_str(), static_cast<unsigned long long>(file_cursor),
                         static_cast<unsigned long long>(replayed->snapshot.projection_cursor));
            roll_forward = true;
        }
    }
    // The replay's text, already in memory: the buffer the next write reuses.
    if (replayed->captured) snapshot_text_ = std::move(*replayed->captured);
    snapshot_ = std::move(replayed->snapshot);
    ledger_end_ = replayed->ledger;
    applied_.clear();
    applied_replaced_ = true;
    if (roll_forward) {
        if (auto r = write_snapshot(); !r) return std::unexpected(r.error());
    }
    auto index = final_report::write_index(root, replayed->items);
    if (!index) return std::unexpected(index_failure(root, index.error()));
    for (const auto& item : replayed->items)
        if (item.projection_failure)
            std::fprintf(stderr, "VANDR_FINAL_REPORT_NOT_MADE: work %s revision %llu: %s; the work is served without it\n",
                         item.work_id.c_str(), static_cast<unsigned long long>(item.work_revision),
                         item.projection_failure->c_str());
    reports_ = std::make_shared<ReportState>();
    reports_->items = std::move(replayed->items);
    reports_->index_stamp = stamp_of(root / "reports" / "index.json");
    note_files();
    return {};
}

std::expected<void, ControlPlaneError> CanonicalStore::set_snapshot_deferred(bool deferred) {
    const bool was = std::exchange(snapshot_deferred_, deferred);
    if (was && !deferred) return write_snapshot();
    return {};
}

void CanonicalStore::note_files() {
    ledger_stamp_ = stamp_of(ledger_path_);
    snapshot_stamp_ = stamp_of(snapshot_path_);
}

std::expected<CanonicalWriterLease, ControlPlaneError> CanonicalStore::acquire_writer_lease_and_refresh() {
    if (writer_lease_active_)
        return std::unexpected(ControlPlaneError::integrity("CANONICAL_WRITER_LEASE_REENTRY_DENIED"));
    auto lease = acquire_writer_lease(writer_lock_path_);
    if (!lease) return std::unexpected(lease.error());
    // Nothing changed since this store last verified or wrote the files: the
    // state in memory is the ledger's.
    const bool unchanged = ledger_stamp_ == stamp_of(ledger_path_) && snapshot_stamp_ == stamp_of(snapshot_path_) &&
                           snapshot_stamp_.has_value();
    if (!unchanged) {
        if (auto r = refuse_unsafe_entry(ledger_path_, "CANONICAL_LEDGER_UNSAFE", kLedgerWayOn); !r)
            return std::unexpected(r.error());
        auto replayed = replay(ledger_path_, std::nullopt, nullptr);
        if (!replayed) return std::unexpected(replayed.error());
        // Lines another writer added, perhaps not yet flushed by it.
        if (exists_no_error(ledger_path_))
            if (auto r = flush_ledger_and_folders(ledger_path_, snapshot_path_.parent_path()); !r)
                return std::unexpected(r.error());
        if (exists_no_error(snapshot_path_)) {
            if (auto r = validate_existing_snapshot(snapshot_path_, replayed->snapshot); !r)
                return std::unexpected(r.error());
        } else if (exists_no_error(ledger_path_)) {
            return std::unexpected(ControlPlaneError::integrity(std::string(kLedgerAbsentRepair)));
        }
        snapshot_ = std::move(replayed->snapshot);
        ledger_end_ = replayed->ledger;
        applied_.clear();
        applied_replaced_ = true;
        // Another writer's file: appends go through a fresh descriptor, and
        // the reports are projected whole again.
        ledger_file_.reset();
        reports_.reset();
        note_files();
    }
    lease_files_ = lease->files_;
    writer_lease_active_ = true;
    return std::move(*lease);
}

std::expected<void, ControlPlaneError> CanonicalStore::persist_snapshot() { return write_snapshot(); }

std::expected<void, ControlPlaneError> CanonicalStore::write_snapshot() {
    snapshot_text_.clear();
    json::Error err;
    if (!json::append_pretty(snapshot_, snapshot_text_, err)) return std::unexpected(ControlPlaneError::from_json(err));
    if (auto r = atomic_write(snapshot_path_, snapshot_text_); !r) {
        snapshot_stamp_.reset();
        return std::unexpected(ControlPlaneError::from_io_message("failed to write canonical snapshot " +
                                                                  shown_.snapshot.string() + ": " + r.error().detail));
    }
    snapshot_stamp_ = stamp_of(snapshot_path_);
    return {};
}

std::expected<EventEnvelope, ControlPlaneError> CanonicalStore::append(std::string event_type,
                                                                      const EventContext& context,
                                                                      json::Value payload) {
    if (!writer_lease_active_) return std::unexpected(ControlPlaneError::security("CANONICAL_WRITER_LEASE_REQUIRED"));
    if (appends_refused_) return refuse_appends("CANONICAL_LEDGER_APPENDS_REFUSED", *appends_refused_);
    if (auto r = prove_writer_lease(); !r) return std::unexpected(r.error());
    if (auto r = flush_owed_folder(); !r) return std::unexpected(r.error());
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
    // Nothing the ledger's reader would refuse is ever written.
    if (!json::utf8::valid(*line))
        return std::unexpected(ControlPlaneError::invalid_request("event text is not valid UTF-8"));
    line->push_back('\n');

    const bool ledger_existed = ledger_end_.has_value();
    // Only onto the file this store knows, at the length it left: an event
    // appended to a file renamed away, or after lines it never applied, would
    // be acknowledged where no replay of the ledger finds it.
    auto end = check_ledger_end();
    if (!end) return std::unexpected(end.error());
    // A failed or short write is cut back before this answers.
    if (auto r = ledger_file_->append(*line); !r) {
        const ControlPlaneError failed = ControlPlaneError::from_io_message(
            "failed to append to ledger " + shown_.ledger.string() + ": " + r.error().message);
        if (ledger_file_->broken()) {
            appends_refused_ = ControlPlaneError::from_io_message(
                "CANONICAL_LEDGER_APPENDS_REFUSED: an append to " + shown_.ledger.string() +
                " failed and could not be cut back; restart the service once the disk is sound");
            (void)refuse_appends("CANONICAL_LEDGER_APPENDS_REFUSED", failed);
        }
        return std::unexpected(failed);
    }
    // The end this append left, counted rather than looked up: bytes another
    // writer added meanwhile stay a length this store did not leave, and the
    // next append finds them.
    end->size += line->size();
    ledger_end_ = *end;
    if (std::exchange(refusal_, std::nullopt))
        std::fprintf(stderr, "VANDR_CANONICAL_STORE_WRITES_RESUMED: %s\n", shown_.ledger.c_str());
    ledger_stamp_ = stamp_of(ledger_path_);
    // Committed from here on: the line is durable and every replay applies
    // it, so nothing below returns before this store has applied it too (an
    // event left unapplied would be written again under the same sequence).
    // A retry under the same idempotency key finds the event and never runs
    // twice.
    if (!ledger_existed) ledger_directory_unsynced_ = true;
    // A new ledger's directory entry must be durable too, or a power loss
    // could drop the file with the events already acknowledged; until it is,
    // the append is reported as failed and no later one is taken.
    std::optional<ControlPlaneError> unsynced;
    if (auto r = flush_owed_folder(); !r) unsynced = std::move(r.error());
    if (auto r = apply_event(snapshot_, e); !r) {
        applied_.clear();
        applied_replaced_ = true;
        // Refused on an empty snapshot it would have been refused before it
        // was written; here the store no longer follows its ledger, and takes
        // no append until it is opened again from it.
        appends_refused_ = ControlPlaneError::integrity(
            "CANONICAL_LEDGER_APPENDS_REFUSED: event " + std::to_string(e.sequence) + " is in " +
            shown_.ledger.string() + " but could not be applied (" + r.error().to_string() +
            "); restart the service to open the store from its ledger");
        (void)refuse_appends("CANONICAL_LEDGER_APPENDS_REFUSED", *appends_refused_);
        return std::unexpected(r.error());
    }
    if (keep_applied_) applied_.push_back(e);
    if (before_snapshot_write_) before_snapshot_write_(e);
    // A snapshot that could not be written lags the ledger: the next write of
    // it, or the next opening, brings it up to date. Its failure is the I/O
    // failure it is; only a failed report projection is reported as one
    // retained after its commit. The reports come from the ledger, not from
    // the snapshot file, so they are brought up to date either way.
    std::optional<ControlPlaneError> snapshot_failed;
    if (!snapshot_deferred_) {
        if (auto r = write_snapshot(); !r) snapshot_failed = std::move(r.error());
    }
    auto reported = project_appended(e);
    if (unsynced) return std::unexpected(std::move(*unsynced));
    if (snapshot_failed) return std::unexpected(std::move(*snapshot_failed));
    if (!reported) return std::unexpected(std::move(reported.error()));
    return e;
}

std::expected<void, ControlPlaneError> CanonicalStore::flush_owed_folder() {
    if (!ledger_directory_unsynced_) return {};
    return sync_ledger_directory();
}

std::expected<void, ControlPlaneError> CanonicalStore::sync_ledger_directory() {
    const PathAt directory = ledger_path_.parent_path();
    // Health says so while it stands; the next append that flushes it ends it.
    // The path comes right before its reason, as in every failure naming one,
    // so a window names it whole.
    if (auto r = platform::contract::sync_directory_metadata(directory); !r)
        return refuse_appends(std::string(kLedgerFolderUnflushed),
                              ControlPlaneError::from_io_message(
                                  "failed to flush to stable storage the folder of the new ledger " +
                                  shown_.ledger.string() + ": " + r.error().message +
                                  "; its events are kept, and no further event is taken until the folder is flushed"));
    ledger_directory_unsynced_ = false;
    return {};
}

std::expected<void, ControlPlaneError> CanonicalStore::record_held_session(
    const service::invocation::LocalOperationSession& session) {
    if (snapshot_.local_sessions.contains(session.session_id)) return {};
    auto value = json::to_value(session);
    if (!value) return std::unexpected(ControlPlaneError::from_json(value.error()));
    json::Object payload;
    payload.insert_or_assign("local_session", std::move(*value));
    auto appended = append("LocalSessionRecorded", {}, json::Value(std::move(payload)));
    if (!appended) return std::unexpected(appended.error());
    return {};
}

std::optional<std::vector<EventEnvelope>> CanonicalStore::take_applied_events() {
    if (std::exchange(applied_replaced_, false)) {
        applied_.clear();
        return std::nullopt;
    }
    return std::exchange(applied_, {});
}

// The report revision of one appended event, continuing the projection kept
// since the last verified position; the whole projection again when the
// ledger or the index changed under this store. A failure is answered as one
// after the event's commit; so is a revision of the event's own that its
// work's records could not make, which holds up no later event.
std::expected<void, ControlPlaneError> CanonicalStore::project_appended(const EventEnvelope& e) {
    const auto retained = [&e](std::string detail) {
        return std::unexpected(ControlPlaneError::canonical_commit_retained(e.work_id, e.sequence, std::move(detail)));
    };
    const auto own_revision = [&]() -> std::expected<void, ControlPlaneError> {
        const auto& items = reports_->items;
        if (items.empty() || items.back().work_revision != e.sequence || !items.back().projection_failure) return {};
        return retained(*items.back().projection_failure);
    };
    bool reportable = false;
    if (const json::Value* work = e.payload.get("work")) {
        if (const json::Value* state = work->get("state"); state && state->is_string()) {
            auto ws = json::enum_from_name<domain::WorkState>(state->as_string());
            reportable = ws && is_reportable_state(*ws);
        }
    }
    const PathAt root = snapshot_path_.parent_path();
    const PathAt index_path = root / "reports" / "index.json";
    if (!reports_ || !ledger_stamp_ || reports_->index_stamp != stamp_of(index_path)) {
        if (!reportable) return {};
        auto r = project_reports();
        if (!r) return retained(r.error().to_string());
        return own_revision();
    }
    auto event_value = json::to_value(e);
    if (!event_value) return retained(ControlPlaneError::from_json(event_value.error()).to_string());
    auto item = final_report::project_event(root, SnapshotRecordSource(snapshot_), *event_value);
    if (!item) {
        // The whole projection runs again at the next reportable event and
        // reports the failure then, as it always has.
        reports_.reset();
        if (!reportable) return {};
        return retained(from_report(item.error()).to_string());
    }
    if (*item) reports_->items.push_back(std::move(**item));
    if (!reportable && !*item) return {};
    auto index = final_report::write_index(root, reports_->items);
    if (!index) {
        reports_.reset();
        return retained(index_failure(root, index.error()).to_string());
    }
    reports_->index_stamp = stamp_of(index_path);
    if (!reportable) return {};
    return own_revision();
}

std::expected<json::Value, ControlPlaneError> CanonicalStore::project_final_reports() { return project_reports(); }

std::expected<json::Value, ControlPlaneError> CanonicalStore::project_reports() {
    if (snapshot_path_.rel.empty()) return std::unexpected(ControlPlaneError::integrity("REPORT_STORAGE_ROOT_MISSING"));
    const PathAt root = snapshot_path_.parent_path();
    reports_.reset();
    auto replayed = replay(ledger_path_, std::nullopt, &root);
    if (!replayed) {
        const auto& err = replayed.error();
        if (err.kind == ControlPlaneError::Kind::Integrity && err.detail.find("digest") != std::string::npos)
            return std::unexpected(ControlPlaneError::integrity("REPORT_LEDGER_REPLAY_INTEGRITY_FAILURE"));
        return std::unexpected(err);
    }
    auto index = final_report::write_index(root, replayed->items);
    if (!index) return std::unexpected(index_failure(root, index.error()));
    auto value = json::to_value(*index);
    if (!value) return std::unexpected(ControlPlaneError::from_json(value.error()));
    reports_ = std::make_shared<ReportState>();
    reports_->items = std::move(replayed->items);
    reports_->index_stamp = stamp_of(root / "reports" / "index.json");
    return std::move(*value);
}

}  // namespace headless::storage
