// The local control-plane service: serves the canonical work state of this
// user over a private Unix socket until SIGTERM, SIGINT or SIGHUP.
#include <span>

#include "headless/service/server.hpp"
#include "platform/program.hpp"

int main(int argc, char** argv) {
    return platform::run_program(headless::service::control_plane_program_end(), [&] {
        return headless::service::run_control_plane_service(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
    });
}
