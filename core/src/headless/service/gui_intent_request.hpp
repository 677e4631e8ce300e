// The desktop application's intent with its runtime already named; the
// service reads it from the payload of "intent.submit", whose other members
// (source, working directory, execution mode) it does not take from the caller.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "headless/domain/executor_records.hpp"
#include "headless/domain/input_records.hpp"
#include "headless/domain/intelligence_records.hpp"
#include "headless/domain/reuse_records.hpp"
#include "headless/domain/semantic_intent.hpp"
#include "headless/runtime_selection/records.hpp"
#include "json/record.hpp"

struct GuiIntentRequest {
    std::string raw_request;
    std::string runtime_id;
    std::string actor_id;
    std::vector<headless::domain::RequestedCapability> requested_capabilities;
    std::optional<headless::domain::ExecutorBinding> executor_binding;
    std::optional<headless::runtime_selection::RuntimeSelectionConstraint> runtime_selection;
    std::optional<headless::domain::CanonicalSemanticIntentCandidate> semantic_intent;
    std::optional<headless::domain::ExecutionIntelligenceBinding> execution_intelligence;
    std::optional<headless::domain::UserPackSelection> user_pack_selection;
    std::vector<headless::domain::CanonicalInputMaterial> input_materials;
};
JSON_RECORD(GuiIntentRequest);
