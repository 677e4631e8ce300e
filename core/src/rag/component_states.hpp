// How far the product may claim controlled retrieval is ready: each of the six
// components is proven only by its own proof, and readiness as a whole never
// without all six.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace rag {

#define RAG_PROOF_STATE_VARIANTS(X)              \
    X(ModelReady, "MODEL_READY")                 \
    X(EmbeddingReady, "EMBEDDING_READY")         \
    X(IndexReady, "INDEX_READY")                 \
    X(RetrievalProven, "RETRIEVAL_PROVEN")       \
    X(GroundingProven, "GROUNDING_PROVEN")       \
    X(CitationProven, "CITATION_PROVEN")         \
    X(RagReady, "RAG_READY")                     \
    X(InsufficientEvidence, "INSUFFICIENT_EVIDENCE") \
    X(BlockedWithCause, "BLOCKED_WITH_CAUSE")
JSON_ENUM(RagProofState, RAG_PROOF_STATE_VARIANTS)

struct RagComponentProjection {
    std::string component_id;
    RagProofState proof_state{};
    std::string state;
};
JSON_RECORD(RagComponentProjection);

struct RagComponentProjectionSet {
    std::vector<RagComponentProjection> components;
    std::string overall_state;
    std::string claim_ceiling;
    std::string canonical_semantic_owner;
};
JSON_RECORD(RagComponentProjectionSet);

struct RagContractError {
    std::string code;
    std::string message;
    // "<code>: <message>"
    std::string to_string() const { return code + ": " + message; }
};

std::expected<RagComponentProjectionSet, RagContractError> project_rag_component_states(
    std::span<const RagProofState> proofs);

}  // namespace rag
