// The one accepted shape of a vertex program authority contract.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "vertex_admission/contracts.hpp"

namespace vertex_admission {

enum class VertexSuccessorFailure : std::uint8_t {
    ContractInvalid,
    AuthorityMismatch,
    ApprovalUnavailable,
    BudgetExhausted,
    SettingsBindingMissing,
    AuthenticationUnavailable,
    ProviderDisabled,
    ModelMissing,
    ExecutionCancelled,
};

// "VERTEX_SUCCESSOR_CONTRACT_INVALID" and the like.
std::string_view vertex_successor_failure_code(VertexSuccessorFailure failure);

// Success, or ContractInvalid at the first check that fails.
std::expected<void, VertexSuccessorFailure> validate_vertex_program_contract(
    const VertexProgramAuthorityContract& contract);

}  // namespace vertex_admission
