/*
 * Expands the header's kind list into the definitions for ProjectionKind.
 */
#include "vede/r1/projection_kind.hpp"

namespace vede::r1 {

JSON_ENUM_DEF(ProjectionKind, VEDE_R1_PROJECTION_KIND)

}  // namespace vede::r1
