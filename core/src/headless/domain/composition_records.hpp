// Effective composition of packs and the pack-domain resolution built on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/pack_records.hpp"

namespace headless::domain {

// The source registry and its revision are kept per component, so two components of one
// composition can come from different registries; the composition's own registry revisions are
// separate values.
struct EffectiveCompositionComponent {
    ExecutionIntelligenceObjectType object_type{};
    std::string canonical_id;
    std::string revision;
    std::string content_digest;
    std::string source_registry;
    std::string source_registry_revision;
    ExecutionIntelligenceEffect runtime_effect{};
    EffectiveComponentState state{};
    std::vector<RevisionedExecutionIntelligenceRef> contributed_by_packs;
    std::string access_authority;
};
JSON_RECORD(EffectiveCompositionComponent);

// Holds exactly one contributing pack, unlike a component, which lists several. The same
// requirement coming from two packs therefore takes two entries.
struct EffectiveValidationRequirement {
    RevisionedExecutionIntelligenceRef contributed_by_pack;
    std::string result_type;
    std::string validation_profile;
    std::vector<std::string> expectations;
};
JSON_RECORD(EffectiveValidationRequirement);

struct EffectiveEvidenceRequirement {
    RevisionedExecutionIntelligenceRef contributed_by_pack;
    std::string contract_schema_id;
    std::string contract_registry_version;
    std::vector<std::string> expectation_ids;
    // Starts false when the record is built in code, so a builder has to set it explicitly for the
    // requirement to forbid secret material.
    bool secret_material_forbidden = {};
};
JSON_RECORD(EffectiveEvidenceRequirement);

// Owns its packs, components and requirements by value, so a copy is a full snapshot that later
// changes to the source do not reach.
struct EffectiveComposition {
    std::string schema_version;
    std::string composition_id;
    std::string composition_digest;
    EffectiveCompositionStatus status{};
    std::string workspace_id;
    std::uint64_t workspace_revision = {};
    PackReference main_pack;
    std::vector<PackReference> effective_packs;
    std::vector<PackRoleAssignment> pack_roles;
    std::vector<EffectiveCompositionComponent> components;
    std::vector<PackCapabilityRequirement> capability_requirements;
    std::vector<EffectiveValidationRequirement> validation_requirements;
    std::vector<EffectiveEvidenceRequirement> evidence_requirements;
    std::vector<std::string> unresolved_requirements;
    std::string execution_intelligence_registry_revision;
    std::string execution_knowledge_catalog_revision;
    std::string executable_pack_registry_revision;
    std::string runtime_registry_version;
    std::string contract_registry_version;
    std::uint32_t manual_component_selection_count = {};
    // This flag and the two after it are separate and start false: a composition built in code
    // claims no access and no execution until each one is set.
    bool repository_access_authorized = {};
    bool index_access_authorized = {};
    bool execution_authorized = {};
    std::string decision_owner;
};
JSON_RECORD(EffectiveComposition);

// Absence is told in two ways here: an empty optional for a single value, an empty vector for a
// list.
struct PackDomainResolution {
    std::string schema_version;
    std::string workspace_id;
    // A plain integer, not an optional, so a resolution without a workspace revision looks the
    // same as one with revision 0.
    std::uint64_t workspace_revision = {};
    PackDomainSelection selection;
    PackDomainResolutionStatus status{};
    std::optional<std::string> requested_domain_id;
    std::optional<PackDomainBinding> resolved_domain;
    std::vector<PackReference> direct_candidates;
    std::vector<PackReference> eligible_direct_packs;
    std::optional<PackReference> recommended_pack;
    std::vector<PackReference> applicable_supporting_packs;
    std::vector<PackReference> effective_pack_set;
    // std::optional needs the complete type, so EffectiveComposition must stay defined above this
    // struct.
    std::optional<EffectiveComposition> effective_composition;
    // The struct ties this neither to recommended_pack nor to bound_pack_set; one can be set while
    // the others are empty.
    std::optional<PackReference> bound_pack;
    std::vector<PackReference> bound_pack_set;
    std::optional<std::string> blocking_reason;
    std::string registry_id;
    std::string registry_revision;
    std::string decision_owner;
};
JSON_RECORD(PackDomainResolution);

}  // namespace headless::domain
