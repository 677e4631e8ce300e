// The pack-store administration commands: authorization context, bootstrap,
// authority status and contribution commands over a sandbox under a test HOME.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contribution_support.hpp"
#include "json/value.hpp"
#include "tresmill_admin_runtime/runtime.hpp"
#include "tresmill_enterprise_admin/commands.hpp"

namespace {

using namespace contribution_test;
using namespace tresmill_admin_runtime;

struct Sandbox : ::testing::Test {
    TempDir home;
    std::uint64_t clock = 1'800'000'000;
    // Tests flip this to play a process without HOME. The runtime asks through a callback, so a
    // change takes effect on the next call without building a new runtime.
    bool has_home = true;
    std::shared_ptr<StandInVerifier> verifier = std::make_shared<StandInVerifier>("native-subject:alice");
    std::unique_ptr<TresmillAdminRuntime> runtime = make();

    // Builds another runtime over the same folder, clock and verifier. What is stored on disk is
    // shared between such runtimes, while an authorization context is not, which is how the tests
    // play a second process. The home and clock callbacks read the fixture's fields at call time,
    // but the verifier pointer is handed over here, so replacing `verifier` later needs a new
    // `make()`.
    std::unique_ptr<TresmillAdminRuntime> make() {
        return std::make_unique<TresmillAdminRuntime>(TresmillAdminRuntime::Options{
            .home = [this]() -> std::optional<fs::path> {
                if (!has_home) return std::nullopt;
                return home.path();
            },
            .verifier = verifier,
            .now = [this] { return clock; },
        });
    }
    fs::path root() const { return home.path() / "Library/Application Support/Quenvale/TresmillSandbox"; }
    // Passing false sends a well-formed request that lacks only the explicit action, so the
    // refusal can have no other cause.
    TresmillNativeResponse establish(bool explicit_action = true) {
        return runtime->establish_authorization_context({std::string(AUTH_SESSION_SCHEMA), explicit_action});
    }
    TresmillNativeResponse bootstrap(bool explicit_action = true) {
        return runtime->admin_bootstrap({std::string(BOOTSTRAP_NATIVE_SCHEMA), explicit_action});
    }
    // The projection and the export id are optional because each query word needs different ones;
    // leaving them out is how the tests reach the refusals for missing arguments.
    TresmillNativeResponse query(std::string word,
                                 std::optional<ContributionProjectionTransport> projection = std::nullopt,
                                 std::optional<std::string> export_id = std::nullopt) {
        return runtime->contribution_query(
            {std::string(CONTRIBUTION_NATIVE_SCHEMA), std::move(word), std::move(projection), std::move(export_id)});
    }
    // Records a published event by user:bob straight into the store under `root()`, without going
    // through the runtime. The organization is replaced by the sandbox's own before recording, to
    // match the scope that `projection()` asks for. The returned string is the evidence reference
    // to pass to `projection()`.
    std::string sandbox_event(std::string id, std::uint64_t at) {
        auto e = event(std::move(id), ContributionEventKind::Published, "user:bob", "user:bob", at);
        e.organization_id = std::string(SANDBOX_ORGANIZATION);
        return record(root(), e);
    }
    ContributionProjectionTransport projection(std::vector<std::string> refs) {
        // The namespace must be spelled out here, because the fixture's own `query` member would
        // otherwise hide the support function of that name.
        auto q = contribution_test::query(std::move(refs));
        q.scope = {ContributionScopeKind::Organization, std::string(SANDBOX_ORGANIZATION)};
        return {q.period, q.scope, q.evidence_references, q.mode, q.policy, q.include_display_name,
                q.include_sso_subject};
    }
};

// Checks what the refusals share: the exact status and code, the canonical owner, and that no
// authority was inferred. It reads `authority_inferred` from the data, so it fits only answers
// that carry that field; the management queries, whose refusals may have empty data, are checked
// by hand.
void expect_refusal(const TresmillNativeResponse& r, const char* status, const char* code) {
    EXPECT_EQ(r.status, status) << r.error_code.value_or("");
    EXPECT_EQ(r.error_code, code);
    EXPECT_EQ(r.canonical_owner, "VANDR_ENGINE_RUST");
    EXPECT_EQ(r.data.get("authority_inferred")->as_bool(), false);
}

// Walks through the states before an administrator exists: no store at all, no home folder, then a
// contribution store without an administrator authority. The order matters, since the store made
// near the end would change the earlier answers.
TEST_F(Sandbox, BeforeAnyBootstrap) {
    expect_refusal(runtime->admin_authority_status(), "NOT_INITIALIZED", "ADMIN_AUTHORITY_NOT_INITIALIZED");
    expect_refusal(query("STATUS"), "NOT_INITIALIZED", "ADMIN_AUTHORITY_NOT_INITIALIZED");
    expect_refusal(establish(), "NOT_INITIALIZED", "ADMIN_AUTHORITY_NOT_INITIALIZED");
    // The missing explicit action is reported ahead of the missing authority: the same call with
    // the action given answers NOT_INITIALIZED just above.
    expect_refusal(establish(false), "DENIED", "ADMIN_AUTHORIZATION_CONTEXT_EXPLICIT_ACTION_REQUIRED");
    expect_refusal(bootstrap(false), "DENIED", "ADMIN_BOOTSTRAP_EXPLICIT_ACTION_REQUIRED");
    // None of the refusals so far may have shown a credential prompt, the two bootstrap and
    // context requests without an explicit action included.
    EXPECT_EQ(runtime->credential_challenge_count(), 0u);
    // This query also lacks its projection, yet the missing store is what gets reported, so the
    // store is looked at first.
    expect_refusal(query("PREVIEW"), "NOT_CONFIGURED", "CONTRIBUTION_STORE_NOT_INITIALIZED");
    has_home = false;
    {
        // The code, then where the store would be and the way on.
        auto r = runtime->admin_authority_status();
        EXPECT_EQ(r.status, "FAILED");
        // Only the start and the end of the message are compared; the detail between them is left
        // open.
        EXPECT_TRUE(r.error_code.value_or("").starts_with("TRESMILL_SANDBOX_HOME_UNAVAILABLE: ")) << r.error_code.value_or("");
        EXPECT_TRUE(r.error_code.value_or("").ends_with(
            ", so the folder where vandr-desktop keeps the Tresmill sandbox's contribution store (Library/Application "
            "Support/Quenvale/TresmillSandbox under HOME) is unknown; quit vandr-desktop and start it again with HOME "
            "set to your home folder"))
            << r.error_code.value_or("");
    }

    has_home = true;
    // Creates the contribution store alone, with no administrator in it. That separates a missing
    // store from a missing authority, which the checks above could not tell apart.
    ASSERT_TRUE(ContributionService::initialize(
        [&] {
            ContributionServiceConfig c;
            c.state_root = root();
            c.organization_id = std::string(SANDBOX_ORGANIZATION);
            c.generator_identity = "vandr-engine:native-tresmill-admin";
            c.generator_version = "0.99.0";
            return c;
        }(),
        {}));
    // With the store present, a missing authority is an ordinary state and not an error: the
    // status word is the same as before, but there is no error code, and the digest is null.
    auto status = runtime->admin_authority_status();
    EXPECT_EQ(status.status, "NOT_INITIALIZED");
    EXPECT_FALSE(status.error_code);
    EXPECT_TRUE(status.data.get("store_digest")->is_null());
    // The prompt is shown, then no administrator is found.
    expect_refusal(establish(), "DENIED", "ADMIN_AUTHORITY_NOT_INITIALIZED");
    EXPECT_EQ(runtime->credential_challenge_count(), 1u);
}

// Follows one context through its life: created by bootstrap, reused, kept through a refused
// second bootstrap, expired and renewed. The challenge count is checked along the way, because it
// shows which calls really prompted.
TEST_F(Sandbox, BootstrapThenReusedContext) {
    auto first = bootstrap();
    ASSERT_EQ(first.status, "INITIALIZED") << first.error_code.value_or("");
    EXPECT_EQ(first.operation, "BOOTSTRAP");
    EXPECT_EQ(first.data.get("bootstrap_state")->as_string(), "INITIALIZED");
    EXPECT_EQ(first.data.get("credential_material_persisted")->as_bool(), false);
    EXPECT_EQ(first.data.get("native_adapter_id")->as_string(), "native:linux-polkit-pkcheck-v1");
    const auto* context = first.data.get("authorization_context");
    ASSERT_TRUE(context && context->is_object());
    EXPECT_EQ(context->get("reused")->as_bool(), false);
    EXPECT_EQ(runtime->credential_challenge_count(), 1u);

    // Bootstrap already left a valid context, so this call hands back the same session reference
    // and the count stays at 1.
    auto again = establish();
    ASSERT_EQ(again.status, "AUTHORIZED") << again.error_code.value_or("");
    EXPECT_EQ(again.data.get("reused")->as_bool(), true);
    EXPECT_EQ(again.data.get("session_reference")->as_string(), context->get("session_reference")->as_string());
    EXPECT_EQ(again.data.get("credential_challenge_count")->as_uint(), 1u);
    const auto& members = again.data.as_object().members();
    // Fixes the shape of the answer: twelve fields, with the first and last key named, so an
    // added, dropped or reordered field at either end shows up here.
    ASSERT_EQ(members.size(), 12u);
    EXPECT_EQ(members.front().key, "canonical_grant_rechecked_per_request");
    EXPECT_EQ(members.back().key, "user_id");
    EXPECT_EQ(again.data.get("capabilities")->as_array().size(), 4u);

    expect_refusal(bootstrap(), "DENIED", "ADMIN_BOOTSTRAP_REPLAY_DENIED");
    // The replay is refused only after the prompt has been shown, so the count goes from 1 to 2
    // even though nothing was bootstrapped.
    EXPECT_EQ(runtime->credential_challenge_count(), 2u);
    EXPECT_EQ(runtime->admin_authority_status().status, "INITIALIZED");
    EXPECT_EQ(query("STATUS").status, "AVAILABLE");

    // At exactly expires_at the context has lapsed and a new prompt follows.
    clock = again.data.get("expires_at")->as_uint();
    // The first query after the deadline finds the context expired and drops it; the identical
    // second query therefore reports that there is none. The pair has to stay in this order.
    expect_refusal(query("HISTORY", projection({"x"})), "NOT_CONFIGURED", "ADMIN_AUTHORIZATION_CONTEXT_EXPIRED");
    expect_refusal(query("HISTORY", projection({"x"})), "NOT_CONFIGURED", "ADMIN_AUTHORIZATION_CONTEXT_REQUIRED");
    auto renewed = establish();
    ASSERT_EQ(renewed.status, "AUTHORIZED");
    EXPECT_EQ(renewed.data.get("reused")->as_bool(), false);
    EXPECT_NE(renewed.data.get("session_reference")->as_string(), again.data.get("session_reference")->as_string());
    // The three prompts are the bootstrap, the refused replay and this renewal. The two refused
    // queries in between added none.
    EXPECT_EQ(renewed.data.get("credential_challenge_count")->as_uint(), 3u);
}

// Runs the contribution commands in the order of real use: preview, export, verify, history and
// read back, with the refusals of each query word checked before anything is exported.
TEST_F(Sandbox, ContributionCommands) {
    ASSERT_EQ(bootstrap().status, "INITIALIZED");
    auto fresh = make();
    // The helpers go through `runtime`, so the new one is swapped in for two queries and swapped
    // out again below. The original must come back, since it holds the context that the rest of
    // the test needs.
    std::swap(runtime, fresh);  // a process without a context
    expect_refusal(query("PREVIEW", projection({"x"})), "NOT_CONFIGURED", "ADMIN_AUTHORIZATION_CONTEXT_REQUIRED");
    // Without a context even an unknown word gets the context refusal. Once a context exists, the
    // unknown word SUMMARY below is refused as unknown, so the context is checked before the word.
    expect_refusal(query("WHATEVER"), "NOT_CONFIGURED", "ADMIN_AUTHORIZATION_CONTEXT_REQUIRED");
    std::swap(runtime, fresh);

    auto a = sandbox_event("event:a", 10);
    auto b = sandbox_event("event:b", 11);
    auto preview = query("PREVIEW", projection({a, b}));
    ASSERT_EQ(preview.status, "PROJECTED") << preview.error_code.value_or("");
    // Both events belong to user:bob, so two evidence references make one row.
    EXPECT_EQ(preview.data.get("rows")->as_array().size(), 1u);
    expect_refusal(query("PREVIEW"), "DENIED", "CONTRIBUTION_PROJECTION_REQUIRED");
    // HISTORY without a projection is reported as a missing scope, whereas PREVIEW reports the
    // missing projection itself.
    expect_refusal(query("HISTORY"), "DENIED", "CONTRIBUTION_SCOPE_REQUIRED");
    // An export id made only of spaces counts as absent, and is not looked up as an unknown
    // export.
    expect_refusal(query("READ_EXPORT", std::nullopt, "   "), "DENIED", "CONTRIBUTION_EXPORT_ID_REQUIRED");
    auto unknown = query("SUMMARY");
    expect_refusal(unknown, "DENIED", "CONTRIBUTION_UNKNOWN_QUERY");
    // The refused word is echoed back as the operation, so a caller can tell which request was
    // turned down.
    EXPECT_EQ(unknown.operation, "SUMMARY");
    // STATUS is a valid word, so the unsupported schema alone causes this refusal.
    expect_refusal(runtime->contribution_query({"v0", "STATUS", {}, {}}), "DENIED",
                   "CONTRIBUTION_NATIVE_SCHEMA_UNSUPPORTED");

    auto exported = runtime->contribution_export({std::string(CONTRIBUTION_NATIVE_SCHEMA), projection({a, b})});
    ASSERT_EQ(exported.status, "EXPORTED") << exported.error_code.value_or("");
    EXPECT_EQ(exported.data.get("verification")->get("status")->as_string(), "VALID");
    // This id ties the remaining steps together: verify and READ_EXPORT both take it.
    auto export_id = exported.data.get("manifest")->get("export_id")->as_string();
    auto verified = runtime->contribution_verify({std::string(CONTRIBUTION_NATIVE_SCHEMA), export_id});
    ASSERT_EQ(verified.status, "VERIFIED") << verified.error_code.value_or("");
    EXPECT_EQ(verified.data.get("verification")->get("reason_code")->as_string(), "CONTRIBUTION_EXPORT_VALID");
    // The export was made from both events but the history is asked with only the first, and the
    // export is still listed.
    auto history = query("HISTORY", projection({a}));
    ASSERT_EQ(history.status, "AVAILABLE");
    EXPECT_EQ(history.data.get("exports")->as_array().size(), 1u);
    auto read = query("READ_EXPORT", std::nullopt, export_id);
    ASSERT_EQ(read.status, "AVAILABLE");
    // A well-formed id that matches no export is FAILED, while a blank one above is DENIED.
    expect_refusal(query("READ_EXPORT", std::nullopt, "export:missing"), "FAILED", "CONTRIBUTION_EXPORT_NOT_FOUND");
    // The compact text keeps the response's own field order, beginning with the schema version and
    // status. An absent error code is written as null, not left out, and the closing brace in the
    // search shows it comes last.
    auto text = *json::to_compact(exported);
    EXPECT_TRUE(text.starts_with("{\"schema_version\":\"vandr.tresmill-contribution-native.v1\",\"status\":\"EXPORTED\""));
    EXPECT_NE(text.find("\"error_code\":null}"), std::string::npos);
}

// A retained export changed on disk: verifying it answers VERIFIED with the
// mismatch in `data.verification`, the history still lists every export
// (the changed one too, so it can be found), and reading it back is refused.
TEST_F(Sandbox, AChangedExportIsAVerificationOutcome) {
    ASSERT_EQ(bootstrap().status, "INITIALIZED");
    auto a = sandbox_event("event:a", 10);
    // Each case makes a fresh export, edits its files on disk through `edit`, and names the
    // verification status and reason expected afterwards.
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; everything
        // they need is passed in.
        void (*edit)(const fs::path& dir, const std::string& csv_file);
        const char* status;
        const char* reason;
    };
    const Case cases[] = {
        {"one CSV byte",
         [](const fs::path& dir, const std::string& csv) {
             auto bytes = store_test::slurp(dir / csv);
             // Flips the lowest bit of the second-to-last byte, which would turn an ASCII '4' into
             // '5'. The file keeps its length, so only the content can give the change away.
             bytes[bytes.size() - 2] ^= 1;
             store_test::spit(dir / csv, bytes);
         },
         "DIGEST_MISMATCH", "CONTRIBUTION_EXPORT_CSV_DIGEST_MISMATCH"},
        {"the generator version",
         [](const fs::path& dir, const std::string&) {
             // Only the manifest is rewritten here; the CSV stays as exported, so the result must
             // be a manifest mismatch and not a digest mismatch.
             auto manifest = *json::parse(store_test::slurp(dir / "manifest.json"));
             manifest.as_object().insert_or_assign("generator_version", json::Value("0.99.1"));
             store_test::spit(dir / "manifest.json", manifest.to_pretty());
         },
         "MANIFEST_MISMATCH", "CONTRIBUTION_EXPORT_MANIFEST_MISMATCH"},
        {"nothing", [](const fs::path&, const std::string&) {}, "VALID", "CONTRIBUTION_EXPORT_VALID"},
    };
    // Counts the exports made so far. The history must list 1, 2 and then 3 of them, which proves
    // that the changed ones are still listed.
    std::size_t exports = 0;
    for (const Case& c : cases) {
        auto exported = runtime->contribution_export({std::string(CONTRIBUTION_NATIVE_SCHEMA), projection({a})});
        ASSERT_EQ(exported.status, "EXPORTED") << c.name << " " << exported.error_code.value_or("");
        ++exports;
        const auto& manifest = *exported.data.get("manifest");
        const std::string id = manifest.get("export_id")->as_string();
        // The edit goes directly to the export's folder, behind the runtime's back, after the
        // export has succeeded and before it is verified.
        c.edit(root() / "tresmill/contribution/exports" / id, manifest.get("csv_filename")->as_string());

        auto verified = runtime->contribution_verify({std::string(CONTRIBUTION_NATIVE_SCHEMA), id});
        // VERIFIED means the check was carried out, not that the export is intact. The verdict is
        // in the nested verification object, and the error code stays empty even for a mismatch.
        EXPECT_EQ(verified.status, "VERIFIED") << c.name << " " << verified.error_code.value_or("");
        EXPECT_EQ(verified.error_code, std::nullopt) << c.name;
        const json::Value* verification = verified.data.get("verification");
        ASSERT_NE(verification, nullptr) << c.name;
        EXPECT_EQ(verification->get("status")->as_string(), c.status) << c.name;
        EXPECT_EQ(verification->get("reason_code")->as_string(), c.reason) << c.name;
        EXPECT_EQ(verification->get("export_id")->as_string(), id) << c.name;

        auto history = query("HISTORY", projection({a}));
        ASSERT_EQ(history.status, "AVAILABLE") << c.name << " " << history.error_code.value_or("");
        EXPECT_EQ(history.data.get("exports")->as_array().size(), exports) << c.name;

        auto read = query("READ_EXPORT", std::nullopt, id);
        // The string view makes this compare the text; comparing two `const char*` values would
        // compare addresses. The untouched export runs last, so it also shows that two changed
        // neighbours do not stop a good one from being read.
        if (std::string_view(c.status) == "VALID") {
            EXPECT_EQ(read.status, "AVAILABLE") << c.name;
        } else {
            EXPECT_EQ(read.status, "FAILED") << c.name;
            EXPECT_EQ(read.error_code, "CONTRIBUTION_STORE_INTEGRITY_FAILED") << c.name;
        }
    }
}

// Changes the administrator's grant on disk while a context is live, and expects the runtime to
// notice at the next request instead of relying on what it saw at sign-in.
TEST_F(Sandbox, ChangedGrantMakesTheContextStale) {
    ASSERT_EQ(bootstrap().status, "INITIALIZED");
    auto file = admin_authority_store_path(root());
    auto store = read_admin_authority_store(file, SANDBOX_ORGANIZATION);
    ASSERT_TRUE(store);
    auto& history = store->grants.begin()->second;
    // The new revision is a copy of the latest one with a capability removed, appended after it.
    // Revision 1 stays in the history, as the current grant is the last entry.
    auto next = history.back();
    next.revision = 2;
    next.capabilities.erase(AdminCapability::ManageContributionPolicy);
    history.push_back(next);
    ASSERT_TRUE(write_admin_authority_store(file, *store));
    // As with expiry, the first request names the reason and drops the context, and the second
    // finds none.
    expect_refusal(query("HISTORY", projection({"x"})), "NOT_CONFIGURED", "ADMIN_AUTHORIZATION_CONTEXT_STALE");
    expect_refusal(query("HISTORY", projection({"x"})), "NOT_CONFIGURED", "ADMIN_AUTHORIZATION_CONTEXT_REQUIRED");
    auto again = establish();
    EXPECT_EQ(again.status, "AUTHORIZED");
    // The new context is bound to revision 2. Losing one capability does not prevent signing in
    // again.
    EXPECT_EQ(again.data.get("grant_revision")->as_uint(), 2u);
}

TEST_F(Sandbox, RefusedPromptStillCounts) {
    // The false argument makes the verifier refuse. The existing runtime still holds the old
    // verifier, hence the rebuild on the next line.
    verifier = std::make_shared<StandInVerifier>("native-subject:alice", false);
    runtime = make();
    expect_refusal(bootstrap(), "DENIED", "NATIVE_CREDENTIAL_VERIFICATION_DENIED");
    EXPECT_EQ(runtime->credential_challenge_count(), 1u);
    // A refused prompt must leave no authority file behind, or a later bootstrap would meet a
    // half-made state.
    EXPECT_FALSE(fs::exists(admin_authority_store_path(root())));
}

// Covers management queries before and after bootstrap. Each bad request is a copy of `q` with one
// field changed, so that field alone explains the refusal.
TEST_F(Sandbox, ManagementQuery) {
    ManagementQueryRequest q{"1.0.0", "AUDIT", "enterprise:acme", "domain:main", "scope:all"};
    auto before = runtime->management_query(q);
    EXPECT_EQ(before.status, "NOT_INITIALIZED");
    EXPECT_EQ(before.data.get("effective_authority")->get("allowed")->as_bool(), false);
    auto spaced = q;
    // The schema version is compared exactly, so a trailing space is enough to refuse it. The data
    // is then an empty object, unlike the NOT_INITIALIZED answer, which explains the effective
    // authority.
    spaced.schema_version = "1.0.0 ";
    auto refused = runtime->management_query(spaced);
    EXPECT_EQ(refused.error_code, "ADMIN_STANDALONE_DOMAIN_REQUIRED");
    EXPECT_TRUE(refused.data.as_object().empty());
    auto blank_scope = q;
    blank_scope.scope_ref = " \t";
    EXPECT_EQ(runtime->management_query(blank_scope).error_code, "ADMIN_STANDALONE_DOMAIN_REQUIRED");
    auto lower = q;
    // Query words are case-sensitive. This is still before bootstrap, so an unknown word is
    // reported ahead of the missing authority.
    lower.query = "audit";
    auto unknown = runtime->management_query(lower);
    EXPECT_EQ(unknown.error_code, "ADMIN_UNKNOWN_QUERY");
    EXPECT_EQ(unknown.query, "audit");

    ASSERT_EQ(bootstrap().status, "INITIALIZED");
    // A second runtime sees the stored administrator but has no context of its own, so it is
    // refused where the bootstrapped one is authorized.
    auto fresh = make();
    EXPECT_EQ(fresh->management_query(q).error_code, "ADMIN_AUTHORIZATION_CONTEXT_REQUIRED");
    auto audit = runtime->management_query(q);
    ASSERT_EQ(audit.status, "AUTHORIZED") << audit.error_code.value_or("");
    EXPECT_FALSE(audit.error_code);
    EXPECT_EQ(audit.data.get("effective_authority")->get("code")->as_string(), "ADMIN_COMMAND_AUTHORIZED");
    q.query = "PUBLICATION_INBOX";
    auto inbox = runtime->management_query(q);
    // Both words return the same data, the authorization result; only the echoed query differs.
    EXPECT_EQ(inbox.data, audit.data);
    EXPECT_EQ(inbox.query, "PUBLICATION_INBOX");
}

// The command entry point is static and needs no sandbox. Even a well-formed command is denied,
// for want of a runtime binding, so the error code is what tells a bad request from a good one.
TEST(ManagementCommand, NeverRuns) {
    // The idempotency key has seven characters, one short of the minimum of eight, and the target
    // is left out so that its null shows in the answer.
    ManagementCommandTransport c{"1.0.0", "REQUEST_PUBLICATION", "enterprise:acme", "domain:main", "scope:all",
                                 "1234567", std::nullopt, 3};
    auto seven = TresmillAdminRuntime::management_command(c);
    EXPECT_EQ(seven.status, "DENIED");
    EXPECT_EQ(seven.error_code, "ADMIN_MALFORMED_SCOPE");
    EXPECT_TRUE(seven.data.get("target_ref")->is_null());
    EXPECT_EQ(seven.data.get("expected_revision")->as_uint(), 3u);
    c.idempotency_key = "12345678";
    // With the eighth character the request passes the format checks and reaches the final
    // refusal.
    EXPECT_EQ(TresmillAdminRuntime::management_command(c).error_code, "ADMIN_RUNTIME_BINDING_REQUIRED");
    // Padding does not count towards the key's length, Unicode spaces included.
    for (const char* padded : {" 1234567\t", "\u2003\u20031234567", "1234567\u00a0"}) {
        // The second value, for instance, has nine characters, but the two leading em spaces are
        // trimmed and seven are left, so it is still too short.
        c.idempotency_key = padded;
        EXPECT_EQ(TresmillAdminRuntime::management_command(c).error_code, "ADMIN_MALFORMED_SCOPE") << padded;
    }
    // Restores a good key so that the lower-case command name is the only thing wrong.
    c.idempotency_key = "12345678";
    c.command = "request_publication";
    EXPECT_EQ(TresmillAdminRuntime::management_command(c).error_code, "ADMIN_RAW_OR_UNKNOWN_COMMAND_DENIED");
}

TEST(ManagementCommand, EveryPackStoreCommandNameIsKnown) {
    ManagementCommandTransport c{"1.0.0", "", "enterprise:acme", "domain:main", "scope:all", "12345678", "asset:1", 1};
    for (const char* name : {"REQUEST_PUBLICATION", "REQUEST_RESTRICTION", "CHANGE_CLASSIFICATION_METADATA",
                             "REQUEST_DISTRIBUTION", "REQUEST_DEPRECATION", "REQUEST_SUPERSESSION",
                             "UPDATE_POLICY_BINDING", "ACTIVATE_ADMIN_SETUP", "REQUEST_PUBLICATION ", ""}) {
        c.command = name;
        auto answer = TresmillAdminRuntime::management_command(c);
        // A shortcut that fits this list only: the two bad names are the one with a trailing space
        // and the empty one, whose first character is the terminator. A bad name of another kind
        // added to the list would need a different test.
        bool known = std::string_view(name).find(' ') == std::string_view::npos && *name;
        EXPECT_EQ(answer.error_code, known ? "ADMIN_RUNTIME_BINDING_REQUIRED" : "ADMIN_RAW_OR_UNKNOWN_COMMAND_DENIED")
            << name;
        // The name is returned exactly as sent, trailing space included, and the target is echoed
        // for refused names as well.
        EXPECT_EQ(answer.query, name);
        EXPECT_EQ(answer.data.get("target_ref")->as_string(), "asset:1");
    }
}

// Checks the exact JSON for a store that is ready, for each single failure, and for an observation
// with nothing filled in.
TEST(StorageReadiness, ThePackStoreRuleDecides) {
    using tresmill_enterprise_admin::StorageReadinessObservation;
    StorageReadinessObservation all{true, true, true, true, true, true, true};
    EXPECT_EQ(TresmillAdminRuntime::storage_readiness(all).to_compact(),
              R"({"failure_code":null,"ready":true,"state":"READY"})");
    // Each observation that fails names its own cause, the first one winning.
    const std::pair<bool StorageReadinessObservation::*, const char*> cases[] = {
        {&StorageReadinessObservation::resource_exists, "PROVISION_STORAGE_UNAVAILABLE"},
        {&StorageReadinessObservation::service_healthy, "PROVISION_SERVICE_NOT_READY"},
        {&StorageReadinessObservation::enterprise_binding_verified, "PROVISION_PRODUCT_BINDING_MISSING"},
        {&StorageReadinessObservation::appliance_domain_binding_verified, "PROVISION_PRODUCT_BINDING_MISSING"},
        {&StorageReadinessObservation::storage_node_identity_current, "PROVISION_STALE_NODE_IDENTITY"},
        {&StorageReadinessObservation::private_endpoint_verified, "PROVISION_PUBLIC_ENDPOINT_FORBIDDEN"},
        {&StorageReadinessObservation::backup_policy_verified, "PROVISION_BACKUP_CONFIGURATION_FAILED"},
    };
    for (const auto& [member, code] : cases) {
        // Starts from a fresh all-true copy each time, so exactly one observation is false and the
        // code must come from it. The enterprise and appliance bindings share one code.
        auto o = all;
        o.*member = false;
        EXPECT_EQ(TresmillAdminRuntime::storage_readiness(o).to_compact(),
                  std::string(R"({"failure_code":")") + code + R"(","ready":false,"state":"FAILED"})");
    }
    // An observation left at its defaults gives the code of the first case in the table,
    // `resource_exists`, showing which cause wins when several could apply.
    EXPECT_EQ(TresmillAdminRuntime::storage_readiness(StorageReadinessObservation{}).get("failure_code")->as_string(),
              "PROVISION_STORAGE_UNAVAILABLE");
}

TEST(SandboxPolicy, StableDigest) {
    auto a = sandbox_admin_bootstrap_policy("organization:tresmill-sandbox");
    auto b = sandbox_admin_bootstrap_policy("organization:tresmill-sandbox");
    ASSERT_TRUE(a && b);
    // Two separately built policies for one organization must agree on the digest, so nothing that
    // varies between calls may enter it.
    EXPECT_EQ(a->policy_digest, b->policy_digest);
    EXPECT_TRUE(validate_admin_bootstrap_policy(*a));
    EXPECT_EQ(a->initial_capabilities.size(), 4u);
    // The policy names this build's own administrator check, polkit.
    EXPECT_EQ(a->native_adapter_id, "native:linux-polkit-pkcheck-v1");
    EXPECT_EQ(a->native_method_class, "LINUX_POLKIT_ADMIN_AUTHORIZATION");
    // A policy stored by an earlier build names the Mac's pair and still
    // validates; a pair made of one of each does not.
    auto stored = *a;
    stored.native_adapter_id = "native:macos-authorization-services-v1";
    stored.native_method_class = "MACOS_ADMIN_AUTHORIZATION";
    // The digest copied from `a` was made for the polkit pair, so it is recomputed once both names
    // have been replaced.
    stored.policy_digest = *admin_bootstrap_policy_digest(stored);
    EXPECT_TRUE(validate_admin_bootstrap_policy(stored));
    // Now the adapter is the Mac's and the method class is polkit's. Each name is accepted within
    // its own pair, so the refusal is about the combination.
    stored.native_method_class = "LINUX_POLKIT_ADMIN_AUTHORIZATION";
    stored.policy_digest.clear();
    EXPECT_EQ(validate_admin_bootstrap_policy(stored).error().message, "invalid administrator bootstrap policy");
    ExportVerification v{ExportVerificationStatus::Valid, "CONTRIBUTION_EXPORT_VALID", "export:1"};
    // The JSON keys come out in alphabetical order, not in the order of the struct's fields, where
    // the status is first.
    EXPECT_EQ(json::to_value(v)->to_compact(),
              "{\"export_id\":\"export:1\",\"reason_code\":\"CONTRIBUTION_EXPORT_VALID\",\"status\":\"VALID\"}");
}

}  // namespace
