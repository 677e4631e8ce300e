// Steps of a governed execution that every command running work takes the
// same way: moving the work, running the built-in runtime in this process,
// and settling an execution with its receipt and closure.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "headless/domain/error.hpp"
#include "headless/domain/evidence_set.hpp"
#include "headless/domain/execution_records.hpp"
#include "headless/domain/work_records.hpp"
#include "headless/registry/records.hpp"
#include "headless/service/work_events.hpp"
#include "headless/storage/store.hpp"
#include "json/value.hpp"

namespace headless::service {

// Moves the work along a registered transition and stamps the change.
std::expected<void, domain::ControlPlaneError> move_work(domain::WorkProjection& work, domain::WorkState to,
                                                         std::string_view event_type);

// The evidence of a pack's consumption (`consumed_pack`: the consumption's
// own record, the pack's id, revision and digest), under the execution's
// consumption evidence id, with the pack's digest as its content: what the
// validation of a consumed pack names and its receipt binds.
std::expected<domain::EvidenceRecord, domain::ControlPlaneError> consumption_evidence(
    const domain::ExecutionProjection& exec, const json::Value& consumed_pack);

// An intent declared now under the events' intent id, run as a managed
// launch in the service's own working directory; callers add what it asks.
domain::IntentRecord declared_intent(const WorkEvents& events, domain::IntentSource source,
                                     const std::filesystem::path& working_directory);

// Records the intent ("IntentReceived") and opens its work ("WorkCreated"),
// which takes over the intent's runtime, requirements, inputs and selections.
std::expected<domain::WorkProjection, domain::ControlPlaneError> open_work(WorkEvents& events,
                                                                          const domain::IntentRecord& intent);

struct Admitted {
    domain::AdmissionRecord admission;
    // The pending approval, when the decision requires one.
    std::optional<domain::ApprovalProjection> approval;
};

// Records the admission decision and moves the work by it: allowed, denied,
// or requiring approval, which also records the pending approval whose deep
// link is the prefix followed by its id. A denial of an intent whose actor
// the service could not vouch for records `caller_principal`, the principal
// it knows the caller by, for the work's final report.
std::expected<Admitted, domain::ControlPlaneError> admit_work(WorkEvents& events, domain::WorkProjection& work,
                                                             domain::AdmissionDecision decision,
                                                             std::string reason_code,
                                                             std::string approval_reason = {},
                                                             std::string_view approval_link_prefix = {},
                                                             const std::optional<std::string>& caller_principal = {});

// A RESERVED execution of the work under its admission, its id taken into
// the events' context; callers add its executor binding and call ledger.
domain::ExecutionProjection new_execution(WorkEvents& events, const domain::WorkProjection& work,
                                          const domain::AdmissionRecord& admission, std::string_view runtime_id,
                                          std::string correlation_id);

// Records the reservation ("ExecutionReserved") as the work's current execution.
std::expected<void, domain::ControlPlaneError> reserve_execution(WorkEvents& events, domain::WorkProjection& work,
                                                                 const domain::ExecutionProjection& exec);

// The artifact the built-in runtime writes, given the state it runs over.
using ArtifactOf = std::function<json::Value(const storage::CanonicalSnapshot&)>;

struct InProcessRun {
    std::string artifact_digest;
    bool valid = false;
};

// From EXECUTION_RESERVED: runs the built-in runtime inside this process,
// records its artifact as evidence and validates it, one event per step;
// leaves the work VALIDATION_PASSED or VALIDATION_FAILED.
std::expected<InProcessRun, domain::ControlPlaneError> run_in_process(storage::CanonicalStore& store,
                                                                      WorkEvents& events,
                                                                      domain::WorkProjection& work,
                                                                      domain::ExecutionProjection& exec,
                                                                      const registry::RuntimeDefinition& runtime,
                                                                      const ArtifactOf& artifact_of);

// From VALIDATION_PENDING: records the execution's result as evidence (its
// payload and digest, produced by the runtime, validated here) and the
// validation's outcome; leaves the work VALIDATION_PASSED or VALIDATION_FAILED.
std::expected<void, domain::ControlPlaneError> record_validation(WorkEvents& events, domain::WorkProjection& work,
                                                                 domain::ExecutionProjection& exec,
                                                                 const registry::RuntimeDefinition& runtime,
                                                                 const json::Value& payload,
                                                                 const std::string& digest, bool valid);

// The step a receipt is issued in. A passed validation, an accepted
// executor review and a registered product asset each issue one, binding the
// evidence set the execution's validation verified, in the event that names
// the occasion. A stop (a validation that failed, a call that never went
// out) settles the work with a receipt that claims nothing and binds no
// evidence, recorded as "ReceiptIssued" then "ClosureEvaluated", so that the
// final report and the windows name its cause.
enum class ReceiptOccasion { PassedValidation, AcceptedReview, ProductAsset, Stop };

// What a settled execution's receipt claims and where its closure leaves the work.
struct Settlement {
    ReceiptOccasion occasion = ReceiptOccasion::Stop;
    std::string contract_id;
    std::string claim_boundary;
    domain::ClosureDisposition disposition{};
    domain::WorkState closed_state{};
    bool human_acceptance_required = false;
    std::optional<std::string> executor_id;
    std::optional<std::string> provider_id;
    std::optional<domain::ApprovalState> approval_state;
    // Ids named beforehand (a product asset's correlation record names both);
    // new ones otherwise, or the passed validation's own receipt id.
    std::optional<std::string> receipt_id;
    std::optional<std::string> closure_id;
    std::optional<std::string> product_asset_ref;
    std::optional<std::string> ets_ref;
};

struct Settled {
    domain::ReceiptRecord receipt;
    domain::ClosureRecord closure;
};

// The evidence record `reference` names, when the snapshot holds it for this
// work and execution with its content digest; null otherwise.
const domain::EvidenceRecord* recorded_evidence(const storage::CanonicalSnapshot& snapshot,
                                                const domain::ExecutionProjection& exec, const std::string& reference);

// The evidence set the execution's validation verified: each of its evidence
// references, in order, an evidence record the snapshot holds for this work
// and execution, with its content digest. Anything else is an integrity
// failure: a receipt never binds evidence the service cannot show.
std::expected<domain::VerifiedEvidenceSet, domain::ControlPlaneError> verified_evidence_set(
    const storage::CanonicalSnapshot& snapshot, const domain::ExecutionProjection& exec);

// The receipt and the closure a settlement issues, not yet recorded.
std::expected<domain::ReceiptRecord, domain::ControlPlaneError> settlement_receipt(
    const WorkEvents& events, const domain::WorkProjection& work, const domain::ExecutionProjection& exec,
    const domain::AdmissionRecord& admission, const Settlement& settlement);
std::expected<domain::ClosureRecord, domain::ControlPlaneError> settlement_closure(const domain::WorkProjection& work,
                                                                                 const domain::ReceiptRecord& receipt,
                                                                                 const Settlement& settlement);

// Records a receipt and its closure in the step of the settlement's
// occasion: one "ValidationReceiptCommitted", "ExecutorReviewAccepted" or
// "ProductAssetReceiptCommitted" carrying the receipt, the work, the
// execution and the closure; a stop's "ReceiptIssued" and "ClosureEvaluated".
std::expected<void, domain::ControlPlaneError> commit_settlement(WorkEvents& events, domain::WorkProjection& work,
                                                                 const domain::ExecutionProjection& exec,
                                                                 const domain::ReceiptRecord& receipt,
                                                                 const domain::ClosureRecord& closure,
                                                                 const Settlement& settlement);

// Issues the execution's receipt and closure and records them (commit_settlement).
std::expected<Settled, domain::ControlPlaneError> issue_receipt_and_closure(WorkEvents& events,
                                                                            domain::WorkProjection& work,
                                                                            const domain::ExecutionProjection& exec,
                                                                            const domain::AdmissionRecord& admission,
                                                                            const Settlement& settlement);

}  // namespace headless::service
