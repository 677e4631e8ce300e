// Reads from the enterprise runtime appliance for the reports surface: the
// endpoint, its trust status and the route are checked against a fixed
// contract and the registered appliance endpoint before `curl` makes one GET
// request. Also the runtime sync cursor, a small file under the GUI root.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_native/records.hpp"
#include "json/value.hpp"

namespace desktop_native {

inline constexpr std::size_t RUNTIME_REPORT_MAX_BYTES = std::size_t(32) << 20;
inline constexpr std::size_t RUNTIME_JSON_MAX_BYTES = std::size_t(16) << 20;
inline constexpr std::string_view RUNTIME_SYNC_CURSOR_FILE = ".vuzedudu-runtime-sync-cursor.local.json";

// Trimmed, trailing "/" removed; must be http:// or https://.
std::expected<std::string, std::string> normalize_runtime_endpoint(std::string_view endpoint);

// The host and port an http:// or https:// URL reaches, read as curl reads
// them. None for user information before the host ("http://a@b" reaches b),
// an empty host, a port that is not 1 to 5 digits, or a space or control
// character anywhere.
struct HttpUrlAuthority {
    bool https = false;
    std::string host;  // an IPv6 address keeps its brackets
    std::optional<std::string> port;
    std::string rest;  // from the first "/", "?" or "#" on
};
std::optional<HttpUrlAuthority> parse_http_url(std::string_view url);

// http://127.0.0.1, http://[::1] or http://localhost as the whole host, with
// or without a port, and nothing but a path after it.
bool is_loopback_http_url(std::string_view url);
std::expected<std::string, std::string> check_runtime_endpoint_trust(std::string_view endpoint,
                                                                     std::string_view trust_validation_status,
                                                                     const std::optional<std::string>& connection_mode);
std::expected<std::string, std::string> check_runtime_route(std::string_view route);

struct RuntimeFetchContext {
    // The appliance endpoint the distribution profile registers; none refuses every fetch.
    std::optional<std::string> registered_endpoint;
    // The environment `curl` runs with ("NAME=value" each), and the PATH it
    // is found on.
    std::vector<std::string> environment;
    // Kill time of the `curl` process group, beyond curl's own --max-time.
    std::chrono::milliseconds json_deadline{20'000};
    std::chrono::milliseconds report_deadline{25'000};
    // The live process: its environment and the profile's endpoint.
    static RuntimeFetchContext from_process();
};

std::expected<json::Value, std::string> runtime_endpoint_json(const RuntimeFetchContext& context,
                                                              const RuntimeEndpointJsonRequest& request);
std::expected<RuntimeReportDocument, std::string> runtime_report_document(const RuntimeFetchContext& context,
                                                                          const RuntimeEndpointJsonRequest& request);

// The cursor file holds one short record: a larger file is not read.
inline constexpr std::size_t RUNTIME_SYNC_CURSOR_MAX_BYTES = 64 * 1024;

std::filesystem::path runtime_sync_cursor_path(const std::filesystem::path& gui_root);
std::expected<RuntimeSyncCursorState, std::string> read_runtime_sync_cursor(const std::filesystem::path& gui_root);
// Stores the cursor of `endpoint`, which must normalize to the registered
// appliance endpoint (RuntimeFetchContext::registered_endpoint) as a fetch's must.
std::expected<RuntimeSyncCursorState, std::string> write_runtime_sync_cursor(
    const std::filesystem::path& gui_root, const std::optional<std::string>& registered_endpoint,
    std::string_view endpoint, std::uint64_t cursor);

}  // namespace desktop_native
