// The detection answers that pair one record with the boundary descriptor.
#include <gtest/gtest.h>

#include "ai_detect_v2/commands.hpp"

namespace {

TEST(DetectionAnswers, ContractAnswerHoldsTheRegistryThenTheBoundary) {
    auto answer = ai_detect_v2::ai_detect_v2_contract();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->rfind("{\"registry\":{\"schema\":", 0), 0u) << answer->substr(0, 80);
    std::string tail = ",\"boundary\":" + ai_detect_v2::ai_detect_v2_command_authority() + "}";
    ASSERT_GE(answer->size(), tail.size());
    EXPECT_EQ(answer->substr(answer->size() - tail.size()), tail);
    auto value = json::parse(*answer);
    ASSERT_TRUE(value);
    const json::Value* registry = value->get("registry");
    ASSERT_TRUE(registry && registry->is_object());
    EXPECT_TRUE(registry->get("policy") && registry->get("probe_descriptors"));
}

TEST(DetectionAnswers, BindRefusesAnUnconfirmedSelectionWithItsCode) {
    ai_detect_v2::AiDetectV2BindingRequest request;
    request.selection.confirmed_by_user = false;
    auto answer = ai_detect_v2::ai_detect_v2_bind(request);
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().empty());
    EXPECT_EQ(answer.error().find('{'), std::string::npos) << answer.error();
}

}  // namespace
