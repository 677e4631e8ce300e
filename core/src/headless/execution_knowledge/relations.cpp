/*
 * Selects from or derives text lists and relationships in one forward pass each, keeping input
 * order and duplicates. Results are copies, so they outlive the arguments. Containment and capsule
 * selections share one pair shape and can be compared directly, where order counts.
 */
#include "headless/execution_knowledge/relations.hpp"

namespace headless::execution_knowledge {

std::vector<std::pair<std::string, std::string>> containment_relationships(
    const std::vector<std::string>& dependencies) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& reference : dependencies) {
        // The prefix stays in the reference: "pack:x" gives ("CAPSULE_CONTAINS_PACK", "pack:x").
        // Anything else, such as "packs:x", is skipped without an error.
        if (reference.starts_with("pattern:")) {
            out.emplace_back("CAPSULE_CONTAINS_PATTERN", reference);
        } else if (reference.starts_with("method:")) {
            out.emplace_back("CAPSULE_CONTAINS_METHOD", reference);
        } else if (reference.starts_with("pack:")) {
            out.emplace_back("CAPSULE_CONTAINS_PACK", reference);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> capsule_relationships(
    const std::vector<ExecutionKnowledgeRelationship>& relationships) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : relationships) {
        if (r.relation_type.starts_with("CAPSULE_")) out.emplace_back(r.relation_type, r.target_id);
    }
    return out;
}

std::vector<std::string> asset_dependency_targets(const std::vector<ExecutionKnowledgeRelationship>& relationships) {
    std::vector<std::string> out;
    for (const auto& r : relationships) {
        if (r.relation_type == "ASSET_DEPENDS_ON") out.push_back(r.target_id);
    }
    return out;
}

std::vector<std::string> texts_other_than(const std::vector<std::string>& texts, const std::string& text) {
    std::vector<std::string> out;
    for (const auto& t : texts) {
        // Drops every equal text, not just the first: {a, b, a} without a leaves {b}.
        if (t != text) out.push_back(t);
    }
    return out;
}

}  // namespace headless::execution_knowledge
