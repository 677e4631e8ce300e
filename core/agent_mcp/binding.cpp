// The tool-call binding: validates a call against its tool's request schema,
// binds it to the verified catalog and the registration's inputs, claims the
// operation reference and runs the tool at most once per reference. It never
// re-runs a tool for a reference that was claimed before.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "agent_mcp/server.hpp"
#include "agent_mcp/strict_json.hpp"
#include "agent_mcp/tools.hpp"
#include "agent_mcp/workspace.hpp"
#include "error/fail.hpp"

namespace agent_mcp::server {

namespace {

using Fail = std::unexpected<std::string>;

constexpr std::size_t kMaxEnvelope = 524288;

// The members a tool's request takes, as a refusal names them.
std::string members_taken(const json::Object& properties) {
    if (properties.empty()) return "no member ({})";
    std::vector<std::string> names;
    for (const auto& p : properties) names.push_back(p.key);
    return tools::listed(names);
}

// What a request holds that its tool does not take, and what it lacks.
std::string fields_fault(std::string_view tool_id, const json::Object& request, const json::Object& properties) {
    std::vector<std::string> extra, missing;
    for (const auto& m : request)
        if (!properties.find(m.key)) extra.push_back(tools::quoted(m.key));
    for (const auto& p : properties)
        if (!request.find(p.key)) missing.push_back(p.key);
    std::string text = "the request";
    if (!extra.empty()) text += " holds " + tools::listed(extra) + ", which " + std::string(tool_id) + " does not take";
    if (!missing.empty()) text += std::string(extra.empty() ? "" : ", and it") + " lacks " + tools::listed(missing);
    return text + "; " + std::string(tool_id) + " takes exactly " + members_taken(properties);
}

// The integers a schema property takes, as a refusal says them.
std::string integers_taken(std::optional<std::uint64_t> lo, std::optional<std::uint64_t> hi) {
    if (!hi) return "only 0";
    return "an integer from " + std::to_string(lo.value_or(0)) + " to " + std::to_string(*hi);
}

// Why an optional text of the call is outside 1 to `bound` bytes, if it is.
std::optional<std::string> length_fault(const std::optional<std::string>& text, std::size_t bound) {
    if (!text || (!text->empty() && text->size() <= bound)) return std::nullopt;
    return "is " + std::to_string(text->size()) + " bytes long; it takes 1 to " + std::to_string(bound) + " bytes";
}

// A non-negative integer limit from a schema keyword, if it is one.
std::optional<std::uint64_t> limit_of(const json::Value& property, std::string_view keyword) {
    const json::Value* v = property.get(keyword);
    if (v && v->kind() == json::Value::Kind::UInt) return v->as_uint();
    return std::nullopt;
}

// The input a call names that the registration does not declare, and the
// ones it does.
std::string unregistered_input(std::string_view key, std::string_view id, const std::filesystem::path& registration,
                               const std::map<std::string, DeclaredInput>& inputs) {
    std::string text = "the request's " + std::string(key) + " \"" + std::string(id) + "\" names no input of the "
                       "registration " + registration.string();
    if (inputs.empty()) return text + ", which declares none: declare it in the inputs of a registration (register)";
    std::vector<std::string> declared;
    for (const auto& [declared_id, _] : inputs) declared.push_back(declared_id);
    return text + "; it declares " + tools::listed(declared);
}

json::Value optional_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

json::Value written_arguments(const CallArguments& c) {
    json::Object o;
    o.insert_or_assign("expected_release_catalog_digest", json::Value(c.expected_release_catalog_digest));
    o.insert_or_assign("operation_ref", json::Value(c.operation_ref));
    o.insert_or_assign("original_product_reference", optional_text(c.original_product_reference));
    o.insert_or_assign("request", c.request);
    o.insert_or_assign("schema_version", json::Value(c.schema_version));
    o.insert_or_assign("workspace_id", optional_text(c.workspace_id));
    return json::Value(std::move(o));
}

json::Value envelope(std::string_view tool_id, const CallArguments& call, json::Value product_result,
                     const std::string& catalog_digest) {
    json::Object transport;
    transport.insert_or_assign("cancelled", json::Value(false));
    transport.insert_or_assign("catalog_digest", json::Value(catalog_digest));
    transport.insert_or_assign("catalog_entry_id", json::Value(tool_id));
    transport.insert_or_assign("exit_code", json::Value());
    transport.insert_or_assign("state", json::Value("NATIVE_RETURN_OBSERVED"));
    transport.insert_or_assign("timed_out", json::Value(false));
    json::Object rec;
    rec.insert_or_assign("next_permitted_query", json::Value());
    rec.insert_or_assign("original_operation_ref", json::Value(call.operation_ref));
    rec.insert_or_assign("original_product_reference", optional_text(call.original_product_reference));
    rec.insert_or_assign("required", json::Value(false));
    rec.insert_or_assign("state", json::Value("NATIVE_RETURN_RECORDED_IN_ADAPTER_JOURNAL"));
    json::Object e;
    e.insert_or_assign("operation_ref", json::Value(call.operation_ref));
    e.insert_or_assign("product_evidence", json::Value(false));
    e.insert_or_assign("product_result", std::move(product_result));
    e.insert_or_assign("reconciliation", json::Value(std::move(rec)));
    e.insert_or_assign("schema_version", json::Value("vandr.agent-mcp.result.v1"));
    e.insert_or_assign("tool_id", json::Value(tool_id));
    e.insert_or_assign("transport_status", json::Value(std::move(transport)));
    return json::Value(std::move(e));
}

}  // namespace

std::expected<CallArguments, std::string> validate_call(std::string_view tool_id, const json::Value& arguments) {
    auto call = read_sent<CallArguments>(arguments);
    if (!call)
        return error::fail("CALL_SCHEMA_DENY", "the call's arguments are not a vandr.agent-mcp.call.v1 call: " +
                                                   tools::clipped(call.error()) +
                                                   "; a call takes schema_version, operation_ref, "
                                                   "expected_release_catalog_digest and request, and may take "
                                                   "workspace_id and original_product_reference");
    const auto identity = [](std::string why) { return error::fail("CALL_IDENTITY_DENY", "the call's " + why); };
    if (call->schema_version != "vandr.agent-mcp.call.v1")
        return identity("schema_version is " + tools::quoted(call->schema_version) + ", not \"vandr.agent-mcp.call.v1\"");
    if (!workspace::valid_digest(call->expected_release_catalog_digest))
        return identity("expected_release_catalog_digest is not a SHA-256 of 64 lower-case hexadecimal characters");
    if (auto wrong = length_fault(call->workspace_id, 128)) return identity("workspace_id " + *wrong);
    if (auto wrong = length_fault(call->original_product_reference, 256))
        return identity("original_product_reference " + *wrong);
    if (auto ok = check_reference("the call's operation_ref", call->operation_ref, 256); !ok) return Fail(ok.error());
    auto schemas = catalog::request_schemas();
    auto it = schemas.find(std::string(tool_id));
    if (it == schemas.end())
        return error::fail("TOOL_NOT_REGISTERED", "the tool " + tools::quoted(tool_id) +
                                                      " is not one of the 13 this server serves (tools/list names "
                                                      "them)");
    const json::Value* props = it->second.get("properties");
    if (!props || !props->is_object())
        return error::fail("TOOL_SCHEMA_DENY", "the request schema of " + std::string(tool_id) +
                                                   " in this program has no properties object");
    const auto& properties = props->as_object();
    if (!call->request.is_object())
        return error::fail("TOOL_REQUEST_DENY", "the call's request is " + tools::kind_text(call->request) + ", and " +
                                                    std::string(tool_id) + " takes an object of " +
                                                    members_taken(properties));
    const auto& request = call->request.as_object();
    if (request.size() != properties.size())
        return error::fail("TOOL_REQUEST_FIELDS_DENY", fields_fault(tool_id, request, properties));
    for (const auto& m : request) {
        const json::Value* prop = properties.find(m.key);
        if (!prop) return error::fail("TOOL_REQUEST_FIELDS_DENY", fields_fault(tool_id, request, properties));
        const json::Value* type = prop->get("type");
        if (type && type->is_string() && type->as_string() == "integer") {
            auto lo = limit_of(*prop, "minimum");
            auto hi = limit_of(*prop, "maximum");
            const bool whole = m.value.kind() == json::Value::Kind::UInt;
            const std::uint64_t n = whole ? m.value.as_uint() : 0;
            if (!whole || (lo && n < *lo) || (hi ? n > *hi : n != 0))
                return error::fail("TOOL_INTEGER_DENY", "the request's " + m.key + " is " + tools::kind_text(m.value) +
                                                            "; it takes " + integers_taken(lo, hi));
            continue;
        }
        const std::string field = "the request's " + m.key;
        if (!m.value.is_string())
            return error::fail("TOOL_STRING_DENY", field + " is " + tools::kind_text(m.value) + ", not a text");
        std::size_t len = m.value.as_string().size();
        std::uint64_t lo = limit_of(*prop, "minLength").value_or(1);
        std::uint64_t hi = limit_of(*prop, "maxLength").value_or(128);
        if (len < lo || len > hi)
            return error::fail("TOOL_STRING_DENY", field + " is " + std::to_string(len) + " bytes long; it takes " +
                                                       std::to_string(lo) + " to " + std::to_string(hi) + " bytes");
        if (auto ok = check_reference(field, m.value.as_string(), hi); !ok) return Fail(ok.error());
    }
    return std::move(*call);
}

std::expected<json::Value, std::string> Server::call_tool(std::string_view tool_id, const CallArguments& call) const {
    if (call.expected_release_catalog_digest != catalog_.catalog_digest)
        return error::fail("CALL_BINDING_DENY",
                           "the call's expected_release_catalog_digest " + call.expected_release_catalog_digest +
                               " is not the digest of the catalog this server runs under (" + catalog_.catalog_digest +
                               ", the expected_release_catalog_digest of the registration " +
                               registration_path_.string() + "): send that one");
    if (call.workspace_id && *call.workspace_id != registration_.workspace_id)
        return error::fail("CALL_BINDING_DENY", "the call's workspace_id " + tools::quoted(*call.workspace_id) +
                                                    " is not the registration's (" +
                                                    tools::quoted(registration_.workspace_id) +
                                                    "): send that one, or leave workspace_id out");
    if (!call.request.is_object())
        return error::fail("TOOL_REQUEST_DENY", "the call's request is " + tools::kind_text(call.request) +
                                                    ", and a tool's request is an object");

    std::map<std::string, std::string> inputs;
    json::Object input_digests;
    const bool vede = tool_id.starts_with("quenvale.vede.");
    for (const auto& m : call.request.as_object()) {
        if (m.key.size() < 8 || !m.key.ends_with("input_id")) continue;
        if (!m.value.is_string())
            return error::fail("INPUT_ID_DENY", "the request's " + m.key + " is " + tools::kind_text(m.value) +
                                                    ", not the id of a declared input");
        auto entry = registration_.inputs.find(m.value.as_string());
        if (entry == registration_.inputs.end())
            return error::fail("INPUT_NOT_REGISTERED", unregistered_input(m.key, m.value.as_string(),
                                                                          registration_path_, registration_.inputs));
        if (const std::string_view takes = vede ? "VEDE_SNAPSHOT_R1" : "HELPER_REQUEST_V2"; entry->second.format != takes)
            return error::fail("INPUT_FORMAT_DENY",
                               "the request's " + m.key + " \"" + m.value.as_string() + "\" names an input the "
                               "registration " + registration_path_.string() + " declares of the format \"" +
                                   entry->second.format + "\", and " + std::string(tool_id) + " takes " +
                                   std::string(takes) + " inputs only: name one of that format, or declare one "
                                   "(register)");
        auto bytes = workspace::read_declared_input(registration_.workspace_root, entry->second.relative_path,
                                                    entry->second.sha256, entry->second.maximum_bytes);
        if (!bytes) return Fail(bytes.error());
        input_digests.insert_or_assign(m.key, json::Value(workspace::digest(*bytes)));
        inputs.emplace(m.key, std::move(*bytes));
    }

    json::Object identity;
    identity.insert_or_assign("arguments", written_arguments(call));
    identity.insert_or_assign("input_digests", json::Value(std::move(input_digests)));
    identity.insert_or_assign("registration_pin", json::Value(registration_pin_));
    identity.insert_or_assign("tool_id", json::Value(tool_id));
    const std::string identity_sha256 = workspace::digest(json::Value(std::move(identity)).to_compact());

    // Held to the end of this call: another server meeting the reference
    // meanwhile is told the call is under way, never that it left no record.
    auto reservation = workspace::reserve_operation(registration_.workspace_root, call.operation_ref, identity_sha256);
    if (!reservation) return Fail(std::move(reservation.error()));
    const auto result_path = reservation->directory / "result.json";
    if (reservation->existed) {
        auto bytes = workspace::read_private(result_path, workspace::kMaxDocument);
        if (!bytes && error::failed_with(bytes.error(), "PRIVATE_FILE_MISSING"))
            return workspace::stranded_operation(reservation->directory,
                                                 "holds no result.json: its call was claimed and left no record of "
                                                 "its result (refused, or its server stopped, after the claim)");
        if (!bytes) return Fail(bytes.error());
        auto recorded = strict_json_explained(*bytes);
        // A result a server of an earlier build was stopped while it wrote is
        // no record: the call is answered as one that left none.
        if (!recorded && cut_short(*bytes))
            return workspace::stranded_operation(reservation->directory,
                                                 "holds a result.json cut short (" + std::to_string(bytes->size()) +
                                                     " bytes): a server was stopped while it recorded the result");
        // Bytes no server writes: the result was changed after it was recorded.
        const auto changed = [&](const std::string& code, std::string_view what) {
            return workspace::used_up(code, reservation->directory,
                                      "holds a result.json that is no result a server recorded (" + std::string(what) +
                                          "): it was changed since");
        };
        if (!recorded)
            return changed(recorded.error().substr(0, recorded.error().find(": ")), error::cause_of(recorded.error()));
        json::Value* rec = recorded->is_object() ? recorded->as_object().find("reconciliation") : nullptr;
        if (!rec || !rec->is_object())
            return changed("RECORDED_RESULT_SHAPE_DENY",
                           recorded->is_object() ? "has no reconciliation object"
                                                 : "is " + tools::kind_text(*recorded) + ", not a result object");
        rec->as_object().insert_or_assign("state", json::Value("ADAPTER_LOCAL_CACHED_RESULT_NOT_NEW_PRODUCT_EXECUTION"));
        return std::move(*recorded);
    }

    auto result = tools::execute(tool_id, call, inputs, registration_);
    if (!result) return Fail(result.error());
    json::Value e = envelope(tool_id, call, std::move(*result), catalog_.catalog_digest);
    if (const std::size_t size = e.to_compact().size(); size > kMaxEnvelope)
        return error::fail("OUTPUT_FRAME_SIZE_DENY",
                           std::string(tool_id) + " answered " + std::to_string(size) +
                               " bytes, more than the 524288 a recorded result may hold, so nothing was recorded in "
                               "the folder " + reservation->directory.string() +
                               " of this operation and the tool is not run under this reference again: send the call "
                               "with a new operation_ref, asking for less");
    if (auto ok = workspace::write_new_json(result_path, e); !ok) return Fail(std::move(ok.error()));
    return e;
}

}  // namespace agent_mcp::server
