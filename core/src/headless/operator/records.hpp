// The typed payloads the control-plane service answers operator commands
// with. Every record is read leniently (unknown keys skipped) from its object
// or array form; `schema_version` is taken as any text and checked by the
// operator tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

// `operator` is a keyword, hence the trailing underscore.
namespace headless::operator_ {

inline constexpr std::string_view OPERATOR_SCHEMA = "vandr.headless-operator.v1";

// One list supplies both the enumerators and their JSON texts, and records.cpp expands it again
// for the definitions. A value added here therefore reaches both.
#define HEADLESS_OPERATOR_COUNT_STATE(X) X(Known, "KNOWN") X(Unknown, "UNKNOWN")
JSON_ENUM(CountState, HEADLESS_OPERATOR_COUNT_STATE)

#define HEADLESS_OPERATOR_READINESS(X) \
    X(Ready, "READY") X(Degraded, "DEGRADED") X(NotReady, "NOT_READY") X(Unknown, "UNKNOWN") X(NotApplicable, "NOT_APPLICABLE")
JSON_ENUM(OperatorReadiness, HEADLESS_OPERATOR_READINESS)

#define HEADLESS_OPERATOR_SERVICE_STATE(X) \
    X(Running, "RUNNING") X(Stopped, "STOPPED") X(Starting, "STARTING") X(Degraded, "DEGRADED") X(Unknown, "UNKNOWN")
JSON_ENUM(OperatorServiceState, HEADLESS_OPERATOR_SERVICE_STATE)

struct OperatorComponentStatus {
    // Unknown until set, so a record nobody filled in does not claim that the component is ready.
    OperatorReadiness status = OperatorReadiness::Unknown;
    std::optional<std::string> reason_code;
};
JSON_RECORD(OperatorComponentStatus);

// A count the service may not know: known only as KNOWN with a value.
struct CountProjection {
    // The defaults agree with each other: unknown and without a value. A count of none is
    // different, being KNOWN with the value 0.
    CountState state = CountState::Unknown;
    // Check it before reading, as the type itself does not tie it to state: KNOWN without a value
    // can be represented.
    std::optional<std::uint64_t> value;
};
JSON_RECORD(CountProjection);

// The service's own state and the states of its parts are told apart: service_state has running
// and stopped, while each component has a readiness and an optional reason.
struct OperatorHealth {
    std::string schema_version;
    std::string default_operating_posture;
    std::string vuzedudu_role;
    std::string operating_model_owner;
    OperatorServiceState service_state = OperatorServiceState::Unknown;
    OperatorComponentStatus liveness;
    // A component with room for a reason, unlike the bare readiness of OperatorStatus.
    OperatorComponentStatus readiness;
    OperatorComponentStatus authority;
    OperatorComponentStatus ets;
    OperatorComponentStatus tresmill;
    OperatorComponentStatus runtime;
    OperatorComponentStatus general_work;
    OperatorComponentStatus product_asset_work;
    std::uint64_t snapshot_revision = 0;
};
JSON_RECORD(OperatorHealth);

// Repeats the member names of OperatorHealth except liveness, and adds the interface, the work
// counts and the last receipt. A change to a shared member usually concerns both structs.
struct OperatorStatus {
    std::string schema_version;
    std::string interface;
    std::string default_operating_posture;
    std::string vuzedudu_role;
    std::string operating_model_owner;
    OperatorServiceState service_state = OperatorServiceState::Unknown;
    // Only the value, with no reason code; the components below carry their own.
    OperatorReadiness readiness = OperatorReadiness::Unknown;
    OperatorComponentStatus authority;
    OperatorComponentStatus ets;
    OperatorComponentStatus tresmill;
    OperatorComponentStatus runtime;
    OperatorComponentStatus general_work;
    OperatorComponentStatus product_asset_work;
    // The three counts are separate projections, so one may be known while another is not, and a
    // sum or difference needs all its parts to be known.
    CountProjection active_work;
    CountProjection blocked_work;
    CountProjection total_work;
    std::optional<std::string> last_receipt_ref;
    std::uint64_t snapshot_revision = 0;
};
JSON_RECORD(OperatorStatus);

// The short form of a work item, as it stands in OperatorWorkList; OperatorWorkDetail has these
// members too.
struct OperatorWorkSummary {
    std::string work_id;
    // Plain text and not an enum, so any word is accepted and a reader has to expect states it
    // does not know.
    std::string state;
    std::string request_summary;
    // What was asked for and what was used are kept apart, and either may be absent.
    std::optional<std::string> requested_runtime;
    std::optional<std::string> actual_runtime;
    std::string updated_at;
};
JSON_RECORD(OperatorWorkSummary);

struct OperatorWorkList {
    std::string schema_version;
    std::vector<OperatorWorkSummary> items;
    // A plain number beside items; nothing in the type keeps it equal to items.size().
    std::uint64_t returned_count = 0;
    // May be unknown even when items are returned, for example 20 items with a total of UNKNOWN.
    CountProjection total_count;
    std::uint64_t snapshot_revision = 0;
};
JSON_RECORD(OperatorWorkList);

// The optional members can each be absent by themselves, so a reader must not infer one from
// another, such as a validation state from an execution reference.
struct OperatorWorkDetail {
    std::string schema_version;
    std::string work_id;
    std::optional<std::string> customer_binding_id;
    std::string state;
    std::string request_summary;
    std::optional<std::string> authority_state;
    std::optional<std::string> requested_mode;
    std::optional<std::string> requested_runtime;
    std::optional<std::string> actual_runtime;
    std::optional<std::string> runtime_binding_state;
    // Has three states: not given, false and true. Testing the optional itself tells only whether
    // it was given, and holds for a stored false as well.
    std::optional<bool> fallback_used;
    std::optional<std::string> reason_code;
    std::optional<std::string> execution_ref;
    std::optional<std::string> execution_state;
    std::optional<std::string> validation_state;
    std::optional<std::string> artifact_ref;
    std::optional<std::string> evidence_ref;
    std::optional<std::string> receipt_ref;
    std::optional<std::string> closure_ref;
    std::optional<std::string> product_asset_ref;
    std::optional<std::string> ets_ref;
    std::string updated_at;
    std::uint64_t snapshot_revision = 0;
};
JSON_RECORD(OperatorWorkDetail);

// Evidence ledger.
struct OperatorEtsStatus {
    std::string schema_version;
    OperatorReadiness status = OperatorReadiness::Unknown;
    std::optional<std::string> reason_code;
    // Held apart from status, so a missing binding can be told from a configured one whose
    // readiness is unknown.
    bool binding_configured = false;
    CountProjection recorded_correlation_count;
    std::uint64_t snapshot_revision = 0;
};
JSON_RECORD(OperatorEtsStatus);

// Pack asset store.
struct OperatorTresmillStatus {
    std::string schema_version;
    OperatorReadiness status = OperatorReadiness::Unknown;
    std::optional<std::string> reason_code;
    bool binding_configured = false;
    // Unknown by default, so an unread store does not look like an empty one.
    CountProjection recorded_asset_count;
    std::uint64_t snapshot_revision = 0;
};
JSON_RECORD(OperatorTresmillStatus);

}  // namespace headless::operator_
