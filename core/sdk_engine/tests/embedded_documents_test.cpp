// The documents compiled into the engine, as their readers and hashers see them.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sdk_engine::embedded {
std::string_view distribution_policy();
}

namespace {

// Where each top-level member of a two-space indented object begins.
std::size_t member_at(std::string_view text, std::string_view name) {
    return text.find("\n  \"" + std::string(name) + "\": ");
}

TEST(EmbeddedDocuments, DistributionPolicyMembersStandInTheirFixedOrder) {
    const std::string_view text = sdk_engine::embedded::distribution_policy();
    const std::vector<std::string_view> order{"schema",       "canonical_owner",      "classification",
                                              "default_action", "common_paths",       "platform_executables",
                                              "release_authority", "legal_payload_sha256"};
    std::size_t last = 0;
    for (auto name : order) {
        const std::size_t at = member_at(text, name);
        ASSERT_NE(at, std::string_view::npos) << name;
        EXPECT_GT(at, last) << name << " stands before a member it follows";
        last = at;
    }
    EXPECT_TRUE(text.ends_with("}\n"));
}

}  // namespace
