// The local control-plane service: serves the canonical work state of this
// user over a private Unix socket until SIGTERM, SIGINT or SIGHUP.
#include <span>

#include "headless/service/server.hpp"

int main(int argc, char** argv) {
    return headless::service::run_control_plane_service(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
}
