// A package root named through a link is refused, however the path is spelt:
// a trailing "/" or "/." would have the system follow the link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_support.hpp"

namespace {

using namespace sdk_test;

// Checks that verify-offline-dependencies and verify-distribution both refuse a package root
// reached through a symbolic link. Each test links to a good package, tries every spelling of the
// link and expects the root echoed exactly as it was given. The same package is then verified by
// its real path with a trailing slash, which shows that the link caused the refusal, not the
// package or the slash.
const std::vector<std::string> kSpellings = {"", "/", "//", "/.", "/./"};

TEST(LinkRoots, OfflineDependencyPackageThroughALink) {
    TempDir dir;
    fs::create_directory_symlink(VANDR_OFFLINE_RUST_PACKAGE, dir / "link");
    for (const auto& tail : kSpellings) {
        // Joined as text, because the path operator / takes "/." for an absolute path and would
        // drop the link in front of it.
        const std::string root = (dir / "link").string() + tail;
        SCOPED_TRACE(root);
        auto r = engine({"verify-offline-dependencies", "DEBIAN_13_AMD64", root});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, denial_saying("OFFLINE_RUST_DISTRIBUTION_DENIED",
                                       root + " is not a folder (a link to one is not followed either)"));
    }
    // The package itself, named with a trailing "/", still verifies.
    const std::string package = std::string(VANDR_OFFLINE_RUST_PACKAGE) + "/";
    EXPECT_EQ(engine({"verify-offline-dependencies", "DEBIAN_13_AMD64", package}).code, 0);
}

TEST(LinkRoots, ReleasePackageThroughALink) {
    if (fs::file_size(kEngine) > 104'857'600) GTEST_SKIP() << "this build's engine is larger than a package file may be";
    TempDir dir;
    auto made = run("/usr/bin/python3", {(fs::path(VANDR_SOURCE_DIR) / "scripts/sdk-release-package.py").string(),
                                         "assemble", (dir / "pkg").string(), kEngine.string(), "DEBIAN_13_AMD64"});
    ASSERT_EQ(made.code, 0) << made.err;
    fs::create_directory_symlink(dir / "pkg", dir / "link");
    for (const auto& tail : kSpellings) {
        const std::string root = (dir / "link").string() + tail;
        SCOPED_TRACE(root);
        auto r = engine({"verify-distribution", "DEBIAN_13_AMD64", root});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, denial_saying("DISTRIBUTION_DENIED",
                                       root + " is not a folder (a link to one is not followed either)"));
    }
    // A path keeps its trailing slash in string(), so the engine does receive "pkg/" here.
    EXPECT_EQ(engine({"verify-distribution", "DEBIAN_13_AMD64", (dir / "pkg/").string()}).code, 0);
}

}  // namespace
