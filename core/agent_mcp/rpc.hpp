// The JSON-RPC 2.0 envelope check every frame passes before any method runs.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace agent_mcp {

struct RpcRequest {
    std::string jsonrpc;
    std::string method;
    std::optional<json::Value> id;
    std::optional<json::Value> params;
};
JSON_RECORD(RpcRequest);

// The request or notification in `frame`, or one deny code: a batch, a
// non-object `params`, an unknown member, a bad version or id, an id where
// none belongs (or none where one must be), an unknown method. The code is
// followed by what is wrong with the message ("CODE: the message's ...").
std::expected<RpcRequest, std::string> validate_rpc(json::Value frame);

// The frame's own "id" as an error response carries it: a string or an
// integer; anything else (or a frame that is not an object) gives null.
json::Value error_response_id(const json::Value& frame);

}  // namespace agent_mcp
