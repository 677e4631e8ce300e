// The contribution store, the administrator bootstrap, grants and the
// administrator authority store.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "contribution_support.hpp"
#include "json/value.hpp"

namespace {

using namespace contribution_test;
using store_test::slurp;
using store_test::spit;

// Only the nine permission bits are kept. If the file can't be examined, the zeroed structure
// yields 0, which equals none of the expected modes, so a missing file shows up as a failed
// comparison.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(ContributionStore, InitializeOpenAndRefusals) {
    TempDir dir;
    auto cfg = config_for(dir.path());
    // Opening never creates a store. A missing one is reported with its own code, which lets a
    // caller tell it from a damaged one.
    auto opened = ContributionService::open(cfg);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, ContributionErrorCode::StoreNotInitialized);
    EXPECT_EQ(opened.error().message, "contribution store requires explicit initialization");

    // The two policies share id and revision, and the refusal comes before anything is written.
    auto dup = ContributionService::initialize(cfg, {policy(), policy()});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message, "duplicate policy revision");
    auto foreign = policy();
    foreign.organization_id = "org:other";
    EXPECT_EQ(ContributionService::initialize(cfg, {foreign}).error().message, "policy organization does not match store");
    // Neither refused call left a store file. This also matters for the next step, since a
    // leftover file would make the valid initialization fail as already existing.
    EXPECT_FALSE(fs::exists(dir.path() / "tresmill/contribution/contribution-store.json"));

    ASSERT_TRUE(ContributionService::initialize(cfg, {policy(1), policy(2), policy(10)}));
    auto store_dir = dir.path() / "tresmill/contribution";
    // Directories are open to their owner alone and the store file can only be read and written by
    // its owner, whatever the umask of the calling process would have allowed beyond that.
    EXPECT_EQ(mode_of(store_dir), 0700u);
    EXPECT_EQ(mode_of(store_dir / "exports"), 0700u);
    EXPECT_EQ(mode_of(store_dir / "contribution-store.json"), 0600u);
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(store_dir)) entries.push_back(e.path().filename());
    std::ranges::sort(entries);
    // The listing must be exact, so a temporary or lock file left in the store directory would be
    // noticed here.
    EXPECT_EQ(entries, (std::vector<std::string>{"contribution-store.json", "exports"}));
    auto text = slurp(store_dir / "contribution-store.json");
    EXPECT_NE(text.back(), '\n');
    // Revisions in numeric order: 2 before 10.
    const auto at1 = text.find("\"1\": {"), at2 = text.find("\"2\": {"), at10 = text.find("\"10\": {");
    // The position of revision 10 must be asserted first. A failed search gives the largest
    // possible position, and the comparison of 2 with 10 below would then pass for the wrong
    // reason. The closing quote in the search text keeps "1" from matching "10".
    ASSERT_NE(at10, std::string::npos) << text;
    EXPECT_LT(at1, at2);
    EXPECT_LT(at2, at10);

    // An existing store is never overwritten, not even by a call that brings no policies. The open
    // that follows shows it is still usable.
    auto again = ContributionService::initialize(cfg, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ContributionErrorCode::StoreAlreadyExists);
    ASSERT_TRUE(ContributionService::open(cfg));

    auto other = cfg;
    // The organization is recorded in the store, so the same directory can't be opened under
    // another one.
    other.organization_id = "org:other";
    EXPECT_EQ(ContributionService::open(other).error().message, "contribution store organization mismatch");

    // A policy changed under its digest makes the whole store unreadable.
    auto value = *json::parse(text);
    auto sealed = policy(1);
    sealed.policy_digest = *policy_digest(sealed);
    // The digest was computed over the old weights, and the change after sealing makes it stale.
    // The edited policy then replaces revision 1 in the saved text.
    sealed.weights[ContributionMetric::Originated] = 99;
    value.as_object().find("policies")->as_object().find("policy:weights")->as_object().insert_or_assign(
        "1", *json::to_value(sealed));
    spit(store_dir / "contribution-store.json", value.to_pretty());
    auto broken = ContributionService::open(cfg);
    ASSERT_FALSE(broken);
    // The refusal keeps the policy's own code. Faults in the form of the store, tested next, come
    // back as integrity failures instead.
    EXPECT_EQ(broken.error().code, ContributionErrorCode::PolicyInvalid);
    EXPECT_EQ(broken.error().message, "contribution policy digest mismatch");

    // A member the store never writes is refused by name.
    value = *json::parse(text);
    value.as_object().insert_or_assign("note", json::Value("edited"));
    spit(store_dir / "contribution-store.json", value.to_pretty());
    broken = ContributionService::open(cfg);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, ContributionErrorCode::StoreIntegrity);
    EXPECT_TRUE(broken.error().message.starts_with("invalid contribution store: unknown field `note`"))
        << broken.error().message;

    spit(store_dir / "contribution-store.json", "not json");
    // Text that isn't JSON at all shares the code and message prefix of the unknown member, with
    // the parser's cause after it.
    broken = ContributionService::open(cfg);
    EXPECT_EQ(broken.error().code, ContributionErrorCode::StoreIntegrity);
    EXPECT_TRUE(broken.error().message.starts_with("invalid contribution store: "));
}

// A store file that could not be written whole (here a file-size limit,
// in a forked copy of the test that answers it as a failed write) fails the
// write and leaves the store as it was, with no temporary file beside it.
TEST(ContributionStore, AFailedWriteLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path file = dir.path() / "contribution-store.json";
    // This first call finds no file and creates it, so replacing doesn't require an earlier
    // version to exist.
    ASSERT_TRUE(contribution::replace_store_file(file, "{\"kept\":true}", "parent missing"));
    // The first pass replaces the existing file and the second creates one under a new name, as
    // both ways of writing must clean up after a failure.
    for (const bool first : {false, true}) {
        const fs::path target = first ? dir.path() / "first-store.json" : file;
        // The limit and the signal setting belong to a whole process, and a lowered hard limit
        // can't be raised again without privilege. Setting them in a forked child keeps them away
        // from the tests that follow.
        auto status = test_support::run_forked(
            [&] {
                ::signal(SIGXFSZ, SIG_IGN);
                // With the signal ignored, a write past the limit returns an error instead of
                // ending the process. The content is 8192 bytes against a limit of 4096, so the
                // write can get partway before it fails, which is the case that would leave a
                // partial file.
                rlimit limit{4096, 4096};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                const std::string big(8192, 'x');
                if (first) return contribution::create_store_file(target, big, "parent missing") ? 1 : 0;
                // The exit status is 0 when the write was refused, as it should be, and 1 when it
                // was wrongly reported as done.
                return contribution::replace_store_file(target, big, "parent missing") ? 1 : 0;
            },
            std::chrono::seconds(30));
        EXPECT_EQ(status, 0) << "the write was answered as done";
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // The exact listing covers both passes: no temporary file remains, and first-store.json never
    // appeared under its final name.
    EXPECT_EQ(names, std::vector<std::string>{"contribution-store.json"});
    EXPECT_EQ(slurp(file), "{\"kept\":true}");
}

TEST(ContributionStore, RevisionKeysAreNumbersInQuotes) {
    // Builds a complete store around the given revision map, so the map's keys are the only part
    // that varies between the reads below.
    auto store_with = [](const std::string& inner) {
        return R"({"schema_version":"vandr.contribution-store.v1","organization_id":"org:acme","policies":{"p":)" +
               inner + R"(},"exports":{},"next_export_sequence":1})";
    };
    const std::string p1 = *json::to_compact(policy(1));
    const std::string p2 = *json::to_compact(policy(2));
    // Revision 2 is written before 1, yet the map begins with 1 after reading: the order comes
    // from the numeric keys and not from the text.
    auto read = json::from_text<contribution::PersistedContributionStore>(store_with("{\"2\":" + p2 + ",\"1\":" + p1 + "}"));
    ASSERT_TRUE(read) << read.error().to_string();
    const auto& revisions = read->policies.at("p");
    ASSERT_EQ(revisions.size(), 2u);
    EXPECT_EQ(revisions.begin()->first, 1u);
    EXPECT_EQ(revisions.begin()->second.revision, 1u);
    auto empty = json::from_text<contribution::PersistedContributionStore>(store_with("{}"));
    ASSERT_TRUE(empty);
    // A policy id with no revisions is kept and written back as an empty object; it doesn't vanish
    // on the way through.
    EXPECT_NE(json::to_pretty(*empty)->find("\"p\": {}"), std::string::npos);

    struct Case { std::string key; std::string failure; };
    // A key must be a plain unsigned integer in its only spelling. 1.0 is refused although it is
    // whole, 01 because of the leading zero, and 1x because the closing quote has to follow the
    // digits directly. Accepting several spellings would let two different keys mean the same
    // revision.
    const Case cases[] = {
        {"01", "invalid number"},
        {"1.0", "invalid type: floating point `1.0`, expected u64"},
        {"1.5", "invalid type: floating point `1.5`, expected u64"},
        {"-1", "invalid value: integer `-1`, expected u64"},
        {" 1", "invalid value: expected key to be a number in quotes"},
        {"a1", "invalid value: expected key to be a number in quotes"},
        {"1x", "expected double quote"},
        {"", "invalid value: expected key to be a number in quotes"},
    };
    for (const auto& c : cases) {
        // The policy under the key is valid, so each refusal can only be about the key.
        auto r = json::from_text<contribution::PersistedContributionStore>(store_with("{\"" + c.key + "\":" + p1 + "}"));
        ASSERT_FALSE(r) << c.key;
        EXPECT_TRUE(r.error().to_string().starts_with(c.failure)) << c.key << ": " << r.error().to_string();
    }
}

TEST(ContributionStore, SymbolicLinksRefused) {
    TempDir dir;
    // The real directory is complete, so if the link were followed the initialization would have
    // somewhere to write.
    fs::create_directories(dir.path() / "real/tresmill");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "linked");
    auto r = ContributionService::initialize(config_for(dir.path() / "linked"), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "symlink contribution state root forbidden");
    fs::create_directories(dir.path() / "root2");
    // Here the root is a real directory and the link is one level below it. Both levels are
    // checked, when opening as well as when initializing.
    fs::create_directory_symlink(dir.path() / "real/tresmill", dir.path() / "root2/tresmill");
    EXPECT_EQ(ContributionService::open(config_for(dir.path() / "root2")).error().message,
              "symlink contribution state root forbidden");
}

// A store file that is no private regular file is refused at once, naming
// the file: never followed through a link, never waited on as a FIFO.
TEST(ContributionStore, StoreFileThatIsNoRegularFileIsRefusedPromptly) {
    TempDir dir;
    auto cfg = config_for(dir.path());
    ASSERT_TRUE(ContributionService::initialize(cfg, {policy()}));
    const fs::path file = dir.path() / "tresmill/contribution/contribution-store.json";
    const std::string intact = slurp(file);
    // The copy holds a valid store. In the link row the target would therefore load without
    // complaint if it were followed, and the refusal can only come from the link itself.
    spit(dir.path() / "copy.json", intact);
    struct Case {
        const char* name;
        void (*plant)(const fs::path& file, const fs::path& copy);
        const char* why;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& f, const fs::path&) { ::mkfifo(f.c_str(), 0600); }, "is not a regular file"},
        {"link", [](const fs::path& f, const fs::path& copy) { fs::create_symlink(copy, f); }, "is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name has to be free before each row plants its own file. In the first row this
        // removes the real store, in the second the FIFO.
        fs::remove(file);
        c.plant(file, dir.path() / "copy.json");
        // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
        // does here. The child with a deadline turns such a wait into a missing result, so the
        // test fails instead of hanging.
        auto outcome = test_support::run_forked(
            [&] {
                auto opened = ContributionService::open(cfg);
                if (opened) return 1;
                if (opened.error().code != ContributionErrorCode::DurabilityFailure) return 2;
                // The exit codes tell the failures apart: 1 means it opened, 2 the wrong error
                // code, 3 the wrong message. The message must be the full path followed by the
                // reason.
                return opened.error().message == file.string() + ": " + c.why ? 0 : 3;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(outcome.has_value()) << "hung";
        EXPECT_EQ(*outcome, 0);
    }
    fs::remove(file);
    // Putting back the same bytes with mode 0600 is enough to open the store again, so the refused
    // attempts left nothing behind that stands in the way.
    spit(file, intact);
    ::chmod(file.c_str(), 0600);
    EXPECT_TRUE(ContributionService::open(cfg));
}

TEST(ContributionStore, ConfigurationChecks) {
    TempDir dir;
    auto cfg = config_for(dir.path());
    // The two profiles are identical, so the repeated user id is what gets refused.
    cfg.subjects = {ContributionSubjectProfile{"user:a", std::string(ORG), {}, {}, {}, {}, true}, ContributionSubjectProfile{"user:a", std::string(ORG), {}, {}, {}, {}, true}};
    EXPECT_EQ(ContributionService::initialize(cfg, {}).error().message, "invalid or duplicate contribution subject");
    cfg.subjects.clear();
    AdminGrant g;
    g.grant_id = "grant:1";
    g.subject_id = "user:a";
    g.organization_id = std::string(ORG);
    g.scope = {ContributionScopeKind::Organization, std::string(ORG)};
    // Capital hex digits are accepted in a grant's credential digest, as the last line of this
    // test shows. A policy digest is treated differently: it is compared with a computed
    // lower-case text.
    g.credential_digest = "sha256:" + std::string(64, 'A');
    g.revision = 1;
    g.capabilities = {AdminCapability::ViewContribution};
    cfg.admin_grants = {g, g};
    EXPECT_EQ(ContributionService::initialize(cfg, {}).error().message, "invalid or duplicate administrator grant");
    // The same grant is accepted when it stands alone, so the refusal before was about the
    // repetition. It also shows that the two refused calls wrote no store, for otherwise this one
    // would fail as already existing.
    cfg.admin_grants = {g};
    EXPECT_TRUE(ContributionService::initialize(cfg, {}));
}

TEST(AdministratorBootstrap, RefusalsWriteNothing) {
    TempDir dir;
    auto cfg = config_for(dir.path());
    auto service = ContributionService::initialize(cfg, {});
    ASSERT_TRUE(service);
    auto store_file = admin_authority_store_path(dir.path());

    auto no_action = issued_request(cfg);
    // The request is otherwise properly issued, so the missing human action is the sole ground for
    // refusal, and it has its own code.
    no_action.human_explicit_action = false;
    auto r = service->bootstrap_admin(bootstrap_policy(), no_action);
    EXPECT_EQ(r.error().code, ContributionErrorCode::BootstrapDenied);

    // One issued request serves as the base for the cases below. Each works on a copy, or pairs
    // the request with a faulty policy, so a single thing is wrong at a time.
    auto req = issued_request(cfg, "challenge:2");
    auto other_adapter = req;
    // A verification counts only under the adapter that issued it; changing the adapter's name
    // alone is enough to lose it.
    other_adapter.verification.adapter_id = "native:other";
    EXPECT_EQ(service->bootstrap_admin(bootstrap_policy(), other_adapter).error().code,
              ContributionErrorCode::CredentialVerificationDenied);

    // A verification the native layer did not issue is not believed, however well formed.
    auto impostor = bootstrap_request("native-subject:root");
    EXPECT_EQ(service->bootstrap_admin(bootstrap_policy(), impostor).error().code,
              ContributionErrorCode::CredentialVerificationDenied);
    auto edited = req;
    // The subject is changed after issue. What was confirmed natively covers the subject too, so a
    // genuine verification can't be turned into one for somebody else.
    edited.verification.subject = "native-subject:root";
    EXPECT_EQ(service->bootstrap_admin(bootstrap_policy(), edited).error().code,
              ContributionErrorCode::CredentialVerificationDenied);

    auto bad_policy = bootstrap_policy();
    // The policy is edited without a new digest, yet the answer is that it is invalid and not that
    // its digest mismatches: the initial capabilities are judged first.
    bad_policy.initial_capabilities = {AdminCapability::ViewContribution, AdminCapability::ExportContribution};
    EXPECT_EQ(service->bootstrap_admin(bad_policy, req).error().message, "invalid administrator bootstrap policy");
    auto wrong_digest = bootstrap_policy();
    // Revision 2 is acceptable in itself, so this time the stale digest is what is reported.
    wrong_digest.revision = 2;
    EXPECT_EQ(service->bootstrap_admin(wrong_digest, req).error().message,
              "administrator bootstrap policy digest mismatch");
    // This one check covers every refusal above. The authority file comes into being only with a
    // successful bootstrap.
    EXPECT_FALSE(fs::exists(store_file));

    // Asking for the status before the bootstrap is not an error. It answers with the
    // uninitialized state, no grants and no store digest, while resolving a grant at this point
    // does fail, with a code of its own.
    auto status = service->admin_authority_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->bootstrap_state, AdminBootstrapState::Uninitialized);
    EXPECT_EQ(status->organization_id, ORG);
    EXPECT_EQ(status->active_grant_count, 0u);
    EXPECT_FALSE(status->store_digest);
    auto resolved = service->resolve_admin_grant(ADMIN_SUBJECT, AdminCapability::ViewContribution,
                                                 {ContributionScopeKind::Organization, std::string(ORG)});
    EXPECT_EQ(resolved.error().code, ContributionErrorCode::AuthorityNotInitialized);
    EXPECT_EQ(resolved.error().message, "administrator authority requires explicit bootstrap");
}

TEST(AdministratorBootstrap, CreatesOneAdministratorOnce) {
    TempDir dir;
    auto cfg = config_for(dir.path());
    auto service = ContributionService::initialize(cfg, {});
    ASSERT_TRUE(service);
    auto result = service->bootstrap_admin(bootstrap_policy(), issued_request(cfg));
    ASSERT_TRUE(result) << result.error().message;
    auto pol = bootstrap_policy();
    // The user id follows entirely from the organization, the digest of the native subject and the
    // policy digest, so the test can compute it independently. The grant id in turn follows from
    // the organization and that user id.
    auto expected_user = form_admin_user_id(ORG, digest_native_subject(ADMIN_SUBJECT), pol.policy_digest);
    EXPECT_EQ(result->user_id, expected_user);
    EXPECT_EQ(result->grant.grant_id, form_admin_grant_id(ORG, expected_user));
    EXPECT_EQ(result->grant.issued_by, "bootstrap:initial");
    EXPECT_EQ(result->grant.revision, 1u);
    EXPECT_EQ(result->evidence_references.size(), 6u);
    // The same verification is not accepted twice.

    auto file = admin_authority_store_path(dir.path());
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    // The file is read back through the verifying reader, so a store that was written but doesn't
    // pass its own checks would fail here.
    auto store = read_admin_authority_store(file, ORG);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->subject_bindings.size(), 1u);
    EXPECT_EQ(store->grants.size(), 1u);
    std::vector<AdminAuthorityEventKind> kinds;
    for (const auto& e : store->events) kinds.push_back(e.kind);
    // The order of the events is part of the record: the request comes first, then the credential
    // check, the authorization, the new user id and last the grant. Reordering the steps of the
    // bootstrap breaks this.
    EXPECT_EQ(kinds, (std::vector<AdminAuthorityEventKind>{
                         AdminAuthorityEventKind::BootstrapRequested, AdminAuthorityEventKind::CredentialVerified,
                         AdminAuthorityEventKind::BootstrapAuthorized, AdminAuthorityEventKind::UserIdFormed,
                         AdminAuthorityEventKind::AdminGrantCreated}));
    EXPECT_NE(store->events[0].event_id, store->events[1].event_id);

    auto before = slurp(file);
    // The second attempt has a new challenge and a properly issued verification, so it is refused
    // only because an administrator already exists. Comparing the bytes of the file shows that the
    // refused attempt recorded nothing, not even an event.
    auto replay = service->bootstrap_admin(bootstrap_policy(), issued_request(cfg, "challenge:again"));
    EXPECT_EQ(replay.error().code, ContributionErrorCode::BootstrapReplayDenied);
    EXPECT_EQ(slurp(file), before);

    auto status = service->admin_authority_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->bootstrap_state, AdminBootstrapState::Initialized);
    EXPECT_EQ(status->active_user_ids, std::vector<std::string>{expected_user});
    // The status reports the digest held in the file, which lets a reader match a status to the
    // exact store it describes.
    EXPECT_EQ(status->store_digest, store->store_digest);
    EXPECT_EQ(status->policy_reference, "policy:tresmill-admin-bootstrap-sandbox-v1@1");

    // Another policy digest gives the same person another identity.
    auto pol2 = bootstrap_policy();
    pol2.revision = 2;
    pol2.policy_digest = *admin_bootstrap_policy_digest(pol2);
    EXPECT_NE(form_admin_user_id(ORG, digest_native_subject(ADMIN_SUBJECT), pol2.policy_digest), expected_user);
}

TEST(AdministratorBootstrap, TwoServiceValuesOnOneRootBootstrapOnce) {
    TempDir dir;
    ASSERT_TRUE(ContributionService::initialize(config_for(dir.path()), {}));
    auto ca = config_for(dir.path());
    auto cb = config_for(dir.path());
    auto a = ContributionService::open(ca);
    auto b = ContributionService::open(cb);
    ASSERT_TRUE(a && b);
    // Each request is issued through the configuration of the service that will receive it,
    // because a verification is believed only where it was issued.
    auto req_a = issued_request(ca);
    auto req_b = issued_request(cb);
    // These are placeholders to be overwritten by the threads. Both start as failures with a code
    // that matches neither outcome expected below, so a thread that stored nothing would be
    // noticed.
    ContributionResult<AdminBootstrapResult> ra = fail(ContributionErrorCode::InvalidContract, "");
    ContributionResult<AdminBootstrapResult> rb = ra;
    // Each thread writes only its own result, and both are joined before either is read, so the
    // results need no lock of their own.
    std::thread ta([&] { ra = a->bootstrap_admin(bootstrap_policy(), req_a); });
    std::thread tb([&] { rb = b->bootstrap_admin(bootstrap_policy(), req_b); });
    ta.join();
    tb.join();
    // Comparing the two flags for inequality asks for exactly one success: two winners fail it and
    // so do two losers. Which of them wins is left open.
    EXPECT_NE(ra.has_value(), rb.has_value());
    auto& loser = ra ? rb : ra;
    EXPECT_EQ(loser.error().code, ContributionErrorCode::BootstrapReplayDenied);
}

// A store re-sealed with a fresh digest around a malformed member fails with
// the flaw's own refusal: a malformed identifier or policy keeps its code, the
// store's own invariants are integrity failures (code 14).
TEST(AdministratorAuthorityStore, ResealedMalformedMembersKeepTheirOwnRefusal) {
    TempDir dir;
    auto service = ready_service(dir.path());
    auto file = admin_authority_store_path(dir.path());
    const auto good = slurp(file);
    using Code = ContributionErrorCode;
    struct Case {
        const char* name;
        void (*edit)(PersistedAdminAuthorityStore&);
        const char* message;
        Code code;
    };
    // The grant rows edit the first revision of the first grant. A grant's subject that is the
    // bare prefix is refused here, although the general subject check accepts it. The two policy
    // rows both leave the policy's own digest stale, yet revision 0 is reported as an invalid
    // policy: the range is checked before the digest.
    const Case cases[] = {
        {"grant subject is a mail address",
         [](PersistedAdminAuthorityStore& s) { s.grants.begin()->second[0].subject_id = "user:a@b"; },
         "stable contribution subject must be a Quenvale user identifier", Code::InvalidContract},
        {"grant subject is the prefix alone",
         [](PersistedAdminAuthorityStore& s) { s.grants.begin()->second[0].subject_id = "user:"; },
         "stable contribution subject must be a Quenvale user identifier", Code::InvalidContract},
        {"grant scope id too short",
         [](PersistedAdminAuthorityStore& s) { s.grants.begin()->second[0].scope.id = "ab"; },
         "invalid governed reference", Code::InvalidContract},
        {"grant never issued", [](PersistedAdminAuthorityStore& s) { s.grants.begin()->second[0].issued_at = 0; },
         "invalid canonical administrator grant", Code::AuthorityIntegrity},
        {"binding user is a mail address",
         [](PersistedAdminAuthorityStore& s) { s.subject_bindings.begin()->second.user_id = "user:a@b"; },
         "stable contribution subject must be a Quenvale user identifier", Code::InvalidContract},
        {"binding revision 0", [](PersistedAdminAuthorityStore& s) { s.subject_bindings.begin()->second.revision = 0; },
         "administrator subject binding integrity failure", Code::AuthorityIntegrity},
        {"event id too short", [](PersistedAdminAuthorityStore& s) { s.events[0].event_id = "ab"; },
         "invalid governed reference", Code::InvalidContract},
        {"event time 0", [](PersistedAdminAuthorityStore& s) { s.events[0].occurred_at = 0; },
         "administrator authority event integrity failure", Code::AuthorityIntegrity},
        {"bootstrap policy revision 0", [](PersistedAdminAuthorityStore& s) { s.policy.revision = 0; },
         "invalid administrator bootstrap policy", Code::PolicyInvalid},
        {"bootstrap policy digest stale", [](PersistedAdminAuthorityStore& s) { s.policy.revision += 1; },
         "administrator bootstrap policy digest mismatch", Code::PolicyInvalid},
    };
    for (const auto& c : cases) {
        // Each row starts again from the saved text, so the edits don't add up.
        auto store = *json::from_text<PersistedAdminAuthorityStore>(good);
        c.edit(store);
        // Without this fresh digest every row would end in the same digest mismatch, and the
        // checks behind it would never be reached.
        store.store_digest = *admin_authority_store_digest(store);
        spit(file, *json::to_pretty(store));
        auto r = service.admin_authority_status();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), (ContributionError{c.message, c.code})) << c.name;
        // The direct check on the value must agree with the one made through the file, in code as
        // well as message, so both ways in report the same flaw.
        EXPECT_EQ(verify_admin_authority_store(store, store.organization_id).error(), (ContributionError{c.message, c.code}))
            << c.name;
    }
}

TEST(AdministratorAuthorityStore, VerificationCatchesEdits) {
    TempDir dir;
    auto service = ready_service(dir.path());
    auto file = admin_authority_store_path(dir.path());
    auto good = slurp(file);
    struct Case {
        const char* name;
        // These edits work on raw JSON and leave the digest alone. The changed values look
        // plausible in themselves, so the digest is what catches them.
        void (*edit)(json::Value&);
        const char* message;
    };
    const Case cases[] = {
        {"event time", [](json::Value& v) {
             v.as_object().find("events")->as_array()[0].as_object().insert_or_assign("occurred_at", json::Value(7u));
         }, "administrator authority store identity or digest mismatch"},
        {"sequence", [](json::Value& v) { v.as_object().insert_or_assign("next_event_sequence", json::Value(5u)); },
         "administrator authority store identity or digest mismatch"},
    };
    for (const auto& c : cases) {
        auto v = *json::parse(good);
        c.edit(v);
        spit(file, v.to_pretty());
        auto r = service.admin_authority_status();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, ContributionErrorCode::AuthorityIntegrity) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    // A history [1, 3] re-sealed with a fresh digest still fails its own check.
    auto store = *json::from_text<PersistedAdminAuthorityStore>(good);
    auto& history = store.grants.begin()->second;
    // The grant is copied and the copy numbered 3, which leaves a gap after 1. Revisions have to
    // follow each other without one, or a removed step in the history would go unnoticed.
    history.push_back(history[0]);
    history[1].revision = 3;
    store.store_digest = *admin_authority_store_digest(store);
    EXPECT_EQ(verify_admin_authority_store(store, ORG).error().message, "administrator grant revision history mismatch");
    // Writing verifies the store as well, so a broken history is turned away before it can reach
    // the file.
    EXPECT_FALSE(write_admin_authority_store(file, store));
    spit(file, good);
    // The good store is moved aside and a link to it put in its place. Its content would pass, so
    // the refusal rests on the link alone.
    fs::rename(file, file.parent_path() / "real.json");
    fs::create_symlink(file.parent_path() / "real.json", file);
    EXPECT_EQ(service.admin_authority_status().error().message, "symlink administrator authority state path forbidden");
}

TEST(AdministratorGrants, ResolutionAndScopes) {
    PersistedAdminAuthorityStore store;
    store.organization_id = std::string(ORG);
    auto digest = digest_native_subject("native:alice");
    // The binding is stored under the digest of the native subject and not under the subject
    // itself. Lookups have to digest the subject in the same way to find it.
    store.subject_bindings[digest] = PersistedAdminSubjectBinding{digest, "user:alice", std::string(ORG), true, 1, 1};
    // Fills in only what the lookup needs. The issue time, references and credential digest stay
    // at their defaults; this store lives in memory and is never passed to the full verification,
    // which would refuse it.
    auto grant = [](std::string id, ContributionScope scope, std::set<AdminCapability> caps, bool enabled = true) {
        AdminGrant g;
        g.grant_id = std::move(id);
        g.subject_id = "user:alice";
        g.organization_id = std::string(ORG);
        g.scope = std::move(scope);
        g.capabilities = std::move(caps);
        g.enabled = enabled;
        g.revision = 1;
        return g;
    };
    using K = ContributionScopeKind;
    const ContributionScope team{K::Team, "team:red"};
    store.grants["grant:a"] = {grant("grant:a", {K::Team, "team:blue"}, {AdminCapability::ViewContribution})};
    store.grants["grant:b"] = {grant("grant:b", {K::Organization, std::string(ORG)}, {AdminCapability::ViewContribution})};
    // The smaller grant id decides even though the other would cover.
    auto r = authorize_admin_capability(store, "native:alice", AdminCapability::ViewContribution, team, {});
    EXPECT_EQ(r.error().code, ContributionErrorCode::ScopeDenied);
    // No grant offers this capability at all, which is a different answer from the one above,
    // where the capability was there but its scope didn't reach the team.
    EXPECT_EQ(authorize_admin_capability(store, "native:alice", AdminCapability::ExportContribution, team, {})
                  .error().code,
              ContributionErrorCode::AuthorizationDenied);
    // A subject without a binding is refused as unknown before any grant comes into play.
    EXPECT_EQ(authorize_admin_capability(store, "native:bob", AdminCapability::ViewContribution, team, {}).error().code,
              ContributionErrorCode::UnknownSubject);
    // The last entry in a history decides. Adding a disabled revision 2 takes grant:a out of the
    // choice, so grant:b, which covers the whole organization, is used next.
    store.grants["grant:a"].push_back(grant("grant:a", {K::Team, "team:blue"}, {AdminCapability::ViewContribution}, false));
    store.grants["grant:a"].back().revision = 2;
    auto ok = authorize_admin_capability(store, "native:alice", AdminCapability::ViewContribution, team, {});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->grant_id, "grant:b");
    // Only the disabled grant is left now. The answer says revoked, not merely unauthorized, so
    // the person can be told that a grant once existed.
    store.grants.erase("grant:b");
    EXPECT_EQ(authorize_admin_capability(store, "native:alice", AdminCapability::ViewContribution, team, {})
                  .error().code,
              ContributionErrorCode::GrantRevoked);

    // One active person ties the department and the team together. The directory holds no other
    // statement that the team belongs to the department.
    std::vector<ContributionSubjectProfile> people = {
        {"user:u1", std::string(ORG), "dept:d", "team:t", std::nullopt, std::nullopt, true}};
    struct Cover {
        ContributionScope outer, inner;
        bool directory;
        bool covered;
    };
    // An organization covers every smaller scope here without a directory, but not another
    // organization. Departments and teams reach others only through the people listed, so the same
    // department and user pair is false without the directory and true with it. Cover runs
    // downwards only: the team doesn't cover its department. Equal scopes cover each other without
    // any lookup.
    const Cover covers[] = {
        {{K::Organization, "org:1"}, {K::User, "user:any"}, false, true},
        {{K::Organization, "org:1"}, {K::Department, "dept:any"}, false, true},
        {{K::Organization, "org:1"}, {K::Organization, "org:2"}, false, false},
        {{K::Department, "dept:d"}, {K::User, "user:u1"}, false, false},
        {{K::Department, "dept:d"}, {K::User, "user:u1"}, true, true},
        {{K::Department, "dept:d"}, {K::Team, "team:t"}, true, true},
        {{K::Department, "dept:d"}, {K::Project, "project:p"}, true, false},
        {{K::Team, "team:t"}, {K::User, "user:u1"}, true, true},
        {{K::Team, "team:t"}, {K::Department, "dept:d"}, true, false},
        {{K::Project, "project:p"}, {K::Project, "project:p"}, false, true},
        {{K::User, "user:u1"}, {K::User, "user:u2"}, true, false},
    };
    for (const auto& c : covers) {
        // An empty span stands for having no directory. Both branches need the same type, hence
        // the spelled-out span of constant profiles.
        std::span<const ContributionSubjectProfile> dirs = c.directory ? std::span(people) : std::span<const ContributionSubjectProfile>();
        EXPECT_EQ(scope_covers(c.outer, c.inner, dirs), c.covered) << c.outer.id << " / " << c.inner.id;
    }
}

TEST(AdministratorGrants, Integrity) {
    AdminGrant g;
    g.grant_id = "grant:1";
    g.subject_id = "user:a";
    g.organization_id = std::string(ORG);
    g.scope = {ContributionScopeKind::Organization, std::string(ORG)};
    g.capabilities = {AdminCapability::ViewContribution};
    g.credential_digest = sha256_prefixed_hex("x");
    g.enabled = true;
    g.revision = 1;
    g.issued_by = "bootstrap:initial";
    g.issued_at = 5;
    g.policy_reference = "policy:p@1";
    g.evidence_reference = "evidence:admin-grant:grant:1";
    EXPECT_TRUE(check_canonical_admin_grant(g, ORG));
    auto revoked_but_enabled = g;
    // A grant is either enabled with no revocation time or disabled with one. This case and the
    // next break that pairing from each side, and both get the same refusal.
    revoked_but_enabled.revoked_at = 9;
    EXPECT_EQ(check_canonical_admin_grant(revoked_but_enabled, ORG).error().message, "invalid canonical administrator grant");
    auto disabled_unrevoked = g;
    disabled_unrevoked.enabled = false;
    EXPECT_EQ(check_canonical_admin_grant(disabled_unrevoked, ORG).error().message, "invalid canonical administrator grant");
    // A malformed identifier keeps its own refusal, the first in member order.
    auto mail = g;
    mail.subject_id = "user:a@b";
    EXPECT_EQ(check_canonical_admin_grant(mail, ORG).error(),
              (ContributionError{"stable contribution subject must be a Quenvale user identifier",
                                 ContributionErrorCode::InvalidContract}));
    // The subject is "user:" and more; the prefix alone names nobody.
    const std::pair<const char*, bool> subjects[] = {{"user:", false}, {"user", false}, {"USER:ab", false},
                                                     {"user:a", true}, {"user:ab", true}};
    // Each subject goes into a copy of the valid grant. A single character after the prefix is
    // enough, and the prefix must be in lower case.
    for (const auto& [subject, ok] : subjects) {
        auto s = g;
        s.subject_id = subject;
        auto r = check_canonical_admin_grant(s, ORG);
        EXPECT_EQ(r.has_value(), ok) << subject;
        if (!r) {
            EXPECT_EQ(r.error().message, "stable contribution subject must be a Quenvale user identifier") << subject;
        }
    }
    // This copy holds two faults, the short grant id and the mail address. The grant id comes
    // first in member order, so its message is the one returned.
    auto short_ids = mail;
    short_ids.grant_id = "ab";
    EXPECT_EQ(check_canonical_admin_grant(short_ids, ORG).error(),
              (ContributionError{"invalid governed reference", ContributionErrorCode::InvalidContract}));
    auto text = *json::to_compact(g);
    // An unset revocation time is written as an explicit null and not left out, so the member is
    // present in the text of every grant like this one.
    EXPECT_NE(text.find("\"revoked_at\":null"), std::string::npos);
    EXPECT_TRUE(text.find("\"scope\":{\"kind\":\"ORGANIZATION\",\"id\":") != std::string::npos);
}

TEST(NativeVerifier, PolkitAnswerDecides) {
    TempDir dir;
    auto script = [&](const char* name, int code) {
        auto p = dir.path() / name;
        spit(p, "#!/bin/sh\n[ \"$1\" = --action-id ] || exit 9\nexit " + std::to_string(code) + "\n");
        // The script is started as a program, so it needs the execute permission.
        fs::permissions(p, fs::perms::owner_all);
        return p;
    };
    PolkitCredentialVerifier yes(script("yes", 0));
    auto v = yes.verify("challenge:7");
    ASSERT_TRUE(v) << v.error().message;
    // A verification can be confirmed once. The first call uses it up and the second is refused,
    // which keeps one answer from serving two bootstraps.
    EXPECT_TRUE(yes.confirm(*v));
    EXPECT_FALSE(yes.confirm(*v));
    EXPECT_TRUE(v->verified);
    EXPECT_EQ(v->subject, native_subject_of_current_user());
    EXPECT_EQ(v->challenge, "challenge:7");
    // The native subject has to be a valid governed reference itself, since it is used as an
    // identifier from here on.
    EXPECT_TRUE(check_governed_reference(v->subject));
    // An exit status other than 0 means that polkit did not authorize the action, and no
    // verification is produced.
    PolkitCredentialVerifier no(script("no", 1));
    EXPECT_EQ(no.verify("challenge:7").error().code, ContributionErrorCode::CredentialVerificationDenied);
}

// polkit is asked about this process by its id pinned to its start time,
// which /proc tells: where the system shows none, polkit is not asked about
// an id another process may hold by then; the check is refused as one that
// cannot be made.
TEST(NativeVerifier, WithoutProcPolkitIsNotAskedAboutAnUnpinnedProcess) {
    TempDir dir;
    const fs::path asked = dir.path() / "asked";
    const fs::path pkcheck = dir.path() / "pkcheck";
    // The script would grant the request, and it leaves its arguments in a file when run. The
    // file's existence therefore tells whether polkit was asked, even though the call happens in
    // another process.
    spit(pkcheck, "#!/bin/sh\necho \"$@\" > '" + asked.string() + "'\nexit 0\n");
    fs::permissions(pkcheck, fs::perms::owner_all);
    const auto status = test_support::run_forked_without_proc(
        [&] {
            PolkitCredentialVerifier verifier(pkcheck);
            auto v = verifier.verify("challenge:7");
            // Exit code 1 would mean that a verification was granted without the pinned start
            // time, 2 a wrong code, and 3 a wrong message. The message matters because an ordinary
            // denial uses the same code.
            if (v) return 1;
            if (v.error().code != ContributionErrorCode::CredentialVerificationDenied) return 2;
            return v.error().message == NATIVE_CONTEXT_UNAVAILABLE ? 0 : 3;
        },
        std::chrono::seconds(60));
    // Hiding /proc needs a mount in a separate namespace, which some systems don't allow to
    // ordinary users. In that case nothing was tested, so the test is skipped and not counted as
    // passed.
    if (!status) GTEST_SKIP() << "this user may not mount a tmpfs over /proc in a namespace of its own";
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(fs::exists(asked)) << "polkit was asked: " << test_support::output_of(asked);
}

// Two processes writing a store's first file at the same moment: the
// process-wide lock keeps out only this process's own, so the file itself
// must: one writes it, the other finds it and is refused as a repeat, and
// what stands is the winner's store, never replaced by the later writer.
TEST(ContributionStoreFirstWrites, TwoProcessesAtOnceLeaveTheFirstStore) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> prepare;
        // Exit status: 0 written, 1 refused with the repeat's code, 2 anything else.
        std::function<int(const fs::path& root, std::string subject)> write;
    };
    const std::vector<Case> cases = {
        {"initialize", [](const fs::path&) {},
         [](const fs::path& root, std::string subject) {
             // The outcome is passed back as an exit status, since the processes share no memory.
             // Anything but a success or the refusal as a repeat becomes 2, which makes the
             // comparison below fail.
             auto s = ContributionService::initialize(config_for(root, std::move(subject)), {});
             if (s) return 0;
             return s.error().code == ContributionErrorCode::StoreAlreadyExists ? 1 : 2;
         }},
        {"administrator bootstrap",
         [](const fs::path& root) { ASSERT_TRUE(ContributionService::initialize(config_for(root), {})); },
         [](const fs::path& root, std::string subject) {
             auto cfg = config_for(root, std::move(subject));
             auto s = ContributionService::open(cfg);
             if (!s) return 2;
             // The request is issued inside the child, by the configuration this process opened
             // the service with, so its verification is believed there.
             auto b = s->bootstrap_admin(bootstrap_policy(), issued_request(cfg));
             if (b) return 0;
             return b.error().code == ContributionErrorCode::BootstrapReplayDenied ? 1 : 2;
         }},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A check-then-rename loses this race in a few rounds out of every ten.
        for (int round = 0; round < 30; ++round) {
            // Every round gets a root of its own, such as init0 or admi0, since a first write can
            // happen only once in a given place.
            const fs::path root = dir.path() / (std::string(c.name).substr(0, 4) + std::to_string(round));
            c.prepare(root);
            auto statuses = test_support::run_forked_together({[&] { return c.write(root, "native-subject:alice"); },
                                                               [&] { return c.write(root, "native-subject:bob"); }});
            // Either process may win, so the statuses are sorted before they are compared. Exactly
            // one success and one refusal is the only accepted result.
            std::ranges::sort(statuses);
            ASSERT_EQ(statuses, (std::vector<int>{0, 1})) << "round " << round;
            // The loser may have prepared its own temporary file before it found the store in
            // place. None may remain, in the store directory or anywhere below it.
            for (const auto& e : fs::recursive_directory_iterator(root / "tresmill"))
                EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
            auto opened = ContributionService::open(config_for(root));
            ASSERT_TRUE(opened);
            if (std::string_view(c.name) == "administrator bootstrap") {
                auto status = opened->admin_authority_status();
                ASSERT_TRUE(status);
                // One active user means that the loser's administrator was neither added to the
                // winner's store nor merged into it.
                EXPECT_EQ(status->active_user_ids.size(), 1u);
            }
        }
    }
}

}  // namespace
