// How a refusal of the server words what the agent sent: small and free of
// the tools, so the frame reader and its fuzz target use them too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace agent_mcp::tools {

// "a, b and c": names as a refusal lists them, at most 16 and how many more.
std::string listed(const std::vector<std::string>& names);

// Text the agent sent, as a refusal shows it: quoted when short, else only
// its length ("of 300 bytes"), so that the log never carries a whole input.
std::string quoted(std::string_view text);
// What kind of JSON value `v` is, as a refusal says it: "an array", "a
// number with a fraction or exponent (2.5)", "a text of 12 bytes".
std::string kind_text(const json::Value& v);
// A reader's words about what the agent sent, which may echo its values:
// their first 240 bytes, and "..." where more was cut.
std::string clipped(std::string_view text);

}  // namespace agent_mcp::tools
