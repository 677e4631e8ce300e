// User-pack selection, reuse decisions, distillations and governed user packs.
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
#include "headless/domain/work_enums.hpp"
#include "tresmill/asset_state.hpp"

namespace headless::domain {

// Says how a user pack is to be chosen and within which scope. It carries a reference to a pack
// and not its contents. SemanticPreparationRequest holds it as an optional, so a request may leave
// the whole selection out.
struct UserPackSelection {
    ReuseSelectionMode mode{};
    // Empty when no particular pack is named. The type does not tie this to mode, so code that
    // reads the mode must still check for a value before using it.
    std::optional<RevisionedExecutionIntelligenceRef> requested_pack;
    // Starts as false, so fallback has to be switched on explicitly.
    bool allow_fallback = {};
    std::string workspace_scope;
    // Absence is distinct from an empty string here, whereas workspace_scope is a plain string and
    // has no separate absent state.
    std::optional<std::string> repository_scope;
};
JSON_RECORD(UserPackSelection);

// Connects an execution plan to the user pack it uses, and through the identifiers to the
// distillation, source work and reuse decision behind it. RuntimeNeutralExecutionPlan holds it as
// an optional; once present, it has no optional parts of its own.
struct UserPackExecutionBinding {
    RevisionedExecutionIntelligenceRef user_pack_ref;
    std::string user_pack_digest;
    std::string distillation_id;
    std::string source_work_id;
    std::string reuse_decision_id;
};
JSON_RECORD(UserPackExecutionBinding);

// The verdict on one candidate pack revision. ReuseDecisionRecord collects these in candidate_set,
// so each entry names both pack and revision to stay distinguishable from other revisions of the
// same pack.
struct ReuseCandidateAssessment {
    std::string pack_id;
    std::string revision;
    // Starts as false: a candidate counts as ineligible until code sets this.
    bool eligible = {};
    std::vector<std::string> reasons;
};
JSON_RECORD(ReuseCandidateAssessment);

// Keeps the outcome of a reuse choice together with the candidates it was made from, so the choice
// can be explained later from the record alone. UserPackExecutionBinding has a reuse_decision_id
// beside its pack reference for pointing back to a decision.
struct ReuseDecisionRecord {
    std::string schema_version;
    std::string decision_id;
    std::string work_id;
    std::string intent_class;
    std::string enterprise_scope;
    std::string workspace_scope;
    std::optional<std::string> repository_scope;
    // A vector, so the order of the entries is kept and duplicates are not removed by the
    // container.
    std::vector<ReuseCandidateAssessment> candidate_set;
    ReuseSelectionMode selection_mode{};
    // Empty represents a decision without a selected pack. Readers must handle that case even when
    // candidate_set has entries.
    std::optional<RevisionedExecutionIntelligenceRef> selected_pack;
    ReuseEligibility eligibility{};
    // Reasons for the decision as a whole; those for a single candidate sit in its own assessment.
    std::vector<std::string> rejection_reasons;
    bool fallback_used = {};
    std::string authority_state;
    std::string decision_digest;
};
JSON_RECORD(ReuseDecisionRecord);

// Links two pieces of work through the user pack between them: the work_1 fields, the distillation
// and pack reference, and the work_2 fields. The pattern, method, base pack and capsule references
// are plain members, so this type cannot express a lineage in which one of them is absent.
struct ValidatedReuseLineage {
    std::string schema_version;
    std::string lineage_id;
    std::string work_2_id;
    std::string work_2_execution_id;
    std::string work_2_consumption_record;
    std::string work_2_validation_digest;
    RevisionedExecutionIntelligenceRef user_pack_ref;
    std::string distillation_id;
    std::string work_1_id;
    std::string work_1_validation_digest;
    std::string work_1_consumption_record;
    RevisionedExecutionIntelligenceRef pattern_ref;
    RevisionedExecutionIntelligenceRef method_ref;
    // Separate from user_pack_ref, so the base pack and the user pack can each be traced at their
    // own revision.
    RevisionedExecutionIntelligenceRef base_pack_ref;
    RevisionedExecutionIntelligenceRef capsule_ref;
    std::string lineage_digest;
};
JSON_RECORD(ValidatedReuseLineage);

// One piece of knowledge proposed from finished work. It repeats the source work, execution and
// validation digest that the enclosing distillation also holds, so a candidate taken out of its
// parent can still be traced.
struct DistilledKnowledgeCandidate {
    std::string schema_version;
    std::string candidate_id;
    // Value-initialized, so it is determinate but carries no choice until it is set.
    ExecutionIntelligenceObjectType object_type{};
    std::string revision;
    std::string origin;
    std::string source_work_id;
    std::string source_execution_id;
    std::string source_validation_digest;
    std::vector<RevisionedExecutionIntelligenceRef> lineage_refs;
    std::vector<std::string> evidence_refs;
    // Status, validation state and authority state are three independent strings; changing one
    // does not update the others.
    std::string status;
    std::string validation_state;
    std::string authority_state;
    std::string content_digest;
};
JSON_RECORD(DistilledKnowledgeCandidate);

// Gathers what one validated work leaves behind for reuse: its source identifiers and digests, the
// conditions it ran under, its lineage, and the elements judged reusable or not. GovernedUserPack
// refers back to a distillation by identifier and does not embed this record.
struct ValidatedWorkDistillation {
    std::string schema_version;
    std::string distillation_id;
    std::string source_work_id;
    std::string source_execution_id;
    std::string source_work_digest;
    std::string source_result_digest;
    std::string source_validation_digest;
    std::string source_validation_revision;
    std::string source_consumption_record;
    std::string source_authority_context;
    std::string source_completion_state;
    std::string distillation_policy_decision;
    std::string intent_class;
    std::vector<std::string> context_constraints;
    std::vector<std::string> enterprise_constraints;
    std::string workspace_scope;
    std::optional<std::string> repository_scope;
    std::vector<std::string> required_capabilities;
    std::vector<std::string> required_interfaces;
    // May be empty, unlike the four lineage references that follow, which are single members and
    // thus always present as objects.
    std::vector<RevisionedExecutionIntelligenceRef> required_dependencies;
    RevisionedExecutionIntelligenceRef pattern_lineage;
    RevisionedExecutionIntelligenceRef method_lineage;
    RevisionedExecutionIntelligenceRef pack_lineage;
    RevisionedExecutionIntelligenceRef capsule_lineage;
    // Held by value: copying or destroying the distillation does the same to its candidates.
    std::vector<DistilledKnowledgeCandidate> knowledge_candidates;
    std::vector<std::string> artifact_lineage;
    std::vector<std::string> evidence_lineage;
    std::vector<std::string> reusable_elements;
    std::vector<std::string> non_reusable_elements;
    PortabilityClass portability{};
    std::string claim_ceiling;
    std::string distillation_digest;
    std::string created_by;
    std::string authority_state;
};
JSON_RECORD(ValidatedWorkDistillation);

// The full user pack: identity, provenance, applicability, executable payload, ownership and usage
// counts in one record. UserPackIndexEntry repeats a few of these members for lookup, so a change
// to a shared one, such as the state or scope, has to be carried into the entry as well.
struct GovernedUserPack {
    std::string schema_version;
    std::string pack_id;
    std::string pack_kind;
    std::string origin;
    std::string revision;
    std::string source_distillation_id;
    std::string source_work_id;
    std::string source_validation_ref;
    std::string source_consumption_ref;
    std::vector<std::string> intent_bindings;
    std::vector<std::string> context_constraints;
    std::vector<std::string> enterprise_constraints;
    std::string workspace_scope;
    std::optional<std::string> repository_scope;
    std::vector<std::string> capability_requirements;
    std::vector<std::string> interface_requirements;
    RevisionedExecutionIntelligenceRef pattern_binding;
    RevisionedExecutionIntelligenceRef method_binding;
    RevisionedExecutionIntelligenceRef capsule_binding;
    std::vector<RevisionedExecutionIntelligenceRef> dependency_manifest;
    std::vector<std::string> runtime_compatibility;
    // Embedded whole and not referenced, so copying a pack also copies its payload.
    CanonicalExecutablePackPayload payload;
    std::string validation_profile;
    std::vector<std::string> lineage;
    std::string digest;
    tresmill::AssetState tresmill_state{};
    std::string owning_enterprise;
    // This flag and the two after it start as false, so vendor ownership, cross-customer
    // visibility and central training use each need an explicit true.
    bool vendor_ownership = {};
    bool cross_customer_visibility = {};
    bool central_vendor_training_use = {};
    std::optional<std::string> registry_ref;
    std::optional<std::string> index_ref;
    std::optional<std::string> tresmill_ref;
    // Empty while no successor is recorded. When set, it names a specific reference and not just a
    // pack identifier.
    std::optional<RevisionedExecutionIntelligenceRef> superseded_by;
    std::optional<std::string> revocation_ref;
    // The three counters start at 0 and are separate totals: a failed reuse has its own count and
    // is not subtracted from the validated ones. They are unsigned, so decrementing below 0 would
    // wrap to a huge value.
    std::uint64_t validated_consumption_count = {};
    std::uint64_t validated_reuse_count = {};
    std::uint64_t failed_reuse_count = {};
};
JSON_RECORD(GovernedUserPack);

// A lighter view of a pack for searching: it has the scope, constraints and requirements but no
// payload. Identifier, revision and digest together tell which pack content the entry describes.
struct UserPackIndexEntry {
    std::string schema_version;
    std::string index_entry_id;
    std::string pack_id;
    std::string pack_revision;
    // Allows an entry to be compared with the digest in the pack, which shows whether both still
    // describe the same content.
    std::string pack_digest;
    std::string intent_class;
    std::string semantic_purpose;
    RevisionedExecutionIntelligenceRef pattern_ref;
    RevisionedExecutionIntelligenceRef method_ref;
    std::vector<std::string> context_constraints;
    std::vector<std::string> capability_requirements;
    std::vector<std::string> interface_requirements;
    std::string enterprise_scope;
    std::string workspace_scope;
    std::optional<std::string> repository_scope;
    std::string validation_class;
    tresmill::AssetState tresmill_state{};
    // Starts at 0, which therefore cannot be told apart from a real sequence number of 0.
    std::uint64_t indexed_sequence = {};
};
JSON_RECORD(UserPackIndexEntry);

// Asks for a distillation by giving its trigger and scope. It names no work, so the work to
// distill has to come from the context in which the request is handled.
struct DistillationRequest {
    DistillationTrigger trigger{};
    std::string workspace_scope;
    std::optional<std::string> repository_scope;
};
JSON_RECORD(DistillationRequest);

}  // namespace headless::domain
