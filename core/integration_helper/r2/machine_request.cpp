/*
 * Reads a machine request strictly but leaves its draft as an untyped JSON value, checking the
 * size before any parsing.
 */
#include <expected>

#include "integration_helper/r2/machine_request.hpp"

namespace integration_helper::r2 {

JSON_RECORD_DEF(MachineRequest, json::Unknown::Refuse, JSON_F(request_id), JSON_F(correlation_id), JSON_F(draft));

json::Result<MachineRequest> parse_request(std::string_view bytes) {
    // The limit itself passes: 262144 bytes are read, 262145 are refused.
    if (bytes.size() > MAX_MACHINE_REQUEST_BYTES)
        return std::unexpected(json::Error{"machine request exceeds " + std::to_string(MAX_MACHINE_REQUEST_BYTES) +
                                           " bytes"});
    return json::from_bytes<MachineRequest>(bytes);
}

}  // namespace integration_helper::r2
