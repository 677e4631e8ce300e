// Pack, composition and execution-intelligence vocabularies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace headless::domain {

// One list feeds both the enumerators and their JSON text, so the two cannot drift apart: X(Pack,
// "PACK") pairs the enumerator Pack with the text PACK. The text is spelled out because it is not
// always the name in capitals, as RepositoryIntelligence and REPOSITORY_INTELLIGENCE show. Each
// line but the last must end in a backslash with nothing after it, or the macro stops there. A
// line comment inside the list would swallow the entries that follow, since lines are joined
// before comments are removed. Changing a text changes what stored JSON must contain.
#define HEADLESS_DOMAIN_EXECUTION_INTELLIGENCE_OBJECT_TYPE_VARIANTS(X) \
    X(Pattern, "PATTERN") \
    X(Method, "METHOD") \
    X(Pack, "PACK") \
    X(Capsule, "CAPSULE") \
    X(Index, "INDEX") \
    X(RepositoryIntelligence, "REPOSITORY_INTELLIGENCE") \
    X(ReusableKnowledge, "REUSABLE_KNOWLEDGE")
// Passes the list macro by name, so JSON_ENUM can expand it with whatever X it needs. The lists
// below follow the same pattern. Several enumerators, such as Blocked, Bound and Unknown, recur in
// different lists; they can share this namespace only because the enums are scoped, so code writes
// PackSourceClass::Unknown in full. Texts recur as well: REVIEW_REQUIRED belongs to an
// eligibility, a failure policy and a reuse eligibility, so the text alone does not tell which
// enum it came from. Records initialise these enums with empty braces, which gives the value zero,
// not a separate unset state.
JSON_ENUM(ExecutionIntelligenceObjectType, HEADLESS_DOMAIN_EXECUTION_INTELLIGENCE_OBJECT_TYPE_VARIANTS)

#define HEADLESS_DOMAIN_EXECUTION_INTELLIGENCE_EFFECT_VARIANTS(X) \
    X(ResolutionConstraint, "RESOLUTION_CONSTRAINT") \
    X(ExecutionProcedure, "EXECUTION_PROCEDURE") \
    X(ReusableExecutionKnowledge, "REUSABLE_EXECUTION_KNOWLEDGE") \
    X(BoundedContext, "BOUNDED_CONTEXT") \
    X(DiscoveryQuery, "DISCOVERY_QUERY") \
    X(RepositoryScope, "REPOSITORY_SCOPE")
JSON_ENUM(ExecutionIntelligenceEffect, HEADLESS_DOMAIN_EXECUTION_INTELLIGENCE_EFFECT_VARIANTS)

#define HEADLESS_DOMAIN_PORTABILITY_CLASS_VARIANTS(X) \
    X(Portable, "PORTABLE") \
    X(WorkspaceBound, "WORKSPACE_BOUND") \
    X(RepositoryBound, "REPOSITORY_BOUND") \
    X(EnterpriseBound, "ENTERPRISE_BOUND") \
    X(EnvironmentBound, "ENVIRONMENT_BOUND") \
    X(RuntimeBound, "RUNTIME_BOUND") \
    X(NonPortable, "NON_PORTABLE")
JSON_ENUM(PortabilityClass, HEADLESS_DOMAIN_PORTABILITY_CLASS_VARIANTS)

#define HEADLESS_DOMAIN_PACK_SOURCE_CLASS_VARIANTS(X) \
    X(Official, "OFFICIAL") \
    X(Customer, "CUSTOMER") \
    X(ThirdParty, "THIRD_PARTY") \
    X(Unknown, "UNKNOWN")
JSON_ENUM(PackSourceClass, HEADLESS_DOMAIN_PACK_SOURCE_CLASS_VARIANTS)

#define HEADLESS_DOMAIN_PACK_DEPENDENCY_KIND_VARIANTS(X) \
    X(Requires, "REQUIRES") \
    X(Baseline, "BASELINE") \
    X(Optional, "OPTIONAL") \
    X(Conflicts, "CONFLICTS") \
    X(Provides, "PROVIDES")
JSON_ENUM(PackDependencyKind, HEADLESS_DOMAIN_PACK_DEPENDENCY_KIND_VARIANTS)

#define HEADLESS_DOMAIN_PACK_INSTRUCTION_OPERATION_VARIANTS(X) \
    X(AssertReviewedInputs, "ASSERT_REVIEWED_INPUTS") \
    X(AssembleAuditLineage, "ASSEMBLE_AUDIT_LINEAGE") \
    X(EmitStructuredResult, "EMIT_STRUCTURED_RESULT") \
    X(ApplyDistilledReuse, "APPLY_DISTILLED_REUSE")
JSON_ENUM(PackInstructionOperation, HEADLESS_DOMAIN_PACK_INSTRUCTION_OPERATION_VARIANTS)

#define HEADLESS_DOMAIN_PACK_DOMAIN_RESOLUTION_STATUS_VARIANTS(X) \
    X(Unresolved, "UNRESOLVED") \
    X(Recommended, "RECOMMENDED") \
    X(NoEligiblePack, "NO_ELIGIBLE_PACK") \
    X(Blocked, "BLOCKED")
JSON_ENUM(PackDomainResolutionStatus, HEADLESS_DOMAIN_PACK_DOMAIN_RESOLUTION_STATUS_VARIANTS)

#define HEADLESS_DOMAIN_EFFECTIVE_COMPONENT_STATE_VARIANTS(X) \
    X(Linked, "LINKED") \
    X(Resolved, "RESOLVED") \
    X(Bound, "BOUND") \
    X(Executed, "EXECUTED")
JSON_ENUM(EffectiveComponentState, HEADLESS_DOMAIN_EFFECTIVE_COMPONENT_STATE_VARIANTS)

#define HEADLESS_DOMAIN_EXECUTION_INTELLIGENCE_ELIGIBILITY_VARIANTS(X) \
    X(Eligible, "ELIGIBLE") \
    X(Ineligible, "INELIGIBLE") \
    X(ReviewRequired, "REVIEW_REQUIRED") \
    X(Unknown, "UNKNOWN")
JSON_ENUM(ExecutionIntelligenceEligibility, HEADLESS_DOMAIN_EXECUTION_INTELLIGENCE_ELIGIBILITY_VARIANTS)

#define HEADLESS_DOMAIN_EFFECTIVE_COMPOSITION_STATUS_VARIANTS(X) \
    X(Resolved, "RESOLVED") \
    X(Bound, "BOUND") \
    X(Blocked, "BLOCKED")
JSON_ENUM(EffectiveCompositionStatus, HEADLESS_DOMAIN_EFFECTIVE_COMPOSITION_STATUS_VARIANTS)

#define HEADLESS_DOMAIN_EXECUTION_INTELLIGENCE_CONSUMPTION_STATUS_VARIANTS(X) \
    X(Consumed, "CONSUMED") \
    X(Degraded, "DEGRADED") \
    X(Blocked, "BLOCKED")
JSON_ENUM(ExecutionIntelligenceConsumptionStatus, HEADLESS_DOMAIN_EXECUTION_INTELLIGENCE_CONSUMPTION_STATUS_VARIANTS)

#define HEADLESS_DOMAIN_PACK_DOMAIN_SELECTION_MODE_VARIANTS(X) \
    X(Auto, "AUTO") \
    X(Requested, "REQUESTED")
JSON_ENUM(PackDomainSelectionMode, HEADLESS_DOMAIN_PACK_DOMAIN_SELECTION_MODE_VARIANTS)

#define HEADLESS_DOMAIN_PACK_FAILURE_POLICY_VARIANTS(X) \
    X(FailClosed, "FAIL_CLOSED") \
    X(ReviewRequired, "REVIEW_REQUIRED")
JSON_ENUM(PackFailurePolicy, HEADLESS_DOMAIN_PACK_FAILURE_POLICY_VARIANTS)

#define HEADLESS_DOMAIN_PACK_RUNTIME_ROLE_VARIANTS(X) \
    X(Main, "MAIN") \
    X(Supporting, "SUPPORTING") \
    X(Baseline, "BASELINE")
JSON_ENUM(PackRuntimeRole, HEADLESS_DOMAIN_PACK_RUNTIME_ROLE_VARIANTS)

#define HEADLESS_DOMAIN_REUSE_ELIGIBILITY_VARIANTS(X) \
    X(Eligible, "ELIGIBLE") \
    X(Ineligible, "INELIGIBLE") \
    X(ReviewRequired, "REVIEW_REQUIRED")
JSON_ENUM(ReuseEligibility, HEADLESS_DOMAIN_REUSE_ELIGIBILITY_VARIANTS)

#define HEADLESS_DOMAIN_REUSE_SELECTION_MODE_VARIANTS(X) \
    X(Auto, "AUTO") \
    X(Prefer, "PREFER") \
    X(Pin, "PIN")
JSON_ENUM(ReuseSelectionMode, HEADLESS_DOMAIN_REUSE_SELECTION_MODE_VARIANTS)

}  // namespace headless::domain
