/*
 * Defines the JSON member lists for pack references, the pieces of a pack payload, and domain
 * selection. Larger records reach the smaller ones through their members, and each record applies
 * its own rule for unknown members. Most skip them, PackGenerationBudget refuses them, and
 * PackDomainOptionsRequest uses a mode of its own.
 */
#include "headless/domain/pack_records.hpp"


namespace headless::domain {

JSON_RECORD_DEF(RevisionedExecutionIntelligenceRef, json::Unknown::Skip,
    JSON_F(canonical_id),
    JSON_F(revision));

JSON_RECORD_DEF(PackDomainBinding, json::Unknown::Skip,
    JSON_F(domain_id),
    JSON_F(display_name));

JSON_RECORD_DEF(PackWorkspaceBinding, json::Unknown::Skip,
    JSON_F(workspace_id));

JSON_RECORD_DEF(PackDependency, json::Unknown::Skip,
    JSON_F(kind),
    JSON_F(pack_id),
    JSON_F(revision));

JSON_RECORD_DEF(PackInstruction, json::Unknown::Skip,
    JSON_F(sequence),
    JSON_F(operation),
    JSON_F(parameters));

// Strict although the PackOutputContract around it is lenient: a misspelt member in the budget is
// refused, while one beside generation_budget is skipped.
JSON_RECORD_DEF(PackGenerationBudget, json::Unknown::Refuse,
    JSON_F(maximum_output_tokens),
    JSON_F(truncation_disposition));

JSON_RECORD_DEF(PackInputContract, json::Unknown::Skip,
    JSON_F(allowed_classes),
    JSON_F(attachment_only));

// Both flags are needed for a clean round trip: defaulted accepts input without a budget, and
// skip_if_none keeps none from being written.
JSON_RECORD_DEF(PackOutputContract, json::Unknown::Skip,
    JSON_F(result_type),
    JSON_F(validation_profile),
    JSON_F(generation_budget, json::defaulted | json::skip_if_none));

JSON_RECORD_DEF(PackCapabilityRequirement, json::Unknown::Skip,
    JSON_F(capability_id),
    JSON_F(required_interface));

// Only the two binding lists may be absent. They carry no skip_if_none, so that flag does not
// remove them on writing.
JSON_RECORD_DEF(CanonicalExecutablePackPayload, json::Unknown::Skip,
    JSON_F(schema_version),
    JSON_F(pack_id),
    JSON_F(pack_revision),
    JSON_F(pack_digest),
    JSON_F(schema_revision),
    JSON_F(enterprise_scope),
    JSON_F(domain_bindings, json::defaulted),
    JSON_F(workspace_bindings, json::defaulted),
    JSON_F(pattern_ref),
    JSON_F(method_ref),
    JSON_F(capsule_ref),
    JSON_F(dependencies),
    JSON_F(instructions),
    JSON_F(capability_requirements),
    JSON_F(input_contract),
    JSON_F(output_contract),
    JSON_F(validation_expectations),
    JSON_F(failure_policy));

// The three identifying members have no default, while the four describing the source do: a
// reference with just id, revision and digest reads with source_class Unknown and the other three
// empty.
JSON_RECORD_DEF(PackReference, json::Unknown::Skip,
    JSON_F(pack_id),
    JSON_F(pack_revision),
    JSON_F(pack_digest),
    JSON_F(source_class, json::defaulted),
    JSON_F(source_registry, json::defaulted),
    JSON_F(publisher_ref, json::defaulted),
    JSON_F(provenance_digest, json::defaulted));

JSON_RECORD_DEF(PackRoleAssignment, json::Unknown::Skip,
    JSON_F(pack),
    JSON_F(role));

JSON_RECORD_DEF(PackDomainSelection, json::Unknown::Skip,
    JSON_F(mode),
    JSON_F(requested_domain_id));

// The one record here with json::Unknown::DesktopRefuse; keep that mode when editing the list, as
// it is distinct from plain Refuse.
JSON_RECORD_DEF(PackDomainOptionsRequest, json::Unknown::DesktopRefuse,
    JSON_F(workspace_id),
    JSON_F(workspace_revision));

}  // namespace headless::domain
