// Typed runtime references and runtime binding decisions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/runtime_selection/enums.hpp"

namespace headless::runtime_selection {

struct TypedRuntimeReference {
    std::string runtime_definition_id;
    // The braces value-initialise the enum; without them a default-constructed reference would
    // hold an indeterminate value.
    RuntimeClass runtime_class{};
    std::string provider_id;
    std::string resource_id;
    std::string administrative_boundary;
    std::string location;
    std::vector<std::string> capabilities;
    std::string endpoint_revision;
    CandidateFreshness freshness{};
};
JSON_RECORD(TypedRuntimeReference);

struct RuntimeSelectionConstraint {
    RuntimeSelectionMode mode{};
    RuntimeClass runtime_class{};
    // Absent differs from a reference with empty fields. Nothing in the type ties its presence to
    // `mode`, so a reader has to check before using it.
    std::optional<TypedRuntimeReference> requested_runtime_ref;
    FallbackPolicy fallback_policy{};
    SelectionScope scope{};
    std::string requesting_actor;
    std::uint64_t work_revision = {};
    std::string policy_context;
    BindingSource binding_source{};
    std::vector<std::string> required_capabilities;
};
JSON_RECORD(RuntimeSelectionConstraint);

struct RuntimeEligibilityEvaluation {
    TypedRuntimeReference runtime_ref;
    bool eligible = {};
    std::string reason_code;
    std::uint32_t deterministic_priority = {};
};
JSON_RECORD(RuntimeEligibilityEvaluation);

struct RuntimeBindingDecision {
    RuntimeSelectionMode selection_mode{};
    RuntimeClass runtime_class{};
    std::optional<TypedRuntimeReference> requested_runtime_ref;
    // Kept apart from the requested reference, so a decision can record both when they differ, or
    // leave this one empty when there is none.
    std::optional<TypedRuntimeReference> actual_runtime_ref;
    std::optional<std::string> actual_binding_reference;
    RuntimeSelectionState state{};
    // Stored beside `state`, whose vocabulary has its own BOUND_WITH_FALLBACK; the type does not
    // link the two, so code that sets one must keep the other in step.
    bool fallback_used = {};
    FallbackPolicy fallback_policy{};
    // Optional, unlike `reason_code`, which is present in every decision but may be empty.
    std::optional<std::string> requested_failure_reason;
    std::string reason_code;
    BindingSource binding_source{};
    std::uint64_t binding_revision = {};
    std::string policy_context;
    // Each evaluation holds a full copy of its runtime reference, so a decision can be read
    // without the candidates it came from.
    std::vector<RuntimeEligibilityEvaluation> evaluations;
    std::string decision_digest;
};
JSON_RECORD(RuntimeBindingDecision);

// The selection constraint of the current work as the portable runtime store keeps it.
struct PersistedWorkSelection {
    std::string schema_version;
    RuntimeSelectionConstraint selection;
    std::uint64_t revision = {};
    std::string state_digest;
};
JSON_RECORD(PersistedWorkSelection);

}  // namespace headless::runtime_selection
