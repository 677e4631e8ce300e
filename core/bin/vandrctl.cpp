// vandrctl: the operator's command line for the local control-plane service.
#include <iostream>
#include <string>
#include <vector>

#include "platform/program.hpp"
#include "vandrctl/vandrctl.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return platform::run_program(vandrctl::program_end(), [&] {
        vandrctl::Io io{0, std::cout, std::cerr};
        return vandrctl::main(args, io);
    });
}
