// The desktop's one road to the local control-plane service: the stored
// endpoint, a 5-second client, and answers turned into a payload or an error text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace headless::domain {
struct ControlPlaneError;
}

namespace headless::ipc {
class ControlPlaneClient;
}

namespace desktop::app {

// "vuzedudu-<pid>-<counter>-<command with dots as dashes>".
std::string control_plane_request_id(std::string_view command);

// A client for the endpoint fixed at start-up, with the 5-second time-out;
// "CONTROL_PLANE_ENDPOINT_NOT_INITIALIZED" when none was fixed.
std::expected<headless::ipc::ControlPlaneClient, std::string> control_plane_client();

// A client failure as the page reads it: its text, naming the socket it was
// sent to where the text does not already, so the window can say where.
std::string control_plane_failure(const headless::domain::ControlPlaneError& error);

std::expected<json::Value, std::string> control_plane_request(std::string_view command, json::Value payload);

}  // namespace desktop::app
