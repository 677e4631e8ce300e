// Whether a returned result may enter the system as the result of one
// prepared execution: its own, free of secret material, complete, matching
// its digest, and never seen before.
#pragma once

#include <expected>
#include <string>

#include "json/value.hpp"
#include "portable_runtime/contracts.hpp"

namespace portable_runtime {

// Credential-looking keys or texts anywhere in the value.
bool contains_secret_material(const json::Value& value);

// SHA-256 of the result's compact form, members in ascending key order.
std::string normalized_result_digest(const json::Value& normalized_result);

// The registry changes only on success.
std::expected<PortableImportedResult, std::string> import_portable_result(const PortableExecutionEnvelope& execution,
                                                                          const PortableResultEnvelope& result,
                                                                          ResultImportRegistry& registry);

}  // namespace portable_runtime
