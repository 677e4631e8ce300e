// Fixtures of the agent MCP server's tests: a private workspace with a
// catalog made for a given executable, a registration pinned to it, and
// helpers to drive the real program.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent_mcp/catalog.hpp"
#include "agent_mcp/records.hpp"
#include "agent_mcp/strict_json.hpp"
#include "agent_mcp/workspace.hpp"
#include "child_process.hpp"
#include "control_plane_test_server.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/process/runner.hpp"

namespace mcp_test {

// "OK" for a success, else the error code.
// The code of a failure, without the cause a refused write carries after it.
inline std::string code(const auto& r) { return r ? std::string("OK") : r.error().substr(0, r.error().find(": ")); }

inline const std::string kProgram = std::string(VANDR_BIN_DIR) + "/vandr-agent-mcp";

inline void write_file(const std::filesystem::path& p, std::string_view bytes, mode_t mode = 0600) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    ::chmod(p.c_str(), mode);
}

inline std::string read_file(const std::filesystem::path& p) {
    auto r = platform::contract::read_private_file(p, std::uint64_t(1) << 30);
    return r ? *r : std::string();
}

inline json::Value parse(std::string_view text) {
    auto v = agent_mcp::strict_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

// The program's environment: a fixed one, with the test's slow disk passed on
// (passing_on_preloads) when `on_the_tests_disk`, for a test about what a
// slow disk lets another server meet.
inline std::vector<std::string> program_environment(bool on_the_tests_disk) {
    auto fixed = platform::process::fixed_environment();
    return on_the_tests_disk ? test_support::passing_on_preloads(std::move(fixed), test_support::current_environment())
                             : fixed;
}

inline platform::process::RunResult run_program(std::vector<std::string> args, std::string input = {},
                                                std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                                std::optional<std::filesystem::path> working_directory = {},
                                                bool on_the_tests_disk = false) {
    platform::process::RunRequest req;
    req.program = kProgram;
    req.working_directory = std::move(working_directory);
    req.args = std::move(args);
    req.input = std::move(input);
    req.timeout = timeout;
    req.environment = program_environment(on_the_tests_disk);
    auto r = platform::process::run(req);
    EXPECT_TRUE(r.has_value());
    return r ? *r : platform::process::RunResult{};
}

// A workspace with its catalog and registration, for one executable digest.
struct Workspace {
    test_support::TempDir dir;
    std::filesystem::path root = dir.path() / "ws";
    std::filesystem::path catalog_path = dir.path() / "catalog.json";
    std::filesystem::path registration_path = dir.path() / "registration.json";
    std::string catalog_digest;
    agent_mcp::server::Registration registration;
    std::string pin;

    explicit Workspace(const std::string& exe_digest) {
        ::mkdir(root.c_str(), 0700);
        auto cat = agent_mcp::catalog::catalog_for_release("rel-1", exe_digest);
        EXPECT_TRUE(cat.has_value());
        catalog_digest = cat->get("catalog_digest")->as_string();
        EXPECT_TRUE(agent_mcp::workspace::write_new_json(catalog_path, *cat).has_value());
        registration.schema_version = "vandr.agent-mcp.registration.v1";
        registration.catalog_path = catalog_path.string();
        registration.expected_release_catalog_digest = catalog_digest;
        registration.workspace_id = "ws-1";
        registration.workspace_root = root.string();
    }

    // Places a declared input file and registers it.
    void add_input(const std::string& id, const std::string& relative, const std::string& bytes,
                   const std::string& format = "HELPER_REQUEST_V2") {
        auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        for (auto p = path.parent_path(); p != root; p = p.parent_path()) ::chmod(p.c_str(), 0700);
        write_file(path, bytes);
        registration.inputs[id] = {relative, agent_mcp::workspace::digest(bytes), 1048576, format};
    }

    // Writes registration.json (sorted compact) and returns its pin.
    std::string write_registration() {
        std::filesystem::remove(registration_path);
        auto v = json::to_value(registration);
        std::string text = v->to_compact();
        write_file(registration_path, text);
        pin = agent_mcp::workspace::digest(text);
        return pin;
    }
};

inline std::string call_args(const std::string& op, const std::string& catalog_digest, const std::string& request) {
    return R"({"schema_version":"vandr.agent-mcp.call.v1","operation_ref":")" + op +
           R"(","expected_release_catalog_digest":")" + catalog_digest + R"(","request":)" + request + "}";
}

inline std::string call_line(int id, const std::string& tool, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
           R"(","arguments":)" + arguments + "}}\n";
}

inline const std::string kHandshake =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

inline std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    return lines;
}

}  // namespace mcp_test

namespace mcp_test {

inline std::string program_digest() {
    std::ifstream in(kProgram, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return agent_mcp::workspace::digest(bytes);
}

// One serve run fed `input`; the response lines it wrote.
struct Session {
    platform::process::RunResult run;
    std::vector<json::Value> responses;
};

inline Session serve(const Workspace& ws, const std::string& input,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60), bool on_the_tests_disk = false) {
    Session s;
    s.run = run_program({"serve", ws.registration_path.string(), ws.pin}, input, timeout, {}, on_the_tests_disk);
    for (const auto& line : lines_of(s.run.out)) s.responses.push_back(parse(line));
    return s;
}

inline std::string error_of(const json::Value& response) {
    const json::Value* e = response.get("error");
    return e ? e->get("message")->as_string() : std::string();
}

// The result envelope carried by a tools/call response.
inline json::Value envelope_of(const json::Value& response) {
    const json::Value* r = response.get("result");
    if (!r) return json::Value();
    return parse(r->get("content")->as_array()[0].get("text")->as_string());
}

}  // namespace mcp_test
