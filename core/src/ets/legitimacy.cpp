/*
 * Generates the out-of-line JSON conversion code for the legitimacy status enum.
 */
#include "ets/legitimacy.hpp"

namespace ets {

JSON_ENUM_DEF(EtsLegitimacyStatus, ETS_LEGITIMACY_STATUS)

}  // namespace ets
