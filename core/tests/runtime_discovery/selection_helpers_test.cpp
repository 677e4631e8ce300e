/*
 * Feeds small hand-built inputs to helpers that pick entries out of text lists, relations, record
 * maps and ranked candidates, then checks the size or content of what comes back. The tests share
 * no state, so they can run in any order or alone. The inputs mix matches with near misses, such
 * as another letter case or a trailing space, so that a looser comparison would show up as an
 * extra result. Records inserted out of id order are still expected back in id order.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "headless/execution_knowledge/relations.hpp"
#include "headless/record_selection/record_selection.hpp"
#include "headless/record_selection/store_selection.hpp"

namespace ek = headless::execution_knowledge;
namespace sel = headless::record_selection;

TEST(ExecutionKnowledgeRelations, ContainmentAndSelections) {
    auto pairs = ek::containment_relationships({"pattern:p1", "pack:k1", "index://repo", "method:m1", "pattern:",
                                                "Pattern:x"});
    // An ASSERT, because the lines below index up to pairs[3] and must not run on a shorter
    // result.
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"CAPSULE_CONTAINS_PATTERN", "pattern:p1"}));
    EXPECT_EQ(pairs[1].first, "CAPSULE_CONTAINS_PACK");
    EXPECT_EQ(pairs[2].first, "CAPSULE_CONTAINS_METHOD");
    EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"CAPSULE_CONTAINS_PATTERN", "pattern:"}));

    // "CAPSULE_" alone passes as a capsule relation while "CAPSULE" lacks the underscore, which
    // gives the count of 2. A dependency needs its whole type to match, so the trailing space and
    // the lower case lose "e" and "f" and only "d" is left.
    std::vector<headless::execution_knowledge::ExecutionKnowledgeRelationship> relations = {
        {"CAPSULE_", "a", "E"}, {"CAPSULE_CONTAINS_PACK", "b", "E"}, {"CAPSULE", "c", "E"},
        {"ASSET_DEPENDS_ON", "d", "E"}, {"ASSET_DEPENDS_ON ", "e", "E"}, {"asset_depends_on", "f", "E"}};
    EXPECT_EQ(ek::capsule_relationships(relations).size(), 2u);
    EXPECT_EQ(ek::asset_dependency_targets(relations), std::vector<std::string>{"d"});
    // Both copies of "a" go, not just the first.
    EXPECT_EQ(ek::texts_other_than({"a", "b", "a"}, "a"), std::vector<std::string>{"b"});
    EXPECT_TRUE(ek::containment_relationships({}).empty());
}

TEST(RecordSelection, ExecutionsAndCandidates) {
    using headless::domain::ExecutionState;
    headless::storage::RecordMap<headless::domain::ExecutionProjection> executions;
    // "e5" is inserted first, so the order e2, e5 expected below cannot come from insertion.
    const std::pair<const char*, ExecutionState> states[] = {
        {"e5", ExecutionState::Running}, {"e1", ExecutionState::Reserved}, {"e2", ExecutionState::Starting},
        {"e3", ExecutionState::Exited},  {"e4", ExecutionState::Interrupted}};
    for (const auto& [id, state] : states) {
        headless::domain::ExecutionProjection e;
        e.execution_id.value = id;
        e.state = state;
        executions[id] = e;
    }
    // Reserved does not count as started yet, and Exited and Interrupted no longer count.
    auto running = sel::starting_or_running_executions(executions);
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[0].execution_id.value, "e2");
    EXPECT_EQ(running[1].execution_id.value, "e5");

    // The ids differ on purpose: the score list takes its id from the score ("second"), the
    // alternatives take theirs from the provider ("provider-b"). The first ranked entry is not an
    // alternative to itself.
    std::vector<ziz::integration::IntegratedCandidate> ranked(2);
    ranked[0].score = {"first", 1, 1, 1, 1, 1, 1};
    ranked[1].provider.candidate_id = "provider-b";
    ranked[1].score = {"second", 60000, 60000, 1, 2, 3, 4};
    EXPECT_EQ(sel::integrated_candidate_scores(ranked)[1].candidate_id, "second");
    auto alternatives = sel::alternative_candidate_references(ranked);
    ASSERT_EQ(alternatives.size(), 1u);
    EXPECT_EQ(alternatives[0].candidate_id, "provider-b");
    // 60000 + 60000 + 1 + 2 + 3 + 4 = 120010, a sum that would not fit in 16 bits.
    EXPECT_EQ(alternatives[0].score, 120010u);
    EXPECT_EQ(alternatives[0].selection_reason, "eligible after resolver, policy, authority, and deterministic scoring checks");
    // With a single candidate left there is nothing to offer beside it.
    ranked.pop_back();
    EXPECT_TRUE(sel::alternative_candidate_references(ranked).empty());
}

TEST(RecordSelection, StoreCatalogRevisionsAndGrants) {
    using tresmill::AssetState;
    std::map<std::string, tresmill::RevisionRecord> revisions;
    for (auto [id, asset] : {std::pair{"r1", "a1"}, std::pair{"r3", "a2"}, std::pair{"r2", "a1"}}) {
        auto& r = revisions[id];
        r.revision_id = id;
        r.asset_ref = asset;
        r.payload_digest = std::string("sha256:") + id;
    }
    std::map<std::string, tresmill::AssetRecord> assets;
    auto asset = [&](const char* id, const char* enterprise, const char* domain, AssetState state, const char* rev) {
        auto& a = assets[id];
        a.asset_id = id;
        a.enterprise_ref = enterprise;
        a.tresmill_domain_ref = domain;
        a.state = state;
        a.current_revision_ref = rev;
    };
    asset("a2", "ent", "dom", AssetState::Available, "r3");
    asset("a1", "ent", "dom", AssetState::Available, "r2");
    asset("a3", "ent", "dom", AssetState::Available, "missing");   // current revision gone
    asset("a4", "ent", "dom", AssetState::Archived, "r1");         // not AVAILABLE
    asset("a5", "other", "dom", AssetState::Available, "r1");      // another enterprise
    asset("a6", "ent", "DOM", AssetState::Available, "r1");        // domain compared exactly
    // A reference joins the asset with the digest of its current revision: a1 yields r2, although
    // r1 belongs to it too.
    auto offered = sel::available_domain_asset_references(assets, revisions, "ent", "dom");
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0], (tresmill::GovernedAssetReference{"a1", "r2", "sha256:r2"}));
    EXPECT_EQ(offered[1], (tresmill::GovernedAssetReference{"a2", "r3", "sha256:r3"}));
    EXPECT_TRUE(sel::available_domain_asset_references({}, revisions, "ent", "dom").empty());

    // Here every revision of the asset counts, current or not, and the asset id is matched with
    // its case.
    auto of_a1 = sel::revisions_of_asset(revisions, "a1");
    ASSERT_EQ(of_a1.size(), 2u);
    EXPECT_EQ(of_a1[0].revision_id, "r1");
    EXPECT_EQ(of_a1[1].revision_id, "r2");
    EXPECT_TRUE(sel::revisions_of_asset(revisions, "A1").empty());

    auto grant = [](const char* subject, bool enabled) {
        contribution::AdminGrant g;
        g.subject_id = subject;
        g.enabled = enabled;
        return g;
    };
    std::map<std::string, std::vector<contribution::AdminGrant>> grants = {
        {"g3", {grant("carol", false), grant("carol", true)}},
        {"g1", {grant("alice", true), grant("alice", false)}},  // only the last grant counts
        {"g2", {grant("carol", true)}},
        {"g4", {}},
    };
    // g3 ends enabled and g2 is enabled, so carol appears once for each: the ids are not made
    // unique. g1 ends disabled, and the empty g4 adds nothing.
    EXPECT_EQ(sel::active_grant_user_ids(grants), (std::vector<std::string>{"carol", "carol"}));
}
