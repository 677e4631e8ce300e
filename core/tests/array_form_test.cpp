// Array forms: declared defaults may stand anywhere, but an array may stop
// short only where every remaining field has a default.
#include <gtest/gtest.h>

#include <functional>

#include "domain_fixtures.hpp"
#include "record_test_support.hpp"

namespace {

using namespace headless::domain;

// Reads the record's array form cut to `n` elements (or padded with nulls).
template <class T>
std::string read_cut(const T& full, std::size_t n) {
    json::Value arr = test_support::array_form<T>(json::to_value(full).value());
    auto& a = arr.as_array();
    while (a.size() < n) a.emplace_back();
    a.resize(n);
    auto r = json::from_value<T>(std::move(arr));
    return r ? std::string("<ok>") : r.error().message;
}

struct CutCase {
    const char* record;
    std::size_t length;
    std::string expected;
    std::function<std::string(std::size_t)> read;
};

template <class T>
std::function<std::string(std::size_t)> reader(T full) {
    return [full = std::move(full)](std::size_t n) { return read_cut(full, n); };
}

TEST(ArrayForm, ShortArraysStopAtTheFirstFieldWithoutDefault) {
    const auto snapshot = fixtures::snapshot();
    const auto receipt = fixtures::receipt();
    const auto execution = snapshot.executions.begin()->second;
    const auto composition = *snapshot.works.begin()->second.semantic_intent->pack_domain_resolution->effective_composition;
    auto len = [](std::string_view rec, std::size_t n, std::size_t count) {
        return "invalid length " + std::to_string(n) + ", expected struct " + std::string(rec) + " with " +
               std::to_string(count) + " elements";
    };
    const CutCase cases[] = {
        {"ReceiptRecord", 34, "<ok>", reader(receipt)},
        {"ReceiptRecord", 33, len("ReceiptRecord", 33, 34), reader(receipt)},
        {"ReceiptRecord", 15, len("ReceiptRecord", 20, 34), reader(receipt)},
        {"ReceiptRecord", 21, len("ReceiptRecord", 21, 34), reader(receipt)},
        {"ReceiptRecord", 25, len("ReceiptRecord", 32, 34), reader(receipt)},
        {"ReceiptRecord", 0, len("ReceiptRecord", 0, 34), reader(receipt)},
        {"ReceiptRecord", 35, "invalid length 35, expected fewer elements in array", reader(receipt)},
        {"ExecutionProjection", 14, len("ExecutionProjection", 31, 34), reader(execution)},
        {"ExecutionProjection", 30, len("ExecutionProjection", 31, 34), reader(execution)},
        {"ExecutionProjection", 33, len("ExecutionProjection", 33, 34), reader(execution)},
        {"CanonicalSnapshot", 11, len("CanonicalSnapshot", 12, 27), reader(snapshot)},
        {"CanonicalSnapshot", 13, "<ok>", reader(snapshot)},
        {"EffectiveComposition", 7, len("EffectiveComposition", 14, 24), reader(composition)},
        {"EffectiveCompositionComponent", 8, len("EffectiveCompositionComponent", 9, 10),
         reader(composition.components.front())},
        {"EffectiveEvidenceRequirement", 3, len("EffectiveEvidenceRequirement", 4, 5),
         reader(composition.evidence_requirements.front())},
        {"CanonicalExecutablePackPayload", 6, len("CanonicalExecutablePackPayload", 8, 18), reader(fixtures::payload())},
        {"PackOutputContract", 2, "<ok>", reader(fixtures::payload().output_contract)},
        {"PackReference", 3, "<ok>", reader(composition.main_pack)},
        {"PackWorkspaceBinding", 0, "invalid length 0, expected struct PackWorkspaceBinding with 1 element",
         reader(PackWorkspaceBinding{"w"})},
        {"CanonicalSemanticIntentCandidate", 8, "<ok>", reader(*fixtures::work().semantic_intent)},
        {"CanonicalSemanticIntentCandidate", 7, len("CanonicalSemanticIntentCandidate", 7, 13),
         reader(*fixtures::work().semantic_intent)},
        {"ClosureRecord", 5, len("ClosureRecord", 6, 8), reader(fixtures::closure())},
        {"WorkProjection", 17, len("WorkProjection", 18, 20), reader(fixtures::work())},
        {"WorkProjection", 5, len("WorkProjection", 5, 20), reader(fixtures::work())},
        {"IntentRecord", 10, len("IntentRecord", 10, 24), reader(snapshot.intents.begin()->second)},
        {"IntentRecord", 16, len("IntentRecord", 23, 24), reader(snapshot.intents.begin()->second)},
        {"LocalWorkPlan", 21, "<ok>", reader(snapshot.local_plans.begin()->second)},
        {"LocalWorkPlan", 20, len("LocalWorkPlan", 20, 22), reader(snapshot.local_plans.begin()->second)},
        {"RuntimeNeutralExecutionPlan", 21, "<ok>", reader(*execution.runtime_neutral_execution_plan)},
        {"ExecutionIntelligenceConsumptionRecord", 16, "<ok>",
         reader(*execution.execution_intelligence_consumption_record)},
        {"ExecutionIntelligenceConsumptionRecord", 12, len("ExecutionIntelligenceConsumptionRecord", 12, 18),
         reader(*execution.execution_intelligence_consumption_record)},
        {"AgentRuntimePin", 14, len("AgentRuntimePin", 14, 15), reader(snapshot.runtime_pins.begin()->second)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.length), c.expected) << c.record << " cut to " << c.length;
}

TEST(ArrayForm, NullElementsOfOptionalFields) {
    auto receipt = test_support::array_form<ReceiptRecord>(json::to_value(fixtures::receipt()).value());
    receipt.as_array()[20] = json::Value();  // approval_state
    receipt.as_array()[29] = json::Value();  // runtime_binding_revision
    auto r = json::from_value<ReceiptRecord>(receipt);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_FALSE(r->approval_state.has_value());
    receipt.as_array()[13] = json::Value();  // work_revision
    EXPECT_EQ(json::from_value<ReceiptRecord>(receipt).error().message, "invalid type: null, expected u64");
}

}  // namespace
