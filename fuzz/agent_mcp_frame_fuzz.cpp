// Fuzz target for the agent MCP server's frame handling: the strict reader,
// the JSON-RPC envelope check, the error-response id and the method
// parameter records. Any input must give a value or a deny code, never a
// crash or a hang; an accepted frame must write and re-read to itself.
// Built by fuzz/run.sh with the shared driver in fuzz_target.cpp.
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_target.hpp"

#include "agent_mcp/records.hpp"
#include "agent_mcp/rpc.hpp"
#include "agent_mcp/strict_json.hpp"

using fuzz::check;

void fuzz::one(const char* data, std::size_t size) {
    std::string_view frame(data, size);
    auto v = agent_mcp::strict_json(frame);
    if (!v) {
        const std::string& c = v.error();
        check(c == "FRAME_SIZE_DENY" || c == "JSON_PARSE_DENY" || c == "TRAILING_DATA_DENY", "reader deny code");
        return;
    }
    // Sorted compact text reads back to the same value.
    std::string text = v->to_compact();
    auto again = agent_mcp::strict_json(text);
    check(again.has_value() && *again == *v, "compact round trip");
    check(again->to_compact() == text, "compact text is stable");

    json::Value id = agent_mcp::error_response_id(*v);
    check(id.is_null() || id.is_string() || id.kind() == json::Value::Kind::UInt ||
              id.kind() == json::Value::Kind::Int,
          "error response id kind");

    auto rpc = agent_mcp::validate_rpc(*v);
    if (!rpc) return;
    check(rpc->jsonrpc == "2.0", "version");
    json::Value params = rpc->params ? *rpc->params : json::Value(json::Object{});
    check(params.is_object(), "params object");
    (void)agent_mcp::server::read_record<agent_mcp::server::Init>(params);
    (void)agent_mcp::server::read_record<agent_mcp::server::Cancel>(params);
    if (auto call = agent_mcp::server::read_record<agent_mcp::server::ToolCall>(params))
        (void)agent_mcp::server::read_record<agent_mcp::server::CallArguments>(std::move(call->arguments));
}
