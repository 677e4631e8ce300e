/*
 * Turns the three registry texts into one AiDetectV2Registry, or returns the code of the first
 * rule that fails. The loader parses all three documents, compares their owners and checks the
 * discovery limits before it looks at single entries. The capability check then collects the ids
 * that the adapter check needs for its aliases, and the policy check runs last. Nothing is cached
 * here, so each load parses and checks again, and a failure never yields a partly filled registry.
 */
#include "ai_detect_v2/registry.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

#include "embedded/documents.hpp"
#include "headless/domain/text_checks.hpp"
#include "headless/registry/bundle.hpp"
#include "network_runtime_discovery/registry.hpp"
#include "headless/util/text_lists.hpp"
#include "error/fail.hpp"

namespace ai_detect_v2 {

namespace {

using headless::util::contains;

using headless::domain::is_blank;
using network_runtime_discovery::require_unique_nonempty;

using error::fail;
// A closed list that serves twice: a contract's kind must be in it, and each name in it must be
// used by some contract. Adding a name therefore also requires a new contract in the capability
// document.
constexpr std::array<std::string_view, 8> CAPABILITY_KINDS = {"RUNTIME", "MODEL",     "EMBEDDING",  "RETRIEVAL",
                                                              "RERANKING", "TOOL", "MULTIMODAL", "EVALUATION"};
constexpr std::array<std::string_view, 3> CONSTRAINT_KINDS = {"RUNTIME", "SECURITY", "REGION"};

// Exact, case-sensitive match, so "Runtime" does not match RUNTIME.
template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& names) {
    return std::ranges::find(names, value) != names.end();
}

// Fills capability_ids as it goes. The set is complete only when the function succeeds, so a
// caller must not use it after a failure.
std::expected<void, std::string> check_capabilities(const CapabilityRegistryFile& file,
                                                    std::set<std::string>& capability_ids) {
    std::set<std::string> kinds;
    for (const auto& c : file.capability_contracts) {
        if (is_blank(c.capability_id)) return fail("AI_DETECT_V2_CAPABILITY_ID_REQUIRED");
        // The "x" is a throwaway code. The result serves only as a yes or no, and the caller gets
        // the specific code returned here.
        if (require_unique_nonempty(c.required_operations, "x")) return fail("AI_DETECT_V2_CAPABILITY_OPERATIONS_INVALID");
        // The insert stands last so that only an otherwise valid contract claims its id. Its
        // second value is false for a repeated id, which refuses the duplicate.
        if (!one_of(c.capability_kind, CAPABILITY_KINDS) || !c.evidence_required ||
            !capability_ids.insert(c.capability_id).second) {
            return fail("AI_DETECT_V2_CAPABILITY_CONTRACT_INVALID");
        }
        kinds.insert(c.capability_kind);
    }
    // The set holds only names from CAPABILITY_KINDS, so equal sizes mean full coverage. Ten
    // contracts that use just seven kinds give 7 against 8 and fail.
    if (kinds.size() != CAPABILITY_KINDS.size()) return fail("AI_DETECT_V2_CAPABILITY_KIND_INCOMPLETE");
    std::set<std::string> constraint_ids;
    std::set<std::string> constraint_kinds;
    for (const auto& c : file.constraint_contracts) {
        if (is_blank(c.constraint_id)) return fail("AI_DETECT_V2_CONSTRAINT_ID_REQUIRED");
        if (require_unique_nonempty(c.required_fields, "x")) return fail("AI_DETECT_V2_CONSTRAINT_FIELDS_INVALID");
        if (!one_of(c.constraint_kind, CONSTRAINT_KINDS) || !constraint_ids.insert(c.constraint_id).second) {
            return fail("AI_DETECT_V2_CONSTRAINT_CONTRACT_INVALID");
        }
        constraint_kinds.insert(c.constraint_kind);
    }
    // The same size test for constraints: contracts of kinds RUNTIME and REGION alone give 2
    // against 3 and fail.
    if (constraint_kinds.size() != CONSTRAINT_KINDS.size()) return fail("AI_DETECT_V2_CONSTRAINT_KIND_INCOMPLETE");
    return {};
}

// Needs the ids collected by check_capabilities. With an empty set, any family that has an alias
// would be refused.
std::expected<void, std::string> check_adapters(const AdapterRegistryFile& file,
                                                const std::set<std::string>& capability_ids) {
    std::set<std::string> family_ids;
    for (const auto& f : file.adapter_families) {
        // Blank defaults are tested before the membership test below, so that each gets its own
        // code instead of the shared one.
        if (is_blank(f.default_runtime_class)) return fail("AI_DETECT_V2_ADAPTER_DEFAULT_RUNTIME_CLASS_REQUIRED");
        if (is_blank(f.default_protocol)) return fail("AI_DETECT_V2_ADAPTER_DEFAULT_PROTOCOL_REQUIRED");
        if (is_blank(f.default_serving_mode)) return fail("AI_DETECT_V2_ADAPTER_DEFAULT_SERVING_MODE_REQUIRED");
        // Pairs each list with its own code and holds pointers, so no list is copied. The order
        // decides which code is reported when several lists are bad.
        const std::pair<const std::vector<std::string>*, std::string_view> lists[] = {
            {&f.runtime_classes, "AI_DETECT_V2_ADAPTER_RUNTIME_CLASSES_INVALID"},
            {&f.protocols, "AI_DETECT_V2_ADAPTER_PROTOCOLS_INVALID"},
            {&f.discovery_sources, "AI_DETECT_V2_ADAPTER_DISCOVERY_SOURCES_INVALID"},
            {&f.security_observations, "AI_DETECT_V2_ADAPTER_SECURITY_OBSERVATIONS_INVALID"},
        };
        for (const auto& [list, code] : lists) {
            if (auto refused = require_unique_nonempty(*list, code)) return std::unexpected(std::move(*refused));
        }
        // Both sides must be non-blank and the target must be a known capability id. For an empty
        // map all_of is true, so aliases stay optional.
        const bool aliases_valid = std::ranges::all_of(f.capability_aliases, [&](const auto& alias) {
            return !is_blank(alias.first) && !is_blank(alias.second) && capability_ids.contains(alias.second);
        });
        if (!contains(f.runtime_classes, f.default_runtime_class) || !contains(f.protocols, f.default_protocol) ||
            !aliases_valid) {
            return fail("AI_DETECT_V2_ADAPTER_DEFAULT_OR_ALIAS_INVALID");
        }
        if (f.auto_activate || is_blank(f.adapter_family_id) || !family_ids.insert(f.adapter_family_id).second) {
            return fail("AI_DETECT_V2_ADAPTER_FAMILY_INVALID");
        }
    }
    // Runs after the family loop so that family_ids is complete and a descriptor can refer to any
    // family, wherever it stands in the document.
    std::set<std::string> descriptor_ids;
    for (const auto& d : file.probe_descriptors) {
        if (is_blank(d.descriptor_id) || is_blank(d.probe_class) || !family_ids.contains(d.adapter_family_id) ||
            !descriptor_ids.insert(d.descriptor_id).second) {
            return fail("AI_DETECT_V2_PROBE_DESCRIPTOR_INVALID");
        }
    }
    return {};
}

std::expected<void, std::string> check_policy(const AiDetectV2Policy& p) {
    std::set<std::string> states(p.states.begin(), p.states.end());
    std::set<std::string> expected;
    // The null pointer only carries the enum type to select its description. Reading the names
    // from there keeps this check in step with the AI_DETECT_V2_STATE list.
    for (auto name : json_enum_desc(static_cast<const AiDetectV2State*>(nullptr)).names) expected.emplace(name);
    // The flags are fixed requirements, not settings: a policy document that turns on auto_bind,
    // for example, stops the load instead of enabling it.
    if (states != expected || !p.read_only_discovery_required || !p.explicit_user_selection_required ||
        p.available_from_installation || p.auto_bind || p.auto_activate || p.provider_calls_during_discovery ||
        p.credential_access_during_discovery || p.managed_state_materialization ||
        p.unknown_policy_outcome != "BLOCKED_WITH_CAUSE") {
        return fail("AI_DETECT_V2_POLICY_INVALID");
    }
    const std::pair<const std::vector<std::string>*, std::string_view> lists[] = {
        {&p.required_security_observations, "AI_DETECT_V2_SECURITY_POLICY_INVALID"},
        {&p.supported_runtime_classes, "AI_DETECT_V2_RUNTIME_CLASS_POLICY_INVALID"},
        {&p.supported_protocols, "AI_DETECT_V2_PROTOCOL_POLICY_INVALID"},
        {&p.supported_serving_modes, "AI_DETECT_V2_SERVING_MODE_POLICY_INVALID"},
    };
    for (const auto& [list, code] : lists) {
        if (auto refused = require_unique_nonempty(*list, code)) return std::unexpected(std::move(*refused));
    }
    return {};
}

}  // namespace

// The values follow the member order of the struct: capabilities, adapters, policy. All three are
// text views, so a swapped pair would still compile and fail only when loaded.
AiDetectV2RegistryTexts AiDetectV2RegistryTexts::compiled_in() {
    return {embedded::runtime_capability_contract_registry(), embedded::runtime_discovery_adapter_registry(),
            embedded::ai_detect_v2_policy_registry()};
}

std::expected<AiDetectV2Registry, std::string> load_ai_detect_v2_registry() {
    return load_ai_detect_v2_registry(AiDetectV2RegistryTexts::compiled_in());
}

// Works on any three texts, so the same rules apply to the compiled-in documents and to ones a
// caller supplies.
std::expected<AiDetectV2Registry, std::string> load_ai_detect_v2_registry(const AiDetectV2RegistryTexts& texts) {
    // A parse error is replaced by one code per document, so the parser's own message does not
    // reach the caller.
    auto capabilities = json::from_text<CapabilityRegistryFile>(texts.capability_contracts, json::Nesting::ReadValues);
    if (!capabilities) return fail("AI_DETECT_V2_CAPABILITY_REGISTRY_INVALID");
    auto adapters = json::from_text<AdapterRegistryFile>(texts.adapters, json::Nesting::ReadValues);
    if (!adapters) return fail("AI_DETECT_V2_ADAPTER_REGISTRY_INVALID");
    auto policy = json::from_text<AiDetectV2Policy>(texts.policy, json::Nesting::ReadValues);
    if (!policy) return fail("AI_DETECT_V2_POLICY_REGISTRY_INVALID");
    const auto owner = headless::registry::ENGINE_OWNER;
    if (capabilities->canonical_semantic_owner != owner || adapters->canonical_semantic_owner != owner ||
        policy->canonical_semantic_owner != owner) {
        return fail("AI_DETECT_V2_CANONICAL_OWNER_MISMATCH");
    }
    if (capabilities->catalog_contract.model_names_embedded ||
        capabilities->catalog_contract.managed_state_materialization != "FORBIDDEN" ||
        adapters->discovery_mode != "READ_ONLY_REFERENCE_BINDING" || adapters->provider_calls_performed ||
        adapters->credentials_accessed || adapters->managed_state_materialized) {
        return fail("AI_DETECT_V2_DISCOVERY_BOUNDARY_INVALID");
    }
    // Shared by the next two calls, whose order matters: the first fills the set and the second
    // looks up alias targets in it.
    std::set<std::string> capability_ids;
    if (auto ok = check_capabilities(*capabilities, capability_ids); !ok) return std::unexpected(ok.error());
    if (auto ok = check_adapters(*adapters, capability_ids); !ok) return std::unexpected(ok.error());
    if (auto ok = check_policy(*policy); !ok) return std::unexpected(ok.error());
    // The parts are moved out only now, after the last check has read them. The initializers must
    // follow the member order of AiDetectV2Registry.
    return AiDetectV2Registry{std::move(capabilities->schema),
                              std::move(capabilities->canonical_semantic_owner),
                              std::move(capabilities->catalog_contract),
                              std::move(capabilities->capability_contracts),
                              std::move(capabilities->constraint_contracts),
                              std::move(adapters->adapter_families),
                              std::move(adapters->probe_descriptors),
                              std::move(*policy)};
}

}  // namespace ai_detect_v2
