// The desktop's own durable claim, the remote audit's pending marker, with
// the step after it refused through the preload library running in this
// process: a marker that could not be made durable is taken back, since
// nothing was sent under it, and the next audit writes its own. A support
// package saved to a file system that lacks what a new file put in place
// whole needs is refused, naming it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/remote_audit_runtime.hpp"
#include "fault_campaign/inject/injector.hpp"
#include "json/record.hpp"
#include "shell/chosen_files.hpp"
#include "support_package_fixture.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = desktop::app::remote_audit_runtime;
namespace shell = desktop::shell;

// Run under the preload library, armed in this process.
class DesktopStoreRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        if (!injector.loaded())
            GTEST_SKIP() << "the fault-injection library is not preloaded (CTest runs these with LD_PRELOAD="
                         << VANDR_FAULT_INJECT_LIBRARY << ")";
    }
    const test_support::Injector injector = test_support::Injector::find();
};

TEST_F(DesktopStoreRefusals, ARemoteAuditMarkerThatCouldNotBeMadeDurableIsTakenBack) {
    // Each refusal names the cause the system gave, which the window says.
    struct Row {
        const char* what;
        const char* call;
        int err;
        const char* refusal;
    };
    const Row rows[] = {
        {"its folder cannot be flushed", "fsync_dir", EIO, "REMOTE_AUDIT_STORAGE_UNAVAILABLE: Input/output error (os error 5)"},
        {"its file cannot be flushed", "fsync", EIO, "REMOTE_AUDIT_STORAGE_UNAVAILABLE: Input/output error (os error 5)"},
        {"its file cannot be written", "write", ENOSPC, "REMOTE_AUDIT_STORAGE_UNAVAILABLE: No space left on device (os error 28)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test_support::TempDir dir;
        const fs::path app = dir.path() / "app";
        const rt::DataDirectory data = [app] { return rt::Result<fs::path>(app); };
        const rt::PendingMarker marker{"vandr.remote-audit-pending-marker.v1", std::string(48, 'c'),
                                       "request:" + std::string(48, 'd'), "sha256:" + std::string(64, 'e')};
        ASSERT_TRUE(rt::pending_marker_path(data));
        ASSERT_EQ(injector.arm(row.call, 1, 1, row.err), 0);
        auto written = rt::write_pending_marker(data, marker);
        const unsigned long injected = injector.injected();
        injector.disarm();
        EXPECT_EQ(injected, 1u);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), row.refusal);
        // No outcome is left open, and nothing half-made stays beside it.
        auto read = rt::read_pending_marker(data);
        ASSERT_TRUE(read) << read.error();
        EXPECT_FALSE(read->has_value());
        for (const auto& e : fs::directory_iterator(app / rt::PRIVATE_DIRECTORY)) ADD_FAILURE() << e.path();
        EXPECT_TRUE(rt::write_pending_marker(data, marker));
    }
}

// Each refusal of the system while a support package is saved names the
// file, the step and the cause, after the code the console reads: on a
// file system with neither a rename that never replaces nor hard links
// (vfat and exfat refuse links with EPERM; some FUSE and network file
// systems give EINVAL for such a rename) what it lacks and the way on too.
// Nothing is left at the name or beside it, except a package saved whole
// whose folder could not be flushed, which its retry answers as saved.
TEST_F(DesktopStoreRefusals, EachRefusalOfASupportPackageSaveSaysWhatAndWhere) {
    struct Row {
        const char* what;
        const char* call;
        int err;
        const char* also;  // a second call refused every time, with EPERM
        const char* code;
        std::string said;  // after the file's path
        bool saved;
    };
    const Row rows[] = {
        {"neither a rename that never replaces nor hard links", "rename", EINVAL, "link",
         "SUPPORT_PACKAGE_DESTINATION_UNAVAILABLE",
         " could not be saved: putting in place @: Operation not permitted (os error 1); the file system holding it has "
         "neither a rename that never replaces nor hard links, one of which a file put there whole needs; use a folder "
         "on a file system that has them (ext4, xfs, btrfs, tmpfs)",
         false},
        {"a full disk", "write", ENOSPC, nullptr, "SUPPORT_PACKAGE_WRITE_FAILED",
         " could not be written: No space left on device (os error 28)", false},
        {"its flush fails", "fsync", EIO, nullptr, "SUPPORT_PACKAGE_WRITE_FAILED",
         " could not be flushed to disk: Input/output error (os error 5)", false},
        {"its folder's flush fails", "fsync_dir", EIO, nullptr, "SUPPORT_PACKAGE_WRITE_FAILED",
         " is saved, but its folder could not be flushed to disk: Input/output error (os error 5)", true},
    };
    shell::CommandRegistry commands = desktop::app::desktop_commands();
    const shell::CallingWindow console{"vandr-administrative-console", "vandr://app/administrative-console.html"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test_support::TempDir dir;
        const fs::path target = dir.path() / "vandr-support-1765900000.json";
        const auto save = [&] {
            json::Object args;
            args.insert_or_assign("request", json::to_value(fixtures::support_package_request()).value());
            args.insert_or_assign("destination",
                                  shell::ChosenFiles::process().issue(console.label, shell::FileChoice::Save, target));
            return commands.call("admin_console_save_support_package", json::Value(std::move(args)), &console);
        };
        ASSERT_EQ(injector.arm(row.call, 1, row.also ? 0 : 1, row.err), 0);
        if (row.also) {
            ASSERT_EQ(injector.also(row.also, EPERM), 0);
        }
        auto refused = save();
        injector.disarm();
        ASSERT_FALSE(refused);
        std::string said = row.said;
        if (const auto at = said.find('@'); at != std::string::npos) said.replace(at, 1, target.string());
        EXPECT_EQ(refused.error(), std::string(row.code) + ":" + target.string() + said);
        std::vector<fs::path> left;
        for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path());
        EXPECT_EQ(left, row.saved ? std::vector<fs::path>{target} : std::vector<fs::path>{});
        auto again = save();
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(fs::is_regular_file(target));
    }
}

}  // namespace
