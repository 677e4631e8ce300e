/*
 * Turns the policy and authority JSON texts into checked records, or into one error code for the
 * first rule that failed. Each loader parses its text, tests the fixed boundary values and then
 * goes through the lists or entries, so callers receive a record that has passed them all. Nothing
 * is kept between calls. The digest functions hash a record's serialized form, which ties a digest
 * to that record's content.
 */
#include "network_runtime_discovery/registry.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "embedded/documents.hpp"
#include "headless/domain/text_checks.hpp"
#include "headless/registry/bundle.hpp"
#include "headless/util/util.hpp"
#include "error/fail.hpp"

namespace network_runtime_discovery {

namespace {

using headless::domain::is_blank;

using error::fail;
// The document restates these limits but cannot loosen them: one flag such as broad_port_scanning
// set to true refuses the whole registry.
bool policy_boundary_holds(const NetworkRuntimePolicyRegistry& r) {
    const std::set<std::string> states(r.states.begin(), r.states.end());
    std::set<std::string> expected;
    // The expected names come from the enum's JSON description, so a state added there must also
    // enter the document or loading fails. Comparing sets makes order and repeats irrelevant.
    for (auto name : json_enum_desc(static_cast<const NetworkRuntimeState*>(nullptr)).names) expected.emplace(name);
    const auto& p = r.direct_probe;
    return r.canonical_semantic_owner == headless::registry::ENGINE_OWNER && r.schema == POLICY_REGISTRY_SCHEMA &&
           r.discovery_mode == "READ_ONLY_EXPLICIT_SCOPE_SINGLE_ENDPOINT" && states == expected &&
           !r.unrestricted_scan && !r.internet_wide_discovery && !r.unknown_host_enumeration &&
           !r.broad_port_scanning && !r.automatic_binding && !r.automatic_activation && !r.secret_material_storage &&
           r.unknown_outcome == "BLOCKED_WITH_CAUSE" && p.registered_endpoint_required &&
           p.single_endpoint_per_request && p.maximum_timeout_ms != 0 && p.maximum_response_bytes.value != 0;
}

// An empty list refuses the grant rather than meaning "no restriction", though either hostnames or
// CIDR ranges suffice. Port bounds are inclusive: 443 to 443 is one port, while 0 to 80 and 90 to
// 80 are refused.
bool grant_valid(const NetworkRuntimeAuthorityGrant& g) {
    return g.status == "APPROVED" && g.read_only_required && !g.endpoint_ids.empty() &&
           (!g.approved_hostnames.empty() || !g.approved_cidrs.empty()) && !g.approved_port_ranges.empty() &&
           std::ranges::all_of(g.approved_port_ranges,
                               [](const ApprovedPortRange& r) { return r.start >= 1 && r.end >= r.start; }) &&
           g.authority_reference.starts_with("authority-ref://");
}

// Tests the form of the validity window, not the present time, so an expired approval still loads.
// A start of 100 with an expiry of 100 is refused, as is a start of 0.
bool approval_valid(const NetworkRuntimeBindingApproval& a) {
    return a.status == "APPROVED" && a.approval_reference.starts_with("approval-ref://") &&
           a.authority_reference.starts_with("authority-ref://") && !is_blank(a.approved_by_reference) &&
           !is_blank(a.protocol) && !a.approved_capability_ids.empty() && a.not_before_epoch_seconds != 0 &&
           a.expires_at_epoch_seconds > a.not_before_epoch_seconds;
}

// Equal compact JSON gives equal digests, so a change in how a field is serialized also changes
// the digests of unchanged records.
template <class T>
std::expected<std::string, std::string> digest_of(const T& record) {
    auto text = json::to_compact(record);
    if (!text) return fail("NETWORK_RUNTIME_SERIALIZATION_FAILED");
    return headless::util::sha256_hex(*text);
}

}  // namespace

NetworkRegistryTexts NetworkRegistryTexts::compiled_in() {
    return {embedded::network_runtime_discovery_policy_registry(), embedded::network_runtime_authority_registry()};
}

std::optional<std::string> require_nonblank(std::string_view text, std::string_view code) {
    if (is_blank(text)) return std::string(code);
    return std::nullopt;
}

std::optional<std::string> require_unique_nonempty(const std::vector<std::string>& list, std::string_view code) {
    if (list.empty()) return std::string(code);
    // Holds views into the strings of the list, which outlives it. Comparison is by exact bytes,
    // so "http" and "HTTP" are two entries.
    std::unordered_set<std::string_view> seen;
    for (const auto& entry : list) {
        if (is_blank(entry) || !seen.insert(entry).second) return std::string(code);
    }
    return std::nullopt;
}

std::expected<NetworkRuntimePolicyRegistry, std::string> load_network_runtime_registry() {
    return load_network_runtime_registry(NetworkRegistryTexts::compiled_in().policy);
}

std::expected<NetworkRuntimePolicyRegistry, std::string> load_network_runtime_registry(std::string_view text) {
    auto read = json::from_text<NetworkRuntimePolicyRegistry>(text, json::Nesting::ReadValues);
    if (!read) return fail("NETWORK_RUNTIME_POLICY_REGISTRY_INVALID");
    if (!policy_boundary_holds(*read)) return fail("NETWORK_RUNTIME_POLICY_BOUNDARY_INVALID");
    // The first bad list in this order decides the code returned. The pointers lead into the
    // loaded record, so it must not be moved from before the loop ends.
    const std::pair<const std::vector<std::string>*, std::string_view> lists[] = {
        {&read->discovery_sources, "NETWORK_RUNTIME_DISCOVERY_SOURCES_INVALID"},
        {&read->runtime_classes, "NETWORK_RUNTIME_CLASSES_INVALID"},
        {&read->protocols, "NETWORK_RUNTIME_PROTOCOLS_INVALID"},
        {&read->authentication_reference_kinds, "NETWORK_RUNTIME_AUTH_REFERENCE_KINDS_INVALID"},
        {&read->supported_capability_ids, "NETWORK_RUNTIME_CAPABILITIES_INVALID"},
        {&read->required_security_observations, "NETWORK_RUNTIME_SECURITY_OBSERVATIONS_INVALID"},
        {&read->direct_probe.metadata_paths, "NETWORK_RUNTIME_METADATA_PATHS_INVALID"},
    };
    for (const auto& [list, code] : lists) {
        if (auto refused = require_unique_nonempty(*list, code)) return std::unexpected(std::move(*refused));
    }
    return std::move(*read);
}

std::expected<NetworkRuntimeAuthorityRegistry, std::string> load_network_runtime_authority_registry() {
    return load_network_runtime_authority_registry(NetworkRegistryTexts::compiled_in().authority);
}

std::expected<NetworkRuntimeAuthorityRegistry, std::string> load_network_runtime_authority_registry(
    std::string_view text) {
    auto read = json::from_text<NetworkRuntimeAuthorityRegistry>(text, json::Nesting::ReadValues);
    if (!read) return fail("NETWORK_RUNTIME_AUTHORITY_REGISTRY_INVALID");
    if (read->schema != AUTHORITY_REGISTRY_SCHEMA || read->registry_id != "network_runtime_authority_registry" ||
        read->canonical_semantic_owner != headless::registry::ENGINE_OWNER || read->default_decision != "DENY") {
        return fail("NETWORK_RUNTIME_AUTHORITY_REGISTRY_BOUNDARY_INVALID");
    }
    // One repeated reference or malformed grant refuses the whole registry; bad entries are not
    // skipped.
    std::unordered_set<std::string> grant_refs;
    for (const auto& g : read->authority_grants) {
        if (!grant_refs.insert(g.authority_reference).second || !grant_valid(g)) {
            return fail("NETWORK_RUNTIME_AUTHORITY_GRANT_INVALID");
        }
    }
    std::unordered_set<std::string> approval_refs;
    for (const auto& a : read->binding_approvals) {
        if (!approval_refs.insert(a.approval_reference).second || !approval_valid(a)) {
            return fail("NETWORK_RUNTIME_BINDING_APPROVAL_INVALID");
        }
    }
    // Erasing earlier would let a malformed test-only entry, or one that reuses a reference, go
    // unnoticed. When no other grant remains, loading still succeeds with an empty list, and
    // validate_discovery_scope then finds no match.
    std::erase_if(read->authority_grants, [](const auto& g) { return g.test_only; });
    std::erase_if(read->binding_approvals, [](const auto& a) { return a.test_only; });
    return std::move(*read);
}

std::expected<std::string, std::string> authority_grant_digest(const NetworkRuntimeAuthorityGrant& grant) {
    return digest_of(grant);
}

std::expected<std::string, std::string> binding_approval_digest(const NetworkRuntimeBindingApproval& approval) {
    return digest_of(approval);
}

}  // namespace network_runtime_discovery
