// Kinds of registered headless runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace headless::registry {

// One list feeds both JSON_ENUM here and JSON_ENUM_DEF in the source file, so an enumerator and
// its JSON text are added or changed together. Changing a text also changes what stored JSON must
// contain.
#define HEADLESS_REGISTRY_HEADLESS_RUNTIME_TYPE_VARIANTS(X) \
    X(AiModelRuntime, "AI_MODEL_RUNTIME") \
    X(RetrievalKnowledgeRuntime, "RETRIEVAL_KNOWLEDGE_RUNTIME") \
    X(AgentExecutionRuntime, "AGENT_EXECUTION_RUNTIME") \
    X(AgentHandoffRuntime, "AGENT_HANDOFF_RUNTIME") \
    X(DeterministicExecutionRuntime, "DETERMINISTIC_EXECUTION_RUNTIME")
JSON_ENUM(HeadlessRuntimeType, HEADLESS_REGISTRY_HEADLESS_RUNTIME_TYPE_VARIANTS)

}  // namespace headless::registry
