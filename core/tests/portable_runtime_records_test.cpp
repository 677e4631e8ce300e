// Reading the portable runtime store file: defaults, optional members, sets,
// object and array forms and refusals of the store and the records inside it.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "portable_runtime/records.hpp"
#include "portable_runtime_fixtures.hpp"

namespace {

using namespace portable_runtime;
namespace fx = portable_fixture;

// The reader's message without its position, or "read".
template <class T>
std::string error_of(std::string_view bytes) {
    // The record type cannot be deduced from the bytes, so each call names it. Leaving out the
    // position lets an expected text stay the same when a test document grows or shrinks.
    auto r = json::from_bytes<T>(bytes);
    return r ? std::string("read") : r.error().message;
}

// Defined before MINIMAL, which uses it: these strings are built at start-up in the order they are
// written in the file.
const std::string IMPORTED = R"({"execution_ids":[],"result_digests":[],"correlation_ids":[]})";
// Left open, without the closing brace, so that tests can append members. Used alone it needs a
// "}" to be a document.
const std::string MINIMAL = R"({"schema_version":"2.0.0","runtime_definitions":[],"discoveries":[],"bindings":[],)"
                            R"("imported_results":)" + IMPORTED;

// The members must begin with a comma, since they follow the last member of the open object.
std::string store_with(const std::string& members) { return MINIMAL + members + "}"; }

// Open as well, and without its "revision" member, so that the cases can supply a good one, a bad
// one or none.
const std::string SELECTION =
    R"({"schema_version":"1","selection":{"mode":"PIN","runtime_class":"AI_MODEL_RUNTIME","fallback_policy":"DENY",)"
    R"("scope":"THIS_WORK","requesting_actor":"user","work_revision":3,"policy_context":"p",)"
    R"("binding_source":"USER_PIN","required_capabilities":["GENERATE_TEXT"]},"state_digest":"d")";

// Takes the whole member with its leading comma, not just a number; empty text leaves the revision
// out.
std::string selection_with(const std::string& revision) {
    return store_with(R"(,"work_selection":)" + SELECTION + revision + "}");
}

TEST(PortableRuntimeRecords, StoreDefaultsAndSets) {
    // Holds the required members alone. Prepared executions, both consumed sets and the work
    // selection may be absent and then read as empty.
    auto minimal = json::from_bytes<PortableRuntimeStore>(MINIMAL + "}");
    ASSERT_TRUE(minimal) << minimal.error().to_string();
    EXPECT_TRUE(minimal->prepared_executions.empty());
    EXPECT_TRUE(minimal->consumed_approval_ids.empty());
    EXPECT_TRUE(minimal->consumed_budget_reservation_ids.empty());
    EXPECT_FALSE(minimal->work_selection);

    // The list "b", "a", "b" becomes a set of two in ascending order, so a repeated id is not an
    // error here. An explicit null for the work selection reads like an absent one.
    auto sets = json::from_bytes<PortableRuntimeStore>(store_with(
        R"(,"consumed_approval_ids":["b","a","b"],"consumed_budget_reservation_ids":["ab","a"],"work_selection":null)"));
    ASSERT_TRUE(sets);
    EXPECT_EQ(std::vector<std::string>(sets->consumed_approval_ids.begin(), sets->consumed_approval_ids.end()),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*sets->consumed_budget_reservation_ids.begin(), "a");
    EXPECT_FALSE(sets->work_selection);

    // The keys come in another order than in IMPORTED, and the unknown "count" is ignored. "e"
    // given twice is kept once.
    auto registry = json::from_bytes<ResultImportRegistry>(
        R"({"correlation_ids":["b","a"],"execution_ids":["e","e"],"result_digests":[],"count":2})");
    ASSERT_TRUE(registry);
    EXPECT_EQ(registry->execution_ids.size(), 1u);
    EXPECT_EQ(*registry->correlation_ids.begin(), "a");

    // A whole store written by the engine reads back to the same records.
    auto s = fx::store();
    // Twelve texts filled by position, so the list of prepared executions is not empty and its
    // round trip is tested too.
    s.prepared_executions.push_back({"x", "w", "vertex-ai", "b", "a", "c", "d", "ap", "bu", "co", "in", "t"});
    auto again = json::from_bytes<PortableRuntimeStore>(json::to_compact(s).value());
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->runtime_definitions, s.runtime_definitions);
    EXPECT_EQ(again->discoveries, s.discoveries);
    EXPECT_EQ(again->bindings, s.bindings);
    EXPECT_EQ(again->prepared_executions, s.prepared_executions);
}

TEST(PortableRuntimeRecords, StoreRefusalsAndWorkSelection) {
    struct Case { const char* name; std::string bytes; std::string expected; };
    // With two members missing, the message names schema_version. Schema "9" reads, because the
    // reader does not judge versions; restoration does that later. The largest revision is 2^64 -
    // 1, the top of the u64 range. The cases that edit SELECTION work on a copy, and the first
    // "PIN" found in it is the mode, ahead of the one in "USER_PIN". In array form an absent
    // optional in the middle must be given as null to hold its place.
    const std::vector<Case> cases = {
        {"no imported results",
         R"({"schema_version":"2.0.0","runtime_definitions":[],"discoveries":[],"bindings":[]})",
         "missing field `imported_results`"},
        {"no schema and no bindings", R"({"runtime_definitions":[],"discoveries":[],"imported_results":)" + IMPORTED + "}",
         "missing field `schema_version`"},
        {"discoveries twice", store_with(R"(,"discoveries":[])"), "duplicate field `discoveries`"},
        {"unknown top-level key", store_with(R"(,"schema":{"nested":[1,{"a":null}]})"), "read"},
        {"any schema text", R"({"schema_version":"9","runtime_definitions":[],"discoveries":[],"bindings":[],)"
                            R"("imported_results":)" + IMPORTED + "}", "read"},
        {"followed by white space", MINIMAL + "} \n\t\r", "read"},
        {"followed by a second store", MINIMAL + "}" + MINIMAL + "}", "trailing characters"},
        {"not an object", "\"store\"", "invalid type: string \"store\", expected struct PortableRuntimeStore"},
        {"largest revision", selection_with(R"(,"revision":18446744073709551615)"), "read"},
        {"selection without revision", selection_with(""), "missing field `revision`"},
        {"negative revision", selection_with(R"(,"revision":-1)"), "invalid value: integer `-1`, expected u64"},
        {"fractional revision", selection_with(R"(,"revision":1.5)"),
         "invalid type: floating point `1.5`, expected u64"},
        {"selection mode in lower case",
         store_with(R"(,"work_selection":)" + std::string(SELECTION).replace(SELECTION.find("PIN"), 3, "pin") +
                    R"(,"revision":1})"),
         "unknown variant `pin`, expected one of `AUTO`, `PREFER`, `PIN`"},
        {"requested runtime of an unknown class",
         store_with(R"(,"work_selection":)" +
                    std::string(SELECTION).insert(SELECTION.find("\"fallback_policy\""),
                                                  R"("requested_runtime_ref":{"runtime_definition_id":"v",)"
                                                  R"("runtime_class":"MODEL","provider_id":"p","resource_id":"r",)"
                                                  R"("administrative_boundary":"b","location":"l","capabilities":[],)"
                                                  R"("endpoint_revision":"e","freshness":"CURRENT"},)") +
                    R"(,"revision":1})"),
         "unknown variant `MODEL`, expected one of `AI_MODEL_RUNTIME`, `RETRIEVAL_KNOWLEDGE_RUNTIME`, "
         "`AGENT_EXECUTION_RUNTIME`"},
        {"selection as a 4-element array",
         store_with(R"(,"work_selection":["1",["AUTO","AI_MODEL_RUNTIME",null,"DENY","THIS_WORK","u",0,"p",)"
                    R"("AUTO_SELECTION",[]],7,"d"])"),
         "read"},
        {"selection as a 3-element array",
         store_with(R"(,"work_selection":["1",["AUTO","AI_MODEL_RUNTIME",null,"DENY","THIS_WORK","u",0,"p",)"
                    R"("AUTO_SELECTION",[]],7])"),
         "invalid length 3, expected struct PersistedWorkSelection with 4 elements"},
    };
    // Prints the case name on failure, because the long documents are hard to tell apart.
    for (const auto& c : cases) EXPECT_EQ(error_of<PortableRuntimeStore>(c.bytes), c.expected) << c.name;
}

TEST(PortableRuntimeRecords, StoreArrayForm) {
    // The first four places, left open. The cases add the places for prepared executions, the two
    // consumed sets, the imported results and the work selection.
    const std::string head = R"(["2.0.0",[],[],[])";
    struct Case { const char* name; std::string bytes; std::string expected; };
    // Places five to seven have defaults and may be missing, but imported results in place eight,
    // index 7, may not. That is why arrays of four and of five elements both report length 7. Two
    // elements stop at index 2, the required discoveries. The ninth place is optional, and a tenth
    // element is left over and shows as trailing characters.
    const std::vector<Case> cases = {
        {"eight elements", head + R"(,[],["a"],[],)" + IMPORTED + "]", "read"},
        {"nine elements", head + R"(,[],[],[],)" + IMPORTED + ",null]", "read"},
        {"five elements", head + ",[]]", "invalid length 7, expected struct PortableRuntimeStore with 9 elements"},
        {"four elements", head + "]", "invalid length 7, expected struct PortableRuntimeStore with 9 elements"},
        {"two elements", R"(["2.0.0",[]])", "invalid length 2, expected struct PortableRuntimeStore with 9 elements"},
        {"ten elements", head + R"(,[],[],[],)" + IMPORTED + ",null,null]", "trailing characters"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<PortableRuntimeStore>(c.bytes), c.expected) << c.name;
    // Reads the eight-element form again to check that "a", in the sixth place, lands in the
    // approval ids and that the absent ninth place leaves the selection empty.
    auto eight = json::from_bytes<PortableRuntimeStore>(head + R"(,[],["a"],[],)" + IMPORTED + "]");
    ASSERT_TRUE(eight);
    EXPECT_FALSE(eight->work_selection);
    EXPECT_TRUE(eight->consumed_approval_ids.contains("a"));
}

TEST(PortableRuntimeRecords, DefinitionAndCandidateForms) {
    const std::string definition = json::to_compact(fx::definition()).value();
    auto object = json::parse(definition).value();
    // The values are fetched by key and put in the order in which the array form expects them. The
    // comparison below then fails if two places are swapped, in the reader or in this list.
    std::string array = json::to_compact(
        json::Value(json::Array{*object.get("schema_version"), *object.get("runtime_definition_id"),
                                *object.get("runtime_family"), *object.get("display_metadata"),
                                *object.get("adapter_id"), *object.get("adapter_version"),
                                *object.get("capabilities"), *object.get("auth_modes"),
                                *object.get("binding_schema_id"), *object.get("settings_schema_id"),
                                *object.get("health_contract_id"), *object.get("result_contract_id"),
                                *object.get("evidence_policy_id")})).value();
    auto positional = json::from_bytes<RuntimeDefinition>(array);
    ASSERT_TRUE(positional) << positional.error().to_string();
    EXPECT_EQ(*positional, fx::definition());
    // Cuts at the last comma, which works because the last element is a text without a comma of
    // its own.
    std::string twelve = array.substr(0, array.rfind(',')) + "]";
    EXPECT_EQ(error_of<RuntimeDefinition>(twelve),
              "invalid length 12, expected struct RuntimeDefinition with 13 elements");
    std::string no_evidence = definition;
    // The comma goes with the member because it is the last one. The text has to match the compact
    // output of the writer and the fixture's value exactly, or the wrong stretch would be cut.
    no_evidence.replace(no_evidence.find(R"(,"evidence_policy_id")"), std::string(R"(,"evidence_policy_id":"portable-runtime-evidence.v1")").size(), "");
    EXPECT_EQ(error_of<RuntimeDefinition>(no_evidence), "missing field `evidence_policy_id`");
    // The optional places in the middle hold null, and the sixth and last place may not be left
    // off.
    EXPECT_EQ(error_of<RuntimeDisplayMetadata>(R"(["a","b",null,null,[]])"),
              "invalid length 5, expected struct RuntimeDisplayMetadata with 6 elements");
    // The two optional names are absent as well, but the message is about the required one.
    EXPECT_EQ(error_of<RuntimeDisplayMetadata>(R"({"vendor_name":"v","compatibility_display_names":[]})"),
              "missing field `current_display_name`");

    // A key repeated inside the prerequisite map is allowed and the last value wins, so
    // MODEL_CATALOG goes from "MISSING" to "READY"; a repeated member of a record is refused
    // instead. The credential reference is given in array form inside an object. The availability
    // state in lower case reads, since the reader takes it as plain text.
    auto candidate = json::from_bytes<RuntimeCandidate>(
        R"({"candidate_id":"c","runtime_definition_id":"r","candidate_identity":"i",)"
        R"("installation_or_account_reference":"a","location_candidates":[],"model_candidates":["m"],)"
        R"("credential_reference_candidates":[["k","EXISTING_USER_CONTEXT",true]],"capability_observations":[],)"
        R"("prerequisite_observations":{"MODEL_CATALOG":"MISSING","AUTH":"READY","MODEL_CATALOG":"READY"},)"
        R"("availability_state":"ready","diagnostics":[],"ambiguity_axes":[],"extra":1})");
    ASSERT_TRUE(candidate) << candidate.error().to_string();
    EXPECT_FALSE(candidate->project_reference);
    EXPECT_EQ(candidate->prerequisite_observations.at("MODEL_CATALOG"), "READY");
    EXPECT_TRUE(candidate->credential_reference_candidates.at(0).secret_material_included);
    // Writing the record again shows what is normalized: an absent optional comes out as null, the
    // map keys come out sorted and without repeats, and the unknown member is dropped.
    const std::string written = json::to_compact(*candidate).value();
    EXPECT_NE(written.find(R"("project_reference":null)"), std::string::npos);
    EXPECT_NE(written.find(R"({"AUTH":"READY","MODEL_CATALOG":"READY"})"), std::string::npos);
    EXPECT_EQ(written.find("extra"), std::string::npos);
    // Has the full fifteen elements, but the seventh place takes an optional text and holds a
    // list. The next case puts null there and is one element short, so it gets as far as the
    // length refusal.
    EXPECT_EQ(error_of<RuntimeCandidate>(R"(["c","r","i","a",null,null,[],[],[],[],[],{},"READY",[],[]])"),
              "invalid type: sequence, expected a string");
    EXPECT_EQ(error_of<RuntimeCandidate>(R"(["c","r","i","a",null,null,null,[],[],[],[],{},"READY",[]])"),
              "invalid length 14, expected struct RuntimeCandidate with 15 elements");
    // Other members are missing here too, yet the repeated key is reported, because it is met
    // while reading and absence can be judged just at the end of the object.
    EXPECT_EQ(error_of<CredentialReference>(R"({"reference_id":"a","reference_id":"b"})"),
              "duplicate field `reference_id`");
    EXPECT_EQ(error_of<CredentialReference>("{}"), "missing field `reference_id`");
}

TEST(PortableRuntimeRecords, DiscoveryAndEnvelopeForms) {
    // Open, and without diagnostics, so that the cases decide about the remaining members. The
    // state is an arbitrary text to show that the reader does not restrict it.
    const std::string discovery_head = R"({"discovery_id":"d","environment_fingerprint":"f","runtime_definition_id":"r",)"
                                       R"("state":"anything at all","candidates":[],"timed_out":false,"cancelled":false,)"
                                       R"("credentials_recorded":false,"observed_at":"t")";
    struct Case { const char* name; std::string bytes; std::string expected; };
    // In the case with a flag given twice, the second value is a text and not a boolean. The
    // refusal is about the repetition, so the key is checked before its value is read.
    const std::vector<Case> discoveries = {
        {"no active binding", discovery_head + R"(,"diagnostics":[]})", "read"},
        {"active binding null", discovery_head + R"(,"diagnostics":[],"active_binding_id":null})", "read"},
        {"no diagnostics", discovery_head + "}", "missing field `diagnostics`"},
        {"flag given twice", discovery_head + R"(,"diagnostics":[],"timed_out":"true"})",
         "duplicate field `timed_out`"},
        {"empty object", "{}", "missing field `discovery_id`"},
        {"ten elements", R"(["d","f","r","s",[],null,false,false,false,[]])",
         "invalid length 10, expected struct EnvironmentDiscoveryResult with 11 elements"},
        {"eleven elements", R"(["d","f","r","s",[],"b",false,false,false,[],"t"])", "read"},
        {"a number", "7", "invalid type: integer `7`, expected struct EnvironmentDiscoveryResult"},
    };
    for (const auto& c : discoveries) EXPECT_EQ(error_of<EnvironmentDiscoveryResult>(c.bytes), c.expected) << c.name;
    std::string string_flag = discovery_head;
    // Replaces the 17 characters of the member with a text value. With the flag given just once,
    // the type refusal appears.
    string_flag.replace(string_flag.find(R"("timed_out":false)"), 17, R"("timed_out":"true")");
    EXPECT_EQ(error_of<EnvironmentDiscoveryResult>(string_flag + R"(,"diagnostics":[]})"),
              "invalid type: string \"true\", expected a boolean");
    // Checks that the sixth element is the active binding id; that the array reads at all is
    // covered by the table above.
    auto active = json::from_bytes<EnvironmentDiscoveryResult>(R"(["d","f","r","s",[],"b",false,false,false,[],"t"])");
    ASSERT_TRUE(active);
    EXPECT_EQ(active->active_binding_id, "b");

    // The first key is the one that comes last in array form, and schema_version is unknown to
    // this record. Neither may affect the result, which has to equal the record read by position.
    const std::string envelope = R"({"requested_at":"t","work_id":"w","execution_id":"e","runtime_definition_id":"r",)"
                                 R"("binding_id":"b","adapter_id":"a","capability":"c","authority_digest":"ad",)"
                                 R"("approval_id":"ap","budget_reservation_id":"bu","correlation_id":"co",)"
                                 R"("input_digest":"","schema_version":"x"})";
    auto by_key = json::from_bytes<PortableExecutionEnvelope>(envelope);
    auto by_position = json::from_bytes<PortableExecutionEnvelope>(
        R"(["e","w","r","b","a","c","ad","ap","bu","co","","t"])");
    ASSERT_TRUE(by_key && by_position);
    EXPECT_EQ(*by_key, *by_position);
    // The search text "ap" includes both quotes, four characters, so it finds the value and not
    // the start of the key approval_id. An empty input digest reads in the forms above, but null
    // is refused, because these members are plain texts and not optional ones.
    const std::vector<Case> envelopes = {
        {"eleven strings", R"(["e","w","r","b","a","c","ad","ap","bu","co",""])",
         "invalid length 11, expected struct PortableExecutionEnvelope with 12 elements"},
        {"thirteen elements", R"(["e","w","r","b","a","c","ad","ap","bu","co","","t","x"])", "trailing characters"},
        {"empty object", "{}", "missing field `execution_id`"},
        {"approval null", std::string(envelope).replace(envelope.find(R"("ap")"), 4, "null"),
         "invalid type: null, expected a string"},
        {"work id twice", envelope.substr(0, envelope.size() - 1) + R"(,"work_id":"w"})", "duplicate field `work_id`"},
    };
    for (const auto& c : envelopes) EXPECT_EQ(error_of<PortableExecutionEnvelope>(c.bytes), c.expected) << c.name;
}

TEST(PortableRuntimeRecords, BindingForms) {
    const std::string object = json::to_compact(fx::binding()).value();
    // Null stands in each optional place, the list of capabilities is empty, and the policy state
    // is an arbitrary text. The record still reads, because approval is judged by the resolver and
    // not by the reader.
    std::string no_references = R"(["b","r","c",null,null,null,null,null,null,null,null,"1.0.0",[],null,null,null,)"
                                R"("PORTABLE_RUNTIME_CORRELATION_V1","ANY","a","BOUND","1.0.0","t","u"])";
    auto positional = json::from_bytes<UserApprovedBindingRecord>(no_references);
    ASSERT_TRUE(positional) << positional.error().to_string();
    EXPECT_FALSE(positional->credential_reference);
    EXPECT_TRUE(positional->capability_set.empty());
    EXPECT_EQ(positional->policy_state, "ANY");

    // Optional keys given as null read like absent ones.
    auto omitted = fx::binding();
    // Cleared so that its key is written as null like the other six in the list below, which the
    // fixture does not set.
    omitted.identity_reference.reset();
    std::string with_nulls = json::to_compact(omitted).value();
    std::string without = with_nulls;
    for (std::string key : {"identity_reference", "organization_reference", "installation_identity",
                            "installation_path_reference", "handoff_transport", "result_return_transport",
                            "session_reference"}) {
        // The trailing comma belongs to the cut text, which works because none of these members is
        // the last one in the record. If a key is not found, erase throws out_of_range, so a
        // renamed member fails the test and does not pass unnoticed.
        std::string member = "\"" + key + "\":null,";
        without.erase(without.find(member), member.size());
    }
    auto a = json::from_bytes<UserApprovedBindingRecord>(with_nulls);
    auto b = json::from_bytes<UserApprovedBindingRecord>(without);
    ASSERT_TRUE(a && b) << without;
    EXPECT_EQ(*a, *b);
    // Comparing with the original record too rules out that both forms lose the same member.
    EXPECT_EQ(*a, omitted);

    struct Case { const char* name; std::string bytes; std::string expected; };
    std::string no_approval = object;
    // The length comes from the full member text, so it has to be changed together with the
    // approval reference in the fixture.
    no_approval.erase(no_approval.find(R"("approval_reference")"), std::string(R"("approval_reference":"approval-ref://user/7",)").size());
    std::string null_capabilities = object;
    // Replaces the 17 characters of the list with null. A set is not optional, so null is refused
    // and not read as empty.
    null_capabilities.replace(null_capabilities.find(R"(["GENERATE_TEXT"])"), 17, "null");
    // The fixture's binding is already written with a null session, so the appended one is the
    // second; two nulls count as a repetition as well. The approval reference, unlike the session,
    // may not be left out.
    const std::vector<Case> cases = {
        {"22 elements", no_references.substr(0, no_references.rfind(',')) + "]",
         "invalid length 22, expected struct UserApprovedBindingRecord with 23 elements"},
        {"no approval reference", no_approval, "missing field `approval_reference`"},
        {"capability set null", null_capabilities, "invalid type: null, expected a sequence"},
        {"session given twice", object.substr(0, object.size() - 1) + R"(,"session_reference":null})",
         "duplicate field `session_reference`"},
        {"a string", R"("binding")", "invalid type: string \"binding\", expected struct UserApprovedBindingRecord"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<UserApprovedBindingRecord>(c.bytes), c.expected) << c.name;
    // The three sets of the registry are required in both forms, unlike the consumed sets of the
    // store, which default to empty.
    EXPECT_EQ(error_of<ResultImportRegistry>(R"({"execution_ids":[],"result_digests":[]})"),
              "missing field `correlation_ids`");
    EXPECT_EQ(error_of<ResultImportRegistry>(R"([[],[]])"),
              "invalid length 2, expected struct ResultImportRegistry with 3 elements");
}

}  // namespace
