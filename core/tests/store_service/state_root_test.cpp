// The folder the service is given as its state root, through the real
// program: one shared with others (the sticky bit of /tmp, a group's folder,
// a person's files, another user's folder, reached directly or through a
// link) is refused as it stands, before anything is written, with the way on;
// a new or empty folder and one an earlier build's service made open.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "another_user.hpp"
#include "child_process.hpp"
#include "earlier_stores.hpp"
#include "json_members.hpp"
#include "service_process.hpp"
#include "store_test_support.hpp"

namespace {

using namespace store_service;
using store_test::TempDir;

// Everything under `top` as it stands, `top` itself included: each entry's
// kind, mode and owner, a file's bytes, a link's target.
std::map<std::string, std::string> standing_of(const fs::path& top) {
    std::map<std::string, std::string> out;
    auto note = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return;
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
        if (S_ISREG(st.st_mode)) what += " " + store_test::slurp(p);
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(p).string();
        out[fs::relative(p, top.parent_path()).string()] = what;
    };
    note(top);
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) note(it->path());
    return out;
}

void make_folder(const fs::path& p, mode_t mode) {
    ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
    // Set after the mkdir, so that no umask narrows it.
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

void make_file(const fs::path& p, const std::string& bytes, mode_t mode) {
    store_test::spit(p, bytes);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

const std::string kRefused = "VANDR_CONTROL_PLANE_START_FAILED: security failure: ";
const std::string kRule =
    "; a store is kept only in a folder of yours without the sticky bit that is new, empty or holds nothing but its "
    "own files, so nothing was written or changed there; name an empty or new folder";

// The state root is taken only where it is the store's own. A folder shared
// with others, or holding what is not the store's, is refused before the
// service makes anything: every mode, owner and file under the test's folder
// is as it was, no tree, lock or socket is written, and the line says what
// stands there and the way on; where the state root is the store's own but
// its socket's folder is not private, the same holds for the socket's folder.
// A new folder, an empty one and the state root an earlier build's service
// left open, and are made private.
TEST(StoreServiceStateRoot, AFolderIsTakenOnlyWhereItIsTheStoresOwn) {
    const auto other = test_support::throwaway_user();
    const fs::path fixture = fs::path(VANDR_SOURCE_DIR) / "core/tests/fixtures/store-an-earlier-build-left-with-receipts";
    struct Row {
        std::string name;
        bool needs_root;
        // Makes what stands in `dir`; answers the arguments of the start
        // (the state root first).
        std::function<std::vector<std::string>(const fs::path& dir)> put;
        // The refusal; none where the service opens, with `works` works.
        std::function<std::string(const fs::path& dir)> said;
        std::uint64_t works = 0;
    };
    const Row rows[] = {
        {"a folder others share (1777), holding another user's file", false,
         [&](const fs::path& dir) {
             make_folder(dir / "shared", 01777);
             make_file(dir / "shared/their notes.txt", "theirs\n", 0644);
             // As root, the file is another user's; otherwise the folder's sticky bit alone says it is shared.
             if (other) {
                 EXPECT_TRUE(test_support::give_to(dir / "shared/their notes.txt", *other));
             }
             return std::vector<std::string>{"--state-root", (dir / "shared").string()};
         },
         [](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "shared").string() +
                    " is a folder others share (mode 1777: the sticky bit, as /tmp has)" + kRule +
                    ", such as a new one inside it (" + (dir / "shared/control-plane").string() + ")\n";
         }},
        {"a group's folder (2770) holding the group's notes", false,
         [](const fs::path& dir) {
             make_folder(dir / "group", 02770);
             make_file(dir / "group/notes.txt", "the group's\n", 0660);
             return std::vector<std::string>{"--state-root", (dir / "group").string()};
         },
         [](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "group").string() +
                    " holds what is not the store's (notes.txt)" + kRule + ", such as a new one inside it (" +
                    (dir / "group/control-plane").string() + ")\n";
         }},
        {"a folder of a person's files (0755)", false,
         [](const fs::path& dir) {
             make_folder(dir / "a home", 0755);
             make_file(dir / "a home/.bashrc", "alias ll='ls -l'\n", 0644);
             make_folder(dir / "a home/public_html", 0755);
             return std::vector<std::string>{"--state-root", (dir / "a home").string()};
         },
         [](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "a home").string() +
                    " holds what is not the store's (.bashrc and public_html/)" + kRule +
                    ", such as a new one inside it (" + (dir / "a home/control-plane").string() + ")\n";
         }},
        {"a link to a folder of a person's files", false,
         [](const fs::path& dir) {
             make_folder(dir / "a home", 0755);
             make_file(dir / "a home/.bashrc", "alias ll='ls -l'\n", 0644);
             fs::create_directory_symlink(dir / "a home", dir / "state");
             return std::vector<std::string>{"--state-root", (dir / "state").string()};
         },
         [](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: the state root " + (dir / "state").string() +
                    " leads to " + (dir / "a home").string() + "; " + (dir / "a home").string() +
                    " holds what is not the store's (.bashrc)" + kRule + ", such as a new one inside it (" +
                    (dir / "a home/control-plane").string() + ")\n";
         }},
        {"another user's private folder, given by root", true,
         [&](const fs::path& dir) {
             make_folder(dir / "theirs", 0700);
             EXPECT_TRUE(test_support::give_to(dir / "theirs", *other));
             return std::vector<std::string>{"--state-root", (dir / "theirs").string()};
         },
         [&](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "theirs").string() + " belongs to user " +
                    std::to_string(other.value_or(0)) + ", not to you (user 0)" + kRule + " of your own\n";
         }},
        {"a state root of its own, its socket in a folder others may use", false,
         [](const fs::path& dir) {
             make_folder(dir / "open", 0755);
             return std::vector<std::string>{"--state-root", (dir / "new state").string(), "--socket",
                                             (dir / "open/cp.sock").string()};
         },
         [](const fs::path& dir) {
             return kRefused + "control-plane socket directory is not private: " + (dir / "open").string() +
                    ": it has mode 0755, and the socket's folder must be closed to group and others: chmod 700 " +
                    (dir / "open").string() + ", or name a socket elsewhere with --socket ABSOLUTE_PATH\n";
         }},
        {"a new folder", false,
         [](const fs::path& dir) { return std::vector<std::string>{"--state-root", (dir / "state root").string()}; },
         nullptr},
        {"an empty folder others could read (0755)", false,
         [](const fs::path& dir) {
             make_folder(dir / "state root", 0755);
             return std::vector<std::string>{"--state-root", (dir / "state root").string()};
         },
         nullptr},
        {"the state root an earlier build left, drifted to 0755", false,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "state root", {"done"});
             EXPECT_EQ(::chmod((dir / "state root").c_str(), 0755), 0);
             return std::vector<std::string>{"--state-root", (dir / "state root").string()};
         },
         nullptr, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && !other) {
            test_support::row_needs_root(row.name);
            continue;
        }
        TempDir tmp;
        const fs::path dir = tmp.path() / "given";
        make_folder(dir, 0755);
        const auto args = row.put(dir);
        if (!row.said) {
            const fs::path root = args.at(1);
            ServiceProcess service(root);
            ASSERT_TRUE(service.start()) << service.log_text();
            auto list = service.ctl({"work", "list", "--json"});
            ASSERT_EQ(list.exit_code, 0) << list.err;
            EXPECT_EQ(test_support::uint_at(parsed(list.out), {"work_count"}), row.works);
            ASSERT_EQ(service.stop(), 0);
            struct stat st {};
            ASSERT_EQ(::lstat(root.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_TRUE(fs::is_regular_file(root / "canonical-state.json"));
            continue;
        }
        const auto before = standing_of(dir);
        auto r = test_support::run_program(VANDR_CONTROL_PLANE_PROGRAM, args, {}, std::nullopt, std::chrono::seconds(60));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.said(dir));
        EXPECT_EQ(standing_of(dir), before) << "nothing written or changed";
    }
}

}  // namespace
