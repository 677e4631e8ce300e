// The canonical executable pack payload and the small records it is built from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "headless/domain/registry_standins.hpp"
#include "json/record.hpp"

namespace headless::domain {

// One step of a pack. The position is stored in sequence as well as implied by the place in the
// instructions vector, and the type does not force the two to agree.
struct PackInstruction {
    std::uint32_t sequence = 0;
    PackInstructionOperation operation{};
    // Keys are unique and iterate in sorted order, not in the order they were added, so the order
    // of parameters cannot carry meaning.
    std::map<std::string, std::string> parameters;
};
JSON_RECORD(PackInstruction);

// Names another pack by id and revision; kind decides how to read the entry, since CONFLICTS sits
// in the same list as REQUIRES. Look at kind before treating an entry as something to load.
struct PackDependency {
    PackDependencyKind kind{};
    std::string pack_id;
    std::string revision;
};
JSON_RECORD(PackDependency);

struct PackCapabilityRequirement {
    std::string capability_id;
    std::string required_interface;
};
JSON_RECORD(PackCapabilityRequirement);

struct PackInputContract {
    std::vector<std::string> allowed_classes;
    bool attachment_only = false;
};
JSON_RECORD(PackInputContract);

struct PackGenerationBudget {
    // Sixteen bits wide, so 65535 is the largest budget it can hold; assigning 70000 in code would
    // wrap to 4464.
    std::uint16_t maximum_output_tokens = 0;
    std::string truncation_disposition;
};
JSON_RECORD(PackGenerationBudget);

// A budget of none differs from a budget with a maximum of 0: the first sets no limit in this
// record, the second stores a limit of zero. Test the optional before reading through it.
struct PackOutputContract {
    std::string result_type;
    std::string validation_profile;
    std::optional<PackGenerationBudget> generation_budget;  // left out when none
};
JSON_RECORD(PackOutputContract);

struct RevisionedExecutionIntelligenceRef {
    std::string canonical_id;
    std::string revision;
};
JSON_RECORD(RevisionedExecutionIntelligenceRef);

struct PackDomainBinding {
    std::string domain_id;
    std::string display_name;
};
JSON_RECORD(PackDomainBinding);

struct PackWorkspaceBinding {
    std::string workspace_id;
};
JSON_RECORD(PackWorkspaceBinding);

// Assembles the small records above into one value that owns all its parts. They are held by
// value, so their types have to be defined first.
struct CanonicalExecutablePackPayload {
    std::string schema_version;
    std::string pack_id;
    std::string pack_revision;
    // Stored text that is not updated when other members change, so an edited payload needs its
    // digest set again.
    std::string pack_digest;
    std::string schema_revision;
    std::string enterprise_scope;
    std::vector<PackDomainBinding> domain_bindings;        // absent reads as empty
    std::vector<PackWorkspaceBinding> workspace_bindings;  // absent reads as empty
    RevisionedExecutionIntelligenceRef pattern_ref;
    RevisionedExecutionIntelligenceRef method_ref;
    RevisionedExecutionIntelligenceRef capsule_ref;
    std::vector<PackDependency> dependencies;
    std::vector<PackInstruction> instructions;
    std::vector<PackCapabilityRequirement> capability_requirements;
    PackInputContract input_contract;
    PackOutputContract output_contract;
    std::vector<std::string> validation_expectations;
    // Value-initialised, so it holds a policy even before one is chosen; set it explicitly when
    // building a payload in code.
    PackFailurePolicy failure_policy{};
};
JSON_RECORD(CanonicalExecutablePackPayload);

}  // namespace headless::domain
