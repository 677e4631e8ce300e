// State of an asset in the pack asset store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace tresmill {

// The header and the source file both expand this list, so names and texts stay in step. Only
// Available satisfies require_asset_available; a state added here is not consumable unless that
// check changes.
#define TRESMILL_ASSET_STATE_VARIANTS(X) \
    X(Candidate, "CANDIDATE") \
    X(Staged, "STAGED") \
    X(Validated, "VALIDATED") \
    X(Eligible, "ELIGIBLE") \
    X(Registered, "REGISTERED") \
    X(Available, "AVAILABLE") \
    X(Archived, "ARCHIVED") \
    X(Quarantined, "QUARANTINED") \
    X(Retired, "RETIRED") \
    X(PayloadDeleted, "PAYLOAD_DELETED") \
    X(Failed, "FAILED")
JSON_ENUM(AssetState, TRESMILL_ASSET_STATE_VARIANTS)

}  // namespace tresmill
