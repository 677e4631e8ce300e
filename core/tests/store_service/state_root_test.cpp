// The folder the service is given as its state root, through the real
// program: one shared with others (the sticky bit of /tmp, a group someone
// else is in), a folder of a person's files holding no store, another
// user's folder or store, reached directly or through a link, is refused as
// it stands, before anything is written, with who the others are and the way
// on; a new or empty folder, one holding the person's store (whatever else
// stands beside it) and one open only to the person's own private group
// open, made private.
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
#include "as_person.hpp"
#include "child_process.hpp"
#include "control_plane_test_server.hpp"
#include "earlier_stores.hpp"
#include "folder_standing.hpp"
#include "groups.hpp"
#include "headless/storage/storage_fs.hpp"
#include "json_members.hpp"
#include "platform/contract/shell_word.hpp"
#include "platform/folder_access.hpp"
#include "service_process.hpp"
#include "store_test_support.hpp"

namespace {

using namespace store_service;
using store_test::TempDir;

const std::string kRefused = "VANDR_CONTROL_PLANE_START_FAILED: security failure: ";
const std::string kRule =
    "; a store is kept only in a folder of yours that no one else may write to and that is new, empty or holds the "
    "store already, so nothing was written or changed there; ";
const std::string kNotMadeYet = "name a folder not made yet, which the store makes closed to others";
// Why a socket's folder of yours others may use is not closed for you, and the way on.
const std::string kNotClosed =
    "; the service closes a folder of yours only where it holds nothing but the store's files (as a state root of "
    "that mode is closed), and this one may hold what others are meant to reach: if nothing in it is for them, "
    "chmod 700 ";

// What a row needs that not every user has.
enum class Needs { Nothing, Root, OwnGroup, OtherGroup };

bool has(Needs needs, const std::optional<uid_t>& other, const std::optional<test_support::OtherGroup>& group,
         const std::string& row) {
    switch (needs) {
        case Needs::Nothing: return true;
        case Needs::Root:
            if (!other) test_support::row_needs_root(row);
            return other.has_value();
        case Needs::OwnGroup:
            if (!test_support::own_private_group()) test_support::row_needs_group(row, "a private group of its own");
            return test_support::own_private_group().has_value();
        case Needs::OtherGroup:
            if (!group) test_support::row_needs_group(row, "a group of one other account it may give files to");
            return group.has_value();
    }
    return false;
}

// Who the group of one other account is, as the refusal names them.
std::string members_of(const std::optional<test_support::OtherGroup>& group) {
    return group ? "the group " + group->name + " and its other member " + group->member : std::string();
}

// The refusal of a folder of yours holding `listed` and no store, after `via`
// (where a link led there): the way on is a new folder inside it.
std::string holds_others_refused(const fs::path& folder, const std::string& listed, const std::string& via = "") {
    return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + via + folder.string() + " holds what is not the store's (" +
           listed + ")" + kRule + "name an empty or new folder, such as a new one inside it (" +
           (folder / "control-plane").string() + ")\n";
}

// Every entry under `root` opened as a copy that kept no modes leaves them
// (folders `folders`, files `files`), in the group `gid` (unchanged where
// none), but the lock file, whose mode the store never mends (`with_lock`
// opens that too).
void open_up(const fs::path& root, mode_t folders, mode_t files, std::optional<gid_t> gid, bool with_lock) {
    const auto open = [&](const fs::path& p) {
        const bool folder = fs::is_directory(fs::symlink_status(p));
        if (p.filename() == ".canonical-writer.lock" && !with_lock) return;
        EXPECT_EQ(::chmod(p.c_str(), folder ? folders : files), 0) << p;
        if (gid) {
            EXPECT_TRUE(test_support::give_to_group(p, *gid)) << p;
        }
    };
    open(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) open(entry.path());
}

// A store with reports and a lock file at `root`, as its service leaves them.
void served_store(const fs::path& fixture, const fs::path& root) {
    lay_out_earlier_store(fixture, root, {"done"});
    ServiceProcess service(root);
    ASSERT_TRUE(service.start()) << service.log_text();
    ASSERT_EQ(service.stop(), 0);
    ASSERT_TRUE(fs::exists(root / "reports" / "index.json"));
}

// Every folder and file under `root` closed to group and others, but the
// ledger and the snapshot, which the store reads and appends to as they
// stand, in the folders it closed around them.
void expect_closed(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        const auto name = entry.path().filename();
        if (name == "events.jsonl" || name == "canonical-state.json" || S_ISSOCK(st.st_mode)) continue;
        EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
    }
}

// The state root is taken only where it is the store's own. A folder shared
// with others, or holding what is not the store's or another user's store,
// is refused before the service makes anything: every mode, owner and file
// under the test's folder is as it was, no tree, lock or socket is written,
// and the line says what stands there, who the others are and the way on;
// where the state root is the store's own but its socket's folder is not
// private, the same holds for the socket's folder. A new folder, an empty
// one, one open only to the person's own group (as mkdir makes it under the
// umask 002 such a person's login gives) and the state root an earlier
// build's service left open, and are made private.
TEST(StoreServiceStateRoot, AFolderIsTakenOnlyWhereItIsTheStoresOwn) {
    const auto other = test_support::throwaway_user();
    const auto group = test_support::group_of_one_other();
    const fs::path fixture = fs::path(VANDR_SOURCE_DIR) / "core/tests/fixtures/store-an-earlier-build-left-with-receipts";
    struct Row {
        std::string name;
        Needs needs;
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
        // What else holds of the store once it opened.
        std::function<void(const fs::path& root)> then = nullptr;
    };
    // A group's folder (2770) of the group of one other account, `fill`
    // putting what a member keeps there: refused whatever that is.
    const auto group_row = [&](std::string name, std::function<void(const fs::path& group)> fill) {
        return Row{std::move(name), Needs::OtherGroup,
                   [&, fill](const fs::path& dir) {
                       make_folder(dir / "group", 02770);
                       EXPECT_TRUE(test_support::give_to_group(dir / "group", group->gid));
                       fill(dir / "group");
                       return std::vector<std::string>{"--state-root", (dir / "group").string()};
                   },
                   [&](const fs::path& dir) {
                       return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "group").string() +
                              " is a folder others share (mode 2770: a group's folder, set-group-ID, that " +
                              members_of(group) + " share)" + kRule + kNotMadeYet + "\n";
                   }};
    };
    // Another user's store, laid out as theirs in `folder`.
    const auto their_store = [&](const fs::path& folder) {
        lay_out_earlier_store(fixture, folder, {"done"});
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            EXPECT_TRUE(test_support::give_to(entry.path(), *other));
        }
    };
    // A folder the service would make in another user's folder `theirs`.
    const auto made_in_theirs = [&](const fs::path& folder, const fs::path& theirs) {
        return "VANDR_CONTROL_PLANE_START_FAILED: I/O failure: failed to create private directory " + folder.string() +
               ": nothing was made at " + folder.string() + ": the folder it would be made in, " + theirs.string() +
               ", " + platform::belongs_to_another(other.value_or(0)) +
               ", and its owner could move what is made there or put another folder in its place; name a folder "
               "inside one of your own\n";
    };
    const auto their_store_refused = [&](const fs::path& folder) {
        return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + folder.string() + " holds the store of uid " +
               std::to_string(other.value_or(0)) + ", which has no account here, not a store of yours" + kRule +
               "no one here can start the service as its owner, uid " + std::to_string(other.value_or(0)) +
               "; to open it as yours, chown -R root: " + folder.string() + "\n";
    };
    const Row rows[] = {
        {"a folder others share (1777), holding another user's file", Needs::Nothing,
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
                    " is a folder others share (mode 1777: everyone may write there, with the sticky bit, as /tmp "
                    "has)" + kRule + "name an empty or new folder, such as a new one inside it (" +
                    (dir / "shared/control-plane").string() + ")\n";
         }},
        group_row("a group's folder (2770) holding the group's notes",
                  [](const fs::path& group) { make_file(group / "notes.txt", "the group's\n", 0660); }),
        {"a folder of yours its group and another account may write to (0775)", Needs::OtherGroup,
         [&](const fs::path& dir) {
             make_folder(dir / "mine", 0775);
             EXPECT_TRUE(test_support::give_to_group(dir / "mine", group->gid));
             return std::vector<std::string>{"--state-root", (dir / "mine").string()};
         },
         [&](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "mine").string() +
                    " is a folder others share (mode 0775: " + members_of(group) + " may write there)" + kRule +
                    "close it to them (chmod 700 " + (dir / "mine").string() + "), or " + kNotMadeYet + "\n";
         }},
        {"a folder of a person's files (0755)", Needs::Nothing,
         [](const fs::path& dir) {
             make_folder(dir / "a home", 0755);
             make_file(dir / "a home/.bashrc", "alias ll='ls -l'\n", 0644);
             make_folder(dir / "a home/public_html", 0755);
             return std::vector<std::string>{"--state-root", (dir / "a home").string()};
         },
         [](const fs::path& dir) { return holds_others_refused(dir / "a home", ".bashrc and public_html/"); }},
        {"a link to a folder of a person's files", Needs::Nothing,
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
        {"another user's private folder, given by root", Needs::Root,
         [&](const fs::path& dir) {
             make_folder(dir / "theirs", 0700);
             EXPECT_TRUE(test_support::give_to(dir / "theirs", *other));
             return std::vector<std::string>{"--state-root", (dir / "theirs").string()};
         },
         [&](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "theirs").string() + " belongs to uid " +
                    std::to_string(other.value_or(0)) + ", which has no account here, not to you (user 0)" + kRule +
                    "to keep what it holds as yours, chown -R root: " + (dir / "theirs").string() +
                    " and try again; or " + kNotMadeYet + "\n";
         }},
        {"a state root not made yet, in another user's folder (0755), given by root", Needs::Root,
         [&](const fs::path& dir) {
             make_folder(dir / "theirs", 0755);
             EXPECT_TRUE(test_support::give_to(dir / "theirs", *other));
             return std::vector<std::string>{"--state-root", (dir / "theirs/new root").string()};
         },
         [&](const fs::path& dir) { return made_in_theirs(dir / "theirs/new root", dir / "theirs"); }},
        {"a socket's folder not made yet, in another user's folder (0755), given by root", Needs::Root,
         [&](const fs::path& dir) {
             make_folder(dir / "theirs", 0755);
             EXPECT_TRUE(test_support::give_to(dir / "theirs", *other));
             return std::vector<std::string>{"--state-root", (dir / "new state").string(), "--socket",
                                             (dir / "theirs/sockets/cp.sock").string()};
         },
         [&](const fs::path& dir) { return made_in_theirs(dir / "theirs/sockets", dir / "theirs"); }},
        {"another user's store in their folder, met by root", Needs::Root,
         [&](const fs::path& dir) {
             their_store(dir / "theirs");
             EXPECT_TRUE(test_support::give_to(dir / "theirs", *other));
             return std::vector<std::string>{"--state-root", (dir / "theirs").string()};
         },
         [&](const fs::path& dir) { return their_store_refused(dir / "theirs"); }},
        {"another user's store in a folder of root's", Needs::Root,
         [&](const fs::path& dir) {
             their_store(dir / "copied");
             return std::vector<std::string>{"--state-root", (dir / "copied").string()};
         },
         [&](const fs::path& dir) { return their_store_refused(dir / "copied"); }},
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
        {"a folder of yours holding reports/ and evidence/ of your own files, and no store", Needs::Nothing,
         [](const fs::path& dir) {
             make_folder(dir / "thesis", 0755);
             for (const char* sub : {"reports", "evidence"}) {
                 make_folder(dir / "thesis" / sub, 0755);
                 make_file(dir / "thesis" / sub / "chapter 1.md", "mine\n", 0644);
             }
             return std::vector<std::string>{"--state-root", (dir / "thesis").string()};
         },
         [](const fs::path& dir) { return holds_others_refused(dir / "thesis", "evidence/ and reports/"); }},
        {"your store in a group's folder (2770)", Needs::OtherGroup,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "state root", {"done"});
             EXPECT_EQ(::chmod((dir / "state root").c_str(), 02770), 0);
             EXPECT_TRUE(test_support::give_to_group(dir / "state root", group->gid));
             return std::vector<std::string>{"--state-root", (dir / "state root").string()};
         },
         [&](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "state root").string() +
                    " holds your store, but is a folder others share (mode 2770: a group's folder, set-group-ID, "
                    "that " + members_of(group) + " share)" + kRule +
                    "to open your store where it is, close it and all it holds to others (chmod -R go-rwx " +
                    platform::contract::shell_word((dir / "state root").native()) + ")\n";
         }},
        {"your store in another user's folder, given by root", Needs::Root,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "theirs", {"done"});
             EXPECT_TRUE(test_support::give_to(dir / "theirs", *other));
             return std::vector<std::string>{"--state-root", (dir / "theirs").string()};
         },
         [&](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "theirs").string() +
                    " holds your store, but belongs to uid " + std::to_string(other.value_or(0)) +
                    ", which has no account here, not to you (user 0)" + kRule +
                    "to open your store, move its entries (canonical-state.json and ledger/) into a new folder of "
                    "your own and name that\n";
         }},
        {"a state root of its own, its socket in a folder others may use", Needs::Nothing,
         [](const fs::path& dir) {
             make_folder(dir / "open", 0755);
             return std::vector<std::string>{"--state-root", (dir / "new state").string(), "--socket",
                                             (dir / "open/cp.sock").string()};
         },
         [](const fs::path& dir) {
             return kRefused + "control-plane socket directory is not private: " + (dir / "open").string() +
                    ": it has mode 0755: everyone may enter it and list what it holds, though not write in it, "
                    "and the socket's folder must be closed to group and others" + kNotClosed +
                    platform::contract::shell_word((dir / "open").native()) +
                    ", or name a socket elsewhere with --socket ABSOLUTE_PATH\n";
         }},
        {"a state root of its own, its socket in a folder its group and another account may use (0770)",
         Needs::OtherGroup,
         [&](const fs::path& dir) {
             make_folder(dir / "team", 0770);
             EXPECT_TRUE(test_support::give_to_group(dir / "team", group->gid));
             return std::vector<std::string>{"--state-root", (dir / "new state").string(), "--socket",
                                             (dir / "team/cp.sock").string()};
         },
         [&](const fs::path& dir) {
             return kRefused + "control-plane socket directory is not private: " + (dir / "team").string() +
                    ": it has mode 0770: " + members_of(group) + " may enter it, list what it holds and write in "
                    "it, and the socket's folder must be closed to group and others" + kNotClosed +
                    platform::contract::shell_word((dir / "team").native()) +
                    ", or name a socket elsewhere with --socket ABSOLUTE_PATH\n";
         }},
        {"a new folder", Needs::Nothing,
         [](const fs::path& dir) { return std::vector<std::string>{"--state-root", (dir / "state root").string()}; },
         nullptr},
        {"an empty folder others could read (0755)", Needs::Nothing,
         [](const fs::path& dir) {
             make_folder(dir / "state root", 0755);
             return std::vector<std::string>{"--state-root", (dir / "state root").string()};
         },
         nullptr},
        {"an empty folder open to your own private group (0775, as mkdir makes it under umask 002)", Needs::OwnGroup,
         [](const fs::path& dir) {
             make_folder(dir / "mystore", 0775);
             return std::vector<std::string>{"--state-root", (dir / "mystore").string()};
         },
         nullptr},
        {"a group's folder (2770) of your own private group, its socket in another (0770)", Needs::OwnGroup,
         [](const fs::path& dir) {
             make_folder(dir / "state root", 02770);
             make_folder(dir / "sockets", 0770);
             return std::vector<std::string>{"--state-root", (dir / "state root").string(), "--socket",
                                             (dir / "sockets/cp.sock").string()};
         },
         nullptr, 0, 0700, {},
         [](const fs::path& root) {
             struct stat st {};
             ASSERT_EQ(::lstat((root.parent_path() / "sockets").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0700u) << "the socket's folder closed as the state root is";
         }},
        {"your store copied with every folder and file open to your own private group (0770, 0660), its lock kept",
         Needs::OwnGroup,
         [&](const fs::path& dir) {
             served_store(fixture, dir / "restored");
             open_up(dir / "restored", 0770, 0660, std::nullopt, false);
             return std::vector<std::string>{"--state-root", (dir / "restored").string()};
         },
         nullptr, 3, 0700, {}, expect_closed},
        {"the store's tree before its first record, with the socket and its lock a killed service left", Needs::Nothing,
         [](const fs::path& dir) {
             make_folder(dir / "state root", 0700);
             for (auto name : headless::storage::STORAGE_DIRECTORIES) make_folder(dir / "state root" / name, 0700);
             const fs::path run = dir / "state root/run";
             ::close(test_support::listen_unix(run / "control-plane.sock"));
             make_file(run / ".control-plane.sock.lock", "", 0600);
             return std::vector<std::string>{"--state-root", (dir / "state root").string()};
         },
         nullptr},
        {"your store an earlier build left, with a person's NOTES.txt and .DS_Store beside it", Needs::Nothing,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "state root", {"done"});
             make_file(dir / "state root/NOTES.txt", "what I ran, and why\n", 0644);
             make_file(dir / "state root/.DS_Store", "\x01\x02", 0644);
             return std::vector<std::string>{"--state-root", (dir / "state root").string()};
         },
         nullptr, 3, 0700, {"NOTES.txt", ".DS_Store"}},
        {"your store an earlier build left, in a folder of mode 01700", Needs::Nothing,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "state root", {"done"});
             EXPECT_EQ(::chmod((dir / "state root").c_str(), 01700), 0);
             return std::vector<std::string>{"--state-root", (dir / "state root").string()};
         },
         nullptr, 3, 01700},
        {"the state root an earlier build left, drifted to 0755", Needs::Nothing,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "state root", {"done"});
             EXPECT_EQ(::chmod((dir / "state root").c_str(), 0755), 0);
             return std::vector<std::string>{"--state-root", (dir / "state root").string()};
         },
         nullptr, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!has(row.needs, other, group, row.name)) continue;
        TempDir tmp;
        const fs::path dir = tmp.path() / "given";
        make_folder(dir, 0755);
        const auto args = row.put(dir);
        if (!row.said) {
            const fs::path root = args.at(1);
            std::map<std::string, std::map<std::string, std::string>> kept;
            for (const auto& name : row.kept) kept[name] = standing_of(root / name);
            ServiceProcess service(root, {}, args.size() > 3 ? fs::path(args.at(3)) : fs::path());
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
            if (row.then) row.then(root);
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

// What a refusal says is what it saw, for the one it meets, root or a
// person with an account of their own: a link given as the state root that
// leads nowhere (followed to a folder, it makes none through a link) or to
// a file, a folder open to the person's primary group that is not named
// after them (no one else is known to be in it, but nothing says so), and a
// folder of a uid no account here has, as a disk from another machine
// brings, whose way on keeps what it holds. Nothing is written or changed;
// the way on, taken, opens the store.
TEST(StoreServiceStateRoot, EachRefusalSaysWhatItSawToRootAndToAPerson) {
    const auto other = test_support::throwaway_user();
    const bool root = ::geteuid() == 0;
    using pc_word = std::string (*)(std::string_view);
    const pc_word word = platform::contract::shell_word;
    // Who meets the folder: the test's own user, or a person of their own.
    enum class Who { Self, Person };
    struct Row {
        std::string name;
        Who who;
        test_support::Person person;
        // Needs another user's folder, which only root can make.
        bool needs_root;
        // Makes what stands in `dir`, `theirs` handing an entry to whoever
        // meets it; answers the state root to name.
        std::function<fs::path(const fs::path& dir, const std::function<void(const fs::path&)>& theirs)> put;
        std::function<std::string(const fs::path& dir)> said;
        // The way on the line gives, taken by the test's own user; none
        // where a person meets it (the test starts no service as them).
        std::function<void(const fs::path& dir)> take = nullptr;
    };
    const auto dangling = [&](const fs::path& dir, const std::function<void(const fs::path&)>& theirs) {
        make_folder(dir / "disk", 0755);
        theirs(dir / "disk");
        fs::create_directory_symlink("disk/my store", dir / "state link");
        theirs(dir / "state link");
        return dir / "state link";
    };
    const auto dangling_said = [&](const fs::path& dir) {
        const fs::path target = dir / "disk/my store";
        return kRefused + "PRIVATE_DIRECTORY_UNSAFE at " + (dir / "state link").string() +
               ": it is a symbolic link that leads nowhere (nothing stands at " + target.string() +
               "), and a link given as the state root is followed only to a folder, the store making none through it; "
               "make the folder it leads to (mkdir -p -m 700 " + word(target.native()) +
               ") and start again, or name another state root\n";
    };
    const auto to_a_file = [&](const fs::path& dir, const std::function<void(const fs::path&)>& theirs) {
        make_file(dir / "notes.txt", "mine\n", 0644);
        theirs(dir / "notes.txt");
        fs::create_symlink(dir / "notes.txt", dir / "state link");
        theirs(dir / "state link");
        return dir / "state link";
    };
    const auto to_a_file_said = [&](const fs::path& dir) {
        return kRefused + "PRIVATE_DIRECTORY_UNSAFE at " + (dir / "state link").string() +
               ": it is a symbolic link to " + (dir / "notes.txt").string() +
               ", a regular file, and a link given as the state root is followed only to a folder, the store making "
               "none through it; move the link away, and the store makes its folder there, or name another state "
               "root\n";
    };
    const auto of_no_account = [&](const fs::path& dir, const std::function<void(const fs::path&)>&) {
        lay_out_earlier_store(fs::path(VANDR_SOURCE_DIR) / "core/tests/fixtures/store-an-earlier-build-left-with-receipts",
                              dir / "from the old laptop", {"done"});
        for (const auto& entry : fs::recursive_directory_iterator(dir / "from the old laptop")) {
            EXPECT_TRUE(test_support::give_to(entry.path(), *other));
        }
        EXPECT_TRUE(test_support::give_to(dir / "from the old laptop", *other));
        return dir / "from the old laptop";
    };
    const test_support::Person named_otherwise = test_support::person_called("t14bq", "t14bqg");
    // A folder of the person's, open to `group` (their primary one where
    // none), no one else known to be in it; `who` is how the line says it.
    const auto group_row = [&](std::string name, test_support::Person person, std::optional<gid_t> group,
                               std::string who) {
        return Row{std::move(name), Who::Person, std::move(person), group.has_value(),
                   [group](const fs::path& dir, const std::function<void(const fs::path&)>& theirs) {
                       make_folder(dir / "st", 0775);
                       theirs(dir / "st");
                       if (group) {
                           EXPECT_TRUE(test_support::give_to_group(dir / "st", *group));
                       }
                       return dir / "st";
                   },
                   [who](const fs::path& dir) {
                       return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "st").string() +
                              " is a folder others share (mode 0775: " + who + " may write there)" + kRule +
                              "close it to them (chmod 700 " + (dir / "st").string() + "), or " + kNotMadeYet + "\n";
                   }};
    };
    test_support::Person in_a_team = test_support::person_called("ana", "ana");
    const gid_t team = in_a_team.gid + 1;
    in_a_team.other_groups = {"team:x:" + std::to_string(team) + ":ana"};
    test_support::Person unnamed_group = test_support::person_called("ana", "");
    test_support::Person no_account = test_support::person_called("", "ana");
    const Row rows[] = {
        {"a link that leads nowhere, met by you", Who::Self, {}, false, dangling, dangling_said,
         [](const fs::path& dir) {
             auto r = test_support::run_program("/bin/mkdir", {"-p", "-m", "700", (dir / "disk/my store").string()});
             EXPECT_EQ(r.exit_code, 0) << r.err;
         }},
        {"a link that leads nowhere, met by a person", Who::Person, test_support::person_called("ana", "ana"), false,
         dangling, dangling_said},
        {"a link to a file, met by you", Who::Self, {}, false, to_a_file, to_a_file_said,
         [](const fs::path& dir) { fs::remove(dir / "state link"); }},
        {"a link to a file, met by a person", Who::Person, test_support::person_called("ana", "ana"), false, to_a_file,
         to_a_file_said},
        {"a folder open to a person's primary group, named otherwise", Who::Person, named_otherwise, false,
         [](const fs::path& dir, const std::function<void(const fs::path&)>& theirs) {
             make_folder(dir / "st", 0775);
             theirs(dir / "st");
             return dir / "st";
         },
         [&](const fs::path& dir) {
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + (dir / "st").string() +
                    " is a folder others share (mode 0775: the group t14bqg (your primary group, but not named after "
                    "you, t14bq, so it cannot be told that no one else is in it) may write there)" + kRule +
                    "close it to them (chmod 700 " + (dir / "st").string() + "), or " + kNotMadeYet + "\n";
         }},
        group_row("a folder open to a group of the person's, no one else in it, not their primary one", in_a_team, team,
                  "the group team (no one else is listed in it, but it is not your primary group, the only one taken "
                  "as yours alone)"),
        group_row("a folder open to a person's primary group that has no name", unnamed_group, std::nullopt,
                  "the group " + std::to_string(unnamed_group.gid) +
                      " (your primary group, but with no name here, so it cannot be told that no one else is in it)"),
        group_row("a folder open to the primary group of a person with no account", no_account, std::nullopt,
                  "the group ana (you have no account here, so who else is in it cannot be told)"),
        {"a store in a 0700 folder of a uid with no account, met by root", Who::Self, {}, true, of_no_account,
         [&](const fs::path& dir) {
             const fs::path folder = dir / "from the old laptop";
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + folder.string() + " holds the store of uid " +
                    std::to_string(other.value_or(0)) + ", which has no account here, not a store of yours" + kRule +
                    "no one here can start the service as its owner, uid " + std::to_string(other.value_or(0)) +
                    "; to open it as yours, chown -R root: " + word(folder.native()) + "\n";
         },
         [](const fs::path& dir) {
             auto r = test_support::run_program("/bin/chown", {"-R", "root:", (dir / "from the old laptop").string()});
             EXPECT_EQ(r.exit_code, 0) << r.err;
         }},
        {"a store in a 0700 folder of a uid with no account, met by a person", Who::Person,
         test_support::person_called("ana", "ana"), true, of_no_account,
         [&](const fs::path& dir) {
             const fs::path folder = dir / "from the old laptop";
             return kRefused + "CANONICAL_STATE_ROOT_OCCUPIED: " + folder.string() + " belongs to uid " +
                    std::to_string(other.value_or(0)) + ", which has no account here, not to you (user " +
                    std::to_string(test_support::person_called("ana", "ana").uid) + ")" + kRule +
                    "to keep what it holds as yours, have root run chown -R ana: " + word(folder.native()) +
                    " and try again; or " + kNotMadeYet + "\n";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && !other) {
            test_support::row_needs_root(row.name);
            continue;
        }
        TempDir tmp;
        // A person goes through the test's folder to theirs.
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
        const fs::path dir = tmp.path() / "given";
        const fs::path home = tmp.path() / "home";
        make_folder(dir, 0755);
        make_folder(home, 0700);
        const auto theirs = [&](const fs::path& p) {
            if (row.who == Who::Person && root) {
                EXPECT_EQ(::lchown(p.c_str(), row.person.uid, row.person.gid), 0) << p;
            }
        };
        theirs(dir);
        theirs(home);
        const fs::path state_root = row.put(dir, theirs);
        const auto before = standing_of(dir);
        auto environment = platform::process::fixed_environment();
        environment.push_back("HOME=" + home.string());
        std::optional<platform::process::RunResult> r;
        if (row.who == Who::Self) {
            r = test_support::run_program(VANDR_CONTROL_PLANE_PROGRAM, {"--state-root", state_root.string()}, {},
                                          environment, std::chrono::seconds(60));
        } else {
            r = test_support::run_as(row.person, VANDR_CONTROL_PLANE_PROGRAM, {"--state-root", state_root.string()},
                                     environment);
            if (!r) {
                std::printf("[ SKIPPED  ] the row \"%s\" needs a mount namespace of its own, which this system refuses\n",
                            row.name.c_str());
                continue;
            }
        }
        EXPECT_EQ(r->exit_code, 1);
        EXPECT_EQ(r->out, "");
        EXPECT_EQ(r->err, row.said(dir));
        EXPECT_EQ(standing_of(dir), before) << "nothing written or changed";
        if (!row.take) continue;
        row.take(dir);
        ServiceProcess service(state_root);
        ASSERT_TRUE(service.start()) << service.log_text();
        EXPECT_EQ(service.stop(), 0);
    }
}

// A store the line refuses for its folder, or as another user's, is one
// step from opening with all its works: the way back the line gives (one
// chmod that closes every entry at once, moving the store's entries into a
// folder of your own, or taking another's store over) is enough, run as the
// line gives it by a shell in a folder whose name holds a space, a quote and
// a dollar, and the person's other files there stay as they are.
TEST(StoreServiceStateRoot, AStoreRefusedForItsFolderOpensWithItsWorksOnceTheWayBackIsTaken) {
    const auto other = test_support::throwaway_user();
    const auto group = test_support::group_of_one_other();
    const fs::path fixture = fs::path(VANDR_SOURCE_DIR) / "core/tests/fixtures/store-an-earlier-build-left-with-receipts";
    using platform::contract::shell_word;
    // Runs the command the line gives from `head` to the last `end` in it
    // (itself left out), as a person pastes it into a shell.
    const auto run = [](const std::string& line, std::string_view head, std::string_view end) {
        const auto from = line.find(head);
        const auto to = line.rfind(end);
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos && to > from) << line;
        const std::string command = line.substr(from, to - from);
        auto r = test_support::run_program("/bin/sh", {"-c", command}, {}, std::nullopt, std::chrono::seconds(60));
        EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
    };
    // The way back from a folder of yours others share that holds your
    // store: one chmod closes it and all it holds.
    const auto close_it_all_said = [](const fs::path& dir) {
        return "to open your store where it is, close it and all it holds to others (chmod -R go-rwx " +
               shell_word((dir / "store").native()) + ")\n";
    };
    const auto close_it_all = [&](const fs::path& dir, const std::string& line) {
        run(line, "chmod -R go-rwx ", ")");
        return dir / "store";
    };
    struct Row {
        std::string name;
        Needs needs;
        // Puts the store at `dir`/"store" and makes it refused; answers what
        // the line says to do.
        std::function<std::string(const fs::path& dir)> put;
        // Takes that way back, the refusal's `line` in hand; answers the
        // state root to name then.
        std::function<fs::path(const fs::path& dir, const std::string& line)> take;
    };
    const Row rows[] = {
        {"a group's folder (2770) holding your store and a member's notes", Needs::OtherGroup,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "store", {"done"});
             make_file(dir / "store/notes.txt", "a member's\n", 0660);
             EXPECT_EQ(::chmod((dir / "store").c_str(), 02770), 0);
             EXPECT_TRUE(test_support::give_to_group(dir / "store", group->gid));
             return close_it_all_said(dir);
         },
         close_it_all},
        {"your store copied with every entry, its lock too, open to a group another account is in", Needs::OtherGroup,
         [&](const fs::path& dir) {
             served_store(fixture, dir / "store");
             open_up(dir / "store", 0770, 0660, group->gid, true);
             return close_it_all_said(dir);
         },
         close_it_all},
        {"your store restored under umask 002 (0775, 0664) in your own private group, its lock kept", Needs::OwnGroup,
         [&](const fs::path& dir) {
             served_store(fixture, dir / "store");
             open_up(dir / "store", 0775, 0664, std::nullopt, false);
             return "everyone may read it (mode 0664), and the store keeps its files for you alone: close every "
                    "report to them at once (chmod -R go-rwx " + shell_word((dir / "store/reports").native()) +
                    "), and the next start goes on\n";
         },
         [&](const fs::path& dir, const std::string& line) {
             run(line, "chmod -R go-rwx ", "), and the next start");
             return dir / "store";
         }},
        {"another user's folder holding your store", Needs::Root,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "store", {"done"});
             EXPECT_TRUE(test_support::give_to(dir / "store", *other));
             return std::string("to open your store, move its entries (canonical-state.json and ledger/) into a new "
                                "folder of your own and name that\n");
         },
         [](const fs::path& dir, const std::string&) {
             make_folder(dir / "mine", 0700);
             for (const char* entry : {"canonical-state.json", "ledger"}) fs::rename(dir / "store" / entry, dir / "mine" / entry);
             return dir / "mine";
         }},
        {"another user's store, taken over by root", Needs::Root,
         [&](const fs::path& dir) {
             lay_out_earlier_store(fixture, dir / "store", {"done"});
             for (const auto& entry : fs::recursive_directory_iterator(dir / "store")) {
                 EXPECT_TRUE(test_support::give_to(entry.path(), *other));
             }
             EXPECT_TRUE(test_support::give_to(dir / "store", *other));
             return "; to open it as yours, chown -R root: " + shell_word((dir / "store").native()) + "\n";
         },
         [&](const fs::path& dir, const std::string& line) {
             run(line, "chown -R ", "\n");
             return dir / "store";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!has(row.needs, other, group, row.name)) continue;
        TempDir tmp;
        const fs::path dir = tmp.path() / "given's $HOME dir";
        make_folder(dir, 0755);
        const std::string way_back = row.put(dir);
        auto refused = test_support::run_program(VANDR_CONTROL_PLANE_PROGRAM, {"--state-root", (dir / "store").string()},
                                                 {}, std::nullopt, std::chrono::seconds(60));
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_TRUE(refused.err.ends_with(way_back)) << refused.err;
        const fs::path root = row.take(dir, refused.err);
        ServiceProcess service(root);
        ASSERT_TRUE(service.start()) << service.log_text();
        auto list = service.ctl({"work", "list", "--json"});
        ASSERT_EQ(list.exit_code, 0) << list.err;
        EXPECT_EQ(test_support::uint_at(parsed(list.out), {"work_count"}), 3u);
        EXPECT_EQ(service.stop(), 0);
        expect_closed(root);
    }
}

}  // namespace
