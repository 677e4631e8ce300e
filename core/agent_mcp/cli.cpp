// The command line: catalog, register, serve and --version. Arguments are
// matched whole and byte for byte; a failure is one code on standard error.
#include "agent_mcp/cli.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "agent_mcp/catalog.hpp"
#include "agent_mcp/server.hpp"
#include "agent_mcp/setup.hpp"
#include "agent_mcp/workspace.hpp"
#include "platform/printable.hpp"
#include "platform/program.hpp"
#include "platform/unique_fd.hpp"

namespace agent_mcp::cli {

namespace {

constexpr std::string_view kUsage =
    "USAGE: vandr-agent-mcp catalog RELEASE_ID NEW_CATALOG_JSON | register PRIVATE_SETUP_REQUEST_JSON | serve "
    "PRIVATE_REGISTRATION_JSON REGISTRATION_SHA256 | --version";

using Outcome = std::expected<void, std::string>;
using Fail = std::unexpected<std::string>;

void print_line(const std::string& text) { std::cout << text << '\n' << std::flush; }

Outcome catalog_verb(std::string_view release_id, const std::filesystem::path& out) {
    auto exe = server::executable_digest();
    if (!exe) return Fail(exe.error());
    auto cat = catalog::catalog_for_release(release_id, *exe);
    if (!cat) return Fail(cat.error());
    if (auto ok = workspace::write_new_json(out, *cat); !ok) return Fail(ok.error());
    json::Object record;
    record.insert_or_assign("actual_runtime_binding", json::Value(false));
    const json::Value* digest = cat->get("catalog_digest");
    record.insert_or_assign("catalog_digest", digest ? *digest : json::Value());
    record.insert_or_assign("schema_version", json::Value("vandr.agent-mcp.catalog-generation.v1"));
    print_line(json::Value(std::move(record)).to_compact());
    return {};
}

Outcome register_verb(const std::filesystem::path& request) {
    auto summary = setup::register_workspace(request);
    if (!summary) return Fail(summary.error());
    print_line(summary->to_compact());
    return {};
}

Outcome serve_verb(const std::filesystem::path& registration, std::string_view pin) {
    auto server = server::Server::load(registration, pin);
    if (!server) return Fail(server.error());
    // A host that closes our output gets a write failure, not a signal.
    // TERM, INT and HUP (a terminal closing) end serving once the message in
    // hand is answered, never halfway through a tool's writes; every thread
    // leaves them to the descriptor the loop watches (children start with
    // them unblocked).
    const sigset_t stops = platform::hold_stop_signals();
    platform::UniqueFd stop(::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
    // Without the descriptor the signals end the program as they did.
    if (!stop.valid()) ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    return server::run_stdio(std::move(*server), STDIN_FILENO, STDOUT_FILENO, stop.get());
}

Outcome dispatch(int argc, char** argv) {
    std::string_view verb = argc > 1 ? std::string_view(argv[1]) : std::string_view();
    if (argc == 2 && verb == "--version") {
        print_line("vandr-agent-mcp 0.1.0");
        return {};
    }
    if (argc == 4 && verb == "catalog") return catalog_verb(argv[2], argv[3]);
    if (argc == 3 && verb == "register") return register_verb(argv[2]);
    if (argc == 4 && verb == "serve") return serve_verb(argv[2], argv[3]);
    return Fail(std::string(kUsage));
}

}  // namespace

int run(int argc, char** argv) {
    auto outcome = dispatch(argc, argv);
    if (outcome) return 0;
    // A refusal may name a path the person gave: no byte of it moves the terminal.
    std::cerr << platform::printable(outcome.error()) << '\n';
    return 1;
}

platform::ProgramEnd program_end() {
    return {1, [](std::string_view why) {
                // Output lost is the code `serve` answers for it too.
                const bool output = why.starts_with("standard output");
                return (output ? "STDOUT_WRITE_DENY: " : "") + std::string(why) + "\n";
            }};
}

}  // namespace agent_mcp::cli
