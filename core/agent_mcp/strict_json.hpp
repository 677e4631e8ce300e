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

// The same for a person's own file, each code followed by what is wrong with
// the text, to be said of the file (error::said_of): "JSON_PARSE_DENY: is not
// one JSON text: duplicate key `a` at line 1 column 12".
std::expected<json::Value, std::string> strict_json_explained(std::string_view bytes);

// Whether `bytes` end before the JSON text they begin does, as a write
// stopped part way leaves a file: empty, or read to their last byte with the
// text still open. Bytes that go wrong before their end are not cut short.
bool cut_short(std::string_view bytes);

}  // namespace agent_mcp
