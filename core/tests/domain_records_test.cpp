// Reading and writing rules of the work records: presence, defaults, refused
// members, members left out when absent, key order in every form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string_view>

#include "customer_access/audit_completion.hpp"
#include "headless/domain/execution_records.hpp"
#include "headless/input_staging/records.hpp"
#include "headless/product_asset/correlation.hpp"
#include "headless/service/invocation/records.hpp"
#include "record_test_support.hpp"
#include "ziz/integration/records.hpp"

namespace {

using namespace headless::domain;
using test_support::compact;
using test_support::parse_or_die;
using test_support::value_error;
using test_support::written_keys;

// Members stand in the order in which the compact writer puts them out, so this one text serves
// both as input and as expected output. Moving a member here breaks the comparisons in
// FormsAndKeyOrder, even though the reader would still accept the text.
const char* const kClosure =
    R"({"closure_id":"closure-1","work_id":"work-1","receipt_id":"receipt-1","disposition":"AWAITING_HUMAN_ACCEPTANCE",)"
    R"("human_acceptance_required":true,"human_acceptance":null,"evaluated_at":"2026-01-02T03:04:05Z",)"
    R"("closure_digest":"sha256:00"})";

// Puts the member in front of the last character, so `{"a":1}` with `"b":2` gives `{"a":1,"b":2}`.
// The object must hold at least one member already, or the added comma would follow the brace
// directly. Nothing is replaced: a key that is already there would stand twice, which is why
// callers take it out with without_member first.
std::string with_member(std::string object, std::string_view member) {
    object.insert(object.size() - 1, std::string(",") + std::string(member));
    return object;
}

// Goes through a parsed tree, so the result comes back with its keys sorted and not in the order
// of the input. A key that is not there leaves the members as they were, which the case loop of
// the receipt test relies on.
std::string without_member(std::string_view object, std::string_view key) {
    json::Value v = parse_or_die(object);
    v.as_object().erase(key);
    return v.to_compact();
}

// Contrasts the two writers. Text written straight from the record keeps the declared order, with
// `closure_digest` last; the tree sorts its keys, which moves `closure_digest` to the front. An
// absent acceptance is still written, as null, in both forms.
TEST(ClosureRecordCodec, FormsAndKeyOrder) {
    test_support::expect_round_trip<ClosureRecord>(kClosure);
    auto closure = json::from_text<ClosureRecord>(kClosure).value();
    EXPECT_EQ(compact(closure), kClosure);
    auto tree = json::to_value(closure).value();
    EXPECT_EQ(tree.to_compact(),
              R"({"closure_digest":"sha256:00","closure_id":"closure-1","disposition":"AWAITING_HUMAN_ACCEPTANCE",)"
              R"("evaluated_at":"2026-01-02T03:04:05Z","human_acceptance":null,"human_acceptance_required":true,)"
              R"("receipt_id":"receipt-1","work_id":"work-1"})");
    // Absent and null acceptance read alike; an extra member is skipped.
    EXPECT_EQ(compact(json::from_text<ClosureRecord>(without_member(kClosure, "human_acceptance")).value()), kClosure);
    // The extra member holds a list with an object inside, so the reader has to skip a whole
    // nested value and pick up again at the right place, not just pass over one scalar.
    EXPECT_EQ(compact(json::from_text<ClosureRecord>(with_member(kClosure, R"("note":[1,{"a":2}])")).value()),
              kClosure);
}

// With several members gone, the error names the first in declared order: `work_id` is reported
// although `closure_digest` is gone too, and `{}` reports `closure_id`. Keys are compared exactly,
// so `Closure_id` and `closure_id ` count as extra members to skip and the real key stays unfound.
TEST(ClosureRecordCodec, ErrorCases) {
    struct Case { std::string input; std::string expected; };
    // The second input swaps the bare `true` for a quoted one. The search finds the value of
    // `human_acceptance_required`, since no other lower-case `true` stands in the text.
    const Case cases[] = {
        {without_member(without_member(kClosure, "work_id"), "closure_digest"), "missing field `work_id`"},
        {parse_or_die(kClosure).to_compact().replace(parse_or_die(kClosure).to_compact().find("true"), 4, "\"true\""),
         "invalid type: string \"true\", expected a boolean"},
        {with_member(without_member(kClosure, "closure_id"), R"("Closure_id":"x")"), "missing field `closure_id`"},
        {with_member(without_member(kClosure, "closure_id"), R"("closure_id ":"x")"), "missing field `closure_id`"},
        {without_member(kClosure, "disposition") + "", "missing field `disposition`"},
        {"{}", "missing field `closure_id`"},
    };
    // The input is streamed into the failure message because the cases share one assertion and
    // could not be told apart otherwise.
    for (const auto& c : cases) EXPECT_EQ(value_error<ClosureRecord>(c.input), c.expected) << c.input;
    // The lower-case `closed` is the value under test; `human_acceptance` is left off, which the
    // reader permits. value_error gives `<ok>` for an input that reads, so this asks for some
    // error without fixing its wording.
    EXPECT_NE(value_error<ClosureRecord>(R"({"closure_id":"c","work_id":"w","receipt_id":"r","disposition":"closed",)"
                                         R"("human_acceptance_required":false,"evaluated_at":"t","closure_digest":"d"})"),
              "<ok>");
}

// In array form the values are matched by position in the declared order, for the closure and for
// the acceptance nested in it. The null is the fourth inner value and so lands on
// `authority_reference`.
TEST(ClosureRecordCodec, HumanAcceptanceInArrayFormAndDefaultedReference) {
    const char* text =
        R"(["c","w","r","CLOSED",true,["a","ACCEPT","who",null,"ok","sha256:1","t"],"t","d"])";
    // `authority_reference` is a defaulted text: null is refused, absence gives "".
    EXPECT_EQ(value_error<ClosureRecord>(text), "invalid type: null, expected a string");
    // Same record in object form, this time without `authority_reference`, so that its default
    // applies.
    const char* obj = R"({"acceptance_id":"a","decision":"ACCEPT","authority_identity":"who","reason":"",)"
                      R"("accepted_result_digest":"sha256:1","recorded_at":"t"})";
    auto acceptance = json::from_text<HumanAcceptanceRecord>(obj).value();
    // The defaulted member is written out as an empty text at its declared place, between
    // `authority_identity` and `reason`, and not dropped or added at the end.
    EXPECT_EQ(compact(acceptance),
              R"({"acceptance_id":"a","decision":"ACCEPT","authority_identity":"who","authority_reference":"",)"
              R"("reason":"","accepted_result_digest":"sha256:1","recorded_at":"t"})");
}

// The handoff records refuse members they do not know, where the closure record skips them. The
// wording depends on how many names are possible: three are listed after `expected one of`, two
// are joined with `or`.
TEST(HandoffRecordCodec, RefusedMembersAndAnyValueMembers) {
    EXPECT_EQ(value_error<AgentHandoffIntentReference>(
                  R"({"intent_id":"i","intent_schema_version":"v","input_digest":"d","note":1})"),
              "unknown field `note`, expected one of `intent_id`, `intent_schema_version`, `input_digest`");
    EXPECT_EQ(value_error<AgentHandoffScope>(R"({"summary":"s","scope_digest":"d","x":1})"),
              "unknown field `x`, expected `summary` or `scope_digest`");
    // `approval_id` has no default and takes no null, so absence and null both fail, each with its
    // own message.
    EXPECT_EQ(value_error<AgentHandoffAuthorityReference>(
                  R"({"canonical_owner":"o","authority_decision_id":"a","policy_decision_id":"p"})"),
              "missing field `approval_id`");
    EXPECT_EQ(value_error<AgentHandoffAuthorityReference>(
                  R"({"canonical_owner":"o","authority_decision_id":"a","policy_decision_id":"p","approval_id":null})"),
              "invalid type: null, expected a string");

    // Leaves out `artifact_reference`, gives `provider_metadata` as null and puts `z` before `a`
    // inside `usage_metadata`, so that one input covers absence, a null value and the sorting of
    // free-form data.
    const std::string ret =
        R"({"schema_version":"s","packet_digest":"p","work_id":"w","intent_id":"i","execution_id":"e",)"
        R"("runtime_definition_id":"r","runtime_binding_id":"b","binding_id":"bb","correlation_id":"c","status":"OK",)"
        R"("provider_metadata":null,"usage_metadata":{"z":1,"a":[true]},"latency_ms":12,)"
        R"("completed_at":"t","credential_values_recorded":false,"return_digest":"d"})";
    auto envelope = json::from_text<AgentHandoffReturnEnvelope>(ret);
    ASSERT_TRUE(envelope.has_value()) << envelope.error().to_string();
    // Absence of this member is no error; it reads as an empty optional.
    EXPECT_FALSE(envelope->artifact_reference.has_value());
    const std::string written = compact(*envelope);
    // The null survives as a value of its own. The record's members keep their declared order, but
    // the free-form object inside `usage_metadata` comes out sorted, with `a` ahead of `z`.
    EXPECT_NE(written.find(R"("provider_metadata":null,"usage_metadata":{"a":[true],"z":1},"latency_ms":12)"),
              std::string::npos)
        << written;
    test_support::expect_round_trip<AgentHandoffReturnEnvelope>(ret);
    // Taking any JSON value does not make the member optional: it still has to be present.
    EXPECT_EQ(value_error<AgentHandoffReturnEnvelope>(without_member(ret, "usage_metadata")),
              "missing field `usage_metadata`");
    EXPECT_EQ(value_error<AgentHandoffReturnEnvelope>(without_member(ret, "credential_values_recorded")),
              "missing field `credential_values_recorded`");
    // The old `latency_ms` is taken out before the new one goes in, so the input holds the key
    // once and the error can come only from the fraction.
    EXPECT_EQ(value_error<AgentHandoffReturnEnvelope>(with_member(without_member(ret, "latency_ms"), R"("latency_ms":12.5)")),
              "invalid type: floating point `12.5`, expected u64");
    // Members are taken before missing fields are looked for.
    EXPECT_EQ(value_error<AgentHandoffReturnEnvelope>(with_member(without_member(ret, "status"), R"("aaa":1)")).substr(0, 22),
              "unknown field `aaa`, e");
}

// `staging_receipt_ref` is the one member here that disappears when empty instead of being written
// as null. The base text holds the other eleven, so reading and writing it must give back the same
// text.
TEST(InputMaterialCodec, StagingReceiptRefIsLeftOutWhenAbsent) {
    const std::string base =
        R"({"input_id":"in","bundle_id":"b","display_name":"n","media_type":"text/plain","byte_length":3,)"
        R"("sha256":"abc","source_reference":"s","review_state":"REVIEWED","availability":"METADATA_AND_DIGEST_ONLY",)"
        R"("reviewed_by":"u","reviewed_at":"t"})";
    auto material = json::from_text<CanonicalInputMaterial>(base).value();
    EXPECT_EQ(compact(material), base);
    EXPECT_EQ(written_keys(compact(material)).size(), 11u);
    // The omission has to hold for the tree as well as for the text; a null entry there would make
    // the count twelve.
    EXPECT_EQ(json::to_value(material).value().as_object().size(), 11u);
    // An explicit null reads as absent and is then dropped, so the output equals the base and the
    // null is not carried over.
    EXPECT_EQ(compact(json::from_text<CanonicalInputMaterial>(with_member(base, R"("staging_receipt_ref":null)")).value()),
              base);
    // with_member appends at the end, which is also the declared place of this member; that is why
    // the staged text can be compared directly with what is written.
    const std::string staged = with_member(base, R"("staging_receipt_ref":"rcpt")");
    EXPECT_EQ(compact(json::from_text<CanonicalInputMaterial>(staged).value()), staged);
    test_support::expect_round_trip<CanonicalInputMaterial>(staged);

    // The replacement goes in at position 1, right after the opening brace, and therefore brings
    // its own trailing comma. The key thus comes first, which is fine because object members are
    // matched by name.
    EXPECT_EQ(value_error<CanonicalInputMaterial>(without_member(base, "byte_length").insert(1, R"("byte_length":-1,)")),
              "invalid value: integer `-1`, expected u64");
    // A whole number written with a fraction part is refused too: 12.0 is not rounded or converted
    // to 12.
    EXPECT_NE(value_error<CanonicalInputMaterial>(without_member(base, "byte_length").insert(1, R"("byte_length":12.0,)")),
              "<ok>");
    // Enumeration texts are matched with their case, so `reviewed` does not stand for `REVIEWED`.
    EXPECT_NE(value_error<CanonicalInputMaterial>(without_member(base, "review_state").insert(1, R"("review_state":"reviewed",)")),
              "<ok>");
    // Paths have their own wording, `expected path string`, where ordinary text members say
    // `expected a string`.
    EXPECT_EQ(value_error<headless::product_asset::ArtifactCorrelation>(
                  R"({"artifact_ref":"a","digest":"d","path":[],"byte_length":1})"),
              "invalid type: sequence, expected path string");
    EXPECT_EQ(value_error<EvidenceProvenance>(R"({"producer_identity":"p","execution_id":"e","artifact_lineage_digest":"d"})"),
              "missing field `validator_identity`");
}

// Covers two ways of treating an absent member: `generation_budget` vanishes from the output,
// while the defaulted members of PackReference are filled in and written.
TEST(PackRecordCodec, DefaultsOmissionAndOrder) {
    // PackOutputContract: `generation_budget` only when present.
    const char* no_budget = R"({"result_type":"r","validation_profile":"v"})";
    EXPECT_EQ(compact(json::from_text<PackOutputContract>(no_budget).value()), no_budget);
    EXPECT_EQ(compact(json::from_text<PackOutputContract>(R"({"result_type":"r","validation_profile":"v","generation_budget":null})").value()),
              no_budget);
    // 65535 is the largest value an unsigned 16-bit number holds, so it must pass; 65536 below is
    // one too many and must be refused, not wrapped round to 0.
    const char* budget =
        R"({"result_type":"r","validation_profile":"v","generation_budget":{"maximum_output_tokens":65535,"truncation_disposition":"FAIL"}})";
    EXPECT_EQ(compact(json::from_text<PackOutputContract>(budget).value()), budget);
    EXPECT_EQ(value_error<PackGenerationBudget>(R"({"maximum_output_tokens":65536,"truncation_disposition":"x"})"),
              "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(value_error<PackGenerationBudget>(R"({"maximum_output_tokens":1,"truncation_disposition":"x","note":1})"),
              "unknown field `note`, expected `maximum_output_tokens` or `truncation_disposition`");
    // A quoted `"false"` is a text, and the reader does not turn it into a boolean.
    EXPECT_EQ(value_error<PackInputContract>(R"({"allowed_classes":[],"attachment_only":"false"})"),
              "invalid type: string \"false\", expected a boolean");

    // PackInstruction parameters in ascending key order.
    auto instruction = json::from_text<PackInstruction>(
        R"({"parameters":{"b":"1","a":"2","B":"3"},"operation":"EMIT_STRUCTURED_RESULT","sequence":4})");
    // The map is sorted by byte value, so upper-case `B` (0x42) comes before `a` (0x61) and `b`
    // (0x62). The members of the record itself came in reverse order and go back to the declared
    // one: sequence, operation, parameters.
    EXPECT_EQ(compact(instruction.value()),
              R"({"sequence":4,"operation":"EMIT_STRUCTURED_RESULT","parameters":{"B":"3","a":"2","b":"1"}})");

    // PackReference: four members default.
    auto reference = json::from_text<PackReference>(R"({"pack_id":"p","pack_revision":"1","pack_digest":"d"})");
    // The defaults differ by member: `source_class` becomes `UNKNOWN`, while the other three
    // become empty texts.
    EXPECT_EQ(compact(reference.value()),
              R"({"pack_id":"p","pack_revision":"1","pack_digest":"d","source_class":"UNKNOWN","source_registry":"",)"
              R"("publisher_ref":"","provenance_digest":""})");
    // The default covers absence only. A null for an enumeration is refused with the wording `unit
    // value, expected string or map`, unlike the null message of lists, numbers and texts.
    EXPECT_EQ(value_error<PackReference>(R"({"pack_id":"p","pack_revision":"1","pack_digest":"d","source_class":null})"),
              "invalid type: unit value, expected string or map");

    // PackRoleAssignment in pretty text.
    auto role = json::from_text<PackRoleAssignment>(
        R"({"pack":{"pack_id":"p","pack_revision":"1","pack_digest":"d"},"role":"MAIN"})");
    // Pins the layout byte for byte: two spaces per level, one space after each colon and no line
    // break at the end. The defaults of the nested pack are written here as well.
    EXPECT_EQ(json::to_pretty(role.value()).value(),
              "{\n  \"pack\": {\n    \"pack_id\": \"p\",\n    \"pack_revision\": \"1\",\n    \"pack_digest\": \"d\",\n"
              "    \"source_class\": \"UNKNOWN\",\n    \"source_registry\": \"\",\n    \"publisher_ref\": \"\",\n"
              "    \"provenance_digest\": \"\"\n  },\n  \"role\": \"MAIN\"\n}");
}

TEST(CompositionRecordCodec, DefaultedListsInObjectAndArrayForms) {
    // Holds the members without a default; `contributed_by_packs` is left off so that the reader
    // has to supply an empty list.
    const char* component =
        R"({"object_type":"PATTERN","canonical_id":"c","revision":"1","content_digest":"d","source_registry":"r",)"
        R"("source_registry_revision":"2","runtime_effect":"BOUNDED_CONTEXT","state":"BOUND","access_authority":"a"})";
    auto c = json::from_text<EffectiveCompositionComponent>(component).value();
    EXPECT_TRUE(c.contributed_by_packs.empty());
    // A defaulted list may be left out but not set to null. Sending null to mean "no entries" is
    // an error, not an empty list.
    EXPECT_EQ(value_error<EffectiveCompositionComponent>(with_member(component, R"("contributed_by_packs":null)")),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(value_error<EffectiveCompositionComponent>(without_member(component, "access_authority")),
              "missing field `access_authority`");
    // Both members are gone, and the one declared earlier, `canonical_id`, is the one reported.
    EXPECT_EQ(value_error<EffectiveCompositionComponent>(
                  without_member(without_member(component, "canonical_id"), "state")),
              "missing field `canonical_id`");
    EXPECT_NE(value_error<EffectiveCompositionComponent>(without_member(component, "state").insert(1, R"("state":"Bound",)")),
              "<ok>");

    // A requirement in array form may leave off its defaulted tail.
    auto requirement = json::from_text<EffectiveValidationRequirement>(R"([["c","1"],"r","v"])");
    // Three values are enough, since the fourth, `expectations`, has a default and stands last.
    // Positions cannot be skipped, so in array form only a tail can be left off.
    ASSERT_TRUE(requirement.has_value()) << requirement.error().to_string();
    EXPECT_TRUE(requirement->expectations.empty());
    // With two values a required one is not covered. The message counts all four declared members,
    // the defaulted one included, although three would have been accepted.
    EXPECT_EQ(value_error<EffectiveValidationRequirement>(R"([["c","1"],"r"])"),
              "invalid length 2, expected struct EffectiveValidationRequirement with 4 elements");

    // The smallest resolution holds its six required members.
    const char* resolution =
        R"({"schema_version":"s","selection":{"mode":"AUTO"},"status":"UNRESOLVED","registry_id":"r",)"
        R"("registry_revision":"1","decision_owner":"o"})";
    auto r = json::from_text<PackDomainResolution>(resolution).value();
    // Six members go in and nineteen come out. The other thirteen are filled by kind: empty text,
    // 0, `[]` or null. Unlike `generation_budget`, the empty optionals are written as null here,
    // also inside `selection`.
    EXPECT_EQ(compact(r),
              R"({"schema_version":"s","workspace_id":"","workspace_revision":0,"selection":{"mode":"AUTO",)"
              R"("requested_domain_id":null},"status":"UNRESOLVED","requested_domain_id":null,"resolved_domain":null,)"
              R"("direct_candidates":[],"eligible_direct_packs":[],"recommended_pack":null,)"
              R"("applicable_supporting_packs":[],"effective_pack_set":[],"effective_composition":null,)"
              R"("bound_pack":null,"bound_pack_set":[],"blocking_reason":null,"registry_id":"r",)"
              R"("registry_revision":"1","decision_owner":"o"})");
    EXPECT_EQ(value_error<PackDomainResolution>(without_member(without_member(resolution, "registry_id"), "decision_owner")),
              "missing field `registry_id`");
    // Having a default does not loosen the check on a value that is given: -1 is refused and does
    // not fall back to 0.
    EXPECT_EQ(value_error<PackDomainResolution>(with_member(resolution, R"("workspace_revision":-1)")),
              "invalid value: integer `-1`, expected u64");
}

// Seventeen members, enough for a receipt to be read. The tests build their inputs from this text
// by taking members out or adding them, so a defaulted member put in here would weaken the checks
// on defaults.
const std::string kReceiptRequired =
    R"({"receipt_id":"receipt-1","work_id":"work-1","intent_id":"intent-1","contract_id":"contract-1",)"
    R"("authority_decision_id":"ad-1","policy_decision_id":"pd-1","admission_id":"adm-1","runtime_binding_id":"rb-1",)"
    R"("execution_id":"exec-1","correlation_id":"corr-1","execution_disposition":"EXITED",)"
    R"("validation_disposition":"PASSED","evidence_references":[],"closure_candidate":"AWAITING_HUMAN_ACCEPTANCE",)"
    R"("claim_boundary":"LOCAL_ONLY","issued_at":"2026-01-02T03:04:05Z","receipt_digest":"sha256:00"})";

// A receipt has two kinds of members that may be left out: defaulted ones, where null is an error,
// and optional ones, where null is fine. The cases below keep them apart.
TEST(ReceiptRecordCodec, RevisionDefaultsAndNulls) {
    auto receipt = json::from_text<ReceiptRecord>(kReceiptRequired).value();
    EXPECT_EQ(receipt.work_revision, 0u);
    const std::string written = compact(receipt);
    // The seventeen members of the input double to thirty-four, because the writer puts out
    // defaulted and empty members too.
    EXPECT_EQ(written_keys(written).size(), 34u);
    // Neighbouring members differ in kind: an absent `validation_id` is written as null, an absent
    // `validation_revision` as 0.
    EXPECT_NE(written.find(R"("work_revision":0,"validation_id":null,"validation_revision":0)"), std::string::npos);
    // Reads back the full text, so the nulls and zeros that the writer produced must also be
    // acceptable input.
    test_support::expect_round_trip<ReceiptRecord>(written);
    struct Case { std::string member; std::string expected; };
    const Case cases[] = {
        {R"("work_revision":null)", "invalid type: null, expected u64"},
        {R"("receipt_revision":-1)", "invalid value: integer `-1`, expected u64"},
        {R"("receipt_revision":1.5)", "invalid type: floating point `1.5`, expected u64"},
        {R"("approval_state":"UNKNOWN")", "unknown variant `UNKNOWN`, expected one of `PENDING`, `GRANTED`, `REJECTED`"},
        {R"("evidence_references":null)", "invalid type: null, expected a sequence"},
        {R"("actual_runtime_ref":"x")", "invalid type: string \"x\", expected struct TypedRuntimeReference"},
    };
    for (const auto& c : cases) {
        // Takes the key out of the member text, from behind the first quote up to the second. For
        // `"work_revision":null` the second quote is at index 14, so 13 characters from index 1
        // give `work_revision`.
        std::string key = c.member.substr(1, c.member.find('"', 1) - 1);
        // The key is removed first because `evidence_references` is already in the base text and
        // would otherwise stand twice. For the keys that the base lacks, the removal changes
        // nothing.
        EXPECT_EQ(value_error<ReceiptRecord>(with_member(without_member(kReceiptRequired, key), c.member)), c.expected)
            << c.member;
    }
    // `runtime_binding_revision` takes a null, whereas `work_revision` above does not, although
    // both are revisions. Do not assume one rule for all members with such a name.
    EXPECT_EQ(value_error<ReceiptRecord>(with_member(kReceiptRequired, R"("runtime_binding_revision":null)")), "<ok>");
    EXPECT_EQ(value_error<ReceiptRecord>(without_member(without_member(kReceiptRequired, "receipt_id"), "receipt_digest")),
              "missing field `receipt_id`");
    EXPECT_EQ(value_error<ReceiptRecord>(without_member(kReceiptRequired, "closure_candidate")),
              "missing field `closure_candidate`");
    // An object may hold a nested record in array form; the two forms can be mixed within one
    // text. The plain string tried in the cases above is refused for the same member.
    auto with_ref = with_member(
        kReceiptRequired,
        R"("actual_runtime_ref":["rt","AI_MODEL_RUNTIME","prov","res","LOCAL","here",["chat"],"3","CURRENT"])");
    EXPECT_EQ(value_error<ReceiptRecord>(with_ref), "<ok>");
}

// Ten members, enough for an execution to be read. `executor_call` is left out, so the reader has
// to build the ledger itself.
const std::string kExecutionRequired =
    R"({"execution_id":"exec-1","work_id":"work-1","admission_id":"adm-1","runtime_binding_id":"rb-1",)"
    R"("correlation_id":"corr-1","execution_mode":"MANAGED_LAUNCH","state":"RUNNING","validation":"PENDING",)"
    R"("evidence_references":["e1"],"created_at":"t"})";

// Of the members absent from the input, `local_source_review_request` alone is dropped on writing,
// which is why the output has 33 keys without it and 34 with it.
TEST(ExecutionProjectionCodec, DefaultLedgerAndReviewRequestOmission) {
    auto execution = json::from_text<ExecutionProjection>(kExecutionRequired).value();
    EXPECT_EQ(execution.executor_call.call_state, ExecutorCallState::NotApplicable);
    std::string written = compact(execution);
    auto keys = written_keys(written);
    EXPECT_EQ(keys.size(), 33u);
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "local_source_review_request"), keys.end());
    // The default ledger is written as a full object with zero counts and a null `call_id`, not as
    // null, so readers of the output find the same shape for every execution.
    EXPECT_NE(written.find(R"("executor_call":{"call_state":"NOT_APPLICABLE","call_id":null,"authorized_calls":0,)"
                           R"("reserved_calls":0,"settled_calls":0,"provider_call_performed":false,)"),
              std::string::npos);
    test_support::expect_round_trip<ExecutionProjection>(written);

    auto with_review = with_member(kExecutionRequired,
                                   R"("local_source_review_request":{"schema_version":"vandr.local-source-review-request-binding.v1",)"
                                   R"("pack_request_digest":"p","provider_request_digest":"q","inputs":[]})");
    written = compact(json::from_text<ExecutionProjection>(with_review).value());
    keys = written_keys(written);
    ASSERT_EQ(keys.size(), 34u);
    // Indices count from 0. The optional member appears between two fixed neighbours and not at
    // the end, although the input added it last; any text comparison or digest over this form
    // depends on that place.
    EXPECT_EQ(keys[28], "execution_intelligence_consumption_record");
    EXPECT_EQ(keys[29], "local_source_review_request");
    EXPECT_EQ(keys[30], "reuse_decision");

    // The default ledger stands in for an absent member only; an explicit null is refused.
    EXPECT_EQ(value_error<ExecutionProjection>(with_member(kExecutionRequired, R"("executor_call":null)")),
              "invalid type: null, expected struct ExecutorCallLedger");
    // 2147483648 is 2^31, one more than a signed 32-bit number can hold.
    EXPECT_EQ(value_error<ExecutionProjection>(with_member(kExecutionRequired, R"("exit_code":2147483648)")),
              "invalid value: integer `2147483648`, expected i32");
    // The exit code is signed and the process id is not: -1 fails here but passes as `exit_code`
    // just below.
    EXPECT_EQ(value_error<ExecutionProjection>(with_member(kExecutionRequired, R"("process_id":-1)")),
              "invalid value: integer `-1`, expected u32");
    auto minus_one = json::from_text<ExecutionProjection>(with_member(kExecutionRequired, R"("exit_code":-1)")).value();
    EXPECT_NE(compact(minus_one).find(R"("process_id":null,"executable_digest":null,"exit_code":-1)"), std::string::npos);
    EXPECT_EQ(value_error<ExecutionProjection>(without_member(without_member(kExecutionRequired, "state"), "created_at")),
              "missing field `state`");
    // `usage_metadata` takes any JSON value, so a list of mixed types is kept as it came.
    auto usage = json::from_text<ExecutionProjection>(with_member(kExecutionRequired, R"("usage_metadata":[1,"x"])")).value();
    EXPECT_EQ(usage.usage_metadata, parse_or_die(R"([1,"x"])"));
    // A review can be given in array form, its four values matched by position.
    EXPECT_EQ(value_error<ExecutionProjection>(with_member(kExecutionRequired, R"("review":["REJECT","r","t",false])")),
              "<ok>");
    EXPECT_EQ(value_error<ExecutorCallLedger>(
                  R"({"call_state":"READY","authorized_calls":1,"reserved_calls":0,"settled_calls":0,"provider_call_performed":null})"),
              "invalid type: null, expected a boolean");
}

// Six members are enough for a work record; the enumerations and lists that are absent get their
// defaults and are written, which gives twenty keys.
TEST(IntentAndWorkCodec, DefaultedEnumerationsAndLists) {
    const std::string work = R"({"work_id":"w","intent_id":"i","runtime_id":"r","state":"INTENT_RECEIVED",)"
                             R"("created_at":"t","updated_at":"u"})";
    auto w = json::from_text<WorkProjection>(work).value();
    EXPECT_EQ(w.product_asset_requirement, ProductAssetRequirement::NotRequired);
    EXPECT_EQ(w.input_binding_state, InputBindingState::NoInputs);
    EXPECT_EQ(written_keys(compact(w)).size(), 20u);
    EXPECT_EQ(value_error<WorkProjection>(with_member(work, R"("input_materials":null)")),
              "invalid type: null, expected a sequence");
    // Null for an enumeration and null for a list are both refused, but with different wording, so
    // the two checks cannot share an expected text.
    EXPECT_EQ(value_error<WorkProjection>(with_member(work, R"("input_binding_state":null)")),
              "invalid type: unit value, expected string or map");

    // Names one capability twice. The list is kept as given, without sorting or removing
    // duplicates, so its size must stay 2.
    const std::string intent =
        R"({"schema_version":"s","intent_id":"i","source":"LOCAL_API","state":"DECLARED","runtime_id":"r",)"
        R"("actor_id":"a","working_directory":"/tmp/w","requested_capabilities":["READ_SOURCE","READ_SOURCE"],)"
        R"("execution_mode":"NATIVE_HOOK","created_at":"t"})";
    auto i = json::from_text<IntentRecord>(intent).value();
    EXPECT_EQ(i.requested_capabilities.size(), 2u);
    EXPECT_EQ(i.working_directory, std::filesystem::path("/tmp/w"));
    test_support::expect_round_trip<IntentRecord>(compact(i));
    // Not every list has a default: this one must be given, while `input_materials` of the work
    // record may be left out.
    EXPECT_EQ(value_error<IntentRecord>(without_member(intent, "requested_capabilities")),
              "missing field `requested_capabilities`");
    EXPECT_EQ(value_error<IntentRecord>(without_member(intent, "working_directory").insert(1, R"("working_directory":5,)")),
              "invalid type: integer `5`, expected path string");

    // A path that is not UTF-8 cannot be written, in any form.
    i.working_directory = std::filesystem::path(std::string("/tmp/\xff"));
    // The byte 0xff cannot occur in UTF-8. The writers return an error instead of replacing the
    // byte, so a caller has to check the result before using the text. The path is changed only
    // after the round trip, which needs a writable one.
    EXPECT_EQ(json::to_compact(i).error().message, "path contains invalid UTF-8 characters");
    EXPECT_EQ(json::to_pretty(i).error().message, "path contains invalid UTF-8 characters");
    EXPECT_EQ(json::to_value(i).error().message, "path contains invalid UTF-8 characters");
}

// The constraints repeat `READ_ONLY`, and the list comes out with the repeat and in the same
// order. The five absent members are written as null, so the compact text has the same set of keys
// whether or not they were given.
TEST(SemanticIntentCodec, CanonicalCompactText) {
    const char* text = R"({"schema_version":"s","intent_type":"VALIDATE_CHANGE","polarity":"AFFIRMATIVE",)"
                       R"("constraints":["READ_ONLY","LOCAL_ONLY","READ_ONLY"],"source_language":"KO",)"
                       R"("raw_intent_digest":"r","semantic_fingerprint":"f","interpreter_revision":"1"})";
    auto intent = json::from_text<CanonicalSemanticIntentCandidate>(text).value();
    EXPECT_EQ(compact(intent),
              R"({"schema_version":"s","intent_type":"VALIDATE_CHANGE","polarity":"AFFIRMATIVE",)"
              R"("constraints":["READ_ONLY","LOCAL_ONLY","READ_ONLY"],"source_language":"KO","raw_intent_digest":"r",)"
              R"("semantic_fingerprint":"f","interpreter_revision":"1","workspace_id":null,"workspace_revision":null,)"
              R"("runtime_selection_mode":null,"pack_domain_selection":null,"pack_domain_resolution":null})");
    // Even an optional number must be a whole number in its notation: 3.0 is refused although it
    // equals 3.
    EXPECT_EQ(value_error<CanonicalSemanticIntentCandidate>(with_member(text, R"("workspace_revision":3.0)")),
              "invalid type: floating point `3.0`, expected u64");
}

TEST(ReuseAndPlanCodec, RequiredReferencesAndLists) {
    EXPECT_EQ(value_error<UserPackSelection>(R"({"mode":"AUTO","workspace_scope":"w"})"), "missing field `allow_fallback`");
    // `allow_fallback` is gone as well, but `mode` is declared earlier and so is the one reported.
    EXPECT_EQ(value_error<UserPackSelection>(R"({"workspace_scope":"w"})"), "missing field `mode`");
    EXPECT_EQ(value_error<UserPackSelection>(R"({"mode":"AUTO","allow_fallback":1,"workspace_scope":"w"})"),
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(value_error<UserPackExecutionBinding>(
                  R"({"user_pack_ref":null,"user_pack_digest":"d","distillation_id":"x","source_work_id":"w","reuse_decision_id":"r"})"),
              "invalid type: null, expected struct RevisionedExecutionIntelligenceRef");
    // A wrong element fails the whole list, and the message gives the element's value but not its
    // position.
    EXPECT_EQ(value_error<ReuseCandidateAssessment>(R"({"pack_id":"p","revision":"1","eligible":true,"reasons":["a",1]})"),
              "invalid type: integer `1`, expected a string");
    // The integer in `work_id` passes without complaint and the first error comes from
    // `runtime_id`. The two values differ in type on purpose: the message says `boolean`, which
    // shows which member was refused. The plan record below follows the same pattern.
    EXPECT_EQ(value_error<ExecutionIntelligenceConsumptionRecord>(
                  R"({"work_id":5,"runtime_id":true})"),
              "invalid type: boolean `true`, expected a string");
    EXPECT_EQ(value_error<RuntimeNeutralExecutionPlan>(R"({"work_id":5,"pack_id":false})"),
              "invalid type: boolean `false`, expected a string");
    EXPECT_EQ(value_error<headless::runtime_selection::RuntimeBindingDecision>(
                  R"({"selection_mode":"AUTO","runtime_class":"AI_MODEL_RUNTIME","fallback_used":true,)"
                  R"("fallback_policy":"DENY","binding_source":"USER_PIN","binding_revision":0,"policy_context":"p",)"
                  R"("evaluations":[],"decision_digest":"d"})"),
              "missing field `state`");
}

// These records carry identity and revision numbers at the edge of their range, so the largest
// values must pass unchanged and the next one up must fail.
TEST(InvocationRecordCodec, RefusingReadersAndAnyValues) {
    // `peer_process_id` is 4294967295, the largest unsigned 32-bit number. `delegate` is left out,
    // which a session permits, although it appears in the list of known names below.
    const std::string session =
        R"({"schema_version":"vandr.local-operation-session.v1","session_id":"s","principal":"p","origin":"o",)"
        R"("allowed_operations":[],"expires_at":1,"revoked":false,"authority_ceiling":"a","appliance_digest":"d",)"
        R"("peer_process_id":4294967295,"os_identity":"uid:501"})";
    using headless::service::invocation::LocalOperationSession;
    test_support::expect_round_trip<LocalOperationSession>(session);
    EXPECT_EQ(value_error<LocalOperationSession>(with_member(session, R"("note":1)")),
              "unknown field `note`, expected one of `schema_version`, `session_id`, `principal`, `delegate`, `origin`, "
              "`allowed_operations`, `expires_at`, `revoked`, `authority_ceiling`, `appliance_digest`, "
              "`peer_process_id`, `os_identity`");
    // One above the largest 32-bit value; it has to be refused, since wrapping round would turn it
    // into process id 0.
    EXPECT_EQ(value_error<LocalOperationSession>(
                  without_member(session, "peer_process_id").insert(1, R"("peer_process_id":4294967296,)")),
              "invalid value: integer `4294967296`, expected u32");
    // The first entry is valid, so this shows that checking goes on past it to the later entries.
    EXPECT_EQ(value_error<LocalOperationSession>(
                  without_member(session, "allowed_operations").insert(1, R"("allowed_operations":["VALIDATE_CHANGE",5],)")),
              "invalid type: integer `5`, expected a string");

    using headless::input_staging::LocalPhaseRecord;
    // `expected_revision` is 2^64 - 1, the largest unsigned 64-bit number. A reader that went
    // through a double could not keep it exactly, and the round trip of the phase record below
    // would fail.
    const std::string invocation =
        R"({"schema_version":"vandr.headless-invocation.v1","request_id":"r","correlation_id":"c","principal":"p",)"
        R"("delegate":null,"origin":"o","session":"s","operation_id":"op","expected_revision":18446744073709551615,)"
        R"("authority_ref":"a","idempotency_key":"k","requested_at":1,"plan_ref":null})";
    const std::string phase = R"({"key":"k","phase":"RESERVE","request_digest":"d","invocation":)" + invocation +
                              R"(,"state":"RESERVED","result":{},"rollback_disposition":"DISCARD"})";
    auto p = json::from_text<LocalPhaseRecord>(phase).value();
    // An empty object is a result in its own right. It has to stay distinct from an absent
    // `result`, which reads as an empty optional further down.
    EXPECT_EQ(p.result, json::Value(json::Object()));
    test_support::expect_round_trip<LocalPhaseRecord>(phase);
    EXPECT_FALSE(json::from_text<LocalPhaseRecord>(without_member(phase, "result")).value().result.has_value());
    EXPECT_EQ(value_error<LocalPhaseRecord>(without_member(phase, "invocation").insert(1, R"("invocation":"x",)")),
              "invalid type: string \"x\", expected struct HeadlessInvocation");

    using headless::service::invocation::LocalInvocationRecord;
    const std::string local =
        R"({"key":"k","material_digest":"m","work_id":"w","intent_id":"i","request_id":"r","correlation_id":"c",)"
        R"("principal":"p","origin":"o","session":"s","plan_ref":"pl","operation_id":"op","state":"DONE",)"
        R"("product_revision":null})";
    // A null revision is written as null and not dropped. The writer must do so because the reader
    // insists on the member, as the next check shows.
    EXPECT_NE(compact(json::from_text<LocalInvocationRecord>(local).value()).find(R"("product_revision":null)"),
              std::string::npos);
    EXPECT_EQ(value_error<LocalInvocationRecord>(without_member(local, "product_revision")),
              "missing field `product_revision`");
}

// Two readers with opposite rules: the requirement set skips the member `extra`, while the planner
// inputs refuse one they do not know.
TEST(PlanningRecordCodec, SetsWidthsAndRefusal) {
    auto set = json::from_text<ziz::CapabilityRequirementSet>(
        R"({"intent_id":"i","capabilities":["b","a","b"],"data_boundary":"","jurisdiction":"EU",)"
        R"("authority_approved":true,"evidence_required":false,"extra":1})");
    ASSERT_TRUE(set.has_value());
    // The capabilities are a set: `b`, `a`, `b` comes out as `a`, `b`, sorted and with the repeat
    // gone. So the text written can differ from the text read, unlike for the capability list of
    // an intent.
    EXPECT_EQ(compact(*set), R"({"intent_id":"i","capabilities":["a","b"],"data_boundary":"","jurisdiction":"EU",)"
                             R"("authority_approved":true,"evidence_required":false})");
    // The score members have different widths: `cost` is held in 16 bits, so 65536 is too large,
    // while `score` of a candidate reference reaches up to 4294967295.
    EXPECT_EQ(value_error<ziz::CandidateScore>(
                  R"({"candidate_id":"c","cost":65536,"latency":0,"quality":0,"reliability":0,"availability":0,"evidence":0})"),
              "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(value_error<ziz::plan::CandidateReference>(R"({"candidate_id":"c","score":4294967296,"selection_reason":"r"})"),
              "invalid value: integer `4294967296`, expected u32");
    auto planner_error = value_error<ziz::plan::PlannerInputs>(R"({"note":1})");
    // Only the start and the end of the list of names are compared, which fixes the order at both
    // ends without repeating all of it.
    EXPECT_TRUE(planner_error.starts_with("unknown field `note`, expected one of `requirements`, `selected_target_id`, "));
    EXPECT_TRUE(planner_error.ends_with("`estimated_quality`, `estimated_risk`"));
    EXPECT_EQ(value_error<ziz::plan::PlannerInputs>(R"({})"), "missing field `requirements`");
}

}  // namespace

namespace {

// Both nullable members, `delegate` and `plan_ref`, are present as null; the tests take them out
// one at a time.
const std::string kInvocation =
    R"({"schema_version":"vandr.headless-invocation.v1","request_id":"r","correlation_id":"c","principal":"p",)"
    R"("delegate":null,"origin":"o","session":"s","operation_id":"op","expected_revision":7,)"
    R"("authority_ref":"a","idempotency_key":"k","requested_at":1,"plan_ref":null})";

// Null and absent are not the same here. `delegate` and `plan_ref` may be null but must be there,
// whereas a session reads without its `delegate`.
TEST(InvocationHeaderCodec, NullableMembersMustBePresent) {
    using headless::service::invocation::HeadlessInvocation;
    test_support::expect_round_trip<HeadlessInvocation>(kInvocation);
    EXPECT_EQ(value_error<HeadlessInvocation>(without_member(kInvocation, "plan_ref")), "missing field `plan_ref`");
    EXPECT_EQ(value_error<HeadlessInvocation>(without_member(kInvocation, "delegate")), "missing field `delegate`");
    EXPECT_EQ(value_error<HeadlessInvocation>(with_member(without_member(kInvocation, "delegate"), R"("delegate":1)")),
              "invalid type: integer `1`, expected a string");
    // A number in quotes is a text and is not converted.
    EXPECT_EQ(value_error<HeadlessInvocation>(with_member(without_member(kInvocation, "requested_at"), R"("requested_at":"1")")),
              "invalid type: string \"1\", expected u64");
    EXPECT_TRUE(value_error<HeadlessInvocation>(with_member(kInvocation, R"("x":1)"))
                    .starts_with("unknown field `x`, expected one of `schema_version`, `request_id`, "));
    auto with_plan = json::from_text<HeadlessInvocation>(
        with_member(without_member(kInvocation, "plan_ref"), R"("plan_ref":"plan-1")")).value();
    EXPECT_EQ(with_plan.plan_ref, "plan-1");
}

TEST(LocalWorkPlanCodec, SourceReviewOmittedAndAnyValues) {
    using headless::service::invocation::LocalWorkPlan;
    // A nested intent that omits its optional members. They are written as null, so the plan's
    // output is longer than this input.
    const std::string intent = R"({"schema_version":"s","intent_type":"VALIDATE_CHANGE","polarity":"AFFIRMATIVE",)"
                               R"("constraints":[],"source_language":"EN","raw_intent_digest":"r",)"
                               R"("semantic_fingerprint":"f","interpreter_revision":"1"})";
    // The last three members take any JSON value and are given as null; `source_review` is left
    // out, which leaves 21 members.
    const std::string plan =
        R"({"schema_version":"vandr.local-work-plan.v1","plan_id":"plan-1","semantic_intent":)" + intent +
        R"(,"principal":"p","delegate":null,"session":"s","origin":"o","operation_id":"op","expected_revision":0,)"
        R"("appliance_digest":"d","expires_at":9,"plan_digest":"pd","authority_granted":true,"raw_intent":"ri",)"
        R"("requested_capabilities":["READ_SOURCE","READ_SOURCE"],"runtime_id":"r","authority_ref":"a",)"
        R"("predicted_admission":"ALLOW","scope":null,"evidence_requirements":null,"rollback":null})";
    auto p = json::from_text<LocalWorkPlan>(plan);
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    EXPECT_FALSE(p->source_review.has_value());
    // `scope` holds the JSON value null itself, not an empty optional, so it is asked through
    // is_null and not has_value.
    EXPECT_TRUE(p->scope.is_null());
    const std::string written = compact(*p);
    EXPECT_EQ(written_keys(written).size(), 21u);
    // Searches the whole text, nested records included, so the name must not turn up at any level.
    EXPECT_EQ(written.find("source_review"), std::string::npos);
    test_support::expect_round_trip<LocalWorkPlan>(plan);
    // An explicit null gives the same output as leaving the member out: it is dropped.
    EXPECT_EQ(compact(json::from_text<LocalWorkPlan>(with_member(plan, R"("source_review":null)")).value()), written);
    // Null is a valid value for `rollback`, yet the member itself is required.
    EXPECT_EQ(value_error<LocalWorkPlan>(without_member(plan, "rollback")), "missing field `rollback`");
    EXPECT_EQ(value_error<LocalWorkPlan>(without_member(without_member(plan, "plan_id"), "runtime_id")),
              "missing field `plan_id`");
    EXPECT_EQ(value_error<LocalWorkPlan>(with_member(without_member(plan, "semantic_intent"), R"("semantic_intent":null)")),
              "invalid type: null, expected struct CanonicalSemanticIntentCandidate");
    auto refused = value_error<LocalWorkPlan>(with_member(plan, R"("note":1)"));
    EXPECT_TRUE(refused.starts_with("unknown field `note`, expected one of `schema_version`, `plan_id`, "));
    // `source_review` is last among the known names even though the writer omits it when empty;
    // being left out on writing does not make it unknown to the reader.
    EXPECT_TRUE(refused.ends_with("`rollback`, `source_review`"));
}

TEST(RuntimePinCodec, DefaultsAndRefusal) {
    using headless::runtime_pin::AgentRuntimePin;
    const std::string pin =
        R"({"schema_version":"s","agent_id":"a","runtime_id":"r","runtime_display_name":"n","provider":"p",)"
        R"("capability":"c","revision":0,"binding_state":"PINNED","policy_reference":"pr","approved_by":"u",)"
        R"("created_at":"t","updated_at":"t","binding_digest":"d"})";
    auto p = json::from_text<AgentRuntimePin>(pin).value();
    // Both defaults show up at their declared places: `authority_scope` as `CONSTRAINT_ONLY` right
    // after `binding_state`, and `approval_evidence_reference` as an empty text after
    // `approved_by`.
    EXPECT_NE(compact(p).find(R"("binding_state":"PINNED","authority_scope":"CONSTRAINT_ONLY","policy_reference":"pr",)"
                              R"("approved_by":"u","approval_evidence_reference":"",)"),
              std::string::npos);
    // With a single permitted value the message names it directly, without `one of`. A second
    // value added to this enumeration would change the text.
    EXPECT_EQ(value_error<AgentRuntimePin>(with_member(pin, R"("authority_scope":"WIDE")")),
              "unknown variant `WIDE`, expected `CONSTRAINT_ONLY`");
    EXPECT_EQ(value_error<AgentRuntimePin>(with_member(pin, R"("approval_evidence_reference":null)")),
              "invalid type: null, expected a string");
    EXPECT_EQ(value_error<AgentRuntimePin>(without_member(without_member(pin, "revision"), "binding_state")),
              "missing field `revision`");
    EXPECT_TRUE(value_error<AgentRuntimePin>(with_member(pin, R"("x":1)")).starts_with("unknown field `x`"));
}

TEST(ProductAssetCodec, PathWriterAndNestedRecords) {
    using headless::product_asset::ProductAssetCorrelationRecord;
    // The artifact is given in array form, with the path as third value. `ANY TEXT` as the
    // `tresmill` state shows that this member is free text and not an enumeration.
    const std::string record =
        R"({"schema_version":"s","work_id":"w","requested_runtime_ref":null,"actual_runtime_ref":"runtime-1",)"
        R"("execution_id":"e","artifact":["a","d","/tmp/a.pdf",10],"validation":"PASSED",)"
        R"("ets":{"record_ref":"r","canonical_digest":"c","consumption_result_digest":"x","legitimacy":"L"},)"
        R"("tresmill":{"asset_id":"asset","revision_id":"rev","operation_receipt_id":"op","state":"ANY TEXT"},)"
        R"("work_receipt_id":"wr","work_closure_id":"wc","final_report":{"classification":"F","receipt_id":"r",)"
        R"("closure_id":"c","closure_disposition":"CLOSED","human_final_authority_claimed":false},)"
        R"("idempotency_key":"k","correlation_digest":"cd"})";
    auto r = json::from_text<ProductAssetCorrelationRecord>(record).value();
    EXPECT_EQ(r.artifact.path, std::filesystem::path("/tmp/a.pdf"));
    test_support::expect_round_trip<ProductAssetCorrelationRecord>(compact(r));
    EXPECT_EQ(value_error<ProductAssetCorrelationRecord>(with_member(without_member(record, "ets"), R"("ets":null)")),
              "invalid type: null, expected struct EtsCorrelation");
    // 0xc3 opens a two-byte UTF-8 character that never gets its second byte. The path sits inside
    // the nested artifact, so the error has to travel up through the writer of the outer record.
    r.artifact.path = std::filesystem::path(std::string("/tmp/\xc3"));
    EXPECT_EQ(json::to_pretty(r).error().message, "path contains invalid UTF-8 characters");
}

TEST(ProductAssetRegistration, PayloadBytes) {
    using headless::product_asset::ProductAssetRegistrationRequest;
    // The payload is a list of numbers, one per byte, with 0 and 255 as the ends of the range. The
    // empty `idempotency_key` is accepted by the reader; no check on its content happens here.
    const char* text = R"({"work_id":"w","asset_id":"a","asset_class":"REPORT","payload":[0,255,7],"idempotency_key":""})";
    EXPECT_EQ(compact(json::from_text<ProductAssetRegistrationRequest>(text).value()), text);
    // 256 does not fit in a byte and is refused, not cut down to 0.
    EXPECT_EQ(value_error<ProductAssetRegistrationRequest>(
                  R"({"work_id":"w","asset_id":"a","asset_class":"c","payload":[256],"idempotency_key":""})"),
              "invalid value: integer `256`, expected u8");
    EXPECT_EQ(value_error<ProductAssetRegistrationRequest>(
                  R"({"work_id":"w","asset_id":"a","asset_class":"c","payload":[],"idempotency_key":"","x":1})"),
              "unknown field `x`, expected one of `work_id`, `asset_id`, `asset_class`, `payload`, `idempotency_key`");
}

TEST(DistillationRequestCodec, CompactTextWithoutRepositoryScope) {
    DistillationRequest r{DistillationTrigger::ExplicitUserRequest, "workspace-1", std::nullopt};
    EXPECT_EQ(compact(r), R"({"trigger":"EXPLICIT_USER_REQUEST","workspace_scope":"workspace-1","repository_scope":null})");
    // The input has its two members in reverse order, and the output returns to the declared one.
    // The absent repository scope is written as null, not omitted.
    EXPECT_EQ(compact(json::from_text<DistillationRequest>(R"({"workspace_scope":"w","trigger":"HIGH_REUSE_VALUE"})").value()),
              R"({"trigger":"HIGH_REUSE_VALUE","workspace_scope":"w","repository_scope":null})");
    EXPECT_EQ(value_error<DistillationRequest>(R"({"trigger":"HIGH_REUSE_VALUE"})"), "missing field `workspace_scope`");
}

TEST(IdentifierText, WidthIsIgnored) {
    std::ostringstream out;
    // The character after the first identifier matters: writing a char also honours a pending
    // width. If the identifier merely ignored the width and left it set, 19 stars would come
    // before the bar; if it honoured it, 14 stars would pad `work-1`. The expected text rules out
    // both.
    out << std::setw(20) << std::setfill('*') << WorkId("work-1") << '|' << ClosureId("");
    EXPECT_EQ(out.str(), "work-1|");
}

TEST(TextWriting, EscapesAndNonAscii) {
    PackWorkspaceBinding b{"\"\\\n\t\x01/\x7f\xc3\xa9\x1b"};
    EXPECT_EQ(compact(b), "{\"workspace_id\":\"\\\"\\\\\\n\\t\\u0001/\x7f\xc3\xa9\\u001b\"}");
}

}  // namespace
