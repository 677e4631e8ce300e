// Small selections over execution-knowledge relationships that the catalog,
// registry and store checks share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "headless/execution_knowledge/catalog.hpp"

namespace headless::execution_knowledge {

// (relationship kind, reference) for every "pattern:", "method:" or "pack:" reference, in order.
std::vector<std::pair<std::string, std::string>> containment_relationships(const std::vector<std::string>& dependencies);

// (relation_type, target_id) of every relationship whose type begins with "CAPSULE_".
std::vector<std::pair<std::string, std::string>> capsule_relationships(
    const std::vector<ExecutionKnowledgeRelationship>& relationships);

// target_id of every relationship whose type is exactly "ASSET_DEPENDS_ON".
std::vector<std::string> asset_dependency_targets(const std::vector<ExecutionKnowledgeRelationship>& relationships);

// Copies of the texts that differ from `text`, in order.
std::vector<std::string> texts_other_than(const std::vector<std::string>& texts, const std::string& text);

}  // namespace headless::execution_knowledge
