// The one strict reader of every JSON text the agent MCP server takes in.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace agent_mcp {

// One complete JSON text of 1 to 1,048,576 bytes: a repeated key in any object,
// a number outside the float range, invalid UTF-8 or any other fault refuses
// it. Deny codes: "FRAME_SIZE_DENY", "JSON_PARSE_DENY", "TRAILING_DATA_DENY".
std::expected<json::Value, std::string> strict_json(std::string_view bytes);

}  // namespace agent_mcp
