// The client configuration of the customer-access protocol, the bounded
// no-follow read of the small files it names, and the checks run before
// every use.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

#include "customer_access/client_error.hpp"
#include "json/record.hpp"

namespace customer_access {

inline constexpr std::string_view CLIENT_CONFIG_SCHEMA = "quenvale.customer-access-client-config.v1";
inline constexpr std::uint64_t MAX_CLIENT_FILE_BYTES = 1'048'576;

struct CustomerAccessClientConfig {
    std::string schema_version;
    std::string endpoint;
    std::string server_name;
    // File-system paths, read from JSON strings ("path string" otherwise).
    std::filesystem::path ca_certificate_der_path;
    std::filesystem::path client_certificate_der_path;
    std::filesystem::path client_private_key_der_path;
    std::uint64_t connect_timeout_seconds = 0;
    std::uint64_t response_timeout_seconds = 0;
    // A size member: its type errors name "usize".
    json::Usize maximum_response_bytes;

    // The parsed endpoint, or CONFIG_NOT_READY at the first check that fails,
    // its cause naming the member.
    std::expected<sockaddr_storage, CustomerAccessClientError> validate() const;
};
JSON_RECORD(CustomerAccessClientConfig);

// The whole content of a regular file of 1 to 1,048,576 bytes, opened once
// without following a link and judged on the open file, so nothing can be
// swapped in between the checks and the read. With `private_file`, any
// group or other permission bit is TRUST_MATERIAL_INVALID. A refusal's
// cause begins with the path.
std::expected<std::string, CustomerAccessClientError> read_regular_file(const std::filesystem::path& path,
                                                                         bool private_file);

// Read, parse strictly and validate; every failure is a coded triple whose
// cause names the file or the member.
std::expected<CustomerAccessClientConfig, CustomerAccessClientError> load_client_config(
    const std::filesystem::path& path);

}  // namespace customer_access
