/*
 * Ties the records and enumerations declared in records.hpp to their JSON form and computes the
 * identifiers that name a plan or a bundle by its content. Each table lists the members read and
 * written for one record and says whether an unknown member is refused or skipped. The identifier
 * functions use the same tables: they write the record out as text, take its digest and prefix it
 * with "sha256:". A member left out of a table therefore takes no part in reading, writing or the
 * identifier.
 */
#include "integration_helper/r2/architecture/records.hpp"

#include "headless/util/record_digest.hpp"
#include "headless/util/util.hpp"

namespace integration_helper::r2::architecture {

// A readiness is read from its name as a JSON string only; the other four
// stand in capability and bundle records that also take the one-member
// object form of a name.
JSON_ENUM_DEF_NAMES_ONLY(Readiness, IH_READINESS)
JSON_ENUM_DEF(ArchitectureReason, IH_ARCHITECTURE_REASON)
JSON_ENUM_DEF(AuthorityState, IH_AUTHORITY_STATE)
JSON_ENUM_DEF(Requirement, IH_REQUIREMENT)
JSON_ENUM_DEF(CapabilityState, IH_CAPABILITY_STATE)

constexpr auto Refuse = json::Unknown::Refuse;
// The two policies are named here so that each table below shows at a glance which one it takes.
// Input tables take Refuse, so a misspelt member name stops the read instead of leaving a default
// value in place unnoticed.
constexpr auto Skip = json::Unknown::Skip;

// The policy belongs to the record type, not to where the record appears. ContractBinding,
// RegistryBinding, AuthorityBinding and ExecutorHandoff are input records that a BindingPlan also
// carries, so they stay strict even inside a bundle whose own records skip unknown members.
JSON_RECORD_DEF(OwnerBinding, Refuse, JSON_F(expected_owner), JSON_F(authority_owner), JSON_F(source_id))
JSON_RECORD_DEF(ContractBinding, Refuse, JSON_F(contract_id), JSON_F(revision), JSON_F(source_id))
JSON_RECORD_DEF(RegistryBinding, Refuse, JSON_F(requirement), JSON_F(registry_id), JSON_F(revision),
                JSON_F(target_id), JSON_F(aligned))
JSON_RECORD_DEF(AuthorityBinding, Refuse, JSON_F(state), JSON_F(source_id), JSON_F(owner),
                JSON_F(required_path_edge_ids), JSON_F(reason))
JSON_RECORD_DEF(ExecutorHandoff, Refuse, JSON_F(executor_owner), JSON_F(required_authority),
                JSON_F(expected_execution_contract), JSON_F(expected_receipt))
JSON_RECORD_DEF(InputRequirement, Refuse, JSON_F(name), JSON_F(requirement), JSON_F(value_kind),
                JSON_F(derived_from), JSON_F(public_description))
JSON_RECORD_DEF(CapabilityBinding, Refuse, JSON_F(capability_id), JSON_F(aliases), JSON_F(state),
                JSON_F(required_current_r2), JSON_F(target_ids), JSON_F(architecture_edge_ids), JSON_F(interface_id),
                JSON_F(component_id), JSON_F(contract), JSON_F(registry), JSON_F(owners), JSON_F(authority),
                JSON_F(inputs), JSON_F(expected_outputs), JSON_F(expected_evidence), JSON_F(validation_contract),
                JSON_F(executor_handoff))
JSON_RECORD_DEF(IntegrationRequest, Refuse, JSON_F(request_id), JSON_F(capability_id), JSON_F(target_id),
                JSON_F(expected_contract_id), JSON_F(expected_owner), JSON_F(provided_inputs),
                JSON_F(customer_specific_fork))
JSON_RECORD_DEF(VedeBinding, Refuse, JSON_F(baseline_id), JSON_F(baseline_sha256), JSON_F(snapshot_sha256),
                JSON_F(snapshot_id), JSON_F(expected_node_count), JSON_F(expected_edge_count))
JSON_RECORD_DEF(ArchitectureBoundInput, Refuse, JSON_F(schema_version), JSON_F(vede), JSON_F(snapshot),
                JSON_F(capabilities), JSON_F(requests))

JSON_RECORD_DEF(InputManifest, Skip, JSON_F(vede_baseline_id), JSON_F(vede_baseline_sha256),
                JSON_F(vede_snapshot_sha256), JSON_F(vede_snapshot_id), JSON_F(request_ids), JSON_F(capability_ids),
                JSON_F(registry_revisions))
JSON_RECORD_DEF(CapabilityMapEntry, Skip, JSON_F(capability_id), JSON_F(state), JSON_F(required_current_r2),
                JSON_F(request_count), JSON_F(ready_count), JSON_F(not_ready_count))
JSON_RECORD_DEF(InputDisposition, Skip, JSON_F(name), JSON_F(requirement), JSON_F(value_kind), JSON_F(supplied),
                JSON_F(derived_from), JSON_F(public_description))
JSON_RECORD_DEF(ValidationStep, Skip, JSON_F(check), JSON_F(state))
JSON_RECORD_DEF(GapEntry, Skip, JSON_F(capability_id), JSON_F(request_id), JSON_F(classification), JSON_F(reason),
                JSON_F(release_relevance))
JSON_RECORD_DEF(BindingPlan, Skip, JSON_F(plan_id), JSON_F(request_id), JSON_F(capability_id), JSON_F(readiness),
                JSON_F(reason), JSON_F(component_id), JSON_F(target_id), JSON_F(interface_id),
                JSON_F(architecture_edge_ids), JSON_F(observed_owner), JSON_F(expected_owner),
                JSON_F(authority_owner), JSON_F(contract), JSON_F(registry), JSON_F(authority),
                JSON_F(required_inputs), JSON_F(expected_outputs), JSON_F(expected_evidence), JSON_F(validation),
                JSON_F(unresolved), JSON_F(executor_handoff), JSON_F(execution_authorized),
                JSON_F(product_executed))
JSON_RECORD_DEF(AuthorityReconciliation, Skip, JSON_F(capability_id), JSON_F(target_id), JSON_F(vede_edge_state),
                JSON_F(canonical_authority_source), JSON_F(authority_state), JSON_F(authority_owner),
                JSON_F(contract_binding), JSON_F(registry_binding), JSON_F(reason), JSON_F(readiness_effect))
JSON_RECORD_DEF(ArchitectureBundle, Skip, JSON_F(schema_version), JSON_F(bundle_id), JSON_F(input_manifest),
                JSON_F(capability_map), JSON_F(binding_plans), JSON_F(authority_reconciliation), JSON_F(gap_report),
                JSON_F(public_guide), JSON_F(required_current_r2_ready), JSON_F(closure_ready),
                JSON_F(new_product_authority_count), JSON_F(product_execution_count), JSON_F(provider_call_count))

namespace {
// The digest of the record's text with its own id written blank.
template <class T>
std::string content_id(const T& record, const std::string& id) {
    // The id is blanked because a record cannot contain the digest of itself. It also makes the
    // result the same whether the id is still empty or already filled in, so a reader can compute
    // it again and compare it with the stored one. The caller must pass the record's own id
    // member, as both functions below do.
    auto hex = headless::util::record_digest_hex(record, {json::blank(id)});  // these records always write
    return "sha256:" + (hex ? *hex : headless::util::sha256_hex(std::string()));
}
}  // namespace

// Covers every listed member of the plan apart from the id, so it has to be computed after the
// readiness, reason, bindings and the rest are final. A later change to one of them leaves a
// plan_id that no longer matches.
std::string binding_plan_content_id(const BindingPlan& plan) { return content_id(plan, plan.plan_id); }

// Blanks the bundle's own id but not the plan_id of each plan inside it. The plans must therefore
// have their ids before this is called, or the bundle id would be computed over empty plan ids and
// change once they are filled in.
std::string bundle_content_id(const ArchitectureBundle& bundle) { return content_id(bundle, bundle.bundle_id); }

}  // namespace integration_helper::r2::architecture
