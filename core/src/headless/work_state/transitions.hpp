// Work-state moves allowed only along the compiled-in transition registry,
// which is checked for consistency before every use.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "headless/domain/error.hpp"
#include "headless/domain/work_enums.hpp"
#include "headless/domain/work_records.hpp"

namespace headless::work_state {

struct WorkStateTransition {
    std::string_view event_type;
    domain::WorkState from;
    domain::WorkState to;
};

// Integrity failure with the first inconsistency of the registry.
std::expected<void, domain::ControlPlaneError> validate_work_state_registry();

// Moves the work to `target` if the registry lists (current, target, event type).
std::expected<void, domain::ControlPlaneError> apply_work_state_transition(domain::WorkProjection& work,
                                                                           domain::WorkState target,
                                                                           std::string_view event_type);

// The check itself, over any registry (tests feed it defective ones).
struct WorkStateRegistration {
    domain::WorkState state;
    bool reserved;
};
std::expected<void, domain::ControlPlaneError> validate_registry(std::span<const WorkStateRegistration> states,
                                                                 std::span<const WorkStateTransition> transitions);

// Mixed-case record name of a state ("ExecutionInterrupted").
std::string_view work_state_record_name(domain::WorkState s);

}  // namespace headless::work_state
