// `verify-distribution` over release packages assembled from this build.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine_test_support.hpp"

namespace {

using namespace sdk_test;

void assemble(const fs::path& root, const fs::path& executable, const std::string& platform) {
    auto r = run("/usr/bin/python3", {(fs::path(VANDR_SOURCE_DIR) / "scripts/sdk-release-package.py").string(),
                                      "assemble", root.string(), executable.string(), platform});
    ASSERT_EQ(r.code, 0) << r.err;
}

TEST(Distribution, ThisBuildsPackageVerifies) {
    // A package file may hold at most 100 MiB; a sanitizer build's engine is larger.
    if (fs::file_size(kEngine) > 104'857'600) GTEST_SKIP() << "this build's engine is larger than a package file may be";
    TempDir dir;
    assemble(dir / "pkg", kEngine, "DEBIAN_13_AMD64");
    auto r = engine({"verify-distribution", "DEBIAN_13_AMD64", (dir / "pkg").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"profile_id\": \"SDK_ENGINE_STANDALONE_CANDIDATE_V1\""), std::string::npos);
    EXPECT_NE(r.out.find("\"bin/vandr-sdk-engine\": \""), std::string::npos);
    // README.md is not legal payload: a changed one passes with its new digest.
    write(dir / "pkg/README.md", "changed\n");
    auto again = engine({"verify-distribution", "DEBIAN_13_AMD64", (dir / "pkg").string()});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out, r.out);
    EXPECT_EQ(engine({"verify-distribution", "PLAN9_MIPS", (dir / "pkg").string()}).err, denial("DISTRIBUTION_DENIED"));
}

TEST(Distribution, RefusedPackages) {
    struct Case {
        std::string name;
        std::string platform;
        std::function<void(const fs::path&)> change;
    };
    auto licence = [](const fs::path& pkg) {
        for (const auto& e : fs::directory_iterator(pkg / "THIRD_PARTY_LICENSES")) return e.path();
        return fs::path{};
    };
    const std::vector<Case> cases{
        {"extra file", "DEBIAN_13_AMD64", [](const fs::path& p) { write(p / "docs/extra.md", "x"); }},
        {"missing file", "DEBIAN_13_AMD64", [](const fs::path& p) { fs::remove(p / "NOTICE.md"); }},
        {"extra directory", "DEBIAN_13_AMD64", [](const fs::path& p) { fs::create_directory(p / "lib"); }},
        {"link", "DEBIAN_13_AMD64",
         [](const fs::path& p) {
             fs::rename(p / "LICENSE.md", p / "docs/real.md");
             fs::create_symlink(p / "docs/real.md", p / "LICENSE.md");
         }},
        {"changed licence", "DEBIAN_13_AMD64", [&](const fs::path& p) { write(licence(p), "other terms\n"); }},
        {"no execute bit", "DEBIAN_13_AMD64",
         [](const fs::path& p) { fs::permissions(p / "bin/vandr-sdk-engine", fs::perms::owner_read); }},
        {"not a Mach-O", "MACOS_ARM64", [](const fs::path&) {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        assemble(dir / "pkg", kEngine, c.platform);
        c.change(dir / "pkg");
        EXPECT_EQ(engine({"verify-distribution", c.platform, (dir / "pkg").string()}).err, denial("DISTRIBUTION_DENIED"))
            << c.name;
    }
}

TEST(Distribution, WindowsNeedsNoExecuteBit) {
    TempDir dir;
    write(dir / "engine.exe", "MZ stand-in executable");
    assemble(dir / "pkg", dir / "engine.exe", "WINDOWS_AMD64");
    fs::permissions(dir / "pkg/bin/vandr-sdk-engine.exe", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(engine({"verify-distribution", "WINDOWS_AMD64", (dir / "pkg").string()}).code, 0);
}

}  // namespace
