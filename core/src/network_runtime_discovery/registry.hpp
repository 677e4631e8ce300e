// The two compiled-in documents that govern network runtime discovery, their
// loaders with every boundary check, and the digests bindings carry of the
// grant and approval they were made under.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network_runtime_discovery/records.hpp"

namespace network_runtime_discovery {

inline constexpr std::string_view POLICY_REGISTRY_SCHEMA = "zelk.vandr.network_runtime_discovery_policy_registry.v1";
inline constexpr std::string_view AUTHORITY_REGISTRY_SCHEMA = "zelk.vandr.network_runtime_authority_registry.v1";

// The document texts every operation loads afresh; compiled_in() unless a
// caller (a test, an integration) brings documents of its own.
struct NetworkRegistryTexts {
    std::string_view policy;
    std::string_view authority;
    static NetworkRegistryTexts compiled_in();
};

// The code when the text is blank (empty after trimming white space).
std::optional<std::string> require_nonblank(std::string_view text, std::string_view code);

// The code when the list is empty, has a blank entry or repeats an entry exactly.
std::optional<std::string> require_unique_nonempty(const std::vector<std::string>& list, std::string_view code);

std::expected<NetworkRuntimePolicyRegistry, std::string> load_network_runtime_registry();
std::expected<NetworkRuntimePolicyRegistry, std::string> load_network_runtime_registry(std::string_view text);
// Test-only grants and approvals are dropped after they were checked.
std::expected<NetworkRuntimeAuthorityRegistry, std::string> load_network_runtime_authority_registry();
std::expected<NetworkRuntimeAuthorityRegistry, std::string> load_network_runtime_authority_registry(
    std::string_view text);

std::expected<std::string, std::string> authority_grant_digest(const NetworkRuntimeAuthorityGrant& grant);
std::expected<std::string, std::string> binding_approval_digest(const NetworkRuntimeBindingApproval& approval);

}  // namespace network_runtime_discovery
