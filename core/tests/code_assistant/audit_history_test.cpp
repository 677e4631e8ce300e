// Audit history references: historical records are referenced, never promoted;
// fresh candidates carry nothing of the historical run; files are immutable.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "child_process.hpp"
#include "code_assistant/audit_history.hpp"
#include "code_assistant/fixture.hpp"
#include "json/record.hpp"
#include "platform/contract/shell_word.hpp"

namespace {

using namespace code_assistant;
using namespace ca_test;
namespace fs = std::filesystem;

json::Value parse(std::string_view s) { return json::parse(s).value(); }

const char* REFERENCE = R"({"reference_id":"ref:2026:01","current_audit_id":"audit-2","historical_audit_id":"audit-1",
  "historical_state":"ARCHIVED","reference_type":"HISTORICAL_AUDIT_REFERENCE","allowed_usage":"REFERENCE_ONLY",
  "current_evidence_status":"NOT_CURRENT_EVIDENCE","note":"kept"})";

// A record the disk takes only part of (no file may grow past 100 bytes) is
// refused and removed: left at its name, it would refuse every retry of the
// same record and stand among the records as one that does not read.
TEST(AuditHistory, ARecordCutShortIsRemovedAndItsRetryWritten) {
    ScratchDir dir;
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto cut = audit_history::bind_reference(dir.path(), parse(REFERENCE));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, SIG_DFL);
    ASSERT_FALSE(cut.has_value());
    EXPECT_TRUE(cut.error().starts_with("AUDIT_HISTORY_PERSIST_FAILED:")) << cut.error();
    const fs::path records = dir.path() / "audit-history";
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(records)) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
    auto retry = audit_history::bind_reference(dir.path(), parse(REFERENCE));
    ASSERT_TRUE(retry.has_value()) << retry.error();
    EXPECT_EQ(slurp(retry->persisted_path), parse(REFERENCE).to_pretty("  ") + "\n");
}

TEST(AuditHistory, ReferencesAreWrittenOnceAndRefusedWhenTheyClaimMore) {
    ScratchDir dir;
    auto r = audit_history::bind_reference(dir.path(), parse(REFERENCE));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(std::filesystem::path(r->persisted_path).filename().string().starts_with("ref_2026_01-"));
    const std::string text = slurp(r->persisted_path);
    EXPECT_EQ(sha256_hex(text.substr(0, text.size() - 1)), r->sha256);
    // The record is the request as the page sent it, its own note too.
    EXPECT_EQ(text, parse(REFERENCE).to_pretty("  ") + "\n");
    EXPECT_EQ(json::to_compact(*r)->substr(0, 40), R"({"status":"HISTORICAL_AUDIT_REFERENCED",)");
    // The same record again (a retry whose first answer was lost) answers
    // where it is stored, the file untouched.
    auto again = audit_history::bind_reference(dir.path(), parse(REFERENCE));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(json::to_compact(*again), json::to_compact(*r));
    EXPECT_EQ(slurp(r->persisted_path), text);

    struct Case {
        std::string from, to, code;
    } cases[] = {
        {"\"ref:2026:01\"", "\"ref: 1\"", "INVALID_RECORD_IDENTITY"},
        {"\"ref:2026:01\"", "\"" + std::string(161, 'a') + "\"", "INVALID_RECORD_IDENTITY"},
        {"\"ARCHIVED\"", "\"CURRENT\"", "AUDIT_HISTORY_REFERENCE_REQUIRES_HISTORICAL_RECORD"},
        {"\"audit-1\"", "\"audit-2\"", "AUDIT_HISTORY_REFERENCE_REQUIRES_HISTORICAL_RECORD"},
        {"\"HISTORICAL_AUDIT_REFERENCE\"", "\"OTHER\"", "INVALID_REFERENCE_TYPE"},
        {"\"allowed_usage\":\"REFERENCE_ONLY\"", "\"allowed_usage\":\"FULL\"", "HISTORICAL_REFERENCE_USAGE_ESCALATION_REJECTED"},
        {"\"NOT_CURRENT_EVIDENCE\"", "\"CURRENT_EVIDENCE\"", "HISTORICAL_EVIDENCE_PROMOTION_REJECTED"},
        {"\"current_audit_id\":\"audit-2\",", "", "MISSING_REQUIRED_FIELD:current_audit_id"},
    };
    for (const auto& c : cases) {
        std::string s = REFERENCE;
        s.replace(s.find(c.from), c.from.size(), c.to);
        EXPECT_EQ(audit_history::bind_reference(dir.path(), parse(s)).error(), c.code) << c.to;
    }
    EXPECT_EQ(audit_history::bind_reference(dir.path(), parse("[1]")).error(), "MISSING_REQUIRED_FIELD:reference_id");
}

// A record restored from a backup holds the record's own bytes, but in a file
// the copy made open to others, or as a second name of one file: the same
// request again is refused saying what the file is, left as it is, and the
// way on said there, run as written by a shell in a folder whose name holds a
// space, a quote and a dollar, makes the retry answer as stored.
TEST(AuditHistory, ARecordRestoredFromABackupIsSaidWithTheWayOn) {
    using platform::contract::shell_word;
    const std::string text = parse(REFERENCE).to_pretty("  ") + "\n";
    struct Case {
        const char* what;
        // Puts `text` at `record` as the restore did; `backup` is a free name beside it.
        std::function<void(const fs::path& record, const fs::path& backup)> restore;
        std::string fault;
        // The way on, said of `record`.
        std::function<std::string(const fs::path& record)> way;
    };
    const std::string copy_lead = "put a private copy of your own in its place (";
    const Case cases[] = {
        {"at mode 0644",
         [&](const fs::path& record, const fs::path&) {
             write_file(record, text);
             ::chmod(record.c_str(), 0644);
         },
         "open to everyone (mode 0644)", [](const fs::path& record) { return "chmod 600 " + shell_word(record.native()); }},
        {"as a second name of the backup's file",
         [&](const fs::path& record, const fs::path& backup) {
             write_file(backup, text);
             ::chmod(backup.c_str(), 0600);
             fs::create_hard_link(backup, record);
         },
         "one of 2 names of one file (hard links)",
         [&](const fs::path& record) {
             const std::string own = shell_word(record.native() + ".own");
             return copy_lead + "install -m 600 " + shell_word(record.native()) + " " + own + " && mv " + own + " " +
                    shell_word(record.native()) + ")";
         }},
    };
    const std::string left = "it is left as it is: ", again = " and send the record again";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const fs::path app_data = dir.path() / "ann's $HOME data";
        auto first = audit_history::bind_reference(app_data, parse(REFERENCE));
        ASSERT_TRUE(first.has_value()) << first.error();
        const fs::path record = first->persisted_path;
        fs::remove(record);
        c.restore(record, dir.path() / "backup.json");
        auto refused = audit_history::bind_reference(app_data, parse(REFERENCE));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "AUDIT_HISTORY_IMMUTABLE_WRITE_FAILED:" + record.string() +
                                       " holds this very record, but in a file that is " + c.fault +
                                       ", where this program keeps each record private, at one name; it is left as "
                                       "it is: " + c.way(record) + again);
        EXPECT_EQ(slurp(record), text);
        // The way on as the person pastes it: the command alone.
        const std::string& said = refused.error();
        const auto from = said.find(left);
        ASSERT_NE(from, std::string::npos);
        std::string command = said.substr(from + left.size(), said.rfind(again) - from - left.size());
        if (command.starts_with(copy_lead)) command = command.substr(copy_lead.size(), command.size() - copy_lead.size() - 1);
        const auto ran = test_support::run_program("/bin/sh", {"-c", command});
        ASSERT_EQ(ran.exit_code, 0) << command << ": " << ran.err;
        auto again_sent = audit_history::bind_reference(app_data, parse(REFERENCE));
        ASSERT_TRUE(again_sent.has_value()) << again_sent.error();
        EXPECT_EQ(json::to_compact(*again_sent), json::to_compact(*first));
        EXPECT_EQ(slurp(record), text);
    }
}

// Both records keep every member the page sent, up to a bound; one past it
// is refused and leaves nothing behind. Each file is its owner's alone and
// its folders are made as any folder a person makes, whatever the umask.
TEST(AuditHistory, RecordsKeepWhatThePageSentUpToABound) {
    const std::string reference = R"({"reference_id":"ref-N","current_audit_id":"audit-2","historical_audit_id":"audit-1",
      "historical_state":"ARCHIVED","reference_type":"HISTORICAL_AUDIT_REFERENCE","allowed_usage":"REFERENCE_ONLY",
      "current_evidence_status":"NOT_CURRENT_EVIDENCE","notes":")";
    const std::string candidate = R"({"audit_id":"audit-N","work_id":"work-1","historical_audit_id":"audit-1",
      "freshness_status":"REVALIDATION_REQUIRED","decision":"NOT_EVALUATED","notes":")";
    using Command = Outcome<audit_history::Response> (*)(const std::filesystem::path&, const json::Value&);
    struct Case {
        const char* what;
        Command command;
        const std::string& request;
        std::string_view folder;
    } cases[] = {
        {"reference", audit_history::bind_reference, reference, "references"},
        {"fresh candidate", audit_history::create_fresh_candidate, candidate, "fresh-candidates"},
    };
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        const mode_t before = ::umask(mask);
        for (const Case& c : cases) {
            ScratchDir dir;
            const fs::path app_data = dir.path() / "app data";
            std::string fits = c.request + std::string(60000, 'n') + "\"}";
            fits.replace(fits.find("-N\""), 2, "-7");
            auto kept = c.command(app_data, parse(fits));
            ASSERT_TRUE(kept.has_value()) << c.what << ": " << kept.error();
            EXPECT_EQ(slurp(kept->persisted_path), parse(fits).to_pretty("  ") + "\n") << c.what;
            EXPECT_EQ(fs::status(kept->persisted_path).permissions(), fs::perms::owner_read | fs::perms::owner_write)
                << c.what;
            for (const fs::path& made : {app_data, app_data / "audit-history", app_data / "audit-history" / c.folder})
                EXPECT_EQ(unsigned(fs::status(made).permissions()), 0777u & ~unsigned(mask)) << made;

            for (int i = 0; i < 3; ++i) {
                std::string padded = c.request + std::string(10 << 20, 'x') + "\"}";
                padded.replace(padded.find("-N\""), 2, "-big" + std::to_string(i));
                EXPECT_EQ(c.command(app_data, parse(padded)).error(),
                          "AUDIT_HISTORY_SERIALIZE_FAILED:the record is larger than 65536 bytes")
                    << c.what;
            }
            EXPECT_EQ(std::distance(fs::directory_iterator(app_data / "audit-history" / c.folder), {}), 1) << c.what;
        }
        ::umask(before);
    }
}

TEST(AuditHistory, FreshCandidatesCarryNothingOfTheHistoricalRun) {
    ScratchDir dir;
    const std::string base = R"({"audit_id":"audit-3","work_id":"work-1","historical_audit_id":"audit-1",
      "freshness_status":"REVALIDATION_REQUIRED","decision":"NOT_EVALUATED")";
    auto ok = audit_history::create_fresh_candidate(dir.path(), parse(base + "}"));
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->authority_boundary, "REVALIDATION_REQUIRED_NO_RELEASE_CLAIM");
    EXPECT_EQ(audit_history::create_fresh_candidate(dir.path(), parse(base + R"(,"execution_ids":null})")).error(),
              "HISTORICAL_IDENTITY_COPY_REJECTED:execution_ids");
    std::string reuse = base;
    reuse.replace(reuse.find("\"audit-1\""), 9, "\"audit-3\"");
    EXPECT_EQ(audit_history::create_fresh_candidate(dir.path(), parse(reuse + "}")).error(),
              "FRESH_AUDIT_ID_REUSE_REJECTED");
}

}  // namespace
