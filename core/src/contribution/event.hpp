// Contribution events: their rules, their semantic digest, and the one
// mapping of an event onto an evidence-ledger write request (the evidence
// set rebuilds the event from that request's context, so both stay mirrors).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "contribution/errors.hpp"
#include "contribution/records.hpp"
#include "ets/records.hpp"

namespace contribution {

inline constexpr std::string_view EVENT_SOURCE_IDENTITY = "vandr-engine:tresmill-contribution-event";
inline constexpr std::string_view EVENT_AUTHORITY_REFERENCE = "authority:vandr-engine-contribution-event-v1";
inline constexpr std::string_view EVENT_PAYLOAD_STATUS = "TRESMILL_CONTRIBUTION_EVENT";

ContributionResult<void> validate_event(const ContributionEvent& event);
// Compact JSON of the 19 members in declaration order, hashed.
ContributionResult<std::string> semantic_digest(const ContributionEvent& event);
ContributionResult<ets::EtsWriteRequest> into_ets_write_request(ContributionEvent event,
                                                                std::optional<std::string> parent_record_id);

}  // namespace contribution
