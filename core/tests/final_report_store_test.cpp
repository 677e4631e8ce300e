/*
 * Replays a small made-up ledger into report directories under a temporary root and checks what is
 * written, kept, refused or repaired there. Snapshots and events are built as JSON text; rebuild
 * passes each pair to project_event, gathers the resulting items and ends with write_index. Most
 * tests then run the same replay again over the files on disk and compare trees of bytes, inodes
 * and modes. Two kinds of trouble are kept apart throughout: records that cannot make a report
 * give an item marked FAILED and the replay goes on, while a changed or wrongly typed file on disk
 * stops it with an error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless/final_report/report.hpp"
#include "headless/final_report/store.hpp"
#include "groups.hpp"
#include "headless/util/util.hpp"
#include "temp_dir.hpp"

namespace fr = headless::final_report;
namespace fs = std::filesystem;
using json::Value;

namespace {

// Text that does not parse is recorded as a failure, and the caller goes on with a default Value.
Value parse_json(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().to_string());
    return v ? *v : Value();
}

struct TempRoot : test_support::TempDir {
    TempRoot() : test_support::TempDir("vandr-reports") {}
};

// Uses lstat, so a symbolic link gives its own mode and not its target's. A path that cannot be
// read gives 0, which no expected mode here equals.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string slurp_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A tiny ledger: each step is the snapshot after an event, and the event.
struct Step {
    // The state as it stands after the event, so a work closed by the event is already closed
    // here.
    Value snapshot;
    Value event;
};

// The closed flag alone decides whether the receipt and closure are named; it does not follow from
// the state. The fixed created_at puts these works under 2026/08.
std::string work_json(std::string_view id, std::string_view state, bool closed) {
    return std::string(R"({"work_id": ")") + std::string(id) + R"(", "intent_id": "i-1", "runtime_id": "rt-1",
        "customer_binding_id": null, "state": ")" + std::string(state) + R"(", "current_execution_id": null,
        "receipt_id": )" + (closed ? "\"r-1\"" : "null") + R"(, "closure_id": )" + (closed ? "\"cl-1\"" : "null") +
           R"(, "created_at": "2026-08-23T10:00:00Z", "updated_at": "2026-08-23T10:05:00Z"})";
}

// Keys each work by the work_id found in its own text, so key and record agree. The works share
// one intent, receipt, closure and admission, and these are present even when no work refers to
// them. A test can therefore take one away and know which failure it causes.
Value snapshot_with(const std::vector<std::string>& works) {
    std::string w;
    for (const auto& x : works) w += (w.empty() ? "" : ",") + std::string("\"") + parse_json(x).get("work_id")->as_string() + "\": " + x;
    return parse_json(R"({"works": {)" + w + R"(},
      "intents": {"i-1": {"schema_version": "v1", "source": "HUMAN", "raw_request": "do it", "normalized_summary": null,
                          "actor_id": "alice", "requested_capabilities": []}},
      "receipts": {"r-1": {"receipt_id": "r-1", "admission_id": "a-1", "contract_id": "c-1", "work_revision": 3}},
      "closures": {"cl-1": {"closure_id": "cl-1"}},
      "admissions": {"a-1": {"admission_id": "a-1", "decision": "ALLOW", "reason_code": "OK"}}})");
}

// An empty work_id gives a payload that names no work. The sequence becomes the revision in the
// report's path, and the digest "d" plus the sequence appears in the evidence reference, as in
// "vandr-ledger:v1|3|d3" for event 3.
Value event(std::uint64_t seq, std::string_view work_id) {
    std::string payload = work_id.empty() ? "{}" : std::string(R"({"work": {"work_id": ")") + std::string(work_id) + "\"}}";
    return parse_json(R"({"sequence": )" + std::to_string(seq) + R"(, "event_type": "T", "event_digest": "d)" +
                 std::to_string(seq) + R"(", "payload": )" + payload + R"(, "producer": {"product_revision": null}})");
}

// Four events make two reports: w-1 is still running at event 1, event 2 names no work, event 3
// closes w-1 (r3) and event 4 denies w-2 (r4). The last snapshot still holds the closed w-1, but
// event 4 does not name it, so it gets no second report.
std::vector<Step> ledger() {
    return {
        {snapshot_with({work_json("w-1", "EXECUTION_RUNNING", false)}), event(1, "w-1")},
        {snapshot_with({work_json("w-1", "EXECUTION_RUNNING", false)}), event(2, "")},
        {snapshot_with({work_json("w-1", "CLOSED", true)}), event(3, "w-1")},
        {snapshot_with({work_json("w-1", "CLOSED", true), work_json("w-2", "ADMISSION_DENIED", false)}), event(4, "w-2")},
    };
}

// Replays the ledger the way the control-plane store does.
std::expected<fr::ReportIndex, fr::Error> rebuild(const fs::path& root, const std::vector<Step>& steps) {
    std::vector<fr::IndexItem> items;
    for (const auto& s : steps) {
        auto item = fr::project_event(root, fr::SnapshotValueSource(s.snapshot), s.event);
        // An error ends the replay here, before the index is written. An event without a report is
        // a success with an empty optional, and adds nothing to the index.
        if (!item) return std::unexpected(item.error());
        if (*item) items.push_back(**item);
    }
    return fr::write_index(root, items);
}

// What a replay must leave alone. Equal bytes do not show that a file was untouched, since a
// replacement may hold the same bytes; the inode tells the two apart.
struct FileState {
    std::string bytes;
    ino_t inode;
    unsigned mode;
};
// Maps each path below root, relative to it, to its state. Relative keys let trees from two
// different roots be compared. Directories are entries too, with "<dir>" in place of bytes, so a
// stray directory changes the size of the map.
std::map<std::string, FileState> tree(const fs::path& root) {
    std::map<std::string, FileState> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        out[fs::relative(e.path(), root).string()] =
            FileState{e.is_regular_file() ? slurp_bytes(e.path()) : "<dir>", st.st_ino, unsigned(st.st_mode & 07777)};
    }
    return out;
}

const char* kRevision = "reports/2026/08/w-1/r3";

// Changes the shared intent in place. The snapshot must still contain intents and i-1, because the
// results of find are used directly.
void set_intent(Value& snapshot, const char* key, Value v) {
    snapshot.as_object().find("intents")->as_object().find("i-1")->as_object().insert_or_assign(key, std::move(v));
}

}  // namespace

TEST(FinalReportStore, ReplayTwiceIsByteIdenticalAndWritesNothing) {
    TempRoot root;
    auto index = rebuild(root.path(), ledger());
    ASSERT_TRUE(index.has_value()) << fr::to_string(index.error());
    ASSERT_EQ(index->items.size(), 2u);
    EXPECT_EQ(index->items[0].relative_directory, "2026/08/w-1/r3");
    EXPECT_EQ(index->items[0].work_revision, 3u);
    EXPECT_EQ(index->items[0].final_result, Value("COMPLETED"));
    EXPECT_EQ(index->items[1].relative_directory, "2026/08/w-2/r4");
    EXPECT_EQ(index->items[1].final_result, Value("DENIED"));

    const auto first = tree(root.path());
    for (const char* f : {"final-report.json", "final-report.pdf", "projection-manifest.json", "receipt.json",
                          "closure.json", "evidence_references.json"}) {
        const auto it = first.find(std::string(kRevision) + "/" + f);
        ASSERT_NE(it, first.end()) << f;
        EXPECT_EQ(it->second.mode, 0600u) << f;
    }
    for (const char* d : {"reports", "reports/2026", "reports/2026/08", "reports/2026/08/w-1", kRevision})
        EXPECT_EQ(first.at(d).mode, 0700u) << d;
    // reports; then 2026, 08, w-1 and r3; six files; then w-2 and r4, since year and month are
    // shared; six files; and the index: 20 entries. A leftover temporary file would raise the
    // count.
    EXPECT_EQ(first.size(), 1u + 4u + 6u + 2u + 6u + 1u);  // dirs, files of both revisions and index

    ASSERT_TRUE(rebuild(root.path(), ledger()).has_value());
    const auto second = tree(root.path());
    ASSERT_EQ(second.size(), first.size());
    for (const auto& [path, state] : first) {
        EXPECT_EQ(second.at(path).bytes, state.bytes) << path;
        EXPECT_EQ(second.at(path).inode, state.inode) << path << " was rewritten";
    }

    // A fresh root replaying the same ledger gets the same tree.
    TempRoot other;
    // Only bytes are compared for the second root, since its files are different ones and have
    // inodes of their own.
    ASSERT_TRUE(rebuild(other.path(), ledger()).has_value());
    const auto third = tree(other.path());
    ASSERT_EQ(third.size(), first.size());
    for (const auto& [path, state] : first) EXPECT_EQ(third.at(path).bytes, state.bytes) << path;
}

TEST(FinalReportStore, FileContents) {
    TempRoot root;
    ASSERT_TRUE(rebuild(root.path(), ledger()).has_value());
    const fs::path dir = root.path() / kRevision;
    const std::string report = slurp_bytes(dir / "final-report.json");
    const std::string pdf = slurp_bytes(dir / "final-report.pdf");
    auto doc = parse_json(report);
    EXPECT_TRUE(report.starts_with("{\n  \"authority\": {\n    \"admission_id\": \"a-1\","));
    EXPECT_FALSE(report.ends_with("\n"));
    // Parsing the file and printing it again must give the same bytes, so the stored form is the
    // canonical one: sorted keys, two-space indent and no newline at the end.
    EXPECT_EQ(report, fr::canonical_pretty(doc));

    const std::string digest = doc.get("report_sha256")->as_string();
    // The manifest ties the files together with three hashes. json_file_sha256 is bare hex over
    // the bytes of the JSON file, pdf_sha256 carries the prefix, and report_sha256 repeats the
    // digest stored inside the report. The file hash therefore covers the report's own digest
    // field as well.
    EXPECT_EQ(slurp_bytes(dir / "projection-manifest.json"),
              "{\n  \"json_file_sha256\": \"" + headless::util::sha256_hex(report) + "\",\n  \"pdf_sha256\": \"" +
                  headless::util::sha256_prefixed(pdf) +
                  "\",\n  \"projection_authority\": false,\n  \"renderer_identity\": \"vandr.portable-report-pdf.v1\",\n"
                  "  \"report_sha256\": \"" + digest +
                  "\",\n  \"schema_version\": \"vandr.final-report-projection.v1\",\n"
                  "  \"template_identity\": \"vandr.final-work-report-human.v1\"\n}");
    EXPECT_EQ(slurp_bytes(dir / "closure.json"), "{\n  \"closure_id\": \"cl-1\"\n}");
    EXPECT_EQ(slurp_bytes(dir / "evidence_references.json"), "[\n  \"vandr-ledger:v1|3|d3\"\n]");
    // A denied work has no receipt, yet its file is written and holds null, so both revisions have
    // the same six files.
    EXPECT_EQ(slurp_bytes(root.path() / "reports/2026/08/w-2/r4/receipt.json"), "null");

    const std::string index = slurp_bytes(root.path() / "reports/index.json");
    // Keys are sorted, so a projection_failure would stand between principal and
    // projection_status. It is left out entirely for a report that is available.
    EXPECT_TRUE(index.starts_with("{\n  \"authority\": \"CANONICAL_LEDGER_DERIVED_PROJECTION\",\n  \"items\": [\n    {\n"
                                  "      \"final_result\": \"COMPLETED\",\n      \"principal\": \"alice\",\n"
                                  "      \"projection_status\": \"AVAILABLE\",\n"
                                  "      \"relative_directory\": \"2026/08/w-1/r3\",\n"
                                  "      \"report_sha256\": \"" + digest + "\",\n      \"work_id\": \"w-1\",\n"
                                  "      \"work_revision\": 3\n    },"))
        << index;
    EXPECT_TRUE(index.ends_with("  ],\n  \"schema_version\": \"vandr.final-report-index.v1\"\n}"));
}

TEST(FinalReportStore, TamperedFileFailsTheNextRebuild) {
    for (const char* name : {"final-report.json", "final-report.pdf", "projection-manifest.json", "receipt.json",
                             "closure.json", "evidence_references.json"}) {
        TempRoot root;
        ASSERT_TRUE(rebuild(root.path(), ledger()).has_value());
        const fs::path file = root.path() / kRevision / name;
        std::string bytes = slurp_bytes(file);
        // Flips one bit in the middle and keeps the length, so only a comparison of contents can
        // notice it.
        bytes[bytes.size() / 2] ^= 1;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        auto r = rebuild(root.path(), ledger());
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(fr::to_string(r.error()), "integrity failure: REPORT_HASH_MISMATCH") << name;
        // The changed file has to stay as it was found: a mismatch is reported and not repaired by
        // writing over it.
        EXPECT_EQ(slurp_bytes(file), bytes) << name;
    }
}

// Earlier builds printed a long line cut at any character, where this one
// cuts it where a reader breaks it: a revision one of them wrote (its PDF
// and the manifest naming it, or the manifest alone, the PDF written again
// as that build wrote it) is that report's still and opens, nothing of it
// rewritten; the same PDF changed since is not.
TEST(FinalReportStore, ARevisionAnEarlierBuildPrintedIsKeptAsItWasPrinted) {
    for (const char* how : {"pdf and manifest", "manifest alone", "pdf changed since"}) {
        SCOPED_TRACE(how);
        TempRoot root;
        ASSERT_TRUE(rebuild(root.path(), ledger()).has_value());
        const fs::path dir = root.path() / kRevision;
        const Value doc = parse_json(slurp_bytes(dir / "final-report.json"));
        const std::string now = slurp_bytes(dir / "final-report.pdf");
        // Prints the stored report with breaks at any character, which gives the bytes such a
        // build would have left on disk.
        auto earlier = fr::pdf(doc, fr::shaping::Breaks::Characters);
        ASSERT_TRUE(earlier.has_value());
        // If both ways of breaking gave the same PDF, the cases below would pass without testing
        // anything, so the report must hold a line that wraps differently.
        ASSERT_NE(*earlier, now) << "the report holds a line longer than the page is wide";
        std::string manifest = slurp_bytes(dir / "projection-manifest.json");
        const std::string named = headless::util::sha256_prefixed(now);
        // The manifest is edited as text: only the PDF's hash changes, and the other fields still
        // match the files beside it.
        manifest.replace(manifest.find(named), named.size(), headless::util::sha256_prefixed(*earlier));
        std::string printed = *earlier;
        // The manifest keeps the hash of the PDF before this flip, so the changed copy matches
        // neither way of printing.
        if (std::string(how) == "pdf changed since") printed[printed.size() / 2] ^= 1;
        std::ofstream(dir / "projection-manifest.json", std::ios::binary | std::ios::trunc) << manifest;
        // With the PDF gone, the manifest is the only sign of how the revision was printed. The
        // rebuild has to make the PDF that the manifest names, not the one it would print for a
        // new revision.
        if (std::string(how) == "manifest alone") fs::remove(dir / "final-report.pdf");
        else std::ofstream(dir / "final-report.pdf", std::ios::binary | std::ios::trunc) << printed;

        auto r = rebuild(root.path(), ledger());
        if (std::string(how) == "pdf changed since") {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(fr::to_string(r.error()), "integrity failure: REPORT_HASH_MISMATCH");
            continue;
        }
        ASSERT_TRUE(r.has_value()) << fr::to_string(r.error());
        EXPECT_EQ(slurp_bytes(dir / "final-report.pdf"), *earlier);
        EXPECT_EQ(slurp_bytes(dir / "projection-manifest.json"), manifest);
    }
}

// An opening projects a whole ledger through the projector, on many threads,
// over revisions each printed by one build or the other, in any order: each
// is kept as it was printed and nothing is rewritten, and one printed by an
// earlier build and changed since is refused, wherever it stands in the run.
TEST(FinalReportStore, ARunOfRevisionsPrintedByEitherBuildIsKeptAsEachWasPrinted) {
    // 'E' printed by an earlier build, 'T' by this one, 'X' an earlier
    // build's changed since.
    for (const std::string printed : {"EEEEEEEE", "TTTTTTTT", "EETETTET", "TEEEETTT", "EEEEXEEE", "TTTTTTTX"}) {
        SCOPED_TRACE(printed);
        TempRoot root;
        std::vector<std::string> works;
        std::vector<Step> steps;
        for (std::size_t i = 0; i < printed.size(); ++i) {
            const std::string id = "w-" + std::to_string(i + 1);
            works.push_back(work_json(id, "CLOSED", true));
            // Work i + 1 is closed by event i + 1, so its directory is w-n/rn with the same number
            // twice, for example w-5/r5. Each snapshot holds the works up to that point.
            steps.push_back({snapshot_with(works), event(i + 1, id)});
        }
        // plan_report gives nothing for an event without a report, and such a step is skipped. A
        // failure can come back from add or only from finish, since work handed over earlier may
        // still be running; both are returned alike, so the test does not depend on which one
        // reports it.
        const auto project = [&]() -> std::expected<std::vector<fr::IndexItem>, fr::Error> {
            fr::ReportProjector projector(root.path());
            for (const auto& step : steps)
                if (auto planned = fr::plan_report(fr::SnapshotValueSource(step.snapshot), step.event))
                    if (auto r = projector.add(std::move(*planned)); !r) return std::unexpected(r.error());
            return projector.finish();
        };
        ASSERT_TRUE(project().has_value());
        for (std::size_t i = 0; i < printed.size(); ++i) {
            // Revisions marked T stay as the first run wrote them. The others are made over on
            // disk below.
            if (printed[i] == 'T') continue;
            const std::string n = std::to_string(i + 1);
            const fs::path dir = root.path() / ("reports/2026/08/w-" + n + "/r" + n);
            const std::string now = slurp_bytes(dir / "final-report.pdf");
            auto earlier = fr::pdf(parse_json(slurp_bytes(dir / "final-report.json")), fr::shaping::Breaks::Characters);
            ASSERT_TRUE(earlier.has_value());
            ASSERT_NE(*earlier, now) << "the report holds a line longer than the page is wide";
            std::string manifest = slurp_bytes(dir / "projection-manifest.json");
            const std::string named = headless::util::sha256_prefixed(now);
            // The hash is taken before the flip for X a few lines down, so the manifest of an X
            // names the unchanged PDF and the changed bytes fail against it.
            manifest.replace(manifest.find(named), named.size(), headless::util::sha256_prefixed(*earlier));
            std::ofstream(dir / "projection-manifest.json", std::ios::binary | std::ios::trunc) << manifest;
            if (printed[i] == 'X') (*earlier)[earlier->size() / 2] ^= 1;
            std::ofstream(dir / "final-report.pdf", std::ios::binary | std::ios::trunc) << *earlier;
        }
        // Taken after the files were made over, so the comparison at the end covers only what the
        // second run does, in the refused cases as well.
        const auto before = tree(root.path());
        auto again = project();
        if (printed.find('X') != std::string::npos) {
            ASSERT_FALSE(again.has_value());
            EXPECT_EQ(fr::to_string(again.error()), "integrity failure: REPORT_HASH_MISMATCH");
            // The error has to name the revision that was changed: in "EEEEXEEE" the X is at index
            // 4, so the path must contain "w-5/".
            EXPECT_NE(again.error().path.string().find("w-" + std::to_string(printed.find('X') + 1) + "/"),
                      std::string::npos)
                << again.error().path;
        } else {
            ASSERT_TRUE(again.has_value()) << fr::to_string(again.error());
            EXPECT_EQ(again->size(), printed.size());
        }
        const auto after = tree(root.path());
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [path, state] : before) {
            EXPECT_EQ(after.at(path).bytes, state.bytes) << path;
            EXPECT_EQ(after.at(path).inode, state.inode) << path << " was rewritten";
        }
    }
}

// A missing file is not a mismatch. It is made again from the records, with the same bytes, while
// the rest of the revision stays in place.
TEST(FinalReportStore, DeletedFileIsWrittenAgain) {
    TempRoot root;
    ASSERT_TRUE(rebuild(root.path(), ledger()).has_value());
    const fs::path pdf = root.path() / kRevision / "final-report.pdf";
    const std::string before = slurp_bytes(pdf);
    fs::remove(pdf);
    ASSERT_TRUE(rebuild(root.path(), ledger()).has_value());
    EXPECT_EQ(slurp_bytes(pdf), before);
}

TEST(FinalReportStore, IndexIsReplacedOnlyWhenItChanges) {
    TempRoot root;
    auto steps = ledger();
    const auto last = steps.back();
    // Without its last event the ledger has one report, so adding the event back later is a real
    // change to the index.
    steps.pop_back();
    ASSERT_TRUE(rebuild(root.path(), steps).has_value());
    const fs::path index = root.path() / "reports/index.json";
    struct stat a {}, b {};
    ::stat(index.c_str(), &a);
    ASSERT_TRUE(rebuild(root.path(), steps).has_value());
    ::stat(index.c_str(), &b);
    // The same items give the same text, and the index file is then kept instead of being replaced
    // by an equal one.
    EXPECT_EQ(a.st_ino, b.st_ino);
    steps.push_back(last);
    auto r = rebuild(root.path(), steps);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->items.size(), 2u);
    EXPECT_NE(slurp_bytes(index).find("w-2"), std::string::npos);
}

TEST(FinalReportStore, EventsWithoutReportableWork) {
    TempRoot root;
    const auto steps = ledger();
    for (std::size_t i : {0u, 1u}) {  // a running work; an event naming no work
        auto r = fr::project_event(root.path(), fr::SnapshotValueSource(steps[i].snapshot), steps[i].event);
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(r->has_value());
    }
    // The call creates reports/ even when the event gives no report, so one entry is the least a
    // tree can have after it.
    EXPECT_EQ(tree(root.path()).size(), 1u);  // only reports/

    // A work the snapshot lacks has no report, and its item says so.
    auto missing = fr::project_event(root.path(), fr::SnapshotValueSource(steps[0].snapshot), event(9, "w-404"));
    // The outer value says that the projection went through, the inner one that there is an item.
    // A missing work is thus a recorded outcome and not an error that would stop the replay.
    ASSERT_TRUE(missing.has_value() && missing->has_value());
    EXPECT_EQ((*missing)->projection_status, "FAILED");
    EXPECT_EQ((*missing)->projection_failure, "integrity failure: REPORT_CANONICAL_WORK_MISSING");
    EXPECT_EQ((*missing)->work_id, "w-404");
    // The revision is the event's sequence, which is known even though the work's record is not
    // there.
    EXPECT_EQ((*missing)->work_revision, 9u);
    EXPECT_EQ(tree(root.path()).size(), 1u);

    // No items still make an index with an empty list, so a ledger without reports can be told
    // from one that was never projected.
    auto empty = fr::write_index(root.path(), {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(slurp_bytes(root.path() / "reports/index.json"),
              "{\n  \"authority\": \"CANONICAL_LEDGER_DERIVED_PROJECTION\",\n  \"items\": [],\n"
              "  \"schema_version\": \"vandr.final-report-index.v1\"\n}");
}

TEST(FinalReportStore, IdentifierAndDateChecks) {
    struct Case {
        std::string work_id;
        std::string created_at;
        const char* want;  // error text, or the relative directory
    };
    // Letters, digits and hyphens pass in an identifier; an underscore, a slash and a dot are
    // refused. For the date, the year is bytes 0 to 3 and the month bytes 5 and 6: "2026-8-1" has
    // "8-" there, and "2026-0" ends too early. "1999x12" has digits in both places and gives
    // 1999/12.
    const Case cases[] = {
        {"w_1", "2026-08-23T10:00:00Z", "integrity failure: REPORT_WORK_ID_INVALID"},
        {"w/1", "2026-08-23T10:00:00Z", "integrity failure: REPORT_WORK_ID_INVALID"},
        {"w.1", "2026-08-23T10:00:00Z", "integrity failure: REPORT_WORK_ID_INVALID"},
        {"w-1", "2026-8-1", "integrity failure: REPORT_CANONICAL_DATE_INVALID"},
        {"w-1", "2026-0", "integrity failure: REPORT_CANONICAL_DATE_INVALID"},
        {"W-9z", "1999x12", "1999/12/W-9z/r42"},  // byte 4 is not looked at
    };
    for (const auto& c : cases) {
        TempRoot root;
        std::string w = work_json(c.work_id, "CLOSED", true);
        Value work = parse_json(w);
        work.as_object().insert_or_assign("created_at", Value(c.created_at));
        // Starts from a snapshot without works and adds the one under test, so its key is the
        // identifier being checked.
        Value snapshot = snapshot_with({});
        snapshot.as_object().find("works")->as_object().insert_or_assign(c.work_id, work);
        // Event 42 makes the directory end in r42 although the shared receipt says work_revision
        // 3: the event's sequence decides.
        auto r = fr::project_event(root.path(), fr::SnapshotValueSource(snapshot), event(42, c.work_id));
        ASSERT_TRUE(r.has_value() && r->has_value()) << c.work_id << " " << c.created_at;
        if ((*r)->projection_status == "AVAILABLE") {
            EXPECT_EQ((*r)->relative_directory, c.want);
            EXPECT_TRUE(fs::is_regular_file(root.path() / "reports" / c.want / "final-report.pdf"));
        } else {
            // Such an identifier or date never names a directory: nothing is made.
            EXPECT_EQ((*r)->projection_failure, c.want) << c.work_id << " " << c.created_at;
            EXPECT_EQ((*r)->relative_directory, "");
            EXPECT_EQ(tree(root.path()).size(), 1u);
        }
    }
}

// A revision the work's records cannot make, a text its PDF cannot hold
// included, gets an item that says why; the revisions before and after it
// are made as ever, and replaying the ledger again writes nothing.
TEST(FinalReportStore, ARevisionTheRecordsCannotMakeHoldsUpNoOther) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, which keeps the table a
        // simple array.
        void (*poison)(Value& snapshot);
        const char* failure;
        bool json_written;  // the report itself could be made, its PDF not
    };
    const Case cases[] = {
        {"a NUL in the request", [](Value& s) { set_intent(s, "raw_request", Value(std::string("do\0it", 5))); },
         "invalid request: REPORT_TEXT_NUL_DENIED", true},
        {"a NUL in the principal", [](Value& s) { set_intent(s, "actor_id", Value(std::string("al\0ce", 5))); },
         "invalid request: REPORT_TEXT_NUL_DENIED", true},
        {"no intent", [](Value& s) { s.as_object().insert_or_assign("intents", Value(json::Object{})); },
         "integrity failure: REPORT_INTENT_MISSING", false},
        {"no receipt", [](Value& s) { s.as_object().insert_or_assign("receipts", Value(json::Object{})); },
         "integrity failure: REPORT_RECEIPT_MISSING", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        auto steps = ledger();
        // Only the snapshot of the closing event is changed. The next step has a snapshot of its
        // own with its records intact, which is why w-2 can still be made.
        c.poison(steps[2].snapshot);  // w-1 closing; w-2 is denied after it
        auto index = rebuild(root.path(), steps);
        ASSERT_TRUE(index.has_value()) << fr::to_string(index.error());
        ASSERT_EQ(index->items.size(), 2u);
        const fr::IndexItem& failed = index->items[0];
        EXPECT_EQ(failed.work_id, "w-1");
        EXPECT_EQ(failed.work_revision, 3u);
        EXPECT_EQ(failed.projection_status, "FAILED");
        EXPECT_EQ(failed.projection_failure, c.failure);
        // A failure in the PDF step leaves the JSON report on disk without a PDF beside it. A
        // missing intent or receipt fails earlier, before the report itself can be written.
        EXPECT_EQ(fs::exists(root.path() / kRevision / "final-report.json"), c.json_written);
        EXPECT_FALSE(fs::exists(root.path() / kRevision / "final-report.pdf"));
        EXPECT_EQ(index->items[1].projection_status, "AVAILABLE");
        EXPECT_EQ(index->items[1].projection_failure, std::nullopt);
        EXPECT_TRUE(fs::is_regular_file(root.path() / "reports/2026/08/w-2/r4/final-report.pdf"));
        const std::string text = slurp_bytes(root.path() / "reports/index.json");
        EXPECT_NE(text.find("\"projection_failure\": \"" + std::string(c.failure) + "\",\n"
                            "      \"projection_status\": \"FAILED\""),
                  std::string::npos)
            << text;

        const auto first = tree(root.path());
        ASSERT_TRUE(rebuild(root.path(), steps).has_value());
        const auto second = tree(root.path());
        ASSERT_EQ(second.size(), first.size());
        // The replay fails on the same revision again and must still leave the JSON written the
        // first time alone.
        for (const auto& [path, state] : first) EXPECT_EQ(second.at(path).inode, state.inode) << path << " was rewritten";
    }
}

// A report file open to a group of the person's alone is theirs, closed as
// a folder of 0755 is, whether it is confirmed (a revision) or rewritten
// (the index); one others may use is refused, naming them and the one way
// that closes every report at once.
TEST(FinalReportStore, AReportFileOpenOnlyToYourOwnGroupIsClosedOneOthersMayUseIsRefused) {
    const auto steps = ledger();
    // Both groups depend on the machine's accounts and may be absent. Rows that need one are then
    // passed to row_needs_group instead of being run.
    const auto own = test_support::own_private_group();
    const auto group = test_support::group_of_one_other();
    struct Case {
        const char* name;
        const char* file;  // under reports/
        unsigned mode;
        bool other_group;
        // Empty where the projection goes on, the file then 0600; else why it stopped.
        std::string why;
    };
    // {reports} stands for a path that is not known yet, since each row gets a temporary root of
    // its own; it is filled in just before the comparison.
    const std::string way = ", and the store keeps its files for you alone: close every report to them at once "
                            "(chmod -R go-rwx {reports}), and the next start goes on";
    // Empty when there is no such group, which does no harm because the one row that uses it is
    // skipped then.
    const std::string theirs = group ? "the group " + group->name + " and its other member " + group->member : "";
    const Case cases[] = {
        {"a revision's report open to your own group", "2026/08/w-1/r3/final-report.json", 0660, false, ""},
        {"a revision's PDF your own group may read", "2026/08/w-1/r3/final-report.pdf", 0640, false, ""},
        {"the index open to your own group", "index.json", 0660, false, ""},
        {"a revision's report everyone may read", "2026/08/w-1/r3/final-report.json", 0644, false,
         "everyone may read it (mode 0644)" + way},
        {"the index everyone may change", "index.json", 0602, false, "everyone may change it (mode 0602)" + way},
        {"a revision's report a group another account is in may read and change", "2026/08/w-1/r3/receipt.json", 0660,
         true, theirs + " may read and change it (mode 0660)" + way},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The condition reads as: a row for another's group needs that group, and a row expected
        // to be closed needs a private one. The 0644 and 0602 rows need neither, because the bits
        // for everyone are refused whatever the group is.
        if (c.other_group ? !group : !own && c.why.empty()) {
            test_support::row_needs_group(c.name, c.other_group ? "a group of one other account" : "a private group of its own");
            continue;
        }
        TempRoot root;
        const auto project = [&] {
            auto r = fr::project_event(root.path(), fr::SnapshotValueSource(steps[2].snapshot), steps[2].event);
            if (!r) return r;
            auto index = fr::write_index(root.path(), std::vector<fr::IndexItem>{**r});
            // The lambda's returns must all have one type, so the index error is wrapped in the
            // type that project_event returns.
            if (!index) return std::expected<std::optional<fr::IndexItem>, fr::Error>(std::unexpected(index.error()));
            return r;
        };
        ASSERT_TRUE(project().has_value());
        const fs::path file = root.path() / "reports" / c.file;
        ASSERT_TRUE(fs::is_regular_file(file));
        // The first projection has left the file at 0600; only its mode, and in one row its group,
        // changes before the second.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.other_group) {
            ASSERT_TRUE(test_support::give_to_group(file, group->gid));
        }
        const std::string bytes = slurp_bytes(file);
        auto r = project();
        if (c.why.empty()) {
            // Succeeding is not enough: the file must also have been closed to the group again.
            ASSERT_TRUE(r.has_value()) << fr::to_string(r.error()) << ": " << r.error().why;
            EXPECT_EQ(mode_of(file), 0600u);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(fr::to_string(r.error()), "I/O failure: private file must not be group/world accessible");
            EXPECT_EQ(r.error().path, file);
            std::string why = c.why;
            why.replace(why.find("{reports}"), 9, (root.path() / "reports").string());
            EXPECT_EQ(r.error().why, why);
            // A refused file keeps its mode as well as its bytes, so the owner decides how to
            // close it.
            EXPECT_EQ(mode_of(file), c.mode) << "left as it is";
        }
        EXPECT_EQ(slurp_bytes(file), bytes);
    }
}

TEST(FinalReportStore, UnsafeFileSystemObjects) {
    const auto steps = ledger();
    const auto project = [&](const fs::path& root) {
        return fr::project_event(root, fr::SnapshotValueSource(steps[2].snapshot), steps[2].event);
    };
    {
        TempRoot root;
        // A link stands where the year's directory belongs. The target must stay empty, which
        // shows that the type is checked before anything is written through the link.
        fs::create_directories(root.path() / "elsewhere");
        fs::create_directories(root.path() / "reports");
        fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "reports/2026");
        auto r = project(root.path());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(fr::to_string(r.error()), "security failure: REPORT_DIRECTORY_TYPE_INVALID");
        EXPECT_TRUE(fs::is_empty(root.path() / "elsewhere"));
    }
    {
        TempRoot root;
        // A directory has the name of the PDF. It is refused by its type and neither removed nor
        // replaced.
        fs::create_directories(root.path() / kRevision / "final-report.pdf");
        auto r = project(root.path());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(fr::to_string(r.error()), "security failure: REPORT_FILE_TYPE_INVALID");
    }
    {
        TempRoot root;
        ASSERT_TRUE(project(root.path()).has_value());
        const fs::path json = root.path() / kRevision / "final-report.json";
        ::chmod(json.c_str(), 0644);
        auto r = project(root.path());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(fr::to_string(r.error()), "I/O failure: private file must not be group/world accessible");
    }
    {
        // An existing directory level with a loose mode is made private.
        TempRoot root;
        fs::create_directories(root.path() / "reports/2026");
        ::chmod((root.path() / "reports/2026").c_str(), 0755);
        // The loose mode exists before the first projection here, and the run goes on after
        // tightening it to 0700.
        ASSERT_TRUE(project(root.path()).has_value());
        struct stat st {};
        ::stat((root.path() / "reports/2026").c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}
