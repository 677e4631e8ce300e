// The macOS toolchain route against an injected root: stand-in xcrun,
// codesign, clang and ld scripts at the policy's fixed paths under a test
// tree that stands for "/".
#include <gtest/gtest.h>

#include <cerrno>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine_test_support.hpp"
#include "offline_rust/native_tools/identity.hpp"
#include "offline_rust/native_tools/route.hpp"
#include "temp_dir.hpp"

namespace {

using namespace sdk_test;
namespace nt = offline_rust::native_tools;

// Builds a small executable tree of shell scripts and asks resolve_route to find a macOS toolchain
// in it, then checks the receipt, the environment or the denial that comes back. SetUp lays out
// two developer roots plus codesign and xcrun, and leaves the tree without owner write bits.
// resolve() runs one resolution in a fresh stage directory. The tests then swap single scripts,
// modes or links, and resolve again to see which change is noticed. Changes that create or remove
// entries need writable(true) first and writable(false) after, or they fail for a user who is not
// root.
const char* kXcode = "/Applications/Xcode.app/Contents/Developer";
const char* kClt = "/Library/Developer/CommandLineTools";

class AppleRoute : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir / "apple";
        // Both roots get the same layout, so a route that strays into the wrong one still finds
        // working tools there. Only the paths, and the root's name inside clang's version text,
        // tell the two apart.
        for (std::string dev : {kXcode, kClt}) {
            fs::create_directories(at(dev + "/usr/bin"));
            fs::create_directories(at(dev + "/SDKs/MacOSX.sdk"));
            script(dev + "/usr/bin/clang", "[ \"$1\" = --version ] && echo 'Apple clang version 16.0.0 (" + dev + ")'\n");
            script(dev + "/usr/bin/ld", "exit 0\n");
        }
        fs::create_directories(at("/usr/bin"));
        fs::create_directories(at("/bin"));
        // Any other order or set of options exits 64, so the route must call codesign in exactly
        // this form. The pattern is written UN""SIGNED, which the shell joins to UNSIGNED: the
        // script can then search for the marker without containing it, and codesign passes when it
        // is checked itself.
        script("/usr/bin/codesign",
               "[ \"$1|$2|$3|$4\" = '--verify|--strict|--all-architectures|-R=anchor apple' ] || exit 64\n"
               "if /usr/bin/grep -q UN\"\"SIGNED -- \"$5\"; then exit 1; fi\n");
        xcrun(true);
        // Directory modes are set outright because create_directories leaves them to the umask.
        // Under a umask of 002 they would be 0775, and a group-writable directory on the way is
        // denied.
        for (auto& e : fs::recursive_directory_iterator(root))
            if (e.is_directory()) fs::permissions(e.path(), fs::perms(0755));
        // The recursive iterator visits what is below root but not root itself, so root needs its
        // own call here and in writable().
        fs::permissions(root, fs::perms(0755));
        writable(false);
    }

    // Plain string joining is needed here: with the / operator an absolute right-hand path
    // replaces the left one, so root / "/usr/bin" would be the real /usr/bin.
    fs::path at(const std::string& fixed) const { return fs::path(root.string() + fixed); }
    // A machine's tools are never writable by the one who runs them. Root
    // writes anything anyway; anyone else owns this tree, so only its modes
    // can hold it so: the owner's write bit comes back only for a change.
    void writable(bool yes) {
        // Add and remove touch the owner's write bit alone, so other mode bits set by a test
        // survive. A directory set to 0775 becomes 0575 after writable(false) and is still
        // group-writable.
        const auto how = yes ? fs::perm_options::add : fs::perm_options::remove;
        fs::permissions(root, fs::perms::owner_write, how);
        // Links are skipped because fs::permissions follows them and would change the target, or
        // throw when the target is gone.
        for (auto& e : fs::recursive_directory_iterator(root))
            if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_write, how);
    }
    void script(const std::string& fixed, const std::string& body) {
        // A script already in place has mode 0555, so its owner must regain the write bit before
        // it can be overwritten. This lets a test replace an existing tool without writable(true);
        // a new file still needs a writable parent directory.
        if (fs::exists(at(fixed))) fs::permissions(at(fixed), fs::perms::owner_write, fs::perm_options::add);
        write(at(fixed), "#!/bin/sh\n" + body);
        fs::permissions(at(fixed), fs::perms(0555));
    }
    // A stand-in xcrun; `honour` says whether DEVELOPER_DIR selects the root.
    void xcrun(bool honour) {
        const std::string xcode = at(kXcode).string();
        // The first three arguments must be "--no-cache --sdk macosx", and $4 and $5 choose the
        // answer. With no fifth argument "$4 $5" ends in a space, which is why patterns such as
        // '--show-sdk-path ' end in one. The SDK path is printed with two leading spaces, yet the
        // tests expect a path without them, so the route has to trim the answer.
        script("/usr/bin/xcrun",
               "[ \"$1 $2 $3\" = '--no-cache --sdk macosx' ] || exit 64\n"
               "dev='" + xcode + "'\n" + (honour ? "[ -n \"$DEVELOPER_DIR\" ] && dev=\"$DEVELOPER_DIR\"\n" : "") +
               "case \"$4 $5\" in\n"
               "  '--find clang') echo \"$dev/usr/bin/clang\" ;;\n"
               "  '--find ld') echo \"$dev/usr/bin/ld\" ;;\n"
               "  '--show-sdk-path ') echo \"  $dev/SDKs/MacOSX.sdk\" ;;\n"
               "  '--show-sdk-version ') echo 15.2 ;;\n"
               "  '--show-sdk-build-version ') echo 24C94 ;;\n"
               "  *) exit 64 ;;\n"
               "esac\n");
    }

    std::expected<nt::NativeRoute, nt::Code> resolve(std::string_view selection = "",
                                                     std::string_view platform = "MACOS_ARM64") {
        // The counter goes up before use, giving stage-1, stage-2 and so on. A stage cannot be
        // used twice, since one that already holds "temporary" is refused.
        fs::path stage = dir / ("stage-" + std::to_string(++stages));
        fs::create_directory(stage);
        fs::permissions(stage, fs::perms(0700));
        nt::Host host;
        // This points the route at the test tree. A default Host leaves it at the running system,
        // as RefusedBeforeAnyTool does on purpose.
        host.apple_root = root;
        return nt::resolve_route(platform, stage, selection, host);
    }

    TempDir dir;
    fs::path root;
    // SetUp does not reset this, so stage names stay unique when Denials calls SetUp again within
    // one test.
    int stages = 0;
};

TEST_F(AppleRoute, SystemActiveResolvesTheFourToolsAndTheirEnvironment) {
    auto route = resolve();
    ASSERT_TRUE(route.has_value()) << route.error();
    const fs::path xcode = at(kXcode);
    std::vector<std::string> roles;
    // The order matters below: index 2 is clang and index 3 is ld in the later comparisons.
    for (const auto& t : route->receipt.tools) roles.push_back(t.role);
    EXPECT_EQ(roles, (std::vector<std::string>{"APPLE_SIGNATURE_VERIFIER", "APPLE_XCRUN_RESOLVER",
                                                "APPLE_CLANG_LINKER_DRIVER", "APPLE_LD"}));
    EXPECT_EQ(route->receipt.route_id, "APPLE_SYSTEM_DEVELOPER_TOOLS_V1");
    EXPECT_EQ(route->receipt.tools[0].signature, "APPLE_ANCHOR_VERIFIED");
    EXPECT_EQ(route->receipt.sdk_identity_sha256,
              nt::canonical_sha256(json::Value(json::Array{json::Value("15.2"), json::Value("24C94")})));
    EXPECT_EQ(route->linker_driver, xcode / "usr/bin/clang");
    ASSERT_EQ(route->directories.size(), 3u);
    EXPECT_EQ(route->directories[2].path, xcode / "SDKs/MacOSX.sdk");
    const std::map<std::string, std::string> env{{"HOME", route->private_stage.string()},
                                                 {"LANG", "C"},
                                                 {"LC_ALL", "C"},
                                                 {"PATH", (xcode / "usr/bin").string() + ":/usr/bin:/bin"},
                                                 {"SDKROOT", (xcode / "SDKs/MacOSX.sdk").string()},
                                                 {"TMPDIR", (route->private_stage / "temporary").string()}};
    // The whole map is compared, so a variable leaking in from the caller's environment fails the
    // test as surely as a wrong value.
    EXPECT_EQ(route->environment, env);

    // The child records of the run symbolize to the macOS profile.
    auto child = nt::child_record(*route, "COMPILER_VERSION", dir / "deps/toolchain/bin/rustc", {"--version"},
                                  dir / "deps", route->private_stage / "candidate");
    ASSERT_TRUE(child.has_value());
    // Paths are replaced by the index of the directory they match: the developer root's usr/bin is
    // directory 0 and the SDK is directory 2. The fixed /usr/bin:/bin stays as it is.
    EXPECT_EQ(child->environment.at("PATH"), "@NATIVE_DIRECTORY_0:/usr/bin:/bin");
    EXPECT_EQ(child->environment.at("SDKROOT"), "@NATIVE_DIRECTORY_2");

    // Same machine, same evidence; a clang upgrade changes only clang's.
    auto again = resolve();
    ASSERT_TRUE(again.has_value());
    // The second resolution ran in another stage directory, so equality also shows that the
    // receipt does not depend on the stage's path.
    EXPECT_EQ(again->receipt, route->receipt);
    script(std::string(kXcode) + "/usr/bin/clang", "echo 'Apple clang version 17.0.0'\n");
    auto upgraded = resolve();
    ASSERT_TRUE(upgraded.has_value());
    // The new script changes both the file's bytes and the version text it prints, so both digests
    // must move, while ld's entry and the policy digest stay equal.
    EXPECT_NE(upgraded->receipt.tools[2].file_sha256, route->receipt.tools[2].file_sha256);
    EXPECT_NE(upgraded->receipt.tools[2].version_sha256, route->receipt.tools[2].version_sha256);
    EXPECT_EQ(upgraded->receipt.tools[3], route->receipt.tools[3]);
    EXPECT_EQ(upgraded->receipt.policy_sha256, route->receipt.policy_sha256);
    // A tool changed after resolution fails the re-check before the next child.
    script(std::string(kXcode) + "/usr/bin/ld", "exit 1\n");
    // The check runs on `upgraded`, whose receipt already holds the new clang. The ld rewritten
    // just above is therefore the one difference left to find.
    EXPECT_EQ(nt::recheck_route(*upgraded), std::unexpected(nt::PREREQUISITE_DENIED));
}

TEST_F(AppleRoute, CommandLineToolsSelectionStaysInsideItsRoot) {
    auto route = resolve("COMMAND_LINE_TOOLS");
    ASSERT_TRUE(route.has_value()) << route.error();
    ASSERT_EQ(route->directories.size(), 4u);
    // The selected root is appended as a fourth directory; the system-active route has three.
    EXPECT_EQ(route->directories[3].path, at(kClt));
    EXPECT_EQ(route->linker_driver, at(kClt) / "usr/bin/clang");
    EXPECT_FALSE(route->environment.contains("DEVELOPER_DIR"));
    // An xcrun that answers with Xcode whatever the selection.
    xcrun(false);
    // The tools named are good ones in the Xcode root, so the denial comes from their place alone.
    // SYSTEM_ACTIVE accepts the same answer because it asks for no particular root.
    EXPECT_EQ(resolve("COMMAND_LINE_TOOLS"), std::unexpected(nt::PREREQUISITE_DENIED));
    EXPECT_TRUE(resolve("SYSTEM_ACTIVE").has_value());
}

TEST_F(AppleRoute, Denials) {
    const std::string ld = std::string(kXcode) + "/usr/bin/ld";
    struct Case {
        const char* why;
        std::function<void()> change;
    };
    // Each case puts one fault into a tree that otherwise resolves, so a denial can be traced to
    // that fault. The lambdas use the fixture and `ld` by reference and must run inside this test.
    const std::vector<Case> cases = {
        {"codesign refuses clang", [&] { script(std::string(kXcode) + "/usr/bin/clang", "# UNSIGNED\necho x\n"); }},
        {"ld outside the developer roots through a link",
         [&] {
             fs::create_directories(at("/opt"));
             script("/opt/ld", "exit 0\n");
             fs::remove(at(ld));
             fs::create_symlink(at("/opt/ld"), at(ld));
         }},
        {"xcrun fails", [&] { script("/usr/bin/xcrun", "exit 1\n"); }},
        {"a group-writable directory on the way", [&] { fs::permissions(at("/usr/bin"), fs::perms(0775)); }},
        {"xcrun names a tool that does not exist", [&] { fs::remove(at(ld)); }},
    };
    for (const auto& c : cases) {
        // The first round runs over the tree gtest's own SetUp already made. That works because
        // create_directories accepts existing directories and script() can overwrite its own
        // files.
        SetUp();
        writable(true);
        c.change();
        writable(false);
        EXPECT_EQ(resolve(), std::unexpected(nt::PREREQUISITE_DENIED)) << c.why;
        // Without this a fault would carry over. After the link case, for example, the next SetUp
        // would write ld through the link into /opt, and the following case would be denied for
        // the wrong reason.
        test_support::remove_tree(root);
    }
}

TEST_F(AppleRoute, RefusedBeforeAnyTool) {
    // A selection for another platform: nothing is read or created.
    fs::path stage = dir / "stage-x";
    fs::create_directory(stage);
    nt::Host host;
    host.apple_root = root;
    EXPECT_EQ(nt::resolve_route("DEBIAN_13_AMD64", stage, "SYSTEM_ACTIVE", host),
              std::unexpected(nt::PREREQUISITE_DENIED));
    // The platform and selection are compared before the stage is touched, so the same directory
    // can serve the next check.
    EXPECT_FALSE(fs::exists(stage / "temporary"));
    // A stage that already holds "temporary".
    fs::create_directory(stage / "temporary");
    EXPECT_EQ(nt::resolve_route("MACOS_ARM64", stage, "", host), std::unexpected(nt::PREREQUISITE_DENIED));
    // This system has no Apple developer tools: the route is refused plainly.
    fs::path plain = dir / "stage-plain";
    fs::create_directory(plain);
    EXPECT_EQ(nt::resolve_route("MACOS_ARM64", plain, "", nt::Host{}), std::unexpected(nt::PREREQUISITE_DENIED));
    // The refusal comes after the stage is prepared, so "temporary" is left behind and this stage
    // could not be used for another attempt.
    EXPECT_TRUE(fs::exists(plain / "temporary"));
    // The Windows route is read and checked, its stage made, and then refused.
    fs::path windows = dir / "stage-windows";
    fs::create_directory(windows);
    EXPECT_EQ(nt::resolve_route("WINDOWS_AMD64", windows, "", host), std::unexpected(nt::PREREQUISITE_DENIED));
    EXPECT_TRUE(fs::is_directory(windows / "temporary"));
    EXPECT_EQ(resolve("XCODE"), std::unexpected(nt::PREREQUISITE_DENIED));
    // The stage does not exist either, yet the code is the distribution's: the platform is looked
    // up in the policy before the stage is opened.
    EXPECT_EQ(nt::resolve_route("PLAN9", dir / "nowhere", "", host), std::unexpected(offline_rust::DISTRIBUTION_DENIED));
}

// The observer hears the denials of the policy, stage and final checks, with
// the scope's stage stamped on; it never changes the answer.
TEST_F(AppleRoute, DenialsAreReportedToTheObserver) {
    // Reports are copied into a vector so they can be read after the call. `seen` is declared
    // before `scoped`, so it is destroyed after the recorder built on it.
    struct Collect final : nt::first_failure::Recorder {
        std::vector<nt::first_failure::Report> reports;
        void failure(const nt::first_failure::Report& r) override { reports.push_back(r); }
        void dependency_tree(std::string_view, const fs::path&) override {}
    } seen;
    nt::first_failure::ScopedRecorder scoped(seen, "native_route", 0);
    nt::Host host;
    host.apple_root = root;
    fs::path stage = dir / "stage-observed";
    fs::create_directory(stage);
    // Step 1 reports nothing.
    EXPECT_EQ(nt::resolve_route("DEBIAN_13_AMD64", stage, "SYSTEM_ACTIVE", host, offline_rust::embedded_documents(),
                                scoped),
              std::unexpected(nt::PREREQUISITE_DENIED));
    EXPECT_TRUE(seen.reports.empty());
    fs::create_directory(stage / "temporary");
    EXPECT_EQ(nt::resolve_route("MACOS_ARM64", stage, "", host, offline_rust::embedded_documents(), scoped),
              std::unexpected(nt::PREREQUISITE_DENIED));
    ASSERT_EQ(seen.reports.size(), 1u);
    // This refers into the vector, so its last use must come before the next resolve_route call,
    // which adds a report and may move the elements.
    const auto& r = seen.reports[0];
    EXPECT_EQ(r.code, nt::PREREQUISITE_DENIED);
    EXPECT_EQ(r.step, 8u);
    EXPECT_EQ(r.stage, "native_route");
    EXPECT_EQ(r.subject, stage / "temporary");
    // The system's own error is passed on: making "temporary" failed because it was already there.
    EXPECT_EQ(r.os_error, EEXIST);
    // A platform the manifest does not know fails at the policy, step 2.
    EXPECT_EQ(nt::resolve_route("PLAN9", dir / "nowhere", "", host, offline_rust::embedded_documents(), scoped),
              std::unexpected(offline_rust::DISTRIBUTION_DENIED));
    // Reports add up over the scope, so the new one is at index 1.
    ASSERT_EQ(seen.reports.size(), 2u);
    EXPECT_EQ(seen.reports[1].step, 2u);
    EXPECT_EQ(seen.reports[1].code, offline_rust::DISTRIBUTION_DENIED);
}

}  // namespace
