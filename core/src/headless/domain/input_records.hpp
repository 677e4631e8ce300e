// Input materials and evidence provenance.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/work_enums.hpp"

namespace headless::domain {

// Describes a material without holding its bytes. Length and hash are stored as given, so whoever
// loads the content has to check it against both.
struct CanonicalInputMaterial {
    std::string input_id;
    std::string bundle_id;
    std::string display_name;
    std::string media_type;
    std::uint64_t byte_length = {};
    std::string sha256;
    std::string source_reference;
    // Review state and availability are separate enums, and the type allows any pairing; a
    // reviewed material may still be unavailable.
    InputMaterialReviewState review_state{};
    InputMaterialAvailability availability{};
    std::string reviewed_by;
    std::string reviewed_at;
    std::optional<std::string> staging_receipt_ref;
};
JSON_RECORD(CanonicalInputMaterial);

struct EvidenceProvenance {
    std::string producer_identity;
    std::string execution_id;
    std::string validator_identity;
    std::string source_revision;
    std::string artifact_lineage_digest;
};
JSON_RECORD(EvidenceProvenance);

// Binds two request digests to the materials they go with. The vector keeps its order and permits
// duplicates and an empty list, so any rule on those has to be applied by the user of the record.
struct LocalSourceReviewRequestBinding {
    std::string schema_version;
    std::string pack_request_digest;
    std::string provider_request_digest;
    std::vector<CanonicalInputMaterial> inputs;
};
JSON_RECORD(LocalSourceReviewRequestBinding);

}  // namespace headless::domain
