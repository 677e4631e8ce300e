// A start stopped by a report file the service cannot take (one it may not
// read, one others may use, of another kind, or changed by hand) names that
// file, and who those others are: the files under reports/ are derived, and
// a person told which one can put it right or delete it for the service to
// write again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "another_user.hpp"
#include "child_process.hpp"
#include "groups.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "platform/contract/shell_word.hpp"
#include "service_process.hpp"

namespace store_service {
namespace report_files {

using store_test::slurp;
using store_test::spit;
using store_test::TempDir;
using test_support::text_at;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;

// Gives the folder and everything under it to nobody, for a service run as nobody.
void give_to_nobody(const fs::path& dir) {
    ASSERT_EQ(::lchown(dir.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
}

TEST(StoreServiceReportFiles, AStartStoppedByAReportFileNamesIt) {
    struct Case {
        const char* name;
        const char* file;  // in the work's latest report revision; "" for the revision's folder
        std::function<void(const fs::path&)> spoil;
        std::string refusal;   // what the start says, before " at " and the path
        bool denied_by_mode;   // a mode only another user is held to
        std::string after = {};  // what follows the path: what stands there and the way on ({reports}: that folder, as a shell reads it)
        bool needs_group = false;  // a group of one other account
    };
    const auto group = test_support::group_of_one_other();
    const std::string derived = "; every file under reports/ is derived from the ledger: move what stands there out "
                                "of the state root, and the next start writes the reports again";
    const auto mode = [](unsigned m) { return [m](const fs::path& p) { ASSERT_EQ(::chmod(p.c_str(), m), 0); }; };
    const std::string denied = "I/O failure: Permission denied (os error 13)";
    const std::vector<Case> cases = {
        {"an unreadable PDF", "final-report.pdf", mode(0), denied, true},
        {"an unreadable report", "final-report.json", mode(0), denied, true},
        {"an unreadable manifest", "projection-manifest.json", mode(0), denied, true},
        {"an unreadable receipt", "receipt.json", mode(0), denied, true},
        {"an unreadable index", "../../../../index.json", mode(0), denied, true},
        {"a PDF others may read", "final-report.pdf", mode(0644),
         "I/O failure: private file must not be group/world accessible", false,
         ": everyone may read it (mode 0644), and the store keeps its files for you alone: close every report to them "
         "at once (chmod -R go-rwx {reports}), and the next start goes on"},
        {"a PDF its group and another account may read and change", "final-report.pdf",
         [&](const fs::path& p) {
             ASSERT_EQ(::chmod(p.c_str(), 0660), 0);
             ASSERT_TRUE(test_support::give_to_group(p, group->gid));
         },
         "I/O failure: private file must not be group/world accessible", false,
         ": the group " + (group ? group->name + " and its other member " + group->member : std::string()) +
             " may read and change it (mode 0660), and the store keeps its files for you alone: close every report to "
             "them at once (chmod -R go-rwx {reports}), and the next start goes on",
         true},
        {"a PDF changed by hand", "final-report.pdf",
         [](const fs::path& p) { spit(p, slurp(p) + " "); }, "integrity failure: REPORT_HASH_MISMATCH", false},
        {"a folder at the PDF's name", "final-report.pdf",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         "security failure: REPORT_FILE_TYPE_INVALID", false,
         ": it is a folder where the store keeps a regular file of its own" + derived},
        {"a link at the revision's folder", "",
         [](const fs::path& p) {
             fs::rename(p, p.parent_path() / "aside");
             fs::create_directory_symlink(p.parent_path() / "aside", p);
         },
         "security failure: REPORT_DIRECTORY_TYPE_INVALID", false,
         ": it is a symbolic link to {aside}, a folder, and the store follows no link where it keeps a folder of its "
         "own" + derived},
    };
    const bool as_root = ::geteuid() == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_group && !group) {
            test_support::row_needs_group(c.name, "a group of one other account it may give files to");
            continue;
        }
        if (c.denied_by_mode && as_root && !fs::exists(kSetpriv)) {
            ADD_FAILURE() << "root reads any file: the service is run as nobody, which needs " << kSetpriv;
            continue;
        }
        TempDir dir;
        const fs::path root = dir.path() / "state root";
        fs::path revision;
        {
            ServiceProcess service(root);
            ASSERT_TRUE(service.start()) << service.log_text();
            ASSERT_EQ(work_run(service, "Record an audit artifact", "k-1").exit_code, 0);
            ASSERT_EQ(service.stop(), 0);
            const json::Value index = parsed(slurp(root / "reports" / "index.json"));
            const auto& items = index.get("items")->as_array();
            ASSERT_FALSE(items.empty());
            revision = root / "reports" / text_at(items.back(), {"relative_directory"});
        }
        const fs::path spoiled = fs::weakly_canonical(*c.file ? revision / c.file : revision);
        c.spoil(spoiled);

        fs::path program = VANDR_CONTROL_PLANE_PROGRAM;
        std::vector<std::string> args = {"--state-root", root.string()};
        if (c.denied_by_mode && as_root) {
            give_to_nobody(dir.path());
            args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                       test_support::others_may_run(program).string()});
            program = kSetpriv;
        }
        auto r = test_support::run_program(program, args, {},
                                           std::vector<std::string>{"HOME=" + dir.path().string(), "PATH=/usr/bin:/bin"});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        std::string after = c.after;
        if (const auto at = after.find("{reports}"); at != std::string::npos)
            after.replace(at, 9, platform::contract::shell_word(fs::weakly_canonical(root / "reports").native()));
        if (const auto at = after.find("{aside}"); at != std::string::npos)
            after.replace(at, 7, (spoiled.parent_path() / "aside").string());
        EXPECT_EQ(r.err, "VANDR_CONTROL_PLANE_START_FAILED: " + c.refusal + " at " + spoiled.string() + after + "\n");
    }
}

}  // namespace report_files
}  // namespace store_service
