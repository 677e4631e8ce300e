#include "agent_mcp/strict_json.hpp"

#include "json/reader.hpp"

namespace agent_mcp {

std::expected<json::Value, std::string> strict_json(std::string_view bytes) {
    constexpr std::size_t kMaxFrame = 1048576;
    if (bytes.empty() || bytes.size() > kMaxFrame) return std::unexpected(std::string("FRAME_SIZE_DENY"));
    json::Reader r(bytes, true);
    r.deny_duplicate_keys();
    json::Value v;
    if (!r.parse_value(v)) return std::unexpected(std::string("JSON_PARSE_DENY"));
    if (!r.end()) return std::unexpected(std::string("TRAILING_DATA_DENY"));
    return v;
}

}  // namespace agent_mcp
