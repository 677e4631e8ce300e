/*
 * Tests the final-report builder from in-memory JSON: a Fixture supplies a snapshot, one work and
 * one ledger event, a test edits them in place, and build() or ok() projects them into a report.
 * The report is computed at that call, so edits have to come first. Members are compared as
 * compact JSON text, which keeps a null, a string and an absent member apart. Later tests pass a
 * finished report on to the digest, the human-readable lines and the PDF, which external tools
 * turn back into text for comparison with those lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/final_report/report.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "child_process.hpp"
#include "temp_dir.hpp"

namespace fr = headless::final_report;
using json::Value;

namespace {

// ASSERT macros need a function returning void, so a bad literal is recorded with EXPECT and the
// test runs on with a null Value.
Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().to_string());
    return v ? *v : Value();
}

// A snapshot with one closed work and everything it refers to.
struct Fixture {
    // The data is arranged to expose lookup rules: k-2 is listed before k-1 to show that sorting
    // decides, k-0 belongs to another work, the evidence reference is repeated, and the two denied
    // admissions carry different reason codes so that a test can tell which one was picked.
    Value snapshot = parse(R"({
      "intents": {"i-1": {"intent_id": "i-1", "schema_version": "vandr.intent.v1", "source": "HUMAN",
                          "raw_request": "Tidy the ledger reader", "normalized_summary": "Tidy ledger reader",
                          "actor_id": "alice", "requested_capabilities": ["repo.read", "repo.write"]}},
      "executions": {"x-1": {"execution_id": "x-1", "admission_id": "a-1", "state": "COMPLETED",
                             "validation": "PASSED", "evidence_references": ["ets_sha256_aa", "ets_sha256_aa"],
                             "normalized_result_digest": "sha256:11",
                             "runtime_neutral_execution_plan": {"pack_id": "p-1", "pack_revision": "3",
                                                                "pack_payload_digest": "sha256:22"},
                             "execution_intelligence_consumption_record": null,
                             "started_at": "2026-08-23T10:01:00Z"}},
      "admissions": {"a-1": {"admission_id": "a-1", "decision": "ALLOW", "reason_code": "OK"},
                     "a-2": {"admission_id": "a-2", "decision": "DENY", "reason_code": "POLICY_DENIED"},
                     "a-3": {"admission_id": "a-3", "decision": "DENY", "reason_code": "FROM_PAYLOAD"}},
      "receipts": {"r-1": {"receipt_id": "r-1", "admission_id": "a-1", "contract_id": "c-1", "work_revision": 7}},
      "closures": {"cl-1": {"closure_id": "cl-1", "disposition": "CLOSED"}},
      "local_invocations": {
        "k-2": {"key": "k-2", "work_id": "w-1", "request_id": "req-2", "correlation_id": "cor-2",
                "delegate": null, "origin": "LATER", "session": "s-2", "plan_ref": "plan-2",
                "operation_id": "op-2", "product_revision": "rev-2"},
        "k-1": {"key": "k-1", "work_id": "w-1", "request_id": "req-1", "correlation_id": "cor-1",
                "delegate": "agent-7", "origin": "CLI", "session": "s-1", "plan_ref": "plan-1",
                "operation_id": "op-1", "product_revision": "rev-1"},
        "k-0": {"key": "k-0", "work_id": "w-other", "origin": "OTHER"}}
    })");
    // The work names its intent, execution, receipt and closure by id, and the report looks those
    // records up in the snapshot. Pointing an id elsewhere or setting it to null is how the tests
    // break or cut a link.
    Value work = parse(R"({"work_id": "w-1", "intent_id": "i-1", "runtime_id": "rt-1", "customer_binding_id": null,
                           "state": "CLOSED", "current_execution_id": "x-1", "receipt_id": "r-1",
                           "closure_id": "cl-1", "created_at": "2026-08-23T10:00:00Z",
                           "updated_at": "2026-08-23T10:05:00Z"})");
    // Sequence 42 and digest abc123 turn up again in the report id, the work revision, the source
    // event and the first evidence reference. The payload has no admission until a test adds one.
    Value event = parse(R"({"sequence": 42, "event_type": "WORK_CLOSED", "event_digest": "abc123",
                            "payload": {"work": {"work_id": "w-1"}},
                            "producer": {"product_revision": "impl-9"}})");

    // Replaces an existing member or adds a new one. The target must already be a JSON object.
    void set(Value& v, std::string_view key, Value x) { v.as_object().insert_or_assign(std::string(key), std::move(x)); }
    // Returns a reference into the snapshot, so an edit through it is seen by the next build. Both
    // lookups are dereferenced directly, so the map and the id must exist.
    Value& record(std::string_view map, std::string_view id) { return *snapshot.as_object().find(map)->as_object().find(id); }

    // Hands back the expected itself for tests that look at the error; tests that need a report go
    // through ok().
    std::expected<Value, fr::Error> build() const { return fr::report(fr::SnapshotValueSource(snapshot), work, event); }
    // A failed build is recorded with its error text and gives a null Value, so the caller
    // continues unless it asserts on the result.
    Value ok() const {
        auto r = build();
        EXPECT_TRUE(r.has_value()) << (r ? "" : fr::to_string(r.error()));
        return r ? *r : Value();
    }
};

// String members keep their quotes, so text COMPLETED is compared as "\"COMPLETED\"". The marker
// for an absent member is not valid JSON and so cannot be mistaken for a real value.
std::string at(const Value& v, std::string_view key) {
    const Value* m = v.get(key);
    return m ? m->to_compact() : "<absent>";
}

}  // namespace

TEST(FinalReport, ClosedWorkWithEverything) {
    Fixture f;
    const Value r = f.ok();
    ASSERT_TRUE(r.is_object());
    // The exact count catches a member that is added or dropped without being named in the checks
    // below.
    EXPECT_EQ(r.as_object().size(), 37u);
    EXPECT_EQ(at(r, "final_result"), "\"COMPLETED\"");
    EXPECT_EQ(at(r, "first_divergence"), "null");
    EXPECT_EQ(at(r, "execution_count"), "1");
    // Four fields of the chosen invocation k-1 are grouped here; its delegate, origin and session
    // become top-level members, and its product revision appears as installed_runtime.
    EXPECT_EQ(at(r, "invocation"),
              R"({"correlation_id":"cor-1","operation_id":"op-1","plan_ref":"plan-1","request_id":"req-1"})");
    EXPECT_EQ(at(r, "delegate"), "\"agent-7\"");  // k-1 sorts before k-2
    EXPECT_EQ(at(r, "origin"), "\"CLI\"");
    EXPECT_EQ(at(r, "session"), "\"s-1\"");
    EXPECT_EQ(at(r, "authority"), R"({"admission_id":"a-1","decision":"ALLOW","reason_code":"OK"})");
    // The first entry is built from the event's sequence and digest. The execution's own
    // references follow in their stored order, with the duplicate kept.
    EXPECT_EQ(at(r, "evidence_references"), R"(["vandr-ledger:v1|42|abc123","ets_sha256_aa","ets_sha256_aa"])");
    EXPECT_EQ(at(r, "execution_summary"),
              R"({"consumer":null,"execution_id":"x-1","result_digest":"sha256:11","state":"COMPLETED"})");
    EXPECT_EQ(at(r, "resources"), R"({"pack":{"digest":"sha256:22","id":"p-1","revision":"3"},"runtime":"rt-1"})");
    // Revision 7 comes from the receipt, unlike the report's work_revision further down, which is
    // the event's sequence 42.
    EXPECT_EQ(at(r, "work_contract"), R"({"id":"c-1","intent_schema":"vandr.intent.v1","revision":7})");
    EXPECT_EQ(at(r, "scope"), R"({"customer_binding_id":null,"requested_capabilities":["repo.read","repo.write"]})");
    // The two revisions have different sources: impl-9 is from the event's producer, rev-1 from
    // invocation k-1.
    EXPECT_EQ(at(r, "product_revision"),
              R"({"implementation_sha256":"impl-9","installed_runtime":"rev-1","provenance":"CANONICAL_EVENT_PRODUCER_AT_COMMIT"})");
    // The interval runs from the work's created_at to its updated_at. The execution's started_at
    // of 10:01 plays no part in it.
    EXPECT_EQ(at(r, "duration"), R"({"end":"2026-08-23T10:05:00Z","start":"2026-08-23T10:00:00Z","unit":"RFC3339_INTERVAL"})");
    EXPECT_EQ(at(r, "mutations"),
              R"({"canonical_work_transition":"WORK_CLOSED","customer_source_mutation":"NOT_PERFORMED_BY_REPORTER"})");
    EXPECT_EQ(at(r, "recovery"),
              R"({"disposition":"EXISTING_CANONICAL_RECONCILIATION_ONLY","owner":"VANDR_ENGINE_RUST","state":"CLOSED"})");
    EXPECT_EQ(at(r, "source_event"), R"({"event_digest":"abc123","sequence":42})");
    EXPECT_EQ(at(r, "report_id"), "\"report-w-1-r42\"");
    EXPECT_EQ(at(r, "work_revision"), "42");
    EXPECT_EQ(at(r, "tools"), R"(["rt-1"])");
    EXPECT_EQ(at(r, "work_title"), "\"Tidy ledger reader\"");
    EXPECT_EQ(at(r, "validation_results"), "\"PASSED\"");
    EXPECT_EQ(at(r, "renderer_identity"), "\"vandr.portable-report-pdf.v1\"");
    // Receipt and closure are carried over whole, so a field added to either record shows up in
    // the report too.
    EXPECT_EQ(at(r, "receipt"), f.record("receipts", "r-1").to_compact());
    EXPECT_EQ(at(r, "closure"), f.record("closures", "cl-1").to_compact());
}

TEST(FinalReport, DigestCoversEverythingButItself) {
    Fixture f;
    Value r = f.ok();
    const std::string stored = r.get("report_sha256")->as_string();
    ASSERT_TRUE(stored.starts_with("sha256:"));
    // Seven characters of "sha256:" plus 64 hex digits make 71.
    ASSERT_EQ(stored.size(), 71u);

    // Anyone holding the report can check it.
    Value blank = r;
    // The digest member is overwritten, not erased, so its key remains part of the hashed text.
    // Removing it would give different bytes and another digest.
    blank.as_object().insert_or_assign("report_sha256", Value(""));
    EXPECT_EQ(headless::util::sha256_prefixed(blank.to_compact()), stored);
    // Passing the finished report gives the same value, so the function must disregard the digest
    // already stored in it.
    EXPECT_EQ(fr::report_digest(r), stored);

    // The old digest is still inside the copy, and the recomputed one has to differ because
    // another member changed.
    Value changed = r;
    changed.as_object().insert_or_assign("principal", Value("mallory"));
    EXPECT_NE(fr::report_digest(changed), stored);

    // Same inputs, same bytes.
    EXPECT_EQ(f.ok().to_compact(), r.to_compact());
}

// Checks the order in which an admission is looked for (execution, then receipt, then event
// payload) and what is reported as the first divergence: the reason code of a denied admission,
// otherwise the work's state.
TEST(FinalReport, AdmissionAndDivergence) {
    struct Case {
        const char* name;
        const char* state;
        const char* exec_admission;     // null: no execution at all
        const char* receipt_admission;  // null: no receipt admission
        const char* payload_admission;
        const char* authority_id;       // expected admission, or null
        // Compared with compact JSON, so divergence and result carry their own quotes, while
        // authority_id is compared as a plain string.
        const char* divergence;         // compact JSON
        const char* result;
    };
    // In the third row the execution names a-404, which the snapshot lacks, so the receipt's a-2
    // is used ahead of the payload's a-3 and POLICY_DENIED is reported. In the last row a-1 is an
    // ALLOW, so its reason code OK is passed over and the state ROLLED_BACK is reported.
    const Case cases[] = {
        {"denied by execution's admission", "ADMISSION_DENIED", "a-2", nullptr, nullptr, "a-2", "\"POLICY_DENIED\"", "\"DENIED\""},
        {"no admission anywhere", "ADMISSION_DENIED", nullptr, nullptr, nullptr, nullptr, "\"ADMISSION_DENIED\"", "\"DENIED\""},
        {"receipt's admission when execution names none found", "VALIDATION_FAILED", "a-404", "a-2", "a-3", "a-2", "\"POLICY_DENIED\"", "\"FAILED\""},
        {"payload admission last", "ESCALATED", nullptr, nullptr, "a-3", "a-3", "\"FROM_PAYLOAD\"", "\"STOP_WITH_FINDING\""},
        {"allowed admission, unfinished state", "ROLLED_BACK", "a-1", nullptr, nullptr, "a-1", "\"ROLLED_BACK\"", "\"PARTIAL\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.set(f.work, "state", c.state);
        // Receipt r-1 names admission a-1, so leaving it linked would supply an admission in the
        // rows that expect none.
        f.set(f.work, "receipt_id", Value());
        f.set(f.work, "closure_id", Value());
        if (c.receipt_admission) {
            f.set(f.work, "receipt_id", "r-1");
            f.set(f.record("receipts", "r-1"), "admission_id", c.receipt_admission);
        }
        // Without an execution admission the work's link is cut. Record x-1 stays in the snapshot
        // but is no longer reached.
        if (c.exec_admission) f.set(f.record("executions", "x-1"), "admission_id", c.exec_admission);
        else f.set(f.work, "current_execution_id", Value());
        if (c.payload_admission) {
            Value ref(json::Object{});
            f.set(ref, "admission_id", c.payload_admission);
            f.set(*f.event.as_object().find("payload"), "admission", std::move(ref));
        }
        const Value r = f.ok();
        EXPECT_EQ(at(r, "first_divergence"), c.divergence);
        EXPECT_EQ(at(r, "final_result"), c.result);
        if (c.authority_id) {
            EXPECT_EQ(r.get("authority")->get("admission_id")->as_string(), c.authority_id);
        } else {
            EXPECT_EQ(at(r, "authority"), "null");
        }
    }
}

TEST(FinalReport, WithoutExecutionOrInvocation) {
    Fixture f;
    f.set(f.work, "current_execution_id", Value());
    f.set(f.work, "state", "DEFERRED");
    // The whole map goes, not just its entries, so the report has to cope with a snapshot that has
    // no such key.
    f.snapshot.as_object().erase("local_invocations");
    const Value r = f.ok();
    EXPECT_EQ(at(r, "execution_summary"), "null");
    EXPECT_EQ(at(r, "validation_results"), "null");
    EXPECT_EQ(at(r, "resources"), R"({"pack":null,"runtime":"rt-1"})");
    EXPECT_EQ(at(r, "execution_count"), "0");
    // The ledger reference remains because it comes from the event, not from the execution.
    EXPECT_EQ(at(r, "evidence_references"), R"(["vandr-ledger:v1|42|abc123"])");
    EXPECT_EQ(at(r, "invocation"), "null");
    EXPECT_EQ(at(r, "delegate"), "null");
    EXPECT_EQ(at(r, "session"), "null");
    EXPECT_EQ(at(r, "origin"), "\"HUMAN\"");  // the intent's source
    EXPECT_EQ(r.get("product_revision")->get("installed_runtime")->to_compact(), "null");

    // An execution that never started counts 0; one without a plan has no pack.
    Fixture g;
    // The work still points at x-1 here, so the count of 0 is due to the missing start time alone.
    g.set(g.record("executions", "x-1"), "started_at", Value());
    g.set(g.record("executions", "x-1"), "runtime_neutral_execution_plan", Value());
    const Value s = g.ok();
    EXPECT_EQ(at(s, "execution_count"), "0");
    EXPECT_EQ(at(s, "resources"), R"({"pack":null,"runtime":"rt-1"})");
}

TEST(FinalReport, MissingRecordsAreIntegrityFailures) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*apply)(Fixture&);
        const char* code;
    };
    // The first three rows follow an id to a record that does not exist; the last two leave ids
    // null in a state that requires them.
    const Case cases[] = {
        {"intent", [](Fixture& f) { f.set(f.work, "intent_id", "i-404"); }, "REPORT_INTENT_MISSING"},
        {"receipt", [](Fixture& f) { f.set(f.work, "receipt_id", "r-404"); }, "REPORT_RECEIPT_MISSING"},
        {"closure only", [](Fixture& f) {
             f.set(f.work, "receipt_id", Value());
             // DEFERRED does not demand a receipt and a closure, so the cleared receipt is
             // accepted and the dangling closure id is what fails.
             f.set(f.work, "state", "DEFERRED");
             f.set(f.work, "closure_id", "cl-404");
         }, "REPORT_CLOSURE_MISSING"},
        {"closed without receipt and closure", [](Fixture& f) {
             f.set(f.work, "receipt_id", Value());
             f.set(f.work, "closure_id", Value());
         }, "REPORT_SUCCESS_REQUIRES_RECEIPT_AND_CLOSURE"},
        {"awaiting acceptance without closure", [](Fixture& f) {
             // Receipt r-1 is still linked, which shows that one of the two records is not enough.
             f.set(f.work, "state", "AWAITING_HUMAN_ACCEPTANCE");
             f.set(f.work, "closure_id", Value());
         }, "REPORT_SUCCESS_REQUIRES_RECEIPT_AND_CLOSURE"},
    };
    for (const auto& c : cases) {
        Fixture f;
        c.apply(f);
        auto r = f.build();
        // Stops the test here because error() may not be called on an expected that holds a value.
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), (fr::Error{fr::ErrorKind::IntegrityFailure, c.code})) << c.name;
        EXPECT_EQ(fr::to_string(r.error()), std::string("integrity failure: ") + c.code);
    }
}

TEST(FinalReport, ResultForEveryState) {
    const std::pair<const char*, const char*> reportable[] = {
        {"ADMISSION_DENIED", "DENIED"}, {"REJECTED", "DENIED"}, {"REVIEW_REJECTED", "DENIED"},
        {"VALIDATION_FAILED", "FAILED"}, {"INTENT_INCOMPLETE", "STOP_WITH_FINDING"},
        {"VALIDATION_BLOCKED", "STOP_WITH_FINDING"}, {"ESCALATED", "STOP_WITH_FINDING"},
        {"UNKNOWN", "STOP_WITH_FINDING"}, {"EXECUTION_INTERRUPTED", "PARTIAL"}, {"DEFERRED", "PARTIAL"},
        {"ROLLED_BACK", "PARTIAL"}, {"AWAITING_HUMAN_ACCEPTANCE", "AUTOMATION_COMPLETED_HUMAN_ACCEPTANCE_PENDING"},
        {"CLOSED", "COMPLETED"},
    };
    // Wrapping the expected text in a string_view makes the comparison go by content, not by
    // pointer.
    for (const auto& [state, result] : reportable) EXPECT_EQ(fr::result_for(state), std::optional<std::string_view>(result));
    // States without a final result give nullopt, and matching is case-sensitive: "CLOSED" maps to
    // COMPLETED, "closed" to nothing.
    for (const char* state : {"EXECUTION_RUNNING", "ADMITTED", "closed", ""}) EXPECT_EQ(fr::result_for(state), std::nullopt);
}

TEST(FinalReport, HumanLines) {
    Fixture f;
    // With both the summary and the raw request null, the title falls back to a fixed text.
    f.set(f.record("intents", "i-1"), "raw_request", Value());
    f.set(f.record("intents", "i-1"), "normalized_summary", Value());
    const Value r = f.ok();
    EXPECT_EQ(at(r, "work_title"), "\"Governed Work result\"");
    const auto lines = fr::human_lines(r);
    ASSERT_GE(lines.size(), 20u);
    // The head is 14 lines: heading, result, a blank line and eleven labelled fields. The sections
    // start at index 14, so adding a field shifts the offsets used below.
    const std::vector<std::string> head(lines.begin(), lines.begin() + 14);
    const std::string digest = r.get("report_sha256")->as_string();
    EXPECT_EQ(head, (std::vector<std::string>{
                        "Quenvale | Final Work Report", "COMPLETED", "", "Work: w-1", "Canonical state: CLOSED",
                        "Original intent: null", "Principal: alice", "Origin: CLI", "Started: 2026-08-23T10:00:00Z",
                        "Ended: 2026-08-23T10:05:00Z", "Execution count: 1", "Validation: PASSED",
                        "First divergence: null", "Report digest: " + digest}));
    // Each section: blank line, heading, the member pretty-printed with sorted keys.
    const std::vector<std::string> authority(lines.begin() + 14, lines.begin() + 21);
    EXPECT_EQ(authority, (std::vector<std::string>{"", "Authority and admission", "{", "  \"admission_id\": \"a-1\",",
                                                   "  \"decision\": \"ALLOW\",", "  \"reason_code\": \"OK\"", "}"}));
    std::vector<std::string> headings;
    // Takes the line after each blank one as a heading, starting at 14 to skip the blank line in
    // the head. The closing lines must follow the last section without a blank line, or the first
    // of them would be collected as a heading.
    for (std::size_t i = 14; i + 1 < lines.size(); ++i)
        if (lines[i].empty()) headings.push_back(lines[i + 1]);
    EXPECT_EQ(headings, (std::vector<std::string>{"Authority and admission", "Scope and resources", "Resources",
                                                  "Execution summary", "Mutations", "Evidence references", "Receipt",
                                                  "Closure", "Recovery", "Product revision"}));
    EXPECT_EQ(lines[lines.size() - 2], "This report projects canonical records. Human acceptance is never inferred.");
    EXPECT_EQ(lines.back(), "Renderer: vandr.portable-report-pdf.v1 | Template: vandr.final-work-report-human.v1");

    // A missing or non-text result prints UNKNOWN; a null member prints null.
    Value odd = r;
    odd.as_object().insert_or_assign("final_result", Value());
    // The member is erased here, not set to null, and still prints null under its heading.
    odd.as_object().erase("closure");
    const auto odd_lines = fr::human_lines(odd);
    EXPECT_EQ(odd_lines[1], "UNKNOWN");
    auto closure = std::find(odd_lines.begin(), odd_lines.end(), "Closure");
    ASSERT_NE(closure, odd_lines.end());
    EXPECT_EQ(*(closure + 1), "null");
}

TEST(FinalReport, CanonicalTexts) {
    // The raw literal leaves the escapes to the JSON parser, so the value holds real control
    // characters, a DEL and U+2260. Keys are out of order on both levels to show that sorting
    // reaches nested objects.
    const Value v = parse(R"({"b": [], "a": {"z": "q\"\\\n\t\u0001\u007f\u2260", "y": {}}, "c": [1, null]})");
    // Quote, backslash, newline, tab and U+0001 are escaped. DEL and the three UTF-8 bytes e2 89
    // a0 of U+2260 are written as they are.
    EXPECT_EQ(fr::canonical_compact(v), "{\"a\":{\"y\":{},\"z\":\"q\\\"\\\\\\n\\t\\u0001\x7f\xe2\x89\xa0\"},\"b\":[],\"c\":[1,null]}");
    // Nesting indents by two spaces, and an empty object or array stays on one line.
    EXPECT_EQ(fr::canonical_pretty(v),
              "{\n  \"a\": {\n    \"y\": {},\n    \"z\": \"q\\\"\\\\\\n\\t\\u0001\x7f\xe2\x89\xa0\"\n  },\n  \"b\": [],\n"
              "  \"c\": [\n    1,\n    null\n  ]\n}");
}

// The PDF of a report that runs over three pages reads back in a real reader.
TEST(FinalReport, PdfOfThreePageReportReadsBack) {
    Fixture f;
    json::Array big;
    // The number at the end makes the references distinct. One is 11 + 64 + 1 or 2 = 76 or 77
    // characters; indent, quotes and comma bring its line to 81 or 82, just within the 83 that fit
    // on a printed line.
    for (int i = 0; i < 60; ++i) big.push_back(Value("ets_sha256_" + std::string(64, char('a' + i % 6)) + std::to_string(i)));
    f.set(f.record("executions", "x-1"), "evidence_references", Value(std::move(big)));
    const Value r = f.ok();
    const auto lines = fr::human_lines(r);
    auto doc = fr::pdf(r);
    ASSERT_TRUE(doc.has_value());
    // A second rendering must give identical bytes, so nothing that varies between calls, such as
    // the current time, may enter the PDF.
    EXPECT_EQ(*doc, *fr::pdf(r));

    // Declared outside the block so that the tools' output outlives the temporary directory.
    std::stringstream info_s, text_s;
    {
        test_support::TempDir dir("vandr-report");
        // The stream is a temporary, destroyed at the end of the statement, so the file is flushed
        // and closed before the tools open it.
        std::ofstream(dir / "r.pdf", std::ios::binary) << *doc;
        const auto pdfinfo = platform::process::find_program("pdfinfo");
        const auto pdftotext = platform::process::find_program("pdftotext");
        // A machine without these two programs fails the test instead of skipping it.
        ASSERT_TRUE(pdfinfo && pdftotext);
        const auto info = test_support::run_program(*pdfinfo, {(dir / "r.pdf").string()});
        ASSERT_EQ(info.exit_code, 0) << info.err;
        info_s << info.out;
        ASSERT_EQ(test_support::run_program(*pdftotext, {"-layout", "-enc", "UTF-8", (dir / "r.pdf").string(),
                                                        (dir / "r.txt").string()})
                      .exit_code,
                  0);
        std::ifstream text(dir / "r.txt");
        text_s << text.rdbuf();
    }
    // The run of spaces is the column padding in pdfinfo's output, so the search text has to match
    // it exactly.
    EXPECT_NE(info_s.str().find("Pages:           3"), std::string::npos) << info_s.str();
    EXPECT_NE(info_s.str().find("Title:           Quenvale Final Work Report"), std::string::npos);

    // Drops the form feeds that pdftotext puts at page ends, shrinks runs of spaces to one and
    // trims both ends: "  a   b " becomes "a b". Both sides pass through it, because -layout
    // reproduces indentation with its own number of spaces.
    const auto squeeze = [](std::string s) {
        std::erase(s, '\f');
        std::string out;
        for (char c : s)
            if (c != ' ' || (!out.empty() && out.back() != ' ')) out.push_back(c);
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    };
    // ASCII only here: 83 characters to a printed line, cut where a reader
    // breaks it (after the last space, dot or underscore that fits, spaces
    // past the 83rd hanging at the line's end), else at the 83rd.
    const auto printed = [](std::string rest) {
        std::vector<std::string> out;
        // The digest line is 15 + 71 = 86 characters, so it is split. Its last break point within
        // 83 is the space after the colon, giving a first piece of 15 characters and then the
        // whole digest. A line of exactly 83 is left alone.
        while (rest.size() > 83) {
            std::size_t cut = 83;
            while (cut < rest.size() && rest[cut] == ' ') ++cut;
            // Still 83 means that no space hangs over the edge, so a break point is searched
            // backwards. If there is none, the cut stays at 83, and the loop still shortens the
            // text on each pass.
            if (cut == 83)
                for (std::size_t i = 83; i > 0; --i)
                    if (rest[i - 1] == ' ' || rest[i - 1] == '.' || rest[i - 1] == '_') {
                        cut = i;
                        break;
                    }
            out.push_back(rest.substr(0, cut));
            rest.erase(0, cut);
        }
        out.push_back(rest);
        return out;
    };
    std::vector<std::string> expected, got;
    // Pieces that are empty after squeezing are dropped here and from the text read back, so blank
    // lines and page breaks do not count. Order and content still do.
    for (const auto& l : lines)
        for (const auto& piece : printed(l))
            if (auto s = squeeze(piece); !s.empty()) expected.push_back(s);
    std::string l;
    while (std::getline(text_s, l))
        if (auto s = squeeze(l); !s.empty()) got.push_back(s);
    // Comparing the whole sequence shows that no line is lost, repeated or moved where one page
    // ends and the next begins.
    EXPECT_EQ(got, expected);
}
