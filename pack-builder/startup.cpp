#include "startup.hpp"

#include <filesystem>
#include <string_view>
#include <utility>

#include "customer_access/client_config.hpp"
#include "headless/domain/config.hpp"

namespace pack_builder {
namespace {

namespace fs = std::filesystem;

struct OptionCodes {
    std::string_view name, duplicate, missing, not_acceptable;
    bool configuration;  // absolute and without a ".." component
};
constexpr OptionCodes OPTIONS[] = {
    {"--customer-access-config", "DUPLICATE_CUSTOMER_ACCESS_CONFIG", "CUSTOMER_ACCESS_CONFIG_VALUE_REQUIRED",
     "CUSTOMER_ACCESS_CONFIG_MUST_BE_ABSOLUTE", true},
    {"--credential-admin-config", "DUPLICATE_CREDENTIAL_ADMIN_CONFIG", "CREDENTIAL_ADMIN_CONFIG_VALUE_REQUIRED",
     "CREDENTIAL_ADMIN_CONFIG_MUST_BE_ABSOLUTE", true},
    {"--control-plane-socket", "DUPLICATE_CONTROL_PLANE_ENDPOINT", "CONTROL_PLANE_ENDPOINT_VALUE_REQUIRED",
     "CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE", false},
};

// Path components as the path library splits them: repeated separators, "."
// and a trailing separator drop out.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& part : fs::path(path)) {
        std::string s = part.string();
        if (s.empty() || s == ".") continue;
        out.push_back(std::move(s));
    }
    return out;
}

bool acceptable(const OptionCodes& option, const std::string& value) {
    if (value.empty() || value.front() != '/') return false;
    if (!option.configuration) return true;
    for (const auto& c : components(value))
        if (c == "..") return false;
    return true;
}

std::expected<customer_access::CustomerAccessTlsClient, std::string> build_client(const std::string& path) {
    auto config = customer_access::load_client_config(path);
    if (!config) return std::unexpected(std::string(config.error().reason_code));
    auto client = customer_access::CustomerAccessTlsClient::create(std::move(*config));
    if (!client) return std::unexpected(std::string(client.error().reason_code));
    return std::move(*client);
}

}  // namespace

std::expected<BuilderOptions, std::string> read_builder_options(const std::vector<std::string>& args) {
    BuilderOptions out;
    std::optional<std::string>* slots[] = {&out.customer_access_config, &out.credential_admin_config,
                                           &out.control_plane_socket};
    for (std::size_t i = 1; i < args.size(); ++i) {
        for (std::size_t o = 0; o < std::size(OPTIONS); ++o) {
            const OptionCodes& option = OPTIONS[o];
            if (args[i] != option.name) continue;
            if (*slots[o]) return std::unexpected(std::string(option.duplicate));
            if (i + 1 >= args.size()) return std::unexpected(std::string(option.missing));
            const std::string& value = args[++i];
            if (!acceptable(option, value)) return std::unexpected(std::string(option.not_acceptable));
            *slots[o] = value;
            break;
        }
    }
    if (out.customer_access_config && out.control_plane_socket)
        return std::unexpected(std::string("MUTUALLY_EXCLUSIVE_CONTROL_PLANE_ENDPOINTS"));
    if (out.credential_admin_config && !out.customer_access_config)
        return std::unexpected(std::string("CREDENTIAL_ADMIN_REQUIRES_REMOTE_ENDPOINT"));
    if (out.credential_admin_config && components(*out.credential_admin_config) == components(*out.customer_access_config))
        return std::unexpected(std::string("CREDENTIAL_ADMIN_MUST_USE_DISTINCT_CONFIG"));
    return out;
}

std::expected<void, std::string> select_endpoint(const BuilderOptions& options, EndpointState& state) {
    std::optional<ControlPlaneEndpoint> endpoint;
    std::optional<customer_access::CustomerAccessTlsClient> admin;
    if (options.customer_access_config) {
        auto client = build_client(*options.customer_access_config);
        if (!client) return std::unexpected(client.error());
        endpoint = ControlPlaneEndpoint{RemoteEndpoint{std::move(*client)}};
        if (options.credential_admin_config) {
            auto second = build_client(*options.credential_admin_config);
            if (!second) return std::unexpected(second.error());
            admin = std::move(*second);
        }
    } else if (options.control_plane_socket) {
        endpoint = ControlPlaneEndpoint{LocalEndpoint{*options.control_plane_socket}};
    } else {
        auto config = headless::domain::ControlPlaneConfig::user_default();
        if (!config) return std::unexpected(config.error().to_string());
        endpoint = ControlPlaneEndpoint{LocalEndpoint{config->socket_path.string()}};
    }
    if (admin && !state.credential_admin.store(std::move(*admin)))
        return std::unexpected(std::string("CREDENTIAL_ADMIN_ENDPOINT_ALREADY_INITIALIZED"));
    if (!state.control_plane.store(std::move(*endpoint)))
        return std::unexpected(std::string("CONTROL_PLANE_ENDPOINT_ALREADY_INITIALIZED"));
    return {};
}

}  // namespace pack_builder
