// The vandr-agent-mcp command line.
#pragma once

namespace agent_mcp::cli {

int run(int argc, char** argv);

}  // namespace agent_mcp::cli
