// vandr-integration-helper: onboarding pipeline and architecture-bound planning.
#include <string>
#include <vector>

#include "integration_helper/cli.hpp"

int main(int argc, char** argv) {
    return integration_helper::run_cli(std::vector<std::string>(argv + 1, argv + argc));
}
