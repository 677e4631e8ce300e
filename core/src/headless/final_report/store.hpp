// The final report store: immutable per-work report revisions under
// `reports/` of the control-plane storage root, projected from the canonical
// ledger one event at a time. The root is reached as the store reaches it
// (through its held folder), and every failure names the path as shown. A rebuild projects every event again; a file
// that exists must then match the fresh bytes exactly, so a store whose
// reports were altered refuses to open instead of trusting them.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "headless/final_report/error.hpp"
#include "headless/final_report/report.hpp"
#include "headless/final_report/shaping.hpp"
#include "json/record.hpp"
#include "platform/path_at.hpp"

namespace headless::final_report {

inline constexpr std::string_view INDEX_SCHEMA = "vandr.final-report-index.v1";
inline constexpr std::string_view PROJECTION_SCHEMA = "vandr.final-report-projection.v1";
// An item's `projection_status`: its files are made, or they could not be.
inline constexpr std::string_view PROJECTION_AVAILABLE = "AVAILABLE";
inline constexpr std::string_view PROJECTION_FAILED = "FAILED";

// One report revision in `reports/index.json`. Members copied from the
// report stay JSON values, so a missing one is written as null. A revision
// that could not be made from the work's records says why in
// `projection_failure`, a member only such an item has.
struct IndexItem {
    json::Value final_result;
    json::Value principal;
    std::optional<std::string> projection_failure;
    std::string projection_status;
    std::string relative_directory;
    json::Value report_sha256;
    std::string work_id;
    std::uint64_t work_revision = 0;
    friend bool operator==(const IndexItem&, const IndexItem&) = default;
};
JSON_RECORD(IndexItem);

struct ReportIndex {
    std::string authority;
    std::vector<IndexItem> items;
    std::string schema_version;
};
JSON_RECORD(ReportIndex);

struct ProjectionManifest {
    std::string json_file_sha256;
    std::string pdf_sha256;
    bool projection_authority = false;
    std::string renderer_identity;
    json::Value report_sha256;
    std::string schema_version;
    std::string template_identity;
};
JSON_RECORD(ProjectionManifest);

// Projects one ledger event: writes (or confirms) the report revision of the
// work it names when that work is reportable after the event. `snapshot` is
// the canonical snapshot after the event; `event` the event envelope's JSON
// form. Nothing when the event names no work or the work is not reportable.
// A revision its work's records cannot make (a record missing, a text the
// PDF cannot hold) is an item of status FAILED, not a failure: it holds up
// no other work's report. It runs the three steps below in a row.
std::expected<std::optional<IndexItem>, Error> project_event(const platform::PathAt& root,
                                                             const ReportSource& snapshot, const json::Value& event);

// The steps of one projection, so that the rendering of many (a whole ledger
// at an opening) runs on several threads while every file is still checked
// and written in ledger order.
// 1. Planned in ledger order from the snapshot at the event: the report
//    document and where it goes, or why the records cannot make one, or
//    nothing to report. Writes nothing.
struct PlannedReport {
    json::Value report;
    std::string work_id;
    std::uint64_t sequence = 0;
    std::string relative_directory;
    std::optional<Error> failure;  // then `report` is null and `relative_directory` empty
};
std::optional<PlannedReport> plan_report(const ReportSource& snapshot, const json::Value& event);
// 2. Rendered on any thread: every file's bytes, each compared with the file
//    on disk; nothing is written. The files in writing order up to the first
//    check that failed, and that failure; for a revision whose PDF cannot be
//    made from its text, the files before the PDF and an item that says why.
struct RenderedReport {
    struct File {
        platform::PathAt path;
        std::string bytes;  // kept only for a file still to write
        bool write = false;
        // Standing there, open only to a group of the person's alone, which
        // storing closes.
        bool close = false;
    };
    platform::PathAt directory;
    bool directories_ready = false;  // every level a private directory already
    std::vector<File> files;
    std::optional<Error> failure;
    IndexItem item;
};
// `wrapping`, where given, is the way of wrapping long lines to try first
// against a PDF stored already (this build's, or the earlier builds'), and
// learns the one that matched.
RenderedReport render_report(const platform::PathAt& root, const PlannedReport& planned,
                             std::atomic<shaping::Breaks>* wrapping = nullptr);
// 3. Stored in ledger order: the directories made, the files due written,
//    then the failure, if any, reported.
std::expected<IndexItem, Error> store_report(RenderedReport rendered);

// Projects a run of planned reports: rendered on worker threads while the
// caller plans the next, stored in the order they were added (on the
// caller's thread). At most a few dozen are in hand at once.
class ReportProjector {
public:
    explicit ReportProjector(platform::PathAt root);
    ~ReportProjector();
    ReportProjector(const ReportProjector&) = delete;
    ReportProjector& operator=(const ReportProjector&) = delete;

    // Takes one planned report; stores the oldest while too many are in hand.
    // The first failure ends the run: later calls return it again.
    std::expected<void, Error> add(PlannedReport planned);
    // Stores every report still in hand; the items of the run in order.
    std::expected<std::vector<IndexItem>, Error> finish();

private:
    struct Shared;
    std::expected<void, Error> store_oldest();
    std::unique_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
    bool threads_tried_ = false;
    std::vector<IndexItem> items_;
    std::optional<Error> failed_;
};

// Writes `reports/index.json` with the items in ledger order and returns it.
std::expected<ReportIndex, Error> write_index(const platform::PathAt& root, std::span<const IndexItem> items);

// One directory level that is a private directory (made if missing).
std::expected<void, Error> private_directory(const platform::PathAt& path);
// A report file path that is free or holds a private regular file; one
// only a group of the person's alone may use besides them is closed to it.
std::expected<void, Error> safe_file(const platform::PathAt& path);
// Durable write; an immutable file that exists with other bytes is a mismatch.
std::expected<void, Error> atomic(const platform::PathAt& path, std::string_view bytes, bool immutable);
// Whether a write of `bytes` to `path` is due: false when the file holds them
// already; an immutable file with other bytes is a mismatch. Writes nothing.
std::expected<bool, Error> write_due(const platform::PathAt& path, std::string_view bytes, bool immutable);

}  // namespace headless::final_report
