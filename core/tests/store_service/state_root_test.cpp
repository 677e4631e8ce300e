// The folder the service is given as its state root, through the real
// program: one shared with others (the sticky bit of /tmp, a group's folder),
// a folder of a person's files holding no store, another user's folder,
// reached directly or through a link, is refused as it stands, before
// anything is written, with the way on; a new or empty folder and one
// holding the person's store (whatever else stands beside it) open.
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
#include "control_plane_test_server.hpp"
#include "earlier_stores.hpp"
#include "folder_standing.hpp"
#include "headless/storage/storage_fs.hpp"
#include "json_members.hpp"
#include "service_process.hpp"
#include "store_test_support.hpp"

namespace {

using namespace store_service;
using store_test::TempDir;

const std::string kRefused = "VANDR_CONTROL_PLANE_START_FAILED: security failure: ";
const std::string kRule =
    "; a store is kept only in a folder of yours that no one else may write to and that is new, empty or holds the "
    "store already, so nothing was written or changed there; ";
const std::string kGroupShared = " is a folder others share (mode 2770: a group's folder, set-group-ID, that its members share)";

// The refusal of a folder of yours holding `listed` and no store, after `via`
// (where a link led there): the way on is a new folder inside it.
std::string holds_others_refused(const fs::path& folder, const std::string& listed, const std::string& via = "") {
    return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + via + folder.string() + " holds what is not the store's (" +
           listed + ")" + kRule + "name an empty or new folder, such as a new one inside it (" +
           (folder / "control-plane").string() + ")\n";
}

// The refusal of a group's folder holding no store of yours, whatever is in it.
std::string group_folder_refused(const fs::path& folder) {
    return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + folder.string() + kGroupShared + kRule +
           "name an empty or new folder of your own\n";
}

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
        // The refusal; none where the service opens, with `works` works,
        // the state root then of mode `mode`, and the entries `kept` beside
        // the store as they were.
        std::function<std::string(const fs::path& dir)> said;
        std::uint64_t works = 0;
        mode_t mode = 0700;
        std::vector<std::string> kept = {};
    };
    // A group's folder (2770), `fill` putting what a member keeps there: refused whatever that is.
    const auto group_row = [](std::string name, std::function<void(const fs::path& group)> fill) {
        return Row{std::move(name), false,
                   [fill](const fs::path& dir) {
                       make_folder(dir / "group", 02770);
                       fill(dir / "group");
                       return std::vector<std::string>{"--state-root", (dir / "group").string()};
                   },
                   [](const fs::path& dir) { return group_folder_refused(dir / "group"); }};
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
                    "name an empty or new folder, such as a new one inside it (" +
                    (dir / "shared/control-plane").string() + ")\n";
         }},
        group_row("a group's folder (2770) holding the group's notes",
                  [](const fs::path& group) { make_file(group / "notes.txt", "the group's\n", 0660); }),
        {"a folder of a person's files (0755)", false,
         [](const fs::path& dir) {
             make_folder(dir / "a home", 0755);
             make_file(dir / "a home/.bashrc", "alias ll='ls -l'\n", 0644);
             make_folder(dir / "a home/public_html", 0755);
             return std::vector<std::string>{"--state-root", (dir / "a home").string()};
         },
         [](const fs::path& dir) { return holds_others_refused(dir / "a home", ".bashrc and public_html/"); }},
        {"a link to a folder of a person's files", false,
         [](const fs::path& dir) {
             make_folder(dir / "a home", 0755);
             make_file(dir / "a home/.bashrc", "alias ll='ls -l'\n", 0644);
             fs::create_directory_symlink(dir / "a home", dir / "state");
             return std::vector<std::string>{"--state-root", (dir / "state").string()};
         },
         [](const fs::path& dir) {
             return holds_others_refused(dir / "a home", ".bashrc",
                                         "the state root " + (dir / "state").string() + " leads to " +
                                             (dir / "a home").string() + "; ");
         }},
        {"another user's private folder, given by root", true,
         [&](const fs::path& dir) {
             make_folder(dir / "theirs", 0700);
             EXPECT_TRUE(test_support::give_to(dir / "theirs", *other));
             return std::vector<std::string>{"--state-root", (dir / "theirs").string()};
         },
         [&](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "theirs").string() + " belongs to user " +
                    std::to_string(other.value_or(0)) + ", not to you (user 0)" + kRule +
                    "name an empty or new folder of your own\n";
         }},
        group_row("a group's folder (2770) holding only reports/ and evidence/, a member's files in them",
                  [&](const fs::path& group) {
                      for (const char* sub : {"reports", "evidence"}) {
                          make_folder(group / sub, 02770);
                          make_file(group / sub / "q3.pdf", "a member's\n", 0660);
                          if (other) {
                              EXPECT_TRUE(test_support::give_to(group / sub / "q3.pdf", *other));
                              EXPECT_TRUE(test_support::give_to(group / sub, *other));
                          }
                      }
                  }),
        group_row("a group's folder (2770) holding only a member's .canonical-state.json.notes",
                  [](const fs::path& group) {
                      make_file(group / ".canonical-state.json.notes", "a member's\n", 0660);
                  }),
        group_row("an empty group's folder (2770)", [](const fs::path&) {}),
        {"a folder of yours holding reports/ and evidence/ of your own files, and no store", false,
         [](const fs::path& dir) {
             make_folder(dir / "thesis", 0755);
             for (const char* sub : {"reports", "evidence"}) {
                 make_folder(dir / "thesis" / sub, 0755);
                 make_file(dir / "thesis" / sub / "chapter 1.md", "mine\n", 0644);
             }
             return std::vector<std::string>{"--state-root", (dir / "thesis").string()};
         },
         [](const fs::path& dir) { return holds_others_refused(dir / "thesis", "evidence/ and reports/"); }},
        {"your store in a group's folder (2770)", false,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "state root", {"done"});
             EXPECT_EQ(::chmod((dir / "state root").c_str(), 02770), 0);
             return std::vector<std::string>{"--state-root", (dir / "state root").string()};
         },
         [](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "state root").string() +
                    " holds your store, but" + kGroupShared + kRule +
                    "to open your store where it is, close the folder to others (chmod 700 " +
                    (dir / "state root").string() + ")\n";
         }},
        {"your store in another user's folder, given by root", true,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "theirs", {"done"});
             EXPECT_TRUE(test_support::give_to(dir / "theirs", *other));
             return std::vector<std::string>{"--state-root", (dir / "theirs").string()};
         },
         [&](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "theirs").string() +
                    " holds your store, but belongs to user " + std::to_string(other.value_or(0)) +
                    ", not to you (user 0)" + kRule +
                    "to open your store, move its entries (canonical-state.json and ledger/) into a new folder of "
                    "your own and name that\n";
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
        {"the store's tree before its first record, with the socket and its lock a killed service left", false,
         [](const fs::path& dir) {
             make_folder(dir / "state root", 0700);
             for (auto name : headless::storage::STORAGE_DIRECTORIES) make_folder(dir / "state root" / name, 0700);
             const fs::path run = dir / "state root/run";
             ::close(test_support::listen_unix(run / "control-plane.sock"));
             make_file(run / ".control-plane.sock.lock", "", 0600);
             return std::vector<std::string>{"--state-root", (dir / "state root").string()};
         },
         nullptr},
        {"your store an earlier build left, with a person's NOTES.txt and .DS_Store beside it", false,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "state root", {"done"});
             make_file(dir / "state root/NOTES.txt", "what I ran, and why\n", 0644);
             make_file(dir / "state root/.DS_Store", "\x01\x02", 0644);
             return std::vector<std::string>{"--state-root", (dir / "state root").string()};
         },
         nullptr, 3, 0700, {"NOTES.txt", ".DS_Store"}},
        {"your store an earlier build left, in a folder of mode 01700", false,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "state root", {"done"});
             EXPECT_EQ(::chmod((dir / "state root").c_str(), 01700), 0);
             return std::vector<std::string>{"--state-root", (dir / "state root").string()};
         },
         nullptr, 3, 01700},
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
            std::map<std::string, std::map<std::string, std::string>> kept;
            for (const auto& name : row.kept) kept[name] = standing_of(root / name);
            ServiceProcess service(root);
            if (!service.start()) {
                ADD_FAILURE() << "refused: " << service.log_text();
                continue;
            }
            auto list = service.ctl({"work", "list", "--json"});
            ASSERT_EQ(list.exit_code, 0) << list.err;
            EXPECT_EQ(test_support::uint_at(parsed(list.out), {"work_count"}), row.works);
            ASSERT_EQ(service.stop(), 0);
            struct stat st {};
            ASSERT_EQ(::lstat(root.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, row.mode);
            EXPECT_TRUE(fs::is_regular_file(root / "canonical-state.json"));
            for (const auto& [name, before] : kept) EXPECT_EQ(standing_of(root / name), before) << name << " left as it was";
            continue;
        }
        const auto before = standing_of(dir);
        // A home of its own (outside `dir`): the line compared is the refusal alone, whatever HOME the test has.
        auto environment = platform::process::fixed_environment();
        environment.push_back("HOME=" + tmp.path().string());
        auto r = test_support::run_program(VANDR_CONTROL_PLANE_PROGRAM, args, {}, environment, std::chrono::seconds(60));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.said(dir));
        EXPECT_EQ(standing_of(dir), before) << "nothing written or changed";
    }
}

// A store the line refuses for its folder is one step from opening with all
// its works: the way back the line gives (chmod, or moving the store's
// entries into a folder of your own) is enough, and the person's other
// files there stay as they are.
TEST(StoreServiceStateRoot, AStoreRefusedForItsFolderOpensWithItsWorksOnceTheWayBackIsTaken) {
    const auto other = test_support::throwaway_user();
    const fs::path fixture = fs::path(VANDR_SOURCE_DIR) / "core/tests/fixtures/store-an-earlier-build-left-with-receipts";
    struct Row {
        std::string name;
        bool needs_root;
        // Puts the store at `dir`/"store" and makes it refused; answers what
        // the line says to do.
        std::function<std::string(const fs::path& dir)> put;
        // Takes that way back; answers the state root to name then.
        std::function<fs::path(const fs::path& dir)> take;
    };
    const Row rows[] = {
        {"a group's folder (2770) holding your store and a member's notes", false,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "store", {"done"});
             make_file(dir / "store/notes.txt", "a member's\n", 0660);
             EXPECT_EQ(::chmod((dir / "store").c_str(), 02770), 0);
             return "to open your store where it is, close the folder to others (chmod 700 " + (dir / "store").string() +
                    ")\n";
         },
         [](const fs::path& dir) {
             EXPECT_EQ(::chmod((dir / "store").c_str(), 0700), 0);
             return dir / "store";
         }},
        {"another user's folder holding your store", true,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "store", {"done"});
             EXPECT_TRUE(test_support::give_to(dir / "store", *other));
             return std::string("to open your store, move its entries (canonical-state.json and ledger/) into a new "
                                "folder of your own and name that\n");
         },
         [](const fs::path& dir) {
             make_folder(dir / "mine", 0700);
             for (const char* entry : {"canonical-state.json", "ledger"}) fs::rename(dir / "store" / entry, dir / "mine" / entry);
             return dir / "mine";
         }},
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
        const std::string way_back = row.put(dir);
        auto refused = test_support::run_program(VANDR_CONTROL_PLANE_PROGRAM, {"--state-root", (dir / "store").string()},
                                                 {}, std::nullopt, std::chrono::seconds(60));
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_TRUE(refused.err.ends_with(way_back)) << refused.err;
        ServiceProcess service(row.take(dir));
        ASSERT_TRUE(service.start()) << service.log_text();
        auto list = service.ctl({"work", "list", "--json"});
        ASSERT_EQ(list.exit_code, 0) << list.err;
        EXPECT_EQ(test_support::uint_at(parsed(list.out), {"work_count"}), 3u);
        EXPECT_EQ(service.stop(), 0);
    }
}

}  // namespace
