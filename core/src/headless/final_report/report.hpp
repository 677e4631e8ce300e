// The human-readable final work report: one JSON document per work in a
// reportable state, built only from canonical records and the event being
// projected, so that replaying the ledger yields the same bytes every time.
// Its text form is what the report PDF prints.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless/final_report/error.hpp"
#include "headless/final_report/shaping.hpp"
#include "json/value.hpp"

namespace headless::final_report {

inline constexpr std::string_view REPORT_SCHEMA = "vandr.final-work-report.v1";
inline constexpr std::string_view TEMPLATE_IDENTITY = "vandr.final-work-report-human.v1";
inline constexpr std::string_view HASH_SCHEME = "SHA256_OF_SORTED_KEY_COMPACT_JSON_WITH_EMPTY_REPORT_SHA256";
// The member of a denial event's payload that names the principal the
// service knows the request's caller by, where the intent's actor is one it
// could not vouch for: the report names that principal, not the claim.
inline constexpr std::string_view CALLER_PRINCIPAL_MEMBER = "caller_principal";

// The snapshot records a report reads, each in its JSON form as the record
// writers produce it (a typed snapshot converts the few records asked for).
// Lookups give nothing when the snapshot lacks the record.
class ReportSource {
public:
    virtual ~ReportSource() = default;
    virtual std::optional<json::Value> work(std::string_view work_id) const = 0;
    virtual std::optional<json::Value> intent(std::string_view intent_id) const = 0;
    virtual std::optional<json::Value> execution(std::string_view execution_id) const = 0;
    virtual std::optional<json::Value> receipt(std::string_view receipt_id) const = 0;
    virtual std::optional<json::Value> closure(std::string_view closure_id) const = 0;
    virtual std::optional<json::Value> admission(std::string_view admission_id) const = 0;
    // The first local invocation, in ascending key order, whose `work_id` is the given one.
    virtual std::optional<json::Value> local_invocation_for(std::string_view work_id) const = 0;
};

// A source over the JSON form of a canonical snapshot (its maps `works`,
// `intents`, `executions`, `receipts`, `closures`, `admissions`,
// `local_invocations`).
class SnapshotValueSource final : public ReportSource {
public:
    explicit SnapshotValueSource(const json::Value& snapshot) : snapshot_(snapshot) {}
    std::optional<json::Value> work(std::string_view id) const override { return find("works", id); }
    std::optional<json::Value> intent(std::string_view id) const override { return find("intents", id); }
    std::optional<json::Value> execution(std::string_view id) const override { return find("executions", id); }
    std::optional<json::Value> receipt(std::string_view id) const override { return find("receipts", id); }
    std::optional<json::Value> closure(std::string_view id) const override { return find("closures", id); }
    std::optional<json::Value> admission(std::string_view id) const override { return find("admissions", id); }
    std::optional<json::Value> local_invocation_for(std::string_view work_id) const override;

private:
    std::optional<json::Value> find(std::string_view map, std::string_view id) const;
    const json::Value& snapshot_;
};

// Final result of a work state by its name ("CLOSED" gives "COMPLETED");
// none for a state that is not reportable.
std::optional<std::string_view> result_for(std::string_view work_state);

// Builds the report of `work` (its JSON form) after `event` (the event
// envelope's JSON form), with `report_sha256` filled in.
std::expected<json::Value, Error> report(const ReportSource& snapshot, const json::Value& work,
                                         const json::Value& event);

// "sha256:" and the SHA-256 hex of the report's sorted-key compact text with
// `report_sha256` set to "" (whatever it held before).
std::string report_digest(const json::Value& report);

// The text lines the PDF prints.
std::vector<std::string> human_lines(const json::Value& report);

// The report's PDF: its lines, identified by its `report_sha256` text,
// wrapped by `breaks` (native_pdf::render).
std::expected<std::string, Error> pdf(const json::Value& report, shaping::Breaks breaks = shaping::Breaks::Words);

// The two canonical texts of report files and digests: keys in ascending byte
// order at every level, either compact or indented by two spaces, no newline
// at the end.
std::string canonical_compact(const json::Value& v);
std::string canonical_pretty(const json::Value& v);

}  // namespace headless::final_report
