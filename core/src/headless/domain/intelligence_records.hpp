// Execution-intelligence bindings, compositions and consumption.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "headless/domain/pack_records.hpp"
#include "headless/domain/work_enums.hpp"

namespace headless::domain {

// Identifies an asset by type, id and revision, and adds the digest, source registry and
// eligibility. The runtime form of an asset drops those last details, so they must be examined
// while this form is at hand.
struct ExecutionIntelligenceAssetRef {
    ExecutionIntelligenceObjectType object_type{};
    std::string canonical_id;
    std::string revision;
    std::string content_digest;
    std::string source_registry;
    std::string source_registry_revision;
    ExecutionIntelligenceEligibility eligibility{};
    std::string context_relation;
};
JSON_RECORD(ExecutionIntelligenceAssetRef);

// Groups the assets chosen for one intent type under a correlation id. The list may hold assets of
// differing eligibility; the binding does not filter them.
struct ExecutionIntelligenceBinding {
    std::string schema_version;
    CanonicalIntentType intent_type{};
    std::string enterprise_scope;
    std::string binding_correlation_id;
    std::vector<ExecutionIntelligenceAssetRef> assets;
};
JSON_RECORD(ExecutionIntelligenceBinding);

// The reduced form of an asset shared by the composition and the consumption: the first three
// members match ExecutionIntelligenceAssetRef, and effect is new here.
struct RuntimeExecutionIntelligenceAsset {
    ExecutionIntelligenceObjectType object_type{};
    std::string canonical_id;
    std::string revision;
    ExecutionIntelligenceEffect effect{};
};
JSON_RECORD(RuntimeExecutionIntelligenceAsset);

// Has the same correlation id member as the binding and adds the runtime and its request digest.
// Nothing here checks that the assets come from that binding.
struct ExecutionIntelligenceRuntimeComposition {
    std::string schema_version;
    std::string binding_correlation_id;
    std::string runtime_id;
    std::string runtime_request_digest;
    std::vector<RuntimeExecutionIntelligenceAsset> assets;
};
JSON_RECORD(ExecutionIntelligenceRuntimeComposition);

// Reports back with the same asset type the composition uses, so the two lists can be compared
// element by element. With assets A and B composed and only A in consumed_assets, B is the one
// that was not reported.
struct ExecutionIntelligenceConsumption {
    std::string schema_version;
    std::string binding_correlation_id;
    std::string runtime_request_digest;
    ExecutionIntelligenceConsumptionStatus status{};
    std::vector<RuntimeExecutionIntelligenceAsset> consumed_assets;
};
JSON_RECORD(ExecutionIntelligenceConsumption);

// Gathers the references for one work item into a single flat record. Pattern, method, pack and
// capsule are held by value and so exist in each record, though their text may be empty; index and
// repository intelligence can be none.
struct ExecutionIntelligenceConsumptionRecord {
    std::string schema_version;
    std::string work_id;
    std::string runtime_id;
    std::string runtime_binding_revision;
    std::string execution_plan_digest;
    std::string runtime_request_digest;
    RevisionedExecutionIntelligenceRef pattern_ref;
    RevisionedExecutionIntelligenceRef method_ref;
    RevisionedExecutionIntelligenceRef pack_ref;
    // Held beside pack_ref because a reference carries just an id and a revision, with no digest.
    std::string pack_payload_digest;
    RevisionedExecutionIntelligenceRef capsule_ref;
    std::optional<RevisionedExecutionIntelligenceRef> index_ref;
    std::optional<RevisionedExecutionIntelligenceRef> repo_intelligence_ref;
    std::string consumer_classification;
    std::string consumer_event_id;
    std::string consumed_at;
    std::optional<std::string> user_pack_origin;
    std::optional<std::string> distillation_id;
};
JSON_RECORD(ExecutionIntelligenceConsumptionRecord);

}  // namespace headless::domain
