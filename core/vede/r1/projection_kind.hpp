// The projection an architecture snapshot can be mapped to.
#pragma once

#include "json/record.hpp"

namespace vede::r1 {

#define VEDE_R1_PROJECTION_KIND(X) X(Snapshot, "SNAPSHOT") X(Authority, "AUTHORITY") X(Drift, "DRIFT")
JSON_ENUM(ProjectionKind, VEDE_R1_PROJECTION_KIND)

}  // namespace vede::r1
