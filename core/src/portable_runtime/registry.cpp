/*
 * Parses four JSON texts and returns a single registry when they agree with each other, or a bare
 * code text for the first check that fails. The overload without arguments passes the compiled-in
 * texts to the one that takes texts. All four are parsed before any cross-check; then contract ids
 * are gathered, definitions are held against them and the adapters, adapters are held against the
 * definitions, and the policy is judged last. The id sets are local to one call, so loads share no
 * state.
 */
#include "portable_runtime/registry.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>
#include <utility>

#include "embedded/documents.hpp"
#include "headless/domain/text_checks.hpp"
#include "portable_runtime/store.hpp"
#include "error/fail.hpp"

namespace portable_runtime {

namespace {

using headless::domain::is_blank;

using error::fail;
// The policy text has to carry exactly these values, compared case-sensitively. Changing one of
// them in the document therefore needs the same change here, or the load ends with
// PORTABLE_RUNTIME_POLICY_INVALID.
bool policy_values_hold(const PolicyRegistry& p) {
    const auto& d = p.discovery_policy;
    // Pointers keep the seven strings from being copied. A single setting that differs, such as
    // "ALLOWED" or "forbidden", makes the whole result false.
    const bool forbidden = std::ranges::all_of(
        std::array{&d.auto_bind, &d.auto_create_project, &d.auto_enable_api, &d.auto_change_account,
                   &d.auto_change_region, &d.auto_select_model, &d.credential_material_persistence},
        [](const std::string* v) { return *v == "FORBIDDEN"; });
    return d.read_only && forbidden && d.ambiguous_candidate_outcome == "EXPLICIT_USER_SELECTION_REQUIRED" &&
           p.unknown_outcome == "DENIED_WITH_CAUSE" && p.replay_outcome == "DENIED_WITH_CAUSE" &&
           p.migration_policy.current_store_schema_version == "2.0.0" && p.migration_policy.preserve_binding_identity &&
           p.migration_policy.preserve_historical_evidence;
}

}  // namespace

// The initializers follow the member order of the struct: definitions, adapters, contracts,
// policy. The members share one type, so swapping two would still compile and would surface as a
// parse or cross-check failure. They are views, so the embedded texts must outlive the returned
// struct.
PortableRuntimeRegistryTexts PortableRuntimeRegistryTexts::compiled_in() {
    return {embedded::portable_runtime_definition_registry(), embedded::portable_runtime_adapter_registry(),
            embedded::portable_runtime_contract_registry(), embedded::portable_runtime_policy_registry()};
}

// Compares one adapter with one definition without consulting the registry. The loader finds the
// adapter by its id, so the id comparison holds already on that path; it matters to callers that
// pair the two themselves.
std::expected<void, std::string> validate_adapter_manifest(const RuntimeDefinition& d, const AdapterManifest& a) {
    // Order does not matter but the sizes must agree: for capabilities A and B, the declarations
    // B, A pass, while A alone or A, C fail. Names are compared exactly, including case.
    const bool declared = a.capability_declarations.size() == d.capabilities.size() &&
                          std::ranges::all_of(a.capability_declarations, [&](const std::string& c) {
                              return std::ranges::find(d.capabilities, c) != d.capabilities.end();
                          });
    // An adapter may support direct execution, require human transfer or do neither, but not both
    // together. At least one discovery probe must be listed.
    if (a.adapter_id != d.adapter_id || a.adapter_version != d.adapter_version ||
        a.runtime_definition_id != d.runtime_definition_id || a.discovery_probe_ids.empty() || !declared ||
        (a.supports_direct_execution && a.requires_human_transfer)) {
        return fail("PORTABLE_RUNTIME_ADAPTER_MANIFEST_INVALID");
    }
    return {};
}

std::expected<PortableRuntimeRegistry, std::string> load_portable_runtime_registry() {
    return load_portable_runtime_registry(PortableRuntimeRegistryTexts::compiled_in());
}

std::expected<PortableRuntimeRegistry, std::string> load_portable_runtime_registry(
    const PortableRuntimeRegistryTexts& texts) {
    // The parser's own error is dropped at each of these four steps; the code tells which document
    // failed, not where in it.
    auto definitions = json::from_text<RuntimeDefinitionRegistry>(texts.definitions, json::Nesting::ReadValues);
    if (!definitions) return fail("PORTABLE_RUNTIME_DEFINITION_REGISTRY_INVALID");
    auto adapters = json::from_text<AdapterRegistry>(texts.adapters, json::Nesting::ReadValues);
    if (!adapters) return fail("PORTABLE_RUNTIME_ADAPTER_REGISTRY_INVALID");
    auto contracts = json::from_text<ContractRegistry>(texts.contracts, json::Nesting::ReadValues);
    if (!contracts) return fail("PORTABLE_RUNTIME_CONTRACT_REGISTRY_INVALID");
    auto policy = json::from_text<PolicyRegistry>(texts.policy, json::Nesting::ReadValues);
    if (!policy) return fail("PORTABLE_RUNTIME_POLICY_REGISTRY_INVALID");
    // Naming a default runtime refuses the whole load, even if the named id would be a registered
    // one.
    if (definitions->default_runtime_definition_id) return fail("PORTABLE_RUNTIME_DEFAULT_SELECTION_FORBIDDEN");

    // Filled completely before the definitions are visited, because each definition looks up its
    // binding and settings schemas in it.
    std::unordered_set<std::string> contract_ids;
    for (const auto& c : contracts->contracts) {
        // The "x" is a throwaway code: the list check is used for pass or fail, and the code
        // returned is the one below.
        if (is_blank(c.schema_id) || is_blank(c.schema_version) ||
            !validate_required_text_list(c.required_fields, "x")) {
            return fail("PORTABLE_RUNTIME_CONTRACT_SCHEMA_INVALID");
        }
        // insert reports false in second when the id is already there. Ids are compared exactly,
        // so two that differ in case count as different.
        if (!contract_ids.insert(c.schema_id).second) return fail("PORTABLE_RUNTIME_CONTRACT_SCHEMA_DUPLICATE");
    }
    std::unordered_set<std::string> definition_ids;
    for (const auto& d : definitions->runtime_definitions) {
        // The definition's own code is passed on unchanged, so the caller sees which part of it
        // failed.
        if (auto ok = validate_runtime_definition(d); !ok) return std::unexpected(ok.error());
        if (!definition_ids.insert(d.runtime_definition_id).second) return fail("PORTABLE_RUNTIME_DEFINITION_DUPLICATE");
        if (!contract_ids.contains(d.binding_schema_id) || !contract_ids.contains(d.settings_schema_id)) {
            return fail("PORTABLE_RUNTIME_CONTRACT_SCHEMA_NOT_REGISTERED");
        }
        // This finds the first adapter with the id. A second one with the same id goes unnoticed
        // here and is caught by the adapter loop further down.
        auto adapter = std::ranges::find(adapters->adapters, d.adapter_id, &AdapterManifest::adapter_id);
        if (adapter == adapters->adapters.end()) return fail("PORTABLE_RUNTIME_ADAPTER_NOT_REGISTERED");
        if (auto ok = validate_adapter_manifest(d, *adapter); !ok) return std::unexpected(ok.error());
    }
    // A separate pass is needed because definition_ids is complete only now. It also reaches
    // adapters that no definition names, which the loop above does not visit.
    std::unordered_set<std::string> adapter_ids;
    for (const auto& a : adapters->adapters) {
        if (!adapter_ids.insert(a.adapter_id).second) return fail("PORTABLE_RUNTIME_ADAPTER_DUPLICATE");
        if (!definition_ids.contains(a.runtime_definition_id)) return fail("PORTABLE_RUNTIME_ADAPTER_RUNTIME_NOT_REGISTERED");
    }
    if (!policy_values_hold(*policy)) return fail("PORTABLE_RUNTIME_POLICY_INVALID");
    // Comparing sets ignores order and repeats in the document, but a missing or an additional
    // state makes them unequal.
    const std::set<std::string> states(policy->admission_states.begin(), policy->admission_states.end());
    const std::set<std::string> expected = {"DISCOVERED", "CANDIDATE_SELECTED", "BOUND",
                                            "PREREQUISITES_VALID", "AUTHENTICATED", "AUTHORIZED",
                                            "APPROVED", "BUDGET_RESERVED", "EXECUTABLE"};
    if (states != expected) return fail("PORTABLE_RUNTIME_ADMISSION_POLICY_INVALID");
    // The lists are moved out of the parsed documents, which must not be read after this.
    return PortableRuntimeRegistry{std::move(definitions->runtime_definitions), std::move(adapters->adapters),
                                   std::move(contracts->contracts), std::move(*policy)};
}

}  // namespace portable_runtime
