// The compiled-in registry bundle. Any document that fails to read or to pass
// its checks stops the control plane from opening.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "headless/domain/error.hpp"
#include "headless/domain/pack_enums.hpp"
#include "headless/executable_pack/executable_pack.hpp"
#include "headless/execution_knowledge/catalog.hpp"
#include "headless/registry/records.hpp"
#include "json/value.hpp"

namespace headless::registry {

inline constexpr std::string_view ENGINE_OWNER = "VANDR_ENGINE_RUST";

// The six document texts, in the order they are read.
struct RegistryDocuments {
    std::string_view runtime_definitions;
    std::string_view contracts;
    std::string_view policy;
    std::string_view execution_intelligence;
    std::string_view executable_packs;
    std::string_view execution_knowledge_catalog;

    // The texts compiled into this library.
    static RegistryDocuments compiled_in();
};

struct HeadlessRegistryBundle {
    RuntimeDefinitionRegistry runtime_definitions;
    HeadlessContractRegistry contracts;
    json::Value contract_registry;
    json::Value policy_registry;
    ExecutionIntelligenceRegistry execution_intelligence;
    executable_pack::ExecutablePackRegistry executable_packs;
    execution_knowledge::ExecutionKnowledgeCatalog execution_knowledge;

    // Reads and checks the compiled-in documents; nothing is cached.
    static std::expected<HeadlessRegistryBundle, domain::ControlPlaneError> embedded();
    // The same reading and checks over given texts.
    static std::expected<HeadlessRegistryBundle, domain::ControlPlaneError> load(const RegistryDocuments& documents);

    // The first definition whose id equals `id` byte for byte.
    std::expected<RuntimeDefinition, domain::ControlPlaneError> runtime(std::string_view id) const;
};

// The execution intelligence registry check: schema and owner, every entry,
// the six-type profiles and the profile-complete dependency graph.
std::expected<void, domain::ControlPlaneError> validate_execution_intelligence(
    const ExecutionIntelligenceRegistry& registry);

// The passkey relying party (id, origin) that remote change-validation
// approvals must use, or "WEBAUTHN_RELYING_PARTY_NOT_SELECTED".
std::expected<std::pair<std::string, std::string>, std::string> webauthn_relying_party();
std::expected<std::pair<std::string, std::string>, std::string> webauthn_relying_party_from(
    std::string_view policy_text);

}  // namespace headless::registry
