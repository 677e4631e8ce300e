// Command line of vandr-customer-access-client.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace customer_access {

// Runs one request; answers the exit code (0 response, 1 error document, 2 usage).
int client_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace customer_access
