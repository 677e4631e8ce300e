// The control-plane wire envelopes: one request line from the client, one
// response line from the service, on a fresh connection each.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace headless::ipc {

inline constexpr std::string_view CONTROL_PLANE_REQUEST_SCHEMA = "vandr.control-plane-request.v1";
inline constexpr std::string_view CONTROL_PLANE_RESPONSE_SCHEMA = "vandr.control-plane-response.v1";
// Largest request line (without its line feed) and response line (with it).
inline constexpr std::size_t MAX_CONTROL_PLANE_MESSAGE_BYTES = 1'048'576;
// The code of the one answer a connection over the service's limit gets
// before it is closed. Its request id is the request's when the service read
// the request line, else empty: nothing of the request was taken.
inline constexpr std::string_view CONTROL_PLANE_BUSY_CODE = "VANDR_CONTROL_PLANE_BUSY";

struct ControlPlaneRequest {
    std::string schema_version;
    std::string request_id;
    std::string command;
    json::Value payload;
};
JSON_RECORD(ControlPlaneRequest);

// The service's report of a failed command.
struct ProtocolError {
    std::string code;
    std::string message;
    bool retryable = false;
};
JSON_RECORD(ProtocolError);

struct ControlPlaneResponse {
    std::string schema_version;
    std::string request_id;
    // "OK" carries the result; any other text is a failure, read as given.
    std::string status;
    json::Value payload;
    std::optional<ProtocolError> error;
};
JSON_RECORD(ControlPlaneResponse);

// Strict readers of one whole text: only whitespace may follow the record.
json::Result<ControlPlaneResponse> read_control_plane_response(std::string_view text);
// null (after whitespace) reads as none.
json::Result<std::optional<ProtocolError>> read_protocol_error(std::string_view text);
json::Result<ControlPlaneRequest> read_control_plane_request(std::string_view text);

// Compact one-line forms, members in declaration order.
json::Result<std::string> write_control_plane_request(const ControlPlaneRequest& request);
json::Result<std::string> write_control_plane_response(const ControlPlaneResponse& response);

}  // namespace headless::ipc
