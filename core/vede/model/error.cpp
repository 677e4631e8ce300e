/*
 * Defines the error codes' and entity kinds' JSON forms, names files in errors and hashes text.
 */
#include "vede/model/error.hpp"

#include <string>
#include <string_view>

#include "headless/util/util.hpp"

namespace vede::model {

JSON_ENUM_DEF(VedeErrorCode, VEDE_ERROR_CODE)
JSON_ENUM_DEF(EntityKind, VEDE_ENTITY_KIND)

VedeError in_file(std::string_view file, VedeError e) {
    // "a: b" becomes "a: f.json: b"; without a separator, the file goes last.
    const std::size_t own = e.message.find(": ");
    if (own == std::string::npos) e.message += ": " + std::string(file);
    else e.message.insert(own + 2, std::string(file) + ": ");
    return e;
}

std::string canonical_digest_of_text(std::string_view compact) { return headless::util::sha256_prefixed(compact); }

}  // namespace vede::model
