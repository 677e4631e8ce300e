/*
 * Turns names, peer text, JSON values and reader messages into short phrases for refusals, each
 * with a bound on how much of a peer's text it repeats.
 */
#include "agent_mcp/refusal_words.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace agent_mcp::tools {

std::string listed(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 16;
    std::string text;
    const std::size_t shown = std::min(names.size(), kShown);
    // With three names the last is joined by " and ". With 17, i + 1 reaches only 16, so commas
    // join all the shown names and the line below adds " and 1 more".
    for (std::size_t i = 0; i < shown; ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
    return text;
}

std::string quoted(std::string_view text) {
    if (text.size() <= 80) return "\"" + std::string(text) + "\"";
    return "of " + std::to_string(text.size()) + " bytes";
}

std::string kind_text(const json::Value& v) {
    switch (v.kind()) {
        case json::Value::Kind::Null: return "null";
        case json::Value::Kind::Bool: return v.as_bool() ? "true" : "false";
        case json::Value::Kind::UInt: return "the integer " + v.to_compact();
        case json::Value::Kind::Int: return "the negative integer " + v.to_compact();
        case json::Value::Kind::Float: return "a number with a fraction or exponent (" + v.to_compact() + ")";
        case json::Value::Kind::String: return "a text of " + std::to_string(v.as_string().size()) + " bytes";
        case json::Value::Kind::Array: return "an array";
        case json::Value::Kind::Object: return "an object";
    }
    // Reached only by a kind outside the cases above.
    return "a value";
}

std::string clipped(std::string_view text) {
    constexpr std::size_t kShown = 240;
    if (text.size() <= kShown) return std::string(text);
    // text[end] is the first byte left out. If a three-byte character starts at 239, byte 240 is a
    // continuation byte, so end moves back to 239 and the whole character is dropped.
    std::size_t end = kShown;
    // Never inside a character: back to the start of the one at the cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
}

}  // namespace agent_mcp::tools
