// Array forms: declared defaults may stand anywhere, but an array may stop
// short only where every remaining field has a default.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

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
std::string read_error(json::Value v) {
    auto r = json::from_value<T>(std::move(v));
    return r ? std::string("<ok>") : r.error().message;
}

template <class T>
std::function<std::string(std::size_t)> reader(T full) {
    return [full = std::move(full)](std::size_t n) { return read_cut(full, n); };
}

TEST(ArrayForm, ShortArraysStopAtTheFirstFieldWithoutDefault) {
    const auto snapshot = fixtures::snapshot();
    const auto receipt = fixtures::receipt();
    const auto execution = snapshot.executions.begin()->second;
    const auto distillation = snapshot.distillations.begin()->second;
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
        {"ExecutionProjection", 13, len("ExecutionProjection", 13, 34), reader(execution)},
        {"ExecutionProjection", 20, len("ExecutionProjection", 31, 34), reader(execution)},
        {"ExecutionProjection", 0, len("ExecutionProjection", 0, 34), reader(execution)},
        {"ExecutionProjection", 34, "<ok>", reader(execution)},
        {"ExecutionProjection", 35, "invalid length 35, expected fewer elements in array", reader(execution)},
        {"ValidatedWorkDistillation", 34, "<ok>", reader(distillation)},
        {"ValidatedWorkDistillation", 33, len("ValidatedWorkDistillation", 33, 34), reader(distillation)},
        {"ValidatedWorkDistillation", 16, len("ValidatedWorkDistillation", 16, 34), reader(distillation)},
        {"ValidatedWorkDistillation", 0, len("ValidatedWorkDistillation", 0, 34), reader(distillation)},
        {"ValidatedWorkDistillation", 35, "invalid length 35, expected fewer elements in array", reader(distillation)},
        {"DistilledKnowledgeCandidate", 13, len("DistilledKnowledgeCandidate", 13, 14),
         reader(distillation.knowledge_candidates.front())},
        {"ValidatedReuseLineage", 15, len("ValidatedReuseLineage", 15, 16), reader(snapshot.reuse_lineages.begin()->second)},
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

// Null elements of the distillation's and execution's array forms, nested
// references in array form, and repeated members of a text.
TEST(ArrayForm, DistillationAndExecutionElements) {
    const auto snapshot = fixtures::snapshot();
    const json::Value distillation = json::to_value(snapshot.distillations.begin()->second).value();
    const json::Value execution = json::to_value(snapshot.executions.begin()->second).value();

    // repository_scope null in the array form: absent, written back as null.
    json::Value arr = test_support::array_form<ValidatedWorkDistillation>(distillation);
    arr.as_array()[16] = json::Value();
    auto d = json::from_value<ValidatedWorkDistillation>(arr);
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    EXPECT_FALSE(d->repository_scope.has_value());
    EXPECT_TRUE(json::to_value(*d).value().get("repository_scope")->is_null());
    EXPECT_EQ(json::from_value<ValidatedWorkDistillation>(json::to_value(*d).value()).value().distillation_id,
              d->distillation_id);

    // A lineage reference as a two-element array reads like its object.
    json::Value by_array = distillation;
    by_array.as_object().insert_or_assign("pack_lineage", test_support::parse_or_die(R"(["pack-9","4"])"));
    auto lineage = json::from_value<ValidatedWorkDistillation>(by_array);
    ASSERT_TRUE(lineage.has_value()) << lineage.error().to_string();
    EXPECT_EQ(lineage->pack_lineage.canonical_id, "pack-9");
    EXPECT_EQ(lineage->pack_lineage.revision, "4");

    // A member named twice in a text keeps its later value once parsed.
    std::string twice = distillation.to_compact();
    twice.insert(1, R"("distillation_id":"first",)");
    EXPECT_EQ(json::from_value<ValidatedWorkDistillation>(test_support::parse_or_die(twice)).value().distillation_id,
              distillation.get("distillation_id")->as_string());

    struct Case { const char* name; std::string (*read)(json::Value); json::Value input; std::string expected; };
    const auto dist = &read_error<ValidatedWorkDistillation>;
    const auto exec = &read_error<ExecutionProjection>;
    auto element = [](json::Value a, std::size_t i, std::string_view v) {
        a.as_array()[i] = test_support::parse_or_die(v);
        return a;
    };
    auto member = [](json::Value o, std::string_view k, std::string_view v) {
        if (v.empty()) o.as_object().erase(k);
        else o.as_object().insert_or_assign(std::string(k), test_support::parse_or_die(v));
        return o;
    };
    const json::Value exec_arr = test_support::array_form<ExecutionProjection>(execution);
    const Case cases[] = {
        {"distillation null", dist, json::Value(), "invalid type: null, expected struct ValidatedWorkDistillation"},
        {"distillation number", dist, json::Value(3), "invalid type: integer `3`, expected struct ValidatedWorkDistillation"},
        {"distillation without claim_ceiling", dist, member(distillation, "claim_ceiling", ""), "missing field `claim_ceiling`"},
        {"distillation without schema and authority", dist,
         member(member(distillation, "schema_version", ""), "authority_state", ""), "missing field `schema_version`"},
        {"distillation without repository_scope", dist, member(distillation, "repository_scope", ""), "<ok>"},
        {"distillation empty reusable elements", dist, member(distillation, "reusable_elements", "[]"), "<ok>"},
        {"distillation portability lower case", dist, member(distillation, "portability", R"("portable")"),
         "unknown variant `portable`, expected one of `PORTABLE`, `WORKSPACE_BOUND`, `REPOSITORY_BOUND`, "
         "`ENTERPRISE_BOUND`, `ENVIRONMENT_BOUND`, `RUNTIME_BOUND`, `NON_PORTABLE`"},
        {"distillation workspace scope null element", dist, element(arr, 15, "null"),
         "invalid type: null, expected a string"},
        {"execution null process id element", exec, element(element(exec_arr, 7, "null"), 33, "null"), "<ok>"},
        {"execution null exit code element", exec, element(exec_arr, 9, "null"), "<ok>"},
        {"execution null executor call element", exec, element(exec_arr, 15, "null"),
         "invalid type: null, expected struct ExecutorCallLedger"},
        {"execution null validation element", exec, element(exec_arr, 12, "null"),
         "invalid type: unit value, expected string or map"},
        {"execution null", exec, json::Value(), "invalid type: null, expected struct ExecutionProjection"},
        {"execution created_at before work_id", exec,
         member(member(execution, "work_id", "1"), "created_at", "true"),
         "invalid type: boolean `true`, expected a string"},
        {"execution without created_at and id", exec, member(member(execution, "execution_id", ""), "created_at", ""),
         "missing field `execution_id`"},
        {"execution process id too large", exec, member(execution, "process_id", "4294967296"),
         "invalid value: integer `4294967296`, expected u32"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.name;
}

}  // namespace
