// `verify-distribution` over release packages assembled from this build.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine_test_support.hpp"

namespace {

using namespace sdk_test;

// Lays release packages out with the Python assembler and runs the engine's verify-distribution
// over them, some as assembled and some after one change. Every package is built in a fresh
// TempDir, so no case sees what another did to its files. Refusals are compared as whole error
// text, the explaining line and the JSON denial together, so a reworded message fails here as
// well. The assertion in this helper ends only the helper: after a failed assembly the calling
// test goes on, with the failure recorded.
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
    // Only fragments are looked for, because digests in the output change with the engine. The
    // second one stops at the opening quote of the value, so it holds for whatever digest follows.
    EXPECT_NE(r.out.find("\"profile_id\": \"SDK_ENGINE_STANDALONE_CANDIDATE_V1\""), std::string::npos);
    EXPECT_NE(r.out.find("\"bin/vandr-sdk-engine\": \""), std::string::npos);
    // README.md is not legal payload: a changed one passes with its new digest.
    write(dir / "pkg/README.md", "changed\n");
    auto again = engine({"verify-distribution", "DEBIAN_13_AMD64", (dir / "pkg").string()});
    ASSERT_EQ(again.code, 0) << again.err;
    // Exit code 0 alone would not show that README.md was looked at; the output must change along
    // with the file.
    EXPECT_NE(again.out, r.out);
    // The package still verifies at this point, so the platform name alone brings the refusal. The
    // expected text also names the build's own platform, which ties this test to a DEBIAN_13_AMD64
    // build.
    EXPECT_EQ(engine({"verify-distribution", "PLAN9_MIPS", (dir / "pkg").string()}).err,
              denial_saying("DISTRIBUTION_DENIED",
                            "PLAN9_MIPS is not a platform of the release package; this build's is DEBIAN_13_AMD64"));
}

// A refused package is denied DISTRIBUTION_DENIED, after a line that says
// which check failed on what ("{pkg}" stands for the package's folder).
TEST(Distribution, RefusedPackages) {
    // Every package is laid out around this build's engine, which a sanitizer
    // build makes larger than a package file may be: each would be refused for that.
    if (fs::file_size(kEngine) > 104'857'600) GTEST_SKIP() << "this build's engine is larger than a package file may be";
    // The platform goes to the assembler and to the verifier alike. The change is made between the
    // two, and why is a template whose placeholder is filled in once the temporary folder is
    // known.
    struct Case {
        std::string name;
        std::string platform;
        std::function<void(const fs::path&)> change;
        std::string why;
    };
    // Takes whichever licence the folder lists first, as the check should hold for each of them.
    // An empty path comes back if the folder has no entries.
    auto licence = [](const fs::path& pkg) {
        for (const auto& e : fs::directory_iterator(pkg / "THIRD_PARTY_LICENSES")) return e.path();
        return fs::path{};
    };
    const std::string no_place = " (a link, a folder it does not hold, or another kind of file), or it could not be read";
    const std::string lays_out =
        "python3 scripts/sdk-release-package.py assemble NEW_FOLDER ENGINE PLATFORM lays one out around an engine";
    const std::vector<Case> cases{
        {"extra file", "DEBIAN_13_AMD64", [](const fs::path& p) { write(p / "docs/extra.md", "x"); },
         "{pkg}: docs/extra.md is not a file of the package: move it out of the folder, or lay the package out anew "
         "(" + lays_out + ")"},
        {"missing file", "DEBIAN_13_AMD64", [](const fs::path& p) { fs::remove(p / "NOTICE.md"); },
         "{pkg}: NOTICE.md is missing, so the folder is no whole package; " + lays_out},
        {"extra directory", "DEBIAN_13_AMD64", [](const fs::path& p) { fs::create_directory(p / "lib"); },
         "{pkg}: the package has no place for lib" + no_place},
        {"link", "DEBIAN_13_AMD64",
         [](const fs::path& p) {
             // The moved file stays inside the package, so the link has a real target. It is also
             // an extra file under docs, yet the expected message is about LICENSE.md: the link
             // has to be reported first.
             fs::rename(p / "LICENSE.md", p / "docs/real.md");
             fs::create_symlink(p / "docs/real.md", p / "LICENSE.md");
         },
         "{pkg}: the package has no place for LICENSE.md" + no_place},
        {"changed licence", "DEBIAN_13_AMD64", [&](const fs::path& p) { write(licence(p), "other terms\n"); },
         "{licence} is not the text the release ships: its SHA-256 differs from the one the engine holds for it"},
        {"no execute bit", "DEBIAN_13_AMD64",
         [](const fs::path& p) { fs::permissions(p / "bin/vandr-sdk-engine", fs::perms::owner_read); },
         "{pkg}/bin/vandr-sdk-engine may not be run: it has no execute permission"},
        {"not a Mach-O", "MACOS_ARM64", [](const fs::path&) {},
         "{pkg}/bin/vandr-sdk-engine is not an executable of MACOS_ARM64's format"},
        {"no folder there", "DEBIAN_13_AMD64", [](const fs::path& p) { fs::remove_all(p); },
         "{pkg}: No such file or directory: no release package there; python3 scripts/sdk-release-package.py "
         "assemble NEW_FOLDER ENGINE PLATFORM lays one out around an engine"},
        {"a file there", "DEBIAN_13_AMD64",
         [](const fs::path& p) {
             fs::remove_all(p);
             write(p, "x");
         },
         "{pkg} is not a folder (a link to one is not followed either)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path pkg = dir / "pkg";
        // The assembler must accept an engine of another platform's format, since the MACOS_ARM64
        // case changes nothing and leaves that refusal to the verifier.
        assemble(pkg, kEngine, c.platform);
        // Looked up before the change, because two cases delete the package folder and listing a
        // missing folder throws.
        const std::string licence_path = licence(pkg).string();
        c.change(pkg);
        std::string why = c.why;
        // The counts 5 and 9 are the lengths of "{pkg}" and "{licence}". With the package at
        // /tmp/t/pkg, "{pkg}/bin/vandr-sdk-engine may not be run" becomes
        // "/tmp/t/pkg/bin/vandr-sdk-engine may not be run". Only the first placeholder of each
        // kind is replaced, so a template may hold no more than one.
        if (auto at = why.find("{pkg}"); at != std::string::npos) why.replace(at, 5, pkg.string());
        if (auto at = why.find("{licence}"); at != std::string::npos) why.replace(at, 9, licence_path);
        EXPECT_EQ(engine({"verify-distribution", c.platform, pkg.string()}).err,
                  denial_saying("DISTRIBUTION_DENIED", why));
    }
}

// A '\' in a name reads as '/', so a name holding one may read as a path the
// package already has: that entry is one more than the package holds, file
// or folder, and is refused however the folder lists its entries.
TEST(Distribution, NamesThatReadAsAnotherPathAreRefused) {
    struct Case {
        std::string name;  // below the package; "{sources}" is the library source's folder there
        bool folder;
        std::string reads_as;
    };
    const std::vector<Case> cases{
        {"bin\\vandr-sdk-engine", false, "bin/vandr-sdk-engine"},
        {"docs\\SDK_ENGINE.en.md", false, "docs/SDK_ENGINE.en.md"},
        {"examples\\read-only-custom-api.json", false, "examples/read-only-custom-api.json"},
        {"{licence}", false, "{licence}"},
        {"{sources}", true, "{sources}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write(dir / "engine", "\x7F" "ELF stand-in executable");
        fs::permissions(dir / "engine", fs::perms::owner_all);
        const fs::path pkg = dir / "pkg";
        assemble(pkg, dir / "engine", "DEBIAN_13_AMD64");
        // The untouched package has to pass first; otherwise the refusal below could have a cause
        // other than the added entry.
        ASSERT_EQ(engine({"verify-distribution", "DEBIAN_13_AMD64", pkg.string()}).code, 0);
        std::string licence, sources;
        for (const auto& e : fs::directory_iterator(pkg / "THIRD_PARTY_LICENSES"))
            licence = "THIRD_PARTY_LICENSES/" + e.path().filename().string();
        for (const auto& e : fs::directory_iterator(pkg / "SOURCES")) sources = "SOURCES/" + e.path().filename().string();
        // Swaps a placeholder only when it is the whole text, and returns other names as they are.
        auto fill = [&](std::string text) {
            if (text == "{licence}") return licence;
            if (text == "{sources}") return sources;
            return text;
        };
        std::string name = fill(c.name), reads_as = fill(c.reads_as);
        // Turns a path into one single name: "SOURCES/x" becomes "SOURCES\x", an entry directly in
        // the package folder instead of one inside SOURCES. Names already written with '\' do not
        // change.
        std::replace(name.begin(), name.end(), '/', '\\');
        if (c.folder)
            fs::create_directory(pkg / name);
        else
            write(pkg / name, "a file the release does not ship\n");
        EXPECT_EQ(engine({"verify-distribution", "DEBIAN_13_AMD64", pkg.string()}).err,
                  denial_saying("DISTRIBUTION_DENIED",
                                pkg.string() + ": " + reads_as + " is there twice, as a '\\' in a name reads as '/': " +
                                    "the one named with '\\' is no part of the package"));
    }
}

TEST(Distribution, WindowsNeedsNoExecuteBit) {
    TempDir dir;
    write(dir / "engine.exe", "MZ stand-in executable");
    assemble(dir / "pkg", dir / "engine.exe", "WINDOWS_AMD64");
    // Sets exactly read and write for the owner, which clears every execute bit the assembler may
    // have set. The same lack is refused for DEBIAN_13_AMD64 above.
    fs::permissions(dir / "pkg/bin/vandr-sdk-engine.exe", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(engine({"verify-distribution", "WINDOWS_AMD64", (dir / "pkg").string()}).code, 0);
}

}  // namespace
