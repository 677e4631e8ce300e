// The agent MCP server: its state between two messages, the methods it
// serves, the tool-call binding and the stdio message loop.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent_mcp/catalog.hpp"
#include "agent_mcp/records.hpp"
#include "json/value.hpp"

namespace agent_mcp::server {

// A deny code, with what it says after it ("CODE: CAUSE"), as the failure of
// whatever the server's steps answer.
using Fail = std::unexpected<std::string>;

// What one frame gives: a response to write, nothing (an accepted
// notification), or a deny code.
using Reply = std::expected<std::optional<json::Value>, std::string>;

class Server {
public:
    static std::expected<Server, std::string> load(const std::filesystem::path& registration_path,
                                                   std::string_view pin);

    // A refusal is its code alone, as the peer hears it; every refusal is
    // told to the host's log, with what the failure said after the code.
    Reply handle(std::string_view frame);

    std::expected<json::Value, std::string> call_tool(std::string_view tool_id, const CallArguments& call) const;

    const Registration& registration() const { return registration_; }
    const catalog::Catalog& catalog() const { return catalog_; }
    const std::string& registration_pin() const { return registration_pin_; }

private:
    // `about` is set to what the frame turned out to be (its method, or the
    // tool it calls), for the line a refusal's cause is told in.
    Reply answer(std::string_view frame, std::string& about);
    std::expected<void, std::string> reverify() const;

    std::filesystem::path registration_path_;
    std::string registration_pin_;
    Registration registration_;
    catalog::Catalog catalog_;
    bool initialize_accepted_ = false;
    bool client_initialized_ = false;
};

// The registration's schema, workspace identifier and absolute paths: what
// loading checks before it touches any file the registration names.
std::expected<void, std::string> check_registration_identity(const Registration& registration);
// Which of a registration's inputs its reader's fault lies in ("input
// \"ID\""), or "" for the registration itself.
std::string registration_fault_place(const json::Value& registration);
std::expected<std::string, std::string> executable_path();
std::expected<std::string, std::string> executable_digest();
std::expected<std::string, std::string> read_catalog_file(const std::filesystem::path& path);
std::expected<CallArguments, std::string> validate_call(std::string_view tool_id, const json::Value& arguments);

// Serves frames from `in_fd` to `out_fd` until the input ends (success) or a
// transport fault (its code), or, once the message in hand is answered,
// until `stop_fd` (when given) can be read: a stop asked for (success).
std::expected<void, std::string> run_stdio(Server server, int in_fd = 0, int out_fd = 1, int stop_fd = -1);

}  // namespace agent_mcp::server
