// Presence, null and range rules of the work records, one table across families.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "customer_access/client_config.hpp"
#include "domain_fixtures.hpp"
#include "headless/product_asset/correlation.hpp"
#include "record_test_support.hpp"
#include "remote_admin/records.hpp"
#include "vede/r1/records.hpp"
#include "ziz/integration/records.hpp"

namespace {

using namespace headless::domain;
namespace rs = headless::runtime_selection;

// Binds one record and one change to it in a callable that yields the outcome of reading the
// changed record back. T is deduced from the argument, so the record is always read as the type it
// was written from. The value is JSON text, so "null" writes a null and "\"ACTIVE\"" a string,
// while an empty text takes the member out: removing `main_pack` has to give "missing field
// `main_pack`", and setting it to null a type error instead.
template <class T>
std::function<std::string()> edit(T record, std::string key, std::string value) {
    // The callable owns its record, key and text, so it stays valid after the arguments are gone.
    // Nothing is written or parsed here; that happens when the table's loop calls it, which puts a
    // failure under that case's name.
    return [record = std::move(record), key = std::move(key), value = std::move(value)] {
        // The change is made to the record's written text, not to the C++ object. That is what
        // lets a case hold a value the typed field could not, such as a string in a boolean.
        return test_support::value_error<T>(test_support::edited(record, key, value));
    };
}

// One row of a table: how to get a reading's outcome, and what it must be. The rows are filled by
// position, so the order of the three fields matters to every table below.
struct EdgeCase {
    // Printed only when the row fails, and then the one thing that tells which row it was, since
    // the loops share a single EXPECT_EQ.
    const char* name;
    // Takes no arguments, so rows of quite different record types fit one table; the type is
    // hidden inside the callable.
    std::function<std::string()> read;
    // Either "<ok>" or the whole error message. The comparison is exact, so a reworded message
    // fails the row even where the input is still refused.
    std::string expected;
};

// Pins how the readers sort bad input into kinds. A JSON value of the wrong kind is an "invalid
// type", and 2.0 counts as one for an integer field although it is whole. An integer that does not
// fit is an "invalid value": -1 for u64, or 4294967296 for u32, one past the largest 4294967295. A
// member that is absent gives "missing field" unless the record lets it be left out.
TEST(RecordEdgeCases, PresenceNullAndRange) {
    // The references below point into this snapshot, so it has to stay a named local for the whole
    // test. Each begin() also relies on the fixture holding at least one entry in that map.
    const auto snap = fixtures::snapshot();
    const auto& exec = snap.executions.begin()->second;
    const auto& intent = snap.intents.begin()->second;
    // Reaches the composition through the first work's semantic intent and its pack resolution, so
    // the fixture must have each of these set. The table also takes the front of its evidence
    // requirements, which therefore must not be empty.
    const auto& comp = *snap.works.begin()->second.semantic_intent->pack_domain_resolution->effective_composition;
    const auto& pack = snap.user_packs.begin()->second;
    const auto& entry = snap.user_pack_index.begin()->second;
    const auto& lineage = snap.reuse_lineages.begin()->second;
    const auto& distillation = snap.distillations.begin()->second;
    // Built by position, so the values have to follow the declaration order of the record's
    // fields. The evaluation below embeds this same reference.
    const auto ref = rs::TypedRuntimeReference{"r", rs::RuntimeClass::AiModelRuntime, "p", "res", "b", "l", {}, "1",
                                               rs::CandidateFreshness::Stale};
    // Copied out of the first local plan, which must carry a source review for this to be
    // reachable.
    const auto constraint = snap.local_plans.begin()->second.source_review->runtime_selection;
    // 4294967295 is the largest u32. The unknown-member row reads this record back unchanged apart
    // from the extra key and expects "<ok>", so the limit itself must be accepted, while the row
    // that writes 4294967296 must be refused.
    const auto evaluation = rs::RuntimeEligibilityEvaluation{ref, true, "OK", 4294967295u};
    // Null and absent are tested apart because the records treat them differently.
    // `effective_packs` may be left out but not be null; `superseded_by` and `repository_scope`
    // may be null; an evidence `payload` may be null but must be present. Changing a field between
    // defaulted, nullable and required therefore shows up in a different row for each.
    const EdgeCase cases[] = {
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
             // Read from literal text, as there is no fixture record to edit. The adjacent raw
             // strings join into one JSON document before parsing. Each nested part is given as an
             // array, its fields taken by position, and the outer object has an extra `note`; both
             // have to be accepted.
             return test_support::value_error<ziz::integration::IntegratedCandidate>(
                 R"({"target_id":"t","provider":["p",[],[],[],"AVAILABLE",false],"sdk_api":["s",[],[],[],"UNSUPPORTED",true],)"
                 R"("hardware":["h",["gpu"],[],[],"NOT_YET_VALIDATED",false],"worker":["w",[],["eu"],["de"],"AVAILABLE",false],)"
                 R"("score":["c",1,2,3,4,5,6],"note":1})");
         },
         "<ok>"},
        {"fallback policy ceiling too large",
         [] {
             // 256 is one more than a u8 can hold. It is still an integer, so the refusal is for
             // its value and not for its type.
             return test_support::value_error<ziz::FallbackPolicy>(
                 R"({"retry_ceiling":256,"authority_recheck_required_for_fallback":true})");
         },
         "invalid value: integer `256`, expected u8"},
    };
    // The readings happen here, one row at a time. EXPECT rather than ASSERT lets the remaining
    // rows run after a mismatch, so one run shows every row that differs.
    for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.name;
}

// The rules each record states about key order, presence, null and strict
// members, applied to realistic records taken from the golden snapshot.
json::Value golden_member(std::initializer_list<std::string_view> path) {
    // The snapshot is read and parsed once, on the first call, and shared by the later ones. It is
    // const, so no case can alter what another case sees.
    static const json::Value golden = [] {
        // Opened in binary mode so that the bytes reach the parser without newline translation.
        // The std::string around the macro makes the + a string concatenation and not an addition
        // of two character arrays.
        std::ifstream in(std::string(VANDR_SOURCE_DIR) + "/core/tests/fixtures/canonical-state.json", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return test_support::parse_or_die(s.str());
    }();
    // The walk moves a pointer through the shared document and copies nothing on the way; only the
    // member it ends on is copied, at the return. For {"works", "work-1", "semantic_intent"} it
    // steps from the root to the works, to that work, to its intent.
    const json::Value* cur = &golden;
    // Each step reads through the pointer the step before left, so every key ahead of the last has
    // to exist in the snapshot.
    for (auto key : path) cur = cur->get(key);
    // A last key that is absent comes back as a null value. The result is a copy, which the
    // callers are free to keep and change.
    return cur ? *cur : json::Value();
}

// Changes are "key" or "outer/inner" with a JSON text, or an empty text to remove the member.
template <class T>
std::function<std::string()> after(json::Value record, std::vector<std::pair<std::string, std::string>> changes) {
    // Nothing in the arguments names the record type, since the record arrives as plain JSON, so
    // callers have to spell out T. As with the typed helper above, the callable owns what it needs
    // and does its work only when called.
    return [record = std::move(record), changes = std::move(changes)] {
        // The changes go into a fresh copy, because the captured record is const inside the
        // lambda. Calling the function twice thus gives the same answer twice.
        json::Value v = record;
        // The changes are applied in the order listed, and all of them before anything is read.
        // This is how a row can put two faults in one record and check which of them is reported.
        for (const auto& [path, text] : changes) {
            json::Value* target = &v;
            // A view into the captured path, which outlives this loop, so shortening it below
            // copies no text.
            std::string_view key = path;
            // Splits at the first slash only, so a change reaches one level down and no further.
            // "final_report/closure_disposition" makes the member `final_report` the target and
            // leaves `closure_disposition` as the key.
            if (auto slash = key.find('/'); slash != std::string_view::npos) {
                // The outer member has to exist and be an object, because the change is written
                // into it. The lookup must come before the key is cut down on the next line, as it
                // needs the part in front of the slash.
                target = v.as_object().find(key.substr(0, slash));
                key = key.substr(slash + 1);
            }
            // Emptiness is tested on the JSON text, not on a value: an empty text removes the
            // member, while the two characters "" in quotes would set it to an empty string.
            if (text.empty()) target->as_object().erase(key);
            else target->as_object().insert_or_assign(std::string(key), test_support::parse_or_die(text));
        }
        // The changed record is written out and read again from text, so a row exercises the same
        // reading path as the helper that edits typed records.
        return test_support::value_error<T>(v.to_compact());
    };
}

// Many rows carry two faults to fix which one is reported. Among wrong values it is the key that
// sorts first: with `work_id` 1 and `deep_link` 2 the error names `2`. A wrong value also goes
// before a missing member, as with `state` 5 and no `schema_version`. Among missing members it is
// not the sorted order that decides: without `intent_id` and `created_at`, the error names
// `intent_id`. Reordering a record's fields can therefore change the messages expected here.
TEST(RecordEdgeCases, KeyOrderStrictnessAndDefaults) {
    namespace inv = headless::service::invocation;
    namespace pa = headless::product_asset;
    using headless::runtime_pin::AgentRuntimePin;
    // Strict: an unknown key is refused. It also carries the u64 limits: 18446744073709551615, the
    // largest, is accepted, and 1.0 is refused as a floating point number.
    const auto invocation = golden_member({"local_phases", "phase-1", "invocation"});
    // Here `delegate` may be left out, while `plan_ref` must not be null.
    const auto local = golden_member({"local_invocations", "inv-1"});
    // The plan's source review is read as a record of its own. It refuses unknown keys, yet
    // `user_pack_selection` may be absent.
    const auto review_plan = golden_member({"local_plans", "plan-1", "source_review"});
    const auto staged = golden_member({"staged_inputs", "staged-1"});
    // One row gives both works the same id and still expects "<ok>": reading checks the shape of
    // the lineage and does not compare its members with each other.
    const auto lineage = golden_member({"reuse_lineages", "work-2"});
    // The first candidate is copied out of the list before the temporary holding the list goes
    // away. The distillation must have at least one candidate for this to work.
    const auto candidate = golden_member({"distillations", "distillation-1", "knowledge_candidates"}).as_array().front();
    // The slash changes reach into this record's `final_report`, `ets` and `tresmill`, so the
    // golden asset has to hold all three as objects. Unlike the strict records, it accepts an
    // extra key inside `ets`, and it also takes `ets` as a plain array of its values.
    const auto asset = golden_member({"product_assets", "asset-1"});
    // State names are matched with their case, so "pinned" is refused where "PINNED" is listed.
    // The scope and the approval evidence reference may both be left out.
    const auto pin = golden_member({"runtime_pins", "agent-1"});
    const auto work = golden_member({"works", "work-1"});
    // Nullability is per field: `workspace_id` may be null and `raw_intent_digest` may not.
    const auto semantic = golden_member({"works", "work-1", "semantic_intent"});
    const auto binding = golden_member({"works", "work-1", "execution_intelligence"});
    // Used twice: edited as an object of its own, and turned into an array for the receipt row
    // that checks the positional form of a nested record.
    const auto runtime_ref = golden_member({"works", "work-1", "runtime_binding_decision", "actual_runtime_ref"});
    // Its `state` is expected as "string or map", so a number there fails with a wording that
    // differs from that of the plain text fields.
    const auto intent = golden_member({"intents", "intent-1"});
    const auto execution = golden_member({"executions", "exec-1"});
    const auto payload = golden_member({"executions", "exec-1", "executable_pack_payload"});
    const auto composition = golden_member({"executions", "exec-1", "execution_intelligence_composition"});
    // Strict at each nested level tried below, not just at the top: an extra key in its scope,
    // constraint, runtime reference, evidence requirement or expected output is refused with that
    // part's own list of names. The array form of `scope` is still accepted.
    const auto envelope = golden_member({"executions", "exec-1", "agent_handoff"});
    const auto review = golden_member({"executions", "exec-1", "review"});
    // The row with two faults pairs a negative `settled_calls` with a text in `authorized_calls`.
    // The second is reported, as its key sorts first, although the change is listed last.
    const auto ledger = golden_member({"executions", "exec-1", "executor_call"});
    const auto decision = golden_member({"reuse_decisions", "work-1"});
    const auto admission = golden_member({"admissions", "adm-1"});
    // Only `decided_at` may be missing without an error among the members removed here; `state` is
    // required.
    const auto approval = golden_member({"approvals", "approval-1"});
    const auto acceptance = golden_member({"closures", "closure-2", "human_acceptance"});
    const auto receipt = golden_member({"receipts", "receipt-1"});
    // Also used after the table, where its payload is replaced to check how nested members are
    // written.
    const auto evidence = golden_member({"evidence", "evidence-1"});
    const auto distillation = golden_member({"distillations", "distillation-1"});
    // The slash change removes `failure_policy` from the nested payload, and the message names
    // just the inner field, without the path to it. `superseded_by` is accepted as a two-element
    // array in place of an object.
    const auto pack = golden_member({"user_packs", "user-pack-1"});
    // Written by hand rather than taken from the golden snapshot. Its capability ids are unsorted
    // and hold "b" twice; the row without `availability` still gets as far as the missing field,
    // so reading does not object to the repetition.
    const json::Value resolver = test_support::parse_or_die(
        R"({"candidate_id":"c","capability_ids":["b","a","b"],"data_boundaries":[],"jurisdictions":["EU"],)"
        R"("availability":"AVAILABLE","authority_required":false})");

    // For strict records the message for an unknown key lists every accepted name, so adding,
    // renaming or reordering a field of such a record means changing the text here. A list of two
    // is worded "expected `a` or `b`", a longer one "expected one of". Lenient records, such as
    // the work projection, read an unknown `note` as "<ok>". The u16 limit is covered by 65536,
    // one past the largest 65535.
    const EdgeCase cases[] = {
        // Headless invocation and local records: strict, nullable keys present.
        {"invocation origin before requested_at", after<inv::HeadlessInvocation>(invocation, {{"requested_at", "\"1\""}, {"origin", "1"}}),
         "invalid type: integer `1`, expected a string"},
        {"invocation missing request_id and origin", after<inv::HeadlessInvocation>(invocation, {{"request_id", ""}, {"origin", ""}}),
         "missing field `request_id`"},
        {"invocation revision float", after<inv::HeadlessInvocation>(invocation, {{"expected_revision", "1.0"}}),
         "invalid type: floating point `1.0`, expected u64"},
        {"invocation revision largest", after<inv::HeadlessInvocation>(invocation, {{"expected_revision", "18446744073709551615"}}), "<ok>"},
        {"local invocation plan_ref null", after<inv::LocalInvocationRecord>(local, {{"plan_ref", "null"}}),
         "invalid type: null, expected a string"},
        {"local invocation without delegate", after<inv::LocalInvocationRecord>(local, {{"delegate", ""}}), "<ok>"},
        {"review plan without receipts", after<inv::LocalReviewPlanBinding>(review_plan, {{"staging_receipt_refs", ""}}),
         "missing field `staging_receipt_refs`"},
        {"review plan selection null", after<inv::LocalReviewPlanBinding>(review_plan, {{"runtime_selection", "null"}}),
         "invalid type: null, expected struct RuntimeSelectionConstraint"},
        {"review plan receipt number", after<inv::LocalReviewPlanBinding>(review_plan, {{"staging_receipt_refs", R"(["a",1])"}}),
         "invalid type: integer `1`, expected a string"},
        {"review plan without pack selection, longest wait",
         after<inv::LocalReviewPlanBinding>(review_plan, {{"user_pack_selection", ""}, {"response_wait_ms", "18446744073709551615"}}), "<ok>"},
        {"staged receipt extra key", after<headless::input_staging::StagedInputMaterialReceipt>(staged, {{"note", "1"}}),
         "unknown field `note`, expected one of `schema_version`, `receipt_id`, `staging_set`, `principal`, `session`, "
         "`operation_id`, `material`, `content_digest`"},
        // Lineage and knowledge candidate.
        {"lineage without capsule", after<ValidatedReuseLineage>(lineage, {{"capsule_ref", ""}}), "missing field `capsule_ref`"},
        {"lineage without id and digest", after<ValidatedReuseLineage>(lineage, {{"lineage_id", ""}, {"lineage_digest", ""}}),
         "missing field `lineage_id`"},
        {"lineage same works", after<ValidatedReuseLineage>(lineage, {{"work_1_id", "\"w\""}, {"work_2_id", "\"w\""}}), "<ok>"},
        {"candidate empty lists", after<DistilledKnowledgeCandidate>(candidate, {{"lineage_refs", "[]"}, {"evidence_refs", "[]"}}), "<ok>"},
        {"candidate without evidence", after<DistilledKnowledgeCandidate>(candidate, {{"evidence_refs", ""}}),
         "missing field `evidence_refs`"},
        {"candidate numeric revision", after<DistilledKnowledgeCandidate>(candidate, {{"revision", "2"}}),
         "invalid type: integer `2`, expected a string"},
        {"candidate id before object type",
         after<DistilledKnowledgeCandidate>(candidate, {{"candidate_id", "4"}, {"object_type", "\"NOPE\""}, {"note", "{}"}}),
         "invalid type: integer `4`, expected a string"},
        // Product asset correlation.
        {"asset actual runtime as record", after<pa::ProductAssetCorrelationRecord>(asset, {{"actual_runtime_ref", "{}"}}),
         "invalid type: map, expected a string"},
        {"asset ets as array", after<pa::ProductAssetCorrelationRecord>(asset, {{"ets", R"(["r","c","x","L"])"}}), "<ok>"},
        {"asset without artifact and report",
         after<pa::ProductAssetCorrelationRecord>(asset, {{"artifact", ""}, {"final_report", ""}}), "missing field `artifact`"},
        {"asset without tresmill", after<pa::ProductAssetCorrelationRecord>(asset, {{"tresmill", ""}}), "missing field `tresmill`"},
        {"asset without requested runtime", after<pa::ProductAssetCorrelationRecord>(asset, {{"requested_runtime_ref", ""}}), "<ok>"},
        {"report claim as text", after<pa::ProductAssetCorrelationRecord>(asset, {{"final_report/human_final_authority_claimed", "\"true\""}}),
         "invalid type: string \"true\", expected a boolean"},
        {"report claim as number", after<pa::ProductAssetCorrelationRecord>(asset, {{"final_report/human_final_authority_claimed", "1"}}),
         "invalid type: integer `1`, expected a boolean"},
        {"report without disposition and claim",
         after<pa::ProductAssetCorrelationRecord>(
             asset, {{"final_report/closure_disposition", ""}, {"final_report/human_final_authority_claimed", ""}}),
         "missing field `closure_disposition`"},
        {"ets extra key", after<pa::ProductAssetCorrelationRecord>(asset, {{"ets/fifth", "5"}}), "<ok>"},
        {"ets without legitimacy", after<pa::ProductAssetCorrelationRecord>(asset, {{"ets/legitimacy", ""}}),
         "missing field `legitimacy`"},
        {"tresmill state any text", after<pa::ProductAssetCorrelationRecord>(asset, {{"tresmill/state", "\"anything\""}}), "<ok>"},
        // Planner records.
        {"resolver capabilities as text", after<ziz::ResolverCandidate>(resolver, {{"capability_ids", "\"a\""}}),
         "invalid type: string \"a\", expected a sequence"},
        {"resolver capability number", after<ziz::ResolverCandidate>(resolver, {{"capability_ids", "[1]"}}),
         "invalid type: integer `1`, expected a string"},
        {"resolver without availability and authority",
         after<ziz::ResolverCandidate>(resolver, {{"availability", ""}, {"authority_required", ""}}), "missing field `availability`"},
        {"resolver without capabilities and jurisdictions",
         after<ziz::ResolverCandidate>(resolver, {{"capability_ids", ""}, {"jurisdictions", ""}}), "missing field `capability_ids`"},
        {"weights too large",
         [] { return test_support::value_error<ziz::ScoringWeights>(
                  R"({"cost":65536,"latency":0,"quality":0,"reliability":0,"availability":0,"evidence":0})"); },
         "invalid value: integer `65536`, expected u16"},
        {"rejected candidate extra key",
         [] { return test_support::value_error<ziz::plan::RejectedCandidate>(R"({"candidate_id":"c","rejection_reason":"r","note":1})"); }, "<ok>"},
        // Runtime references and pins.
        {"runtime ref without provider and freshness",
         after<headless::runtime_selection::TypedRuntimeReference>(runtime_ref, {{"provider_id", ""}, {"freshness", ""}}),
         "missing field `provider_id`"},
        {"runtime ref empty capabilities, extra array",
         after<headless::runtime_selection::TypedRuntimeReference>(runtime_ref, {{"capabilities", "[]"}, {"x", "[1]"}}), "<ok>"},
        {"pin lower-case state", after<AgentRuntimePin>(pin, {{"binding_state", "\"pinned\""}}),
         "unknown variant `pinned`, expected one of `PINNED`, `ACTIVE`, `UPDATED`, `RELEASED`, `REVOKED`"},
        {"pin without binding state", after<AgentRuntimePin>(pin, {{"binding_state", ""}}), "missing field `binding_state`"},
        {"pin revision fraction", after<AgentRuntimePin>(pin, {{"revision", "1.5"}}), "invalid type: floating point `1.5`, expected u64"},
        {"pin without defaulted keys", after<AgentRuntimePin>(pin, {{"authority_scope", ""}, {"approval_evidence_reference", ""}}), "<ok>"},
        // Semantic intent and execution intelligence.
        {"semantic constraints before polarity", after<CanonicalSemanticIntentCandidate>(semantic, {{"constraints", "\"x\""}, {"polarity", "1"}}),
         "invalid type: string \"x\", expected a sequence"},
        {"semantic digest null", after<CanonicalSemanticIntentCandidate>(semantic, {{"raw_intent_digest", "null"}}),
         "invalid type: null, expected a string"},
        {"semantic workspace null", after<CanonicalSemanticIntentCandidate>(semantic, {{"workspace_id", "null"}}), "<ok>"},
        {"semantic revision as text", after<CanonicalSemanticIntentCandidate>(semantic, {{"workspace_revision", "\"3\""}}),
         "invalid type: string \"3\", expected u64"},
        {"semantic without polarity and interpreter",
         after<CanonicalSemanticIntentCandidate>(semantic, {{"polarity", ""}, {"interpreter_revision", ""}}), "missing field `polarity`"},
        {"semantic constraints missing", after<CanonicalSemanticIntentCandidate>(semantic, {{"constraints", ""}}),
         "missing field `constraints`"},
        {"binding assets as map", after<ExecutionIntelligenceBinding>(binding, {{"assets", "{}"}}), "invalid type: map, expected a sequence"},
        {"binding without assets", after<ExecutionIntelligenceBinding>(binding, {{"assets", "[]"}}), "<ok>"},
        {"composition without digest and assets",
         after<ExecutionIntelligenceRuntimeComposition>(composition, {{"runtime_request_digest", ""}, {"assets", ""}}),
         "missing field `runtime_request_digest`"},
        // Intent and work.
        {"intent actor before working directory", after<IntentRecord>(intent, {{"actor_id", "1"}, {"working_directory", "2"}}),
         "invalid type: integer `1`, expected a string"},
        {"intent state number before absent schema", after<IntentRecord>(intent, {{"schema_version", ""}, {"state", "5"}}),
         "invalid type: integer `5`, expected string or map"},
        {"intent without id and created", after<IntentRecord>(intent, {{"intent_id", ""}, {"created_at", ""}}), "missing field `intent_id`"},
        {"intent capabilities null", after<IntentRecord>(intent, {{"requested_capabilities", "null"}}),
         "invalid type: null, expected a sequence"},
        {"work unknown member", after<WorkProjection>(work, {{"note", "[]"}}), "<ok>"},
        // Pack payload.
        {"payload without failure policy", after<CanonicalExecutablePackPayload>(payload, {{"failure_policy", ""}}),
         "missing field `failure_policy`"},
        {"payload pattern null", after<CanonicalExecutablePackPayload>(payload, {{"pattern_ref", "null"}}),
         "invalid type: null, expected struct RevisionedExecutionIntelligenceRef"},
        {"payload without bindings", after<CanonicalExecutablePackPayload>(payload, {{"domain_bindings", ""}, {"workspace_bindings", ""}}), "<ok>"},
        // Reuse decision.
        {"decision fallback as number", after<ReuseDecisionRecord>(decision, {{"fallback_used", "0"}}),
         "invalid type: integer `0`, expected a boolean"},
        {"decision reasons number", after<ReuseDecisionRecord>(decision, {{"rejection_reasons", "[1]"}}),
         "invalid type: integer `1`, expected a string"},
        {"decision candidates null", after<ReuseDecisionRecord>(decision, {{"candidate_set", "null"}}),
         "invalid type: null, expected a sequence"},
        {"decision without work and digest", after<ReuseDecisionRecord>(decision, {{"work_id", ""}, {"decision_digest", ""}}),
         "missing field `work_id`"},
        {"decision without fallback", after<ReuseDecisionRecord>(decision, {{"fallback_used", ""}}), "missing field `fallback_used`"},
        // Admission and approval.
        {"admission reason null", after<AdmissionRecord>(admission, {{"reason_code", "null"}}), "invalid type: null, expected a string"},
        {"admission empty", [] { return test_support::value_error<AdmissionRecord>("{}"); }, "missing field `admission_id`"},
        {"approval without state and link", after<ApprovalProjection>(approval, {{"state", ""}, {"deep_link", ""}}), "missing field `state`"},
        {"approval link before work", after<ApprovalProjection>(approval, {{"work_id", "1"}, {"deep_link", "2"}}),
         "invalid type: integer `2`, expected a string"},
        {"approval without decided_at", after<ApprovalProjection>(approval, {{"decided_at", ""}}), "<ok>"},
        // Acceptance, review, call ledger.
        {"acceptance reference null", after<HumanAcceptanceRecord>(acceptance, {{"authority_reference", "null"}}),
         "invalid type: null, expected a string"},
        {"acceptance without decision and reason", after<HumanAcceptanceRecord>(acceptance, {{"decision", ""}, {"reason", ""}}),
         "missing field `decision`"},
        {"review claim as text", after<ExecutorReviewRecord>(review, {{"human_final_acceptance_claimed", "\"true\""}}),
         "invalid type: string \"true\", expected a boolean"},
        {"review without claim", after<ExecutorReviewRecord>(review, {{"human_final_acceptance_claimed", ""}}),
         "missing field `human_final_acceptance_claimed`"},
        {"ledger without reserved and settled", after<ExecutorCallLedger>(ledger, {{"reserved_calls", ""}, {"settled_calls", ""}}),
         "missing field `reserved_calls`"},
        {"ledger authorized before settled", after<ExecutorCallLedger>(ledger, {{"settled_calls", "-1"}, {"authorized_calls", "\"3\""}}),
         "invalid type: string \"3\", expected u32"},
        {"ledger failure code null", after<ExecutorCallLedger>(ledger, {{"failure_code", "null"}}), "<ok>"},
        // Hand-off envelope: strict in every part.
        {"envelope scope null", after<AgentHandoffEnvelope>(envelope, {{"scope", "null"}}),
         "invalid type: null, expected struct AgentHandoffScope"},
        {"envelope scope third key", after<AgentHandoffEnvelope>(envelope, {{"scope/note", "1"}}),
         "unknown field `note`, expected `summary` or `scope_digest`"},
        {"envelope scope as array", after<AgentHandoffEnvelope>(envelope, {{"scope", R"(["s","d"])"}}), "<ok>"},
        {"envelope direct execution text",
         after<AgentHandoffEnvelope>(envelope, {{"execution_constraint/direct_execution_allowed", "\"no\""}}),
         "invalid type: string \"no\", expected a boolean"},
        {"invocation extra key", after<inv::HeadlessInvocation>(invocation, {{"zz", "null"}}),
         "unknown field `zz`, expected one of `schema_version`, `request_id`, `correlation_id`, `principal`, `delegate`, "
         "`origin`, `session`, `operation_id`, `expected_revision`, `authority_ref`, `idempotency_key`, `requested_at`, "
         "`plan_ref`"},
        {"review plan extra key", after<inv::LocalReviewPlanBinding>(review_plan, {{"zz", "[]"}}),
         "unknown field `zz`, expected one of `staging_receipt_refs`, `runtime_selection`, `user_pack_selection`, "
         "`executor_binding`, `response_wait_ms`, `work_id`, `intent_id`"},
        {"envelope extra key", after<AgentHandoffEnvelope>(envelope, {{"zz", "{}"}}),
         "unknown field `zz`, expected one of `schema_version`, `work_id`, `intent_reference`, `scope`, "
         "`execution_constraint`, `runtime_reference`, `authority_reference`, `allowed_action`, `expected_output`, "
         "`evidence_requirement`, `packet_digest`"},
        {"constraint extra key", after<AgentHandoffEnvelope>(envelope, {{"execution_constraint/zz", "1"}}),
         "unknown field `zz`, expected one of `admission_id`, `runtime_binding_id`, `execution_id`, `correlation_id`, "
         "`direct_execution_allowed`, `human_transfer_required`"},
        {"runtime reference extra key", after<AgentHandoffEnvelope>(envelope, {{"runtime_reference/zz", "1"}}),
         "unknown field `zz`, expected one of `runtime_definition_id`, `runtime_type`, `provider_id`, `binding_id`, "
         "`adapter_id`, `adapter_version`"},
        {"evidence requirement extra key", after<AgentHandoffEnvelope>(envelope, {{"evidence_requirement/zz", "1"}}),
         "unknown field `zz`, expected one of `validation_required`, `evidence_required`, `evidence_owner`, "
         "`receipt_owner`, `canonical_promotion_allowed`"},
        {"expected output extra key", after<AgentHandoffEnvelope>(envelope, {{"expected_output/zz", "1"}}),
         "unknown field `zz`, expected `artifact_type` or `return_contract_id`"},
        {"envelope without work and digest", after<AgentHandoffEnvelope>(envelope, {{"work_id", ""}, {"packet_digest", ""}}),
         "missing field `work_id`"},
        // Execution and receipt.
        {"execution without evidence references", after<ExecutionProjection>(execution, {{"evidence_references", ""}}),
         "missing field `evidence_references`"},
        {"receipt approval unknown", after<ReceiptRecord>(receipt, {{"approval_state", "\"UNKNOWN\""}}),
         "unknown variant `UNKNOWN`, expected one of `PENDING`, `GRANTED`, `REJECTED`"},
        {"receipt revision fraction", after<ReceiptRecord>(receipt, {{"receipt_revision", "1.5"}}),
         "invalid type: floating point `1.5`, expected u64"},
        {"receipt without closure candidate", after<ReceiptRecord>(receipt, {{"closure_candidate", ""}}),
         "missing field `closure_candidate`"},
        {"receipt without issued_at", after<ReceiptRecord>(receipt, {{"issued_at", ""}}), "missing field `issued_at`"},
        {"receipt runtime ref as array",
         after<ReceiptRecord>(receipt, {{"actual_runtime_ref", test_support::array_form<headless::runtime_selection::TypedRuntimeReference>(runtime_ref).to_compact()}}),
         "<ok>"},
        // Evidence.
        {"evidence digest before revision", after<EvidenceRecord>(evidence, {{"revision", "\"1\""}, {"content_digest", "1"}}),
         "invalid type: integer `1`, expected a string"},
        {"evidence revision as text", after<EvidenceRecord>(evidence, {{"revision", "\"1\""}}), "invalid type: string \"1\", expected u64"},
        {"evidence without revision and type", after<EvidenceRecord>(evidence, {{"revision", ""}, {"evidence_type", ""}}),
         "missing field `revision`"},
        // Distillation and governed user pack.
        {"distillation without source work and creator",
         after<ValidatedWorkDistillation>(distillation, {{"source_work_id", ""}, {"created_by", ""}}), "missing field `source_work_id`"},
        {"distillation without portability", after<ValidatedWorkDistillation>(distillation, {{"portability", ""}}),
         "missing field `portability`"},
        {"distillation authority before portability",
         after<ValidatedWorkDistillation>(distillation, {{"portability", "5"}, {"authority_state", "5"}}),
         "invalid type: integer `5`, expected a string"},
        {"distillation constraint number", after<ValidatedWorkDistillation>(distillation, {{"context_constraints", "[1]"}}),
         "invalid type: integer `1`, expected a string"},
        {"pack digest before ownership", after<GovernedUserPack>(pack, {{"vendor_ownership", "5"}, {"digest", "5"}}),
         "invalid type: integer `5`, expected a string"},
        {"pack ownership as number", after<GovernedUserPack>(pack, {{"vendor_ownership", "1"}}),
         "invalid type: integer `1`, expected a boolean"},
        {"pack reuse count fraction", after<GovernedUserPack>(pack, {{"validated_reuse_count", "2.5"}}),
         "invalid type: floating point `2.5`, expected u64"},
        {"pack reuse count negative", after<GovernedUserPack>(pack, {{"validated_reuse_count", "-1"}}),
         "invalid value: integer `-1`, expected u64"},
        {"pack numeric revision", after<GovernedUserPack>(pack, {{"revision", "3"}}), "invalid type: integer `3`, expected a string"},
        {"pack payload without failure policy", after<GovernedUserPack>(pack, {{"payload/failure_policy", ""}}),
         "missing field `failure_policy`"},
        {"pack without payload and digest", after<GovernedUserPack>(pack, {{"payload", ""}, {"digest", ""}}), "missing field `payload`"},
        {"pack superseded as array", after<GovernedUserPack>(pack, {{"superseded_by", R"(["pack-0","1"])"}}), "<ok>"},
    };
    // Runs each row's edit and reading in table order, and goes on after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.name;

    // An evidence payload keeps every member and writes nested objects in key order.
    json::Value e = evidence;
    // The keys are given out of order at both levels, b before a and d before c, so the sorted
    // text expected below cannot come from echoing the input. The null and the fraction check that
    // neither is dropped or altered.
    e.as_object().insert_or_assign("payload", test_support::parse_or_die(R"({"b":1,"a":[{"d":null,"c":2.5}]})"));
    // Goes from the JSON value to the typed record and back to text. A record that does not read
    // has no value to take, so the test ends here instead of searching an empty result.
    const std::string written = test_support::compact(json::from_value<EvidenceRecord>(e).value());
    // Looks for the payload alone, so the evidence record's other members can change without
    // touching this check. The whole written text is printed when the payload is not in it.
    EXPECT_NE(written.find(R"("payload":{"a":[{"c":2.5,"d":null}],"b":1})"), std::string::npos) << written;
}

// Every field that holds a file-system path, read from text, takes a JSON
// string; anything else, null included, is refused expecting "path string".
TEST(RecordEdgeCases, PathFieldsExpectAPathString) {
    // Like the first helper, but it calls the text reader directly and gives back the bare
    // message, and the record is only borrowed. One generic lambda serves the config, intent,
    // artifact and repository types used below.
    const auto from_text_with = [](const auto& record, std::string_view key, std::string_view value) {
        using T = std::decay_t<decltype(record)>;
        // T is the record's type without const and reference, because the parameter is a const
        // reference and the reader needs a plain type to produce.
        auto r = json::from_text<T>(test_support::edited(record, key, value));
        return r ? std::string("<ok>") : r.error().message;
    };
    // The intent below refers into this snapshot, and the rows capture that reference, so the
    // snapshot has to outlive the loop at the end.
    const auto snap = fixtures::snapshot();
    const auto& intent = snap.intents.begin()->second;
    // Default records are enough here: each row overwrites the one member it is about and expects
    // the error to be about that member, so the other members only have to be readable.
    const customer_access::CustomerAccessClientConfig customer_access{};
    const remote_admin::RemoteAdminClientConfig remote_admin{};
    const headless::product_asset::ArtifactCorrelation correlation{};
    const vede::r1::RepositoryInput repository{};
    // The rows capture by reference, which holds because they are called in this same scope. The
    // `server_name` row is the contrast: an ordinary text field of the same config says "a
    // string", so "path string" is tied to the field's type and not to the record. The last row
    // replaces no path at all and expects the config's own paths to read.
    const EdgeCase cases[] = {
        {"customer access CA certificate null", [&] { return from_text_with(customer_access, "ca_certificate_der_path", "null"); },
         "invalid type: null, expected path string"},
        {"customer access client certificate number",
         [&] { return from_text_with(customer_access, "client_certificate_der_path", "1"); },
         "invalid type: integer `1`, expected path string"},
        {"customer access key array", [&] { return from_text_with(customer_access, "client_private_key_der_path", "[]"); },
         "invalid type: sequence, expected path string"},
        {"customer access server name null", [&] { return from_text_with(customer_access, "server_name", "null"); },
         "invalid type: null, expected a string"},
        {"appliance CA certificate null", [&] { return from_text_with(remote_admin, "ca_certificate_der_path", "null"); },
         "invalid type: null, expected path string"},
        {"intent working directory null", [&] { return from_text_with(intent, "working_directory", "null"); },
         "invalid type: null, expected path string"},
        {"artifact correlation path array", [&] { return from_text_with(correlation, "path", "[]"); },
         "invalid type: sequence, expected path string"},
        {"repository root number", [&] { return from_text_with(repository, "root", "7"); },
         "invalid type: integer `7`, expected path string"},
        {"customer access paths as strings", [&] { return from_text_with(customer_access, "note", ""); }, "<ok>"},
    };
    // The exact comparison matters most here, since a path field read as ordinary text would still
    // refuse a null and differ only in the words after "expected".
    for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.name;
}

}  // namespace
