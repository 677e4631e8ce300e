// The SDK engine: turns an integration request into a customer-review candidate
// built and tested by the Rust compiler, and verifies its packages.
#include <span>

#include "platform/program.hpp"
#include "sdk_engine/cli.hpp"

int main(int argc, char** argv) {
    return platform::run_program(sdk_engine::program_end(), [&] {
        return sdk_engine::run_cli(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
    });
}
