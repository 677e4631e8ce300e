// How the small records of an onboarding request, of the built-in policy and
// of a planning input are read, and how a recorded MCP exchange is read and
// written back: what each accepts, what it refuses and with which words.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "integration_helper/r2/architecture/records.hpp"
#include "integration_helper/r2/definition.hpp"

namespace {

using namespace integration_helper;

// The first words of the refusal, or "" when the text is read.
template <class T>
std::string refusal(std::string_view text) {
    auto r = json::from_bytes<T>(text);
    if (r) return "";
    return r.error().message;
}

template <class T>
T read_ok(std::string_view text) {
    auto r = json::from_bytes<T>(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
    return r ? std::move(*r) : T{};
}

struct Case {
    const char* text;
    const char* refused_with;  // leading words of the refusal; "" when read
};

template <class T>
void check_cases(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        std::string got = refusal<T>(c.text);
        if (std::string_view(c.refused_with).empty())
            EXPECT_EQ(got, "") << c.text;
        else
            EXPECT_TRUE(got.starts_with(c.refused_with)) << c.text << " gave: " << got;
    }
}

TEST(DefinitionRecords, FieldMappingFormsAndTransforms) {
    check_cases<r2::FieldMapping>({
        {R"({"source":"a","target":"b","transform":"IDENTITY"})", ""},
        {R"({"transform":{"STRING_TO_INTEGER":null},"target":"b","source":"a"})", ""},
        {R"(["a","b","IDENTITY"])", ""},
        {R"({"source":"a","target":"b","transform":"identity"})", "unknown variant"},
        {R"({"source":"a","target":"b","transform":{"IDENTITY":1}})", "invalid type"},
        {R"({"source":"a","target":"b","transform":{"IDENTITY":{}}})", "invalid type"},
        {R"({"source":"a","target":"b","transform":{}})", "expected value"},
        {R"(["a","b"])", "invalid length"},
        {R"(["a","b","IDENTITY","x"])", "trailing characters"},
        {R"({"source":"a","target":"b"})", "missing field `transform`"},
        {R"({"source":"a","source":"a","target":"b","transform":"IDENTITY"})", "duplicate field `source`"},
        {R"({"source":1,"target":"b","transform":"IDENTITY"})", "invalid type"},
        {R"({"source":null,"target":"b","transform":"IDENTITY"})", "invalid type"},
        {R"("a")", "invalid type"},
    });
    EXPECT_EQ(read_ok<r2::FieldMapping>(R"({"transform":{"IDENTITY":null},"target":"b","source":"a"})").transform,
              r2::Transform::Identity);
}

TEST(DefinitionRecords, CredentialRequirementsAreStrictAdaptersTolerant) {
    check_cases<r2::CredentialRequirement>({
        {R"({"reference_id":"k","source_class":"OTHER"})", ""},
        {R"({"reference_id":"k","source_class":"OTHER","note":"x"})", "unknown field `note`"},
        {R"({"reference_id":"k","reference_id":"k","source_class":"v"})", "duplicate field `reference_id`"},
        {R"({"reference_id":"k"})", "missing field `source_class`"},
    });
    // The refusal of an unknown member lists the record's field names.
    EXPECT_NE(refusal<r2::CredentialRequirement>(R"({"Reference_id":"k","source_class":"v"})").find("reference_id"),
              std::string::npos);
    check_cases<r2::Adapter>({
        {R"({"adapter_id":"a","revision":"1","protocol_id":"MCP","protocol_revision":"2","note":{"any":[1,{}]}})", ""},
        {R"({"adapter_id":"a","revision":"1","protocol_id":"MCP"})", "missing field `protocol_revision`"},
        {R"({"adapter_id":"a","adapter_id":"a","revision":"1","protocol_id":"MCP","protocol_revision":"2"})",
         "duplicate field `adapter_id`"},
    });
}

TEST(DefinitionRecords, SandboxFixtureSetsAndResponseKeys) {
    const std::string head =
        R"({"scope":"sandbox","implemented":true,"observation_status":"PASSED","action":"read",)"
        R"("granted_permissions":["write","read","read"],"data_boundary":"synthetic","evidence_capabilities":[],)";
    auto fixture = read_ok<r2::SandboxFixture>(head + R"("response":{"a":{"b":1,"b":2}}})");
    EXPECT_EQ(fixture.granted_permissions, (std::set<std::string>{"read", "write"}));
    EXPECT_EQ(fixture.response.items.at("a").get("b")->as_uint(), 2u);  // nested: the last value counts
    EXPECT_EQ(read_ok<r2::SandboxFixture>(head + R"("response":{}})").observation_status, r2::Status::Passed);
    EXPECT_EQ(refusal<r2::SandboxFixture>(head + R"("response":{"a":1,"a":1}})"), "duplicate map key");
    check_cases<r2::SandboxFixture>({
        {R"({"scope":"s","implemented":"yes","observation_status":"PASSED","action":"a","granted_permissions":[],
            "data_boundary":"d","evidence_capabilities":[],"response":{}})", "invalid type"},
        {R"({"scope":"s","implemented":true,"observation_status":"PASSED","action":"a","granted_permissions":[],
            "data_boundary":"d","evidence_capabilities":[],"response":[]})", "invalid type"},
        {R"({"scope":"s","implemented":true,"observation_status":"pass","action":"a","granted_permissions":[],
            "data_boundary":"d","evidence_capabilities":[],"response":{}})", "unknown variant"},
        {R"({"scope":"s","implemented":true,"observation_status":"PASSED","action":"a","granted_permissions":[1],
            "data_boundary":"d","evidence_capabilities":[],"response":{}})", "invalid type"},
    });
}

TEST(DefinitionRecords, IntegrationRequestPresence) {
    using integration_helper::r2::architecture::IntegrationRequest;
    auto without = read_ok<IntegrationRequest>(
        R"({"request_id":"r","capability_id":"c","provided_inputs":{"k":"1","k":"2"},"customer_specific_fork":false})");
    EXPECT_FALSE(without.target_id.has_value());
    EXPECT_EQ(without.provided_inputs.at("k"), "2");
    auto with_null = read_ok<IntegrationRequest>(
        R"({"request_id":"r","capability_id":"c","target_id":null,"expected_contract_id":null,"expected_owner":"o",)"
        R"("provided_inputs":{"k":"2"},"customer_specific_fork":false})");
    EXPECT_FALSE(with_null.target_id.has_value());
    EXPECT_EQ(with_null.expected_owner, std::optional<std::string>("o"));
    EXPECT_EQ(read_ok<IntegrationRequest>(R"(["r","c",null,"x",null,{},true])").expected_contract_id,
              std::optional<std::string>("x"));
    check_cases<IntegrationRequest>({
        {R"({"request_id":"r","capability_id":"c","provided_inputs":{}})", "missing field `customer_specific_fork`"},
        {R"({"request_id":"r","capability_id":"c","provided_inputs":{"k":1},"customer_specific_fork":false})",
         "invalid type"},
        {R"({"request_id":"r","capability_id":"c","target_id":7,"provided_inputs":{},"customer_specific_fork":false})",
         "invalid type"},
        {R"(["r","c",{},true])", "invalid type"},
        {R"(["r","c",null,null,null,{}])", "invalid length"},
        {R"({"request_id":"r","capability_id":"c","provided_inputs":{},"customer_specific_fork":false,"x":1})",
         "unknown field `x`"},
    });
}

// A recorded initialize and tools/list exchange, altered one place at a time.
const std::string kTranscript =
    R"({"document_kind":"MCP_TRANSCRIPT",)"
    R"("initialize":{"request":{"jsonrpc":"2.0","id":"1","method":"initialize",)"
    R"("params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"c","version":"1"}}},)"
    R"("response":{"jsonrpc":"2.0","id":"1","result":{"protocolVersion":"2025-03-26",)"
    R"("capabilities":{"tools":{}},"serverInfo":{"name":"s","version":"1"}}}},)"
    R"("tools_list":{"request":{"jsonrpc":"2.0","id":"2","method":"tools/list","params":{}},)"
    R"("response":{"jsonrpc":"2.0","id":"2","result":{"tools":[{"name":"get",)"
    R"("inputSchema":{"type":"object","properties":{"q":{"type":"string"}},"required":["q"]},)"
    R"("outputSchema":{"type":"object","properties":{},"required":[]}}]}}}})";

std::string altered(std::string_view from, std::string_view to) {
    std::string s = kTranscript;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST(ProtocolDocuments, RecordedMcpMessagesAreReadStrictly) {
    using r2_input::ProtocolDocument;
    auto doc = read_ok<ProtocolDocument>(kTranscript);
    auto text = json::to_compact(doc);
    ASSERT_TRUE(text);
    // No tool-list announcement comes back as null; empty records as {}.
    EXPECT_NE(text->find(R"("capabilities":{"tools":{"listChanged":null}})"), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("capabilities":{},"clientInfo")"), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("method":"tools/list","params":{}})"), std::string::npos) << *text;
    EXPECT_TRUE(text->starts_with(R"({"document_kind":"MCP_TRANSCRIPT","initialize":)"));

    struct Alteration {
        const char* from;
        const char* to;
        const char* refused_with;
    } cases[] = {
        {R"("tools":{}})", R"("tools":{"listChanged":null}})", ""},
        {R"("tools":{}})", R"("tools":[]})", ""},
        {R"("tools":{}})", R"("tools":[true]})", ""},
        {R"("tools":{}})", R"("tools":{"listChanged":true}})", ""},
        {R"("tools":{}})", R"("tools":[true,false]})", "invalid length"},
        {R"("tools":{}})", R"("tools":{"listChanged":"yes"}})", "invalid type"},
        {R"("tools":{}})", R"("tools":{},"prompts":{}})", "unknown field `prompts`"},
        {R"("method":"tools/list","params":{})", R"("method":"tools/list","params":[])", ""},
        {R"("method":"tools/list","params":{})", R"("method":"tools/list")", "missing field `params`"},
        {R"("method":"tools/list","params":{})", R"("method":"tools/list","params":{"cursor":"x"})", "unknown field"},
        {R"("method":"tools/list","params":{})", R"("method":"tools/list","params":null)", "invalid type"},
        {R"("capabilities":{},)", R"("capabilities":{"sampling":{}},)", "unknown field"},
        {R"("capabilities":{},)", R"("capabilities":[],)", ""},
        {R"("capabilities":{},)", R"("capabilities":null,)", "invalid type"},
        {R"("capabilities":{},)", R"("capabilities":[1],)", "invalid length"},
        {R"("id":"2","result":{"tools":[)", R"("id":2,"result":{"tools":[)", "invalid type"},
        {R"("id":"1","method")", R"("id":1,"method")", "invalid type"},
        {R"("jsonrpc":"2.0","id":"2","result")", R"("jsonrpc":"2.0","id":"2","error":{},"result")", "unknown field"},
        {R"({"name":"get",)", R"({"name":"get","description":"d",)", "unknown field"},
        {R"("required":["q"]},)", R"("required":["q"],"additionalProperties":false},)", "unknown field"},
        {R"({"q":{"type":"string"}})", R"({"q":{"type":"object"}})", "unknown variant"},
        {R"("result":{"tools":[)", R"("result":{"nextCursor":"x","tools":[)", "unknown field"},
        {R"({"document_kind":"MCP_TRANSCRIPT",)", R"({"document_kind":"MCP_TRANSCRIPT","protocol_revision":"1",)",
         "unknown field"},
        {R"({"document_kind":"MCP_TRANSCRIPT",)", R"({"document_kind":"MCP_TRANSCRIPT","document_kind":"MCP_TRANSCRIPT",)",
         "duplicate field `document_kind`"},
        {R"({"document_kind":"MCP_TRANSCRIPT",)", R"({"document_kind":{"MCP_TRANSCRIPT":null},)", "invalid type"},
        {R"({"document_kind":"MCP_TRANSCRIPT",)", R"({"document_kind":3,)", "invalid type"},
        {R"({"document_kind":"MCP_TRANSCRIPT",)", R"({)", "missing field `document_kind`"},
    };
    for (const auto& c : cases) {
        std::string got = refusal<ProtocolDocument>(altered(c.from, c.to));
        if (std::string_view(c.refused_with).empty())
            EXPECT_EQ(got, "") << c.to;
        else
            EXPECT_TRUE(got.starts_with(c.refused_with)) << c.to << " gave: " << got;
    }
    EXPECT_TRUE(refusal<ProtocolDocument>("[]").starts_with("missing field `document_kind`"));

    // Carried by a request, a document that names a key twice anywhere is
    // refused, a property map's key included.
    auto request = [](const std::string& source) {
        return std::string(R"({"request_id":"r","correlation_id":"c","draft":{"definition":{"integration_id":"i",)") +
               R"("revision":1,"source_system":"s","source_class":"CUSTOMER","integration_type":"MCP","capability_id":"c",)"
               R"("contract_id":"k","contract_revision":"1","adapter_id":"a","adapter_revision":"1","operation_id":"get",)"
               R"("credential_requirements":[],"data_boundary":"d","execution_boundary":"e"},"source":)" + source +
               R"(,"mapping":{"mapping_id":"m","revision":1,"source_schema_digest":"x","target_contract_revision":"1",)"
               R"("field_mappings":[],"optional_unmapped_fields":[]},"fixture":{"scope":"s","implemented":true,)"
               R"("observation_status":"PASSED","action":"a","granted_permissions":[],"data_boundary":"d",)"
               R"("evidence_capabilities":[],"response":{}}}})";
    };
    EXPECT_TRUE(r2::read_onboarding_request(request(kTranscript)).has_value());
    EXPECT_FALSE(r2::read_onboarding_request(
                     request(altered(R"({"q":{"type":"string"}})", R"({"q":{"type":"string"},"q":{"type":"integer"}})")))
                     .has_value());
    EXPECT_FALSE(r2::read_onboarding_request(request(altered(R"({"name":"get",)", R"({"name":"get","name":"get",)")))
                     .has_value());
    // The array form of the transcript, with its members' keys in another
    // order, writes back the one canonical text.
    auto tree = json::parse(kTranscript);
    ASSERT_TRUE(tree);
    json::Array form;
    form.emplace_back("MCP_TRANSCRIPT");
    form.push_back(*tree->get("initialize"));
    form.push_back(*tree->get("tools_list"));
    auto from_array = read_ok<ProtocolDocument>(json::Value(std::move(form)).to_compact());
    EXPECT_EQ(json::to_compact(from_array), text);

    // Every accepted form of the tools capability writes back the same way.
    auto as_array = read_ok<ProtocolDocument>(altered(R"("tools":{}})", R"("tools":[]})"));
    EXPECT_EQ(json::to_compact(as_array), text);
    auto announced = read_ok<ProtocolDocument>(altered(R"("tools":{}})", R"("tools":[true]})"));
    EXPECT_NE(json::to_compact(announced)->find(R"("listChanged":true)"), std::string::npos);
}

}  // namespace
