// Minimal local declarations of the domain error and of the domain
// enumerations that the registry records hold. The work-state domain model
// owns these types; when it lands, this file is replaced by its headers.
#pragma once

#include <cstdint>
#include <string>

#include "json/error.hpp"
#include "json/record.hpp"

namespace headless::domain {

// Numbered from 0 without gaps, because ControlPlaneError::to_string uses the value as an index
// into its label table. Reordering or inserting an entry changes which label is printed unless the
// table is changed in the same way.
enum class ControlPlaneErrorKind : std::uint8_t {
    // Has value 0 and is also the default kind of a ControlPlaneError that is built without
    // arguments.
    InvalidRequest,
    UnknownRuntime,
    UnknownWork,
    UnknownExecution,
    InvalidTransition,
    Integrity,
    // Its label is an upper-case code and not a phrase like the others, so text that compares or
    // searches error messages must expect that form.
    CanonicalCommitRetainedReportProjectionFailed,
    Io,
    Registry,
    Protocol,
    Security,
    Runtime,
    OperatorInvalidArgument,
    OperatorWorkNotFound,
    OperatorAuthorizationDenied,
    OperatorStatusUnavailable,
    OperatorQueryFailure,
    ProductAsset,
    // The last value, 18, matches the last of the 19 labels. A kind appended after it needs a
    // twentieth label and a larger array.
    Evidence,
};

// A plain value made of a category and free text. It stays an aggregate, which lets the factories
// below build it with a braced list; that also fixes the member order as kind first, then detail.
// Kinds without a factory are set by writing the braces directly.
struct ControlPlaneError {
    ControlPlaneErrorKind kind = ControlPlaneErrorKind::InvalidRequest;
    // Holds only the specific text. The label is added by to_string, so repeating the category
    // here would print it twice.
    std::string detail;

    // The factories take the string by value and move it into the result, so a caller passing a
    // temporary avoids a copy of the text.
    static ControlPlaneError registry(std::string d) { return {ControlPlaneErrorKind::Registry, std::move(d)}; }
    static ControlPlaneError integrity(std::string d) { return {ControlPlaneErrorKind::Integrity, std::move(d)}; }
    static ControlPlaneError security(std::string d) { return {ControlPlaneErrorKind::Security, std::move(d)}; }
    // Also the target of from_json, so a malformed JSON document and a protocol error raised
    // directly share one kind and differ only in their detail.
    static ControlPlaneError protocol(std::string d) { return {ControlPlaneErrorKind::Protocol, std::move(d)}; }
    static ControlPlaneError unknown_runtime(std::string d) {
        return {ControlPlaneErrorKind::UnknownRuntime, std::move(d)};
    }
    // A JSON failure becomes a protocol failure carrying the reader's text.
    static ControlPlaneError from_json(const json::Error& e) { return protocol(e.to_string()); }

    // "label: detail".
    std::string to_string() const;

    // Compares kind and detail, so two errors of the same kind with different wording are unequal.
    // Code that cares only about the category should compare kind.
    friend bool operator==(const ControlPlaneError&, const ControlPlaneError&) = default;
};

// Each X entry pairs an enumerator with its text. The list is kept as a macro so that the header
// and the source file can both expand it; a value added here reaches both. Unknown is an ordinary
// listed value with its own text, not the absence of one.
#define PACK_SOURCE_CLASS(X) X(Official, "OFFICIAL") X(Customer, "CUSTOMER") X(ThirdParty, "THIRD_PARTY") X(Unknown, "UNKNOWN")
// Gives the type its name and its list. The type name and list macro must match the JSON_ENUM_DEF
// line in the source file.
JSON_ENUM(PackSourceClass, PACK_SOURCE_CLASS)

#define PACK_DEPENDENCY_KIND(X) \
    X(Requires, "REQUIRES") X(Baseline, "BASELINE") X(Optional, "OPTIONAL") X(Conflicts, "CONFLICTS") X(Provides, "PROVIDES")
JSON_ENUM(PackDependencyKind, PACK_DEPENDENCY_KIND)

#define PACK_INSTRUCTION_OPERATION(X)                                                                  \
    X(AssertReviewedInputs, "ASSERT_REVIEWED_INPUTS") X(AssembleAuditLineage, "ASSEMBLE_AUDIT_LINEAGE") \
    X(EmitStructuredResult, "EMIT_STRUCTURED_RESULT") X(ApplyDistilledReuse, "APPLY_DISTILLED_REUSE")
JSON_ENUM(PackInstructionOperation, PACK_INSTRUCTION_OPERATION)

#define PACK_FAILURE_POLICY(X) X(FailClosed, "FAIL_CLOSED") X(ReviewRequired, "REVIEW_REQUIRED")
JSON_ENUM(PackFailurePolicy, PACK_FAILURE_POLICY)

#define EXECUTION_INTELLIGENCE_OBJECT_TYPE(X)                                       \
    X(Pattern, "PATTERN") X(Method, "METHOD") X(Pack, "PACK") X(Capsule, "CAPSULE") \
    X(Index, "INDEX") X(RepositoryIntelligence, "REPOSITORY_INTELLIGENCE") X(ReusableKnowledge, "REUSABLE_KNOWLEDGE")
JSON_ENUM(ExecutionIntelligenceObjectType, EXECUTION_INTELLIGENCE_OBJECT_TYPE)

#define EXECUTION_INTELLIGENCE_EFFECT(X)                                                             \
    X(ResolutionConstraint, "RESOLUTION_CONSTRAINT") X(ExecutionProcedure, "EXECUTION_PROCEDURE")     \
    X(ReusableExecutionKnowledge, "REUSABLE_EXECUTION_KNOWLEDGE") X(BoundedContext, "BOUNDED_CONTEXT") \
    X(DiscoveryQuery, "DISCOVERY_QUERY") X(RepositoryScope, "REPOSITORY_SCOPE")
JSON_ENUM(ExecutionIntelligenceEffect, EXECUTION_INTELLIGENCE_EFFECT)

#define EXECUTION_INTELLIGENCE_ELIGIBILITY(X) \
    X(Eligible, "ELIGIBLE") X(Ineligible, "INELIGIBLE") X(ReviewRequired, "REVIEW_REQUIRED") X(Unknown, "UNKNOWN")
JSON_ENUM(ExecutionIntelligenceEligibility, EXECUTION_INTELLIGENCE_ELIGIBILITY)

}  // namespace headless::domain
