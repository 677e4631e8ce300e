#include "tresmill/publication.hpp"

namespace tresmill {

JSON_ENUM_DEF(PublicationState, TRESMILL_PUBLICATION_STATE)
JSON_ENUM_DEF(VerificationStatus, TRESMILL_VERIFICATION_STATUS)

}  // namespace tresmill
