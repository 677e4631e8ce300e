// Client configuration: the strict record, the checks in their fixed order,
// and the one way the client reads a file. Each refusal names its member or
// its file in its cause.
#include "customer_access/client_config.hpp"

#include "platform/contract/shell_word.hpp"
#include "platform/fd_io.hpp"
#include "platform/tls/mtls_client.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace customer_access {

// Turns a path into a checked CustomerAccessClientConfig. load_client_config gets the bytes from
// read_regular_file, parses them and runs validate, stopping at the first failure. Refusals take
// CONFIG_NOT_READY and add a cause with because(), except that a private file open to others gives
// TRUST_MATERIAL_INVALID. read_regular_file also serves the command line's request file, so its
// causes start with the bare path and the caller puts the file's role in front.
void PrintTo(const CustomerAccessClientError& e, std::ostream* os) {
    *os << e.reason_code << '/' << e.stage << '/' << e.class_;
    if (!e.cause.empty()) *os << " (" << e.cause << ')';
}

// Unknown::Refuse makes a member outside this list fail the parse, so a misspelt key is reported
// instead of passed over.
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
    // The lead byte tells how many bytes follow. A stray continuation byte (0x80 to 0xBF) gets 0
    // and is treated as malformed.
    std::size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // Keeps the loop below from reading past the end: with E3 80 alone, 0 + 2 >= 2 gives 0xFFFD,
    // and len stays 1 so the caller still advances.
    if (extra == 0 || i + extra >= s.size()) return 0xFFFD;
    // Strips the length bits from the lead byte. For E3 80 80, extra is 2, the mask is 0x0F and cp
    // starts as 3; two shifts by 6 then give 0x3000, the ideographic space.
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
    // An empty string never enters the loop and so counts as blank, which is how validate refuses
    // an empty server_name.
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
        // Compares whole components, so "/a/..b" passes while "/a/../b" is refused at its third
        // component; the first one is the empty text before the leading slash.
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
    const auto fail = [](std::string why) { return std::unexpected(client_errors::CONFIG_NOT_READY.because(why)); };
    if (schema_version != CLIENT_CONFIG_SCHEMA)
        return fail("schema_version is not \"" + std::string(CLIENT_CONFIG_SCHEMA) + "\"");
    // Parsed before the unspecified-address test, which needs the parsed form; this is also the
    // value returned on success.
    const auto address = platform::tls::parse_ip_socket_address(endpoint);
    if (!address)
        return fail("endpoint is not an IPv4 ADDRESS:PORT or an IPv6 [ADDRESS]:PORT (a host name is not taken)");
    if (platform::tls::unspecified_address(*address))
        return fail("endpoint is the unspecified address (0.0.0.0 or [::]): name the service's own address");
    if (only_white_space(server_name) || server_name.size() > 256)
        return fail("server_name is blank or longer than 256 bytes");
    // Both ends are allowed and 0 is refused, so a timeout or size left at its default of 0 does
    // not pass.
    const auto within = [](std::uint64_t value, std::uint64_t high) { return value >= 1 && value <= high; };
    if (!within(connect_timeout_seconds, 300)) return fail("connect_timeout_seconds is not 1 to 300");
    if (!within(response_timeout_seconds, 300)) return fail("response_timeout_seconds is not 1 to 300");
    if (!within(maximum_response_bytes.value, MAX_CLIENT_FILE_BYTES))
        return fail("maximum_response_bytes is not 1 to " + std::to_string(MAX_CLIENT_FILE_BYTES));
    // Pairs each path with its member name so that the cause can say which one to mend.
    const std::pair<std::string_view, const std::filesystem::path*> paths[] = {
        {"ca_certificate_der_path", &ca_certificate_der_path},
        {"client_certificate_der_path", &client_certificate_der_path},
        {"client_private_key_der_path", &client_private_key_der_path},
    };
    for (const auto& [member, path] : paths)
        if (!clean_absolute_path(path->native()))
            return fail(std::string(member) + " is not an absolute path free of \"..\" components");
    return *address;
}

std::expected<std::string, CustomerAccessClientError> read_regular_file(const std::filesystem::path& path,
                                                                         bool private_file) {
    const auto not_ready = [](std::string why) {
        return std::unexpected(client_errors::CONFIG_NOT_READY.because(std::move(why)));
    };
    // Size and mode are taken from this one open file, and the read below uses the same
    // descriptor.
    auto file = platform::open_regular_file(path, MAX_CLIENT_FILE_BYTES, platform::LastLink::Refuse);
    if (!file) return not_ready(file.error().message);
    if (file->size < 1) return not_ready(path.string() + ": is empty");
    // Any bit for group or others refuses the file: 0640 & 077 is 040, so it fails, while 0600 and
    // 0400 give 0 and pass.
    if (private_file && (file->mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", file->mode & 07777);
        // The path goes through shell_word because the cause offers a chmod command to be pasted
        // into a shell.
        return std::unexpected(client_errors::TRUST_MATERIAL_INVALID.because(
            path.string() + ": its group or others have permissions on it (mode " + mode + "); chmod 600 " +
            platform::contract::shell_word(path.native())));
    }
    // Never more than the size the open file had when it was judged.
    std::string out;
    if (!platform::read_at_most(file->fd.get(), static_cast<std::size_t>(file->size), out))
        return not_ready(path.string() + ": " + std::strerror(errno));
    // The file may have been cut short since its size was taken, so the bytes really read are
    // checked again.
    if (out.empty()) return not_ready(path.string() + ": is empty");
    return out;
}

std::expected<CustomerAccessClientConfig, CustomerAccessClientError> load_client_config(
    const std::filesystem::path& path) {
    auto bytes = read_regular_file(path, false);
    if (!bytes) return std::unexpected(bytes.error().because("the configuration " + bytes.error().cause));
    // Bytes, not text: a string that is not UTF-8 refuses the file.
    auto config = json::from_bytes<CustomerAccessClientConfig>(*bytes);
    if (!config)
        return std::unexpected(
            client_errors::CONFIG_NOT_READY.because("the configuration " + path.string() + ": " + config.error().to_string()));
    // The parsed address is dropped here; what counts is that validation passed.
    if (auto address = config->validate(); !address) return std::unexpected(address.error());
    return std::move(*config);
}

}  // namespace customer_access
