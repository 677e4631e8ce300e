// The canonical semantic reading of an intent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/composition_records.hpp"
#include "headless/domain/work_enums.hpp"
#include "headless/runtime_selection/enums.hpp"

namespace headless::domain {

// Holds what was understood from an intent: its type, polarity and constraints, next to digests
// and the interpreter revision. Type and polarity are separate, so a prohibition keeps its intent
// type: DeleteAuditRecord with Prohibited still says what must not be done.
struct CanonicalSemanticIntentCandidate {
    std::string schema_version;
    CanonicalIntentType intent_type{};
    SemanticPolarity polarity{};
    std::vector<SemanticConstraint> constraints;
    SemanticLanguage source_language{};
    // Only a digest of the raw text is kept; the wording itself cannot be recovered from this
    // record.
    std::string raw_intent_digest;
    std::string semantic_fingerprint;
    std::string interpreter_revision;
    std::optional<std::string> workspace_id;
    // Empty and 0 are different states: empty means no revision was given, 0 is a revision number.
    std::optional<std::uint64_t> workspace_revision;
    std::optional<headless::runtime_selection::RuntimeSelectionMode> runtime_selection_mode;
    std::optional<PackDomainSelection> pack_domain_selection;
    std::optional<PackDomainResolution> pack_domain_resolution;
};
JSON_RECORD(CanonicalSemanticIntentCandidate);

}  // namespace headless::domain
