// Records of architecture-bound planning: the input (a committed snapshot, the
// canonical capability bindings, the integration requests) and the bundle the
// planner answers with. Input records refuse unknown members; the bundle's own
// records pass over them so that a bundle reads back leniently.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "vede/r1/records.hpp"

namespace integration_helper::r2::architecture {

// Each X pairs an enumerator with its JSON text. The list is expanded here to declare the type and
// again in records.cpp to define its reading and writing, so a new value is added in this one
// place. The texts go into stored bundles and their content ids, so renaming one changes both.
#define IH_READINESS(X)                                                                                        \
    X(Ready, "READY") X(MissingTarget, "NOT_READY_MISSING_TARGET") X(AmbiguousTarget, "NOT_READY_AMBIGUOUS_TARGET") \
    X(MissingContract, "NOT_READY_MISSING_CONTRACT") X(ContractMismatch, "NOT_READY_CONTRACT_MISMATCH")          \
    X(RegistryMismatch, "NOT_READY_REGISTRY_MISMATCH") X(OwnerMismatch, "NOT_READY_OWNER_MISMATCH")              \
    X(AuthorityNotProven, "NOT_READY_AUTHORITY_NOT_PROVEN") X(AuthorityConflict, "NOT_READY_AUTHORITY_CONFLICT") \
    X(AuthorityBypass, "NOT_READY_AUTHORITY_BYPASS") X(InputIncomplete, "NOT_READY_INPUT_INCOMPLETE")            \
    X(InputInvalid, "NOT_READY_INPUT_INVALID") X(UnsupportedIntegration, "NOT_READY_UNSUPPORTED_INTEGRATION")    \
    X(StaleBaseline, "NOT_READY_STALE_BASELINE") X(PublicSafeViolation, "NOT_READY_PUBLIC_SAFE_VIOLATION")
// Readiness and ArchitectureReason run nearly parallel but are not interchangeable. MissingTarget
// here stands beside TargetNotFound there, and RegistryNotProven and OwnerNotProven exist as
// reasons without a readiness of the same name.
JSON_ENUM(Readiness, IH_READINESS)

#define IH_ARCHITECTURE_REASON(X)                                                                            \
    X(None, "NONE") X(TargetNotFound, "TARGET_NOT_FOUND") X(AmbiguousTarget, "AMBIGUOUS_TARGET")              \
    X(ContractNotProven, "CONTRACT_NOT_PROVEN") X(ContractMismatch, "CONTRACT_MISMATCH")                      \
    X(RegistryNotProven, "REGISTRY_NOT_PROVEN") X(RegistryMismatch, "REGISTRY_MISMATCH")                      \
    X(OwnerNotProven, "OWNER_NOT_PROVEN") X(OwnerMismatch, "OWNER_MISMATCH")                                  \
    X(AuthorityNotProven, "AUTHORITY_NOT_PROVEN") X(AuthorityConflict, "AUTHORITY_CONFLICT")                  \
    X(AuthorityBypass, "AUTHORITY_BYPASS") X(InputIncomplete, "INPUT_INCOMPLETE") X(InputInvalid, "INPUT_INVALID") \
    X(StaleBaseline, "STALE_BASELINE") X(UnsupportedIntegration, "UNSUPPORTED_INTEGRATION")                   \
    X(PublicSafeViolation, "PUBLIC_SAFE_VIOLATION")
JSON_ENUM(ArchitectureReason, IH_ARCHITECTURE_REASON)

#define IH_AUTHORITY_STATE(X)                                                                          \
    X(Proven, "PROVEN") X(NotRequired, "NOT_REQUIRED") X(NotProven, "NOT_PROVEN") X(Conflicting, "CONFLICTING") \
    X(Unsupported, "UNSUPPORTED")
JSON_ENUM(AuthorityState, IH_AUTHORITY_STATE)

#define IH_REQUIREMENT(X) X(Required, "REQUIRED") X(Optional, "OPTIONAL") X(Derived, "DERIVED") X(NotApplicable, "NOT_APPLICABLE")
JSON_ENUM(Requirement, IH_REQUIREMENT)

#define IH_CAPABILITY_STATE(X)                                                                       \
    X(CurrentImplemented, "CURRENT_IMPLEMENTED") X(FrozenFutureReleaseDesign, "FROZEN_FUTURE_RELEASE_DESIGN") \
    X(InternalOnly, "INTERNAL_ONLY") X(Unsupported, "UNSUPPORTED")
JSON_ENUM(CapabilityState, IH_CAPABILITY_STATE)

using TextSet = std::set<std::string>;
using OptText = std::optional<std::string>;

// ---- capability bindings (input) ------------------------------------------

struct OwnerBinding {
    // Optional, so that an owner nobody stated stays distinct from one stated as empty text.
    OptText expected_owner;
    OptText authority_owner;
    OptText source_id;
};
JSON_RECORD(OwnerBinding);

// All three texts are plain strings, so a contract is either given as a whole or missing as a
// whole. Holders express the missing case with std::optional.
struct ContractBinding {
    std::string contract_id;
    std::string revision;
    std::string source_id;
    // Compares every member, source_id included. The four records with this comparison are the
    // ones a BindingPlan carries as optional copies, so a plan's copy can be compared directly
    // with the capability's.
    friend bool operator==(const ContractBinding&, const ContractBinding&) = default;
};
JSON_RECORD(ContractBinding);

// A default-constructed binding is required and not aligned, so forgetting to fill it in does not
// look like a registry match.
struct RegistryBinding {
    Requirement requirement = Requirement::Required;
    OptText registry_id;
    OptText revision;
    OptText target_id;
    // A stated flag, not one derived from the fields above. Changing registry_id, revision or
    // target_id does not update it.
    bool aligned = false;
    friend bool operator==(const RegistryBinding&, const RegistryBinding&) = default;
};
JSON_RECORD(RegistryBinding);

struct AuthorityBinding {
    // Starts as NotProven, so authority has to be set explicitly before the record claims it.
    AuthorityState state = AuthorityState::NotProven;
    OptText source_id;
    OptText owner;
    // A set keeps the edge ids unique and in sorted order, so the order in which they were added
    // does not affect comparison or the written text.
    TextSet required_path_edge_ids;
    std::string reason;
    friend bool operator==(const AuthorityBinding&, const AuthorityBinding&) = default;
};
JSON_RECORD(AuthorityBinding);

// Describes who would execute and what they would need and return. It has no flag that permits
// execution; a plan keeps that apart in execution_authorized.
struct ExecutorHandoff {
    std::string executor_owner;
    std::string required_authority;
    std::string expected_execution_contract;
    std::string expected_receipt;
    friend bool operator==(const ExecutorHandoff&, const ExecutorHandoff&) = default;
};
JSON_RECORD(ExecutorHandoff);

// Describes an input a capability takes, without its value. Values arrive in the provided_inputs
// of an IntegrationRequest.
struct InputRequirement {
    std::string name;
    Requirement requirement = Requirement::Required;
    std::string value_kind;
    OptText derived_from;
    std::string public_description;
};
JSON_RECORD(InputRequirement);

// One capability as the canonical side states it; an IntegrationRequest carries the requester's
// side. Planning compares the two, which is why contract, target and owner appear in both.
struct CapabilityBinding {
    std::string capability_id;
    TextSet aliases;
    // Unsupported is the default, so a binding whose state was not set does not pass for an
    // implemented capability.
    CapabilityState state = CapabilityState::Unsupported;
    bool required_current_r2 = false;
    TextSet target_ids;
    TextSet architecture_edge_ids;
    std::string interface_id;
    std::string component_id;
    // Empty means that no contract is bound, which differs from a contract with blank texts.
    std::optional<ContractBinding> contract;
    RegistryBinding registry;
    OwnerBinding owners;
    AuthorityBinding authority;
    std::vector<InputRequirement> inputs;
    TextSet expected_outputs;
    TextSet expected_evidence;
    std::string validation_contract;
    std::optional<ExecutorHandoff> executor_handoff;
};
JSON_RECORD(CapabilityBinding);

struct IntegrationRequest {
    std::string request_id;
    std::string capability_id;
    // This and the next two are what the requester expects. Left empty, they state no expectation,
    // which is not the same as expecting empty text.
    OptText target_id;
    OptText expected_contract_id;
    OptText expected_owner;
    std::map<std::string, std::string> provided_inputs;
    bool customer_specific_fork = false;
};
JSON_RECORD(IntegrationRequest);

struct VedeBinding {
    std::string baseline_id;
    std::string baseline_sha256;
    std::string snapshot_sha256;
    std::string snapshot_id;
    // Both counts are stated beside the snapshot rather than taken from it, so they can disagree
    // with it and serve as a cross-check.
    std::uint64_t expected_node_count = 0;
    std::uint64_t expected_edge_count = 0;
};
JSON_RECORD(VedeBinding);

struct ArchitectureBoundInput {
    std::string schema_version;
    VedeBinding vede;
    vede::r1::ArchitectureSnapshot snapshot;
    // Vectors keep the order given and can hold the same id twice. Uniqueness of capability_id or
    // request_id does not follow from the type.
    std::vector<CapabilityBinding> capabilities;
    std::vector<IntegrationRequest> requests;
};
JSON_RECORD(ArchitectureBoundInput);

// ---- the bundle (output, read back by validation) ---------------------------

struct InputManifest {
    // Repeats the four identifying texts of VedeBinding under a vede_ prefix, so a bundle names
    // its baseline and snapshot without carrying the snapshot. The expected node and edge counts
    // are not repeated.
    std::string vede_baseline_id;
    std::string vede_baseline_sha256;
    std::string vede_snapshot_sha256;
    std::string vede_snapshot_id;
    // These id lists are vectors, so their order is part of the bundle's text, and another order
    // gives another bundle_id.
    std::vector<std::string> request_ids;
    std::vector<std::string> capability_ids;
    std::map<std::string, std::string> registry_revisions;
};
JSON_RECORD(InputManifest);

struct CapabilityMapEntry {
    std::string capability_id;
    CapabilityState state = CapabilityState::Unsupported;
    bool required_current_r2 = false;
    // The three counts are separate fields; whoever changes one has to keep the others in step.
    std::uint64_t request_count = 0;
    std::uint64_t ready_count = 0;
    std::uint64_t not_ready_count = 0;
};
JSON_RECORD(CapabilityMapEntry);

// Mirrors InputRequirement and adds whether a value was supplied. It has no field for the value
// itself, so a plan reports the presence of an input without repeating what was given.
struct InputDisposition {
    std::string name;
    Requirement requirement = Requirement::Required;
    std::string value_kind;
    bool supplied = false;
    OptText derived_from;
    std::string public_description;
};
JSON_RECORD(InputDisposition);

struct ValidationStep {
    // Both members are free text rather than enumerations, so reading accepts strings that no list
    // here knows.
    std::string check;
    std::string state;
};
JSON_RECORD(ValidationStep);

struct GapEntry {
    std::string capability_id;
    std::string request_id;
    std::string classification;
    // Defaults to None, unlike the reason of a BindingPlan, so a gap needs its reason set
    // explicitly.
    ArchitectureReason reason = ArchitectureReason::None;
    std::string release_relevance;
};
JSON_RECORD(GapEntry);

struct BindingPlan {
    std::string plan_id;
    std::string request_id;
    std::string capability_id;
    // A fresh plan is not ready, and its readiness and reason agree: MissingTarget with
    // TargetNotFound. Code that changes one must change the other too, or the plan contradicts
    // itself.
    Readiness readiness = Readiness::MissingTarget;
    ArchitectureReason reason = ArchitectureReason::TargetNotFound;
    // Plain text in CapabilityBinding but optional here, because a plan must also be able to
    // describe a request for which nothing was found.
    OptText component_id;
    OptText target_id;
    OptText interface_id;
    TextSet architecture_edge_ids;
    OptText observed_owner;
    OptText expected_owner;
    OptText authority_owner;
    std::optional<ContractBinding> contract;
    std::optional<RegistryBinding> registry;
    std::optional<AuthorityBinding> authority;
    std::vector<InputDisposition> required_inputs;
    TextSet expected_outputs;
    TextSet expected_evidence;
    std::vector<ValidationStep> validation;
    TextSet unresolved;
    std::optional<ExecutorHandoff> executor_handoff;
    // Both flags start false and are written out with the plan. They are part of the text behind
    // plan_id, so flipping one also changes the identity of the plan.
    bool execution_authorized = false;
    bool product_executed = false;
};
JSON_RECORD(BindingPlan);

struct AuthorityReconciliation {
    std::string capability_id;
    OptText target_id;
    std::string vede_edge_state;
    OptText canonical_authority_source;
    AuthorityState authority_state = AuthorityState::NotProven;
    OptText authority_owner;
    // Text here, whereas a BindingPlan holds the contract and registry as whole records.
    OptText contract_binding;
    OptText registry_binding;
    std::string reason;
    Readiness readiness_effect = Readiness::MissingTarget;
};
JSON_RECORD(AuthorityReconciliation);

struct ArchitectureBundle {
    std::string schema_version;
    std::string bundle_id;
    InputManifest input_manifest;
    std::vector<CapabilityMapEntry> capability_map;
    std::vector<BindingPlan> binding_plans;
    std::vector<AuthorityReconciliation> authority_reconciliation;
    std::vector<GapEntry> gap_report;
    // The guide is stored as finished text inside the bundle, so a change in its wording changes
    // bundle_id even when the plans stay the same.
    std::string public_guide;
    bool required_current_r2_ready = false;
    bool closure_ready = false;
    // These counts start at zero and are written even then, so a bundle states them outright
    // instead of leaving them out.
    std::uint64_t new_product_authority_count = 0;
    std::uint64_t product_execution_count = 0;
    std::uint64_t provider_call_count = 0;
};
JSON_RECORD(ArchitectureBundle);

// "sha256:" and the digest of the canonical text with the identifier emptied.
std::string binding_plan_content_id(const BindingPlan& plan);
std::string bundle_content_id(const ArchitectureBundle& bundle);

}  // namespace integration_helper::r2::architecture
