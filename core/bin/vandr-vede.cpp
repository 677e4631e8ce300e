// vandr-vede: architecture snapshots of committed source.
#include <string>
#include <vector>

#include "vede/cli.hpp"

int main(int argc, char** argv) {
    return vede::run_cli(std::vector<std::string>(argv + 1, argv + argc));
}
