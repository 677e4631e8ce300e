// The tool dispatcher: runs one of the thirteen tools and turns its native
// outcome into the small typed tool result. It never writes a file.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent_mcp/records.hpp"
#include "agent_mcp/refusal_words.hpp"
#include "json/value.hpp"

namespace agent_mcp::tools {

json::Value tool_result(json::Value status, json::Value reason, json::Value payload, json::Value work_reference,
                        json::Value candidate_reference, json::Value receipt_reference);

// One line on standard error, which the host logs: `vandr-agent-mcp: TOOL:
// CODE: MESSAGE`, what an answer that carries its code alone leaves unsaid.
void tell_host(std::string_view tool, std::string_view code, std::string_view message);

// `inputs` maps a request member name ("input_id", ...) to the declared
// input's bytes, already checked against its digest.
std::expected<json::Value, std::string> execute(std::string_view tool_id, const server::CallArguments& call,
                                                const std::map<std::string, std::string>& inputs,
                                                const server::Registration& registration);

}  // namespace agent_mcp::tools
