// vandrctl: the operator's command line for the local control-plane service.
#include <iostream>
#include <string>
#include <vector>

#include "vandrctl/vandrctl.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    vandrctl::Io io{0, std::cout, std::cerr};
    return vandrctl::main(args, io);
}
