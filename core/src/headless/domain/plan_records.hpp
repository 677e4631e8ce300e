// The runtime-neutral execution plan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/reuse_records.hpp"
#include "headless/domain/work_enums.hpp"

namespace headless::domain {

// One flat value that brings together the work, the pack revision, the chosen runtime and the
// semantic reading under which the work runs. It owns all its strings and vectors, so a copy is
// independent of its source. No member function computes or checks the digests; whoever fills the
// plan sets them.
struct RuntimeNeutralExecutionPlan {
    std::string schema_version;
    std::string work_id;
    std::string binding_correlation_id;
    std::string enterprise_scope;
    std::string pack_id;
    std::string pack_revision;
    std::string pack_payload_digest;
    RevisionedExecutionIntelligenceRef pattern_ref;
    RevisionedExecutionIntelligenceRef method_ref;
    RevisionedExecutionIntelligenceRef capsule_ref;
    std::string runtime_id;
    std::string runtime_binding_id;
    std::vector<std::string> input_refs;
    // The braces value-initialize the enum, so a plan built in code starts with a determinate
    // value even before it is filled.
    SemanticPolarity semantic_polarity{};
    std::vector<SemanticConstraint> semantic_constraints;
    std::string intent_digest;
    std::vector<PackInstruction> instructions;
    std::vector<PackCapabilityRequirement> capability_requirements;
    PackOutputContract output_contract;
    std::vector<std::string> validation_expectations;
    std::string execution_plan_digest;
    // Empty means the plan has no user pack bound to it. That differs from a present binding whose
    // strings are empty, so test has_value() and not the text.
    std::optional<UserPackExecutionBinding> user_pack_binding;
};
JSON_RECORD(RuntimeNeutralExecutionPlan);

}  // namespace headless::domain
