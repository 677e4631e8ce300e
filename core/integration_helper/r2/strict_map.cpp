/*
 * Turns a repeated key met while reading text into a reader failure.
 */
#include "integration_helper/r2/strict_map.hpp"

#include "json/reader.hpp"

namespace integration_helper::r2::detail {

bool refuse_repeated_key(json::Reader& r) { return r.fail_custom("duplicate map key"); }

}  // namespace integration_helper::r2::detail
