// Records the main window's pages hand to the control-plane commands, and
// the intent record those commands send.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "headless/domain/executor_records.hpp"
#include "headless/domain/input_records.hpp"
#include "headless/domain/intelligence_records.hpp"
#include "headless/domain/pack_records.hpp"
#include "headless/domain/reuse_records.hpp"
#include "headless/domain/semantic_intent.hpp"
#include "headless/public_projection/records.hpp"
#include "headless/runtime_selection/records.hpp"
#include "headless/service/invocation/records.hpp"
#include "json/record.hpp"
#include "source_review_bridge/bridge.hpp"

namespace desktop::app {

// The sixteen members sent with "intent.submit"; its two paths are written
// by the path writer, so one that is not UTF-8 is never sent. A request
// without its text writes null there, as the intent record holds it.
struct IntentSubmission {
    headless::domain::IntentSource source{};
    std::optional<std::string> raw_request;
    std::optional<std::string> normalized_summary;
    std::string runtime_id;
    std::string actor_id;
    std::filesystem::path working_directory;
    std::vector<headless::domain::RequestedCapability> requested_capabilities;
    headless::domain::ExecutionMode execution_mode{};
    std::optional<std::filesystem::path> managed_executable_path;
    std::optional<std::string> managed_executable_digest;
    std::optional<headless::domain::ExecutorBinding> executor_binding;
    std::optional<headless::runtime_selection::RuntimeSelectionConstraint> runtime_selection;
    std::optional<headless::domain::CanonicalSemanticIntentCandidate> semantic_intent;
    std::optional<headless::domain::ExecutionIntelligenceBinding> execution_intelligence;
    std::vector<headless::domain::CanonicalInputMaterial> input_materials;
    std::optional<headless::domain::UserPackSelection> user_pack_selection;
};
JSON_RECORD(IntentSubmission);

struct ComposerIntentRequest {
    std::string raw_request;
    std::string actor_id;
    std::vector<headless::domain::RequestedCapability> requested_capabilities;
    std::optional<headless::runtime_selection::RuntimeSelectionConstraint> runtime_selection;
    std::optional<public_projection::PublicRuntimeSelectionRequest> public_runtime_selection;
    std::optional<headless::domain::CanonicalSemanticIntentCandidate> semantic_intent;
    std::optional<headless::domain::ExecutionIntelligenceBinding> execution_intelligence;
    std::optional<headless::domain::UserPackSelection> user_pack_selection;
    std::vector<headless::domain::CanonicalInputMaterial> input_materials;
};
JSON_RECORD(ComposerIntentRequest);

struct ComposerSemanticPreparationRequest {
    std::string raw_request;
    std::string actor_id;
    std::string workspace_id;
    std::uint64_t workspace_revision = 0;
    std::optional<headless::runtime_selection::RuntimeSelectionConstraint> runtime_selection;
    std::optional<public_projection::PublicRuntimeSelectionRequest> public_runtime_selection;
    std::vector<headless::domain::CanonicalInputMaterial> input_materials;
    std::optional<headless::domain::PackDomainSelection> pack_domain_selection;
    std::optional<headless::domain::UserPackSelection> user_pack_selection;
};
JSON_RECORD(ComposerSemanticPreparationRequest);

struct LocalComposerRequest {
    std::string raw_intent;
    std::string operation_id;
    std::vector<headless::domain::RequestedCapability> requested_capabilities;
    std::string idempotency_key;
};
JSON_RECORD(LocalComposerRequest);

// The source review plan request is the bridge's, shared with the pack builder.
using vandr_source_review_bridge::SourceReviewPlanRequest;

}  // namespace desktop::app
