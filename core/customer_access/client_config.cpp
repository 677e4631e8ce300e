// Client configuration: the strict record, the checks in their fixed order,
// and the one way the client reads a file. Never names the field that failed.
#include "customer_access/client_config.hpp"

#include "platform/fd_io.hpp"
#include "platform/tls/mtls_client.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace customer_access {

void PrintTo(const CustomerAccessClientError& e, std::ostream* os) {
    *os << e.reason_code << '/' << e.stage << '/' << e.class_;
}

JSON_RECORD_DEF(CustomerAccessClientConfig, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(endpoint),
    JSON_F(server_name),
    JSON_F(ca_certificate_der_path),
    JSON_F(client_certificate_der_path),
    JSON_F(client_private_key_der_path),
    JSON_F(connect_timeout_seconds),
    JSON_F(response_timeout_seconds),
    JSON_F(maximum_response_bytes));

namespace {

// One code point of UTF-8 at i and its length; a malformed byte counts as one
// code point that is not white space.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80) return b;
    std::size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (extra == 0 || i + extra >= s.size()) return 0xFFFD;
    std::uint32_t cp = b & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    len = extra + 1;
    return cp;
}

bool unicode_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool only_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        if (!unicode_white_space(decode_at(s, i, len))) return false;
        i += len;
    }
    return true;
}

// Absolute, and no component is "..": a "." inside names the same place, as
// does a doubled separator.
bool clean_absolute_path(std::string_view p) {
    if (p.empty() || p.front() != '/') return false;
    std::size_t i = 0;
    while (i < p.size()) {
        auto next = p.find('/', i);
        if (next == std::string_view::npos) next = p.size();
        const auto component = p.substr(i, next - i);
        if (component == "..") return false;
        i = next + 1;
    }
    return true;
}

}  // namespace

std::expected<sockaddr_storage, CustomerAccessClientError> CustomerAccessClientConfig::validate() const {
    const auto fail = std::unexpected(client_errors::CONFIG_NOT_READY);
    if (schema_version != CLIENT_CONFIG_SCHEMA) return fail;
    const auto address = platform::tls::parse_ip_socket_address(endpoint);
    if (!address || platform::tls::unspecified_address(*address)) return fail;
    if (only_white_space(server_name) || server_name.size() > 256) return fail;
    if (connect_timeout_seconds < 1 || connect_timeout_seconds > 300) return fail;
    if (response_timeout_seconds < 1 || response_timeout_seconds > 300) return fail;
    if (maximum_response_bytes < 1 || maximum_response_bytes > MAX_CLIENT_FILE_BYTES) return fail;
    if (!clean_absolute_path(ca_certificate_der_path.native()) ||
        !clean_absolute_path(client_certificate_der_path.native()) ||
        !clean_absolute_path(client_private_key_der_path.native()))
        return fail;
    return *address;
}

std::expected<std::string, CustomerAccessClientError> read_regular_file(const std::filesystem::path& path,
                                                                         bool private_file) {
    const auto not_ready = std::unexpected(client_errors::CONFIG_NOT_READY);
    auto file = platform::open_regular_file(path, MAX_CLIENT_FILE_BYTES, platform::LastLink::Refuse);
    if (!file || file->size < 1) return not_ready;
    if (private_file && (file->mode & 077) != 0) return std::unexpected(client_errors::TRUST_MATERIAL_INVALID);
    // Never more than the size the open file had when it was judged.
    std::string out;
    if (!platform::read_at_most(file->fd.get(), static_cast<std::size_t>(file->size), out) || out.empty())
        return not_ready;
    return out;
}

std::expected<CustomerAccessClientConfig, CustomerAccessClientError> load_client_config(
    const std::filesystem::path& path) {
    auto bytes = read_regular_file(path, false);
    if (!bytes) return std::unexpected(bytes.error());
    // Bytes, not text: a string that is not UTF-8 refuses the file.
    auto config = json::from_bytes<CustomerAccessClientConfig>(*bytes);
    if (!config) return std::unexpected(client_errors::CONFIG_NOT_READY);
    if (auto address = config->validate(); !address) return std::unexpected(address.error());
    return std::move(*config);
}

}  // namespace customer_access
