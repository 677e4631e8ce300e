/*
 * Turns a list of proof states into a report on six components with an overall state and a claim
 * ceiling. Each component is looked up by its own proof, and the results are combined into one
 * flag that decides between full readiness, an error and a lesser state. The input's order and
 * repeats have no effect, and an empty list gives NOT_PROVEN throughout.
 */
#include "rag/component_states.hpp"

#include <algorithm>
#include <utility>

namespace rag {

JSON_ENUM_DEF(RagProofState, RAG_PROOF_STATE_VARIANTS)
JSON_RECORD_DEF(RagComponentProjection, json::Unknown::Refuse, JSON_F(component_id), JSON_F(proof_state), JSON_F(state));
JSON_RECORD_DEF(RagComponentProjectionSet, json::Unknown::Refuse, JSON_F(components), JSON_F(overall_state),
                JSON_F(claim_ceiling), JSON_F(canonical_semantic_owner));

std::expected<RagComponentProjectionSet, RagContractError> project_rag_component_states(
    std::span<const RagProofState> proofs) {
    static constexpr std::pair<const char*, RagProofState> COMPONENTS[] = {
        {"MODEL", RagProofState::ModelReady},         {"EMBEDDING", RagProofState::EmbeddingReady},
        {"INDEX", RagProofState::IndexReady},         {"RETRIEVAL", RagProofState::RetrievalProven},
        {"GROUNDING", RagProofState::GroundingProven}, {"CITATION", RagProofState::CitationProven}};
    auto has = [&](RagProofState s) { return std::find(proofs.begin(), proofs.end(), s) != proofs.end(); };
    RagComponentProjectionSet out;
    bool all = true;
    for (const auto& [id, proof] : COMPONENTS) {
        const bool proven = has(proof);
        all = all && proven;
        out.components.push_back({id, proof, proven ? "PROVEN" : "NOT_PROVEN"});
    }
    // The six proofs are sufficient by themselves: RagReady need not be in the input to reach this
    // state.
    if (all) {
        out.overall_state = "RAG_READY";
        out.claim_ceiling = "CONTROLLED_RAG_COMPONENTS_PROVEN";
    } else if (has(RagProofState::RagReady)) {
        // Claiming RagReady with, say, five of the six proofs is an error, not a lower state. It
        // is tested before BlockedWithCause, so the error wins when both are given.
        return std::unexpected(RagContractError{"RAG_READY_WITHOUT_COMPONENT_PROOF",
                                                "RAG_READY cannot be projected without every required component proof"});
    } else {
        out.overall_state = has(RagProofState::BlockedWithCause) ? "BLOCKED_WITH_CAUSE" : "NOT_PROVEN";
        out.claim_ceiling = "CONTRACT_VISIBLE_COMPONENT_PROOF_NOT_ESTABLISHED";
    }
    out.canonical_semantic_owner = "VANDR_ENGINE_RUST";
    return out;
}

}  // namespace rag
