// The desktop's one road to the local control-plane service: the stored
// endpoint, a 5-second client, and answers turned into a payload or an error text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace desktop::app {

// "vuzedudu-<pid>-<counter>-<command with dots as dashes>".
std::string control_plane_request_id(std::string_view command);

std::expected<json::Value, std::string> control_plane_request(std::string_view command, json::Value payload);

}  // namespace desktop::app
