// The records the agent MCP server reads from parsed JSON values: the
// registration and its setup request, the tools/call arguments and the
// parameters of the methods that take any.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/record.hpp"

namespace agent_mcp::server {

struct DeclaredInput {
    std::string relative_path;
    std::string sha256;
    std::uint64_t maximum_bytes = 0;
    std::string format;
};
JSON_RECORD(DeclaredInput);

// Its paths are path strings: read as paths, written by the path writer.
struct Registration {
    std::string schema_version;
    std::filesystem::path catalog_path;
    std::string expected_release_catalog_digest;
    std::string workspace_id;
    std::filesystem::path workspace_root;
    std::map<std::string, DeclaredInput> inputs;
    std::optional<std::filesystem::path> control_plane_socket;
    std::vector<std::filesystem::path> approved_vede_repositories;
};
JSON_RECORD(Registration);

struct Setup {
    std::string schema_version;
    std::filesystem::path output_directory;
    std::string runtime_profile;
    Registration registration;
};
JSON_RECORD(Setup);

struct CallArguments {
    std::string schema_version;
    std::string operation_ref;
    std::string expected_release_catalog_digest;
    json::Value request;
    std::optional<std::string> workspace_id;
    std::optional<std::string> original_product_reference;
};
JSON_RECORD(CallArguments);

// Parameters of "initialize", "tools/call" and "notifications/cancelled".
struct Init {
    std::string protocolVersion;
    json::Value capabilities;
    json::Value clientInfo;
};
JSON_RECORD(Init);

struct ToolCall {
    std::string name;
    json::Value arguments;
};
JSON_RECORD(ToolCall);

struct Cancel {
    json::Value requestId;
    std::optional<std::string> reason;
};
JSON_RECORD(Cancel);

// Reads a record from a parsed value; a failure is the reader's message
// ("missing field `output_directory`"), which a peer's answer leaves out and
// a person's command line shows after the code.
template <class T>
std::expected<T, std::string> read_record(const json::Value& v) {
    auto r = json::from_value<T>(json::Value(v));
    if (!r) return std::unexpected(r.error().to_string());
    return std::move(*r);
}

// The same for what the agent sent (a message's params, a call's
// arguments), whose refusal the host's log shows: a value of the wrong type
// is said with the member it stands in ("invalid type: integer `7`,
// expected a string, in `workspace_id`"), which the reader's own words
// leave out.
template <class T>
std::expected<T, std::string> read_sent(const json::Value& v) {
    auto r = read_record<T>(v);
    if (r || !r.error().starts_with("invalid type") || !v.is_object()) return r;
    // Members are read in turn and the first at fault stops the reader: the
    // member whose absence moves it on is the one it stopped at.
    for (const auto& m : v.as_object()) {
        json::Value without = v;
        without.as_object().erase(m.key);
        auto again = json::from_value<T>(std::move(without));
        if (again || again.error().to_string() != r.error()) return std::unexpected(r.error() + ", in `" + m.key + "`");
    }
    return r;
}

}  // namespace agent_mcp::server
