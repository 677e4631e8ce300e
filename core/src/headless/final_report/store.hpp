// The final report store: immutable per-work report revisions under
// `reports/` of the control-plane storage root, projected from the canonical
// ledger one event at a time. A rebuild projects every event again; a file
// that exists must then match the fresh bytes exactly, so a store whose
// reports were altered refuses to open instead of trusting them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "headless/final_report/error.hpp"
#include "headless/final_report/report.hpp"
#include "json/record.hpp"

namespace headless::final_report {

inline constexpr std::string_view INDEX_SCHEMA = "vandr.final-report-index.v1";
inline constexpr std::string_view PROJECTION_SCHEMA = "vandr.final-report-projection.v1";

// One report revision in `reports/index.json`. Members copied from the
// report stay JSON values, so a missing one is written as null.
struct IndexItem {
    json::Value final_result;
    json::Value principal;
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
std::expected<std::optional<IndexItem>, Error> project_event(const std::filesystem::path& root,
                                                             const ReportSource& snapshot, const json::Value& event);

// Writes `reports/index.json` with the items in ledger order and returns it.
std::expected<ReportIndex, Error> write_index(const std::filesystem::path& root, std::span<const IndexItem> items);

// One directory level that is a private directory (made if missing).
std::expected<void, Error> private_directory(const std::filesystem::path& path);
// A report file path that is free or holds a private regular file.
std::expected<void, Error> safe_file(const std::filesystem::path& path);
// Durable write; an immutable file that exists with other bytes is a mismatch.
std::expected<void, Error> atomic(const std::filesystem::path& path, std::string_view bytes, bool immutable);

}  // namespace headless::final_report
