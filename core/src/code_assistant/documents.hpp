// The code assistant's governance documents, compiled into the program and
// read again (and checked) at every use; nothing about them is configurable.
#pragma once

#include <string_view>

namespace code_assistant::documents {

std::string_view governance_policy();
std::string_view authority_policy();
std::string_view capability_registry();
std::string_view provider_binding_registry();
std::string_view provider_registry();
std::string_view context_resolver_registry();
std::string_view approved_replay_proposal_registry();
std::string_view code_assistant_budget_projection();
std::string_view language_profile_registry();
std::string_view command_allowlist();

}  // namespace code_assistant::documents

namespace code_assistant {

// The six documents of the policy gate. Tests hand in edited copies.
struct GovernanceDocuments {
    std::string_view governance_policy = documents::governance_policy();
    std::string_view authority_policy = documents::authority_policy();
    std::string_view capability_registry = documents::capability_registry();
    std::string_view provider_binding_registry = documents::provider_binding_registry();
    std::string_view provider_registry = documents::provider_registry();
    std::string_view context_resolver_registry = documents::context_resolver_registry();
};

// The approved work order the provider binding is tied to.
inline constexpr std::string_view APPROVED_WORK_ORDER_SHA256 =
    "de85819cb6db1b3867a7cc8d931516591972a761a376393dd7d379dae1c5d4db";

}  // namespace code_assistant
