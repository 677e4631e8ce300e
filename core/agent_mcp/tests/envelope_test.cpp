#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "agent_mcp/rpc.hpp"
#include "agent_mcp/strict_json.hpp"

namespace {

std::string code_of(std::string_view text) {
    auto v = agent_mcp::strict_json(text);
    if (!v) return v.error();
    auto r = agent_mcp::validate_rpc(std::move(*v));
    return r ? std::string("OK") : r.error().substr(0, r.error().find(": "));
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJsonFrames, SizeDepthNumbersAndDuplicates) {
    struct Case {
        std::string text;
        const char* code;
    };
    std::string exact(1048576, ' ');
    exact[0] = '1';
    const Case cases[] = {
        {"", "FRAME_SIZE_DENY"},
        {std::string(1048577, ' '), "FRAME_SIZE_DENY"},
        {" \t\r\n", "JSON_PARSE_DENY"},
        {"\xEF\xBB\xBF{}", "JSON_PARSE_DENY"},
        {R"({"a":{"b":1,"b":2}})", "JSON_PARSE_DENY"},
        {R"({"a":1,"\u0061":2})", "JSON_PARSE_DENY"},
        {"[1e400]", "JSON_PARSE_DENY"},
        {"{}\n", "OK"},
        {"{}  \r", "OK"},
        {"{}{}", "TRAILING_DATA_DENY"},
        {"{} x", "TRAILING_DATA_DENY"},
        {nested_arrays(128), "JSON_PARSE_DENY"},
        {"\"\xC3\x28\"", "JSON_PARSE_DENY"},
        {"\"\\ud800\"", "JSON_PARSE_DENY"},
    };
    for (const auto& c : cases) {
        auto v = agent_mcp::strict_json(c.text);
        EXPECT_EQ(v ? std::string("OK") : v.error(), c.code) << c.text.substr(0, 40);
    }
    EXPECT_TRUE(agent_mcp::strict_json(exact).has_value());
    EXPECT_TRUE(agent_mcp::strict_json(nested_arrays(127)).has_value());
}

TEST(StrictJsonFrames, NumberClasses) {
    using K = json::Value::Kind;
    auto kind = [](std::string_view t) { return agent_mcp::strict_json(t)->kind(); };
    EXPECT_EQ(kind("18446744073709551615"), K::UInt);
    EXPECT_EQ(kind("18446744073709551616"), K::Float);
    EXPECT_EQ(kind("1.0"), K::Float);
    EXPECT_EQ(kind("-9223372036854775808"), K::Int);
}

TEST(RpcEnvelope, DenyCodesInOrder) {
    struct Case {
        const char* text;
        const char* code;
    };
    const Case cases[] = {
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "SINGLE_OBJECT_REQUIRED"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":null})", "RPC_PARAMS_DENY"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})", "RPC_PARAMS_DENY"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","extra":0})", "RPC_SCHEMA_DENY"},
        {R"({"jsonrpc":"2.0","id":1,"method":7})", "RPC_SCHEMA_DENY"},
        {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", "RPC_SCHEMA_DENY"},
        {R"({"jsonrpc":"2.0 ","id":1,"method":"ping"})", "RPC_VERSION_DENY"},
        {R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})", "RPC_ID_DENY"},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", "RPC_ID_DENY"},
        {R"({"jsonrpc":"2.0","id":-7,"method":"ping"})", "OK"},
        {R"({"jsonrpc":"2.0","id":"","method":"ping"})", "OK"},
        {R"({"jsonrpc":"2.0","method":"ping"})", "RPC_ID_REQUIRED_OR_FORBIDDEN"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "RPC_ID_REQUIRED_OR_FORBIDDEN"},
        {R"({"jsonrpc":"2.0","id":null,"method":"notifications/initialized"})", "RPC_ID_REQUIRED_OR_FORBIDDEN"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "OK"},
        {R"({"jsonrpc":"2.0","id":1,"method":"Ping"})", "RPC_METHOD_DENY"},
        {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", "RPC_METHOD_DENY"},
        {R"({"jsonrpc":"2.0","method":"notifications/progress"})", "RPC_METHOD_DENY"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"notifications/initialized"})", "RPC_ID_DENY"},
    };
    for (const auto& c : cases) EXPECT_EQ(code_of(c.text), c.code) << c.text;

    std::string id256(256, 'x'), id257(257, 'x');
    EXPECT_EQ(code_of(R"({"jsonrpc":"2.0","method":"ping","id":")" + id256 + "\"}"), "OK");
    EXPECT_EQ(code_of(R"({"jsonrpc":"2.0","method":"ping","id":")" + id257 + "\"}"), "RPC_ID_DENY");
}

TEST(RpcEnvelope, ErrorResponseIdKeepsOnlyStringsAndIntegers) {
    auto id = [](std::string_view t) { return agent_mcp::error_response_id(*agent_mcp::strict_json(t)); };
    EXPECT_EQ(id(R"({"id":-4})"), json::Value(-4));
    EXPECT_EQ(id(R"({"id":"abc"})"), json::Value("abc"));
    EXPECT_TRUE(id(R"({"id":2.5})").is_null());
    EXPECT_TRUE(id(R"({"id":[1]})").is_null());
    EXPECT_TRUE(id(R"({"x":1})").is_null());
}

}  // namespace
