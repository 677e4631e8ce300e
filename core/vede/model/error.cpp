#include "vede/model/error.hpp"

#include <string_view>

#include "headless/util/util.hpp"

namespace vede::model {

JSON_ENUM_DEF(VedeErrorCode, VEDE_ERROR_CODE)
JSON_ENUM_DEF(EntityKind, VEDE_ENTITY_KIND)

std::string canonical_digest_of_text(std::string_view compact) { return headless::util::sha256_prefixed(compact); }

}  // namespace vede::model
