// The editor bundle's distribution manifests are records of fact: written in
// their fixed form (keys in order, two-blank indentation) and naming the
// commits of this repository that really brought the bundle in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "code_assistant/support.hpp"
#include "json/record.hpp"
#include "platform/process/runner.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path SOURCE = VANDR_SOURCE_DIR;
const fs::path WEB = SOURCE / "desktop/frontend";
constexpr const char* MANIFESTS[] = {"asset-provenance-manifest.json", "third_party_notice_manifest.json",
                                     "public_distribution_rights_manifest.json"};

std::string git(const std::vector<std::string>& args) {
    platform::process::RunRequest req;
    req.program = *platform::process::find_program("git");
    req.args = {"-C", SOURCE.string()};
    req.args.insert(req.args.end(), args.begin(), args.end());
    req.environment = platform::process::fixed_environment();
    auto r = platform::process::run(req);
    if (!r || !r->succeeded()) return "";
    return r->out.substr(0, r->out.find_last_not_of('\n') + 1);
}

}  // namespace

TEST(DistributionManifests, WrittenWithSortedKeysAndTwoBlankIndentation) {
    for (const char* name : MANIFESTS) {
        auto text = code_assistant::read_file_bytes(WEB / "distribution" / name);
        ASSERT_TRUE(text) << name;
        auto value = json::parse(*text);
        ASSERT_TRUE(value) << name;
        // Objects keep their members in ascending key order, so the pretty
        // form of the parsed manifest is the manifest when it was well written.
        EXPECT_EQ(*text, value->to_pretty("  ") + "\n") << name;
    }
}

TEST(DistributionManifests, CommitsAreTheOnesThatBroughtTheBundleIn) {
    if (!fs::exists(SOURCE / ".git") || !platform::process::find_program("git"))
        GTEST_SKIP() << "not a git checkout";
    auto text = code_assistant::read_file_bytes(WEB / "distribution/asset-provenance-manifest.json");
    ASSERT_TRUE(text);
    auto provenance = json::parse(*text);
    ASSERT_TRUE(provenance);
    const auto* history = provenance->get("local_history");
    ASSERT_NE(history, nullptr);
    const std::string entry = history->get("entry_commit")->as_string();
    // A shallow clone may lack the history; only a commit we can see is judged.
    if (git({"rev-parse", "--verify", entry + "^{commit}"}).empty())
        GTEST_SKIP() << "history of " << entry << " is not in this clone";
    for (const auto& asset : provenance->get("assets")->as_array()) {
        const std::string path = "desktop/frontend/" + asset.get("path")->as_string();
        const std::string added = git({"log", "--diff-filter=A", "--format=%H", "--", path});
        EXPECT_EQ(added.substr(added.find_last_of('\n') + 1), entry) << path;
    }
    EXPECT_EQ(history->get("baseline_commit")->as_string(), git({"rev-parse", entry + "^"}));
}
