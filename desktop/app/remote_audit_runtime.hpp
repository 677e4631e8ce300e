// The pieces that keep a remote audit safe across failures and restarts: the
// private pending marker (on disk before an execution request leaves, gone
// only after a verified completion), clock, nonces, client loading, envelope
// wrapping and the completion summary the page sees. Every error is a code.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "customer_access/audit_completion.hpp"
#include "customer_access/operation.hpp"
#include "customer_access/remote_audit_client.hpp"
#include "customer_access/response.hpp"
#include "desktop_model/documents.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace desktop::app::remote_audit_runtime {

template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view MARKER_SCHEMA = "vandr.remote-audit-pending-marker.v1";
inline constexpr std::string_view PRIVATE_DIRECTORY = "remote-audit-private-v1";
inline constexpr std::string_view MARKER_FILE = "pending.json";
inline constexpr std::size_t MAX_MARKER_BYTES = 1024;

using desktop_model::PendingMarker;

// Where the application keeps its data; the remote audit's directory lies inside.
using DataDirectory = std::function<Result<std::filesystem::path>()>;
using Clock = std::function<Result<std::uint64_t>()>;

Result<std::filesystem::path> pending_marker_path(const DataDirectory& data_dir);
Result<bool> pending_marker_exists(const std::filesystem::path& marker);
Result<std::optional<PendingMarker>> read_pending_marker(const DataDirectory& data_dir);
Result<void> write_pending_marker(const DataDirectory& data_dir, const PendingMarker& marker);
Result<void> clear_pending_marker(const DataDirectory& data_dir);
Result<void> sync_directory(const std::filesystem::path& directory);

Result<std::uint64_t> unix_time_now();
// 24 bytes of the system's random source as 48 lower-case hex digits.
Result<std::string> new_nonce();

Result<customer_access::RemoteAuditClient> load_remote_audit_client(std::string_view config_path);
// A fresh "request:" + nonce id and the clock's time around the operation.
Result<customer_access::CustomerAccessEnvelope> wrap_customer_access_request(customer_access::CustomerAccessOperation op,
                                                                              const Clock& clock = unix_time_now);

Result<json::Value> parse_audit_completion(customer_access::CustomerAccessResponse response);
// Only for a completion that passes verification.
Result<json::Value> completion_summary(const customer_access::AuditWorkCompletion& completion);

}  // namespace desktop::app::remote_audit_runtime
