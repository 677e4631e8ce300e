// From a bound runtime to a prepared execution: admission gate by gate with
// worded refusals, the execution envelope, the hand-off envelope a person
// carries to a desktop application, and the registration that spends the
// approval and the budget reservation exactly once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "portable_runtime/contracts.hpp"

namespace portable_runtime {

// Refusals are decisions, never errors.
PortableAdmissionDecision admit_portable_runtime(const RuntimeDefinition& definition,
                                                 const UserApprovedBindingRecord& binding,
                                                 const AuthorityContract& authority, const ApprovalContract& approval,
                                                 const BudgetReservation& budget,
                                                 const AdmissionObservation& observation);

std::expected<PortableExecutionEnvelope, std::string> create_portable_execution_envelope(
    const RuntimeDefinition& definition, const std::string& binding_id, const PortableAdmissionDecision& decision,
    const std::string& execution_id, const std::string& work_id, const std::string& correlation_id,
    const std::string& input_digest, const std::string& requested_at);

std::expected<PortableHandoffEnvelope, std::string> create_portable_handoff_envelope(
    const RuntimeDefinition& definition, const AdapterManifest& adapter, const UserApprovedBindingRecord& binding,
    const PortableHandoffAuthority& authority, const PortableExecutionEnvelope& execution);

std::expected<void, std::string> register_portable_execution(PortableRuntimeStore& store,
                                                             PortableExecutionEnvelope execution);

}  // namespace portable_runtime
