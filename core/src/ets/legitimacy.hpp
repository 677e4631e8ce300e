// Legitimacy of an asset as established through the evidence ledger.
#pragma once

#include "json/record.hpp"

namespace ets {

#define ETS_LEGITIMACY_STATUS(X) X(Verified, "VERIFIED") X(Denied, "DENIED") X(Unknown, "UNKNOWN")
JSON_ENUM(EtsLegitimacyStatus, ETS_LEGITIMACY_STATUS)

}  // namespace ets
