// The third lifecycle in a sandbox on disk: the configuration checks, the
// Work-use proof, derivative creation and publication, and the projection.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sandbox_support.hpp"

namespace {

using namespace pack_store_test;
using Code = TresmillErrorCode;
using PS = DerivativePublicationStatus;
using Scope = DerivativePublicationScope;
using VS = VerificationStatus;

TEST(PackStoreSandbox, DownloadConfigurationRefusals) {
    DownloadSandbox s;
    auto loaded = load_download_sandbox_config(s.config_path());
    ASSERT_TRUE(loaded) << loaded.error().message;
    const auto fingerprint = *download_sandbox_config_fingerprint(*loaded);
    // Loading the unchanged file a second time must give the same fingerprint, so nothing that
    // varies between two loads may enter it.
    EXPECT_EQ(*download_sandbox_config_fingerprint(*load_download_sandbox_config(s.config_path())), fingerprint);

    struct Case {
        const char* name;
        // A plain function pointer, which a lambda converts to only if it captures nothing. That
        // is why the sandbox is handed in as the second argument.
        void (*edit)(TresmillDownloadSandboxConfig&, const DownloadSandbox&);
        TresmillError expected;
    };
    const TresmillError restricted{Code::ProductionBypassForbidden,
                                   "download runtime is restricted to the synthetic durable test sandbox"};
    const TresmillError layout{Code::ProductionBypassForbidden,
                               "download roots must be distinct preinitialized children of the sandbox root"};
    // Each case spoils one thing in a configuration that has just loaded, so the refusal can be
    // traced to that edit. Errors are compared whole, code and message, since several cases share
    // the code ProductionBypassForbidden.
    const Case cases[] = {
        {"class in lower case", [](auto& c, auto&) { c.environment_class = "tresmill_test_durable_storage_sandbox"; },
         restricted},
        {"class with blank", [](auto& c, auto&) { c.environment_class += " "; }, restricted},
        {"subject without colon", [](auto& c, auto&) { c.subject_ref = "synthetic"; }, restricted},
        {"same roots", [](auto& c, auto& s) { c.local_product_state_root = s.remote(); }, layout},
        {"same roots through a link",
         [](auto& c, auto& s) {
             // The link names the remote root, so the two fields spell different paths for one
             // directory.
             fs::create_directory_symlink(s.remote(), s.tmp.path() / "link");
             c.local_product_state_root = s.tmp.path() / "link";
         },
         layout},
        {"root outside", [](auto& c, auto& s) { c.ets_product_state_root = s.tmp.path(); }, layout},
        {"uninitialized control plane",
         [](auto& c, auto& s) {
             // This directory exists, lies in the sandbox and differs from the other roots. What
             // it lacks is the initialization, which is what the case is about.
             fs::create_directories(s.sandbox() / "empty");
             c.canonical_control_plane_state_root = s.sandbox() / "empty";
         },
         layout},
        {"relative root", [](auto& c, auto&) { c.ets_product_state_root = "ets"; },
         {Code::ProductionBypassForbidden, "existing absolute sandbox directory required"}},
        {"bad domain reference", [](auto& c, auto&) { c.domain.policy_ref = "a/b"; },
         {Code::InvalidReference, "invalid bounded reference"}},
    };
    // Each case edits a fresh copy of the configuration, so edits do not add up. What a case
    // creates on disk does stay until the sandbox goes.
    for (const auto& c : cases) {
        auto config = s.config;
        c.edit(config, s);
        spit(s.config_path(), *json::to_pretty(config));
        auto r = load_download_sandbox_config(s.config_path());
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.expected) << c.name;
    }
    // Unbounded references pass the prefix rule and fail as references.
    for (std::string subject : {std::string("synthetic:a..b"), "synthetic:" + std::string(503, 'x')}) {
        // The first subject is short but holds "..", and the second is too long: the prefix of 10
        // characters plus 503 makes 513.
        auto config = s.config;
        config.subject_ref = subject;
        spit(s.config_path(), *json::to_pretty(config));
        EXPECT_EQ(load_download_sandbox_config(s.config_path()).error(),
                  (TresmillError{Code::InvalidReference, "invalid bounded reference"}))
            << subject.size();
    }
    // The bare prefix with nothing after the colon is accepted. This changes the sandbox's own
    // configuration, so the later write_config calls write this subject too.
    s.config.subject_ref = "synthetic:";
    s.write_config();
    EXPECT_TRUE(load_download_sandbox_config(s.config_path()));

    // The document form: an eleventh key is unparsable; the array form of the
    // ten members loads like the object, nine of them do not.
    const TresmillError invalid{Code::StorageUnavailable, "download sandbox config invalid"};
    auto object = *json::to_value(s.config);
    // The array form carries no keys, so its values are matched by position. The list below has to
    // keep the order of the configuration's members.
    json::Array members;
    for (const char* key : {"schema_version", "environment_class", "sandbox_root", "remote_product_state_root",
                            "local_product_state_root", "ets_product_state_root", "canonical_control_plane_state_root",
                            "canonical_instance_id", "subject_ref", "domain"})
        members.push_back(*object.get(key));
    spit(s.config_path(), json::Value(members).to_compact());
    EXPECT_TRUE(load_download_sandbox_config(s.config_path()));
    // Drops the last member, the domain, which leaves nine values. A short array is refused and
    // not filled up with defaults.
    members.pop_back();
    spit(s.config_path(), json::Value(members).to_compact());
    EXPECT_EQ(load_download_sandbox_config(s.config_path()).error(), invalid);
    object.as_object().insert_or_assign("comment", json::Value(std::string("seeded by hand")));
    spit(s.config_path(), object.to_compact());
    EXPECT_EQ(load_download_sandbox_config(s.config_path()).error(), invalid);
    // Puts a loadable file back, so that the next two refusals can come from the path alone: first
    // a relative one, then one that names a directory.
    s.write_config();

    const TresmillError missing{Code::ProductionBypassForbidden, "absolute existing download sandbox config required"};
    EXPECT_EQ(load_download_sandbox_config("download.json").error(), missing);
    EXPECT_EQ(load_download_sandbox_config(s.sandbox()).error(), missing);
    // Text that is not JSON gets the same error as JSON of the wrong shape.
    spit(s.config_path(), "{");
    EXPECT_EQ(load_download_sandbox_config(s.config_path()).error(),
              (TresmillError{Code::StorageUnavailable, "download sandbox config invalid"}));
    // The file itself must lie in the sandbox.
    s.write_config();
    // The copy has the same content as the file that loads, so its place outside the sandbox is
    // the reason for the refusal.
    fs::copy_file(s.config_path(), s.tmp.path() / "outside.json");
    EXPECT_EQ(load_download_sandbox_config(s.tmp.path() / "outside.json").error(), layout);
}

// A configuration reached through a link loads as the file it names: the
// file that counts is the link's target, so one that lies outside the
// sandbox is refused by the layout rule, and a link among its folders is not
// followed at all.
TEST(PackStoreSandbox, ConfigurationsReachedThroughALink) {
    // Two separate sandboxes, because each loader needs its own kind of configuration and the same
    // link rules are checked for both.
    DownloadSandbox download;
    LifecycleSandbox lifecycle;
    const TresmillError download_layout{Code::ProductionBypassForbidden,
                                        "download roots must be distinct preinitialized children of the sandbox root"};
    const TresmillError lifecycle_layout{Code::ProductionBypassForbidden,
                                         "third-lifecycle roots must be preinitialized children of the sandbox root"};
    const TresmillError linked_folder{Code::StorageUnavailable, "symlink root forbidden"};
    // Reduces a load to its error, with nullopt for success. The two loaders return different
    // types, and this lets them share one table.
    auto load_download = [](const fs::path& p) -> std::optional<TresmillError> {
        auto r = load_download_sandbox_config(p);
        if (r) return std::nullopt;
        return r.error();
    };
    auto load_lifecycle = [](const fs::path& p) -> std::optional<TresmillError> {
        auto r = load_third_lifecycle_sandbox_config(p);
        if (r) return std::nullopt;
        return r.error();
    };
    struct Case {
        std::string name;
        std::function<std::optional<TresmillError>(const fs::path&)> load;
        fs::path target, link;
        std::optional<TresmillError> expected;
    };
    // Copies a configuration next to the sandbox, so download.json becomes outside-download.json.
    // It runs while the table is being built, before any link is made.
    auto outside = [](const auto& s, const fs::path& config) {
        const fs::path copy = s.tmp.path() / ("outside-" + config.filename().string());
        fs::copy_file(config, copy);
        return copy;
    };
    const Case cases[] = {
        {"download, link beside it", load_download, download.config_path(),
         download.sandbox() / "download-link.json", std::nullopt},
        {"download, link from outside the sandbox", load_download, download.config_path(),
         download.tmp.path() / "download-link.json", std::nullopt},
        {"download, target outside the sandbox", load_download, outside(download, download.config_path()),
         download.sandbox() / "download-out.json", download_layout},
        {"third lifecycle, link beside it", load_lifecycle, lifecycle.config_path(),
         lifecycle.sandbox() / "lifecycle-link.json", std::nullopt},
        {"third lifecycle, target outside the sandbox", load_lifecycle, outside(lifecycle, lifecycle.config_path()),
         lifecycle.sandbox() / "lifecycle-out.json", lifecycle_layout},
    };
    // The link is created here from the paths in the table. Each case needs a link name of its
    // own, since create_symlink throws if the name is taken.
    for (const auto& c : cases) {
        fs::create_symlink(c.target, c.link);
        EXPECT_EQ(c.load(c.link), c.expected) << c.name;
    }
    // Here the file itself is regular and one of its parent folders is the link. That is refused
    // with a different error from the layout one, although the target lies inside the sandbox.
    fs::create_directory_symlink(download.sandbox(), download.tmp.path() / "linked-sandbox");
    EXPECT_EQ(load_download(download.tmp.path() / "linked-sandbox" / "download.json"), linked_folder);
}

TEST(PackStoreSandbox, ThirdLifecycleBindingChecks) {
    LifecycleSandbox s;
    // The untouched configuration must load first. Otherwise the refusals below could have a cause
    // other than their edit.
    ASSERT_TRUE(load_third_lifecycle_sandbox_config(s.config_path()));
    const TresmillError binding{Code::ProductionBypassForbidden,
                                "third-lifecycle sandbox identity or payload binding invalid"};
    struct Case {
        // These edits take no sandbox, unlike those of the download cases, because they change
        // fields and nothing on disk.
        void (*edit)(TresmillThirdLifecycleSandboxConfig&);
        TresmillError expected;
    };
    // The first edit adds one byte to the content, which then no longer fits the rest of the
    // configuration. "synthetic:author" shows that this loader is stricter than the download one,
    // for which the prefix alone is enough. "sha256:1" is refused for its form, with the reference
    // error and not the binding one.
    const Case cases[] = {
        {[](auto& c) { c.derivative_content_bytes.push_back('!'); }, binding},
        {[](auto& c) { c.contribution_policy_revision = 0; }, binding},
        {[](auto& c) { c.derivative_asset_id = c.origin.asset_id; }, binding},
        {[](auto& c) { c.subject_ref = "synthetic:author"; },
         {Code::ProductionBypassForbidden, "third-lifecycle runtime is restricted to the synthetic durable test sandbox"}},
        {[](auto& c) { c.origin.payload_digest = "sha256:1"; },
         {Code::InvalidReference, "canonical SHA-256 digest required"}},
    };
    for (const auto& c : cases) {
        auto config = s.config;
        c.edit(config);
        spit(s.config_path(), *json::to_pretty(config));
        auto r = load_third_lifecycle_sandbox_config(s.config_path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected);
    }
}

TEST(PackStoreWorkUse, OnlyExactCompletedUseProves) {
    LifecycleSandbox s;
    const auto& o = s.origin;
    // The call that proves the use. The rows below depart from it in one argument each, so each
    // refusal shows that this argument is really compared with the recorded event.
    EXPECT_TRUE(verify_work_use_proof(s.ets(), s.config.work_use_ets_ref, "work:use", AUTHOR, ORIGINATOR, o));
    const TresmillError inexact{Code::EtsContextMismatch,
                                "derivative requires exact completed USED_IN_WORK ETS evidence"};
    // A copy of the origin that differs in the revision alone, so matching the asset is not
    // enough.
    auto other_revision = o;
    other_revision.revision_id = "revision:other";
    // Records a second event with the same work, actor, originator and origin but the outcome
    // DENIED. The event exists and fits otherwise, so its outcome alone must make it fail.
    const std::string denied = record_work_use(s.ets(), o, "work:use", AUTHOR, ORIGINATOR, "DENIED");
    struct Case {
        // The fields stand in the order in which verify_work_use_proof takes them after the ledger
        // root.
        std::string ref, work, actor, originator;
        GovernedAssetReference origin;
        TresmillError expected;
    };
    // The derivation reference gets the same answer as an inexact event, since an event of another
    // kind proves no use. The last row has a well-formed reference that names no event, and that
    // is told apart as EtsMissing.
    const Case cases[] = {
        {denied, "work:use", AUTHOR, ORIGINATOR, o, inexact},
        {s.config.work_use_ets_ref, "work:use", AUTHOR, "user:someone", o, inexact},
        {s.config.work_use_ets_ref, "work:use", AUTHOR, ORIGINATOR, other_revision, inexact},
        {s.config.work_use_ets_ref, "work:other", AUTHOR, ORIGINATOR, o, inexact},
        {s.config.derivation_ets_ref, "work:use", AUTHOR, ORIGINATOR, o, inexact},
        {"ets_sha256_" + std::string(64, '0'), "work:use", AUTHOR, ORIGINATOR, o,
         {Code::EtsMissing, "Work-use ETS reference is missing"}},
    };
    for (const auto& c : cases) {
        auto r = verify_work_use_proof(s.ets(), c.ref, c.work, c.actor, c.originator, c.origin);
        ASSERT_FALSE(r) << c.ref;
        EXPECT_EQ(r.error(), c.expected) << c.ref;
    }
}

TEST(PackStoreLifecycle, DeriveThenPublishToTheGrantedScope) {
    LifecycleSandbox s;
    // The projection can be asked for before anything is derived. It then shows one lineage entry
    // and the work use as the sole evidence, which is the starting point for the comparisons
    // below.
    auto before = tresmill_third_lifecycle_projection_from_sandbox_config(s.config_path());
    ASSERT_TRUE(before) << before.error().message;
    EXPECT_FALSE(before->derivative);
    EXPECT_FALSE(before->derivation_origin);
    EXPECT_EQ(before->originator_ref, ORIGINATOR);
    EXPECT_EQ(before->derivative_author_ref, AUTHOR);
    EXPECT_EQ(before->lineage.size(), 1u);
    EXPECT_EQ(before->contribution_evidence_refs, std::vector<std::string>{s.config.work_use_ets_ref});
    EXPECT_EQ(before->publication_status, PS::PrivateLocal);
    // Digesting the finished projection again must give the value it carries, so the digest cannot
    // depend on its own field being filled in.
    EXPECT_EQ(*third_lifecycle_projection_digest(*before), before->projection_digest);
    // Team is the scope that succeeds further down, so the refusal here is due to the missing
    // derivative.
    EXPECT_EQ(tresmill_publish_derivative_from_sandbox_config(s.config_path(), Scope::Team).error(),
              (TresmillError{Code::AssetNotFound, "derivative must exist before publication evaluation"}));

    auto receipt = tresmill_create_derivative_from_sandbox_config(s.config_path());
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(receipt->originator_ref, ORIGINATOR);
    EXPECT_EQ(receipt->derivative_author_ref, AUTHOR);
    EXPECT_EQ(receipt->publication_status, PS::PrivateLocal);
    EXPECT_EQ(*derivative_receipt_digest(*receipt), receipt->receipt_digest);
    // Reads the store from disk and not from the receipt. Creation must leave the derivative
    // available and already give it a publication entry, in the unpublished state.
    auto state = *load_store(s.product() / "tresmill");
    EXPECT_EQ(state.assets.at("asset:derivative").state, AssetState::Available);
    EXPECT_EQ(state.publications.at("asset:derivative").state, PublicationState::Unpublished);
    // Creating again answers with the same receipt and no error, so a caller may repeat the call
    // after losing the answer. Nothing that differs between two calls may enter the receipt's
    // digest.
    auto again = tresmill_create_derivative_from_sandbox_config(s.config_path());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->receipt_digest, receipt->receipt_digest);

    // Now the lineage holds two entries, and the derivative and its origin are filled in, both
    // taken from durable state by a separate call.
    auto derived = tresmill_third_lifecycle_projection_from_sandbox_config(s.config_path());
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->derivative, receipt->derivative);
    EXPECT_EQ(derived->derivation_origin, s.origin);
    EXPECT_EQ(derived->lineage.size(), 2u);
    // Work use plus one DERIVED record (the repeat wrote the same event again).
    EXPECT_GE(derived->contribution_evidence_refs.size(), 2u);
    EXPECT_TRUE(std::is_sorted(derived->contribution_evidence_refs.begin(), derived->contribution_evidence_refs.end()));

    // Asking to stay private is a valid request with a decision of its own. Nothing is distributed
    // for it.
    auto kept = tresmill_publish_derivative_from_sandbox_config(s.config_path(), Scope::PrivateLocal);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->decision.reason_code, "DERIVATIVE_REMAINS_PRIVATE_LOCAL");
    EXPECT_EQ(kept->decision.status, PS::PrivateLocal);
    EXPECT_FALSE(kept->distribution);

    // A scope that was not granted is no error: the call succeeds and carries a Denied decision.
    // Callers must look at the status and not just at whether a result came back.
    auto organization = tresmill_publish_derivative_from_sandbox_config(s.config_path(), Scope::Organization);
    ASSERT_TRUE(organization);
    EXPECT_EQ(organization->decision.reason_code, "DERIVATIVE_PUBLICATION_SCOPE_NOT_AUTHORIZED");
    EXPECT_EQ(organization->decision.status, PS::Denied);
    // The other five checks all passed, so the denial rests on the scope alone.
    for (VS v : {organization->decision.identity_status, organization->decision.membership_status,
                 organization->decision.admin_boundary_status, organization->decision.dependency_accessibility_status,
                 organization->decision.publication_policy_status})
        EXPECT_EQ(v, VS::Verified);
    EXPECT_FALSE(organization->distribution);
    EXPECT_NE(organization->decision.decision_digest, kept->decision.decision_digest);

    // The derivative can still be published after a denied request, so a denial leaves no lasting
    // mark on it.
    auto team = tresmill_publish_derivative_from_sandbox_config(s.config_path(), Scope::Team);
    ASSERT_TRUE(team) << team.error().message;
    EXPECT_EQ(team->decision.reason_code, "DERIVATIVE_PUBLICATION_AUTHORIZED");
    ASSERT_TRUE(team->distribution);
    EXPECT_EQ(team->distribution->target_ref, "synthetic:target:team");
    EXPECT_EQ(team->projection.publication_status, PS::Published);
    EXPECT_EQ(team->projection.publication_scope, Scope::Team);
    // Compared with the count taken before the private and the organization requests. Growth by
    // exactly one shows that those two added no evidence and that publishing added one reference.
    EXPECT_EQ(team->projection.contribution_evidence_refs.size(), derived->contribution_evidence_refs.size() + 1);

    // Already published: decided again, distributed and credited once.
    auto repeat = tresmill_publish_derivative_from_sandbox_config(s.config_path(), Scope::Team);
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->decision.status, PS::Authorized);
    EXPECT_FALSE(repeat->distribution);
    // The whole projection is unchanged, so the publication status there stays Published while the
    // new decision says Authorized.
    EXPECT_EQ(repeat->projection, team->projection);
}

TEST(PackStoreLifecycle, CreationRefusals) {
    {
        // This sandbox is set up for another user, and its origin is otherwise intact, so the
        // refusal concerns access. The inner block removes it before the next sandbox is made.
        LifecycleSandbox s({"user:someone"});
        EXPECT_EQ(tresmill_create_derivative_from_sandbox_config(s.config_path()).error(),
                  (TresmillError{Code::AcquisitionNotAuthorized,
                                 "derivative origin is not accessible to the admitted actor"}));
    }
    LifecycleSandbox s;
    // A well-formed digest of other content. The configuration still loads, unlike with "sha256:1"
    // above, and the mismatch shows up when the origin is compared with the stored revision.
    s.config.origin.payload_digest = digest_payload("other");
    s.write_config();
    EXPECT_EQ(tresmill_create_derivative_from_sandbox_config(s.config_path()).error(),
              (TresmillError{Code::RevisionIdentityConflict, "derivative origin does not match durable revision truth"}));
    // The projection makes the same comparison on its own and refuses with its own wording, so it
    // does not rely on creation having checked the origin.
    EXPECT_EQ(tresmill_third_lifecycle_projection_from_sandbox_config(s.config_path()).error(),
              (TresmillError{Code::RevisionIdentityConflict, "configured origin does not match durable truth"}));
    // Restores the true origin first, so that the digest is right again and the unknown revision
    // is the one thing wrong.
    s.config.origin = s.origin;
    s.config.origin.revision_id = "revision:missing";
    s.write_config();
    EXPECT_EQ(tresmill_create_derivative_from_sandbox_config(s.config_path()).error(),
              (TresmillError{Code::AssetNotFound, "asset not found: revision:missing"}));
    // Neither of the refused attempts on this sandbox may leave a partly created derivative in the
    // store.
    EXPECT_FALSE(load_store(s.product() / "tresmill")->assets.contains("asset:derivative"));
}

TEST(PackStoreLifecycle, EvidenceFileIsReadStrictly) {
    LifecycleSandbox s;
    // The configuration is loaded once and passed in by value of its fields, so a change to
    // `loaded` below takes effect without writing the file again.
    auto loaded = *load_third_lifecycle_sandbox_config(s.config_path());
    const fs::path file = s.contribution() / "third-lifecycle-evidence.json";
    // A directory at the file's name counts as no evidence file. The answer then falls back to the
    // work-use reference from the configuration.
    fs::create_directory(file);
    EXPECT_EQ(*third_lifecycle_contribution_evidence_refs(loaded), std::vector<std::string>{s.config.work_use_ets_ref});
    fs::remove(file);
    // The shape is right and the list is empty, but the version is v2. An unknown version is
    // refused and not read as if it were v1.
    spit(file, R"({"schema_version":"zantic.tresmill-third-lifecycle-contribution-evidence.v2","evidence_references":[]})");
    EXPECT_EQ(third_lifecycle_contribution_evidence_refs(loaded).error(),
              (TresmillError{Code::StorageUnavailable, "third-lifecycle contribution evidence schema mismatch"}));
    // The version is right but the list is missing. That is an invalid store with its own message,
    // and not an empty list.
    spit(file, R"({"schema_version":"zantic.tresmill-third-lifecycle-contribution-evidence.v1"})");
    EXPECT_EQ(third_lifecycle_contribution_evidence_refs(loaded).error(),
              (TresmillError{Code::StorageUnavailable, "third-lifecycle contribution evidence store invalid"}));
    spit(file, R"({"schema_version":"zantic.tresmill-third-lifecycle-contribution-evidence.v1",)"
               R"("evidence_references":["z","a","z"]})");
    // The configured references join those in the file as one sorted set. The file gives z, a, z
    // and the configuration gives a and the work-use reference, so the repeats fall away and three
    // remain.
    loaded.config.origin_contribution_ets_refs = {"a", s.config.work_use_ets_ref};
    EXPECT_EQ(*third_lifecycle_contribution_evidence_refs(loaded),
              (std::vector<std::string>{"a", s.config.work_use_ets_ref, "z"}));
}

}  // namespace
