// A source revision named by component, head and tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace recovery_trust_primitive {

struct RecoverySourceRevision {
    std::string component;
    std::string head;
    std::string tree;
    // Sets of revisions are ordered member by member.
    friend auto operator<=>(const RecoverySourceRevision&, const RecoverySourceRevision&) = default;
};
JSON_RECORD(RecoverySourceRevision);

}  // namespace recovery_trust_primitive
