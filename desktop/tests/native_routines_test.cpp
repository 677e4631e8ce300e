// The native routines through the page's command table: the audit report
// viewer over a published registry, its PDF export with scripted dialogs, the
// distribution profile search and the sync cursor file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/native_routines.hpp"
#include "desktop_native/distribution_profile.hpp"
#include "desktop_native/pdf_export.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"
#include "report_product_truth/responsibility.hpp"
#include "temp_dir.hpp"
#include "scoped_env.hpp"

namespace fs = std::filesystem;
using desktop::shell::CommandRegistry;

namespace {

// A file that is missing or can't be opened yields an empty string, so a check on a copy that was
// never written fails on its contents instead of throwing.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Missing parent folders are made and old contents are dropped. The stream is a temporary that
// closes at the end of its statement, so the bytes are in the file before the next command reads
// it.
void spit(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Dialog answers given in advance; what was asked is kept.
class ScriptedDialogs : public desktop_native::ExportDialogs {
public:
    // One element is taken from the front for each save dialog, so a test that runs the export
    // twice queues two. An element holding nullopt stands for a person who cancelled, which is
    // different from an empty queue.
    std::deque<std::optional<fs::path>> saves;
    std::deque<std::optional<std::string>> answers;
    // Requests are stored before an answer is looked up, so a dialog nobody scripted still leaves
    // a trace here. ExportRefusesBeforeAnyDialog relies on that when it expects this to be empty.
    std::vector<desktop_native::SaveDialogRequest> save_requests;
    std::vector<std::string> questions;

    std::string provider() const override { return "SCRIPTED"; }
    std::expected<std::optional<fs::path>, std::string> save(const desktop_native::SaveDialogRequest& r) override {
        save_requests.push_back(r);
        // Running out of answers is an error and not a cancel, so an export that opens one dialog
        // too many can't pass for one the user cancelled.
        if (saves.empty()) return std::unexpected(std::string("no scripted answer"));
        auto a = saves.front();
        saves.pop_front();
        return a;
    }
    // Only the first text is kept, because the tests check the wording of the question; the other
    // two arguments are ignored.
    std::expected<std::optional<std::string>, std::string> ask(std::string_view text, std::string_view,
                                                              std::string_view) override {
        questions.emplace_back(text);
        if (answers.empty()) return std::unexpected(std::string("no scripted answer"));
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// These 48 bytes begin with the "%PDF-" header that the projection insists on. Its length and
// digest are computed where they are needed, so changing the text does not break those checks.
const std::string kPdf = "%PDF-1.7\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

// Each test gets its own folder tree and command table. It lays out files with publish and spit,
// runs a command by name and reads the answer or the error text. The commands read the files anew
// at each call, so one test can rewrite them and ask again.
class NativeRoutines : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir / "gui";
        src = root / "VuzedUDU";
        // The folder exists from the start but the registry file in it does not, so a test that
        // publishes nothing meets the missing registry case. SyncCursor also counts this folder
        // among the entries of src.
        fs::create_directories(src / "report-publication");
        env.set("VANDR_GUI_ROOT", root.string());
        // A value left in the environment of whoever runs the tests would change which profile is
        // found or where the save dialog starts, so both variables are cleared.
        env.unset("VUZEDUDU_DISTRIBUTION_PROFILE");
        env.unset("VUZEDUDU_NATIVE_EXPORT_STARTING_DIRECTORY");
        desktop::app::add_native_routine_commands(commands, dialogs);
    }

    // One published report "a" (object, PDF, HTML) plus whatever entries are given.
    void publish(const std::string& entries, const std::string& selected = "a") {
        // Every call writes these three defaults again. A test that needs another object, PDF or
        // HTML under "a" must therefore write it after publish, or its version is lost.
        spit(src / "reports/a.json", R"({"audit_id":"a","title":"A"})");
        spit(src / "reports/a.pdf", kPdf);
        spit(src / "reports/a.html", "<p>A</p>");
        // The entries are pasted in as raw JSON, with several joined by commas. The recorded
        // selection is written as given, even when it disagrees with what the entries resolve to;
        // SelectionAndRequests uses that to provoke the mismatch.
        spit(src / "report-publication/audit_registry.json",
             R"({"selected_audit_id":")" + selected + R"(","audits":[)" + entries + "]}");
    }
    // Builds one registry entry whose files follow from its id: "b" points to reports/b.json and
    // reports/b.pdf. The default PDF reference is left out when extra brings its own, since the
    // key would otherwise appear twice. Extra must start with a comma.
    static std::string entry(const std::string& id, const std::string& cls, const std::string& validity,
                             const std::string& created, const std::string& extra = "") {
        return R"({"audit_id":")" + id + R"(","selection_class":")" + cls + R"(","validity":")" + validity +
               R"(","created_at":")" + created + R"(","object_path":"reports/)" + id +
               R"(.json")" + (extra.find("pdf_reference") == std::string::npos
                                   ? R"(,"pdf_reference":{"path":"reports/)" + id + R"(.pdf"})"
                                   : std::string()) +
               extra + "}";
    }

    // Goes through the command table and not straight to the routine, so the decoding of the
    // arguments is tested as well. Without arguments there is no request member, and the
    // registry's own selection applies.
    std::expected<json::Value, std::string> projection(const json::Value& args = json::Object{}) {
        return commands.call("audit_report_projection", args);
    }
    // Success becomes "ok", so a call that should have been refused shows up as a plain text
    // mismatch, and a table of cases can list accepted and refused input in one column.
    std::string error_of(const std::expected<json::Value, std::string>& r) { return r ? "ok" : r.error(); }

    test_support::TempDir tmp{"vandr-native"};
    // Initialised from tmp, so tmp has to stay declared above it. The other two paths are empty
    // until SetUp fills them.
    fs::path dir = tmp.path(), root, src;
    test_support::ScopedEnv env;
    // The commands are registered with this object in SetUp and see answers queued later, so it
    // must live as long as they do. Being declared before the table, it is destroyed after it.
    ScriptedDialogs dialogs;
    CommandRegistry commands;
};

}  // namespace

// A registry that does not exist is a normal answer with a state and a reason, while one that
// exists but is empty is an error. The steps build on each other, each replacing the registry file
// of the one before.
TEST_F(NativeRoutines, ProjectionStates) {
    auto none = projection();
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->get("state")->as_string(), "SOURCE_UNAVAILABLE");
    EXPECT_EQ(none->get("reason")->as_string(), "AUDIT_REGISTRY_PROJECTION_NOT_MATERIALIZED");
    EXPECT_TRUE(none->get("document")->is_null());

    spit(src / "report-publication/audit_registry.json", "");
    EXPECT_EQ(error_of(projection()), "Audit Registry size is outside the projection boundary");

    // The registry still records "a" as selected, yet an invalid current entry gives the EMPTY
    // state and not a selection mismatch.
    publish(entry("a", "CURRENT_OPERATIONAL", "INVALID", "2026-01-01"));
    auto empty = projection();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->get("state")->as_string(), "EMPTY");
    EXPECT_EQ(empty->get("reason")->as_string(), "NO_VALID_AUDIT_REPORTS");
    EXPECT_TRUE(empty->get("reports")->as_array().empty());

    // An invalid historical candidate alone is still shown, but never listed.
    publish(entry("a", "HISTORICAL_CANDIDATE", "INVALID", "2026-01-01"));
    auto historical = projection();
    ASSERT_TRUE(historical) << historical.error();
    EXPECT_EQ(historical->get("state")->as_string(), "AVAILABLE");
    EXPECT_EQ(historical->get("selected_audit_id")->as_string(), "a");
    EXPECT_TRUE(historical->get("reports")->as_array().empty());
}

TEST_F(NativeRoutines, ProjectionAnswerIsWrittenInDeclaredOrderWithPdfBytes) {
    publish(entry("a", "CURRENT_OPERATIONAL", "VALID", "2026-01-01",
                  R"(,"work_id":"w1","publication_preview_reference":{"source_html":"reports/a.html"})"));
    // Members of a parsed value are looked up by key and say nothing about order, so the order is
    // checked on the raw text. The rest is checked on the parsed form below.
    auto text = commands.call_text("audit_report_projection", json::Object{});
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->starts_with(R"({"schema_version":"vuzedudu.audit-report-projection.v1",)"
                                  R"("projection_role":"READ_ONLY_AUDIT_REGISTRY_PROJECTION","state":"AVAILABLE",)"
                                  R"("reason":null,"selected_audit_id":"a","reports":[{"audit_id":"a","audit_type":null,)"))
        << *text;
    auto v = json::parse(*text);
    ASSERT_TRUE(v);
    const json::Value& doc = *v->get("document");
    EXPECT_EQ(doc.get("work_id")->as_string(), "w1");
    EXPECT_EQ(doc.get("html_document")->as_string(), "<p>A</p>");
    EXPECT_EQ(doc.get("pdf_sha256")->as_string(), headless::util::sha256_hex(kPdf));
    EXPECT_EQ(doc.get("pdf_byte_length")->as_uint(), kPdf.size());
    // The size is asserted before the first element is touched, so a missing or short array ends
    // the test here instead of being indexed past its end.
    ASSERT_EQ(doc.get("pdf_bytes")->as_array().size(), kPdf.size());
    // The PDF travels as an array of numbers, one for each byte, so the first one is 37, the code
    // of '%'.
    EXPECT_EQ(doc.get("pdf_bytes")->as_array()[0].as_uint(), std::uint64_t('%'));
}

TEST_F(NativeRoutines, SelectionAndRequests) {
    // The objects name themselves by different keys: "a" by audit_id, "b" by report_id and "c" by
    // candidate_id. All three must be accepted as identity for the selections below to work.
    spit(src / "reports/b.json", R"({"report_id":"b"})");
    spit(src / "reports/b.pdf", kPdf);
    spit(src / "reports/c.json", R"({"candidate_id":"c"})");
    spit(src / "reports/c.pdf", kPdf);
    // Two current entries with equal times: the later one in the file wins.
    std::string entries = entry("a", "CURRENT_OPERATIONAL", "VALID", "2026-02-01") + "," +
                          entry("b", "CURRENT_OPERATIONAL", "VALID", "2026-02-01") + "," +
                          entry("c", "OTHER", "VALID", "2026-09-01");
    publish(entries, "a");
    // "a" and "b" tie on 2026-02-01 and "b" comes later, so "b" is resolved while the registry
    // records "a". "c" is newer than both, but its class is not CURRENT_OPERATIONAL and its date
    // does not help it.
    EXPECT_EQ(error_of(projection()), "Audit Registry selected identity mismatch: recorded=a resolved=b");
    publish(entries, "b");
    EXPECT_EQ(projection()->get("selected_audit_id")->as_string(), "b");
    // The list holds the valid entries of either class, so "c" is counted although it can't become
    // the default selection.
    EXPECT_EQ(projection()->get("reports")->as_array().size(), 3u);

    json::Object blank;
    // An id made of blanks counts as no id at all, so the answer falls back to "b" instead of
    // refusing an unknown audit.
    blank.insert_or_assign("request", json::Value(json::Object::from_unsorted({{"audit_id", " \t "}})));
    EXPECT_EQ(projection(blank)->get("selected_audit_id")->as_string(), "b");
    json::Object other;
    other.insert_or_assign("request", json::Value(json::Object::from_unsorted({{"audit_id", "c"}})));
    // A request may name any valid entry, so "c" can be shown even though the registry's selection
    // stays "b".
    EXPECT_EQ(projection(other)->get("document")->get("audit_id")->as_string(), "c");
    json::Object unknown;
    unknown.insert_or_assign("request", json::Value(json::Object::from_unsorted({{"audit_id", "zz"}})));
    EXPECT_EQ(error_of(projection(unknown)), "requested Audit Report is not a valid registered audit");
    json::Object null_request;
    // An explicit null is treated like a missing request, whereas a value of the wrong type, the 7
    // below, is refused while the arguments are decoded.
    null_request.insert_or_assign("request", json::Value());
    EXPECT_TRUE(projection(null_request));
    json::Object bad;
    bad.insert_or_assign("request", json::Value(7));
    EXPECT_EQ(error_of(projection(bad)),
              "invalid args `request` for command `audit_report_projection`: invalid type: integer `7`, expected "
              "struct AuditReportProjectionRequest");
}

TEST_F(NativeRoutines, ProjectionRefusals) {
    fs::create_directories(dir / "outside");
    spit(dir / "outside/x.pdf", kPdf);
    // The target is a valid PDF and the link itself lies inside the source root, so the only
    // reason left to refuse it is where it leads.
    fs::create_symlink(dir / "outside/x.pdf", src / "reports-link.pdf");
    std::string upper = headless::util::sha256_hex(kPdf);
    // The cast to unsigned char keeps std::toupper defined for any byte. Digits stay as they are,
    // so only the letters a to f of the digest change.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string extra;  // the entry's object and PDF references, when not the defaults
        std::string object;
        std::string pdf;
        std::string want;
    };
    // An object that passes the identity check, so that a case using it is decided by its PDF, its
    // path or its digest alone.
    const std::string obj = R"({"audit_id":"a"})";
    // Each case departs from a good publication in one respect. In the first, audit_id "x" is
    // present and wrong, and the matching report_id after it is not consulted. In the recorded
    // length case the reference says 3 bytes while the file has 48.
    const Case cases[] = {
        {"identity decided by the first key present", "", R"({"audit_id":"x","report_id":"a"})", kPdf,
         "selected Audit Report object identity mismatch"},
        {"object without identity", "", R"({"title":"a"})", kPdf, "selected Audit Report object identity mismatch"},
        {"five-byte PDF header passes", "", obj, "%PDF-", "ok"},
        {"four bytes", "", obj, "%PDF", "selected Audit Report PDF is outside the projection boundary"},
        {"not a PDF", "", obj, "hello world", "selected Audit Report PDF is outside the projection boundary"},
        {"recorded length", R"(,"object_path":"reports/a.json","pdf_reference":{"path":"reports/a.pdf","bytes":3})", obj, kPdf,
         "selected Audit Report PDF byte length mismatch"},
        {"upper-case digest matches", R"(,"object_path":"reports/a.json","pdf_reference":{"path":"reports/a.pdf","sha256":")" + upper + R"("})", obj,
         kPdf, "ok"},
        {"prefixed digest never matches",
         R"(,"object_path":"reports/a.json","pdf_reference":{"path":"reports/a.pdf","sha256":"sha256:)" + headless::util::sha256_hex(kPdf) + R"("})",
         obj, kPdf, "selected Audit Report PDF digest mismatch"},
        {"parent component", R"(,"object_path":"reports/a.json","pdf_reference":{"path":"reports/../reports/a.pdf"})", obj, kPdf,
         "Audit Report resource path must be relative and may not traverse parents"},
        {"absolute path", R"(,"object_path":"/etc/passwd","pdf_reference":{"path":"reports/a.pdf"})", obj, kPdf,
         "Audit Report resource path must be relative and may not traverse parents"},
        {"link leaving the source root", R"(,"object_path":"reports/a.json","pdf_reference":{"path":"reports-link.pdf"})", obj, kPdf,
         "Audit Report resource resolves outside the source boundary"},
        {"missing object path", R"(,"object_path":null,"pdf_reference":{"path":"reports/a.pdf"})", obj, kPdf, "selected Audit Report has no registered object path"},
        {"final flag as a string needs no notice", "", R"({"audit_id":"a","final_customer_facing_report":"true"})", kPdf,
         "ok"},
        {"final report without notice", "", R"({"audit_id":"a","final_customer_facing_report":true})", kPdf,
         "selected final Audit Report responsibility notice is missing"},
        {"malformed notice", "", R"({"audit_id":"a","responsibility_notice":7})", kPdf,
         "selected Audit Report responsibility notice is malformed"},
    };
    for (const auto& c : cases) {
        // The entry is written by hand here because entry() always adds its own object_path, and
        // some cases must replace it. A non-empty extra replaces both references, so it has to
        // carry both.
        std::string refs = R"(,"object_path":"reports/a.json","pdf_reference":{"path":"reports/a.pdf"})";
        if (!c.extra.empty()) refs = c.extra;
        std::string e = R"({"audit_id":"a","selection_class":"CURRENT_OPERATIONAL","validity":"VALID",)"
                        R"("created_at":"1")" + refs + "}";
        publish(e);
        // Must come after publish, which has just put the default object and PDF in these places.
        spit(src / "reports/a.json", c.object);
        spit(src / "reports/a.pdf", c.pdf);
        EXPECT_EQ(error_of(projection()), c.want) << c.name;
    }
}

TEST_F(NativeRoutines, FinalCustomerFacingReportNotice) {
    // The notice is taken from the product's own contract and not copied into the test, so a new
    // revision of its text does not leave stale strings here.
    auto contract = report_product_truth::load_verified_notice_contract();
    ASSERT_TRUE(contract);
    const auto& payload = contract->contract.digest_payload;
    // The canonical text goes through the JSON writer because it holds line breaks, which must be
    // escaped; the id, revision and digest are pasted between quotes as they are.
    std::string notice = R"({"responsibility_notice_id":")" + payload.notice_id +
                         R"(","responsibility_notice_revision":")" + payload.notice_revision +
                         R"(","responsibility_notice_digest":")" + contract->contract.digest +
                         R"(","canonical_text":)" + json::Value(payload.canonical_text).to_compact() +
                         R"(,"short_invariants":)" + json::to_compact(payload.short_invariants).value() + "}";
    std::string html = "<p>Final audit report</p>\n";
    std::string paragraphs = payload.canonical_text;
    // Blank lines are squeezed out, so the page differs from the canonical text in its line breaks
    // and must still be accepted. Each search starts again from the front, so three breaks in a
    // row shrink to two and then to one, and the loop ends because every step removes a character.
    for (std::size_t at; (at = paragraphs.find("\n\n")) != std::string::npos;) paragraphs.replace(at, 2, "\n");
    html += paragraphs + "\n";
    for (const auto& i : payload.short_invariants) html += i + "\n";
    // The registry entry repeats the three identifying values of the notice inside the object. The
    // final report is accepted only when the entry carries them too, which the last step shows by
    // leaving them out.
    std::string binding = R"(,"responsibility_notice_id":")" + payload.notice_id +
                          R"(","responsibility_notice_revision":")" + payload.notice_revision +
                          R"(","responsibility_notice_digest":")" + contract->contract.digest + R"(")";
    std::string preview = R"(,"publication_preview_reference":{"source_html":"reports/a.html"})";
    std::string object = R"({"audit_id":"a","final_customer_facing_report":true,"responsibility_notice":)" + notice + "}";

    publish(entry("a", "CURRENT_OPERATIONAL", "VALID", "1", binding + preview));
    spit(src / "reports/a.json", object);
    spit(src / "reports/a.html", html);
    auto ok = projection();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->get("document")->get("responsibility_notice_id")->as_string(), payload.notice_id);

    // Guards the front() below, which is undefined on an empty list.
    ASSERT_FALSE(payload.prohibited_claims.empty());
    // The whole notice is still on the page, so the added claim alone causes the refusal.
    spit(src / "reports/a.html", html + "<p>" + payload.prohibited_claims.front() + "</p>");
    EXPECT_EQ(error_of(projection()),
              "selected final Audit Report responsibility validation failed: ProhibitedFinalAuthorityClaim");

    // Publishing again also puts back the plain "<p>A</p>" page, which has no notice. The error
    // still names the registry binding, so the binding is judged before the page.
    publish(entry("a", "CURRENT_OPERATIONAL", "VALID", "1", preview));
    spit(src / "reports/a.json", object);
    EXPECT_EQ(error_of(projection()), "selected final Audit Report responsibility notice registry binding mismatch");
}

TEST_F(NativeRoutines, ExportOutcomes) {
    publish(entry("a", "CURRENT_OPERATIONAL", "VALID", "1",
                  R"(,"work_id":"w","pdf_reference":{"path":"reports/a.pdf","default_filename":"audit-a.pdf"})"));
    fs::path out = dir / "out";
    fs::create_directories(out);
    env.set("VUZEDUDU_NATIVE_EXPORT_STARTING_DIRECTORY", out.string());
    auto run = [&] { return commands.call("native_export_project_audit_pdf_candidate", json::Object{}); };

    // Cancelling is a successful answer with its own status, not an error, and it leaves the
    // destination null.
    dialogs.saves = {std::nullopt};
    auto cancelled = run();
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(cancelled->get("status")->as_string(), "CANCELLED");
    EXPECT_EQ(cancelled->get("save_state")->as_string(), "USER_CANCELLED_NATIVE_DIALOG");
    EXPECT_TRUE(cancelled->get("selected_destination")->is_null());
    ASSERT_EQ(dialogs.save_requests.size(), 1u);
    EXPECT_EQ(dialogs.save_requests[0].title, "Export VuzedUDU Current Operational Audit PDF");
    EXPECT_EQ(dialogs.save_requests[0].default_name, "audit-a.pdf");
    EXPECT_EQ(dialogs.save_requests[0].starting_directory, out);

    // Nothing exists at this path yet, so the export saves without asking; the empty list of
    // questions below confirms it.
    dialogs.saves = {out / "copy.pdf"};
    auto saved = run();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->get("status")->as_string(), "SAVED");
    EXPECT_EQ(saved->get("copy_identity")->as_string(), "EXACT_HASH_MATCH");
    EXPECT_EQ(saved->get("saved_artifact_hash_sha256")->as_string(), headless::util::sha256_hex(kPdf));
    EXPECT_EQ(saved->get("work_id")->as_string(), "w");
    EXPECT_EQ(saved->get("authority_boundary")->get("runtime_mutation")->as_string(), "NOT_PERFORMED");
    EXPECT_EQ(slurp(out / "copy.pdf"), kPdf);
    EXPECT_TRUE(dialogs.questions.empty());

    // An existing file: Cancel keeps it, Replace overwrites it.
    spit(out / "old.pdf", "old bytes");
    // Queued for two runs: the first takes "Cancel" and must leave the old bytes, and the second
    // takes "Replace" for the same file. The order of both queues has to match.
    dialogs.saves = {out / "old.pdf", out / "old.pdf"};
    dialogs.answers = {std::string("Cancel"), std::string("Replace")};
    auto declined = run();
    ASSERT_TRUE(declined) << declined.error();
    EXPECT_EQ(declined->get("copy_identity")->as_string(), "NOT_COPIED_EXISTING_DESTINATION_PRESERVED");
    EXPECT_EQ(declined->get("selected_destination")->as_string(), (out / "old.pdf").string());
    EXPECT_EQ(slurp(out / "old.pdf"), "old bytes");
    EXPECT_EQ(dialogs.questions.back(), "old.pdf already exists. Replace it with the selected Current Operational Audit PDF?");
    auto replaced = run();
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(replaced->get("status")->as_string(), "SAVED");
    EXPECT_EQ(slurp(out / "old.pdf"), kPdf);

    // The extension is compared with case, so ".PDF" is refused. The refusal comes after the
    // dialog has answered but before anything is written.
    dialogs.saves = {out / "upper.PDF"};
    EXPECT_EQ(error_of(run()), "native export destination must retain .pdf extension");
    EXPECT_FALSE(fs::exists(out / "upper.PDF"));

    // A starting folder that is a file is ignored.
    env.set("VUZEDUDU_NATIVE_EXPORT_STARTING_DIRECTORY", (out / "copy.pdf").string());
    // copy.pdf was written by the successful export above, so the variable now names an existing
    // regular file. The dialog then gets no starting folder, and the export goes on.
    dialogs.saves = {std::nullopt};
    ASSERT_TRUE(run());
    EXPECT_FALSE(dialogs.save_requests.back().starting_directory);
}

// A destination whose name is not UTF-8 is saved where it was chosen; the
// answer shows its path as text, with U+FFFD in place of the odd byte.
TEST_F(NativeRoutines, ExportedPathsAreShownAsText) {
    publish(entry("a", "CURRENT_OPERATIONAL", "VALID", "1"));
    // The byte 0xFF can't occur in valid UTF-8, so this folder name has no exact text form. Linux
    // file names are plain bytes and accept it.
    const fs::path out = dir / std::string("out-\xff");
    fs::create_directories(out);
    const std::string shown_out = (dir / "out-\xEF\xBF\xBD").string();
    // A hex escape swallows every hex digit that follows, and the dot is what ends this one. A
    // name going on with a digit or a letter from a to f would need the literal split.
    dialogs.saves = {out / std::string("\xfe.pdf")};
    // The raw text is fetched so that its encoding can be checked before it is parsed.
    auto saved = commands.call_text("native_export_project_audit_pdf_candidate", json::Object{});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(json::utf8::valid(*saved)) << *saved;
    auto answer = json::parse(*saved);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get("status")->as_string(), "SAVED");
    // Read back under the original bytes: the replacement character is for display, and the path
    // in the answer can't be used to open the file.
    EXPECT_EQ(slurp(out / std::string("\xfe.pdf")), kPdf);
    // The folder and the file name each lose one odd byte, so the two destination paths show
    // U+FFFD twice. The source path has none and is shown unchanged.
    const std::pair<const char*, std::string> members[] = {
        {"source_artifact_path", (src / "reports/a.pdf").string()},
        {"selected_destination", shown_out + "/\xEF\xBF\xBD.pdf"},
        {"saved_artifact_path", shown_out + "/\xEF\xBF\xBD.pdf"},
    };
    for (const auto& [member, text] : members) EXPECT_EQ(answer->get(member)->as_string(), text) << member;
}

TEST_F(NativeRoutines, FailedCopyAfterReplaceKeepsTheOldFile) {
    publish(entry("a", "CURRENT_OPERATIONAL", "VALID", "1"));
    fs::path out = dir / "out";
    spit(out / "keep.pdf", "precious");
    // A folder that is not empty can't be replaced by renaming a file onto it, which makes the
    // second export fail at its last step.
    fs::create_directories(out / "folder.pdf/inside");
    dialogs.saves = {out / "keep.pdf", out / "folder.pdf"};
    // Both destinations exist, so each run asks before it copies and needs an answer of its own.
    dialogs.answers = {std::string("Replace"), std::string("Replace")};
    auto run = [&] { return commands.call("native_export_project_audit_pdf_candidate", json::Object{}); };

    // The copy breaks off half way (no file may grow past 10 bytes).
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process. Only the soft limit is lowered, so it can be raised again without privileges. At 10
    // bytes, the 48 of kPdf can't be written in full.
    small.rlim_cur = 10;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit holds for the whole process, including anything the test framework writes to a
    // file, so it spans this one call and is lifted before the first check.
    auto cut = run();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("failed to copy PDF candidate to " + (out / "keep.pdf").string() + ": "))
        << cut.error();
    // The old contents survive because the new bytes go to a temporary file first and take the
    // name only once they are complete.
    EXPECT_EQ(slurp(out / "keep.pdf"), "precious");

    // The rename itself fails: a folder stands where the file would go.
    auto blocked = run();
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("failed to copy PDF candidate to ")) << blocked.error();
    EXPECT_TRUE(fs::exists(out / "folder.pdf/inside"));
    // No temporary file is left behind either time.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

TEST_F(NativeRoutines, ExportRefusesBeforeAnyDialog) {
    auto run = [&] { return commands.call("native_export_project_audit_pdf_candidate", json::Object{}); };
    // Nothing has been published yet. The projection answers this case with a state, but the
    // export has nothing to offer and fails.
    EXPECT_TRUE(error_of(run()).starts_with("failed to read Audit Registry ")) << error_of(run());
    publish(entry("a", "CURRENT_OPERATIONAL", "INVALID", "1"));
    EXPECT_EQ(error_of(run()), "Audit Registry has no selectable audit");
    publish(entry("a", "CURRENT_OPERATIONAL", "VALID", "1", R"(,"pdf_reference":{"path":"../a.pdf"})"));
    EXPECT_EQ(error_of(run()), "Audit Report resource path must be relative and may not traverse parents");
    // Covers all three refusals above: a person is not asked for a destination when there is no
    // PDF to save.
    EXPECT_TRUE(dialogs.save_requests.empty());
}

TEST_F(NativeRoutines, DistributionProfileSearch) {
    desktop_native::DistributionProfileSearch search;
    // The search starts in the program's folder and goes upward. From bin it visits g, f, e, d and
    // c, which makes six folders and ends at a/b/c.
    search.executable = dir / "a/b/c/d/e/f/g/bin/vandr-desktop";
    search.gui_root = dir / "a/b/c";  // also one of the folders above the program: listed once
    auto none = desktop_native::read_distribution_profile(search);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->found);
    // The six folders of the walk; the GUI root is the last of them and adds no seventh.
    EXPECT_EQ(none->checked_paths.size(), 6u);
    EXPECT_EQ(none->checked_paths.front(), (dir / "a/b/c/d/e/f/g/bin/client_distribution_profile.json").string());
    EXPECT_EQ(none->checked_paths.back(), (dir / "a/b/c/client_distribution_profile.json").string());

    search.gui_root = dir / "gui";
    // A profile that would be found last, so the steps below can tell whether the search stopped
    // earlier or reached the GUI root.
    spit(dir / "gui/client_distribution_profile.json", "42");
    spit(dir / "real.json", R"({"profile_id":"p"})");
    fs::create_symlink(dir / "real.json", dir / "link.json");
    search.env_path = (dir / "link.json").string();
    auto linked = desktop_native::read_distribution_profile(search);
    ASSERT_TRUE(linked);
    // The path reported is the link's target, not the link that the variable named.
    EXPECT_EQ(*linked->source_path, (dir / "real.json").string());
    // The path from the environment is tried first, and a hit there ends the search before any
    // folder is looked at.
    EXPECT_EQ(linked->checked_paths.size(), 1u);

    // A broken profile beside the program stops the search before the GUI root's.
    search.env_path = (dir / "missing.json").string();
    spit(dir / "a/b/c/d/e/f/g/client_distribution_profile.json", "{broken");
    auto broken = desktop_native::read_distribution_profile(search);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("failed to parse " + (dir / "a/b/c/d/e/f/g/client_distribution_profile.json").string()))
        << broken.error();
    fs::remove(dir / "a/b/c/d/e/f/g/client_distribution_profile.json");
    auto number = desktop_native::read_distribution_profile(search);
    ASSERT_TRUE(number);
    EXPECT_TRUE(number->found);
    // Any JSON value is accepted as a profile at this level, even a bare number.
    EXPECT_EQ(number->profile, json::Value(42));
    // One path from the environment, six folders above the program, and the GUI root where the
    // profile was found.
    EXPECT_EQ(number->checked_paths.size(), 8u);

    // A program installed under a folder whose name is not UTF-8: the paths
    // are shown as text, with U+FFFD for the odd byte, and the profile found.
    search.env_path.reset();
    search.executable = dir / std::string("odd-\xff/bin/vandr-desktop");
    // This lies one folder above bin, so it is found before the GUI root's 42 is reached.
    spit(dir / std::string("odd-\xff/client_distribution_profile.json"), "7");
    auto odd = desktop_native::read_distribution_profile(search);
    ASSERT_TRUE(odd) << odd.error();
    EXPECT_EQ(*odd->source_path, (dir / "odd-\xEF\xBF\xBD/client_distribution_profile.json").string());
    for (const std::string& checked : odd->checked_paths) EXPECT_TRUE(json::utf8::valid(checked)) << checked;
}

TEST_F(NativeRoutines, SyncCursor) {
    // No cursor file exists at first, and that reads as zero with a source saying so. Reading must
    // not create the file, which the check below confirms.
    auto read = commands.call("runtime_read_sync_cursor", json::Object{});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->get("source")->as_string(), "NATIVE_CURSOR_FILE_ABSENT_DEFAULT_ZERO");
    EXPECT_EQ(read->get("cursor")->as_uint(), 0u);
    fs::path file = src / ".vuzedudu-runtime-sync-cursor.local.json";
    EXPECT_FALSE(fs::exists(file));

    json::Object args;
    // The largest 64-bit unsigned value. A detour through a double would round it, so finding the
    // same digits in the file shows that it stays an integer all the way.
    args.insert_or_assign("cursor", json::Value(std::uint64_t(18446744073709551615ull)));
    // Only the appliance the distribution profile registers has a cursor:
    // without a profile, or for any other endpoint of any length, nothing is
    // stored, and a long endpoint is named by its beginning only.
    const std::string not_registered = "runtime endpoint is not the registered appliance endpoint: ";
    const std::string huge = "https://" + std::string(1 << 20, 'a');
    const std::pair<std::string, std::string> refused[] = {
        {"https://appliance.test:8443", not_registered + "https://appliance.test:8443"},
        {"https://other.test:8443/", not_registered + "https://other.test:8443"},
        {huge, not_registered + huge.substr(0, 256) + "\u2026"},
    };
    // The first pass has no profile, so all three are refused. The second writes one, and the
    // endpoint it registers is skipped because it would now be accepted.
    for (bool registered : {false, true}) {
        if (registered)
            spit(root / "client_distribution_profile.json",
                 R"({"destination_zelk_appliance_endpoint":" https://appliance.test:8443/ "})");
        for (const auto& [endpoint, refusal] : refused) {
            if (registered && endpoint == "https://appliance.test:8443") continue;
            args.insert_or_assign("endpoint", json::Value(endpoint));
            EXPECT_EQ(error_of(commands.call("runtime_write_sync_cursor", args)), refusal) << registered;
        }
    }
    EXPECT_FALSE(fs::exists(file));

    args.insert_or_assign("endpoint", json::Value(" https://appliance.test:8443/// "));
    auto written = commands.call("runtime_write_sync_cursor", args);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->get("endpoint")->as_string(), "https://appliance.test:8443");
    std::string text = slurp(file);
    EXPECT_TRUE(text.starts_with("{\n  \"endpoint\": \"https://appliance.test:8443\",\n  \"cursor\": 18446744073709551615,\n"))
        << text;
    EXPECT_TRUE(text.ends_with("\"source\": \"NATIVE_CURSOR_FILE\"\n}\n")) << text;
    // The write answers with the same value that a later read returns, so a caller need not read
    // the cursor again after storing it.
    EXPECT_EQ(*commands.call("runtime_read_sync_cursor", json::Object{}), *written);
    // Only the cursor file is left: nothing temporary lingers.
    EXPECT_EQ(std::distance(fs::directory_iterator(src), fs::directory_iterator()), 2);

    // The scheme is judged before the registration, so this gets its own message and not the one
    // about the registered appliance.
    args.insert_or_assign("endpoint", json::Value("ftp://x"));
    EXPECT_EQ(error_of(commands.call("runtime_write_sync_cursor", args)), "runtime endpoint must use http:// or https://");
    // Written around the command, which would not store such a cursor. A damaged file is reported
    // as an error and does not fall back to zero.
    spit(file, "{\"cursor\":\"x\"}");
    EXPECT_TRUE(error_of(commands.call("runtime_read_sync_cursor", json::Object{}))
                    .starts_with("failed to parse runtime sync cursor " + file.string() + ": "));
    // A file far larger than any cursor is not read.
    spit(file, "{\"endpoint\":\"https://" + std::string(100000, 'a') + "\",\"cursor\":1}");
    EXPECT_EQ(error_of(commands.call("runtime_read_sync_cursor", json::Object{})),
              "failed to read " + file.string() + ": larger than 65536 bytes");
}

// Uses the table the application itself builds and not the fixture's, so it catches a command that
// was left out or given the wrong mode there.
TEST(NativeRoutineRows, InTheApplicationsCommandTable) {
    auto table = desktop::app::desktop_commands();
    for (const char* name : {"audit_report_projection", "read_distribution_profile"})
        EXPECT_EQ(table.mode(name), CommandRegistry::Mode::Sync) << name;
    // The cursor's file is read and written on the worker, one call after another.
    for (const char* name : {"runtime_read_sync_cursor", "runtime_write_sync_cursor"}) {
        EXPECT_EQ(table.mode(name), CommandRegistry::Mode::Async) << name;
        // Async alone would let two calls overlap. Without the concurrent flag they run in turn,
        // so a read can't meet a write half done.
        EXPECT_FALSE(table.concurrent(name)) << name;
    }
    // The export waits for its dialogs, the fetches and the trust check for
    // curl and openssl: none of them runs on the window thread.
    for (const char* name : {"native_export_project_audit_pdf_candidate", "runtime_endpoint_json",
                             "runtime_report_document", "verify_appliance_tls_trust"}) {
        EXPECT_EQ(table.mode(name), CommandRegistry::Mode::Async) << name;
        EXPECT_TRUE(table.concurrent(name)) << name;
    }
    // The endpoint is not registered either, but the missing key is reported first: required keys
    // are checked before the routine judges their values.
    auto missing = table.call("runtime_write_sync_cursor", json::Object::from_unsorted({{"endpoint", "https://a"}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "command runtime_write_sync_cursor missing required key cursor");
}
