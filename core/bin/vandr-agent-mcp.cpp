#include "agent_mcp/cli.hpp"

int main(int argc, char** argv) { return agent_mcp::cli::run(argc, argv); }
