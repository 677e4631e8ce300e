// Publication and verification states of a governed pack asset.
#pragma once

#include "json/record.hpp"

namespace tresmill {

#define TRESMILL_PUBLICATION_STATE(X) X(Published, "PUBLISHED") X(Unpublished, "UNPUBLISHED")
JSON_ENUM(PublicationState, TRESMILL_PUBLICATION_STATE)

#define TRESMILL_VERIFICATION_STATUS(X) X(Verified, "VERIFIED") X(Denied, "DENIED") X(Unknown, "UNKNOWN")
JSON_ENUM(VerificationStatus, TRESMILL_VERIFICATION_STATUS)

}  // namespace tresmill
