// Building the service's answer envelopes; shared by every command handler.
#pragma once

#include <expected>
#include <string>
#include <cstddef>
#include <string_view>

#include "headless/domain/error.hpp"
#include "headless/ipc/protocol.hpp"
#include "json/value.hpp"

namespace headless::service {

inline constexpr std::string_view STATUS_OK = "OK";
// The longest identity a request may name for the service to record, in
// bytes: an idempotency key, a request or correlation id, an actor, a
// runtime. Each is copied into the records every answer on its work carries,
// and an actor into every revision of its report and the report index.
inline constexpr std::size_t kMaxIdentityBytes = 256;
inline constexpr std::string_view STATUS_ERROR = "ERROR";
inline constexpr std::string_view CODE_MALFORMED_REQUEST = "VANDR_IPC_MALFORMED_REQUEST";
inline constexpr std::string_view CODE_SCHEMA_VERSION_MISMATCH = "VANDR_IPC_SCHEMA_VERSION_MISMATCH";
inline constexpr std::string_view CODE_UNKNOWN_COMMAND = "VANDR_IPC_UNKNOWN_COMMAND";
inline constexpr std::string_view CODE_SECURITY_REJECTED = "VANDR_IPC_SECURITY_REJECTED";
inline constexpr std::string_view CODE_REQUEST_FAILED = "VANDR_CONTROL_PLANE_REQUEST_FAILED";
// A command that the work's present state does not allow.
inline constexpr std::string_view CODE_WORK_STATE_CONFLICT = "VANDR_WORK_STATE_CONFLICT";

ipc::ControlPlaneResponse success(std::string request_id, json::Value payload);
ipc::ControlPlaneResponse failure(std::string request_id, std::string_view code, std::string message,
                                  bool retryable = false);
// A failure of the control plane as the answer's error. Committed work is
// reported as retained so that the caller never executes it again.
ipc::ControlPlaneResponse failure_from(std::string request_id, const domain::ControlPlaneError& e);
// A text member of the payload, or the refusal naming it.
std::expected<std::string, std::string> required_text(const json::Value& payload, std::string_view command,
                                                      std::string_view key);
// Empty or only white space.
bool blank(std::string_view s);
// A payload the command cannot read.
ipc::ControlPlaneResponse malformed(const ipc::ControlPlaneRequest& request, std::string message);

}  // namespace headless::service
