// The editor bundle's distribution records describe the shipped files: every
// digest matches, the three manifests list the same paths, and the notice
// carries the upstream licence the page tests install.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "code_assistant/support.hpp"
#include "json/record.hpp"

namespace {

namespace fs = std::filesystem;
using code_assistant::read_file_bytes;
using code_assistant::sha256_hex;

// Asset paths in the manifests are relative to this folder, so the test joins each listed path to
// it before reading the file.
const fs::path WEB = fs::path(VANDR_SOURCE_DIR) / "desktop/frontend";

// An unreadable file is parsed as the text null, so the failure is reported under the manifest's
// name instead of by reading an empty result. Text that does not parse gives a default value.
json::Value manifest(const char* name) {
    auto text = read_file_bytes(WEB / "distribution" / name);
    EXPECT_TRUE(text.has_value()) << name;
    auto v = json::parse(text.value_or("null"));
    EXPECT_TRUE(v.has_value()) << name;
    return v ? *v : json::Value();
}

// A manifest may list an asset as a bare string or as an object with a path; both forms come out
// as plain paths in manifest order, so lists of either form can be compared.
std::vector<std::string> paths_of(const json::Value& assets) {
    std::vector<std::string> out;
    for (const auto& a : assets.as_array()) out.push_back(a.is_string() ? a.as_string() : a.get("path")->as_string());
    return out;
}

TEST(EditorDistribution, ManifestsDescribeTheShippedFiles) {
    const auto provenance = manifest("asset-provenance-manifest.json");
    const auto notice = manifest("third_party_notice_manifest.json");
    const auto rights = manifest("public_distribution_rights_manifest.json");
    const auto& assets = provenance.get("assets")->as_array();
    // The bundle's size is pinned here and again in the notice's asset_count, so adding or
    // dropping a vendor file means changing both numbers as well as the manifests.
    ASSERT_EQ(assets.size(), 19u);
    const std::string entry = provenance.get("local_history")->get("entry_commit")->as_string();
    EXPECT_EQ(entry.size(), 40u);
    std::size_t shipped = 0;
    // A directory adds 0 and a regular file adds 1. The loop below reads the listed paths; this
    // count catches a file on disk that no manifest entry mentions.
    for (const auto& e : fs::recursive_directory_iterator(WEB / "vendor/codemirror")) shipped += e.is_regular_file();
    EXPECT_EQ(shipped, assets.size()) << "every shipped file is listed";
    for (const auto& a : assets) {
        const std::string path = a.get("path")->as_string();
        auto bytes = read_file_bytes(WEB / path);
        ASSERT_TRUE(bytes.has_value()) << path;
        // The digest covers the raw bytes, so even a changed line ending in a vendor file fails
        // until the manifests are made again.
        EXPECT_EQ(a.get("sha256")->as_string(), sha256_hex(*bytes)) << path << ": run tools/editor-distribution/make-manifests.mjs";
        EXPECT_EQ(a.get("repository_entry_commit")->as_string(), entry);
        EXPECT_EQ(a.get("modification_status")->as_string(), "MODIFIED_AND_PRODUCT_ADAPTED");
    }
    auto paths = paths_of(*provenance.get("assets"));
    // The vector comparisons below are sensitive to order, so the other two manifests must follow
    // the same sorted order.
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    EXPECT_EQ(paths_of(*notice.get("assets")), paths);
    EXPECT_EQ(paths_of(*rights.get("assets")), paths);
    // The rights manifest must repeat the asset records in full, digests and status included,
    // while the notice is held only to the same paths.
    EXPECT_EQ(*rights.get("assets"), *provenance.get("assets"));
    EXPECT_EQ(notice.get("asset_count")->as_uint(), 19u);
    for (const char* counter : {"missing_notice", "unauthorized_redistribution", "unknown_count", "unresolved_rights"})
        EXPECT_EQ(rights.get(counter)->as_uint(), 0u) << counter;

    auto text = read_file_bytes(WEB / "THIRD_PARTY_NOTICES");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(notice.get("notice_sha256")->as_string(), sha256_hex(*text));
    EXPECT_NE(text->find("This product includes modified and product-adapted portions derived from CodeMirror 5."),
              std::string::npos);
    auto license = read_file_bytes(WEB / "tests/node_modules/codemirror/LICENSE");
    ASSERT_TRUE(license.has_value()) << "run scripts/setup.sh: it installs the upstream package";
    EXPECT_EQ(provenance.get("upstream")->get("license_sha256")->as_string(), sha256_hex(*license));
    // Trailing line feeds are cut before the search, so the notice may space the licence
    // differently at its end: for "MIT\n\n" the last other character is at 2, and 3 characters are
    // kept. The digest above still covers the whole file.
    EXPECT_NE(text->find(license->substr(0, license->find_last_not_of('\n') + 1)), std::string::npos);
}

}  // namespace
