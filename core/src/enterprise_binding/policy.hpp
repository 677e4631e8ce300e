// The compiled-in enterprise binding foundation policy: the canonical
// registries a binding is made of, its rules, and the lists that keep secret
// material out of binding records. Credential references are resolved by
// reference only; a reference that looks like a secret is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "integration_helper/r2/vocabulary.hpp"
#include "json/record.hpp"

namespace enterprise_binding {

struct RegistryContract {
    std::string registry_id;
    std::string record_type;
    std::vector<std::string> required_fields;
};
JSON_RECORD(RegistryContract);

struct EnterpriseBindingPolicy {
    std::string schema;
    std::string registry_id;
    std::string canonical_semantic_owner;
    std::vector<RegistryContract> registries;
    std::vector<std::string> lifecycle_states;
    std::vector<std::string> scope_precedence;
    std::vector<std::string> policy_rules;
    std::vector<std::string> freshness_states;
    std::vector<std::string> projection_kinds;
    std::vector<std::string> credential_reference_schemes;
    std::vector<std::string> plaintext_secret_markers;
    std::vector<std::string> projection_rules;
    std::vector<std::string> fallback_rules;
};
JSON_RECORD(EnterpriseBindingPolicy);

// The embedded document's exact text (also read by the onboarding policy).
std::string_view enterprise_binding_policy_text();

std::expected<EnterpriseBindingPolicy, std::string> load_enterprise_binding_policy();
std::expected<EnterpriseBindingPolicy, std::string> load_enterprise_binding_policy(std::string_view text);

// One integration credential reference kept by the canonical store; the
// metadata fields come first.
struct CredentialReference {
    std::string schema_version;
    std::string object_id;
    std::uint64_t revision = 0;
    std::string created_at;
    std::string updated_at;
    std::string status;
    std::string integrity_digest;
    std::string reference_id;
    std::string source_class;
    std::string opaque_reference;
};
JSON_RECORD(CredentialReference);

struct ResolvedCredentialReference {
    std::string reference_id;
    std::string source_class;
    std::string integrity_digest;
    std::uint64_t revision = 0;
};

std::expected<std::string, std::string> credential_reference_digest(const CredentialReference& record);
std::expected<void, std::string> verify_record_integrity(const CredentialReference& record);
std::expected<void, std::string> check_credential_reference(const CredentialReference& record);

// An empty list, a blank entry or a repeated entry gives `code`.
std::expected<void, std::string> unique_nonblank_list(const std::vector<std::string>& list, std::string_view code);

struct CanonicalBindingRegistryStore {
    std::vector<CredentialReference> credential_references;

    std::expected<ResolvedCredentialReference, integration_helper::r2::Failure>
    resolve_integration_credential_reference(std::string_view reference_id, std::string_view source_class) const;
};

}  // namespace enterprise_binding
