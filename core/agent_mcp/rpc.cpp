/*
 * Checks one parsed frame as a JSON-RPC message and turns it into an RpcRequest, or into a deny
 * code followed by its cause. The checks run from the outside in: the frame's shape, its params,
 * its members, the version, the id, and last whether the method may carry that id. Server::answer
 * calls this before it dispatches, and relies on the method being one of the six named here and on
 * params, when present, being an object.
 */
#include "agent_mcp/rpc.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "agent_mcp/records.hpp"
#include "agent_mcp/tools.hpp"
#include "error/fail.hpp"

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
    if (!frame.is_object())
        return error::fail("SINGLE_OBJECT_REQUIRED",
                           "the message is " + std::string(frame.is_array() ? "an array (a batch)" : tools::kind_text(frame)) +
                               ", not one JSON-RPC object; send each request or notification as an object on a line "
                               "of its own");
    // Checked before the record is read, so that a wrong params gets its own code. A params of
    // null is refused here too, since it is present and not an object.
    const json::Value* params = frame.get("params");
    if (params && !params->is_object())
        return error::fail("RPC_PARAMS_DENY", "the message's params is " + tools::kind_text(*params) +
                                                  "; params is an object, or left out");
    // The member itself, not its value, decides whether a notification carries an id.
    const bool has_id_member = frame.get("id") != nullptr;
    auto read = server::read_sent<RpcRequest>(frame);
    if (!read)
        return error::fail("RPC_SCHEMA_DENY", "the message is not a JSON-RPC request or notification: " +
                                                  tools::clipped(read.error()) +
                                                  "; it takes jsonrpc, method and, as its method needs, id and params");
    RpcRequest req = std::move(*read);
    if (req.jsonrpc != "2.0")
        return error::fail("RPC_VERSION_DENY", "the message's jsonrpc is " + tools::quoted(req.jsonrpc) + ", not \"2.0\"");
    // An id of null has left req.id empty, so it passes over this check and is settled by the
    // method's kind below.
    if (req.id) {
        const json::Value& id = *req.id;
        // Strings are measured in bytes, 256 being the last length taken. A number such as 1.5 is
        // of kind Float and is refused.
        bool ok = id.kind() == json::Value::Kind::UInt || id.kind() == json::Value::Kind::Int ||
                  (id.is_string() && id.as_string().size() <= 256);
        if (!ok)
            return error::fail("RPC_ID_DENY", "the message's id is " + tools::kind_text(id) +
                                                  "; an id is an integer or a text of at most 256 bytes");
    }
    if (is_request(req.method)) {
        if (!req.id)
            return error::fail("RPC_ID_REQUIRED_OR_FORBIDDEN",
                               "the request " + req.method + (has_id_member ? "'s id is null" : " has no id") +
                                   ", and a request carries one (an integer or a text) for its answer to name");
    } else if (is_notification(req.method)) {
        // Tests the member and not req.id: a notification with "id": null has an empty req.id and
        // would otherwise pass.
        if (has_id_member)
            return error::fail("RPC_ID_REQUIRED_OR_FORBIDDEN",
                               "the notification " + req.method + " carries an id, and a notification has none: leave "
                               "it out");
    } else {
        return error::fail("RPC_METHOD_DENY", "the method " + tools::quoted(req.method) +
                                                  " is not one this server serves: it serves initialize, "
                                                  "notifications/initialized, ping, tools/list, tools/call and "
                                                  "notifications/cancelled");
    }
    return req;
}

// Works on the raw frame, so a message that validate_rpc refused can still be answered under its
// own id. It checks only the kind, not the length.
json::Value error_response_id(const json::Value& frame) {
    const json::Value* id = frame.get("id");
    if (!id) return nullptr;
    auto k = id->kind();
    if (k == json::Value::Kind::String || k == json::Value::Kind::UInt || k == json::Value::Kind::Int) return *id;
    return nullptr;
}

}  // namespace agent_mcp
