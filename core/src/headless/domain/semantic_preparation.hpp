// The request for a semantic interpretation of a raw request, before any
// work is submitted ("intent.semantic.prepare").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "headless/domain/input_records.hpp"
#include "headless/domain/pack_records.hpp"
#include "headless/domain/reuse_records.hpp"
#include "headless/runtime_selection/records.hpp"
#include "json/record.hpp"

namespace headless::domain {

struct SemanticPreparationRequest {
    std::string raw_request;
    std::string actor_id;
    std::optional<std::string> workspace_id;
    std::optional<std::uint64_t> workspace_revision;
    std::vector<CanonicalInputMaterial> input_materials;
    std::optional<runtime_selection::RuntimeSelectionConstraint> runtime_selection;
    std::optional<PackDomainSelection> pack_domain_selection;
    std::optional<UserPackSelection> user_pack_selection;
};
JSON_RECORD(SemanticPreparationRequest);

}  // namespace headless::domain
