// Retrieval readiness is claimed only on all six component proofs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rag/component_states.hpp"

namespace {

using rag::RagProofState;
using P = RagProofState;

// Feeds lists of proof states to the projection and reads back six component states, an overall
// state and a claim ceiling. The lists differ in which of the six proofs they hold and in whether
// a block or a readiness claim is added, which shows how these rank against each other.
std::vector<std::string> states(const rag::RagComponentProjectionSet& s) {
    std::vector<std::string> out;
    for (const auto& c : s.components) out.push_back(c.state);
    return out;
}

TEST(RagComponentStates, Projections) {
    auto none = rag::project_rag_component_states({});
    ASSERT_TRUE(none);
    EXPECT_EQ(states(*none), std::vector<std::string>(6, "NOT_PROVEN"));
    EXPECT_EQ(none->overall_state, "NOT_PROVEN");
    EXPECT_EQ(none->claim_ceiling, "CONTRACT_VISIBLE_COMPONENT_PROOF_NOT_ESTABLISHED");
    EXPECT_EQ(none->components[3].component_id, "RETRIEVAL");

    // All six proofs are here in reverse order, with repeats and a block added. Order and repeats
    // do not matter, and complete proof outweighs the block.
    const std::vector<P> all = {P::CitationProven, P::GroundingProven, P::RetrievalProven, P::IndexReady,
                                P::EmbeddingReady, P::ModelReady,      P::CitationProven,  P::ModelReady,
                                P::BlockedWithCause};
    auto ready = rag::project_rag_component_states(all);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->overall_state, "RAG_READY");
    EXPECT_EQ(ready->claim_ceiling, "CONTROLLED_RAG_COMPONENTS_PROVEN");
    EXPECT_EQ(states(*ready), std::vector<std::string>(6, "PROVEN"));

    // The citation proof is missing, so the block now decides the overall state, and component 5
    // stays unproven.
    const std::vector<P> five_blocked = {P::ModelReady, P::EmbeddingReady, P::IndexReady, P::RetrievalProven,
                                         P::GroundingProven, P::BlockedWithCause};
    auto blocked = rag::project_rag_component_states(five_blocked);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->overall_state, "BLOCKED_WITH_CAUSE");
    EXPECT_EQ(blocked->components[5].state, "NOT_PROVEN");

    // The same five proofs with a readiness claim in place of the block: the claim does not stand
    // in for the sixth proof and makes the whole projection fail.
    const std::vector<P> five_ready = {P::ModelReady, P::EmbeddingReady, P::IndexReady, P::RetrievalProven,
                                       P::GroundingProven, P::RagReady};
    auto refused = rag::project_rag_component_states(five_ready);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "RAG_READY_WITHOUT_COMPONENT_PROOF: RAG_READY cannot be projected without every required component proof");
}

}  // namespace
