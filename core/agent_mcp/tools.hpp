// The tool dispatcher: runs one of the thirteen tools and turns its native
// outcome into the small typed tool result. It never writes a file.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent_mcp/records.hpp"
#include "json/value.hpp"

namespace agent_mcp::tools {

json::Value tool_result(json::Value status, json::Value reason, json::Value payload, json::Value work_reference,
                        json::Value candidate_reference, json::Value receipt_reference);

// One line on standard error, which the host logs: `vandr-agent-mcp: TOOL:
// CODE: MESSAGE`, what an answer that carries its code alone leaves unsaid.
void tell_host(std::string_view tool, std::string_view code, std::string_view message);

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

// `inputs` maps a request member name ("input_id", ...) to the declared
// input's bytes, already checked against its digest.
std::expected<json::Value, std::string> execute(std::string_view tool_id, const server::CallArguments& call,
                                                const std::map<std::string, std::string>& inputs,
                                                const server::Registration& registration);

}  // namespace agent_mcp::tools
