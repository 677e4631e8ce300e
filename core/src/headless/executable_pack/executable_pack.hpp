// The executable pack registry and its checks: no execution authority, the
// engine as decision owner, each pack identity once, and every payload well
// formed and bound to the digest of its own canonical form.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "headless/domain/error.hpp"
#include "headless/domain/pack_records.hpp"
#include "json/record.hpp"

namespace headless::executable_pack {

struct ExecutablePackRegistry {
    std::string schema;
    std::string registry_id;
    std::string registry_revision;
    domain::PackSourceClass source_class{};
    std::string publisher_ref;
    std::string canonical_decision_owner;
    bool registry_grants_execution_authority = false;
    std::vector<domain::CanonicalExecutablePackPayload> packs;
};
JSON_RECORD(ExecutablePackRegistry);

inline constexpr std::string_view REGISTRY_SCHEMA = "vandr.executable-pack-registry.v1";
inline constexpr std::string_view REGISTRY_ID = "ZELK_CANONICAL_EXECUTABLE_PACK_REGISTRY";
inline constexpr std::string_view PAYLOAD_SCHEMA = "vandr.canonical-executable-pack-payload.v1";

std::expected<void, domain::ControlPlaneError> validate_registry(const ExecutablePackRegistry& registry);
std::expected<void, domain::ControlPlaneError> validate_payload(const domain::CanonicalExecutablePackPayload& payload);
// "sha256:" + SHA-256 of the compact text of every member but `pack_digest`, in declaration order.
std::expected<std::string, domain::ControlPlaneError> payload_digest(
    const domain::CanonicalExecutablePackPayload& payload);
std::expected<void, domain::ControlPlaneError> validate_generation_budget(std::string_view pack_id,
                                                                         std::string_view pack_revision,
                                                                         const domain::PackOutputContract& output);
// Three dot-separated non-empty runs of ASCII digits ("1.0.0", "10.02.3").
bool is_three_part_version(std::string_view text);

}  // namespace headless::executable_pack
