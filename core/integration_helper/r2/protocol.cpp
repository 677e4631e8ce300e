/*
 * Turns a protocol document of either kind into one protocol-neutral SourceFacts, or into the
 * first InputError met. inspect_document picks the inspector for the kind held; that inspector
 * checks revision, count, names and schemas and then hands back the operations, and the digest is
 * added last, once those checks have passed. Both kinds go through the same name and schema
 * checks, so a rule changed there changes for both. No state is kept between calls.
 */
#include "integration_helper/r2/protocol.hpp"

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "headless/util/util.hpp"
#include "integration_helper/text.hpp"

namespace integration_helper::r2_input {

JSON_ENUM_DEF(ObjectSchemaType, IH_OBJECT_SCHEMA_TYPE)
JSON_ENUM_DEF(PrimitiveType, IH_PRIMITIVE_TYPE)
JSON_ENUM_DEF(InputErrorCode, IH_INPUT_ERROR_CODE)

constexpr auto Refuse = json::Unknown::Refuse;

JSON_RECORD_DEF(PrimitiveSchema, Refuse, JSON_F(type))
JSON_RECORD_DEF(ObjectSchema, Refuse, JSON_F(type), JSON_F(properties), JSON_F(required))
JSON_RECORD_DEF(OperationSchema, Refuse, JSON_F(input_schema), JSON_F(output_schema))
JSON_RECORD_DEF(McpPeerInfo, Refuse, JSON_F(name), JSON_F(version))
JSON_RECORD_DEF_EMPTY(McpClientCapabilities, Refuse)
JSON_RECORD_DEF(McpInitializeParams, Refuse, JSON_F(protocolVersion), JSON_F(capabilities), JSON_F(clientInfo))
JSON_RECORD_DEF(McpInitializeRequest, Refuse, JSON_F(jsonrpc), JSON_F(id), JSON_F(method), JSON_F(params))
JSON_RECORD_DEF(McpToolsCapability, Refuse, JSON_F(listChanged, json::defaulted))
JSON_RECORD_DEF(McpServerCapabilities, Refuse, JSON_F(tools))
JSON_RECORD_DEF(McpInitializeResult, Refuse, JSON_F(protocolVersion), JSON_F(capabilities), JSON_F(serverInfo))
JSON_RECORD_DEF(McpInitializeResponse, Refuse, JSON_F(jsonrpc), JSON_F(id), JSON_F(result))
JSON_RECORD_DEF(McpInitializeExchange, Refuse, JSON_F(request), JSON_F(response))
JSON_RECORD_DEF_EMPTY(McpToolsListParams, Refuse)
JSON_RECORD_DEF(McpToolsListRequest, Refuse, JSON_F(jsonrpc), JSON_F(id), JSON_F(method), JSON_F(params))
JSON_RECORD_DEF(McpTool, Refuse, JSON_F(name), JSON_F(inputSchema), JSON_F(outputSchema))
JSON_RECORD_DEF(McpToolsListResult, Refuse, JSON_F(tools))
JSON_RECORD_DEF(McpToolsListResponse, Refuse, JSON_F(jsonrpc), JSON_F(id), JSON_F(result))
JSON_RECORD_DEF(McpToolsListExchange, Refuse, JSON_F(request), JSON_F(response))
JSON_RECORD_DEF(CustomApi, Refuse, JSON_F(protocol_revision), JSON_F(operations))
JSON_RECORD_DEF(McpTranscript, Refuse, JSON_F(initialize), JSON_F(tools_list))
JSON_TAGGED_DEF(ProtocolDocument, v, json::Tagging::Internal, "document_kind", "",
                JSON_VARIANT("CUSTOM_API", "CustomApi"), JSON_VARIANT("MCP_TRANSCRIPT", "McpTranscript"))
JSON_RECORD_DEF(SourceFacts, Refuse, JSON_F(protocol_id), JSON_F(protocol_revision), JSON_F(source_digest_sha256),
                JSON_F(operations))

namespace {

// Compared as an exact string with both sides of the handshake; there is no ordering or range of
// revisions, so any other date is refused.
constexpr std::string_view MCP_REVISION = "2025-03-26";

// Fragments of names that point at credential material; the last two are
// the key prefixes of two widely used services.
constexpr std::string_view SECRET_FRAGMENTS[] = {"authorization", "credential", "password", "private_key",
                                                 "privatekey",    "api_key",    "apikey",   "secret",
                                                 "token",         "sk-",        "akia"};

std::unexpected<InputError> error(InputErrorCode code, std::string message) {
    return std::unexpected(InputError{std::move(message), code});
}

// A template because the two exchanges have unrelated types that share the members jsonrpc, id and
// method. The response carries no method, so the shared id is what ties it to its request.
template <class Req, class Resp>
std::expected<void, InputError> check_exchange(const Req& request, const Resp& response, std::string_view method) {
    if (request.jsonrpc != "2.0" || response.jsonrpc != "2.0" || request.id != response.id || request.method != method)
        return error(InputErrorCode::Identity, "MCP request and response identity is invalid");
    // Checking one id is enough, since the two were just found equal; unequal ids are reported as
    // Identity even when one of them also breaks the grammar.
    if (!safe_identifier(request.id))
        return error(InputErrorCode::IdentifierGrammar, "MCP request identifier is outside the bounded identifier grammar");
    return {};
}

std::expected<void, InputError> grammar(std::string_view text, std::string_view label) {
    if (!safe_identifier(text))
        return error(InputErrorCode::IdentifierGrammar, std::string(label) + " is outside the bounded identifier grammar");
    return {};
}

std::expected<SourceFacts, InputError> inspect_custom(const CustomApi& api) {
    if (api.protocol_revision != "1")
        return error(InputErrorCode::ProtocolRevision, "custom API protocol revision is unsupported");
    const auto& ops = api.operations.items;
    // One to 64 operations are accepted: a document with none is refused just as one with 65 is.
    if (ops.empty() || ops.size() > MAX_OPERATIONS)
        return error(InputErrorCode::Bound, "operation map is empty or exceeds the bounded operation count");
    // Names and both schemas are checked before anything is copied, and the first failure ends the
    // inspection with its own code and message.
    for (const auto& [name, op] : ops) {
        if (auto r = check_identifier(name, "operation name"); !r) return std::unexpected(r.error());
        if (auto r = check_object_schema(op.input_schema); !r) return std::unexpected(r.error());
        if (auto r = check_object_schema(op.output_schema); !r) return std::unexpected(r.error());
    }
    SourceFacts f;
    f.protocol_id = "CUSTOM_API";
    f.protocol_revision = api.protocol_revision;
    f.operations = ops;
    return f;
}

// The two exchanges are checked first, then the revision, the peers and the tools, so a transcript
// that breaks several rules reports the earliest of these.
std::expected<SourceFacts, InputError> inspect_mcp(const McpTranscript& t) {
    const auto& init = t.initialize;
    const auto& list = t.tools_list;
    if (auto r = check_exchange(init.request, init.response, "initialize"); !r) return std::unexpected(r.error());
    if (auto r = check_exchange(list.request, list.response, "tools/list"); !r) return std::unexpected(r.error());
    // The id is the only link between a request and its response, so a shared one would let either
    // response be matched to either request.
    if (init.request.id == list.request.id)
        return error(InputErrorCode::Identity, "MCP exchanges must have distinct request identifiers");
    if (init.request.params.protocolVersion != MCP_REVISION || init.response.result.protocolVersion != MCP_REVISION)
        return error(InputErrorCode::ProtocolRevision, "MCP protocol revision is unsupported or inconsistent");
    const auto& client = init.request.params.clientInfo;
    const auto& server = init.response.result.serverInfo;
    // Peer names and versions are held to the grammar, which has no space: a client named Demo
    // Client is refused where Demo-Client passes.
    for (auto [text, label] : {std::pair{&client.name, "MCP client name"}, {&client.version, "MCP client version"},
                               {&server.name, "MCP server name"}, {&server.version, "MCP server version"}})
        if (auto r = grammar(*text, label); !r) return std::unexpected(r.error());
    const auto& tools = list.response.result.tools;
    if (tools.empty() || tools.size() > MAX_OPERATIONS)
        return error(InputErrorCode::Bound, "MCP tools list is empty or exceeds the bounded operation count");
    SourceFacts f;
    f.protocol_id = "MCP";
    f.protocol_revision = init.response.result.protocolVersion;
    for (const auto& tool : tools) {
        if (auto r = check_identifier(tool.name, "MCP tool name"); !r) return std::unexpected(r.error());
        if (auto r = check_object_schema(tool.inputSchema); !r) return std::unexpected(r.error());
        if (auto r = check_object_schema(tool.outputSchema); !r) return std::unexpected(r.error());
        // Tools arrive as a list, where a name can repeat. emplace keeps the first entry and
        // reports false for the second, which makes the repeat an error instead of a silently lost
        // tool.
        if (!f.operations.emplace(tool.name, OperationSchema{tool.inputSchema, tool.outputSchema}).second)
            return error(InputErrorCode::Duplicate, "MCP tools list contains a duplicate tool name");
    }
    return f;
}

}  // namespace

bool safe_identifier(std::string_view text) {
    if (text.empty() || text.size() > 128) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // The first byte has the stricter rule: /tools and .hidden are refused, though both characters
    // are allowed later, as in v1/tools.
    if (!alnum(text.front())) return false;
    for (char c : text)
        if (!alnum(c) && c != '-' && c != '.' && c != '/' && c != ':' && c != '_') return false;
    return true;
}

std::expected<void, InputError> check_identifier(std::string_view name, std::string_view label) {
    if (auto r = grammar(name, label); !r) return r;
    // Matching runs on a lowered copy while the message quotes name at the same offset: API_KEY_2
    // matches api_key at 0 and is quoted as API_KEY. The grammar check above leaves only ASCII, so
    // the offsets agree.
    auto lower = integration_helper::lower_ascii(name);
    // Table order decides which fragment is reported when several match: token_secret is reported
    // for secret, which stands before token in the table.
    for (auto f : SECRET_FRAGMENTS)
        if (auto at = lower.find(f); at != std::string::npos) {
            // The name and the text that matched, as written: a plain word
            // can hold a key's head ("risk-level" holds "sk-"), and the person
            // renames what the check names.
            std::string_view held = name.substr(at, f.size());
            std::string_view whose = f == "sk-"    ? " (the head of one AI service's secret keys)"
                                     : f == "akia" ? " (the head of one cloud provider's access keys)"
                                                   : "";
            return error(InputErrorCode::SecretName,
                         std::string(label) + " names credential or secret material: " + std::string(name) +
                             " holds \"" + std::string(held) + "\"" + std::string(whose) +
                             ", which no name may hold anywhere, in any case; rename it");
        }
    return {};
}

std::expected<void, InputError> check_object_schema(const ObjectSchema& schema) {
    // Both lists are bounded before any name is looked at. Empty lists pass, so an operation may
    // take or return an object without fields.
    if (schema.properties.items.size() > MAX_SCHEMA_FIELDS || schema.required.size() > MAX_SCHEMA_FIELDS)
        return error(InputErrorCode::Bound, "object schema exceeds the bounded field count");
    for (const auto& [name, _] : schema.properties.items)
        if (auto r = check_identifier(name, "schema property name"); !r) return r;
    std::set<std::string_view> seen;
    for (const auto& name : schema.required) {
        if (auto r = check_identifier(name, "required schema property name"); !r) return r;
        if (!seen.insert(name).second)
            return error(InputErrorCode::Duplicate, "required schema property is duplicated");
        // A required name must be a listed property: with properties id and name, a required entry
        // email ends here.
        if (!schema.properties.items.contains(name))
            return error(InputErrorCode::UndefinedRequiredProperty,
                         "required schema property has no primitive property definition");
    }
    return {};
}

std::expected<std::string, InputError> document_digest(const ProtocolDocument& document) {
    // The hash covers the document written out again from its parsed form, not the text received,
    // so spacing between tokens in the submission does not affect it.
    auto text = json::to_compact(document);
    if (!text) return error(InputErrorCode::Serialization, "protocol document could not be canonically serialized");
    return headless::util::sha256_hex(*text);
}

std::expected<SourceFacts, InputError> inspect_document(const ProtocolDocument& document) {
    auto facts = std::visit(
        [](const auto& d) -> std::expected<SourceFacts, InputError> {
            // The else branch takes whatever is not a CustomApi, so a third kind added to the
            // variant needs its own branch here.
            if constexpr (std::is_same_v<std::decay_t<decltype(d)>, CustomApi>) return inspect_custom(d);
            else return inspect_mcp(d);
        },
        document.v);
    if (!facts) return facts;
    auto digest = document_digest(document);
    if (!digest) return std::unexpected(digest.error());
    // The inspectors leave this member empty; it is filled here, so facts taken from an inspector
    // directly would lack the digest.
    facts->source_digest_sha256 = std::move(*digest);
    return facts;
}

}  // namespace integration_helper::r2_input
