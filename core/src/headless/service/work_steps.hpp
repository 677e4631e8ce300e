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
// link is the prefix followed by its id.
std::expected<Admitted, domain::ControlPlaneError> admit_work(WorkEvents& events, domain::WorkProjection& work,
                                                             domain::AdmissionDecision decision,
                                                             std::string reason_code,
                                                             std::string approval_reason = {},
                                                             std::string_view approval_link_prefix = {});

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

// What a settled execution's receipt claims and where its closure leaves the work.
struct Settlement {
    std::string contract_id;
    std::string claim_boundary;
    domain::ClosureDisposition disposition{};
    domain::WorkState closed_state{};
    bool human_acceptance_required = false;
    std::optional<std::string> normalized_result_digest;
    std::optional<std::string> executor_id;
    std::optional<std::string> provider_id;
    std::optional<domain::ApprovalState> approval_state;
};

struct Settled {
    domain::ReceiptRecord receipt;
    domain::ClosureRecord closure;
};

// The receipt and the closure a settlement issues, not yet recorded.
std::expected<domain::ReceiptRecord, domain::ControlPlaneError> settlement_receipt(
    const WorkEvents& events, const domain::WorkProjection& work, const domain::ExecutionProjection& exec,
    const domain::AdmissionRecord& admission, const Settlement& settlement);
std::expected<domain::ClosureRecord, domain::ControlPlaneError> settlement_closure(const domain::WorkProjection& work,
                                                                                 const domain::ReceiptRecord& receipt,
                                                                                 const Settlement& settlement);

// Issues the execution's receipt ("ReceiptIssued") and evaluates its closure
// ("ClosureEvaluated").
std::expected<Settled, domain::ControlPlaneError> issue_receipt_and_closure(WorkEvents& events,
                                                                            domain::WorkProjection& work,
                                                                            const domain::ExecutionProjection& exec,
                                                                            const domain::AdmissionRecord& admission,
                                                                            const Settlement& settlement);

}  // namespace headless::service
