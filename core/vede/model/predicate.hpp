// The predicate of an observed architecture fact: identity, a named attribute,
// or a relation of a fixed kind.
#pragma once

#include <string>
#include <variant>

#include "json/record.hpp"

namespace vede::model {

#define VEDE_RELATION_KIND(X)                                                                      \
    X(Contains, "CONTAINS") X(DependsOn, "DEPENDS_ON") X(Declares, "DECLARES")                     \
    X(Implements, "IMPLEMENTS") X(Observes, "OBSERVES") X(Invokes, "INVOKES")                      \
    X(ConnectsTo, "CONNECTS_TO") X(ReadsFrom, "READS_FROM") X(WritesTo, "WRITES_TO")               \
    X(Governs, "GOVERNS") X(AuthorizedBy, "AUTHORIZED_BY") X(EvidencedBy, "EVIDENCED_BY")          \
    X(BoundTo, "BOUND_TO") X(RunsOn, "RUNS_ON") X(Produces, "PRODUCES") X(Consumes, "CONSUMES")
JSON_ENUM(RelationKind, VEDE_RELATION_KIND)

// IDENTITY (no content), ATTRIBUTE (the attribute's name), RELATION (its kind).
struct Predicate {
    std::variant<std::monostate, std::string, RelationKind> value;
    friend bool operator==(const Predicate&, const Predicate&) = default;
    // By kind (IDENTITY, ATTRIBUTE, RELATION), then name or relation kind.
    friend auto operator<=>(const Predicate&, const Predicate&) = default;
    // The canonical token authority domains are matched against.
    std::string token() const;
};
JSON_TAGGED(Predicate);

}  // namespace vede::model
