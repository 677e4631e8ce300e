// vandr-customer-access-client: sends one request file to the customer-access
// service over mutual TLS and prints the bound response or a coded error.
#include <iostream>
#include <string>
#include <vector>

#include "customer_access/cli.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return customer_access::client_main(args, std::cout, std::cerr);
}
