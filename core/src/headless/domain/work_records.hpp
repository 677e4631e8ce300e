// Intent, work, admission, approval, closure and evidence records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/ids.hpp"
#include "headless/domain/executor_records.hpp"
#include "headless/domain/input_records.hpp"
#include "headless/domain/intelligence_records.hpp"
#include "headless/domain/reuse_records.hpp"
#include "headless/domain/semantic_intent.hpp"
#include "headless/runtime_pin/agent_runtime_pin.hpp"
#include "headless/runtime_selection/records.hpp"

namespace headless::domain {

struct IntentRecord {
    std::string schema_version;
    IntentId intent_id;
    IntentSource source{};
    IntentState state{};
    std::optional<std::string> raw_request;
    std::optional<std::string> normalized_summary;
    std::string runtime_id;
    std::string actor_id;
    std::optional<std::string> customer_binding_id;
    std::optional<headless::runtime_pin::AgentRuntimePin> runtime_pin;
    std::filesystem::path working_directory;
    std::vector<RequestedCapability> requested_capabilities;
    ProductAssetRequirement product_asset_requirement = ProductAssetRequirement::NotRequired;
    ExecutionMode execution_mode{};
    std::optional<std::filesystem::path> managed_executable_path;
    std::optional<std::string> managed_executable_digest;
    std::optional<ExecutorBinding> executor_binding;
    std::optional<headless::runtime_selection::RuntimeBindingDecision> runtime_binding_decision;
    std::optional<CanonicalSemanticIntentCandidate> semantic_intent;
    std::optional<ExecutionIntelligenceBinding> execution_intelligence;
    std::vector<CanonicalInputMaterial> input_materials;
    InputBindingState input_binding_state = InputBindingState::NoInputs;
    std::optional<UserPackSelection> user_pack_selection;
    std::string created_at;
};
JSON_RECORD(IntentRecord);

struct WorkProjection {
    WorkId work_id;
    IntentId intent_id;
    std::string runtime_id;
    std::optional<std::string> customer_binding_id;
    std::optional<headless::runtime_pin::AgentRuntimePin> runtime_pin;
    WorkState state{};
    ProductAssetRequirement product_asset_requirement = ProductAssetRequirement::NotRequired;
    std::optional<ExecutionId> current_execution_id;
    std::optional<ApprovalId> pending_approval_id;
    std::optional<ReceiptId> receipt_id;
    std::optional<ClosureId> closure_id;
    std::optional<headless::runtime_selection::RuntimeBindingDecision> runtime_binding_decision;
    std::optional<CanonicalSemanticIntentCandidate> semantic_intent;
    std::optional<ExecutionIntelligenceBinding> execution_intelligence;
    std::vector<CanonicalInputMaterial> input_materials;
    InputBindingState input_binding_state = InputBindingState::NoInputs;
    std::optional<UserPackSelection> user_pack_selection;
    std::optional<ReuseDecisionRecord> reuse_decision;
    std::string created_at;
    std::string updated_at;
};
JSON_RECORD(WorkProjection);

struct AdmissionRecord {
    AdmissionId admission_id;
    WorkId work_id;
    std::string runtime_id;
    AdmissionDecision decision{};
    std::string reason_code;
    AuthorityDecisionId authority_decision_id;
    PolicyDecisionId policy_decision_id;
    std::string evaluated_at;
};
JSON_RECORD(AdmissionRecord);

struct ApprovalProjection {
    ApprovalId approval_id;
    WorkId work_id;
    AdmissionId admission_id;
    ApprovalState state{};
    std::string reason_summary;
    std::string deep_link;
    std::string created_at;
    std::optional<std::string> decided_at;
};
JSON_RECORD(ApprovalProjection);

struct ClosureRecord {
    ClosureId closure_id;
    WorkId work_id;
    ReceiptId receipt_id;
    ClosureDisposition disposition{};
    bool human_acceptance_required = {};
    std::optional<HumanAcceptanceRecord> human_acceptance;
    std::string evaluated_at;
    std::string closure_digest;
};
JSON_RECORD(ClosureRecord);

struct EvidenceRecord {
    std::string schema_version;
    EvidenceId evidence_id;
    std::uint64_t revision = {};
    EvidenceType evidence_type{};
    std::string requirement_id;
    WorkId work_id;
    ExecutionId execution_id;
    std::optional<std::string> customer_binding_id;
    EvidenceProvenance provenance;
    EvidenceValidationState validation_state{};
    json::Value payload;
    std::string content_digest;
    std::string recorded_at;
    std::string record_digest;
};
JSON_RECORD(EvidenceRecord);

}  // namespace headless::domain
