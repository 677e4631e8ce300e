// vandr-customer-access-client: sends one request file to the customer-access
// service over mutual TLS and prints the bound response or a coded error.
#include <iostream>
#include <string>
#include <vector>

#include "customer_access/cli.hpp"
#include "platform/program.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return platform::run_program(customer_access::client_program_end(),
                                 [&] { return customer_access::client_main(args, std::cout, std::cerr); });
}
