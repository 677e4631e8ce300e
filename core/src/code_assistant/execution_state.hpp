// The page's view of the code assistant, given only after the compiled-in
// budget projection is proven to agree with the canonical successor authority.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "code_assistant/documents.hpp"
#include "code_assistant/records.hpp"
#include "code_assistant/support.hpp"

namespace code_assistant {

// What the successor execution authority holds of the shared budget; loaded
// by its owner and handed in.
struct SuccessorAuthorityBudget {
    std::string authority_id;
    std::string canonical_owner;
    std::string budget_id;
    bool shared_across_projections = false;
    std::uint32_t authorized_calls = 0;
    std::uint32_t native_projection_calls = 0;
    std::uint32_t code_assistant_projection_calls = 0;
};

// The authority's load and its consumption count each answer a value or their own code.
Outcome<ExecutionStateProjection> get_execution_state(
    const StateInput& input, const Outcome<SuccessorAuthorityBudget>& authority,
    const std::function<Outcome<std::uint64_t>()>& consumed_calls,
    std::string_view budget_document = documents::code_assistant_budget_projection());

}  // namespace code_assistant
