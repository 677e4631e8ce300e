// vandr-vede: architecture snapshots of committed source.
#include <string>
#include <vector>

#include "platform/program.hpp"
#include "vede/cli.hpp"

int main(int argc, char** argv) {
    // With argc 3 the list holds the two arguments after the program name; argc 0 leaves it empty.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return platform::run_program(vede::program_end(), [&] { return vede::run_cli(args); });
}
