// Two processes of the main application opening the same store for the first
// time, at the same moment: each one that creates what is missing must take
// the folders the other made meanwhile as its own, never refuse them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "app/remote_audit_runtime.hpp"
#include "child_process.hpp"
#include "ets/ledger.hpp"
#include "headless/final_report/store.hpp"
#include "headless/storage/storage_fs.hpp"
#include "pack_store/pack_store_support.hpp"
#include "platform/contract/private_files.hpp"
#include "temp_dir.hpp"
#include "tresmill_storage/object_store.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<int> race_two(const std::function<int()>& open) {
    return test_support::run_forked_together({open, open});
}

int report(bool opened, const std::string& refusal) {
    if (opened) return 0;
    std::fprintf(stderr, "refused: %s\n", refusal.c_str());
    return 1;
}

TEST(FirstOpeners, TwoProcessesCreatingOneStoreBothOpenIt) {
    struct Case {
        const char* name;
        // Opens the store below a fresh root that does not exist yet.
        std::function<int(const fs::path& root)> open;
    };
    const std::vector<Case> cases = {
        {"pack store",
         [](const fs::path& root) {
             auto s = tresmill::LocalTresmillStore::open(root / "product", root / "product", pack_store_test::domain(),
                                                         pack_store_test::snapshot());
             return report(s.has_value(), s ? "" : s.error().message);
         }},
        {"its object store, parents missing",
         [](const fs::path& root) {
             auto s = tresmill_storage::ObjectStore::open(root / "a" / "b" / "storage", 1 << 20);
             return report(s.has_value(), s ? "" : s.error().to_string());
         }},
        {"remote audit's private folder",
         [](const fs::path& root) {
             auto marker = desktop::app::remote_audit_runtime::pending_marker_path(
                 [&]() -> desktop::app::remote_audit_runtime::Result<fs::path> { return root / "app-data"; });
             return report(marker.has_value(), marker ? "" : marker.error());
         }},
        {"evidence ledger",
         [](const fs::path& root) {
             auto s = ets::EtsService::open(root / "state");
             return report(s.has_value(), s ? "" : "evidence ledger refused");
         }},
        {"control-plane storage tree",
         [](const fs::path& root) {
             auto s = headless::storage::prepare_storage_tree(root / "control-plane");
             return report(s.has_value(), s ? "" : s.error().detail);
         }},
        {"report folder",
         [](const fs::path& root) {
             auto s = headless::final_report::private_directory(root / "reports" / "index");
             return report(s.has_value(), s ? "" : s.error().detail);
         }},
        {"private folder of the shared primitives",
         [](const fs::path& root) {
             auto s = platform::contract::create_private_directory(root / "x" / "y", true);
             return report(s.has_value(), s ? "" : s.error().message);
         }},
    };
    test_support::TempDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The race is lost in a few rounds out of every ten when mishandled.
        for (int round = 0; round < 40; ++round) {
            const fs::path root = tmp.path() / (std::string(c.name).substr(0, 4) + std::to_string(round));
            auto statuses = race_two([&] { return c.open(root); });
            if (statuses != std::vector<int>{0, 0}) {
                ADD_FAILURE() << "round " << round << ": a first opener was refused";
                break;
            }
        }
    }
}

// What stands in the place of the private folder and is not one stays the
// refusal it was, whoever put it there, and is left as it is.
TEST(FirstOpeners, WhatIsNotAPrivateFolderOfTheirsIsRefused) {
    test_support::TempDir tmp;
    const fs::path open_dir = tmp.path() / "open", file = tmp.path() / "file", link = tmp.path() / "link";
    ASSERT_EQ(::mkdir(open_dir.c_str(), 0700), 0);
    ::chmod(open_dir.c_str(), 0755);
    std::fclose(std::fopen(file.c_str(), "w"));
    ASSERT_EQ(::mkdir((tmp.path() / "private").c_str(), 0700), 0);
    fs::create_directory_symlink(tmp.path() / "private", link);
    for (const fs::path& p : {open_dir, file, link}) {
        SCOPED_TRACE(p.filename().string());
        auto made = platform::contract::create_private_directory(p);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().code, std::errc::file_exists);
    }
    EXPECT_EQ(fs::status(open_dir).permissions(), fs::perms(0755));
    EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
