// The vandr-agent-mcp command line.
#pragma once

#include "platform/program.hpp"

namespace agent_mcp::cli {

int run(int argc, char** argv);
// Exit status 1 and one line when the run cannot finish: its output lost
// (STDOUT_WRITE_DENY, as `serve` answers it), or memory refused.
platform::ProgramEnd program_end();

}  // namespace agent_mcp::cli
