// How one ledger event changes the canonical snapshot.
#pragma once

#include <expected>
#include <string_view>

#include "headless/domain/error.hpp"
#include "headless/storage/canonical_snapshot.hpp"
#include "headless/storage/event.hpp"
#include "json/value.hpp"

namespace headless::storage {

// True for the 74 registered event type names (exact, case-sensitive).
bool is_registered_event_type(std::string_view event_type);
// True for the five passkey event types that an append previews on a copy.
bool is_builder_event_type(std::string_view event_type);

// Applies the event; on success the cursor and last digest move to it.
std::expected<void, domain::ControlPlaneError> apply_event(CanonicalSnapshot& snapshot, const EventEnvelope& event);

// Stores the records a projection payload carries; moves no cursor.
std::expected<void, domain::ControlPlaneError> apply_projection_payload(CanonicalSnapshot& snapshot,
                                                                        const json::Value& payload);

// The passkey challenge and credential rules of the five builder event types.
std::expected<void, domain::ControlPlaneError> apply_builder_event(CanonicalSnapshot& snapshot,
                                                                   std::string_view event_type,
                                                                   const json::Value& payload);

}  // namespace headless::storage
