// The evidence journal: private files, sorted keys, names that sort in append
// order and never collide with an earlier run's, and secret-line redaction.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "code_assistant/evidence.hpp"
#include "code_assistant/fixture.hpp"

namespace {

using namespace code_assistant;
using namespace ca_test;

TEST(EvidenceJournal, EventsArePrivateOrderedAndNeverOverwritten) {
    ScratchDir dir;
    ScopedEnv root("VANDR_CODE_ASSISTANT_EVIDENCE_ROOT", (dir.path() / "ev").string());
    // The keys go in against alphabetical order, so the order check below can tell sorted output
    // from insertion order.
    json::Object payload;
    payload.insert_or_assign("zeta", json::Value(1));
    payload.insert_or_assign("alpha", json::Value("a"));
    auto first = append_code_assistant_event("code_assistant.patch_applied", "req-9", "APPLIED", payload);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->size(), 26u);
    const auto req_dir = dir.path() / "ev/runtime-events/req-9";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(req_dir)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(name.ends_with("-code_assistant-patch_applied.json")) << name;
    // The sequence number fills the six characters before the first dash. The leading zeros make
    // name order equal number order: 000009 sorts before 000010, where 9 would sort after 10.
    EXPECT_EQ(name.find('-'), 6u);
    const std::string text = slurp(files[0]);
    EXPECT_EQ(text.back(), '}');
    // The list follows the nesting: alpha and zeta are inside the payload, so they come between
    // "payload" and "request_id". Each search starts at the previous match, so a key written too
    // early is not found and fails the test.
    const char* order[] = {"\"event_id\"", "\"event_type\"", "\"occurred_at\"", "\"payload\"", "\"alpha\"",
                           "\"zeta\"", "\"request_id\"", "\"schema\"", "\"sequence\"", "\"state\""};
    std::size_t at = 0;
    for (const char* key : order) {
        auto next = text.find(key, at);
        ASSERT_NE(next, std::string::npos) << key << "\n" << text;
        at = next;
    }
    struct stat st {};
    ::stat(files[0].c_str(), &st);
    // The mask drops the file type bits and keeps the permissions: only the owner may read or
    // write an event.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::stat(req_dir.c_str(), &st);
    // The umask can only be read by setting it, so it is set to 0 and put back at once. The folder
    // is expected to have default permissions: with a mask of 022 that is 0755.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);

    // A file an earlier run left under the next name is kept, and the event
    // takes a later number instead.
    const unsigned long long next_seq = std::stoull(name.substr(0, 6)) + 1;
    char taken[64];
    // This builds the name the next event would take, with the dot of the event type written as a
    // dash. If the first file was 000007, the planted one is 000008.
    std::snprintf(taken, sizeof taken, "%06llu-code_assistant-failed.json", next_seq);
    write_file(req_dir / taken, "earlier run");
    auto second = append_code_assistant_event("code_assistant.failed", "req-9", "FAILED", {});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(slurp(req_dir / taken), "earlier run");
    // The three files are the first event, the planted file and the second event. Had the second
    // event replaced the planted file, there would be two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(req_dir), std::filesystem::directory_iterator()), 3);

    // The request id becomes a folder name, so an id that climbs up, nests or is empty must be
    // refused before it can select another folder.
    for (const char* bad : {"..", "a/b", ""})
        EXPECT_EQ(append_code_assistant_event("code_assistant.failed", bad, "FAILED", {}).error(),
                  "EVIDENCE_DIRECTORY_CREATE_FAILED");
}

// The messages are compared in full because they tell the user what to do; rewording one means
// changing it here too.
TEST(EvidenceJournal, RootIsAbsoluteAndNeverATemporaryFallback) {
    // Each refusal says which variable names no folder, and the way on.
    {
        ScopedEnv root("VANDR_CODE_ASSISTANT_EVIDENCE_ROOT", "relative/ev");
        EXPECT_EQ(resolve_evidence_root().error(),
                  "EVIDENCE_ROOT_MUST_BE_ABSOLUTE: VANDR_CODE_ASSISTANT_EVIDENCE_ROOT is \"relative/ev\", not an "
                  "absolute path; quit vandr-desktop and start it again with it set to an absolute folder, or unset "
                  "for the folder under HOME");
    }
    // With the evidence variable unset, HOME is tried in its three unusable states: unset, empty
    // and relative.
    for (std::optional<std::string> home_value : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("my home")}) {
        ScopedEnv root("VANDR_CODE_ASSISTANT_EVIDENCE_ROOT", std::nullopt);
        ScopedEnv home("HOME", home_value);
        // The unset case is tested first because the later branches look inside the optional
        // value.
        const std::string fault = !home_value ? "HOME is unset" : home_value->empty() ? "HOME is empty"
                                                                                      : "HOME is \"my home\", not an absolute path";
        EXPECT_EQ(resolve_evidence_root().error(),
                  "EVIDENCE_ROOT_MUST_BE_ABSOLUTE: VANDR_CODE_ASSISTANT_EVIDENCE_ROOT is unset and " + fault +
                      ", so the folder where the code assistant keeps its evidence is unknown; quit vandr-desktop and "
                      "start it again with HOME set to your home folder (or VANDR_CODE_ASSISTANT_EVIDENCE_ROOT to an "
                      "absolute folder)");
    }
    ScratchDir dir;
    ScopedEnv root("VANDR_CODE_ASSISTANT_EVIDENCE_ROOT", std::nullopt);
    ScopedEnv home("HOME", dir.path().string());
    auto r = resolve_evidence_root();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, dir.path() / "Library/Application Support/Vandr/runtime-evidence/code-assistant");
}

// The rows that expect false fix how literal the match is: letter case does not matter and a
// marker may sit inside a longer word, but a colon or a second space after "password" is no match.
TEST(EvidenceJournal, SensitiveLines) {
    struct Case {
        const char* line;
        bool sensitive;
    } cases[] = {{"Authorization: BEARER abc", true}, {"password = x", true}, {"my_api_key_value", true},
                 {"password: x", false},              {"password  = x", false}, {"plain line", false}};
    for (const auto& c : cases) EXPECT_EQ(is_sensitive_line(c.line), c.sensitive) << c.line;
    // The whole line is replaced, not just the value after the equals sign, and the count is the
    // number of lines replaced.
    auto [text, count] = redact_sensitive_lines("one\nclient_secret=x\nthree\n");
    EXPECT_EQ(text, "one\n[REDACTED SENSITIVE LINE]\nthree\n");
    EXPECT_EQ(count, 1u);
    // Carriage returns are dropped even when nothing is redacted, so the result cannot stand in
    // for the original bytes, for instance when hashing a file.
    EXPECT_EQ(redact_sensitive_lines("a\r\nb\r\n").first, "a\nb\n");
}

}  // namespace
