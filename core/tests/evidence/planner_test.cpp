// The planner's stages: requirement checks, candidate filtering and ranking,
// plans with their digest identity, evidence and envelopes, and the
// integrated route from candidates to plan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless/util/util.hpp"
#include "planner_support.hpp"
#include "ziz/resolver.hpp"

namespace {

using namespace planner_test;
using ziz::plan::PlannerAuthorityState;

// Drives the planner from its parts to the whole: requirement checks, candidate filters and
// ranking come first, then a single plan with its evidence and envelope, and then the integrated
// call that goes from candidates to a plan in one step. The cases lean on fixture values that are
// accepted as they stand, spoil a field or two, and compare the exact refusal text. Where two
// rules are broken at once, the message returned shows which check runs first, so reordering
// checks breaks these tests even when the same inputs stay refused.
TEST(ZizResolver, RequirementSetChecksInOrder) {
    auto r = requirements();
    // Intent, capabilities and data boundary are spoiled together. Getting the incomplete-set
    // message shows that the boundary check runs later; it does not tell which of the first two
    // raised it.
    r.intent_id = "   ";
    r.capabilities.clear();
    r.data_boundary = "";
    EXPECT_EQ(ziz::validate(r).error().message, "capability requirement set is incomplete");
    r = requirements();
    // The fixture is rebuilt so that jurisdiction is the sole fault. One space must count as
    // blank, just like an empty string.
    r.jurisdiction = " ";
    auto e = ziz::validate(r).error();
    EXPECT_EQ(e.message, "data boundary and jurisdiction are required");
    EXPECT_EQ(e.code, error::VandrErrorCode::InternalFailure);
    EXPECT_EQ(e.origin, error::CORE_ORIGIN);
    EXPECT_FALSE(e.retryable);
}

TEST(ZizResolver, CompatibilityAndFilters) {
    // The flag makes this candidate depend on approval: it is dropped for the plain requirements
    // and kept once authority_approved is set.
    auto gated = component("gated", true);
    auto capital = component("capital");
    // The capitalised spelling is enough to lose the match. This candidate is absent from both
    // results below, so approval does not make up for a capability that does not match.
    capital.capability_ids = {"Text.review"};
    auto pending = component("pending");
    pending.availability = ziz::CandidateAvailability::NotYetValidated;
    const ziz::CandidateSet set{{gated, capital, pending, component("last")}, ziz::CandidateComponent::Provider};
    auto resolved = set.resolve(requirements());
    ASSERT_TRUE(resolved);
    ASSERT_EQ(resolved->size(), 1u);
    EXPECT_EQ(resolved->front().candidate_id, "last");
    // Resolving must leave the set as it was: four candidates go in, one comes out, and the four
    // are still there.
    EXPECT_EQ(set.candidates.size(), 4u);

    auto approved = requirements();
    approved.authority_approved = true;
    auto kept = ziz::PolicyFilter::apply(approved, {component("x"), gated, capital, component("y")});
    ASSERT_TRUE(kept);
    std::vector<std::string> ids;
    for (const auto& c : *kept) ids.push_back(c.candidate_id);
    // Survivors keep their input order, with no sorting by name: x, gated, y.
    EXPECT_EQ(ids, (std::vector<std::string>{"x", "gated", "y"}));

    auto none = ziz::PolicyFilter::apply(requirements(), {gated});
    EXPECT_EQ(none.error().message, "policy excluded every execution candidate");
    EXPECT_EQ(none.error().category, 11);
    // The same lone gated candidate gives a different text through resolve than through the policy
    // filter, so callers that match on messages must know which entry point they used.
    EXPECT_EQ(ziz::CandidateSet{{gated}}.resolve(requirements()).error().message, "no compatible execution candidate");
}

TEST(ZizResolver, RankingIsDeterministic) {
    // An empty score list is a valid input once the weights add up to 100; the weights are judged
    // on their own.
    EXPECT_TRUE(ziz::rank_candidates({100, 0, 0, 0, 0, 0}, {}));
    EXPECT_EQ(ziz::rank_candidates({50, 50, 1, 0, 0, 0}, {}).error().message, "scoring weights must total 100");
    // These two weights add up to 131070, more than 16 bits can hold, and must still be refused as
    // a wrong total.
    EXPECT_FALSE(ziz::rank_candidates({65535, 65535, 0, 0, 0, 0}, {}));
    // Four candidates tie at 5 and are listed out of order. Ties are settled by candidate_id in
    // ascending order, with a prefix before the longer id: a, ab, abc, b. Sorting by score alone
    // would leave their order to the input.
    std::vector<ziz::CandidateScore> scores = {
        {"b", 5, 0, 0, 0, 0, 0}, {"abc", 5, 0, 0, 0, 0, 0}, {"a", 5, 0, 0, 0, 0, 0},
        {"ab", 5, 0, 0, 0, 0, 0}, {"top", 9, 0, 0, 0, 0, 0}};
    auto ranked = ziz::rank_candidates({100, 0, 0, 0, 0, 0}, scores);
    ASSERT_TRUE(ranked);
    std::vector<std::string> ids;
    for (const auto& s : *ranked) ids.push_back(s.candidate_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"top", "a", "ab", "abc", "b"}));
}

TEST(ZizErrorRecord, SanitizingAndDisplay) {
    // Redaction is set off by the key=value form. The bare word token and a password followed by a
    // colon pass unchanged, while a hit replaces the whole message and not just the value.
    EXPECT_EQ(error::sanitize_message("bad TOKEN=abc"), "redacted sensitive diagnostic");
    EXPECT_EQ(error::sanitize_message("the token is missing"), "the token is missing");
    EXPECT_EQ(error::sanitize_message("password: x"), "password: x");
    // The boundary constructor sanitizes its text itself, so the raw credential reaches neither
    // the message field nor to_string.
    auto boundary = error::VandrError::native_boundary("refused credential=abc");
    EXPECT_EQ(boundary.message, "redacted sensitive diagnostic");
    EXPECT_EQ(boundary.redaction_class, 2);
    EXPECT_EQ(boundary.origin, "Native OS/runtime boundary");
    EXPECT_EQ(boundary.to_string(), "\"VANDR_CREDENTIAL_RAW_VALUE_FORBIDDEN\": redacted sensitive diagnostic");
    // The same InternalFailure code came back as not retryable from validate, so retryable cannot
    // be worked out from the code alone.
    EXPECT_TRUE(error::VandrError::make(error::VandrErrorCode::InternalFailure, 6, "x").retryable);
}

TEST(ZizPlanner, PlanIdentityDigestsTheDecision) {
    auto plan = ziz::plan::ExecutionPlanner::create(planner_inputs());
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->capability_set, (std::vector<std::string>{"a", "b"}));
    // The id is a prefix plus the SHA-256 of the deciding fields, joined by | in this fixed order,
    // with the capabilities joined by commas at the end. Changing the order, a separator or the
    // schema text changes the ids of plans that are otherwise equal.
    EXPECT_EQ(plan->execution_plan_id,
              "ziz-plan-" + headless::util::sha256_hex("intent:review|target:1|provider:1|sdk:1|hw:1|worker:1|"
                                                       "runtime:local|policy:1|contract:1|ziz.execution_envelope.v1|a,b"));
    // Cost, alternatives and expected evidence describe a plan without deciding it. They stay out
    // of the digest, so the id holds, while a new contract version changes it.
    auto same = planner_inputs();
    same.estimated_cost = 99;
    same.alternatives = {{"x", 1, "y"}};
    same.expected_evidence = {"other"};
    EXPECT_EQ(ziz::plan::ExecutionPlanner::create(same)->execution_plan_id, plan->execution_plan_id);
    auto changed = planner_inputs();
    changed.contract_version = "contract:2";
    EXPECT_NE(ziz::plan::ExecutionPlanner::create(changed)->execution_plan_id, plan->execution_plan_id);

    auto evidence = ziz::plan::RoutingEvidence::from_plan(*plan);
    EXPECT_EQ(evidence.selected_worker, "worker:1");
    EXPECT_EQ(evidence.selection_score, 120u);
    EXPECT_EQ(evidence.planner_version, "0.1.0");
    auto envelope = ziz::plan::ExecutionEnvelope::from_authorized_plan(*plan);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->execution_plan_id, plan->execution_plan_id);
    EXPECT_TRUE(envelope->execution_identity.starts_with("ziz-envelope-"));
    auto other = *plan;
    // Just the plan id differs here, which shows that the envelope's identity is derived from it.
    other.execution_plan_id = "ziz-plan-other";
    EXPECT_NE(ziz::plan::ExecutionEnvelope::from_authorized_plan(other)->execution_identity,
              envelope->execution_identity);
    other.authority_state = PlannerAuthorityState::ApprovalRequired;
    EXPECT_EQ(ziz::plan::ExecutionEnvelope::from_authorized_plan(other).error().message,
              "execution envelope requires an authorized candidate plan");
}

TEST(ZizPlanner, RefusalsInOrder) {
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing; their auto&
        // parameter is fixed to PlannerInputs when they convert.
        void (*edit)(ziz::plan::PlannerInputs&);
        const char* message;
    };
    const Case cases[] = {
        {"blank worker before rejected authority",
         [](auto& in) {
             in.selected_worker.candidate_id = " ";
             in.authority_state = PlannerAuthorityState::Rejected;
         },
         "execution plan has a missing required field"},
        {"rejected before missing evidence",
         [](auto& in) {
             in.authority_state = PlannerAuthorityState::Rejected;
             in.expected_evidence.clear();
         },
         "execution plan cannot be created from rejected authority"},
        {"no evidence", [](auto& in) { in.expected_evidence.clear(); }, "execution plan must declare expected evidence"},
        {"ipc schema", [](auto& in) { in.schema_version = "ziz.ipc.v1"; }, "execution plan schema version is unsupported"},
    };
    for (const auto& c : cases) {
        // Fresh inputs for each row keep one row's edit from causing the next row's refusal.
        auto in = planner_inputs();
        c.edit(in);
        auto plan = ziz::plan::ExecutionPlanner::create(in);
        ASSERT_FALSE(plan) << c.name;
        EXPECT_EQ(plan.error().message, c.message) << c.name;
    }
}

TEST(ZizIntegrated, PreparesTheBestRouteWithRankedAlternatives) {
    auto in = integrated_input();
    // Built with 100, d and e would compete with the winner b if they were admitted. One fails on
    // hardware authority, the other because its score names a different candidate.
    auto bad = candidate("d", 100);
    bad.hardware.authority_required = true;
    auto unbound = candidate("e", 100);
    unbound.score.candidate_id = "other";
    in.candidates.push_back(bad);
    in.candidates.push_back(unbound);
    auto route = ziz::integration::IntegratedZizCore::prepare(in);
    ASSERT_TRUE(route) << route.error().message;
    EXPECT_EQ(route->plan.selected_target_id, "b");
    ASSERT_EQ(route->plan.alternatives.size(), 2u);
    EXPECT_EQ(route->plan.alternatives[0].candidate_id, "provider:c");
    EXPECT_EQ(route->plan.alternatives[1].candidate_id, "provider:a");
    // The total is the plain sum of six parts, 170. The 10u makes the sum unsigned, to match the
    // score it is compared with.
    EXPECT_EQ(route->plan.selected_provider.score, 10u + 10 + 90 + 40 + 10 + 10);
    EXPECT_EQ(route->plan.estimated_risk, 60);
    ASSERT_EQ(route->plan.rejected_candidates.size(), 2u);
    EXPECT_EQ(route->plan.rejected_candidates[0].rejection_reason, "hw:d compatibility or authority rejected");
    EXPECT_EQ(route->plan.rejected_candidates[1].rejection_reason, "target identity or score binding is invalid");
    // Without an authorized state the route still carries a full plan but no envelope. Changing
    // the state alone, further down, makes the envelope appear, bound to that plan's id.
    EXPECT_FALSE(route->envelope);
    EXPECT_EQ(route->planning_status, ziz::integration::PlanningStatus::PreparedForPersistence);

    in.authority_state = PlannerAuthorityState::AuthorizedCandidate;
    route = ziz::integration::IntegratedZizCore::prepare(in);
    ASSERT_TRUE(route && route->envelope);
    EXPECT_EQ(route->envelope->execution_plan_id, route->plan.execution_plan_id);
}

TEST(ZizIntegrated, Refusals) {
    auto in = integrated_input();
    in.compatibility.sync_protocol_version = "";
    auto e = ziz::integration::IntegratedZizCore::prepare(in).error();
    EXPECT_EQ(e.message, "runtime compatibility blocks plan eligibility");
    EXPECT_EQ(e.code, error::VandrErrorCode::RuntimeIncompatible);

    in = integrated_input();
    // With no score bound to its own candidate, nothing is left to choose from, and the call fails
    // instead of returning an empty plan.
    for (auto& c : in.candidates) c.score.candidate_id = "mismatch";
    EXPECT_EQ(ziz::integration::IntegratedZizCore::prepare(in).error().message, "NO_VALID_EXECUTION_ROUTE");

    in = integrated_input();
    in.authority_state = PlannerAuthorityState::Rejected;
    EXPECT_EQ(ziz::integration::IntegratedZizCore::prepare(in).error().message,
              "execution plan cannot be created from rejected authority");

    in = integrated_input();
    // Equal ids are not merged: one entry is selected and the other stays as an alternative. Both
    // report the same score although they were built with 10 and 90.
    in.candidates = {candidate("same", 10), candidate("same", 90)};
    auto twice = ziz::integration::IntegratedZizCore::prepare(in);
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->plan.alternatives.size(), 1u);
    EXPECT_EQ(twice->plan.selected_provider.score, twice->plan.alternatives[0].score);

    auto risky = candidate("r", 10);
    // A reliability of 250 must leave the risk at 0, neither negative nor wrapped round.
    risky.score.reliability = 250;
    in.candidates = {risky};
    EXPECT_EQ(ziz::integration::IntegratedZizCore::prepare(in)->plan.estimated_risk, 0);
}

}  // namespace
