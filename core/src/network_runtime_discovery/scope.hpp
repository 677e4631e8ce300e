// What a person registered: the discovery scope checked against the one grant
// that covers it, the endpoint URI form, and authentication references.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "network_runtime_discovery/records.hpp"
#include "network_runtime_discovery/registry.hpp"

namespace network_runtime_discovery {

struct ParsedEndpointUri {
    std::string scheme;
    std::string host;  // ASCII lower case
    std::string path;
    std::uint16_t port = 0;
};

std::expected<ParsedEndpointUri, std::string> parse_endpoint_uri(std::string_view uri);

// The single grant covering the scope, after every endpoint passed its rules.
struct ValidatedScope {
    NetworkRuntimeAuthorityGrant grant;
    std::string grant_digest;
};
std::expected<ValidatedScope, std::string> validate_discovery_scope(const NetworkDiscoveryScope& scope,
                                                                    const NetworkRuntimeAuthorityRegistry& authority,
                                                                    const NetworkRuntimePolicyRegistry& policy);

// Everything a probe or an evaluation starts from: both registries loaded,
// the scope validated, and the one registered endpoint it names.
struct OpenedScope {
    NetworkRuntimePolicyRegistry policy;
    ValidatedScope validated;
    NetworkRuntimeEndpoint endpoint;
};
std::expected<OpenedScope, std::string> open_discovery_scope(const NetworkDiscoveryScope& scope,
                                                             std::string_view endpoint_id,
                                                             const NetworkRegistryTexts& registries);

// The one endpoint with this id, else "NETWORK_RUNTIME_REGISTERED_ENDPOINT_REQUIRED".
std::expected<const NetworkRuntimeEndpoint*, std::string> find_registered_endpoint(const NetworkDiscoveryScope& scope,
                                                                                   std::string_view endpoint_id);

std::expected<void, std::string> validate_authentication_reference(const AuthenticationReference& reference,
                                                                   const std::vector<std::string>& allowed_kinds);
bool is_reference_uri(std::string_view text);

// Dotted IPv4 address inside an "a.b.c.d/n" range; anything unreadable contains nothing.
bool ipv4_in_cidr(std::string_view address, std::string_view cidr);
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace network_runtime_discovery
