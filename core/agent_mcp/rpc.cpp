#include "agent_mcp/rpc.hpp"

#include <string_view>
#include <utility>

namespace agent_mcp {

JSON_RECORD_DEF(RpcRequest, json::Unknown::Refuse, JSON_F(jsonrpc), JSON_F(method), JSON_F(id, json::defaulted),
                JSON_F(params, json::defaulted));

namespace {

bool is_request(std::string_view m) {
    return m == "initialize" || m == "tools/list" || m == "tools/call" || m == "ping";
}
bool is_notification(std::string_view m) {
    return m == "notifications/initialized" || m == "notifications/cancelled";
}

}  // namespace

std::expected<RpcRequest, std::string> validate_rpc(json::Value frame) {
    if (!frame.is_object()) return std::unexpected(std::string("SINGLE_OBJECT_REQUIRED"));
    const json::Value* params = frame.get("params");
    if (params && !params->is_object()) return std::unexpected(std::string("RPC_PARAMS_DENY"));
    // The member itself, not its value, decides whether a notification carries an id.
    const bool has_id_member = frame.get("id") != nullptr;
    auto read = json::from_value<RpcRequest>(std::move(frame));
    if (!read) return std::unexpected(std::string("RPC_SCHEMA_DENY"));
    RpcRequest req = std::move(*read);
    if (req.jsonrpc != "2.0") return std::unexpected(std::string("RPC_VERSION_DENY"));
    if (req.id) {
        const json::Value& id = *req.id;
        bool ok = id.kind() == json::Value::Kind::UInt || id.kind() == json::Value::Kind::Int ||
                  (id.is_string() && id.as_string().size() <= 256);
        if (!ok) return std::unexpected(std::string("RPC_ID_DENY"));
    }
    if (is_request(req.method)) {
        if (!req.id) return std::unexpected(std::string("RPC_ID_REQUIRED_OR_FORBIDDEN"));
    } else if (is_notification(req.method)) {
        if (has_id_member) return std::unexpected(std::string("RPC_ID_REQUIRED_OR_FORBIDDEN"));
    } else {
        return std::unexpected(std::string("RPC_METHOD_DENY"));
    }
    return req;
}

json::Value error_response_id(const json::Value& frame) {
    const json::Value* id = frame.get("id");
    if (!id) return nullptr;
    auto k = id->kind();
    if (k == json::Value::Kind::String || k == json::Value::Kind::UInt || k == json::Value::Kind::Int) return *id;
    return nullptr;
}

}  // namespace agent_mcp
