// The page commands of downloads and of the derivative lifecycle, with the
// sandbox configuration named by the environment as the desktop sets it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "headless/util/util.hpp"
#include "sandbox_support.hpp"
#include "tresmill_admin_runtime/sandbox_commands.hpp"
#include "scoped_env.hpp"

namespace {

using namespace pack_store_test;
namespace rt = tresmill_admin_runtime;
using Scope = DerivativePublicationScope;

// The tests change these variables between calls in one process and expect the new value to count
// at once, so the commands have to look their variable up on every call and not keep an earlier
// answer.
constexpr const char* DOWNLOAD_VAR = "VANDR_TRESMILL_DOWNLOAD_SANDBOX_CONFIG";
constexpr const char* LIFECYCLE_VAR = "VANDR_TRESMILL_THIRD_LIFECYCLE_SANDBOX_CONFIG";

using Env = test_support::ScopedEnv;

// Owned strings, so that a request can carry them as they are and a test can build a near miss by
// appending to them, as in LC + " ".
const std::string LC(rt::THIRD_LIFECYCLE_NATIVE_SCHEMA);
const std::string DL(rt::DOWNLOAD_NATIVE_SCHEMA);

// Checks a refusal down to its whole data object, so that any additional field, such as a message
// from the store, fails the test. Pass counted for the download commands, whose refusals also
// carry two counts, both zero.
void expect_refused(const rt::TresmillNativeResponse& r, const char* status, const std::string& code,
                    bool counted = false) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.error_code, code);
    EXPECT_EQ(r.canonical_owner, "VANDR_ENGINE_RUST");
    // The comparison is on compact text, so the order of the keys matters as well as their values.
    EXPECT_EQ(r.data.to_compact(), counted ? R"({"authority_inferred":false,"execution_authority_count":0,)"
                                             R"("work_binding_event_count":0})"
                                           : R"({"authority_inferred":false})");
}

// Pins the order of the checks: schema, then the explicit action, then the configuration. With the
// variable unset, a request that breaks several rules shows which one is reported: {wrong, false}
// breaks all three and has to answer with the schema code.
TEST(PackStoreCommands, LifecycleRequestChecksComeFirst) {
    // nullopt means not set at all, which answers NOT_CONFIGURED. The empty string tried further
    // down counts as set and gets the CONFIG_INVALID code instead.
    Env unset(LIFECYCLE_VAR, std::nullopt);
    const std::string not_configured = "TRESMILL_THIRD_LIFECYCLE_SANDBOX_NOT_CONFIGURED";
    const std::string schema = "TRESMILL_THIRD_LIFECYCLE_NATIVE_SCHEMA_UNSUPPORTED";
    // The schema has to match exactly: one trailing space is enough to be refused, with no
    // trimming.
    for (const std::string& wrong : {LC + " ", std::string("VANDR.tresmill-third-lifecycle-native.v1")}) {
        expect_refused(rt::third_lifecycle_projection({wrong}), "DENIED", schema);
        expect_refused(rt::create_derivative({wrong, false}), "DENIED", schema);
    }
    expect_refused(rt::create_derivative({LC, false}), "DENIED", "TRESMILL_DERIVATIVE_EXPLICIT_ACTION_REQUIRED");
    expect_refused(rt::publish_derivative({LC, false, Scope::Team}), "DENIED",
                   "TRESMILL_DERIVATIVE_PUBLICATION_EXPLICIT_ACTION_REQUIRED");
    // The first field is the human action and the third asks for an export. The two together
    // decide: without the action, export true is refused here, while export false goes on to the
    // configuration check.
    expect_refused(rt::third_lifecycle_contribution({false, LC, true, 2}), "DENIED",
                   "TRESMILL_CONTRIBUTION_EXPORT_EXPLICIT_ACTION_REQUIRED");
    // A projection without export needs no human action.
    expect_refused(rt::third_lifecycle_contribution({false, LC, false, 2}), "NOT_CONFIGURED", not_configured);
    expect_refused(rt::third_lifecycle_projection({LC}), "NOT_CONFIGURED", not_configured);
    expect_refused(rt::create_derivative({LC, true}), "NOT_CONFIGURED", not_configured);
    expect_refused(rt::publish_derivative({LC, true, Scope::Team}), "NOT_CONFIGURED", not_configured);

    TempDir dir;
    spit(dir.path() / "c.json", "{}");
    // Three values that name no usable configuration file: an empty one, a bare file name and a
    // directory. The same c.json given by its full path gets beyond this check below.
    for (std::string value : {std::string(), std::string("c.json"), dir.path().string()}) {
        Env bad(LIFECYCLE_VAR, value);
        expect_refused(rt::third_lifecycle_projection({LC}), "NOT_CONFIGURED",
                       "TRESMILL_THIRD_LIFECYCLE_SANDBOX_CONFIG_INVALID");
    }
    // The file's contents are the pack store's to judge.
    Env junk(LIFECYCLE_VAR, (dir.path() / "c.json").string());
    auto r = rt::third_lifecycle_projection({LC});
    EXPECT_EQ(r.status, "DENIED");
    // Just the presence of a code is checked, since which one the pack store picks for an empty
    // JSON object is not settled here. What matters is that the status has moved from
    // NOT_CONFIGURED to DENIED.
    ASSERT_TRUE(r.error_code);
    EXPECT_EQ(r.data.to_compact(), R"({"authority_inferred":false})");
}

// One sandbox serves the whole sequence, so the order of the calls matters: the derivative is
// created first and the publications then act on it. The requests carry no asset id, because the
// derivative is described by the configuration file.
TEST(PackStoreCommands, LifecycleThroughTheCommands) {
    LifecycleSandbox s;
    Env set(LIFECYCLE_VAR, s.config_path().string());
    auto projected = rt::third_lifecycle_projection({LC});
    EXPECT_EQ(projected.status, "AVAILABLE");
    EXPECT_FALSE(projected.error_code);
    EXPECT_EQ(projected.schema_version, LC);
    EXPECT_EQ(projected.operation, "PROJECT");
    EXPECT_EQ(projected.data.get("originator_ref")->as_string(), ORIGINATOR);

    auto created = rt::create_derivative({LC, true});
    ASSERT_EQ(created.status, "COMPLETED") << created.error_code.value_or("");
    EXPECT_EQ(created.data.get("derivative")->get("asset_id")->as_string(), "asset:derivative");

    // Keeping the derivative private ends in AUTHORIZED with a decision, unlike the team scope
    // below, which ends in COMPLETED and carries a distribution object.
    auto kept = rt::publish_derivative({LC, true, Scope::PrivateLocal});
    EXPECT_EQ(kept.status, "AUTHORIZED");
    EXPECT_EQ(kept.data.get("decision")->get("status")->as_string(), "PRIVATE_LOCAL");
    // Refused by policy: an answer with the decision, not an error.
    auto organization = rt::publish_derivative({LC, true, Scope::Organization});
    EXPECT_EQ(organization.status, "DENIED");
    EXPECT_FALSE(organization.error_code);
    EXPECT_EQ(organization.data.get("decision")->get("reason_code")->as_string(),
              "DERIVATIVE_PUBLICATION_SCOPE_NOT_AUTHORIZED");
    // The refused organization scope just before must not stand in the way: the same derivative
    // can still be published to the team.
    auto team = rt::publish_derivative({LC, true, Scope::Team});
    EXPECT_EQ(team.status, "COMPLETED");
    EXPECT_TRUE(team.data.get("distribution")->is_object());

    // No contribution store here: the pack store's code, message dropped.
    expect_refused(rt::third_lifecycle_contribution({false, LC, false, 2}), "DENIED", "UnknownProtectedState");
    // Action and export are both set, so the explicit action check passes and revision 9 is what
    // gets refused. It is reported ahead of the missing contribution store that stopped the call
    // with revision 2.
    expect_refused(rt::third_lifecycle_contribution({true, LC, true, 9}), "DENIED", "RequestRevisionUnsupported");
}

TEST(PackStoreCommands, Downloads) {
    // Names an asset that is never published under this digest. That does no harm, because the
    // requests using it are refused before a selection is looked up.
    std::vector<DownloadSelection> one = {{"asset:a", "revision:a", digest_payload("a")}};
    {
        // The inner block ends the unset state before the sandbox below names its own
        // configuration.
        Env unset(DOWNLOAD_VAR, std::nullopt);
        expect_refused(rt::download_catalog({DL + " "}), "DENIED", "TRESMILL_DOWNLOAD_NATIVE_SCHEMA_UNSUPPORTED", true);
        expect_refused(rt::download_batch({DL + " ", false, one}), "DENIED",
                       "TRESMILL_DOWNLOAD_NATIVE_SCHEMA_UNSUPPORTED", true);
        expect_refused(rt::download_batch({DL, false, one}), "DENIED", "TRESMILL_DOWNLOAD_EXPLICIT_ACTION_REQUIRED", true);
        // The values just outside the accepted range of 1 to 32. The selections are copies of one
        // another, yet the 32 below pass, so duplicates are not looked for at this stage.
        for (std::size_t n : {0u, 33u})
            expect_refused(rt::download_batch({DL, true, std::vector<DownloadSelection>(n, one[0])}), "DENIED",
                           "TRESMILL_DOWNLOAD_SELECTION_CARDINALITY_INVALID", true);
        // 32 selections pass the request checks and reach the configuration.
        expect_refused(rt::download_batch({DL, true, std::vector<DownloadSelection>(32, one[0])}), "NOT_CONFIGURED",
                       "TRESMILL_DOWNLOAD_SANDBOX_NOT_CONFIGURED", true);
        // The catalog request has no action flag, so a right schema alone takes it to the
        // configuration check.
        expect_refused(rt::download_catalog({DL}), "NOT_CONFIGURED", "TRESMILL_DOWNLOAD_SANDBOX_NOT_CONFIGURED", true);
    }
    DownloadSandbox s;
    // The sandbox's own subject is named as an acquirer, the subject on whose behalf the commands
    // list and download.
    const auto a = s.publish(envelope("asset:a", "a", {s.config.subject_ref}));
    Env set(DOWNLOAD_VAR, s.config_path().string());
    auto catalog = rt::download_catalog({DL});
    ASSERT_EQ(catalog.status, "AVAILABLE") << catalog.error_code.value_or("");
    EXPECT_EQ(catalog.operation, "CATALOG");
    EXPECT_FALSE(catalog.error_code);
    ASSERT_EQ(catalog.data.get("items")->as_array().size(), 1u);

    // A selection needs all three values of the published reference. The payload digest is that of
    // the encoded envelope, not of the content "a", so it has to come from the receipt and not
    // from digest_payload("a").
    DownloadSelection pick{a.asset_id, a.revision_id, a.payload_digest};
    auto batch = rt::download_batch({DL, true, {pick}});
    ASSERT_EQ(batch.status, "COMPLETED") << batch.error_code.value_or("");
    EXPECT_EQ(batch.operation, "DOWNLOAD_BATCH");
    EXPECT_EQ(batch.data.get("items")->as_array().size(), 1u);
    // The pack store's own duplicate check answers with its code, and
    // standard error says what the store said of it.
    testing::internal::CaptureStderr();
    // The response holds the bare code, while the text "duplicate download selection" goes to
    // standard error alone.
    expect_refused(rt::download_batch({DL, true, {pick, pick}}), "DENIED", "InvalidReference", true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pack store: DOWNLOAD_BATCH: InvalidReference: duplicate download selection\n");
}

// A source store whose object was restored from a backup open to others:
// the page gets the revision left out of the catalog, or its download
// failed, by code; standard error names the object and the way on, and
// once that is done the same commands list and download it.
TEST(PackStoreCommands, AnObjectRestoredOpenToOthersIsNamedWithTheWayOn) {
    DownloadSandbox s;
    const auto a = s.publish(envelope("asset:a", "a", {s.config.subject_ref}));
    Env set(DOWNLOAD_VAR, s.config_path().string());
    // The file is named after the SHA-256 of the revision id, not of the bytes it holds, so the
    // test can work out the path without reading the store.
    const fs::path blob = s.remote() / "tresmill/storage/objects" / (headless::util::sha256_hex(a.revision_id) + ".blob");
    // The result of chmod below is not looked at, so a wrong path has to be caught here.
    ASSERT_TRUE(fs::is_regular_file(blob));
    // The part of the message that both commands share. The catalog and the download each put
    // their own prefix before it, and the path appears twice, the second time within the command
    // that puts things right.
    const std::string open_to_others = "PermissionViolation(\"" + blob.string() +
                                       " may be used by its group or others (mode 0644), and the store keeps each file "
                                       "private (0600): chmod 600 " + blob.string() + "\")";
    ::chmod(blob.c_str(), 0644);

    testing::internal::CaptureStderr();
    auto catalog = rt::download_catalog({DL});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pack store: " + blob.string() + ": object of revision " +
                                                          a.revision_id + " cannot be read back: " + open_to_others +
                                                          "\n");
    // One unreadable object does not fail the catalog: the command still answers AVAILABLE, with
    // the revision left out.
    ASSERT_EQ(catalog.status, "AVAILABLE");
    EXPECT_TRUE(catalog.data.get("items")->as_array().empty());

    const DownloadSelection pick{a.asset_id, a.revision_id, a.payload_digest};
    testing::internal::CaptureStderr();
    auto failed = rt::download_batch({DL, true, {pick}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pack store: download of asset:a revision " + a.revision_id +
                                                          ": InvalidReference: " + open_to_others + "\n");
    // COMPLETED speaks for the batch as a whole. A caller has to read the reason code of each item
    // to learn whether it was downloaded.
    ASSERT_EQ(failed.status, "COMPLETED");
    EXPECT_EQ(failed.data.get("items")->as_array()[0].get("reason_code")->as_string(), "DOWNLOAD_FAILED");

    ::chmod(blob.c_str(), 0600);
    // One capture spans both commands, so neither may write anything once the mode is back to
    // 0600.
    testing::internal::CaptureStderr();
    EXPECT_EQ(rt::download_catalog({DL}).data.get("items")->as_array().size(), 1u);
    auto downloaded = rt::download_batch({DL, true, {pick}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(downloaded.data.get("items")->as_array()[0].get("reason_code")->as_string(), "DOWNLOADED_EXACT_REVISION");
}

// A revision's object put back into the local store from a backup (its
// records not there yet) before the revision is downloaded: the batch takes
// it, its bytes checked; one holding other bytes fails the item, is left as
// it is, and standard error names it with the way on, after which the same
// command downloads it.
TEST(PackStoreCommands, AnObjectPutBackIntoTheLocalStoreIsTakenOrLeftAsItIs) {
    // Each round builds a new sandbox, so that the first round's download cannot be found in the
    // local store by the second.
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same ? "the revision's bytes" : "other bytes");
        DownloadSandbox s;
        const auto a = s.publish(envelope("asset:a", "a", {s.config.subject_ref}));
        Env set(DOWNLOAD_VAR, s.config_path().string());
        const std::string name = headless::util::sha256_hex(a.revision_id) + ".blob";
        const fs::path object = s.local() / "tresmill/storage/objects" / name;
        const std::string bytes = same ? slurp(s.remote() / "tresmill/storage/objects" / name) : "other bytes";
        put_file(object, bytes);
        // Taken after the object is put in place, so the comparison below shows that a failed
        // download leaves no trace beside it.
        const auto before = tree(s.local());
        const DownloadSelection pick{a.asset_id, a.revision_id, a.payload_digest};
        testing::internal::CaptureStderr();
        auto batch = rt::download_batch({DL, true, {pick}});
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(batch.status, "COMPLETED") << batch.error_code.value_or("");
        const auto reason = [](const rt::TresmillNativeResponse& r) {
            return r.data.get("items")->as_array()[0].get("reason_code")->as_string();
        };
        // Holds in both rounds: matching bytes are taken over and differing bytes are not
        // overwritten.
        EXPECT_EQ(slurp(object), bytes);
        if (!same) {
            EXPECT_EQ(reason(batch), "DOWNLOAD_FAILED");
            EXPECT_EQ(tree(s.local()), before);
            // The size in the expected message is that of the string "other bytes", 11 characters;
            // change the one and the other has to follow.
            EXPECT_EQ(err, "pack store: download of asset:a revision " + a.revision_id +
                               ": ConcurrentRevisionConflict: ObjectAlreadyExists(\"objects/" + name +
                               " exists and holds other content (11 bytes); it is left as it is: move it out of the "
                               "store's folders\")\n");
            // The new place lies beside the sandbox folder, not in it, and so outside the store's
            // folders, as the message asks.
            fs::rename(object, s.tmp.path() / "aside");
            testing::internal::CaptureStderr();
            // Assigned to the same variable, so that the checks after the branch judge the final
            // batch of either round.
            batch = rt::download_batch({DL, true, {pick}});
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        } else {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(reason(batch), "DOWNLOADED_EXACT_REVISION");
        EXPECT_EQ(slurp(object), slurp(s.remote() / "tresmill/storage/objects" / name));
        // The object alone is not enough: the store loaded from disk must now also know the
        // revision, whose records were absent when the object was put back.
        EXPECT_TRUE(load_store(s.local() / "tresmill")->revisions.contains(a.revision_id));
        // No staged file may be left behind, whether the object was taken over or written anew.
        EXPECT_TRUE(fs::is_empty(s.local() / "tresmill/storage/staged"));
    }
}

}  // namespace
