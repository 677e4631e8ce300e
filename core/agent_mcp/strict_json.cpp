/*
 * Checks a JSON text in order, each step with its own deny code: its size, then the parse, then
 * whatever follows the text. The plain form runs the explained one and drops the cause, so both
 * refuse the same bytes.
 */
#include "agent_mcp/strict_json.hpp"

#include <cstddef>

#include "error/fail.hpp"
#include "json/reader.hpp"

namespace agent_mcp {

std::expected<json::Value, std::string> strict_json_explained(std::string_view bytes) {
    constexpr std::size_t kMaxFrame = 1048576;
    if (bytes.empty()) return error::fail("FRAME_SIZE_DENY", "is empty");
    if (bytes.size() > kMaxFrame)
        return error::fail("FRAME_SIZE_DENY",
                           "holds " + std::to_string(bytes.size()) + " bytes, more than the 1048576 a document may");
    json::Reader r(bytes, true);
    r.deny_duplicate_keys();
    json::Value v;
    if (!r.parse_value(v)) {
        r.fix_position();
        return error::fail("JSON_PARSE_DENY", "is not one JSON text: " + r.error().to_string());
    }
    if (!r.end())
        return error::fail("TRAILING_DATA_DENY", "holds more after its JSON text, from byte " +
                                                     std::to_string(r.index() + 1) + "; keep one document in it");
    return v;
}

bool cut_short(std::string_view bytes) {
    json::Reader r(bytes, true);
    json::Value v;
    return !r.parse_value(v) && r.index() >= bytes.size();
}

std::expected<json::Value, std::string> strict_json(std::string_view bytes) {
    auto v = strict_json_explained(bytes);
    // Cuts at the first separator, so "FRAME_SIZE_DENY: is empty" becomes "FRAME_SIZE_DENY"; with
    // no separator find gives npos and the text stays whole.
    if (!v) return std::unexpected(v.error().substr(0, v.error().find(": ")));
    return v;
}

}  // namespace agent_mcp
