// Pack records: references, payload pieces and domain selection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/pack_enums.hpp"

namespace headless::domain {

// The id and revision pair that payloads and consumption records use to point at a pattern, method
// or capsule. Equal ids with different revisions are different references, so compare both.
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

// Wraps a single id in a record, so in JSON it is an object with a workspace_id member, not a bare
// string.
struct PackWorkspaceBinding {
    std::string workspace_id;
};
JSON_RECORD(PackWorkspaceBinding);

struct PackDependency {
    PackDependencyKind kind{};
    std::string pack_id;
    std::string revision;
};
JSON_RECORD(PackDependency);

// Nothing here rejects gaps or duplicates in sequence; code that runs instructions must settle
// their order itself.
struct PackInstruction {
    std::uint32_t sequence = {};
    PackInstructionOperation operation{};
    std::map<std::string, std::string> parameters;
};
JSON_RECORD(PackInstruction);

struct PackGenerationBudget {
    std::uint16_t maximum_output_tokens = {};
    std::string truncation_disposition;
};
JSON_RECORD(PackGenerationBudget);

// The class list and the attachment flag are separate conditions; the flag starts false, which
// leaves attachment_only off.
struct PackInputContract {
    std::vector<std::string> allowed_classes;
    bool attachment_only = {};
};
JSON_RECORD(PackInputContract);

struct PackOutputContract {
    std::string result_type;
    std::string validation_profile;
    std::optional<PackGenerationBudget> generation_budget;
};
JSON_RECORD(PackOutputContract);

struct PackCapabilityRequirement {
    std::string capability_id;
    std::string required_interface;
};
JSON_RECORD(PackCapabilityRequirement);

// Owns its lists and nested contracts outright, so a copy is independent of the original and can
// be costly for a large pack.
struct CanonicalExecutablePackPayload {
    std::string schema_version;
    std::string pack_id;
    std::string pack_revision;
    std::string pack_digest;
    std::string schema_revision;
    std::string enterprise_scope;
    // Empty may mean that the input had no such member or that it gave an empty list; the two look
    // alike after reading.
    std::vector<PackDomainBinding> domain_bindings;
    std::vector<PackWorkspaceBinding> workspace_bindings;
    RevisionedExecutionIntelligenceRef pattern_ref;
    RevisionedExecutionIntelligenceRef method_ref;
    RevisionedExecutionIntelligenceRef capsule_ref;
    std::vector<PackDependency> dependencies;
    std::vector<PackInstruction> instructions;
    std::vector<PackCapabilityRequirement> capability_requirements;
    PackInputContract input_contract;
    PackOutputContract output_contract;
    std::vector<std::string> validation_expectations;
    PackFailurePolicy failure_policy{};
};
JSON_RECORD(CanonicalExecutablePackPayload);

// Names a pack without carrying its payload: id, revision and digest say which one, the remaining
// members say where it came from.
struct PackReference {
    std::string pack_id;
    std::string pack_revision;
    std::string pack_digest;
    // Spelled out because empty braces would give whichever enumerator has the value zero; a
    // source that was not stated must read as Unknown, not as OFFICIAL.
    PackSourceClass source_class = PackSourceClass::Unknown;
    std::string source_registry;
    std::string publisher_ref;
    std::string provenance_digest;
};
JSON_RECORD(PackReference);

// Keeps the role outside PackReference, so one reference can be MAIN in one place and SUPPORTING
// in another.
struct PackRoleAssignment {
    PackReference pack;
    PackRuntimeRole role{};
};
JSON_RECORD(PackRoleAssignment);

struct PackDomainSelection {
    PackDomainSelectionMode mode{};
    // Not tied to mode by the type: REQUESTED with none and AUTO with an id can both be stored, so
    // check mode and this member together.
    std::optional<std::string> requested_domain_id;
};
JSON_RECORD(PackDomainSelection);

struct PackDomainOptionsRequest {
    std::string workspace_id;
    // Starts at 0, so a revision left unset cannot be told from a real revision 0.
    std::uint64_t workspace_revision = {};
};
JSON_RECORD(PackDomainOptionsRequest);

}  // namespace headless::domain
