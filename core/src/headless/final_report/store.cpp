#include "headless/final_report/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "headless/final_report/pdf.hpp"
#include "headless/util/util.hpp"
#include "platform/contract/others_reach.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/fd_io.hpp"
#include "platform/path_at.hpp"
#include "platform/unique_fd.hpp"

namespace headless::final_report {

JSON_RECORD_DEF(IndexItem, json::Unknown::Skip, JSON_F(final_result), JSON_F(principal),
                JSON_F(projection_failure, json::skip_if_none), JSON_F(projection_status), JSON_F(relative_directory),
                JSON_F(report_sha256), JSON_F(work_id), JSON_F(work_revision))
JSON_RECORD_DEF(ReportIndex, json::Unknown::Skip, JSON_F(authority), JSON_F(items), JSON_F(schema_version))
JSON_RECORD_DEF(ProjectionManifest, json::Unknown::Skip, JSON_F(json_file_sha256), JSON_F(pdf_sha256),
                JSON_F(projection_authority), JSON_F(renderer_identity), JSON_F(report_sha256),
                JSON_F(schema_version), JSON_F(template_identity))

namespace {

namespace pc = platform::contract;
using platform::PathAt;

Error io(const pc::IoError& e) { return Error{ErrorKind::IoFailure, e.message}; }
Error io_errno(int err) { return io(pc::IoError::from_errno(err)); }
Error security(std::string_view code) { return Error{ErrorKind::SecurityFailure, std::string(code)}; }

// Another kind of entry where the store keeps a file or a folder of reports:
// what stands there, and that the start makes what is moved away anew.
Error in_the_way(std::string_view code, const PathAt& path, unsigned mode, std::string_view kept) {
    Error e = at(security(code), path.shown);
    e.why = platform::in_place_of(path, mode, kept) +
            "; every file under reports/ is derived from the ledger: move what stands there out of the state root, "
            "and the next start writes the reports again";
    return e;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_id_byte(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The record and value forms of every file here are written with sorted keys:
// record fields are declared in ascending key order.
template <class T>
std::expected<std::string, Error> pretty(const T& v) {
    auto text = json::to_pretty(v, "  ");
    if (!text) return std::unexpected(Error{ErrorKind::ProtocolFailure, text.error().to_string()});
    return std::move(*text);
}

}  // namespace

// Each failure below concerns the file or folder it was asked about, and says so.
std::expected<void, Error> private_directory(const PathAt& path) {
    struct stat st {};
    if (platform::lstat_at(path, st) != 0) {
        if (errno != ENOENT) return std::unexpected(at(io_errno(errno), path.shown));
    } else if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(in_the_way("REPORT_DIRECTORY_TYPE_INVALID", path, st.st_mode, "a folder of its own"));
    }
    if (auto r = pc::create_private_directory_all(path); !r) return std::unexpected(at(io(r.error()), path.shown));
    return {};
}

namespace {

// The folder of every report above `path`: closing it closes them all.
std::filesystem::path reports_of(const std::filesystem::path& path) {
    for (auto dir = path.parent_path(); !dir.empty() && dir != dir.parent_path(); dir = dir.parent_path())
        if (dir.filename() == "reports") return dir;
    return path;
}

// A report file standing as `st` that `reach` says others may use: who they
// are, and the way on that closes every report at once (a store copied with
// its files open to a group leaves them all so).
Error open_to_others(const PathAt& path, const struct stat& st, const pc::OthersReach& reach) {
    Error e = at(io(pc::IoError::permission_denied(pc::GROUP_WORLD_ACCESSIBLE)), path.shown);
    const mode_t theirs = st.st_mode & (reach.who == pc::OthersReach::Who::Everyone ? S_IRWXO : S_IRWXG);
    const char* what = (theirs & (S_IROTH | S_IRGRP)) && (theirs & (S_IWOTH | S_IWGRP)) ? "read and change"
                       : (theirs & (S_IWOTH | S_IWGRP))                                 ? "change"
                       : (theirs & (S_IROTH | S_IRGRP))                                 ? "read"
                                                                                        : "use";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    e.why = pc::others_named(reach) + " may " + what + " it (mode " + mode +
            "), and the store keeps its files for you alone: close every report to them at once (chmod -R go-rwx " +
            pc::shell_word(reports_of(path.shown).native()) + "), and the next start goes on";
    return e;
}

// How the report file at `path` stands: free or a private regular file
// (false), or one only a group of the person's alone may use besides them,
// which the store closes as it closes a folder of 0755 (true).
std::expected<bool, Error> judged_file(const PathAt& path) {
    struct stat st {};
    if (platform::lstat_at(path, st) != 0) {
        if (errno == ENOENT) return false;
        return std::unexpected(at(io_errno(errno), path.shown));
    }
    if (!S_ISREG(st.st_mode))
        return std::unexpected(in_the_way("REPORT_FILE_TYPE_INVALID", path, st.st_mode, "a regular file of its own"));
    const auto reach = pc::others_reach(st, 077);
    if (reach.open()) return std::unexpected(open_to_others(path, st, reach));
    return reach.own_group;
}

// Closes the report file at `path` to its group, the person's alone, on
// the file opened: never on what a link there leads to.
std::expected<void, Error> close_to_own_group(const PathAt& path) {
    platform::UniqueFd fd(::openat(path.dir, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return std::unexpected(at(io_errno(errno), path.shown));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(in_the_way("REPORT_FILE_TYPE_INVALID", path, st.st_mode, "a regular file of its own"));
    if (const auto reach = pc::others_reach(st, 077); reach.open()) return std::unexpected(open_to_others(path, st, reach));
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), pc::PRIVATE_FILE_MODE) != 0)
        return std::unexpected(
            at(io(pc::IoError::of_call(errno, "setting the permissions 0600 of", path.shown)), path.shown));
    return {};
}

// write_due, with whether the file standing there is to be closed to the
// person's own group first.
std::expected<bool, Error> write_due_closing(const PathAt& path, std::string_view bytes, bool immutable, bool& close) {
    auto judged = judged_file(path);
    if (!judged) return std::unexpected(judged.error());
    close = *judged;
    struct stat st {};
    if (platform::stat_at(path, st) == 0) {
        auto existing = pc::read_private_file(path, pc::MAX_STORE_DOCUMENT_BYTES);
        if (!existing) return std::unexpected(at(io(existing.error()), path.shown));
        if (*existing == bytes) return false;
        if (immutable) return std::unexpected(at(integrity("REPORT_HASH_MISMATCH"), path.shown));
    }
    return true;
}

}  // namespace

std::expected<void, Error> safe_file(const PathAt& path) {
    auto judged = judged_file(path);
    if (!judged) return std::unexpected(judged.error());
    if (*judged) return close_to_own_group(path);
    return {};
}

std::expected<bool, Error> write_due(const PathAt& path, std::string_view bytes, bool immutable) {
    bool close = false;
    return write_due_closing(path, bytes, immutable, close);
}

std::expected<void, Error> atomic(const PathAt& path, std::string_view bytes, bool immutable) {
    bool close = false;
    auto due = write_due_closing(path, bytes, immutable, close);
    if (!due) return std::unexpected(due.error());
    if (!*due) return close ? close_to_own_group(path) : std::expected<void, Error>{};
    // Written beside the target and renamed over it; the temporary file goes on failure.
    if (auto r = pc::atomic_replace_private_file(path, bytes); !r)
        return std::unexpected(at(io(r.error()), path.shown));
    return safe_file(path);
}

namespace {

bool regular_file(const PathAt& path) {
    struct stat st {};
    return platform::lstat_at(path, st) == 0 && S_ISREG(st.st_mode);
}

// Where the revision in `dir` keeps no PDF: what earlier builds rendered of
// `report`, wrapping its long lines at any character, where that is the PDF
// its manifest names by digest and `rendered` (this build's) is not; none
// otherwise, and the checks of the files then say what holds.
std::optional<std::expected<std::string, Error>> earlier_wrapping(const PathAt& dir, const json::Value& report,
                                                                  const std::string& rendered) {
    std::optional<std::string> held;
    if (regular_file(dir / "projection-manifest.json")) {
        auto existing = pc::read_private_file(dir / "projection-manifest.json", pc::MAX_STORE_DOCUMENT_BYTES);
        if (existing)
            if (auto manifest = json::from_text<ProjectionManifest>(*existing)) held = manifest->pdf_sha256;
    }
    if (!held || *held == util::sha256_prefixed(rendered)) return std::nullopt;
    auto earlier = pdf(report, shaping::Breaks::Characters);
    if (!earlier) return std::unexpected(earlier.error());
    if (util::sha256_prefixed(*earlier) != *held) return std::nullopt;
    return std::move(*earlier);
}

shaping::Breaks other_wrapping(shaping::Breaks b) {
    return b == shaping::Breaks::Words ? shaping::Breaks::Characters : shaping::Breaks::Words;
}

// The directory levels of a revision under `reports`: year, month, work, revision.
std::vector<PathAt> revision_levels(const PathAt& root, const PlannedReport& planned) {
    std::vector<PathAt> levels;
    PathAt dir = root / "reports";
    std::string_view rest = planned.relative_directory;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        dir = dir / pc::canonical_identifier_path_component(rest.substr(0, slash));
        levels.push_back(dir);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return levels;
}

// The item of a revision: the members copied from its report (null where
// there is none) and, when it could not be made, why.
IndexItem item_of(const PlannedReport& planned, const std::optional<Error>& failure) {
    const auto copied = [&planned](std::string_view key) {
        const json::Value* v = planned.report.get(key);
        return v ? *v : json::Value();
    };
    IndexItem item{copied("final_result"),
                   copied("principal"),
                   std::nullopt,
                   std::string(PROJECTION_AVAILABLE),
                   planned.relative_directory,
                   copied("report_sha256"),
                   planned.work_id,
                   planned.sequence};
    if (failure) {
        item.projection_failure = to_string(*failure);
        item.projection_status = std::string(PROJECTION_FAILED);
    }
    return item;
}

}  // namespace

std::optional<PlannedReport> plan_report(const ReportSource& snapshot, const json::Value& event) {
    const json::Value* payload = event.get("payload");
    const json::Value* named = payload ? payload->get("work") : nullptr;
    named = named ? named->get("work_id") : nullptr;
    if (!named || !named->is_string()) return std::nullopt;
    const json::Value* seq = event.get("sequence");
    const std::uint64_t sequence = seq && seq->kind() == json::Value::Kind::UInt ? seq->as_uint() : 0;
    // Nothing here reads a file: whatever fails, fails for this work's
    // records alone, at every replay of the ledger.
    const auto unmade = [&](Error why) {
        return PlannedReport{json::Value(), named->as_string(), sequence, std::string(), std::move(why)};
    };
    const std::optional<json::Value> work_record = snapshot.work(named->as_string());
    if (!work_record) return unmade(integrity("REPORT_CANONICAL_WORK_MISSING"));
    const json::Value* work = &*work_record;
    const json::Value* state = work->get("state");
    if (!state || !state->is_string() || !result_for(state->as_string())) return std::nullopt;

    auto doc = report(snapshot, *work, event);
    if (!doc) return unmade(doc.error());

    const json::Value* created = work->get("created_at");
    const std::string created_at = created && created->is_string() ? created->as_string() : std::string();
    if (created_at.size() < 7 || !is_digit(created_at[0]) || !is_digit(created_at[1]) || !is_digit(created_at[2]) ||
        !is_digit(created_at[3]) || !is_digit(created_at[5]) || !is_digit(created_at[6]))
        return unmade(integrity("REPORT_CANONICAL_DATE_INVALID"));
    const json::Value* id = work->get("work_id");
    std::string work_id = id && id->is_string() ? id->as_string() : std::string();
    for (char c : work_id)
        if (!is_id_byte(c)) return unmade(integrity("REPORT_WORK_ID_INVALID"));

    std::string relative =
        created_at.substr(0, 4) + "/" + created_at.substr(5, 2) + "/" + work_id + "/r" + std::to_string(sequence);
    return PlannedReport{std::move(*doc), std::move(work_id), sequence, std::move(relative), std::nullopt};
}

RenderedReport render_report(const PathAt& root, const PlannedReport& planned, std::atomic<shaping::Breaks>* wrapping) {
    RenderedReport out;
    if (planned.failure) {
        // No directory and no file: the item alone says why.
        out.directories_ready = true;
        out.item = item_of(planned, planned.failure);
        return out;
    }
    const auto levels = revision_levels(root, planned);
    out.directory = levels.back();
    const json::Value& doc = planned.report;
    const auto fail = [&](Error e) {
        out.failure = std::move(e);
        return out;
    };
    // As making them would find them: each level is a directory or not there
    // yet; when all are private directories already, storing has nothing to make.
    out.directories_ready = true;
    for (const auto& level : levels) {
        struct stat st {};
        if (platform::lstat_at(level, st) != 0) {
            if (errno != ENOENT) return fail(at(io_errno(errno), level.shown));
            out.directories_ready = false;
        } else if (!S_ISDIR(st.st_mode)) {
            return fail(in_the_way("REPORT_DIRECTORY_TYPE_INVALID", level, st.st_mode, "a folder of its own"));
        } else if ((st.st_mode & 07777) != 0700) {
            out.directories_ready = false;
        }
    }
    const auto check = [&](const char* name, std::string bytes) -> std::optional<Error> {
        const PathAt path = out.directory / name;
        bool close = false;
        auto due = write_due_closing(path, bytes, true, close);
        if (!due) return due.error();
        out.files.push_back({path, *due ? std::move(bytes) : std::string(), *due, close});
        return std::nullopt;
    };

    const std::string json_bytes = canonical_pretty(doc);
    if (auto e = check("final-report.json", json_bytes)) return fail(std::move(*e));
    const PathAt pdf_path = out.directory / "final-report.pdf";
    auto close_pdf = judged_file(pdf_path);
    if (!close_pdf) return fail(close_pdf.error());
    if (auto r = judged_file(out.directory / "projection-manifest.json"); !r) return fail(r.error());
    // The PDF stored, read once: compared with the renderings here, never
    // hashed or read again.
    std::optional<std::string> stored;
    if (regular_file(pdf_path)) {
        auto existing = pc::read_private_file(pdf_path, pc::MAX_STORE_DOCUMENT_BYTES);
        if (!existing) return fail(at(io(existing.error()), pdf_path.shown));
        stored = std::move(*existing);
    }
    // Earlier builds wrapped the report's long lines at any character: the
    // PDF one of them stored is that report's still, not a file changed
    // since. A store is mostly one build's, so the wrapping the last stored
    // PDF matched is tried first, and each revision is rendered once.
    const shaping::Breaks first =
        stored && wrapping != nullptr ? wrapping->load(std::memory_order_relaxed) : shaping::Breaks::Words;
    auto pdf_bytes = pdf(doc, first);
    if (!pdf_bytes) {
        // Want of memory or fonts is the machine's; any other refusal (a text
        // the document cannot hold) follows from the report's text, whichever
        // way its lines wrap, so this revision goes without its PDF and the
        // files after it.
        if (pdf_bytes.error().kind == ErrorKind::RuntimeFailure) return fail(pdf_bytes.error());
        out.item = item_of(planned, pdf_bytes.error());
        return out;
    }
    bool kept = stored && *pdf_bytes == *stored;
    if (stored && !kept) {
        auto again = pdf(doc, other_wrapping(first));
        if (!again) return fail(again.error());
        kept = *again == *stored;
        if (kept && wrapping != nullptr) wrapping->store(other_wrapping(first), std::memory_order_relaxed);
        // Neither: this build's, which the check below refuses as changed.
        if (kept || first != shaping::Breaks::Words) pdf_bytes = std::move(*again);
    } else if (!stored) {
        if (auto earlier = earlier_wrapping(out.directory, doc, *pdf_bytes)) {
            if (!*earlier) return fail(earlier->error());
            pdf_bytes = std::move(**earlier);
        }
    }
    const std::string pdf_digest = util::sha256_prefixed(*pdf_bytes);
    if (kept) out.files.push_back({pdf_path, std::string(), false, *close_pdf});
    else if (auto e = check("final-report.pdf", std::move(*pdf_bytes))) return fail(std::move(*e));

    const auto copied = [&doc](std::string_view key) {
        const json::Value* v = doc.get(key);
        return v ? *v : json::Value();
    };
    const ProjectionManifest manifest{
        util::sha256_hex(json_bytes), pdf_digest, false,
        std::string(native_pdf::RENDERER_IDENTITY), copied("report_sha256"), std::string(PROJECTION_SCHEMA),
        std::string(TEMPLATE_IDENTITY)};
    auto manifest_bytes = pretty(manifest);
    if (!manifest_bytes) return fail(manifest_bytes.error());
    if (auto e = check("projection-manifest.json", std::move(*manifest_bytes))) return fail(std::move(*e));

    for (const char* section : {"receipt", "closure", "evidence_references"}) {
        const std::string name = std::string(section) + ".json";
        if (auto e = check(name.c_str(), canonical_pretty(copied(section)))) return fail(std::move(*e));
    }
    out.item = item_of(planned, std::nullopt);
    return out;
}

std::expected<IndexItem, Error> store_report(RenderedReport rendered) {
    // The levels under `reports` down to the revision, made private in turn.
    if (!rendered.directories_ready) {
        std::vector<PathAt> levels;
        for (auto dir = rendered.directory; levels.size() < 4; dir = dir.parent_path())
            levels.insert(levels.begin(), dir);
        for (const auto& level : levels)
            if (auto r = private_directory(level); !r) return std::unexpected(r.error());
    }
    for (auto& file : rendered.files) {
        if (file.write) {
            if (auto r = atomic(file.path, file.bytes, true); !r) return std::unexpected(r.error());
        } else if (file.close) {
            if (auto r = close_to_own_group(file.path); !r) return std::unexpected(r.error());
        }
    }
    if (rendered.failure) return std::unexpected(std::move(*rendered.failure));
    return std::move(rendered.item);
}

std::expected<std::optional<IndexItem>, Error> project_event(const PathAt& root,
                                                             const ReportSource& snapshot, const json::Value& event) {
    if (auto r = private_directory(root / "reports"); !r) return std::unexpected(r.error());
    auto planned = plan_report(snapshot, event);
    if (!planned) return std::nullopt;
    auto item = store_report(render_report(root, *planned));
    if (!item) return std::unexpected(item.error());
    return std::move(*item);
}

// ---- many at once --------------------------------------------------------------------

struct ReportProjector::Shared {
    struct Slot {
        PlannedReport planned;
        std::optional<RenderedReport> rendered;
        bool taken = false;
        // What cut a rendering thread off (memory), for the caller's thread.
        std::exception_ptr failed;
    };
    PathAt root;
    // The wrapping the last stored PDF matched, for the next revision.
    std::atomic<shaping::Breaks> wrapping{shaping::Breaks::Words};
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable rendered;
    std::deque<std::unique_ptr<Slot>> slots;
    bool stopping = false;
};

namespace {

// Threads that render, and how many reports may be in hand per thread.
unsigned projector_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }
constexpr std::size_t kInHandPerThread = 4;

}  // namespace

ReportProjector::ReportProjector(PathAt root) : shared_(std::make_unique<Shared>()) {
    shared_->root = std::move(root);
}

ReportProjector::~ReportProjector() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->work.notify_all();
    for (auto& t : threads_) t.join();
}

std::expected<void, Error> ReportProjector::add(PlannedReport planned) {
    if (failed_) return std::unexpected(*failed_);
    // Started with the first report: an opening with none pays for no
    // threads. As many as can be had; with none, each report is rendered
    // here as it is added.
    if (!threads_tried_) {
        threads_tried_ = true;
        try {
            for (unsigned i = 0; i < projector_threads(); ++i)
                threads_.emplace_back([s = shared_.get()] {
                    std::unique_lock<std::mutex> lock(s->mutex);
                    for (;;) {
                        Shared::Slot* slot = nullptr;
                        s->work.wait(lock, [&] {
                            if (s->stopping) return true;
                            for (auto& candidate : s->slots)
                                if (!candidate->taken) return (slot = candidate.get()) != nullptr;
                            return false;
                        });
                        if (slot == nullptr) return;
                        slot->taken = true;
                        lock.unlock();
                        std::optional<RenderedReport> r;
                        std::exception_ptr failed;
                        try {
                            r = render_report(s->root, slot->planned, &s->wrapping);
                        } catch (...) {
                            failed = std::current_exception();
                        }
                        lock.lock();
                        slot->rendered = std::move(r);
                        slot->failed = failed;
                        s->rendered.notify_all();
                    }
                });
        } catch (const std::system_error&) {
            // Fewer threads, or none.
        }
    }
    auto slot = std::make_unique<Shared::Slot>(Shared::Slot{std::move(planned), std::nullopt, false, nullptr});
    if (threads_.empty()) {
        slot->rendered = render_report(shared_->root, slot->planned, &shared_->wrapping);
        slot->taken = true;
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->slots.push_back(std::move(slot));
    }
    shared_->work.notify_one();
    while (shared_->slots.size() > std::max<std::size_t>(threads_.size(), 1) * kInHandPerThread)
        if (auto r = store_oldest(); !r) return r;
    return {};
}

std::expected<void, Error> ReportProjector::store_oldest() {
    std::unique_ptr<Shared::Slot> slot;
    {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        shared_->rendered.wait(lock, [&] {
            return shared_->slots.front()->rendered.has_value() || shared_->slots.front()->failed;
        });
        slot = std::move(shared_->slots.front());
        shared_->slots.pop_front();
    }
    if (slot->failed) std::rethrow_exception(slot->failed);
    auto item = store_report(std::move(*slot->rendered));
    if (!item) {
        failed_ = item.error();
        return std::unexpected(item.error());
    }
    items_.push_back(std::move(*item));
    return {};
}

std::expected<std::vector<IndexItem>, Error> ReportProjector::finish() {
    if (failed_) return std::unexpected(*failed_);
    while (!shared_->slots.empty())
        if (auto r = store_oldest(); !r) return std::unexpected(r.error());
    return std::move(items_);
}

std::expected<ReportIndex, Error> write_index(const PathAt& root, std::span<const IndexItem> items) {
    const PathAt reports = root / "reports";
    if (auto r = private_directory(reports); !r) return std::unexpected(r.error());
    ReportIndex index{"CANONICAL_LEDGER_DERIVED_PROJECTION", {items.begin(), items.end()}, std::string(INDEX_SCHEMA)};
    auto bytes = pretty(index);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto r = atomic(reports / "index.json", *bytes, false); !r) return std::unexpected(r.error());
    return index;
}

}  // namespace headless::final_report
