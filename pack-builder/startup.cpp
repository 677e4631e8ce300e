/*
 * Turns the command line into the one endpoint the process uses. The options are read and checked
 * against each other first, without opening a configuration file; select_endpoint then loads the
 * configurations, builds the clients and fills the cells of EndpointState. The table of options
 * drives both the reader and the search for skipped arguments, so the two agree on what an option
 * is. Other arguments do not stop the start: they are listed on standard error, with a text saying
 * what the window serves.
 */
#include "startup.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#include <utility>

#include "app.hpp"
#include "customer_access/client_config.hpp"
#include "headless/domain/config.hpp"
#include "platform/option_refusals.hpp"
#include "passkey.hpp"
#include "platform/printable.hpp"

namespace pack_builder {
namespace {

namespace fs = std::filesystem;

// Without a home there is no default socket: the options that name another.
constexpr std::string_view kSocketWayOn =
    "name the service's socket with --control-plane-socket ABSOLUTE_PATH, or a remote service with "
    "--customer-access-config ABSOLUTE_PATH";

// One option's spelling and the codes for its three failures: given twice, given without a value,
// given with a value that is not taken.
struct OptionCodes {
    std::string_view name, duplicate, missing, not_acceptable;
    bool configuration;  // absolute and without a ".." component
};
// The order is tied to the slots array in read_builder_options, which is indexed in step with this
// table; an entry added or moved here needs the same change there.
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
        // A trailing separator shows up as an empty part. "/a//b/./c/" gives "/", "a", "b", "c",
        // while ".." is kept, which refusal depends on.
        if (s.empty() || s == ".") continue;
        out.push_back(std::move(s));
    }
    return out;
}

// Why a value is not taken, after its code, with the way on; none when it
// is taken. A configuration path may be absolute and still be refused, for
// a ".." in it.
std::optional<std::string> refusal(const OptionCodes& option, const std::string& value) {
    // The empty test comes first because front() on an empty string is undefined.
    if (value.empty() || value.front() != '/')
        return platform::path_not_absolute(option.not_acceptable, value, option.configuration ? "the file" : "the socket");
    // A socket path needs only to be absolute; ".." is accepted in it.
    if (!option.configuration) return std::nullopt;
    // Whole components are compared, so "/etc/a..b" is taken, while "/etc/x/../b.json" is refused
    // with "/etc/b.json" as the suggestion.
    for (const auto& c : components(value))
        if (c == "..")
            return std::string(option.not_acceptable) + ": " + platform::printable(value) +
                   " is absolute, but a configuration path is taken only without a \"..\" component; name the file "
                   "without it, such as " +
                   platform::printable(fs::path(value).lexically_normal().string());
    return std::nullopt;
}

// The value a missing one could be: the socket the builder uses without the
// option; a configuration file has none to offer.
std::string example_of(const OptionCodes& option) {
    if (option.configuration) return "";
    auto config = headless::domain::ControlPlaneConfig::user_default_or(kSocketWayOn);
    // Without a default socket the example is left empty rather than replacing the missing-value
    // error with another.
    return config ? config->socket_path.string() : "";
}

// The code first, then what the configuration's error says of the file or
// the member, as vandr-customer-access-client says it.
std::string client_refusal(const customer_access::CustomerAccessClientError& e) {
    return std::string(e.reason_code) + (e.cause.empty() ? "" : ": " + platform::printable(e.cause));
}

// Loading the file and creating the client can each fail, and both failures come out in the same
// form, so callers pass the text on as it is.
std::expected<customer_access::CustomerAccessTlsClient, std::string> build_client(const std::string& path) {
    auto config = customer_access::load_client_config(path);
    if (!config) return std::unexpected(client_refusal(config.error()));
    auto client = customer_access::CustomerAccessTlsClient::create(std::move(*config));
    if (!client) return std::unexpected(client_refusal(client.error()));
    return std::move(*client);
}

}  // namespace

std::expected<BuilderOptions, std::string> read_builder_options(const std::vector<std::string>& args) {
    BuilderOptions out;
    // Same order as OPTIONS: slot o receives the value of option o.
    std::optional<std::string>* slots[] = {&out.customer_access_config, &out.credential_admin_config,
                                           &out.control_plane_socket};
    // Starts at 1 to pass over the program path.
    for (std::size_t i = 1; i < args.size(); ++i) {
        for (std::size_t o = 0; o < std::size(OPTIONS); ++o) {
            const OptionCodes& option = OPTIONS[o];
            // The whole argument must match, so "--control-plane-socket=/run/s" is not an option
            // here and ends up among the skipped arguments.
            if (args[i] != option.name) continue;
            // Tested before the missing value, so a second occurrence at the very end is reported
            // as a duplicate.
            if (*slots[o])
                return std::unexpected(platform::option_given_twice(option.duplicate, option.name, **slots[o],
                                                                    i + 1 < args.size() ? args[i + 1] : ""));
            if (i + 1 >= args.size())
                return std::unexpected(platform::option_value_missing(
                    option.missing, option.name, option.configuration ? "file" : "socket", example_of(option)));
            // The next argument is the value whatever it looks like: an option name standing there
            // is refused as not absolute instead of being read as an option.
            const std::string& value = args[++i];
            if (auto refused = refusal(option, value)) return std::unexpected(std::move(*refused));
            *slots[o] = value;
            // The index now stands on the value; going on would compare that value with the
            // remaining option names.
            break;
        }
    }
    // Combinations are judged after the loop, so the order in which the options were given makes
    // no difference.
    if (out.customer_access_config && out.control_plane_socket)
        return std::unexpected("MUTUALLY_EXCLUSIVE_CONTROL_PLANE_ENDPOINTS: --customer-access-config (" +
                               platform::printable(*out.customer_access_config) + ") and --control-plane-socket (" +
                               platform::printable(*out.control_plane_socket) +
                               ") are both given, and the builder talks to one service; give one of them");
    // Must precede the comparison below, which reads the customer-access path without testing that
    // it is there.
    if (out.credential_admin_config && !out.customer_access_config)
        return std::unexpected("CREDENTIAL_ADMIN_REQUIRES_REMOTE_ENDPOINT: --credential-admin-config (" +
                               platform::printable(*out.credential_admin_config) +
                               ") administers the credentials of a remote service; give it with "
                               "--customer-access-config CONFIG, or leave it out");
    // Compared by components, so "/etc//a.json" and "/etc/a.json" count as the same file. Only the
    // spelling is looked at, not the file system.
    if (out.credential_admin_config && components(*out.credential_admin_config) == components(*out.customer_access_config))
        return std::unexpected("CREDENTIAL_ADMIN_MUST_USE_DISTINCT_CONFIG: --credential-admin-config (" +
                               platform::printable(*out.credential_admin_config) +
                               ") names the same file as --customer-access-config (" +
                               platform::printable(*out.customer_access_config) +
                               "); give the credential administration a configuration of its own");
    return out;
}

// Walks the arguments as read_builder_options does, so a value is never reported as skipped: with
// "--control-plane-socket /run/s extra" only "extra" comes back.
std::vector<std::string> skipped_arguments(const std::vector<std::string>& args) {
    std::vector<std::string> skipped;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool option = std::any_of(std::begin(OPTIONS), std::end(OPTIONS),
                                        [&](const OptionCodes& o) { return args[i] == o.name; });
        // Steps over the option's value; for an option at the end this merely ends the loop.
        if (option) ++i;
        else if (args[i] != AUTOMATION_FLAG && !is_builder_return_url(args[i])) skipped.push_back(args[i]);
    }
    return skipped;
}

void tell_skipped_arguments(const std::vector<std::string>& args, const std::string& serves) {
    for (const std::string& skipped : skipped_arguments(args))
        std::fprintf(stderr, "%s\n",
                     platform::argument_skipped(
                         "vandr-builder-desktop", skipped,
                         {"--customer-access-config", "--credential-admin-config", "--control-plane-socket"},
                         "--control-plane-socket ABSOLUTE_PATH or --customer-access-config ABSOLUTE_PATH "
                         "[--credential-admin-config ABSOLUTE_PATH], and --automation",
                         serves)
                         .c_str());
}

// Tests the options in the same order as select_endpoint, so the text names the endpoint that was
// chosen.
std::string served_by(const BuilderOptions& options) {
    if (options.customer_access_config)
        return "the customer-access service that " + platform::printable(*options.customer_access_config) + " names";
    if (options.control_plane_socket)
        return "the control-plane service at " + platform::printable(*options.control_plane_socket);
    auto config = headless::domain::ControlPlaneConfig::user_default_or(kSocketWayOn);
    // A default that cannot be found only changes the wording here; select_endpoint is where it
    // stops the start.
    return "the control-plane service at " + (config ? config->socket_path.string() : std::string("its default socket"));
}

// Everything is built in locals before either cell is touched, so a configuration that fails to
// load or to give a client leaves both cells as they were.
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
        // Only the path is kept; no connection is made here, and each call to
        // local_control_plane_client makes its own client from it.
        endpoint = ControlPlaneEndpoint{LocalEndpoint{*options.control_plane_socket}};
    } else {
        auto config = headless::domain::ControlPlaneConfig::user_default_or(kSocketWayOn);
        if (!config) return std::unexpected(config.error().to_string());
        endpoint = ControlPlaneEndpoint{LocalEndpoint{config->socket_path.string()}};
    }
    // Stored ahead of the control plane, so a thread that finds the endpoint also finds the
    // administration client, if there is one. Without one the cell stays empty and
    // credential_admin_send answers with its code.
    if (admin && !state.credential_admin.store(std::move(*admin)))
        return std::unexpected(std::string("CREDENTIAL_ADMIN_ENDPOINT_ALREADY_INITIALIZED"));
    // A cell takes one value for the life of the process, so a second selection on the same state
    // fails here and the first endpoint stays.
    if (!state.control_plane.store(std::move(*endpoint)))
        return std::unexpected(std::string("CONTROL_PLANE_ENDPOINT_ALREADY_INITIALIZED"));
    return {};
}

}  // namespace pack_builder
