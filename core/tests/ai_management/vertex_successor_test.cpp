/*
 * Exercises the one-shot successor authority against throwaway folders, from its work order file
 * through its consumption record to the settings store. The authority tests check which source
 * paths are accepted, how the record's JSON is read, and how the record turns into a count of
 * spent calls or an error code. The binding tests seed a store, bind into it, and read back what
 * was saved. An environment variable names the work order, so the tests that bind or read
 * consumption hold a SourceScope while they call the runtime. Most results are folded into one
 * string, a success marker or the error code, so good and bad rows share a table.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai_settings_runtime/settings.hpp"
#include "ai_settings_runtime/store.hpp"
#include "ai_settings_runtime/vertex_successor_binding.hpp"
#include "headless/util/util.hpp"
#include "settings_fixtures.hpp"
#include "store_test_support.hpp"
#include "scoped_env.hpp"

namespace {

namespace rt = ai_settings_runtime;
namespace fs = std::filesystem;
using store_test::slurp;
using store_test::spit;
using store_test::TempDir;

// Taken from the source tree, so the build has to define VANDR_SOURCE_DIR as a string literal for
// this to compile.
const fs::path WORK_ORDER = fs::path(VANDR_SOURCE_DIR) / "core/assets/ai_settings/vertex-successor-work-order.txt";

// The work order's source for one test.
struct SourceScope : test_support::ScopedEnv {
    // An empty optional stands for the variable not being set at all, which the first row of the
    // source table relies on.
    explicit SourceScope(const std::optional<std::string>& value)
        : test_support::ScopedEnv(rt::VERTEX_SUCCESSOR_SOURCE_VARIABLE, value) {}
};

TEST(VertexSuccessorAuthority, LoadsAndChecksItsWorkOrderSource) {
    auto authority = rt::load_vertex_successor_authority();
    ASSERT_TRUE(authority) << authority.error();
    EXPECT_EQ(authority->authority_id, "vertex-successor-authority-20260728");
    EXPECT_EQ(authority->budget.authorized_calls, 1u);
    TempDir tmp;
    // All three names sit in one temporary folder: a faithful copy, a copy with one bit changed,
    // and a symlink to the faithful copy. The link is refused although its target passes, so the
    // check looks at the path itself and not only at the bytes behind it.
    const fs::path copy = tmp.path() / "order.txt", changed = tmp.path() / "changed.txt", link = tmp.path() / "link";
    spit(copy, slurp(WORK_ORDER));
    std::string bytes = slurp(WORK_ORDER);
    // Flipping the lowest bit of the first byte keeps the length the same, so only the content can
    // give the change away.
    bytes[0] ^= 1;
    spit(changed, bytes);
    fs::create_symlink(copy, link);
    struct Case { std::optional<std::string> value; const char* expected; };
    const Case cases[] = {
        {std::nullopt, "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_NOT_CONFIGURED"},
        {"relative/order.txt", "VERTEX_SUCCESSOR_AUTHORITY_PATH_INVALID"},
        {(tmp.path() / "x" / ".." / "order.txt").string(), "VERTEX_SUCCESSOR_AUTHORITY_PATH_INVALID"},
        {(tmp.path() / "absent").string(), "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_MISSING"},
        {link.string(), "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_INVALID"},
        {tmp.path().string(), "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_INVALID"},
        {changed.string(), "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_DIGEST_MISMATCH"},
        {copy.string(), "OK"},
    };
    // The scope is built inside the loop, so each row sets the variable for its own call. The
    // authority was loaded once above and is the same for every row.
    for (const auto& c : cases) {
        SourceScope scope(c.value);
        auto r = rt::verify_vertex_successor_authority_source(*authority);
        EXPECT_EQ(r ? std::string("OK") : r.error(), c.expected) << c.value.value_or("(unset)");
    }
}

using ai_test::vertex_consumption_record;

// The record file is produced outside the system; its reader takes bytes and
// checks types only, the comparison with the authority comes after.
TEST(VertexSuccessorAuthority, ConsumptionRecordReading) {
    const std::string good = vertex_consumption_record();
    // Replaces the first occurrence only. The text to replace must be in the good record:
    // otherwise find gives npos and replace throws std::out_of_range, which stops the test instead
    // of quietly testing an unchanged record.
    auto swap = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    auto err = [](const std::string& bytes) {
        auto r = json::from_bytes<rt::SharedConsumptionRecord>(bytes);
        return r ? std::string("<ok>") : r.error().message;
    };
    // This is 2^128 - 1, the largest unsigned 128-bit value. The table pairs it with the number
    // one higher, which must be out of range. For calls_consumed the row uses 4294967296, which is
    // 2^32, one past what 32 bits hold, while a plain 2 is read without complaint because judging
    // the count is left to a later step.
    const std::string max128 = "340282366920938463463374607431768211455";
    struct Case {
        std::string bytes, expect;
    } cases[] = {
        {good, "<ok>"},
        {good + "\n", "<ok>"},
        {good + " {}", "trailing characters"},
        {swap("1760000000000", max128), "<ok>"},
        {swap("1760000000000", "340282366920938463463374607431768211456"), "number out of range"},
        {swap("1760000000000", "-1"), "number out of range"},
        {swap("1760000000000", "0"), "<ok>"},
        {swap("1760000000000", "1.5e12"), "expected `,` or `}`"},
        {swap("1760000000000", "\"1760000000000\""), "invalid number"},
        {swap("1760000000000", "0123"), "invalid number"},
        {swap("\"calls_consumed\":1", "\"calls_consumed\":2"), "<ok>"},
        {swap("\"calls_consumed\":1", "\"calls_consumed\":4294967296"), "invalid value"},
        {swap(",\"final_receipt\":\"NOT_CLAIMED\"", ""), "missing field `final_receipt`"},
        {swap("\"haa\"", "\"extra\":{\"x\":[null]},\"haa\""), "<ok>"},
        {swap("\"approval_consumed\":true", "\"approval_consumed\":\"true\""), "invalid type"},
        {swap("\"source_commit\":\"c0ffee\"", "\"source_commit\":\"c0\xff\""), "invalid unicode code point"},
    };
    // Failures are matched by a part of the message, so text the reader adds around it, such as a
    // position, does not matter. Success has to match exactly.
    for (const auto& c : cases) {
        auto got = err(c.bytes);
        if (c.expect == "<ok>") EXPECT_EQ(got, "<ok>") << c.bytes;
        else EXPECT_NE(got.find(c.expect), std::string::npos) << got << "\n" << c.bytes;
    }
    auto top = json::from_bytes<rt::SharedConsumptionRecord>(swap("1760000000000", max128));
    ASSERT_TRUE(top.has_value());
    // All 128 bits set equals max128, which shows the number was kept whole and not cut to 64 bits
    // or passed through a floating-point value.
    EXPECT_EQ(top->consumed_at_epoch_ms, ~static_cast<unsigned __int128>(0));
    EXPECT_EQ(top->correlation_id, "corr-1");

    // The array form: 22 positions in declaration order, read as the object form reads.
    auto object = json::from_bytes<rt::SharedConsumptionRecord>(good);
    ASSERT_TRUE(object.has_value());
    // The digest is spliced in from the object form, so the two forms can be compared without
    // repeating it here.
    std::string array = R"(["zelk.vertex_successor.shared_consumption.v1","vertex-successor-authority-20260728",)"
                        R"("vertex-successor-approval-20260728","vertex-successor-budget-20260728","code-assistant",)"
                        R"("google_vertex_ai","generate",")" + object->work_order_sha256 +
                        R"(","ab","c0ffee","req-1","exe-1","work-1","corr-1",1,true,true,false,1760000000000,)"
                        R"("NOT_CLAIMED","NOT_CLAIMED","NOT_CLAIMED"])";
    auto from_array = json::from_bytes<rt::SharedConsumptionRecord>(array);
    ASSERT_TRUE(from_array.has_value()) << from_array.error().message;
    // Comparing the serialized text covers every field that is written out, so two values swapped
    // between positions would show up.
    EXPECT_EQ(json::to_compact(*from_array).value(), json::to_compact(*object).value());
    // Cuts at the last comma, which drops the final element and the closing bracket, then closes
    // the array again: 22 elements become 21.
    std::string short_array = array.substr(0, array.rfind(',')) + "]";
    EXPECT_NE(err(short_array).find("invalid length 21"), std::string::npos) << err(short_array);
}

TEST(VertexSuccessorAuthority, ConsumptionFailsClosed) {
    SourceScope scope(WORK_ORDER.string());
    TempDir tmp;
    auto none = rt::vertex_successor_consumption_state(tmp.path());
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->consumed_calls, 0u);
    EXPECT_FALSE(none->projection_id || none->record_sha256);
    const fs::path record = rt::vertex_successor_consumption_record_path(tmp.path(), *rt::load_vertex_successor_authority());
    EXPECT_EQ(record, tmp.path() / "vertex-successor-authority/vertex-successor-authority-20260728/one-shot-consumption.json");
    // Made only now, so the zero count above was read with neither the folder nor the record in
    // place.
    fs::create_directories(record.parent_path());
    struct Case { std::string text; std::string expected; };
    const Case cases[] = {
        {vertex_consumption_record(), "1"},
        {vertex_consumption_record("2"), "VERTEX_SUCCESSOR_CONSUMPTION_RECORD_MISMATCH"},
        {vertex_consumption_record("1", "another-budget"), "VERTEX_SUCCESSOR_CONSUMPTION_RECORD_MISMATCH"},
        {R"({"schema":"x"})", "VERTEX_SUCCESSOR_CONSUMPTION_RECORD_INVALID"},
        {"", "VERTEX_SUCCESSOR_CONSUMPTION_RECORD_INVALID"},
    };
    // Each row overwrites the same record file. The last row leaves it empty, so a valid record
    // has to be written again before the checks that follow.
    for (const auto& c : cases) {
        spit(record, c.text);
        auto r = rt::vertex_successor_consumption_state(tmp.path());
        EXPECT_EQ(r ? std::to_string(r->consumed_calls) : r.error(), c.expected) << c.text;
    }
    // A record that counts is reported with the projection that spent the
    // call and the digest of the file's bytes.
    spit(record, vertex_consumption_record() + "\n");
    auto spent = rt::vertex_successor_consumption_state(tmp.path());
    ASSERT_TRUE(spent) << spent.error();
    EXPECT_EQ(spent->projection_id, "code-assistant");
    // The trailing newline is part of the hashed text, so the digest is of the file as it lies on
    // disk and not of the parsed or reformatted record.
    EXPECT_EQ(spent->record_sha256, headless::util::sha256_hex(vertex_consumption_record() + "\n"));
    // A record whose place cannot be looked at is not "unspent": only one
    // plainly missing is. Each way of failing to look is read-failed, and a
    // record the look then finds counts again.
    struct Blocked {
        std::string name;
        // unblock must undo block completely, because the rows share one record and the next one
        // starts from it.
        std::function<void()> block, unblock;
    };
    const fs::path folder = record.parent_path();
    const Blocked blocked[] = {
        {"a plain file where its folder should be",
         [&] {
             // Moving the whole folder takes the record along, so it can be put back untouched.
             fs::rename(folder, tmp.path() / "moved");
             spit(folder, "a file where the folder should be");
         },
         [&] {
             fs::remove(folder);
             fs::rename(tmp.path() / "moved", folder);
         }},
        {"a link to itself in the record's place",
         [&] {
             fs::rename(record, tmp.path() / "kept.json");
             // The link names itself, so following it can never end. The lookup fails with a loop
             // error, which differs from the file being absent.
             fs::create_symlink(record, record);
         },
         [&] {
             // Removes the link itself, since remove does not follow symlinks.
             fs::remove(record);
             fs::rename(tmp.path() / "kept.json", record);
         }},
        // Root reads through any mode, so the case needs a user.
        {"a folder that cannot be searched", [&] { ::chmod(folder.c_str(), 0); }, [&] { ::chmod(folder.c_str(), 0700); }},
    };
    for (const auto& b : blocked) {
        SCOPED_TRACE(b.name);
        // The row is recognised by its text, so the name here and in the table must stay
        // identical.
        if (b.name == "a folder that cannot be searched" && ::geteuid() == 0) continue;
        b.block();
        auto r = rt::vertex_successor_consumption_state(tmp.path());
        // Undone before anything is checked, so the folder can be searched again for the second
        // reading and when the temporary folder is cleared.
        b.unblock();
        EXPECT_EQ(r ? std::to_string(r->consumed_calls) : r.error(), "VERTEX_SUCCESSOR_CONSUMPTION_RECORD_READ_FAILED");
        auto again = rt::vertex_successor_consumption_state(tmp.path());
        EXPECT_EQ(again ? std::to_string(again->consumed_calls) : again.error(), "1");
    }
}

// The text must be valid JSON, as the parse result is dereferenced unchecked. ASSERT_TRUE returns
// from this helper only: a failed save marks the test as failed, but the caller runs on.
void seed_settings(const fs::path& app, std::string_view settings) {
    ai_settings::AiSettingsSaveInput in;
    in.settings = *json::parse(settings);
    in.objects = ai_test::small_registry();
    ASSERT_TRUE(rt::save_ai_settings(app, in));
}

TEST(VertexSuccessorBinding, BindsOnceOrAgainUntilConsumed) {
    SourceScope scope(WORK_ORDER.string());
    TempDir tmp;
    EXPECT_EQ(rt::bind_vertex_successor(tmp.path()).error(), "VERTEX_SUCCESSOR_SETTINGS_STORE_MISSING");
    // The refused binding must not have created a store as a side effect.
    EXPECT_FALSE(fs::exists(rt::settings_store_path(tmp.path())));
    // The seed holds one value that must survive binding, the theme, and one that must be gone
    // afterwards, runtime_truth_projection.
    seed_settings(tmp.path(), R"({"theme":"dark","ai_identities":{"vertex_ai":{"runtime_truth_projection":{"x":1}}}})");
    auto first = rt::bind_vertex_successor(tmp.path());
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->binding.settings_enabled);
    EXPECT_EQ(first->binding.settings_validation_state, "VALIDATED");
    EXPECT_EQ(first->mutation.principal, "QX_WORK_ORDER_VERTEX_SUCCESSOR_BINDING");
    // The seeding save accounts for revision 1, this binding for 2, and the repeated one below for
    // 3.
    EXPECT_EQ(first->binding.revision, 2u);
    // rfind with position 0 tests for a prefix, so this also fixes the order of the first two
    // fields.
    EXPECT_EQ(json::to_compact(first->binding)->rfind(R"({"identity_id":"vertex_ai","model_object_id":)", 0), 0u);
    auto second = rt::bind_vertex_successor(tmp.path());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->binding.revision, 3u);
    // Loaded from the store after both bindings, so the checks below see what was saved and not
    // what the calls returned. The envelope is copied out, which keeps the identity reference
    // below valid.
    const auto envelope = *rt::load_ai_settings(tmp.path())->envelope;
    EXPECT_EQ(envelope.objects.identities.size(), 2u);
    EXPECT_EQ(envelope.objects.identities.back().metadata.id, "vertex_ai");
    EXPECT_EQ(envelope.objects.bindings.back().metadata.id, "vertex_ai::binding");
    const auto& identity = *envelope.settings.get("ai_identities")->get("vertex_ai");
    EXPECT_FALSE(identity.get("runtime_truth_projection"));
    EXPECT_TRUE(identity.get("user_registered")->as_bool());
    EXPECT_EQ(envelope.settings.get("theme")->as_string(), "dark");
    EXPECT_EQ(envelope.settings.get("ai_bindings")->get("vertex_ai")->get("workspace_id")->as_string(), "GLOBAL");
    const std::string text = *json::to_compact(*second);
    // The closing brace in the searched text pins these two fields as the last of their object.
    EXPECT_NE(text.find("\"provider_calls_performed\":false,\"credentials_accessed\":false}"), std::string::npos);

    // The settings show the approval spent: every later binding is refused.
    ai_settings::AiSettingsSaveInput in;
    // Carries the revision just loaded, so this save builds on the second binding.
    in.expected_revision = envelope.revision;
    in.settings = envelope.settings;
    in.objects = envelope.objects;
    // Only this state differs from what the store held after a successful binding, and no
    // consumption record is written in this test, so the refusal rests on the settings alone.
    in.objects.authorization_observations.back().authorization_state = "PROGRAM_APPROVAL_CONSUMED";
    ASSERT_TRUE(rt::save_ai_settings(tmp.path(), in));
    EXPECT_EQ(rt::bind_vertex_successor(tmp.path()).error(), "VERTEX_SUCCESSOR_APPROVAL_ALREADY_CONSUMED");
}

TEST(VertexSuccessorBinding, RefusesDocumentsItCannotExtend) {
    SourceScope scope(WORK_ORDER.string());
    struct Case { const char* settings; const char* expected; };
    const Case cases[] = {{R"([1])", "SETTINGS_ROOT_OBJECT_REQUIRED"},
                          {R"({"ai_models":[]})", "AI_MODELS_OBJECT_REQUIRED"},
                          {R"({"ai_identities":"x"})", "AI_IDENTITIES_OBJECT_REQUIRED"}};
    for (const auto& c : cases) {
        // A fresh folder for each row, so no store is left over from the row before.
        TempDir tmp;
        seed_settings(tmp.path(), c.settings);
        const std::string before = slurp(rt::settings_store_path(tmp.path()));
        EXPECT_EQ(rt::bind_vertex_successor(tmp.path()).error(), c.expected);
        // The refusal has to leave the store byte for byte as it was, with no partial change.
        EXPECT_EQ(slurp(rt::settings_store_path(tmp.path())), before);
    }
    TempDir tmp;
    seed_settings(tmp.path(), "{}");
    EXPECT_EQ(rt::bind_vertex_successor_settings(rt::settings_store_path(tmp.path()),
                                                 rt::settings_mutation_log_path(tmp.path()), std::string(64, '0'))
                  .error(),
              "VERTEX_SUCCESSOR_SETTINGS_AUTHORITY_MISMATCH");
    // The store is still in place here, so the error below comes from the missing source and not
    // from a missing store.
    scope.unset(rt::VERTEX_SUCCESSOR_SOURCE_VARIABLE);
    EXPECT_EQ(rt::bind_vertex_successor(tmp.path()).error(), "VERTEX_SUCCESSOR_AUTHORITY_SOURCE_NOT_CONFIGURED");
}

}  // namespace
