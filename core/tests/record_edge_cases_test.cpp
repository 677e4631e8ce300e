// Presence, null and range rules of the work records, one table across families.
#include <gtest/gtest.h>

#include <functional>

#include "domain_fixtures.hpp"
#include "record_test_support.hpp"
#include "ziz/integration/records.hpp"

namespace {

using namespace headless::domain;
namespace rs = headless::runtime_selection;

// The record's written object with one member replaced (or removed when `value` is empty).
template <class T>
std::string edited(const T& record, std::string_view key, std::string_view value) {
    json::Value v = json::to_value(record).value();
    if (value.empty()) v.as_object().erase(key);
    else v.as_object().insert_or_assign(std::string(key), test_support::parse_or_die(value));
    return v.to_compact();
}

template <class T>
std::function<std::string()> edit(T record, std::string key, std::string value) {
    return [record = std::move(record), key = std::move(key), value = std::move(value)] {
        return test_support::value_error<T>(edited(record, key, value));
    };
}

struct Case {
    const char* name;
    std::function<std::string()> read;
    std::string expected;
};

TEST(RecordEdgeCases, PresenceNullAndRange) {
    const auto snap = fixtures::snapshot();
    const auto& exec = snap.executions.begin()->second;
    const auto& intent = snap.intents.begin()->second;
    const auto& comp = *snap.works.begin()->second.semantic_intent->pack_domain_resolution->effective_composition;
    const auto& pack = snap.user_packs.begin()->second;
    const auto& entry = snap.user_pack_index.begin()->second;
    const auto& lineage = snap.reuse_lineages.begin()->second;
    const auto& distillation = snap.distillations.begin()->second;
    const auto ref = rs::TypedRuntimeReference{"r", rs::RuntimeClass::AiModelRuntime, "p", "res", "b", "l", {}, "1",
                                               rs::CandidateFreshness::Stale};
    const auto constraint = snap.local_plans.begin()->second.source_review->runtime_selection;
    const auto evaluation = rs::RuntimeEligibilityEvaluation{ref, true, "OK", 4294967295u};
    const Case cases[] = {
        // Pack reference and composition.
        {"pack ref source_registry null", edit(comp.main_pack, "source_registry", "null"),
         "invalid type: null, expected a string"},
        {"pack ref numeric revision", edit(comp.main_pack, "pack_revision", "3"), "invalid type: integer `3`, expected a string"},
        {"composition without main_pack", edit(comp, "main_pack", ""), "missing field `main_pack`"},
        {"composition main_pack null", edit(comp, "main_pack", "null"), "invalid type: null, expected struct PackReference"},
        {"composition effective_packs null", edit(comp, "effective_packs", "null"), "invalid type: null, expected a sequence"},
        {"composition effective_packs absent", edit(comp, "effective_packs", ""), "<ok>"},
        {"composition count too large", edit(comp, "manual_component_selection_count", "4294967296"),
         "invalid value: integer `4294967296`, expected u32"},
        {"evidence requirement without ids", edit(comp.evidence_requirements.front(), "expectation_ids", ""), "<ok>"},
        // User pack, index entry, lineage, distillation.
        {"index sequence negative", edit(entry, "indexed_sequence", "-1"), "invalid value: integer `-1`, expected u64"},
        {"index sequence float", edit(entry, "indexed_sequence", "2.0"), "invalid type: floating point `2.0`, expected u64"},
        {"index state unnamed", edit(entry, "tresmill_state", "\"ACTIVE\""),
         "unknown variant `ACTIVE`, expected one of `CANDIDATE`, `STAGED`, `VALIDATED`, `ELIGIBLE`, `REGISTERED`, "
         "`AVAILABLE`, `ARCHIVED`, `QUARANTINED`, `RETIRED`, `PAYLOAD_DELETED`, `FAILED`"},
        {"index capability object", edit(entry, "capability_requirements", "[{}]"), "invalid type: map, expected a string"},
        {"user pack superseded null", edit(pack, "superseded_by", "null"), "<ok>"},
        {"user pack counter missing", edit(pack, "failed_reuse_count", ""), "missing field `failed_reuse_count`"},
        {"user pack flag string", edit(pack, "vendor_ownership", "\"false\""),
         "invalid type: string \"false\", expected a boolean"},
        {"lineage base pack null", edit(lineage, "base_pack_ref", "null"),
         "invalid type: null, expected struct RevisionedExecutionIntelligenceRef"},
        {"distillation repository null", edit(distillation, "repository_scope", "null"), "<ok>"},
        {"distillation candidates null", edit(distillation, "knowledge_candidates", "null"),
         "invalid type: null, expected a sequence"},
        {"distillation portability", edit(distillation, "portability", "\"BOUND\""),
         "unknown variant `BOUND`, expected one of `PORTABLE`, `WORKSPACE_BOUND`, `REPOSITORY_BOUND`, "
         "`ENTERPRISE_BOUND`, `ENVIRONMENT_BOUND`, `RUNTIME_BOUND`, `NON_PORTABLE`"},
        // Runtime selection records.
        {"runtime ref without capabilities", edit(ref, "capabilities", ""), "missing field `capabilities`"},
        {"runtime ref numeric endpoint revision", edit(ref, "endpoint_revision", "3"),
         "invalid type: integer `3`, expected a string"},
        {"constraint work revision negative", edit(constraint, "work_revision", "-1"),
         "invalid value: integer `-1`, expected u64"},
        {"constraint work revision float", edit(constraint, "work_revision", "2.0"),
         "invalid type: floating point `2.0`, expected u64"},
        {"evaluation runtime ref null", edit(evaluation, "runtime_ref", "null"),
         "invalid type: null, expected struct TypedRuntimeReference"},
        {"evaluation priority too large", edit(evaluation, "deterministic_priority", "4294967296"),
         "invalid value: integer `4294967296`, expected u32"},
        {"evaluation unknown member", edit(evaluation, "note", "{}"), "<ok>"},
        // Intent record paths and defaults.
        {"intent managed path number", edit(intent, "managed_executable_path", "1"),
         "invalid type: integer `1`, expected path string"},
        {"intent input materials null", edit(intent, "input_materials", "null"), "invalid type: null, expected a sequence"},
        {"intent product requirement absent", edit(intent, "product_asset_requirement", ""), "<ok>"},
        // Execution projection.
        {"execution evidence references null", edit(exec, "evidence_references", "null"),
         "invalid type: null, expected a sequence"},
        {"execution reuse decision string", edit(exec, "reuse_decision", "\"x\""),
         "invalid type: string \"x\", expected struct ReuseDecisionRecord"},
        {"execution exit code float", edit(exec, "exit_code", "1.5"), "invalid type: floating point `1.5`, expected i32"},
        // Evidence record.
        {"evidence payload null", edit(snap.evidence.begin()->second, "payload", "null"), "<ok>"},
        {"evidence payload missing", edit(snap.evidence.begin()->second, "payload", ""), "missing field `payload`"},
        // Planner records.
        {"integrated candidate extra key",
         [] {
             return test_support::value_error<ziz::integration::IntegratedCandidate>(
                 R"({"target_id":"t","provider":["p",[],[],[],"AVAILABLE",false],"sdk_api":["s",[],[],[],"UNSUPPORTED",true],)"
                 R"("hardware":["h",["gpu"],[],[],"NOT_YET_VALIDATED",false],"worker":["w",[],["eu"],["de"],"AVAILABLE",false],)"
                 R"("score":["c",1,2,3,4,5,6],"note":1})");
         },
         "<ok>"},
        {"fallback policy ceiling too large",
         [] {
             return test_support::value_error<ziz::FallbackPolicy>(
                 R"({"retry_ceiling":256,"authority_recheck_required_for_fallback":true})");
         },
         "invalid value: integer `256`, expected u8"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.name;
}

}  // namespace
