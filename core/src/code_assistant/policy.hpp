// The policy gate in front of every request: the six governance documents
// must parse and carry exactly the values this build fixes; then the request's
// capability and authority level are decided.
#pragma once

#include <string>
#include <string_view>

#include "code_assistant/documents.hpp"
#include "code_assistant/records.hpp"
#include "code_assistant/support.hpp"

namespace code_assistant {

struct PolicyDecision {
    CapabilityProfile profile;
    ProviderBinding binding;
};

Outcome<PolicyDecision> run_policy_gate(std::string_view capability, const GovernanceDocuments& docs = {});
Outcome<void> check_authority(const CapabilityProfile& profile, const CodeAssistantRequest& request);
Outcome<ContextResolverProfile> load_context_resolver_profile(std::string_view document =
                                                                  documents::context_resolver_registry());
std::string unsupported_capability();

}  // namespace code_assistant
