// Receipts and execution projections.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/handoff_records.hpp"
#include "headless/domain/work_records.hpp"
#include "headless/domain/plan_records.hpp"

namespace headless::domain {

// The record that receipt_digest covers as a whole. Changing any member that appears in its JSON
// text, even issued_at, changes the digest, so the other members must be final before the digest
// is stored.
struct ReceiptRecord {
    ReceiptId receipt_id;
    WorkId work_id;
    IntentId intent_id;
    ContractId contract_id;
    AuthorityDecisionId authority_decision_id;
    PolicyDecisionId policy_decision_id;
    AdmissionId admission_id;
    RuntimeBindingId runtime_binding_id;
    ExecutionId execution_id;
    CorrelationId correlation_id;
    ExecutionState execution_disposition{};
    ValidationDisposition validation_disposition{};
    // Order matters: the list is part of the digested text, so sorting it later would no longer
    // match the stored digest.
    std::vector<std::string> evidence_references;
    std::uint64_t work_revision = {};
    std::optional<std::string> validation_id;
    std::uint64_t validation_revision = {};
    // Follows from evidence_set_digest below through evidence_set_id; the two are separate
    // optionals, so code that sets one has to keep the other in step.
    std::optional<std::string> evidence_set_id;
    std::optional<std::string> evidence_set_digest;
    std::optional<std::string> customer_binding_id;
    std::uint64_t receipt_revision = {};
    // Optional, so a receipt without an approval state can be told from one with any particular
    // state. closure_candidate below has no such empty form.
    std::optional<ApprovalState> approval_state;
    ClosureDisposition closure_candidate{};
    std::string claim_boundary;
    std::optional<std::string> executor_id;
    std::optional<std::string> provider_id;
    std::optional<std::string> provider_request_reference;
    // The receipt names the normalized result by digest only; the result text itself has its place
    // in ExecutionProjection.
    std::optional<std::string> normalized_result_digest;
    std::optional<std::string> runtime_binding_decision_digest;
    std::optional<headless::runtime_selection::TypedRuntimeReference> actual_runtime_ref;
    std::optional<std::uint64_t> runtime_binding_revision;
    std::optional<std::string> product_asset_ref;
    std::optional<std::string> ets_ref;
    std::string issued_at;
    // Left out of its own digest by being blanked during the computation. It holds 64 hex digits
    // without the "sha256:" prefix that a closure digest has.
    std::string receipt_digest;
};
JSON_RECORD(ReceiptRecord);

// The state of one execution, from creation to exit. It shares its work, admission, runtime
// binding, execution and correlation ids with the receipt, which is how the two can be matched.
// The optional members can stay empty, so readers must test each before use.
struct ExecutionProjection {
    ExecutionId execution_id;
    WorkId work_id;
    AdmissionId admission_id;
    RuntimeBindingId runtime_binding_id;
    CorrelationId correlation_id;
    ExecutionMode execution_mode{};
    ExecutionState state{};
    std::optional<std::uint32_t> process_id;
    std::optional<std::string> executable_digest;
    // Optional because 0 is a real exit code: an empty value means that none is recorded, not that
    // the process succeeded.
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> stdout_digest;
    std::optional<std::string> stderr_digest;
    ValidationDisposition validation{};
    std::vector<std::string> evidence_references;
    std::optional<ExecutorBinding> executor_binding;
    // Present even when executor_binding is empty, so it can be read without a test.
    ExecutorCallLedger executor_call;
    std::optional<std::string> normalized_result;
    std::optional<std::string> normalized_result_digest;
    // Kept as raw JSON values, this and safety_metadata have no fixed members that a reader could
    // rely on.
    std::optional<json::Value> usage_metadata;
    std::optional<json::Value> safety_metadata;
    std::optional<ExecutorReviewRecord> review;
    std::optional<AgentHandoffEnvelope> agent_handoff;
    std::optional<AgentHandoffReturnEnvelope> agent_handoff_return;
    std::optional<ExecutionIntelligenceBinding> execution_intelligence;
    std::optional<ExecutionIntelligenceRuntimeComposition> execution_intelligence_composition;
    std::optional<ExecutionIntelligenceConsumption> execution_intelligence_consumption;
    std::optional<CanonicalExecutablePackPayload> executable_pack_payload;
    std::optional<RuntimeNeutralExecutionPlan> runtime_neutral_execution_plan;
    std::optional<ExecutionIntelligenceConsumptionRecord> execution_intelligence_consumption_record;
    std::optional<LocalSourceReviewRequestBinding> local_source_review_request;
    std::optional<ReuseDecisionRecord> reuse_decision;
    std::string created_at;
    // Only created_at is a plain text; the start and exit times can each be absent, and the struct
    // does not force an exit time to come with a start time.
    std::optional<std::string> started_at;
    std::optional<std::string> exited_at;
};
JSON_RECORD(ExecutionProjection);

}  // namespace headless::domain
