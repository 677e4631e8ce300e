// A user-approved portable runtime binding: its identity, and its creation
// from a person's explicit selection of one discovered candidate.
#pragma once

#include <expected>
#include <string>

#include "portable_runtime/contracts.hpp"
#include "portable_runtime/records.hpp"

namespace portable_runtime {

// "binding:" and the first 20 hexadecimal digits of the SHA-256 of the compact
// array of the binding's resolved choices, or "PORTABLE_RUNTIME_SERIALIZATION_FAILED".
// Session, capabilities, adapter version, states and times stay out, so a
// re-approved binding keeps its id.
std::expected<std::string, std::string> portable_binding_identity(const UserApprovedBindingRecord& binding);

// Every reference resolved; refuses wherever it would have to choose for the person.
std::expected<UserApprovedBindingRecord, std::string> create_portable_binding(const RuntimeDefinition& definition,
                                                                             const AdapterManifest& adapter,
                                                                             const EnvironmentDiscoveryResult& discovery,
                                                                             BindingSelection selection,
                                                                             const std::string& now);

}  // namespace portable_runtime
