// Installed release verification with an Ed25519 key made for the test.
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "release_fixture.hpp"

namespace {

using namespace sdk_test;
namespace rel = sdk_client_release;

TEST_F(Release, SignedReleaseVerifies) {
    sign(manifest_value().to_compact());
    auto r = verify();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->release_manifest_digest, "sha256:" + headless::util::sha256_hex(read(dir / "release.json")));
    EXPECT_EQ(r->source_commit, hex40('a'));
    EXPECT_EQ(r->executable_sha256, exe_digest);
    // The build's own values are empty here: nothing verifies without a configured key.
    EXPECT_FALSE(rel::verify_installed_release((dir / "release.json").string(), (dir / "envelope.json").string(),
                                               "DEBIAN_13_AMD64", rel::build_release_trust())
                     .has_value());
}

TEST_F(Release, RefusedReleases) {
    struct Case {
        std::string name;
        std::function<std::string(json::Value&)> manifest;
        std::function<void(rel::Envelope&)> tamper;
    };
    auto compact = [](json::Value& v) { return v.to_compact(); };
    const std::vector<Case> cases{
        {"trailing newline", [](json::Value& v) { return v.to_compact() + "\n"; }, {}},
        {"pretty", [](json::Value& v) { return v.to_pretty(); }, {}},
        {"fifth commit", [](json::Value& v) {
             v.as_object().find("source_commits")->as_object().insert_or_assign("extra", json::Value(hex40('a')));
             return v.to_compact();
         }, {}},
        {"upper-case commit", [](json::Value& v) {
             v.as_object().find("source_commits")->as_object().insert_or_assign("core", json::Value(hex40('A')));
             return v.to_compact();
         }, {}},
        {"file count", [](json::Value& v) {
             v.as_object().find("platforms")->as_object().find("MACOS_ARM64")->as_object().insert_or_assign(
                 "file_count", json::Value(128));
             return v.to_compact();
         }, {}},
        {"other executable", [](json::Value& v) {
             v.as_object().find("platforms")->as_object().find("DEBIAN_13_AMD64")->as_object().insert_or_assign(
                 "executable_sha256", json::Value(std::string(64, '0')));
             return v.to_compact();
         }, {}},
        {"signed_at changed", compact, [](rel::Envelope& e) { e.signed_at = "2026-12-16T10:00:01Z"; }},
        {"authority changed", compact,
         [](rel::Envelope& e) { e.operational_signing_authority_reference = "release-signing.operator-2"; }},
        {"month 13", compact, [](rel::Envelope& e) { e.signed_at = "2026-13-16T10:00:00Z"; }},
        {"unpadded signature", compact, [](rel::Envelope& e) {
             while (e.signature.ends_with("=")) e.signature.pop_back();
         }},
    };
    for (const auto& c : cases) {
        auto v = manifest_value();
        sign(c.manifest(v), c.tamper);
        EXPECT_EQ(verify(), std::unexpected(rel::NOT_TRUSTED)) << c.name;
    }
    // A relative path or a link in place of the manifest.
    sign(manifest_value().to_compact());
    EXPECT_FALSE(rel::verify_installed_release("release.json", (dir / "envelope.json").string(), "DEBIAN_13_AMD64", trust));
    fs::create_symlink(dir / "release.json", dir / "link.json");
    EXPECT_FALSE(rel::verify_installed_release((dir / "link.json").string(), (dir / "envelope.json").string(),
                                               "DEBIAN_13_AMD64", trust));
}

TEST(ReleaseText, TimestampsReferencesAndBase64) {
    EXPECT_TRUE(rel::is_utc_timestamp("2026-02-30T23:59:59Z"));
    for (auto bad : {"2026-13-01T00:00:00Z", "2026-01-01T24:00:00Z", "2026-01-01 00:00:00Z", "2026-01-01T00:00:00.1Z"})
        EXPECT_FALSE(rel::is_utc_timestamp(bad)) << bad;
    EXPECT_TRUE(rel::is_reference_text("quenvale-sdk-engine-macos-arm64-1.0", 160));
    EXPECT_FALSE(rel::is_reference_text("a/b", 160));
    EXPECT_FALSE(rel::is_reference_text(std::string(161, 'a'), 160));
    EXPECT_EQ(rel::decode_canonical_base64("YWI="), "ab");
    EXPECT_FALSE(rel::decode_canonical_base64("YWJ=").has_value());  // non-zero unused bits
    EXPECT_FALSE(rel::decode_canonical_base64("YWI").has_value());
}

}  // namespace
