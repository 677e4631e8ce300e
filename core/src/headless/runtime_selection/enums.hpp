// Runtime selection vocabularies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace headless::runtime_selection {

// The vocabularies here are X-macro lists: an entry pairs an enumerator with its JSON text, and
// the list is handed to JSON_ENUM just below it. The three texts of this one also occur in
// HeadlessRuntimeType of the registry, which has two more, AGENT_HANDOFF_RUNTIME and
// DETERMINISTIC_EXECUTION_RUNTIME. Code that maps a registry type to a runtime class therefore has
// to decide what to do with those two.
#define HEADLESS_RUNTIME_SELECTION_RUNTIME_CLASS_VARIANTS(X) \
    X(AiModelRuntime, "AI_MODEL_RUNTIME") \
    X(RetrievalKnowledgeRuntime, "RETRIEVAL_KNOWLEDGE_RUNTIME") \
    X(AgentExecutionRuntime, "AGENT_EXECUTION_RUNTIME")
// The same text can occur in more than one vocabulary: ORGANIZATION_POLICY is both a selection
// scope and a binding source, and RELEASED is both a selection state here and a binding state of a
// runtime pin. A text therefore has a meaning only together with the member it was read from.
JSON_ENUM(RuntimeClass, HEADLESS_RUNTIME_SELECTION_RUNTIME_CLASS_VARIANTS)

#define HEADLESS_RUNTIME_SELECTION_RUNTIME_SELECTION_MODE_VARIANTS(X) \
    X(Auto, "AUTO") \
    X(Prefer, "PREFER") \
    X(Pin, "PIN")
JSON_ENUM(RuntimeSelectionMode, HEADLESS_RUNTIME_SELECTION_RUNTIME_SELECTION_MODE_VARIANTS)

#define HEADLESS_RUNTIME_SELECTION_FALLBACK_POLICY_VARIANTS(X) \
    X(AuthorizedEligible, "AUTHORIZED_ELIGIBLE") \
    X(Deny, "DENY")
JSON_ENUM(FallbackPolicy, HEADLESS_RUNTIME_SELECTION_FALLBACK_POLICY_VARIANTS)

#define HEADLESS_RUNTIME_SELECTION_SELECTION_SCOPE_VARIANTS(X) \
    X(ThisWork, "THIS_WORK") \
    X(WorkspaceDefault, "WORKSPACE_DEFAULT") \
    X(TemplateDefault, "TEMPLATE_DEFAULT") \
    X(UserDefault, "USER_DEFAULT") \
    X(OrganizationPolicy, "ORGANIZATION_POLICY")
JSON_ENUM(SelectionScope, HEADLESS_RUNTIME_SELECTION_SELECTION_SCOPE_VARIANTS)

#define HEADLESS_RUNTIME_SELECTION_BINDING_SOURCE_VARIANTS(X) \
    X(AutoSelection, "AUTO_SELECTION") \
    X(UserPreference, "USER_PREFERENCE") \
    X(UserPin, "USER_PIN") \
    X(TemplateConstraint, "TEMPLATE_CONSTRAINT") \
    X(OrganizationPolicy, "ORGANIZATION_POLICY") \
    X(RecoveryRebind, "RECOVERY_REBIND")
JSON_ENUM(BindingSource, HEADLESS_RUNTIME_SELECTION_BINDING_SOURCE_VARIANTS)

#define HEADLESS_RUNTIME_SELECTION_CANDIDATE_FRESHNESS_VARIANTS(X) \
    X(Current, "CURRENT") \
    X(Stale, "STALE") \
    X(Unknown, "UNKNOWN")
JSON_ENUM(CandidateFreshness, HEADLESS_RUNTIME_SELECTION_CANDIDATE_FRESHNESS_VARIANTS)

#define HEADLESS_RUNTIME_SELECTION_RUNTIME_SELECTION_STATE_VARIANTS(X) \
    X(Requested, "REQUESTED") \
    X(EligibilityCheck, "ELIGIBILITY_CHECK") \
    X(Eligible, "ELIGIBLE") \
    X(Binding, "BINDING") \
    X(Bound, "BOUND") \
    X(BoundWithFallback, "BOUND_WITH_FALLBACK") \
    X(PinnedButUnavailable, "PINNED_BUT_UNAVAILABLE") \
    X(PolicyConflict, "POLICY_CONFLICT") \
    X(CapabilityMismatch, "CAPABILITY_MISMATCH") \
    X(StaleReference, "STALE_REFERENCE") \
    X(AuthorityRequired, "AUTHORITY_REQUIRED") \
    X(NoEligibleRuntime, "NO_ELIGIBLE_RUNTIME") \
    X(BindingFailed, "BINDING_FAILED") \
    X(Released, "RELEASED")
JSON_ENUM(RuntimeSelectionState, HEADLESS_RUNTIME_SELECTION_RUNTIME_SELECTION_STATE_VARIANTS)

}  // namespace headless::runtime_selection
