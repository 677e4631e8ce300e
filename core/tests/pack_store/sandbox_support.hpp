// A synthetic durable test sandbox on disk: source and local stores, the
// evidence ledger, a canonical control plane and a contribution root, the
// configuration files that name them, and helpers that publish governed
// envelopes into a store the way a publisher would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../domain_fixtures.hpp"
#include "headless/executable_pack/executable_pack.hpp"
#include "headless/reuse/user_pack_index.hpp"
#include "headless/service/control_plane.hpp"
#include "pack_store_support.hpp"
#include "tresmill/download_batch.hpp"
#include "tresmill/envelope.hpp"
#include "tresmill/lifecycle.hpp"
#include "tresmill/sandbox.hpp"

namespace pack_store_test {

// Stores, requests, envelopes and configurations all take their domain from here, which keeps
// their references in agreement. The values are given by position, so their order has to follow
// the fields of TresmillDomain.
inline TresmillDomain synthetic_domain() {
    return {"synthetic:domain:packs", "synthetic:enterprise:acme", "appliance-domain:1", "storage-domain:1",
            "namespace:packs",        "policy:1",                  "entitlement-policy:1", "storage-policy:1",
            "retention-policy:1"};
}

// Builds a first revision, sequence 1, whose digest fits its content. The acquirers are the
// subjects named as allowed to acquire it; the owner is not added to them.
inline GovernedTransferEnvelope envelope(std::string asset_id, std::string content,
                                         std::vector<std::string> acquirers,
                                         std::vector<GovernedAssetReference> dependencies = {},
                                         std::string content_type = "text/plain",
                                         std::string owner = "synthetic:subject:owner") {
    GovernedTransferEnvelope e;
    e.schema_version = std::string(ENVELOPE_SCHEMA);
    e.asset_id = std::move(asset_id);
    e.revision_sequence = 1;
    e.owner_subject_ref = std::move(owner);
    e.owner_enterprise_ref = synthetic_domain().enterprise_ref;
    e.acquisition_subject_refs = std::move(acquirers);
    e.content_type = std::move(content_type);
    e.content_bytes.assign(content.begin(), content.end());
    // content is copied into content_bytes and not moved, because the digest is still to be taken
    // from it here.
    e.content_digest = digest_payload(content);
    e.dependencies = std::move(dependencies);
    return e;
}

// A user pack whose pack id is the asset id it travels under.
inline std::string user_pack_text(const std::string& pack_id) {
    // The order matters: both pack ids are set before the payload digest is taken, and the digest
    // of the whole pack comes last, once the state and the references have their final values. A
    // change made after either digest would leave it out of step with the pack.
    auto p = fixtures::user_pack();
    p.pack_id = pack_id;
    p.payload.pack_id = pack_id;
    p.payload.pack_digest = *headless::executable_pack::payload_digest(p.payload);
    p.tresmill_state = AssetState::Available;
    p.index_ref.reset();
    p.tresmill_ref.reset();
    p.digest = *headless::reuse::user_pack_content_digest(p);
    return *json::to_compact(p);
}

// Who publishes into a sandbox store: the appliance, entitlement and
// snapshot the sandbox's own operations use, with the right to register.
struct Publisher {
    // Also the ending of the synthetic references below: "download-sandbox" gives
    // "synthetic:appliance:download-sandbox", for example.
    std::string scope;  // "download-sandbox" or "third-lifecycle"
    std::string subject;
    std::string authority;
    std::string entitlement;

    // Starts from the general test snapshot and replaces the identity fields. Any scope other than
    // "download-sandbox" gets the number 3, so a new kind of sandbox needs a look at this choice.
    AuthoritySnapshot snapshot() const {
        AuthoritySnapshot s = pack_store_test::snapshot(scope == "download-sandbox" ? 2 : 3);
        s.enterprise_mapping_ref = "synthetic:enterprise-mapping:" + scope;
        s.appliance_instance_ref = "synthetic:appliance:" + scope;
        s.appliance_membership_ref = "synthetic:membership:" + scope;
        s.subject_ref = subject;
        s.subject_authentication_ref = "synthetic:authentication:publisher";
        s.authority_ref = authority;
        s.entitlement_ref = entitlement;
        // Replaces the granted operations rather than adding to them, so a publisher has these
        // three and no others.
        s.granted_operations = {TresmillOperation::RegisterAsset, TresmillOperation::AuthorizeDistribution,
                                TresmillOperation::DistributeAsset};
        return s;
    }

    // Mirrors snapshot(): mapping, appliance, membership, subject, authentication, authority and
    // entitlement are the same values in both. Change one here and it has to change there too,
    // since the request is admitted by a store opened with that snapshot.
    OperationRequest request_for(const std::string& key, TresmillOperation op) const {
        OperationRequest r = pack_store_test::request(key, op);
        r.enterprise_ref = synthetic_domain().enterprise_ref;
        r.enterprise_mapping_ref = "synthetic:enterprise-mapping:" + scope;
        r.appliance_instance_ref = "synthetic:appliance:" + scope;
        r.appliance_membership_ref = "synthetic:membership:" + scope;
        r.actor_ref = subject;
        r.authentication_ref = "synthetic:authentication:publisher";
        r.authority_ref = authority;
        r.entitlement_ref = entitlement;
        return r;
    }

    // Publishes the envelope as a new asset; answers its reference.
    GovernedAssetReference publish(const fs::path& product_root, const fs::path& ets_root,
                                   const GovernedTransferEnvelope& e, const std::string& work = "work:publish",
                                   const std::string& asset_class = "PACK") const {
        auto store = LocalTresmillStore::open(product_root, ets_root, synthetic_domain(), snapshot());
        EXPECT_TRUE(store) << store.error().message;
        // The key is made from the asset id, "publish:asset:a" for asset:a, so publishing the same
        // asset id a second time would repeat the key.
        OperationRequest r = request_for("publish:" + e.asset_id, TresmillOperation::RegisterAsset);
        // The decision is recorded in the ledger before admission, because the request has to
        // carry its reference. It names the same appliance and entitlement as the request.
        r.ets_ref = record_decision(ets_root, e.asset_id, work, TresmillOperation::RegisterAsset, {},
                                    r.appliance_instance_ref, entitlement);
        auto admitted = admit_operation(*store, r);
        EXPECT_TRUE(admitted) << admitted.error().message;
        // The store's payload is the encoded envelope, not the bare content. Its digest therefore
        // differs from the content_digest inside the envelope.
        const std::string bytes = *encode_governed_envelope(e);
        AssetSubmission sub;
        sub.asset_id = e.asset_id;
        sub.work_ref = work;
        sub.originating_artifact_ref = "artifact:" + e.asset_id;
        sub.asset_class = asset_class;
        sub.payload.assign(bytes.begin(), bytes.end());
        sub.payload_digest = digest_payload(bytes);
        auto receipt = publish_asset_revision(*store, *admitted, sub, PublicationCheckpoint::None,
                                              TresmillOperation::RegisterAsset);
        EXPECT_TRUE(receipt) << receipt.error().message;
        // Revision id and digest are taken from the receipt, so callers hold what the store
        // recorded.
        return {e.asset_id, receipt->revision_id, receipt->payload_digest};
    }
};

struct DownloadSandbox {
    // Everything the sandbox owns lies in the "sandbox" folder one level below, which leaves
    // tmp.path() itself free for files a test wants outside it.
    TempDir tmp;
    fs::path sandbox() const { return tmp.path() / "sandbox"; }
    fs::path remote() const { return sandbox() / "remote"; }
    fs::path local() const { return sandbox() / "local"; }
    fs::path ets() const { return sandbox() / "ets"; }
    fs::path control_plane() const { return sandbox() / "control-plane"; }
    fs::path config_path() const { return sandbox() / "download.json"; }
    TresmillDownloadSandboxConfig config;
    // The same subject as config.subject_ref, so one identity both publishes to the source store
    // and downloads from it.
    Publisher publisher{"download-sandbox", "synthetic:subject:downloader", "synthetic:authority:tresmill-download",
                        "synthetic:entitlement:tresmill-download"};

    DownloadSandbox() {
        // Closed to others whatever the umask, as the stores keep their folders.
        for (const auto& d : {remote(), local(), ets(), control_plane()}) {
            fs::create_directories(d);
            // replace sets the mode to exactly 0700, where adding permissions would keep bits that
            // the umask let through. The folders must exist first.
            fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
        }
        config.schema_version = std::string(DOWNLOAD_SANDBOX_SCHEMA);
        config.environment_class = std::string(SANDBOX_ENVIRONMENT_CLASS);
        config.sandbox_root = sandbox();
        config.remote_product_state_root = remote();
        config.local_product_state_root = local();
        config.ets_product_state_root = ets();
        config.canonical_control_plane_state_root = control_plane();
        config.canonical_instance_id = "synthetic:instance:canonical";
        config.subject_ref = "synthetic:subject:downloader";
        config.domain = synthetic_domain();
        // The snapshot is made from the configuration in memory, as the file is not written yet.
        // The fields above have to be filled in before this.
        const auto snap = download_sandbox_authority_snapshot({config, config_path()});
        for (const auto& root : {remote(), local()})
            EXPECT_TRUE(LocalTresmillStore::open(root, ets(), config.domain, snap));
        // The control plane is opened at the root that the configuration names as canonical, so it
        // has been opened once before a test uses the sandbox.
        auto cp = headless::service::ControlPlane::open(headless::domain::ControlPlaneConfig::isolated(control_plane()));
        EXPECT_TRUE(cp) << cp.error().to_string();
        write_config();
    }
    // A test that changes config has to call this again, since the commands and open() read the
    // file and not this member.
    void write_config() const { spit(config_path(), *json::to_pretty(config)); }

    // Publishes to the source store and leaves the local one alone, so the revision still has to
    // be downloaded.
    GovernedAssetReference publish(const GovernedTransferEnvelope& e, const std::string& asset_class = "PACK") const {
        return publisher.publish(remote(), ets(), e, "work:publish", asset_class);
    }

    // What a test needs to call the batch code directly, without the page commands: both stores,
    // with sa the admission made on source and la the one made on local.
    struct Opened {
        LoadedDownloadSandboxConfig loaded;
        LocalTresmillStore source;
        LocalTresmillStore local;
        OperationAdmission sa;
        OperationAdmission la;
    };
    // Reads the configuration back from disk, so the loader is exercised too. One snapshot serves
    // both stores, while each gets an admission of its own, kept apart by the names "batch-source"
    // and "batch-local".
    Opened open() const {
        auto loaded = load_download_sandbox_config(config_path());
        EXPECT_TRUE(loaded) << loaded.error().message;
        const auto snap = download_sandbox_authority_snapshot(*loaded);
        auto source = LocalTresmillStore::open(remote(), ets(), config.domain, snap);
        auto local_store = LocalTresmillStore::open(local(), ets(), config.domain, snap);
        auto sa = download_sandbox_operation(*source, *loaded, "batch-source");
        auto la = download_sandbox_operation(*local_store, *loaded, "batch-local");
        EXPECT_TRUE(sa && la);
        return {std::move(*loaded), std::move(*source), std::move(*local_store), std::move(*sa), std::move(*la)};
    }
};

// product_root is the folder above "tresmill". A store without an event file yet counts as one
// without events, not as an error.
inline std::vector<std::string> event_lines(const fs::path& product_root) {
    std::vector<std::string> out;
    const fs::path p = product_root / "tresmill" / "events.jsonl";
    if (!fs::exists(p)) return out;
    for (const auto& line : store_test::lines_of(slurp(p))) out.push_back(line);
    return out;
}

// Searches the text of each line instead of parsing it, which relies on the events being written
// without a space after the colon. The closing quote is part of the pattern, so a kind "A" does
// not count an event "AB".
inline std::size_t count_events(const fs::path& product_root, std::string_view kind) {
    std::size_t n = 0;
    for (const auto& line : event_lines(product_root))
        if (line.find("\"event\":\"" + std::string(kind) + "\"") != std::string::npos) ++n;
    return n;
}

}  // namespace pack_store_test

namespace pack_store_test {

// The author makes the derivative and is the configuration's subject; the originator owns the
// origin and is credited for its use.
inline constexpr const char* AUTHOR = "user:author";
inline constexpr const char* ORIGINATOR = "user:originator";

// Records the contribution event of `actor` using `origin` in `work`.
inline std::string record_work_use(const fs::path& ets_root, const GovernedAssetReference& origin,
                                   const std::string& work, const std::string& actor = AUTHOR,
                                   const std::string& credited = ORIGINATOR, const std::string& status = "COMPLETED") {
    contribution::ContributionEvent e;
    e.schema_version = std::string(contribution::EVENT_SCHEMA);
    // Takes 8 characters of the revision id from index 16, so an id shorter than 16 makes substr
    // throw. The status is part of the id, so one origin can have an event per status; work and
    // actor are not, so calls differing only in those share an id.
    e.semantic_event_id = "synthetic:event:used:" + origin.revision_id.substr(16, 8) + status;
    e.kind = ContributionEventKind::UsedInWork;
    e.actor_user_id = actor;
    e.credited_user_id = credited;
    e.organization_id = synthetic_domain().enterprise_ref;
    e.asset_id = origin.asset_id;
    e.asset_revision = origin.revision_id;
    e.work_id = work;
    // The status has to be the name of an enumerator, since the result is dereferenced without a
    // check.
    e.action_status = *json::enum_from_name<contribution::ContributionActionStatus>(status);
    e.occurred_at = 120;
    auto id = record_contribution_event(ets_root, e);
    EXPECT_TRUE(id) << id.error().message;
    // A failure marks the test as failed and answers an empty reference, so the caller carries on.
    return id ? *id : std::string();
}

struct LifecycleSandbox {
    TempDir tmp;
    fs::path sandbox() const { return tmp.path() / "sandbox"; }
    fs::path product() const { return sandbox() / "product"; }
    fs::path ets() const { return sandbox() / "ets"; }
    fs::path contribution() const { return sandbox() / "contribution"; }
    fs::path config_path() const { return sandbox() / "third-lifecycle.json"; }
    Publisher publisher{"third-lifecycle", "synthetic:subject:publisher", "synthetic:authority:tresmill-third-lifecycle",
                        "synthetic:entitlement:tresmill-third-lifecycle"};
    TresmillThirdLifecycleSandboxConfig config;
    GovernedAssetReference origin;

    // Reads the derivative's asset id and the work from config, so both have to be set before the
    // first call.
    std::string decision(TresmillOperation op) const {
        return record_decision(ets(), config.derivative_asset_id, config.work_ref, op, {},
                               "synthetic:appliance:third-lifecycle", "synthetic:entitlement:tresmill-third-lifecycle");
    }

    // Builds the state just before a derivative is made: the origin is published, its use in a
    // work is recorded and the decisions are in the ledger. The derivative itself is not created.
    // Passing other acquirers gives an origin that does not name the author.
    explicit LifecycleSandbox(std::vector<std::string> origin_acquirers = {AUTHOR}) {
        // The contribution folder is created but nothing is put into it here.
        for (const auto& d : {product(), ets(), contribution()}) fs::create_directories(d);
        // Published first, because the configuration and the record of its use both need the
        // revision id that this returns. Its work, "work:origin", is kept apart from "work:use",
        // in which the author uses it.
        origin = publisher.publish(product(), ets(),
                                   envelope("asset:origin", "origin pack", std::move(origin_acquirers), {}, "text/plain",
                                            ORIGINATOR),
                                   "work:origin");
        const std::string content = "derived pack";
        config.schema_version = std::string(THIRD_LIFECYCLE_SANDBOX_SCHEMA);
        config.environment_class = std::string(SANDBOX_ENVIRONMENT_CLASS);
        config.sandbox_root = sandbox();
        config.product_state_root = product();
        config.ets_product_state_root = ets();
        config.contribution_product_state_root = contribution();
        config.subject_ref = AUTHOR;
        config.origin = origin;
        config.derivative_asset_id = "asset:derivative";
        config.derivative_content_type = "text/plain";
        config.derivative_content_bytes.assign(content.begin(), content.end());
        config.derivative_content_digest = digest_payload(content);
        config.work_ref = "work:use";
        // Needs work_ref from the line above, and credits the originator by default, the same user
        // who owns the origin.
        config.work_use_ets_ref = record_work_use(ets(), origin, config.work_ref);
        // Derivation, authorization and distribution each get a decision of their own, as each is
        // a separate operation. They are recorded for the derivative's asset id before that asset
        // exists.
        config.derivation_ets_ref = decision(TresmillOperation::CreateDerivative);
        config.publication_authorization_ets_ref = decision(TresmillOperation::AuthorizeDistribution);
        config.publication_distribution_ets_ref = decision(TresmillOperation::DistributeAsset);
        config.contribution_admin_subject_ref = "synthetic:admin";
        config.contribution_policy_id = "policy:contribution";
        config.contribution_policy_revision = 2;
        config.domain = synthetic_domain();
        // Comes last, so that the file holds the ledger references gathered above.
        write_config();
    }
    void write_config() const { spit(config_path(), *json::to_pretty(config)); }
};

}  // namespace pack_store_test
