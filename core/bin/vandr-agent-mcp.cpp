// vandr-agent-mcp: the agent MCP server and its catalog and registration.
#include "agent_mcp/cli.hpp"
#include "platform/program.hpp"

int main(int argc, char** argv) {
    return platform::run_program(agent_mcp::cli::program_end(), [&] { return agent_mcp::cli::run(argc, argv); });
}
