/*
 * Runs the settings store through saving, loading, migration and journaling on real files in
 * temporary folders. A save checks the request and the stored revision, replaces the store file
 * and then appends a record to the mutation journal; a load verifies the content digest and may
 * migrate the store and write it back. The tests watch both files, comparing store bytes and
 * counting journal lines, to tell a write from a no-op. Most steps inside a test build on the
 * revision left by the step before, so their order matters. Stores of older versions are written
 * by hand through the same atomic writer that saves use.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai_settings_runtime/settings.hpp"
#include "ai_settings_runtime/store.hpp"
#include "headless/util/util.hpp"
#include "settings_fixtures.hpp"
#include "store_test_support.hpp"

namespace {

namespace rt = ai_settings_runtime;
namespace fs = std::filesystem;
using store_test::slurp;
using store_test::spit;
using store_test::TempDir;

// Without an expected revision the save applies to whatever revision is stored. The registry is
// the same in each request, so two saves differ only in their settings unless a test edits the
// objects.
ai_settings::AiSettingsSaveInput input(json::Value settings, std::optional<std::uint64_t> expected = std::nullopt) {
    ai_settings::AiSettingsSaveInput in;
    in.expected_revision = expected;
    in.settings = std::move(settings);
    in.objects = ai_test::small_registry();
    return in;
}

// Text after the last newline fails the test and is not returned: "a\nb\n" gives a and b, while
// "a\nb" gives a and a failure.
std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> out;
    std::string text = slurp(p), line;
    for (char c : text) {
        if (c == '\n') { out.push_back(line); line.clear(); }
        else line.push_back(c);
    }
    EXPECT_TRUE(line.empty()) << "unterminated journal line";
    return out;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. The
// zeroed struct makes a failed stat read as mode 0, which matches none of the expected modes.
unsigned file_mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(SettingsDigest, IgnoresMemberOrderAndCoversEmptyRegistry) {
    ai_settings::AiSettingsObjectRegistry empty;
    // Both documents hold the same members in a different order, at the top and inside b, so the
    // digest must be taken over a sorted form.
    auto a = rt::settings_content_digest(*json::parse(R"({"a":1,"b":{"x":true,"y":[1.5]}})"), empty);
    auto b = rt::settings_content_digest(*json::parse(R"({"b":{"y":[1.5],"x":true},"a":1})"), empty);
    EXPECT_EQ(*a, *b);
    // The exact text that is hashed: sorted keys, no spaces, and all thirteen lists present though
    // empty. Adding or renaming a registry list changes this text, and with it the digest of
    // stores that never used the list.
    const std::string expected = headless::util::sha256_hex(
        R"({"objects":{"authorization_observations":[],"bindings":[],"capabilities":[],"connections":[],"discovery_observations":[],"execution_proofs":[],"identities":[],"inference_engines":[],"models":[],"readiness_observations":[],"runtime_routes":[],"usage_policies":[],"validations":[]},"settings":null})");
    EXPECT_EQ(*rt::settings_content_digest(json::Value(), empty), expected);
    // A missing store is the hash of zero bytes, which differs from the digest of an empty
    // registry with null settings. The first save reports it as its before_digest.
    EXPECT_EQ(rt::empty_store_digest(), headless::util::sha256_hex(""));
}

// Four saves against one store: revision 0 to 1, a no-op, a refused conflict, then 1 to 2. The
// bytes kept after the first save prove that the middle two wrote nothing.
TEST(SettingsSave, FirstSaveThenNoChangeThenConflictThenNextRevision) {
    TempDir tmp;
    auto first = rt::save_ai_settings(tmp.path(), input(ai_test::settings_doc(), 0));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->envelope.revision, 1u);
    EXPECT_EQ(first->envelope.migration_status, "INITIALIZED");
    EXPECT_EQ(first->persistence.before_digest, rt::empty_store_digest());
    EXPECT_EQ(first->mutation.result, "COMMITTED");
    EXPECT_EQ(first->mutation_log_result, "APPENDED");
    const fs::path store = rt::settings_store_path(tmp.path());
    const fs::path journal = rt::settings_mutation_log_path(tmp.path());
    const std::string bytes = slurp(store);
    // Together with the next check this pins exactly one newline at the end of the file.
    EXPECT_EQ(bytes.back(), '\n');
    EXPECT_NE(bytes[bytes.size() - 2], '\n');
    EXPECT_EQ(file_mode(store), 0600u);
    EXPECT_EQ(file_mode(journal), 0600u);
    // The umask can be read only by setting it, so it is cleared and put straight back. The folder
    // follows it, for example 0755 under 022, while both files are 0600 whatever the mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(file_mode(store.parent_path()), 0777u & ~mask);
    ASSERT_EQ(lines(journal).size(), 1u);

    // Same content with members reordered: nothing written, nothing journaled.
    auto again = rt::save_ai_settings(
        tmp.path(), input(*json::parse(R"({"execution":{"default_run_mode_contract_version":1,"default_run_mode_source":"USER_SELECTED","default_run_mode":"auto"},"theme":"dark"})")));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->persistence.result, "NO_CHANGE");
    EXPECT_EQ(again->mutation_log_result, "NOT_APPLICABLE_NO_CHANGE");
    EXPECT_EQ(again->mutation.result, "NOT_APPLIED_NO_CHANGE");
    EXPECT_EQ(slurp(store), bytes);
    EXPECT_EQ(lines(journal).size(), 1u);

    // The caller expects revision 3 but the store is at 1, so the save is refused although its
    // content is new.
    auto conflict = rt::save_ai_settings(tmp.path(), input(*json::parse(R"({"theme":"light"})"), 3));
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error(), "SETTINGS_REVISION_CONFLICT");
    EXPECT_EQ(slurp(store), bytes);

    auto second = rt::save_ai_settings(tmp.path(), input(*json::parse(R"({"theme":"light"})"), 1));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->envelope.revision, 2u);
    EXPECT_EQ(second->envelope.migration_status, "CURRENT");
    // Digests form a chain: the state before a save is the state after the previous one, across
    // the no-op and the conflict.
    EXPECT_EQ(second->persistence.before_digest, first->persistence.after_digest);
    const auto journal_lines = lines(journal);
    ASSERT_EQ(journal_lines.size(), 2u);
    auto record = json::parse(journal_lines[1]);
    ASSERT_TRUE(record);
    std::vector<std::string> keys;
    // Scans the raw line because the order of the keys as written is what is checked. Each round
    // finds the next quote followed by a colon and steps back to the opening quote. For
    // mutation_id these are positions 13 and 1, giving 11 characters from position 2; the
    // increment then moves past this match.
    for (std::size_t i = 0, at = 0; i < 9; ++i) {
        at = journal_lines[1].find("\":", at);
        std::size_t open = journal_lines[1].rfind('"', at - 1);
        keys.push_back(journal_lines[1].substr(open + 1, at - open - 1));
        ++at;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"mutation_id", "principal", "authority", "object_type", "object_id",
                                              "before_digest", "after_digest", "timestamp", "result"}));
    auto loaded = rt::load_ai_settings(tmp.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->found);
    // The save returns the envelope as stored: loading it from disk gives the same JSON in every
    // field.
    EXPECT_EQ(*json::to_compact(*loaded->envelope), *json::to_compact(second->envelope));
}

// A window that read no store expects revision 0, which only a store still
// missing matches: another window's first save is never replaced by it.
TEST(SettingsSave, RevisionZeroMatchesOnlyAMissingStore) {
    TempDir tmp;
    auto first = rt::save_ai_settings(tmp.path(), input(*json::parse(R"({"theme":"dark"})"), 0));
    ASSERT_TRUE(first) << first.error();
    const fs::path store = rt::settings_store_path(tmp.path());
    const std::string bytes = slurp(store);
    // The first save left revision 1, so an expectation of 0 is now a conflict. It is not read as
    // "no expectation", which would have replaced the dark theme.
    auto second = rt::save_ai_settings(tmp.path(), input(*json::parse(R"({"theme":"light"})"), 0));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "SETTINGS_REVISION_CONFLICT");
    EXPECT_EQ(slurp(store), bytes);
}

TEST(SettingsSave, RefusalsLeaveNoStore) {
    struct Case { const char* settings; const char* code; };
    // A forbidden field name is refused even with an empty value. In the raw string of the last
    // case the backslash and n are a JSON escape, so the parsed note holds a real newline.
    const Case cases[] = {
        {R"({"setup":{"universal_ai_binding_status":"BOUND"}})", "SETUP_PREFERENCES_CANNOT_ASSERT_CANONICAL_BINDING"},
        {R"({"notes":"Authorization: Bearer abc"})", "SECRET_BEARING_VALUE_DENIED"},
        {R"({"provider":{"API_KEY":""}})", "SECRET_BEARING_FIELD_DENIED"},
        {R"({"note":"a\nb"})", "SETTINGS_CONTROL_CHARACTER_DENIED"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        auto r = rt::save_ai_settings(tmp.path(), input(*json::parse(c.settings)));
        ASSERT_FALSE(r) << c.settings;
        EXPECT_EQ(r.error(), c.code);
        // Not even the folder may appear, so the request has to be checked before anything is
        // created on disk.
        EXPECT_FALSE(fs::exists(tmp.path() / "ai-management"));
    }
    TempDir tmp;
    auto in = input(ai_test::settings_doc());
    // The binding now names a capability that the registry does not hold.
    in.objects.bindings[0].capability_ids.push_back("capability.missing");
    EXPECT_EQ(rt::save_ai_settings(tmp.path(), in).error(), "DANGLING_BINDING_REFERENCE");
}

TEST(SettingsSave, AFreshMachineSavesWithoutObjects) {
    TempDir tmp;
    // Neither objects nor expected_revision is in the document; both must fall back to defaults
    // for the conversion to succeed.
    auto in = json::from_value<ai_settings::AiSettingsSaveInput>(*json::parse(R"({"settings":{"theme":"dark"}})"));
    ASSERT_TRUE(in);
    auto r = rt::save_ai_settings(tmp.path(), *in);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->envelope.revision, 1u);
}

// A store written without the object registry opens with an empty one and
// saves over it as the next revision.
TEST(SettingsStore, AStoreWithoutObjectsOpensWithAnEmptyRegistry) {
    TempDir tmp;
    const fs::path store = rt::settings_store_path(tmp.path());
    const json::Value settings = ai_test::settings_doc();
    // The digest covers an empty registry although the text below has no objects member, because
    // the load fills in the empty registry before it compares digests.
    const std::string digest = *rt::settings_content_digest(settings, ai_settings::AiSettingsObjectRegistry{});
    ASSERT_TRUE(rt::write_settings_store_atomically(
        store, R"({"schema_version":"1.0.0","store_id":"vuzedudu.ai_management.native_store.v1","revision":4,)"
               R"("updated_at":"1","settings":)" + settings.to_compact() + R"(,"content_digest_sha256":")" + digest +
                   R"(","migration_status":"CURRENT"})"));
    auto loaded = rt::load_ai_settings(tmp.path());
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->envelope);
    EXPECT_EQ(loaded->envelope->revision, 4u);
    EXPECT_TRUE(loaded->envelope->objects.identities.empty());
    // The settings are the same as stored, but this request carries the small registry. The
    // content therefore differs, and the store moves from 4 to 5 instead of reporting no change.
    auto saved = rt::save_ai_settings(tmp.path(), input(settings, 4));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->envelope.revision, 5u);
}

TEST(SettingsSave, JournalFailureDoesNotFailTheSave) {
    TempDir tmp;
    ASSERT_TRUE(rt::save_ai_settings(tmp.path(), input(ai_test::settings_doc())));
    const fs::path journal = rt::settings_mutation_log_path(tmp.path());
    fs::remove(journal);
    // A directory refuses to be opened for writing even for root, so the failure does not depend
    // on who runs the test.
    fs::create_directory(journal);  // cannot be opened for appending
    auto r = rt::save_ai_settings(tmp.path(), input(*json::parse(R"({"theme":"light"})")));
    ASSERT_TRUE(r) << r.error();
    // The system's cause, the path and the advice travel in the result of a successful save, since
    // the store was already replaced when the journal failed.
    EXPECT_EQ(r->mutation_log_result, "SECONDARY_LOG_FAILED:SETTINGS_MUTATION_LOG_OPEN_FAILED: Is a directory (os error 21): " +
                                          journal.string() + ": it is a folder where the store keeps an append-only "
                                          "file of its own, a regular file; move it away");
    EXPECT_EQ(rt::load_ai_settings(tmp.path())->envelope->revision, 2u);
}

// A store reached through a link reads as the file the link names; a save
// replaces the link with the store itself and leaves its old target alone;
// a link that names nothing is no store.
TEST(SettingsStore, AStoreReachedThroughALink) {
    TempDir tmp;
    const fs::path store = rt::settings_store_path(tmp.path());
    ASSERT_TRUE(rt::save_ai_settings(tmp.path(), input(ai_test::settings_doc())));
    const fs::path kept = tmp.path() / "kept-settings.json";
    // Moving the real store away and linking to it keeps its content valid, so the load differs
    // from an ordinary one only by the link.
    fs::rename(store, kept);
    fs::create_symlink(kept, store);
    auto loaded = rt::load_ai_settings(tmp.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->found);
    EXPECT_EQ(loaded->envelope->revision, 1u);
    const std::string target_bytes = slurp(kept);
    auto saved = rt::save_ai_settings(tmp.path(), input(*json::parse(R"({"theme":"light"})"), 1));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->envelope.revision, 2u);
    // A rename over a link replaces the link itself and does not follow it, which is why the file
    // it named keeps its bytes.
    EXPECT_FALSE(fs::is_symlink(store));
    EXPECT_EQ(slurp(kept), target_bytes);

    fs::remove(store);
    // The link exists but its target does not. This must read as not found, unlike the damaged
    // stores in the next test, which are errors.
    fs::create_symlink(tmp.path() / "nowhere.json", store);
    auto none = rt::load_ai_settings(tmp.path());
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->found);
}

// Works through the ways a store can be present but unusable. Treating one of them as missing
// would let the next save start again at revision 1 over existing settings.
TEST(SettingsStore, UnreadableStoresAreErrorsNeverFreshStores) {
    TempDir tmp;
    const fs::path store = rt::settings_store_path(tmp.path());
    auto none = rt::load_ai_settings(tmp.path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->found);
    EXPECT_FALSE(none->envelope);
    // Loading must leave the disk alone when there is nothing to load.
    EXPECT_FALSE(fs::exists(store.parent_path()));

    // A directory under the store's own name: something is there, but it cannot be read as a file.
    fs::create_directories(store);
    EXPECT_EQ(rt::load_ai_settings(tmp.path()).error(), "SETTINGS_STORE_READ_FAILED");
    fs::remove(store);

    ASSERT_TRUE(rt::save_ai_settings(tmp.path(), input(ai_test::settings_doc())));
    std::string text = slurp(store);
    // The swap keeps the JSON well formed and its length unchanged, so only the digest can reveal
    // it.
    text.replace(text.find("dark"), 4, "DARK");
    spit(store, text);
    EXPECT_EQ(rt::load_ai_settings(tmp.path()).error(), "SETTINGS_READBACK_DIGEST_MISMATCH");
    // A save reads the present store first and stops on its error, so the damaged file stays in
    // place for inspection instead of being overwritten.
    EXPECT_EQ(rt::save_ai_settings(tmp.path(), input(ai_test::settings_doc())).error(),
              "SETTINGS_READBACK_DIGEST_MISMATCH");
    spit(store, "{");
    EXPECT_EQ(rt::load_ai_settings(tmp.path()).error(), "SETTINGS_STORE_MALFORMED");

    // A store folder that is a file is not a missing store.
    fs::remove_all(store.parent_path());
    spit(store.parent_path(), "not a folder");
    EXPECT_EQ(rt::save_ai_settings(tmp.path(), input(ai_test::settings_doc())).error(), "SETTINGS_STORE_READ_FAILED");
    EXPECT_EQ(slurp(store.parent_path()), "not a folder");
    fs::remove(store.parent_path());

    // A folder that cannot be searched hides the store; a save must not start
    // revision 1 over it. (Root reads through any mode, so the case needs a user.)
    if (::geteuid() != 0) {
        fs::remove(store);
        ASSERT_TRUE(rt::save_ai_settings(tmp.path(), input(ai_test::settings_doc())));
        ::chmod(store.parent_path().c_str(), 0);
        auto r = rt::save_ai_settings(tmp.path(), input(*json::parse(R"({"theme":"light"})")));
        ::chmod(store.parent_path().c_str(), 0700);
        // The mode is restored before these checks because a failing ASSERT returns at once and
        // would leave the folder closed.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "SETTINGS_STORE_READ_FAILED");
        // Still revision 1: the refused save neither replaced the store nor advanced it.
        EXPECT_EQ(rt::load_ai_settings(tmp.path())->envelope->revision, 1u);
    }
}

TEST(SettingsStore, VersionDispatch) {
    EXPECT_FALSE(rt::parse_version_triple("1.0"));
    EXPECT_FALSE(rt::parse_version_triple("1..0"));
    // A plus sign and extra zeros are accepted in a part, so texts that differ can give the same
    // triple.
    EXPECT_EQ(*rt::parse_version_triple("+1.0.00"), (std::array<std::uint64_t, 3>{1, 0, 0}));
    struct Case { const char* version; const char* code; };
    // A higher triple is a future version, even by one patch level, and two parts are invalid.
    // 1.0.00 has the numbers of the current version but not its text, so it is not taken as
    // current and ends as needing migration.
    const Case cases[] = {{"2.0.0", "SETTINGS_FUTURE_SCHEMA_VERSION"}, {"1.0.1", "SETTINGS_FUTURE_SCHEMA_VERSION"},
                          {"1.0", "SETTINGS_SCHEMA_VERSION_INVALID"},   {"0.8.0", "SETTINGS_MIGRATION_REQUIRED"},
                          {"1.0.00", "SETTINGS_MIGRATION_REQUIRED"}};
    for (const auto& c : cases) {
        TempDir tmp;
        ASSERT_TRUE(rt::save_ai_settings(tmp.path(), input(ai_test::settings_doc())));
        const fs::path store = rt::settings_store_path(tmp.path());
        std::string text = slurp(store);
        // The 7 characters are 1.0.0 with its two quotes. Only the first match is replaced, and
        // the object records carry the same version text, so this depends on the envelope's
        // version coming first in the file.
        text.replace(text.find("\"1.0.0\""), 7, std::string("\"") + c.version + "\"");
        spit(store, text);
        EXPECT_EQ(rt::load_settings_store(store).error(), c.code) << c.version;
    }
}

// Writes a store by hand at the given version, revision and settings.
void write_store(const fs::path& app, std::string version, std::uint64_t revision, json::Value settings) {
    // The digest is computed from the content just set, so a load gets past the digest check to
    // the version and migration steps. Nothing is journaled here. A failing ASSERT leaves this
    // helper only, and the calling test goes on.
    ai_settings::AiSettingsEnvelope e;
    e.schema_version = std::move(version);
    e.store_id = "vuzedudu.ai_management.native_store.v1";
    e.revision = revision;
    e.updated_at = "1";
    e.settings = std::move(settings);
    e.objects = ai_test::small_registry();
    e.content_digest_sha256 = *rt::settings_content_digest(e.settings, e.objects);
    e.migration_status = "CURRENT";
    ASSERT_TRUE(rt::write_settings_store_atomically(rt::settings_store_path(app), *rt::store_file_text(e)));
}

// A lifted store keeps its status until a save, and every load until then
// writes the same content again and journals the same migration again.
TEST(SettingsLoad, LiftsTheOlderStoreAndWritesItBackAtEveryLoadUntilASave) {
    TempDir tmp;
    write_store(tmp.path(), "0.9.0", 7, ai_test::settings_doc());
    auto loaded = rt::load_ai_settings(tmp.path());
    ASSERT_TRUE(loaded) << loaded.error();
    // The lift counts as a revision of its own: 7 on disk becomes 8.
    EXPECT_EQ(loaded->envelope->revision, 8u);
    EXPECT_EQ(loaded->envelope->migration_status, "MIGRATED_FROM_0.9.0");
    EXPECT_EQ(loaded->envelope->schema_version, "1.0.0");
    ASSERT_TRUE(loaded->envelope->last_mutation);
    EXPECT_EQ(loaded->envelope->last_mutation->principal, "VUZEDUDU_NATIVE_MIGRATOR");
    const fs::path journal = rt::settings_mutation_log_path(tmp.path());
    ASSERT_EQ(lines(journal).size(), 1u);
    const std::string bytes = slurp(rt::settings_store_path(tmp.path()));
    // The counter is also the expected number of journal lines, as the first load already wrote
    // one.
    for (std::size_t load = 2; load <= 3; ++load) {
        auto again = rt::load_ai_settings(tmp.path());
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->envelope->revision, 8u);
        EXPECT_EQ(slurp(rt::settings_store_path(tmp.path())), bytes);
        const auto journalled = lines(journal);
        ASSERT_EQ(journalled.size(), load);
        // Repeated migration records are identical to the byte, mutation id and timestamp
        // included, so they must be derived from the stored content and not from the clock.
        EXPECT_EQ(journalled.back(), journalled.front());
    }

    // A caller still holding the revision from before the lift is refused; 8, the revision the
    // load returned, is the one to save against.
    EXPECT_EQ(rt::save_ai_settings(tmp.path(), input(*json::parse(R"({"x":1})"), 7)).error(),
              "SETTINGS_REVISION_CONFLICT");
    auto saved = rt::save_ai_settings(tmp.path(), input(*json::parse(R"({"x":1})"), 8));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->envelope.revision, 9u);
    // The status keeps the version the store came from even after new content is saved over it.
    EXPECT_EQ(saved->envelope.migration_status, "MIGRATED_AND_UPDATED_FROM_0.9.0");
    const auto after_save = lines(journal).size();
    const std::string saved_bytes = slurp(rt::settings_store_path(tmp.path()));
    // After the save, loading writes nothing: neither the store bytes nor the journal length may
    // change.
    ASSERT_TRUE(rt::load_ai_settings(tmp.path()));
    EXPECT_EQ(slurp(rt::settings_store_path(tmp.path())), saved_bytes);
    EXPECT_EQ(lines(journal).size(), after_save);
}

// A lifted store whose run mode also needs its migration is written back once
// with both, carrying only the run-mode record; later loads leave it alone.
TEST(SettingsLoad, LiftAndRunModeMigrationAreWrittenBackTogetherOnce) {
    TempDir tmp;
    // An execution object without a run mode is what calls for the second migration on top of the
    // lift.
    write_store(tmp.path(), "0.9.0", 4, *json::parse(R"({"execution":{}})"));
    auto loaded = rt::load_ai_settings(tmp.path());
    ASSERT_TRUE(loaded) << loaded.error();
    // Both steps advance the revision, 4 to 5 for the lift and 5 to 6 for the run mode, though the
    // journal below holds a single record.
    EXPECT_EQ(loaded->envelope->revision, 6u);
    EXPECT_EQ(loaded->envelope->migration_status, "MIGRATED_DEFAULT_RUN_MODE_METADATA");
    ASSERT_TRUE(loaded->envelope->last_mutation);
    EXPECT_EQ(loaded->envelope->last_mutation->principal, "VANDR_ENGINE_RUST_SETTINGS_MIGRATOR");
    const fs::path journal = rt::settings_mutation_log_path(tmp.path());
    ASSERT_EQ(lines(journal).size(), 1u);
    const std::string bytes = slurp(rt::settings_store_path(tmp.path()));
    ASSERT_TRUE(rt::load_ai_settings(tmp.path()));
    EXPECT_EQ(slurp(rt::settings_store_path(tmp.path())), bytes);
    EXPECT_EQ(lines(journal).size(), 1u);
}

TEST(SettingsLoad, DefaultRunModeMigration) {
    struct Case { const char* execution; const char* mode; const char* source; bool migrates; };
    // An unknown mode such as fast is kept and marked as legacy instead of being replaced by auto.
    // The last case has the right values but writes the contract version as 1.0, which is not
    // accepted as the integer 1, so it is migrated.
    const Case cases[] = {
        {R"({})", "auto", "PRODUCT_DEFAULT", true},
        {R"({"default_run_mode":"fast"})", "fast", "LEGACY_PRESERVED_UNKNOWN", true},
        {R"({"default_run_mode":"auto","default_run_mode_source":"MIGRATED_AUTO_DEFAULT","default_run_mode_contract_version":1})",
         "auto", "MIGRATED_AUTO_DEFAULT", false},
        {R"({"default_run_mode":"auto","default_run_mode_source":"PRODUCT_DEFAULT","default_run_mode_contract_version":1.0})",
         "auto", "PRODUCT_DEFAULT", true},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        write_store(tmp.path(), "1.0.0", 3, *json::parse(std::string(R"({"execution":)") + c.execution + "}"));
        auto loaded = rt::load_ai_settings(tmp.path());
        ASSERT_TRUE(loaded) << loaded.error();
        const auto& e = *loaded->envelope->settings.get("execution");
        EXPECT_EQ(e.get("default_run_mode")->as_string(), c.mode) << c.execution;
        EXPECT_EQ(e.get("default_run_mode_source")->as_string(), c.source) << c.execution;
        EXPECT_EQ(loaded->envelope->revision, c.migrates ? 4u : 3u) << c.execution;
        const fs::path journal = rt::settings_mutation_log_path(tmp.path());
        // The store was written by hand without a journal, so the journal exists only if the load
        // migrated something.
        EXPECT_EQ(fs::exists(journal), c.migrates);
        if (c.migrates) {
            EXPECT_EQ(loaded->envelope->migration_status, "MIGRATED_DEFAULT_RUN_MODE_METADATA");
            EXPECT_EQ(lines(journal).size(), 1u);
            EXPECT_NE(lines(journal)[0].find("\"result\":\"MIGRATED\""), std::string::npos);
        }
    }
}

TEST(SettingsStore, JournalCutsATornLastLineBeforeAppending) {
    TempDir tmp;
    ASSERT_TRUE(rt::save_ai_settings(tmp.path(), input(ai_test::settings_doc())));
    const fs::path journal = rt::settings_mutation_log_path(tmp.path());
    // Imitates an append cut off partway: a record that is neither closed nor ended by a newline.
    spit(journal, slurp(journal) + "{\"mutation_id\":\"torn");
    ASSERT_TRUE(rt::save_ai_settings(tmp.path(), input(*json::parse(R"({"y":2})"))));
    const auto all = lines(journal);
    // One record per save. Without the cut, the second record would be joined to the torn text,
    // leaving two lines of which the last would not parse.
    ASSERT_EQ(all.size(), 2u);
    for (const auto& l : all) EXPECT_TRUE(json::parse(l)) << l;
}

}  // namespace

namespace {

// Sorted because a directory iterator gives its entries in no particular order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
}

}  // namespace

TEST(SettingsStoreWrite, EachStepFailsWithItsOwnCodeAndLeavesNoTemporaryFile) {
    TempDir tmp;
    const fs::path store = rt::settings_store_path(tmp.path());
    // The folder does not exist yet, so the writer has to create it. It also adds the final
    // newline that the text passed in lacks.
    ASSERT_TRUE(rt::write_settings_store_atomically(store, "{}"));
    EXPECT_EQ(slurp(store), "{}\n");
    ASSERT_TRUE(rt::write_settings_store_atomically(store, "{\"a\":1}"));
    EXPECT_EQ(slurp(store), "{\"a\":1}\n");
    // The exact listing shows that a successful write leaves no helper file beside the store.
    EXPECT_EQ(names_in(store.parent_path()), std::vector<std::string>{"ai-management-settings.json"});

    spit(tmp.path() / "plain", "x");
    // The directory standing in the store's place is not empty, so no rename can quietly replace
    // it.
    fs::create_directories(tmp.path() / "occupied" / "ai-management-settings.json" / "inside");
    struct Case {
        fs::path target;
        const char* code;
    };
    // Each code is followed by the cause the system gave, where it gave one.
    const Case cases[] = {
        {"ai-management-settings.json", "SETTINGS_CANONICAL_STORE_UNRESOLVED"},
        {tmp.path() / "plain" / "ai-management" / "ai-management-settings.json",
         "SETTINGS_STORE_DIRECTORY_CREATE_FAILED: Not a directory (os error 20)"},
        // A directory in the store's place cannot be renamed over.
        {tmp.path() / "occupied" / "ai-management-settings.json", "SETTINGS_ATOMIC_REPLACE_FAILED: Is a directory (os error 21)"},
    };
    // The three targets fail at successive steps: a bare file name has no folder to write in, a
    // parent that is a plain file stops the folder from being created, and the occupied name fails
    // at the final rename.
    for (const auto& c : cases) {
        auto r = rt::write_settings_store_atomically(c.target, "{}");
        ASSERT_FALSE(r) << c.target;
        EXPECT_EQ(r.error(), c.code) << c.target;
    }
    // The rename is the last step, so a temporary file already existed when it failed; the listing
    // shows that it was removed.
    EXPECT_EQ(names_in(tmp.path() / "occupied"), std::vector<std::string>{"ai-management-settings.json"});
    // Failed writes to other targets leave the good store as it was.
    EXPECT_EQ(slurp(store), "{\"a\":1}\n");
}
