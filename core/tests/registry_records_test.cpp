// Reading the registry records: the forms and refusals their declarations
// give (defaults, optional members, unknown keys, array forms).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "headless/registry/bundle.hpp"
#include "json/record.hpp"

namespace {

using namespace headless;

// Reduces a read to one comparable string. A text that is accepted gives "read", so a case that
// should be refused fails with a visible difference instead of touching an error that does not
// exist.
template <class T>
std::string error_of(std::string_view text) {
    auto r = json::from_text<T>(text);
    return r ? std::string("read") : r.error().message;
}

// A complete executor object. The short values are mostly distinct, and "b" occurs once, so
// reading it back proves that the last member landed in its own field.
const std::string EXECUTOR =
    R"({"executor_id":"X_EXECUTOR","executor_type":"t","provider_id":"P","invocation_mode":"m","authority_source":"a",)"
    R"("projection_mode":"p","input_contract_id":"i","output_contract_id":"o","evidence_contract_id":"e",)"
    R"("failure_contract_id":"f","cancellation_contract_id":"c","timeout_contract_id":"t","retry_contract_id":"r",)"
    R"("cost_metadata_contract_id":"m","correlation_contract_id":"k","receipt_binding_contract_id":"b"})";

// Builds the array form from the first `elements` of 20 values, which stand in declaration order.
// The argument must lie between 0 and 20, because the index is not checked. The nulls at the tenth
// and last places stand for the optional executable name and executor.
std::string runtime_array(int elements) {
    const std::vector<std::string> all = {
        R"("x.local")", R"("X")", R"("AI_MODEL_RUNTIME")", R"("1")", R"("1")", R"("A")", R"("C")", R"("ad")",
        R"("L")", "null", R"(["VANDR_GUI"])", "[]", "[]", "[]", "[]", "[]", R"("N")", R"("FORBIDDEN")", R"("C")",
        "null"};
    std::string out = "[";
    for (int i = 0; i < elements; ++i) out += (i ? "," : "") + all[static_cast<std::size_t>(i)];
    return out + "]";
}

TEST(RegistryRecords, RuntimeDefinitionForms) {
    using registry::RuntimeDefinition;
    // Leaves out just the last element, the executor, which may be missing from the array form.
    auto nineteen = json::from_text<RuntimeDefinition>(runtime_array(19));
    ASSERT_TRUE(nineteen) << nineteen.error().to_string();
    EXPECT_FALSE(nineteen->executor);
    EXPECT_FALSE(nineteen->executable_name);
    // The number in these messages is the zero-based place of the first element that is missing
    // and has no default. With 18 elements that is place 18, the claim ceiling, so here it equals
    // the length given.
    EXPECT_EQ(error_of<RuntimeDefinition>(runtime_array(18)),
              "invalid length 18, expected struct RuntimeDefinition with 20 elements");
    // Interfaces default, but the required evidence levels follow them.
    EXPECT_EQ(error_of<RuntimeDefinition>(runtime_array(12)),
              "invalid length 13, expected struct RuntimeDefinition with 20 elements");
    // Place 9 is the executable name. It may be null in an array and may be left out of an object,
    // as below, but it cannot be left off the end of an array.
    EXPECT_EQ(error_of<RuntimeDefinition>(runtime_array(9)),
              "invalid length 9, expected struct RuntimeDefinition with 20 elements");

    // The object form leaves out the executable name, the interfaces and the executor, which all
    // have a value for absence. It also writes the runtime type as a one-key object with null,
    // which reads like the plain string, and adds an undeclared member that is skipped with
    // everything nested in it.
    const std::string object =
        R"({"runtime_definition_id":"x","display_name":"X","runtime_type":{"AI_MODEL_RUNTIME":null},"runtime_version":"1",)"
        R"("runtime_revision":"1","availability":"A","constraint":"C","adapter_id":"a","launch_mode":"L",)"
        R"("supported_intent_sources":[],"capabilities":[],"evidence_levels":[],"approval_required_capabilities":[],)"
        R"("validation_profiles":[],"interactive_intent_capture":"N","automatic_human_acceptance":"F",)"
        R"("claim_ceiling":"C","undeclared":{"any":[1,2]}})";
    auto read = json::from_text<RuntimeDefinition>(object);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->runtime_type, registry::HeadlessRuntimeType::AiModelRuntime);
    EXPECT_TRUE(read->supported_interfaces.empty());
    EXPECT_FALSE(read->executor);

    std::string lower = object;
    // The 25 characters are the whole one-key object, braces included: 18 for the quoted name, one
    // for the colon, four for null and two braces. The result is the plain string form in lower
    // case, which shows that variant names are case-sensitive.
    lower.replace(lower.find("{\"AI_MODEL_RUNTIME\":null}"), 25, "\"ai_model_runtime\"");
    EXPECT_EQ(error_of<RuntimeDefinition>(lower),
              "unknown variant `ai_model_runtime`, expected one of `AI_MODEL_RUNTIME`, `RETRIEVAL_KNOWLEDGE_RUNTIME`, "
              "`AGENT_EXECUTION_RUNTIME`, `AGENT_HANDOFF_RUNTIME`, `DETERMINISTIC_EXECUTION_RUNTIME`");

    std::string with_executor = object;
    // Inserting at `size() - 1` puts the new member just before the closing brace, so the text
    // must end in that brace. The leading comma is needed because other members precede it.
    with_executor.insert(with_executor.size() - 1, ",\"executor\":" + EXECUTOR);
    auto exec = json::from_text<RuntimeDefinition>(with_executor);
    ASSERT_TRUE(exec) << exec.error().to_string();
    ASSERT_TRUE(exec->executor);
    EXPECT_EQ(exec->executor->receipt_binding_contract_id, "b");

    std::string empty_executor = object;
    empty_executor.insert(empty_executor.size() - 1, ",\"executor\":{}");
    // An empty object is not the same as no executor. Once an object is present its members are
    // required, and the first missing one is named.
    EXPECT_EQ(error_of<RuntimeDefinition>(empty_executor), "missing field `executor_id`");
    std::string twice = object;
    // The repeat is refused even though both values are null, so duplicates are tracked by key and
    // not by whether a value was stored.
    twice.insert(twice.size() - 1, ",\"executor\":null,\"executor\":null");
    EXPECT_EQ(error_of<RuntimeDefinition>(twice), "duplicate field `executor`");
}

TEST(RegistryRecords, RegistryHeaders) {
    using registry::RuntimeDefinitionRegistry;
    auto absent = json::from_text<RuntimeDefinitionRegistry>(R"({"schema":"s","registry_version":"v","runtime_definitions":[]})");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->default_runtime_definition_id);
    EXPECT_EQ(error_of<RuntimeDefinitionRegistry>(R"({"schema":"s","runtime_definitions":[]})"),
              "missing field `registry_version`");
    // The null fills the default's place and the definitions are what is missing, at place 3. They
    // have no default, unlike the default id, which an object may leave out.
    EXPECT_EQ(error_of<RuntimeDefinitionRegistry>(R"(["s","v",null])"),
              "invalid length 3, expected struct RuntimeDefinitionRegistry with 4 elements");
    // The default stands third in the array form, as null when there is none.
    EXPECT_EQ(error_of<RuntimeDefinitionRegistry>(R"(["s","v",[]])"), "invalid type: sequence, expected a string");
    auto positional_registry = json::from_text<RuntimeDefinitionRegistry>(R"(["s","v",null,[]])");
    ASSERT_TRUE(positional_registry);
    EXPECT_FALSE(positional_registry->default_runtime_definition_id);
    EXPECT_EQ(error_of<registry::HeadlessContractRegistry>(R"({"schema":"s"})"), "missing field `contracts`");
    // Array and object forms mix freely by level: the registry is positional here while its entry
    // is an object.
    auto positional = json::from_text<registry::HeadlessContractRegistry>(R"(["s",[{"schema_id":"a","owner":"o"}]])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->contracts.at(0).owner, "o");
    EXPECT_EQ(error_of<registry::HeadlessContractRegistry>(R"({"schema":"s","schema":"t","contracts":[]})"),
              "duplicate field `schema`");
}

TEST(RegistryRecords, ContractEntryOptionalMembers) {
    using registry::HeadlessContractEntry;
    // Null and absence read alike for an optional member: `contract_references` is given as null,
    // `mutating_commands` is not given at all, and both end up unset.
    auto minimal = json::from_text<HeadlessContractEntry>(
        R"({"schema_id":"a","owner":"o","contract_references":null,"contract_id":"X","authority_granted":false})");
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->contract_references);
    EXPECT_FALSE(minimal->mutating_commands);
    // An empty list is kept apart from an absent one: the optional is set and holds no elements.
    // Code that treats the two alike would lose that difference.
    auto empty_list = json::from_text<HeadlessContractEntry>(R"({"schema_id":"a","owner":"o","mutating_commands":[]})");
    ASSERT_TRUE(empty_list);
    ASSERT_TRUE(empty_list->mutating_commands);
    EXPECT_TRUE(empty_list->mutating_commands->empty());
    EXPECT_EQ(error_of<HeadlessContractEntry>(R"({"schema_id":"a"})"), "missing field `owner`");
    EXPECT_EQ(error_of<HeadlessContractEntry>(R"({})"), "missing field `schema_id`");
    // Booleans are not converted from text, and the message quotes the string it met.
    EXPECT_EQ(error_of<HeadlessContractEntry>(R"({"schema_id":"a","owner":"o","candidate_only":"true"})"),
              "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(error_of<HeadlessContractEntry>(R"({"schema_id":"a","owner":"o","status_values":null,"status_values":[]})"),
              "duplicate field `status_values`");
    // The owner stands fourth, so two optional members lie between it and the schema id and need a
    // null each. The remaining 18 of the 22 elements default.
    auto four = json::from_text<HeadlessContractEntry>(R"(["a",null,null,"o"])");
    ASSERT_TRUE(four) << four.error().to_string();
    EXPECT_EQ(four->owner, "o");
    // Places 1 and 2 are optional and are filled in; place 3, the owner, is not, so the message
    // says 3 although the array holds one element.
    EXPECT_EQ(error_of<HeadlessContractEntry>(R"(["a"])"),
              "invalid length 3, expected struct HeadlessContractEntry with 22 elements");
    EXPECT_EQ(error_of<registry::HeadlessContractReference>(R"({"schema_id":"a","repository":"r","contract_path":"p"})"),
              "missing field `role`");
}

TEST(RegistryRecords, PackPayloadComponents) {
    using domain::PackGenerationBudget;
    using domain::PackOutputContract;
    // This record refuses undeclared members, whereas a runtime definition skips them. With two
    // declared names the message joins them with "or"; longer lists begin with "expected one of".
    EXPECT_EQ(error_of<PackGenerationBudget>(
                  R"({"maximum_output_tokens":2048,"truncation_disposition":"FAIL_CLOSED","note":"x"})"),
              "unknown field `note`, expected `maximum_output_tokens` or `truncation_disposition`");
    // One past the largest u16, 65535. The value is refused and not wrapped to 0.
    EXPECT_EQ(error_of<PackGenerationBudget>(R"({"maximum_output_tokens":65536,"truncation_disposition":"F"})"),
              "invalid value: integer `65536`, expected u16");
    auto two = json::from_text<PackOutputContract>(R"(["R","P"])");
    ASSERT_TRUE(two);
    EXPECT_FALSE(two->generation_budget);
    // A contract without a budget writes no budget member: the pack digest depends on it.
    EXPECT_EQ(*json::to_compact(*two), R"({"result_type":"R","validation_profile":"P"})");

    // Repeated keys are refused in records but not in this free-form map, where the last value
    // wins: "b" is first "A", then "B". Writing sorts the keys, so "a" comes out before "b"
    // whatever the input order.
    auto instruction = json::from_text<domain::PackInstruction>(
        R"({"sequence":1,"operation":"EMIT_STRUCTURED_RESULT","parameters":{"b":"A","a":"x","b":"B"}})");
    ASSERT_TRUE(instruction);
    EXPECT_EQ(instruction->parameters.at("b"), "B");
    EXPECT_EQ(*json::to_compact(*instruction),
              R"({"sequence":1,"operation":"EMIT_STRUCTURED_RESULT","parameters":{"a":"x","b":"B"}})");
    // This is 2 to the power 32, one past the largest u32.
    EXPECT_EQ(error_of<domain::PackInstruction>(R"({"sequence":4294967296,"operation":"EMIT_STRUCTURED_RESULT","parameters":{}})"),
              "invalid value: integer `4294967296`, expected u32");
    // An instruction without parameters still has to say so with an empty object.
    EXPECT_EQ(error_of<domain::PackInstruction>(R"({"sequence":1,"operation":"EMIT_STRUCTURED_RESULT"})"),
              "missing field `parameters`");
}

TEST(RegistryRecords, PayloadDefaultsAndRequiredMembers) {
    using domain::CanonicalExecutablePackPayload;
    // Kept without its braces so that each case can append members before closing it. The
    // references use both forms: `pattern_ref` is an object with its members out of declaration
    // order, while `method_ref` and `capsule_ref` are arrays with the id first. The undeclared
    // "notes" is skipped.
    const std::string body =
        R"("schema_version":"s","pack_id":"pack:x","pack_revision":"1.0.0","pack_digest":"d","schema_revision":"1.0.0",)"
        R"("enterprise_scope":"enterprise:local","pattern_ref":{"revision":"1","canonical_id":"pattern:p"},)"
        R"("method_ref":["method:m","1"],"capsule_ref":["capsule:c","1"],"dependencies":[],"instructions":[],)"
        R"("capability_requirements":[],"input_contract":[[],false],"output_contract":["R","P"],)"
        R"("validation_expectations":[],"failure_policy":"FAIL_CLOSED","notes":"skipped")";
    auto read = json::from_text<CanonicalExecutablePackPayload>("{" + body + "}");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_TRUE(read->domain_bindings.empty());
    EXPECT_TRUE(read->workspace_bindings.empty());
    EXPECT_EQ(read->pattern_ref.canonical_id, "pattern:p");
    // Six elements are given and the two binding lists at places 6 and 7 default, so the first one
    // really missing is at place 8.
    EXPECT_EQ(error_of<CanonicalExecutablePackPayload>(R"(["s","pack:x","1.0.0","d","1.0.0","enterprise:local"])"),
              "invalid length 8, expected struct CanonicalExecutablePackPayload with 18 elements");
    // A list with a default may be absent but not null. This differs from the optional members of
    // a contract entry, where null counts as absent.
    EXPECT_EQ(error_of<CanonicalExecutablePackPayload>("{" + body + R"(,"domain_bindings":null})"),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(error_of<CanonicalExecutablePackPayload>("{" + body + R"(,"instructions":[]})"),
              "duplicate field `instructions`");
    std::string lower = body;
    // Replaces 13 characters, the 11 of the name and its two quotes.
    lower.replace(lower.find("\"FAIL_CLOSED\""), 13, "\"fail_closed\"");
    EXPECT_EQ(error_of<CanonicalExecutablePackPayload>("{" + lower + "}"),
              "unknown variant `fail_closed`, expected `FAIL_CLOSED` or `REVIEW_REQUIRED`");
}

TEST(RegistryRecords, CatalogRefusesUnknownKeys) {
    using execution_knowledge::ExecutionKnowledgeCatalog;
    using execution_knowledge::ExecutionKnowledgeRelationship;
    EXPECT_EQ(error_of<ExecutionKnowledgeRelationship>(R"({"relation_type":"a","target_id":"b","evidence_class":"c","x":1})"),
              "unknown field `x`, expected one of `relation_type`, `target_id`, `evidence_class`");
    // None of the three members has a default, so the reported place and the number of elements
    // given are both 2.
    EXPECT_EQ(error_of<ExecutionKnowledgeRelationship>(R"(["a","b"])"),
              "invalid length 2, expected struct ExecutionKnowledgeRelationship with 3 elements");
    EXPECT_EQ(error_of<ExecutionKnowledgeRelationship>(R"({"relation_type":"a","target_id":7,"evidence_class":"c"})"),
              "invalid type: integer `7`, expected a string");
    // The snapshots are deliberately of unlike kinds: an object, a string and null. The catalog
    // takes all three without imposing a shape, so the count is 3. The exclusions are left out for
    // the cases to add.
    const std::string header =
        R"("schema":"s","schema_version":"s","catalog_id":"c","catalog_revision":"r","projection_role":"p",)"
        R"("canonical_decision_owner":"o","source_registries":[],"source_snapshots":[{"b":1,"a":2},"text",null],)"
        R"("domain_taxonomy":[],"entries":[])";
    auto read = json::from_text<ExecutionKnowledgeCatalog>("{" + header + R"(,"exclusions":[]})");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->source_snapshots.size(), 3u);
    EXPECT_EQ(error_of<ExecutionKnowledgeCatalog>("{" + header + "}"), "missing field `exclusions`");
    // An undeclared member is refused even when its value is null. Adding a member to the catalog
    // changes this message, which lists the declared names in order.
    EXPECT_EQ(error_of<ExecutionKnowledgeCatalog>("{" + header + R"(,"exclusions":[],"extra":null})"),
              "unknown field `extra`, expected one of `schema`, `schema_version`, `catalog_id`, `catalog_revision`, "
              "`projection_role`, `canonical_decision_owner`, `source_registries`, `source_snapshots`, "
              "`domain_taxonomy`, `entries`, `exclusions`");
}

}  // namespace
