// The onboarding machine request: the identifiers that tie an onboarding step
// to its caller, and the draft it carries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace integration_helper::r2 {

inline constexpr std::size_t MAX_MACHINE_REQUEST_BYTES = 262'144;

struct MachineRequest {
    std::string request_id;
    std::string correlation_id;
    json::Value draft;
};
JSON_RECORD(MachineRequest);

// One whole request text, read strictly; larger than the limit is refused.
json::Result<MachineRequest> parse_request(std::string_view bytes);

}  // namespace integration_helper::r2
