// The failure value of every architecture-projection operation and the kinds
// of entity a fact can name.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "headless/util/record_digest.hpp"
#include "json/record.hpp"

namespace vede::model {

#define VEDE_ERROR_CODE(X)                                                                          \
    X(InvalidObservation, "INVALID_OBSERVATION") X(InvalidProvenance, "INVALID_PROVENANCE")         \
    X(UnresolvedIdentity, "UNRESOLVED_IDENTITY") X(ReconciliationConflict, "RECONCILIATION_CONFLICT") \
    X(StaleRevision, "STALE_REVISION") X(UnsupportedPlatformFact, "UNSUPPORTED_PLATFORM_FACT")        \
    X(InvalidEvidenceReference, "INVALID_EVIDENCE_REFERENCE") X(ProjectionFailure, "PROJECTION_FAILURE")
JSON_ENUM(VedeErrorCode, VEDE_ERROR_CODE)

struct VedeError {
    std::string message;
    VedeErrorCode code = VedeErrorCode::ProjectionFailure;
    friend bool operator==(const VedeError&, const VedeError&) = default;
};

template <class T>
using VedeResult = std::expected<T, VedeError>;

inline VedeError provenance_error(std::string message) {
    return {std::move(message), VedeErrorCode::InvalidProvenance};
}
inline VedeError projection_failure(std::string message) {
    return {std::move(message), VedeErrorCode::ProjectionFailure};
}

// A refusal of what a file holds, said of that file: the message's own first
// words (up to its first ": ", or all of it) stay first, where a caller reads
// them, and the file comes right after ("snapshot digest mismatch:
// edited.json: its `snapshot_id` is ...").
VedeError in_file(std::string_view file, VedeError e);
template <class T>
VedeResult<T> in_file(std::string_view file, VedeResult<T> r) {
    if (!r) return std::unexpected(in_file(file, std::move(r.error())));
    return r;
}

#define VEDE_ENTITY_KIND(X)                                                                         \
    X(System, "SYSTEM") X(Subsystem, "SUBSYSTEM") X(Service, "SERVICE") X(Process, "PROCESS")        \
    X(Runtime, "RUNTIME") X(Application, "APPLICATION") X(Module, "MODULE") X(Component, "COMPONENT") \
    X(Interface, "INTERFACE") X(Endpoint, "ENDPOINT") X(DataStore, "DATA_STORE") X(Contract, "CONTRACT") \
    X(RegistryEntry, "REGISTRY_ENTRY") X(EvidenceSource, "EVIDENCE_SOURCE")                          \
    X(ExternalProvider, "EXTERNAL_PROVIDER") X(PlatformResource, "PLATFORM_RESOURCE")                 \
    X(ExecutionIdentity, "EXECUTION_IDENTITY") X(AccessBoundary, "ACCESS_BOUNDARY")
JSON_ENUM(EntityKind, VEDE_ENTITY_KIND)

// "sha256:" and the 64 lower-case hex digits of the SHA-256 of a value's
// canonical compact JSON text.
std::string canonical_digest_of_text(std::string_view compact);

// The same of a value, its text hashed as it is written; the named members
// are written blank (json::blank), as a copy with them cleared would be.
template <class T>
VedeResult<std::string> canonical_digest(const T& value, std::initializer_list<json::Blank> blanked = {}) {
    auto hex = headless::util::record_digest_hex(value, blanked);
    if (!hex) return std::unexpected(projection_failure("canonical serialization failed: " + hex.error().to_string()));
    return "sha256:" + std::move(*hex);
}

}  // namespace vede::model
