// vandr-integration-helper: onboarding pipeline and architecture-bound planning.
#include <string>
#include <vector>

#include "integration_helper/cli.hpp"
#include "platform/program.hpp"

int main(int argc, char** argv) {
    // Skips the program name; when argc is 0 nothing is skipped, so the range is empty rather than
    // reversed.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return platform::run_program(integration_helper::program_end(), [&] { return integration_helper::run_cli(args); });
}
