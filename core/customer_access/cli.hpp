// Command line of vandr-customer-access-client.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/program.hpp"

namespace customer_access {

// Runs one request; answers the exit code (0 response, 1 error document, 2 usage).
int client_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// Exit status 1 and one line when the run cannot finish: its output lost, or
// memory refused.
platform::ProgramEnd client_program_end();

}  // namespace customer_access
