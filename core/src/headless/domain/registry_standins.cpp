/*
 * Turns domain errors into readable text and instantiates the JSON definitions for the pack and
 * execution-intelligence enumerations. The error text comes from a table indexed by the numeric
 * error kind, so the table and the enumeration in the header must stay in step. The enumerations
 * take their values from the list macros of that header, so a value is added there and not here.
 */
#include "headless/domain/registry_standins.hpp"

#include <array>
#include <string_view>

namespace headless::domain {

// Joins the label for the kind and the detail: registry("no index") gives "registry failure: no
// index". An empty detail still leaves the colon and space at the end.
std::string ControlPlaneError::to_string() const {
    // Position is the key: Integrity has value 5 and so picks "integrity failure". A kind inserted
    // in the middle of the enumeration needs its label at the same position, and the array size
    // must grow with it.
    static constexpr std::array<std::string_view, 19> labels = {
        "invalid request",
        "unknown runtime",
        "unknown work",
        "unknown execution",
        "invalid transition",
        "integrity failure",
        "CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED",
        "I/O failure",
        "registry failure",
        "protocol failure",
        "security failure",
        "runtime failure",
        "operator invalid argument",
        "operator Work not found",
        "operator authorization denied",
        "operator status unavailable",
        "operator query failure",
        "product asset failure",
        "evidence failure",
    };
    // The index is not range-checked, so kind must be one of the declared enumerators; a number
    // cast from elsewhere could read past the table.
    std::string out(labels[static_cast<std::size_t>(kind)]);
    out += ": ";
    out += detail;
    return out;
}

// Each list macro passed here is the one given to JSON_ENUM in the header, so declaration and
// definition work from a single set of names and texts.
JSON_ENUM_DEF(PackSourceClass, PACK_SOURCE_CLASS)
JSON_ENUM_DEF(PackDependencyKind, PACK_DEPENDENCY_KIND)
JSON_ENUM_DEF(PackInstructionOperation, PACK_INSTRUCTION_OPERATION)
JSON_ENUM_DEF(PackFailurePolicy, PACK_FAILURE_POLICY)
JSON_ENUM_DEF(ExecutionIntelligenceObjectType, EXECUTION_INTELLIGENCE_OBJECT_TYPE)
JSON_ENUM_DEF(ExecutionIntelligenceEffect, EXECUTION_INTELLIGENCE_EFFECT)
JSON_ENUM_DEF(ExecutionIntelligenceEligibility, EXECUTION_INTELLIGENCE_ELIGIBILITY)

}  // namespace headless::domain
