/*
 * Sends one command to the local control-plane service and reduces the answer to a payload or a
 * single error text. Each request builds a fresh client from the endpoint stored at start-up, so a
 * call made before that is set fails without sending anything.
 */
#include "app/control_plane.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "app/startup.hpp"
#include "headless/ipc/client.hpp"

namespace desktop::app {

std::string control_plane_request_id(std::string_view command) {
    static std::atomic<std::uint64_t> counter{0};
    std::string name(command);
    for (char& c : name)
        if (c == '.') c = '-';
    // fetch_add returns the old count, so the first id in process 4211 for health.get is
    // vuzedudu-4211-1-health-get. The atomic counter keeps ids distinct when commands run on
    // several threads.
    return "vuzedudu-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1) + 1) + "-" + name;
}

std::expected<headless::ipc::ControlPlaneClient, std::string> control_plane_client() {
    auto endpoint = control_plane_endpoint();
    if (!endpoint) return std::unexpected(endpoint.error());
    return headless::ipc::ControlPlaneClient(*endpoint, std::chrono::seconds(5));
}

std::string control_plane_failure(const headless::domain::ControlPlaneError& error) {
    auto client = control_plane_client();
    return client ? client->naming_socket(error.to_string()) : error.to_string();
}

std::expected<json::Value, std::string> control_plane_request(std::string_view command, json::Value payload) {
    auto client = control_plane_client();
    if (!client) return std::unexpected(client.error());
    headless::ipc::ControlPlaneRequest request{std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA),
                                               control_plane_request_id(command), std::string(command),
                                               std::move(payload)};
    auto response = client->send(std::move(request));
    if (!response) return std::unexpected(control_plane_failure(response.error()));
    // The status alone decides success. Any other status yields the service's code and message
    // joined by a colon, or the fixed text below when the response carries no error.
    if (response->status == "OK") return std::move(response->payload);
    if (response->error) return std::unexpected(response->error->code + ": " + response->error->message);
    return std::unexpected(std::string("VANDR_CONTROL_PLANE_REQUEST_FAILED"));
}

}  // namespace desktop::app
