/*
 * Turns the control-plane envelopes into JSON text and back, with one reader or writer per use
 * over shared field lists. A new member must be added to its list here as well as to the struct.
 */
#include "headless/ipc/protocol.hpp"

namespace headless::ipc {

JSON_RECORD_DEF(ControlPlaneRequest, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(request_id),
    JSON_F(command),
    JSON_F(payload));

// Unknown members are skipped in what the service sends but refused in a request, so a response
// may gain members without breaking this reader, while a request may not.
JSON_RECORD_DEF(ProtocolError, json::Unknown::Skip,
    JSON_F(code),
    JSON_F(message),
    JSON_F(retryable));

JSON_RECORD_DEF(ControlPlaneResponse, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(request_id),
    JSON_F(status),
    JSON_F(payload),
    JSON_F(error));

json::Result<ControlPlaneResponse> read_control_plane_response(std::string_view text) {
    return json::from_text<ControlPlaneResponse>(text, json::Nesting::ReadValues);
}

json::Result<std::optional<ProtocolError>> read_protocol_error(std::string_view text) {
    return json::option_from_text<ProtocolError>(text);
}

json::Result<ControlPlaneRequest> read_control_plane_request(std::string_view text) {
    return json::from_text<ControlPlaneRequest>(text);
}

json::Result<std::string> write_control_plane_request(const ControlPlaneRequest& request) {
    return json::to_compact(request);
}

json::Result<std::string> write_control_plane_response(const ControlPlaneResponse& response) {
    return json::to_compact(response);
}

}  // namespace headless::ipc
