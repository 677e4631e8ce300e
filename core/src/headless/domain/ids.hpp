// Identifier types of the domain model: each wraps one text, written and
// read as a plain JSON string. Distinct types keep ids of different kinds apart.
#pragma once

#include <ostream>

#include "json/record.hpp"

namespace headless::domain {

using WorkId = json::Id<struct WorkIdTag>;
using IntentId = json::Id<struct IntentIdTag>;
using ExecutionId = json::Id<struct ExecutionIdTag>;
using AdmissionId = json::Id<struct AdmissionIdTag>;
using ApprovalId = json::Id<struct ApprovalIdTag>;
using ReceiptId = json::Id<struct ReceiptIdTag>;
using ClosureId = json::Id<struct ClosureIdTag>;
using EvidenceId = json::Id<struct EvidenceIdTag>;
using EventId = json::Id<struct EventIdTag>;
using CorrelationId = json::Id<struct CorrelationIdTag>;
using ContractId = json::Id<struct ContractIdTag>;
using PolicyDecisionId = json::Id<struct PolicyDecisionIdTag>;
using AuthorityDecisionId = json::Id<struct AuthorityDecisionIdTag>;
using RuntimeBindingId = json::Id<struct RuntimeBindingIdTag>;
using RecoveryId = json::Id<struct RecoveryIdTag>;
using ValidationRunId = json::Id<struct ValidationRunIdTag>;

// The text form of an identifier is its text alone: no quotes, and a
// requested width or fill is ignored.
template <class Tag>
std::ostream& operator<<(std::ostream& os, const json::Id<Tag>& id) {
    os.width(0);
    return os.write(id.value.data(), static_cast<std::streamsize>(id.value.size()));
}

}  // namespace headless::domain
