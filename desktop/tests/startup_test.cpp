/*
 * Calls the desktop's start-up decisions in-process: which socket path the arguments give, whether
 * a task's own data directory is accepted, and where the GUI's files lie. The task tests build a
 * fresh Scene, pass its arguments and environment to decide_task_app_data, and compare the
 * decision or the refusal. One test hands the accepted root on to set_task_app_data_root, which
 * takes a root once and refuses the next, so the calls there depend on their order.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using desktop::app::decide_task_app_data;
using desktop::app::resolve_endpoint;
using desktop::app::StartupEnvironment;

namespace {

// A private TMPDIR and HOME side by side, with the validation root made as a
// validation run makes it.
struct Scene {
    Scene() {
        fs::create_directory(base / "tmp");
        fs::create_directory(base / "home");
        fs::create_directory(root());
        // create_directory leaves the mode to the umask, commonly giving 0755. Replacing it makes
        // it exactly 0700, without which the root would be refused for its metadata.
        fs::permissions(root(), fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::path root() const { return base / "tmp" / "vandr-local-rc-app-data-v1"; }
    StartupEnvironment env() const {
        return {"LOCAL_RC_NATIVE_VALIDATION_V1", (base / "tmp").string(), (base / "home").string()};
    }
    // Positions matter to the callers: the options sit at 1 and 3, their values at 2 and 4, and
    // the refusal test swaps or overwrites them by index.
    std::vector<std::string> args(const fs::path& r) const {
        return {"/usr/bin/vandr-desktop", "--control-plane-socket", "/run/cp.sock",
                "--vandr-local-rc-task-app-data-root-v1", r.string()};
    }
    test_support::TempDir tmp{"vandr-desktop"};
    // Must stay declared after tmp: members are initialised in declaration order, and the
    // constructor's body already uses this path.
    fs::path base = tmp.path();
};

}  // namespace

TEST(StartupEndpoint, OptionOrUserDefault) {
    // The rows that expect the default path are built from the same HOME the program reads. The
    // fallback keeps a null pointer out of std::string.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // the path, or the refusal text
        bool ok;
    };
    // The first argument is the program's name and is passed over even when it reads like the
    // option, so that row falls back to the default. The spelling joined with = is not taken as
    // the option either.
    const Case cases[] = {
        {{"/bin/vandr-desktop"}, home + "/.vandr/run/control-plane.sock", true},
        {{"/bin/vandr-desktop", "--control-plane-socket", "/x/cp.sock"}, "/x/cp.sock", true},
        {{"/bin/vandr-desktop", "--other", "--control-plane-socket", "/x/cp.sock", "--more"}, "/x/cp.sock", true},
        {{"/bin/vandr-desktop", "--control-plane-socket=/x/cp.sock"}, home + "/.vandr/run/control-plane.sock", true},
        {{"--control-plane-socket", "/ignored/program/path"}, home + "/.vandr/run/control-plane.sock", true},
        {{"/bin/vandr-desktop", "--control-plane-socket", "/a", "--control-plane-socket", "/b"},
         "DUPLICATE_CONTROL_PLANE_ENDPOINT", false},
        {{"/bin/vandr-desktop", "--control-plane-socket"}, "CONTROL_PLANE_ENDPOINT_VALUE_REQUIRED", false},
        {{"/bin/vandr-desktop", "--control-plane-socket", "run/cp.sock"}, "CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE",
         false},
    };
    for (const Case& c : cases) {
        auto got = resolve_endpoint(c.args);
        // Stops here on a mismatch, because the next line reads either the value or the error
        // according to c.ok.
        ASSERT_EQ(got.has_value(), c.ok) << c.expected;
        // A refusal's code, without the sentence after it.
        EXPECT_EQ(c.ok ? got->string() : got.error().substr(0, got.error().find(':')), c.expected);
    }
}

// An unset mode and no argument beginning with --vandr-local-rc give a successful decision with
// both fields empty, not an error.
TEST(StartupTaskAppData, OrdinaryRunsUseThePlatformDirectory) {
    auto d = decide_task_app_data({"/bin/vandr-desktop", "--control-plane-socket", "/x"}, {});
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->root);
    EXPECT_FALSE(d->record_line);
}

TEST(StartupTaskAppData, AnAcceptedRootIsRecordedByItsDigestOnly) {
    Scene s;
    auto d = decide_task_app_data(s.args(s.root()), s.env());
    ASSERT_TRUE(d) << d.error();
    ASSERT_TRUE(d->root);
    EXPECT_EQ(d->root->path, s.root());
    ASSERT_TRUE(d->record_line);
    const std::string tag = "VANDR_TASK_APP_DATA_ROOT_V1 ";
    ASSERT_TRUE(d->record_line->starts_with(tag));
    auto record = json::parse(d->record_line->substr(tag.size()));
    ASSERT_TRUE(record);
    struct stat st{};
    ASSERT_EQ(::lstat(s.root().c_str(), &st), 0);
    // Both sides are parsed, so JSON values are compared and not text. The mode 448 is 0700 in
    // decimal (7 × 64), without the file type bits that st_mode also carries.
    EXPECT_EQ(*record, *json::parse(R"({"authority":"PATH_RESOLUTION_OBSERVATION_ONLY","device":)" +
                                    std::to_string(st.st_dev) + R"(,"empty":true,"inode":)" +
                                    std::to_string(st.st_ino) + R"(,"mode":448,"root_sha256":")" +
                                    headless::util::sha256_hex(s.root().string()) +
                                    R"(","schema":"vuzedudu.task-app-data-root.v1","uid":)" +
                                    std::to_string(st.st_uid) + "}"));
    EXPECT_EQ(d->record_line->find(s.root().string()), std::string::npos);
}

TEST(StartupTaskAppData, RefusalsCarryTheirCodes) {
    Scene s;
    auto args = s.args(s.root());
    auto env = s.env();
    // Gives the whole error, uncut, so a refusal here must be the bare code with no sentence after
    // it.
    auto code = [](const std::vector<std::string>& a, const StartupEnvironment& e) {
        auto d = decide_task_app_data(a, e);
        return d ? std::string("accepted") : d.error();
    };
    const std::string pair = "TASK_APP_DATA_ARGUMENT_PAIR_INVALID";
    // A mode set to the empty string still asks for validation; only an unset one leaves the run
    // ordinary.
    EXPECT_EQ(code({"/bin/vandr-desktop"}, {std::string(""), env.tmpdir, env.home}), pair);
    EXPECT_EQ(code({"/bin/vandr-desktop", "--vandr-local-rc-whatever"}, {}), pair);
    EXPECT_EQ(code(args, {"OTHER_MODE", env.tmpdir, env.home}), pair);
    auto swapped = args;
    std::swap(swapped[1], swapped[3]);
    EXPECT_EQ(code(swapped, env), pair);
    auto relative = args;
    relative[2] = "cp.sock";
    EXPECT_EQ(code(relative, env), pair);

    const std::string path = "TASK_APP_DATA_PATH_INVALID";
    // The trailing slash names the same directory, yet is refused: the spelling of TMPDIR counts,
    // as does reaching it through a link below.
    EXPECT_EQ(code(args, {env.mode, *env.tmpdir + "/", env.home}), path);
    fs::create_directory_symlink(s.base / "tmp", s.base / "link");
    EXPECT_EQ(code(args, {env.mode, (s.base / "link").string(), env.home}), path);
    EXPECT_EQ(code(args, {env.mode, env.tmpdir, std::nullopt}), path);

    const std::string scope = "TASK_APP_DATA_SCOPE_INVALID";
    fs::create_directory(s.base / "tmp" / "vandr-local-rc-app-data-v2");
    EXPECT_EQ(code(s.args(s.base / "tmp" / "vandr-local-rc-app-data-v2"), env), scope);
    fs::create_directories(s.root() / "vandr-local-rc-app-data-v1");
    // The right name one level too deep: the root must lie directly in TMPDIR.
    EXPECT_EQ(code(s.args(s.root() / "vandr-local-rc-app-data-v1"), env), scope);
    // Left in place, this directory would make the root non-empty and spoil the final acceptance.
    fs::remove(s.root() / "vandr-local-rc-app-data-v1");
    // With HOME set to base, the root lies inside the home directory.
    EXPECT_EQ(code(args, {env.mode, env.tmpdir, s.base.string()}), scope);

    const std::string metadata = "TASK_APP_DATA_METADATA_INVALID";
    ::chmod(s.root().c_str(), 0755);
    EXPECT_EQ(code(args, env), metadata);
    ::chmod(s.root().c_str(), 01700);
    // 01700 grants nobody else access, but the extra sticky bit alone is enough to refuse it.
    EXPECT_EQ(code(args, env), metadata);
    ::chmod(s.root().c_str(), 0700);
    std::ofstream(s.root() / ".hidden") << "x";
    EXPECT_EQ(code(args, env), metadata);
    fs::remove(s.root() / ".hidden");
    // With each change undone the same arguments pass, so the refusals above came from those
    // changes.
    EXPECT_EQ(code(args, env), "accepted");
}

TEST(StartupTaskAppData, TheRootCellIsSetOnceAndReprovesItsIdentity) {
    Scene s;
    auto d = decide_task_app_data(s.args(s.root()), s.env());
    ASSERT_TRUE(d && d->root);
    // Must run before the root is set: until then a lookup fails and does not fall back to another
    // directory.
    EXPECT_EQ(desktop::app::resolve_app_data_dir("app.id").error(), "TASK_APP_DATA_NOT_INITIALIZED");
    ASSERT_TRUE(desktop::app::set_task_app_data_root(d->root));
    EXPECT_EQ(desktop::app::set_task_app_data_root(std::nullopt).error(), "TASK_APP_DATA_ALREADY_INITIALIZED");
    EXPECT_EQ(desktop::app::resolve_app_data_dir("app.id"), s.root());
    // Moved away and replaced by a look-alike: refused, never followed.
    fs::rename(s.root(), s.base / "moved");
    // The first directory still exists under its new name, so this one has a different inode
    // although path, mode and emptiness match.
    fs::create_directory(s.root());
    fs::permissions(s.root(), fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(desktop::app::resolve_app_data_dir("app.id").error(), "TASK_APP_DATA_IDENTITY_CHANGED");
}

TEST(StartupGuiRoot, TheVariableWinsEvenEmptyElseResourcesBesideTheProgram) {
    using desktop::app::gui_root_from;
    EXPECT_EQ(gui_root_from("", "/opt/vandr/bin/vandr-desktop"), std::filesystem::path(""));
    EXPECT_EQ(gui_root_from("/srv/gui", "/opt/vandr/bin/vandr-desktop"), std::filesystem::path("/srv/gui"));
    // The byte 0xff never occurs in UTF-8, and such a value counts as unset. The program's
    // directory /opt/vandr/bin then gives its sibling /opt/vandr/Resources.
    EXPECT_EQ(gui_root_from("\xff", "/opt/vandr/bin/vandr-desktop"), std::filesystem::path("/opt/vandr/Resources"));
    EXPECT_EQ(gui_root_from(nullptr, "/opt/vandr/bin/vandr-desktop"), std::filesystem::path("/opt/vandr/Resources"));
    // A program directly under / has no directory above its own to hold Resources, so the answer
    // is the current directory.
    EXPECT_EQ(gui_root_from(nullptr, "/vandr-desktop"), std::filesystem::path("."));
    EXPECT_EQ(gui_root_from(nullptr, ""), std::filesystem::path("."));
}
