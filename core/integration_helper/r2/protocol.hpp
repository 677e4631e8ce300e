// Protocol documents of onboarding R2: a recorded MCP initialize / tools/list
// exchange or a custom API description, read strictly, checked against fixed
// bounds and a fixed identifier grammar, and hashed in canonical form.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "integration_helper/r2/strict_map.hpp"
#include "json/record.hpp"

namespace integration_helper::r2_input {

using r2::StrictMap;

#define IH_OBJECT_SCHEMA_TYPE(X) X(Object, "object")
JSON_ENUM(ObjectSchemaType, IH_OBJECT_SCHEMA_TYPE)
#define IH_PRIMITIVE_TYPE(X) X(String, "string") X(Integer, "integer") X(Number, "number") X(Boolean, "boolean")
JSON_ENUM(PrimitiveType, IH_PRIMITIVE_TYPE)

struct PrimitiveSchema {
    // A property is one primitive type and nothing more: nested objects, arrays and keywords such
    // as description do not fit this record.
    PrimitiveType type = PrimitiveType::String;
    friend bool operator==(const PrimitiveSchema&, const PrimitiveSchema&) = default;
};
JSON_RECORD(PrimitiveSchema);

struct ObjectSchema {
    ObjectSchemaType type = ObjectSchemaType::Object;
    StrictMap<PrimitiveSchema> properties;
    // check_object_schema requires each name here to appear once and to be a key of properties.
    std::vector<std::string> required;
    friend bool operator==(const ObjectSchema&, const ObjectSchema&) = default;
};
JSON_RECORD(ObjectSchema);

struct OperationSchema {
    ObjectSchema input_schema;
    ObjectSchema output_schema;
    friend bool operator==(const OperationSchema&, const OperationSchema&) = default;
};
JSON_RECORD(OperationSchema);

struct McpPeerInfo {
    std::string name;
    std::string version;
};
JSON_RECORD(McpPeerInfo);
// With no members of its own and unknown ones refused, the capabilities a client sends must be an
// empty object.
struct McpClientCapabilities {};
JSON_RECORD(McpClientCapabilities);
struct McpInitializeParams {
    // Member names keep MCP's own spelling because they are also the JSON keys being read.
    std::string protocolVersion;
    McpClientCapabilities capabilities;
    McpPeerInfo clientInfo;
};
JSON_RECORD(McpInitializeParams);
struct McpInitializeRequest {
    std::string jsonrpc;
    // Kept as text although JSON-RPC also allows numbers; the response must repeat it exactly.
    std::string id;
    std::string method;
    McpInitializeParams params;
};
JSON_RECORD(McpInitializeRequest);
struct McpToolsCapability {
    // The one member in these records marked json::defaulted, so it may be absent; inspection does
    // not look at it.
    std::optional<bool> listChanged;
};
JSON_RECORD(McpToolsCapability);
struct McpServerCapabilities {
    // tools is the sole capability listed, so a response that also advertises prompts or resources
    // is refused.
    McpToolsCapability tools;
};
JSON_RECORD(McpServerCapabilities);
struct McpInitializeResult {
    std::string protocolVersion;
    McpServerCapabilities capabilities;
    McpPeerInfo serverInfo;
};
JSON_RECORD(McpInitializeResult);
struct McpInitializeResponse {
    std::string jsonrpc;
    std::string id;
    McpInitializeResult result;
};
JSON_RECORD(McpInitializeResponse);
struct McpInitializeExchange {
    McpInitializeRequest request;
    McpInitializeResponse response;
};
JSON_RECORD(McpInitializeExchange);
// There is no cursor member, so a request for a later page of tools does not fit.
struct McpToolsListParams {};
JSON_RECORD(McpToolsListParams);
struct McpToolsListRequest {
    std::string jsonrpc;
    std::string id;
    std::string method;
    McpToolsListParams params;
};
JSON_RECORD(McpToolsListRequest);
struct McpTool {
    std::string name;
    // The two schemas become the input_schema and output_schema of one OperationSchema, stored
    // under the tool's name.
    ObjectSchema inputSchema;
    ObjectSchema outputSchema;
};
JSON_RECORD(McpTool);
struct McpToolsListResult {
    std::vector<McpTool> tools;
};
JSON_RECORD(McpToolsListResult);
struct McpToolsListResponse {
    std::string jsonrpc;
    std::string id;
    McpToolsListResult result;
};
JSON_RECORD(McpToolsListResponse);
struct McpToolsListExchange {
    McpToolsListRequest request;
    McpToolsListResponse response;
};
JSON_RECORD(McpToolsListExchange);

struct CustomApi {
    // Must be the string "1"; inspect_custom refuses other values.
    std::string protocol_revision;
    StrictMap<OperationSchema> operations;
};
JSON_RECORD(CustomApi);
struct McpTranscript {
    McpInitializeExchange initialize;
    McpToolsListExchange tools_list;
};
JSON_RECORD(McpTranscript);

// Tagged by "document_kind", written first.
struct ProtocolDocument {
    std::variant<CustomApi, McpTranscript> v;
};
JSON_TAGGED(ProtocolDocument);

#define IH_INPUT_ERROR_CODE(X)                                                                         \
    X(Serialization, "SERIALIZATION") X(Duplicate, "DUPLICATE") X(Bound, "BOUND")                     \
    X(IdentifierGrammar, "IDENTIFIER_GRAMMAR") X(SecretName, "SECRET_NAME")                           \
    X(UndefinedRequiredProperty, "UNDEFINED_REQUIRED_PROPERTY") X(ProtocolRevision, "PROTOCOL_REVISION") \
    X(Identity, "IDENTITY")
JSON_ENUM(InputErrorCode, IH_INPUT_ERROR_CODE)

struct InputError {
    // error() fills the members by position, so message has to stay first.
    std::string message;
    InputErrorCode code = InputErrorCode::Serialization;
};

// The protocol-neutral result of inspecting one document.
struct SourceFacts {
    std::string protocol_id;
    std::string protocol_revision;
    // Covers the whole document, so the MCP peer names and versions count toward it although they
    // appear nowhere else in the facts.
    std::string source_digest_sha256;
    // Keyed by operation name, or by tool name for MCP.
    std::map<std::string, OperationSchema> operations;
};
JSON_RECORD(SourceFacts);

inline constexpr std::size_t MAX_OPERATIONS = 64;
// Applies to properties and to required separately, in each schema: one operation may have 64
// input and 64 output fields.
inline constexpr std::size_t MAX_SCHEMA_FIELDS = 64;

// 1 to 128 bytes: an ASCII letter or digit first, then letters, digits, "-./:_".
bool safe_identifier(std::string_view text);
// label only opens the message, to say what kind of name was refused.
std::expected<void, InputError> check_identifier(std::string_view name, std::string_view label);
std::expected<void, InputError> check_object_schema(const ObjectSchema& schema);
// Performs none of the bound or name checks; inspect_document runs those first and then calls
// this.
std::expected<std::string, InputError> document_digest(const ProtocolDocument& document);
std::expected<SourceFacts, InputError> inspect_document(const ProtocolDocument& document);

}  // namespace integration_helper::r2_input
