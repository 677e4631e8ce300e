/*
 * Runs the built vandrctl as a child process against a service that lives in the test, and checks
 * its exit status, output and error text. Where a test needs recorded works, seed appends them to
 * the store in a temporary directory first, and RunningService then opens the same configuration.
 * The expected counts, order and revision all follow from the seeded works, so a change to kWorks
 * changes the tables that use it. The same service is reached in up to three ways: by command
 * words, by --command with a raw payload, and by --json for typed records.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "control_plane_test_server.hpp"
#include "service_test_support.hpp"
#include "headless/ipc/client.hpp"
#include "headless/operator/records.hpp"
#include "headless/service/control_plane.hpp"
#include "headless/service/operator_answers.hpp"
#include "headless/service/server.hpp"
#include "json/record.hpp"

using headless::domain::ControlPlaneConfig;
using headless::domain::WorkState;
using headless::service::ControlPlane;
using headless::service::ControlPlaneService;
using test_support::RunningService;
using test_support::TempDir;

namespace {

// One work to record. The id also gives the ids of its intent and receipt, and updated_at serves
// as the work's creation and update time and as the receipt's time of issue.
struct Seed {
    std::string id;
    WorkState state;
    std::string summary;
    std::string updated_at;
    // Independent of state: seed writes a receipt only when this is set, so a work meant to look
    // finished needs both ReceiptIssued and true.
    bool with_receipt;
};

// Works appended through the store, as the pipeline records them.
void seed(const ControlPlaneConfig& config, const std::vector<Seed>& works) {
    // ASSERT_TRUE returns from the function it stands in, which is possible only because seed
    // returns void.
    auto cp = ControlPlane::open(config);
    ASSERT_TRUE(cp) << cp.error().to_string();
    // The store is reached through this guard, which is held for all the appends and released when
    // seed returns, before the caller starts the service on the same root.
    auto guard = cp->lock_store();
    ASSERT_TRUE(guard) << guard.error().to_string();
    for (const auto& s : works) {
        headless::domain::IntentRecord intent;
        // For work-c this gives intent-work-c, and further down receipt-work-c, the name the
        // status tests look for.
        intent.intent_id.value = "intent-" + s.id;
        intent.normalized_summary = s.summary;
        intent.runtime_id = "runtime-a";
        headless::domain::WorkProjection work;
        work.work_id.value = s.id;
        work.intent_id = intent.intent_id;
        work.runtime_id = "runtime-a";
        work.state = s.state;
        work.created_at = work.updated_at = s.updated_at;
        json::Object payload;
        if (s.with_receipt) {
            headless::domain::ReceiptRecord receipt;
            receipt.receipt_id.value = "receipt-" + s.id;
            receipt.work_id = work.work_id;
            receipt.issued_at = s.updated_at;
            // The revision the append below will bring about, since the cursor moves on by one
            // with each event. For work-c, the third of kWorks, the cursor stands at 2 and the
            // receipt carries 3.
            receipt.work_revision = guard->store().snapshot().projection_cursor + 1;
            // The link is written on both sides: the receipt names its work, and the work names
            // its receipt. The id must be set before the work is turned into JSON below.
            work.receipt_id = receipt.receipt_id;
            payload.insert_or_assign("receipt", *json::to_value(receipt));
        }
        payload.insert_or_assign("intent", *json::to_value(intent));
        payload.insert_or_assign("work", *json::to_value(work));
        // One event holds the intent, the work and any receipt together, so each seed adds exactly
        // one revision. This is why five works lead to the revision 5 that the tests expect.
        auto r = guard->store().append("WorkCreated", {intent.intent_id.value, s.id, std::nullopt, std::nullopt},
                                       json::Value(std::move(payload)));
        ASSERT_TRUE(r) << r.error().to_string();
    }
}

struct Run {
    int exit = -1;
    std::string out;
    std::string err;
};

// The built vandrctl against the service's socket.
Run vandrctl(const std::filesystem::path& socket, std::vector<std::string> args, std::string input = {}) {
    // Goes in front of the test's own arguments, so a row that passes --socket again puts its
    // value after this one. The empty-socket row relies on that: the tool must refuse the second,
    // empty value.
    args.insert(args.begin(), {"--socket", socket.string()});
    auto r = test_support::run_program(VANDRCTL_PATH, std::move(args), std::move(input));
    return {r.exit_code, r.out, r.err};
}

// Pads the label to the tool's column width of 22. "Liveness" gets 14 spaces and "Recorded
// Correlations", with 21 characters, just one. A label longer than 22 would be cut by resize, so
// the width must stay above the longest label.
std::string row(std::string label, const std::string& value) {
    label.resize(22, ' ');
    return label + value + "\n";
}

// The times follow neither the order of the rows nor that of the ids. Newest first they give b, c,
// a, d, e, so a list that kept the order of recording or sorted by id would be caught. Only work-c
// has a receipt, which leaves one possible answer for the last receipt.
const std::vector<Seed> kWorks = {
    {"work-a", WorkState::AdmissionPending, "list the logs", "2026-03-01T10:00:00Z", false},
    {"work-b", WorkState::ApprovalPending, "rotate keys", "2026-03-01T12:00:00Z", false},
    {"work-c", WorkState::ReceiptIssued, "archive reports", "2026-03-01T11:00:00Z", true},
    {"work-d", WorkState::ExecutionInterrupted, "rebuild index", "2026-03-01T09:00:00Z", false},
    {"work-e", WorkState::Rejected, "drop tables", "2026-03-01T08:00:00Z", false},
};

}  // namespace

// Compares the plain text output in full, blank lines and column padding included, so any change
// to a label or its place must be made here as well.
TEST(ControlPlaneOperator, VandrctlReadsTheServicesAnswers) {
    TempDir dir;
    const auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    seed(config, kWorks);
    RunningService running(config);
    const auto sock = running.service().socket_path();
    const std::string revision =
        std::to_string(running.service().control_plane().read_store([](const auto& s) { return s.snapshot().projection_cursor; }));
    // The expected texts and the other tests count on revision 5. Checking it first also shows
    // that starting the service appends nothing of its own to the store.
    ASSERT_EQ(revision, "5");

    const std::string health = "Quenvale Health\n\n" + row("Liveness", "READY") + row("Core Readiness", "READY") +
                               row("Authority", "READY") + row("ETS", "NOT_APPLICABLE") +
                               row("Tresmill", "NOT_APPLICABLE") + row("Runtime", "READY") +
                               row("General Work", "READY") + row("Product Asset Work", "NOT_APPLICABLE") +
                               row("Snapshot Revision", revision);
    // The lone "\n" after Runtime is the blank line that separates the readiness rows from the
    // counts.
    const std::string status = "Quenvale Headless\n\n" + row("Service", "RUNNING") + row("Readiness", "READY") +
                               row("Authority", "READY") + row("ETS", "NOT_APPLICABLE") +
                               row("Tresmill", "NOT_APPLICABLE") + row("Runtime", "READY") + "\n" +
                               row("Active Work", "2") + row("Blocked Work", "2") + row("Total Work", "5") +
                               row("Last Receipt", "receipt-work-c") + row("Snapshot Revision", revision);
    // The correlations are UNKNOWN, not 0: the tool must not present a number it was not given.
    const std::string ets = "Quenvale ETS\n\n" + row("Readiness", "NOT_APPLICABLE") + row("Reason", "NONE") +
                            row("Binding Configured", "false") + row("Recorded Correlations", "UNKNOWN") +
                            row("Snapshot Revision", revision);

    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out;
        std::string err;
    };
    // health and status exit 0 although they show ETS as NOT_APPLICABLE; only when asked about ETS
    // itself does the tool treat that as not ready.
    const Case cases[] = {
        {{"health"}, 0, health, ""},
        {{"status"}, 0, status, ""},
        // Not ready: the tool prints, says why on the error stream and exits 1.
        {{"ets", "status"}, 1, ets, "vandrctl: not ready: ETS is NOT_APPLICABLE; exit status 1\n"},
    };
    for (const auto& c : cases) {
        // Turns the argument list into text, so that a failed check names the command it belongs
        // to.
        const std::string named = ::testing::PrintToString(c.args);
        auto r = vandrctl(sock, c.args);
        EXPECT_EQ(r.exit, c.exit) << named << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << named;
        EXPECT_EQ(r.err, c.err) << named;
    }
}

// The last receipt is the one committed last, also among receipts issued
// within one second, whatever their ids (a passed validation's is a digest).
TEST(ControlPlaneOperator, TheLastReceiptIsTheOneCommittedLast) {
    TempDir dir;
    const auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    // Both receipts carry the same time, so time cannot decide. work-z is recorded first, at
    // revision 1, and work-a second, at revision 2. Choosing the greatest id would give
    // receipt-work-z; the expected receipt-work-a can come only from the order of commits.
    seed(config, {{"work-z", WorkState::ReceiptIssued, "first", "2026-03-01T11:00:00Z", true},
                  {"work-a", WorkState::ReceiptIssued, "second", "2026-03-01T11:00:00Z", true}});
    RunningService running(config);
    auto r = vandrctl(running.service().socket_path(), {"--json", "status"});
    // Stops here if the tool failed, because the next line dereferences the parse result, which
    // needs real JSON in the output.
    ASSERT_EQ(r.exit, 0) << r.err;
    auto status = json::from_value<headless::operator_::OperatorStatus>(*json::parse(r.out));
    ASSERT_TRUE(status) << r.out;
    EXPECT_EQ(status->last_receipt_ref, "receipt-work-a");
}

// With --json the tool prints the payload itself; each must read as its
// typed record, with counts and rows that match the store.
TEST(ControlPlaneOperator, JsonAnswersMatchTheStore) {
    using namespace headless::operator_;
    TempDir dir;
    const auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    seed(config, kWorks);
    RunningService running(config);
    // A session opened through the service is held, not recorded.
    auto session = headless::ipc::ControlPlaneClient(running.service().socket_path(), std::chrono::seconds(5))
                       .local_context("SCRIPT", "CREATE_AUDIT_ARTIFACT", "key-1");
    // The revision of 5 expected below also covers this session: had opening it appended an event,
    // the number would be higher.
    ASSERT_TRUE(session) << session.error().to_string();
    const auto sock = running.service().socket_path();

    // Runs the tool with --json and parses its output. The checks inside are EXPECT because a
    // lambda that returns a value cannot use ASSERT. On output that does not parse it returns a
    // null value, which does not read as a record, so the caller's ASSERT_TRUE stops the test.
    auto json_of = [&](std::vector<std::string> args) {
        // Taken before --json is added and before args is moved from, so the message shows what
        // the caller asked for.
        const std::string named = ::testing::PrintToString(args);
        args.insert(args.begin(), "--json");
        auto r = vandrctl(sock, std::move(args));
        EXPECT_EQ(r.exit, 0) << named << ": " << r.out << r.err;
        auto v = json::parse(r.out);
        EXPECT_TRUE(v) << named << ": " << r.out;
        return v ? *v : json::Value();
    };

    // Reading into the typed record is itself a check: a missing member or one of the wrong type
    // leaves no value, and the ASSERT fails.
    auto health = json::from_value<OperatorHealth>(json_of({"health"}));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->schema_version, OPERATOR_SCHEMA);
    EXPECT_EQ(health->snapshot_revision, 5u);
    EXPECT_EQ(health->default_operating_posture, "HEADLESS_DISTILLATION");
    EXPECT_EQ(health->vuzedudu_role, "ON_DEMAND_HUMAN_CONTROL_SURFACE");

    auto status = json::from_value<OperatorStatus>(json_of({"status"}));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->interface, "HEADLESS");
    // A count is a record of its own, with a state beside its value, so that an unknown count can
    // be told from zero; the tresmill check at the end uses that state.
    EXPECT_EQ(status->total_work.value, 5u);
    EXPECT_EQ(status->active_work.value, 2u);
    EXPECT_EQ(status->blocked_work.value, 2u);
    EXPECT_EQ(status->last_receipt_ref, "receipt-work-c");
    EXPECT_EQ(status->snapshot_revision, 5u);

    struct ListCase {
        std::string payload;
        std::vector<std::string> ids;
    };
    // The order is by updated_at, newest first. The limit is applied after sorting: with 2, the
    // 12:00 and 11:00 works remain, not the two recorded first.
    const ListCase lists[] = {
        {"{}", {"work-b", "work-c", "work-a", "work-d", "work-e"}},
        {R"({"limit":2})", {"work-b", "work-c"}},
    };
    for (const auto& c : lists) {
        auto list = json::from_value<OperatorWorkList>(
            json_of({"--command", "operator.work.list", "--payload-json", c.payload}));
        ASSERT_TRUE(list) << c.payload;
        std::vector<std::string> ids;
        for (const auto& item : list->items) ids.push_back(item.work_id);
        EXPECT_EQ(ids, c.ids) << c.payload;
        // returned_count follows the limit while total_count stays at 5, so a reader can tell that
        // the list was cut.
        EXPECT_EQ(list->returned_count, c.ids.size());
        EXPECT_EQ(list->total_count.value, 5u);
        // The first item is work-b in both rows. Its summary comes from the seeded intent and its
        // state from the work, so this also checks that the two records are joined correctly.
        EXPECT_EQ(list->items.front().request_summary, "rotate keys");
        EXPECT_EQ(list->items.front().state, "APPROVAL_PENDING");
        EXPECT_EQ(list->items.front().requested_runtime, "runtime-a");
    }

    auto detail = json::from_value<OperatorWorkDetail>(
        json_of({"--command", "operator.work.show", "--payload-json", R"({"work_id":"work-c"})"}));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->state, "RECEIPT_ISSUED");
    EXPECT_EQ(detail->request_summary, "archive reports");
    EXPECT_EQ(detail->receipt_ref, "receipt-work-c");
    EXPECT_EQ(detail->updated_at, "2026-03-01T11:00:00Z");
    // seed records no execution, so the reference must be absent, not an empty text.
    EXPECT_EQ(detail->execution_ref, std::nullopt);

    // Asked for by service command name, so json_of's exit status of 0 holds here, whereas the
    // words "tresmill status" exit with 1 in the refusal test below.
    auto tresmill = json::from_value<OperatorTresmillStatus>(json_of({"--command", "operator.tresmill.status"}));
    ASSERT_TRUE(tresmill);
    EXPECT_EQ(tresmill->recorded_asset_count.state, CountState::Unknown);
}

// Sends the payloads through --command, which leaves the tool's own operand checks for "work show"
// and "work list" out of the way. Limits 0 and 101 lie just outside the allowed 1 to 100. An id
// that is not recorded and an id that is not given must produce different messages.
TEST(ControlPlaneOperator, RefusesBadWorkQueries) {
    TempDir dir;
    const auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    seed(config, kWorks);
    RunningService running(config);
    const auto sock = running.service().socket_path();
    struct Case {
        std::string command;
        std::string payload;
        std::string err_part;
    };
    const Case cases[] = {
        {"operator.work.show", R"({"work_id":"nope"})", "unknown work nope"},
        {"operator.work.show", R"({})", "needs a non-empty work_id"},
        {"operator.work.list", R"({"limit":0})", "limit must lie between 1 and 100"},
        {"operator.work.list", R"({"limit":101})", "limit must lie between 1 and 100"},
    };
    for (const auto& c : cases) {
        auto r = vandrctl(sock, {"--command", c.command, "--payload-json", c.payload});
        EXPECT_NE(r.exit, 0) << c.command << " " << c.payload;
        // Searches for a part only, since the wording around it is not the point of this test.
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.command << " " << c.payload << ": " << r.err;
    }
}

// A refusal says what of the person's own was wrong and the way on: why a
// status is not ready also beside a --json answer, the word or member of a
// run the service refused (not the session it opens for it), the one bound
// of a machine inspection, the socket a mode other than 0600 was found on.
TEST(ControlPlaneOperator, RefusalsSayWhatIsWrongAndTheWayOn) {
    // Nothing is seeded, so the service starts on an empty store and any work id is unknown to it
    // at first.
    TempDir dir;
    const auto config = ControlPlaneConfig::isolated(dir.path() / "root");
    RunningService running(config);
    const auto sock = running.service().socket_path();
    // An inspection of `size` bytes on standard input that the service takes
    // when it reaches it.
    auto inspection = [](std::size_t size) {
        // Makes a request of exactly `size` bytes. The head takes 58 and the closing quote and
        // brace 2, so a size of 786432 gets 786372 spaces. They stand inside the snapshot_json
        // text after its {}, where JSON allows trailing blanks, so the document stays valid at any
        // length. The size must be at least 60, or the unsigned subtraction wraps.
        const std::string head = R"({"operation":"VEDE_SNAPSHOT_STRUCTURE","snapshot_json":"{})";
        return head + std::string(size - head.size() - 2, ' ') + "\"}";
    };
    // The start shared by the rows with exit status 2, where the tool itself finds the fault in
    // its arguments or input.
    const std::string invalid = "vandrctl: VANDR_OPERATOR_INVALID_ARGUMENT: ";
    // The bound is 768 KiB, three quarters of the 1 MiB line. All rows above it expect this same
    // text, whether the input is one byte over the bound or would not fit in the line at all.
    const std::string too_large =
        "vandrctl: VANDR_OPERATOR_INVALID_ARGUMENT: machine input exceeds transport limit: standard input holds more "
        "than 786432 bytes, the most one machine inspection carries (the service's bound for its documents, which "
        "keeps the request within its 1 MiB line); inspect smaller documents\n";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        int exit;
        std::string err;  // its start; "" for none at all
        std::string out;  // a part of it; "" for none at all
    };
    const Case cases[] = {
        {"tresmill status, --json", {"--json", "tresmill", "status"}, "", 1,
         "vandrctl: not ready: Tresmill is NOT_APPLICABLE; exit status 1\n", R"("status":"NOT_APPLICABLE")"},
        {"ets status, --json", {"ets", "status", "--json"}, "", 1,
         "vandrctl: not ready: ETS is NOT_APPLICABLE; exit status 1\n", R"("status":"NOT_APPLICABLE")"},
        {"a run by name without its members", {"--command", "client.local.run", "--payload-json", "{}"}, "", 3,
         "vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: the payload's `operation_id` is missing (a registered "
         "operation, such as CREATE_AUDIT_ARTIFACT) and its `raw_intent` is missing (the request in words) and its "
         "`idempotency_key` is missing (1 to 256 bytes): client.local.run takes {\"operation_id\", \"raw_intent\", "
         "\"idempotency_key\"}, each a text, as work run takes its words (protocol failure: "
         "VANDR_IPC_MALFORMED_REQUEST: ",
         ""},
        {"a run by name with a key that is no text",
         {"--command", "client.local.run", "--payload-json",
          R"({"operation_id":"CREATE_AUDIT_ARTIFACT","raw_intent":"Record it","idempotency_key":7})"},
         "", 3,
         "vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: the payload's `idempotency_key` is not a text (1 to 256 bytes): "
         "client.local.run takes ",
         ""},
        // An operand that names nothing is the person's own fault, refused
        // before the service is asked; an empty or blank INTENT goes to the
        // service, which decides, and a key of blanks is a key it takes.
        {"work run without an operation", {"work", "run", "", "Record it", "key-1"}, "", 2,
         invalid + "work run's OPERATION_ID is empty (a registered operation, such as CREATE_AUDIT_ARTIFACT)\n", ""},
        {"work run without a key", {"work", "run", "CREATE_AUDIT_ARTIFACT", "Record it", ""}, "", 2,
         invalid + "work run's IDEMPOTENCY_KEY is empty (1 to 256 bytes)\n", ""},
        {"work run of blanks for an operation and no key", {"work", "run", " \t", "Record it", ""}, "", 2,
         invalid + "work run's OPERATION_ID holds only white space (a registered operation, such as "
                   "CREATE_AUDIT_ARTIFACT) and its IDEMPOTENCY_KEY is empty (1 to 256 bytes)\n",
         ""},
        {"work run of an intent of blanks", {"work", "run", "CREATE_AUDIT_ARTIFACT", "  ", "key-2"}, "", 3,
         "vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: work run's INTENT holds only white space (the request in "
         "words) (protocol failure: VANDR_IPC_MALFORMED_REQUEST: LOCAL_INTENT_EMPTY: ",
         ""},
        {"work run with a key of blanks", {"work", "run", "CREATE_AUDIT_ARTIFACT", "Record it", "  "}, "", 0, "",
         R"("operation_id":"CREATE_AUDIT_ARTIFACT")"},
        {"work show without a work", {"work", "show", ""}, "", 2,
         invalid + "work show's WORK_ID is empty (the id of a recorded work, as vandrctl work list names it)\n", ""},
        {"work show of blanks", {"work", "show", "\u3000 "}, "", 2,
         invalid + "work show's WORK_ID holds only white space (the id of a recorded work, as vandrctl work list "
                   "names it)\n",
         ""},
        {"work show of a work never recorded", {"work", "show", "work-nope"}, "", 3,
         "vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: protocol failure: VANDR_OPERATOR_WORK_NOT_FOUND: work work-nope "
         "is not recorded\n",
         ""},
        {"a command word that is empty", {"", "status"}, "", 2,
         invalid + "unknown command \"\" status (a word of it is empty or white space only; vandrctl --help lists "
                   "the commands)\n",
         ""},
        {"an empty socket", {"--socket", "", "health"}, "", 2,
         invalid + "operator invalid argument: --socket must be absolute: \"\" is empty; give the whole path of the "
                   "socket the service listens on, from /\n",
         ""},
        {"an empty time-out", {"--timeout-seconds", "", "health"}, "", 2,
         invalid + "--timeout-seconds requires an integer: \"\" is empty; give the seconds to wait for the service, "
                   "1 to 300, in digits\n",
         ""},
        {"an empty limit", {"work", "list", "--limit", ""}, "", 2,
         invalid + "--limit requires an integer: \"\" is empty; give the most works to list, 1 to 100, in digits\n",
         ""},
        {"an empty command name", {"--command", ""}, "", 2,
         invalid + "command must not be empty: --command names the service command to send, such as "
                   "operator.status\n",
         ""},
        {"an empty payload", {"--command", "operator.status", "--payload-json", ""}, "", 2,
         invalid + "invalid --payload-json: EOF while parsing a value at line 1 column 0: the value is empty; give "
                   "one JSON text, such as {}\n",
         ""},
        {"work run of an intent and a key too long",
         {"work", "run", "CREATE_AUDIT_ARTIFACT", "", std::string(257, 'k')}, "", 3,
         "vandrctl: VANDR_OPERATOR_STATUS_UNAVAILABLE: work run's INTENT is empty (the request in words) and its "
         "IDEMPOTENCY_KEY is longer than 256 bytes (1 to 256 bytes) (protocol failure: VANDR_IPC_MALFORMED_REQUEST: ",
         ""},
        {"an inspection at the bound", {"machine", "inspect"}, inspection(786'432), 0, "",
         R"("inspection":"INPUT_DOCUMENTS_VERIFIED")"},
        {"an inspection a byte over it", {"machine", "inspect"}, inspection(786'433), 2, too_large, ""},
        {"an inspection of 1 MiB", {"machine", "inspect"}, inspection(1'048'576), 2, too_large, ""},
        {"an inspection over 1 MiB", {"machine", "inspect"}, inspection(1'048'577), 2, too_large, ""},
        {"help names the commands by name", {"--help"}, "", 0, "", "  --command NAME [--payload-json JSON]"},
    };
    // All rows run in order against one service, and the run with a key of blanks succeeds, so no
    // row may count on the store still being empty after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = vandrctl(sock, c.args, c.input);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        // An empty expectation demands an empty stream, not just any text. Otherwise only the
        // start is compared, because several rows stop where the service's own wording begins.
        EXPECT_TRUE(c.err.empty() ? r.err.empty() : r.err.starts_with(c.err)) << r.err;
        EXPECT_TRUE(c.out.empty() ? r.out.empty() : r.out.find(c.out) != std::string::npos) << r.out;
    }

    // A socket whose mode another hand changed: its path, the mode found and
    // how to mend it.
    ASSERT_EQ(::chmod(sock.c_str(), 0644), 0);
    auto r = vandrctl(sock, {"health"});
    // Put back before the results are checked, so that a failed check cannot leave the socket with
    // the wrong mode for the calls that follow.
    ASSERT_EQ(::chmod(sock.c_str(), 0600), 0);
    // A status of its own, apart from 1 to 3: the tool turns away from the socket because of its
    // mode, not because of its arguments or of an answer.
    EXPECT_EQ(r.exit, 4);
    EXPECT_EQ(r.err, "vandrctl: VANDR_OPERATOR_AUTHORIZATION_DENIED: security failure: control-plane socket permission "
                     "mismatch: " + sock.string() + " has mode 0644, and a control-plane socket must be 0600 "
                     "(vandr-control-plane makes it so; something changed it since): if it is your own service's "
                     "socket, chmod 600 " + sock.string() + ", or restart vandr-control-plane, which makes it anew\n");
    // The same command works again once the mode is 0600, which shows that the mode alone caused
    // the refusal and that the service kept running throughout.
    EXPECT_EQ(vandrctl(sock, {"health"}).exit, 0);
}
