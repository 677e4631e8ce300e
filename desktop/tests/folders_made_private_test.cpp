// Every place of the programs that makes private a folder it may find
// standing there already: the service's state root, the contribution store's
// folder and the administrator authority's, and the main window's runtime
// choice folder. Each takes its folder only where it is its store's own (one
// open only to the person's own private group too) and refuses any other as
// it stands, naming who the others are, through the one rule.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "another_user.hpp"
#include "app/runtime_choice.hpp"
#include "contribution/contribution_support.hpp"
#include "groups.hpp"
#include "headless/storage/store.hpp"
#include "platform/contract/shell_word.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ct = contribution_test;

// The folder and what stands in it: each entry's mode, owner and bytes.
std::map<std::string, std::string> standing_of(const fs::path& folder) {
    std::map<std::string, std::string> out;
    auto note = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return;
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
        if (S_ISREG(st.st_mode)) what += " " + std::to_string(st.st_size);
        out[p.string()] = what;
    };
    note(folder);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        note(it->path());
    return out;
}

void make_folder(const fs::path& p, mode_t mode) {
    fs::create_directories(p.parent_path());
    ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

void make_file(const fs::path& p) {
    std::ofstream(p) << "a person's notes\n";
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every place that makes a folder private, and how a test runs it.
struct PrivateFolderPlace {
    std::string name;
    // The folder the place makes private, under `base`.
    std::function<fs::path(const fs::path& base)> folder;
    // Runs the place; empty when it took its folder, else its refusal.
    std::function<std::string(const fs::path& base)> take;
    // A folder of the program's own name in its own data folder: a file a
    // person left there stays, and the folder is still taken.
    bool leaves_others = false;
    // The folder's place is fixed (not the person's choice): the way on
    // clears or closes that folder, never names another.
    bool fixed = true;
    // A link in the folder's place is refused before the folder is looked
    // at, in these words of the place's own (empty: the rule's, which say
    // where the link leads).
    std::string link_refusal = "";
};

std::vector<PrivateFolderPlace> private_folder_places() {
    return {
        {"the service's state root", [](const fs::path& base) { return base / "state"; },
         [](const fs::path& base) {
             auto opened = headless::storage::CanonicalStore::open(base / "state", "instance-test");
             return opened ? std::string() : opened.error().to_string();
         },
         false, false},
        {"the contribution store's folder", [](const fs::path& base) { return base / "tresmill" / "contribution"; },
         [](const fs::path& base) {
             auto made = contribution::ContributionService::initialize(ct::config_for(base), {});
             return made ? std::string() : made.error().message;
         },
         false, true, "symlink contribution state root forbidden"},
        {"the administrator authority's folder",
         [](const fs::path& base) { return base / "tresmill" / "admin-authority"; },
         [](const fs::path& base) {
             const auto config = ct::config_for(base);
             auto service = contribution::ContributionService::open(config);
             if (!service) service = contribution::ContributionService::initialize(config, {ct::policy()});
             if (!service) return "not initialized: " + service.error().message;
             auto made = service->bootstrap_admin(ct::bootstrap_policy(), ct::issued_request(config));
             return made ? std::string() : made.error().message;
         },
         false, true, "symlink administrator authority state path forbidden"},
        {"the main window's runtime choice folder", [](const fs::path& base) { return base / "app data" / "main-window"; },
         [](const fs::path& base) {
             auto saved = desktop::app::save_runtime_choice(
                 base / "app data", {std::string(desktop::app::RUNTIME_CHOICE_SCHEMA), "AUTO", ""});
             return saved ? std::string() : saved.error();
         },
         true},
    };
}

TEST(FoldersMadePrivate, EachPlaceTakesAFolderOnlyWhereItIsItsStoresOwn) {
    const std::vector<PrivateFolderPlace> places = private_folder_places();
    const auto other = test_support::throwaway_user();
    const auto group = test_support::group_of_one_other();
    const auto own = test_support::own_private_group();
    // What a standing needs that not every user has.
    enum class Needs { Nothing, Root, OwnGroup, OtherGroup };
    struct Standing {
        std::string name;
        Needs needs;
        // Puts it; empty for none.
        std::function<void(const fs::path& folder)> put;
        // What the refusal says after the folder's path; empty: the folder is taken.
        std::function<std::string()> said;
        // Only what is not the store's stands there.
        bool others_only = false;
        // The way on the refusal ends with, for a folder a person chose and
        // for one whose place is fixed.
        std::function<std::string(const fs::path& folder)> chosen_way = nullptr, fixed_way = nullptr;
        // The folder's mode once taken.
        unsigned taken_mode = 0700;
    };
    const auto inside = [](const fs::path& f) {
        return "name an empty or new folder, such as a new one inside it (" + (f / "control-plane").string() + ")";
    };
    const auto not_made_yet = [](const fs::path&) {
        return std::string("name a folder not made yet, which the store makes closed to others");
    };
    const auto close_it = [](const fs::path& f) {
        return "close it to others (chmod 700 " + platform::contract::shell_word(f.native()) + ") and try again";
    };
    const auto members = [&] { return group ? "the group " + group->name + " and its other member " + group->member : ""; };
    const Standing standings[] = {
        {"nothing", Needs::Nothing, [](const fs::path&) {}, nullptr},
        {"an empty folder others could read (0755)", Needs::Nothing, [](const fs::path& f) { make_folder(f, 0755); },
         nullptr},
        {"an empty folder of yours with the sticky bit (01700)", Needs::Nothing,
         [](const fs::path& f) { make_folder(f, 01700); }, nullptr, false, nullptr, nullptr, 01700},
        {"an empty group's folder of your own private group (2775)", Needs::OwnGroup,
         [](const fs::path& f) { make_folder(f, 02775); }, nullptr},
        {"a folder others share (1777)", Needs::Nothing,
         [](const fs::path& f) {
             make_folder(f, 01777);
             make_file(f / "theirs.txt");
         },
         [] {
             return std::string(" is a folder others share (mode 1777: everyone may write there, with the sticky bit, "
                                "as /tmp has)");
         },
         false, inside, close_it},
        {"an empty group's folder (2770) of a group another account is in", Needs::OtherGroup,
         [&](const fs::path& f) {
             make_folder(f, 02770);
             EXPECT_TRUE(test_support::give_to_group(f, group->gid));
         },
         [&] { return " is a folder others share (mode 2770: a group's folder, set-group-ID, that " + members() + " share)"; },
         false, not_made_yet, close_it},
        {"an empty folder its group and another account may write to (0770)", Needs::OtherGroup,
         [&](const fs::path& f) {
             make_folder(f, 0770);
             EXPECT_TRUE(test_support::give_to_group(f, group->gid));
         },
         [&] { return " is a folder others share (mode 0770: " + members() + " may write there)"; }, false,
         [](const fs::path& f) {
             return "close it to them (chmod 700 " + platform::contract::shell_word(f.native()) +
                    "), or name a folder not made yet, which the store makes closed to others";
         },
         close_it},
        {"a folder holding a person's file (0700)", Needs::Nothing,
         [](const fs::path& f) {
             make_folder(f, 0700);
             make_file(f / "notes.txt");
         },
         [] { return std::string(" holds what is not the store's (notes.txt)"); }, true, inside,
         [](const fs::path& f) { return "move what is not the store's out of " + f.string() + " and try again"; }},
        {"another user's empty folder", Needs::Root,
         [&](const fs::path& f) {
             make_folder(f, 0700);
             EXPECT_TRUE(test_support::give_to(f, *other));
         },
         [&] {
             return " belongs to uid " + std::to_string(other.value_or(0)) + ", which has no account here, not to "
                    "you (user " + std::to_string(::geteuid()) + ")";
         },
         false,
         [](const fs::path& f) {
             return "to keep what it holds as yours, chown -R root: " + platform::contract::shell_word(f.native()) +
                    " and try again; or name a folder not made yet, which the store makes closed to others";
         },
         [](const fs::path& f) {
             return "to keep what it holds as yours, chown -R root: " + platform::contract::shell_word(f.native()) +
                    " and try again; or move it away, and the store makes " + f.string() + " anew";
         }},
    };
    const auto available = [&](const Standing& standing, const std::string& row) {
        switch (standing.needs) {
            case Needs::Nothing: return true;
            case Needs::Root:
                if (!other) test_support::row_needs_root(row);
                return other.has_value();
            case Needs::OwnGroup:
                if (!own) test_support::row_needs_group(row, "a private group of its own");
                return own.has_value();
            case Needs::OtherGroup:
                if (!group) test_support::row_needs_group(row, "a group of one other account it may give files to");
                return group.has_value();
        }
        return false;
    };
    for (const PrivateFolderPlace& place : places) {
        for (const Standing& standing : standings) {
            SCOPED_TRACE(place.name + ", where " + standing.name + " stands");
            if (!available(standing, place.name + ", " + standing.name)) continue;
            test_support::TempDir tmp;
            const fs::path base = tmp.path();
            const fs::path folder = place.folder(base);
            standing.put(folder);
            const auto before = standing_of(folder);
            const std::string refused = place.take(base);
            if (!standing.said || (standing.others_only && place.leaves_others)) {
                EXPECT_EQ(refused, "");
                EXPECT_EQ(mode_of(folder), standing.taken_mode);
                if (standing.others_only) {
                    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
                }
                continue;
            }
            EXPECT_NE(refused.find(folder.string() + standing.said() + "; a store is kept only in a folder of yours"),
                      std::string::npos)
                << refused;
            const std::string way = place.fixed ? standing.fixed_way(folder) : standing.chosen_way(folder);
            EXPECT_TRUE(refused.ends_with("nothing was written or changed there; " + way)) << refused;
            EXPECT_EQ(standing_of(folder), before);
        }
    }
}

}  // namespace

namespace {

// A link where a place keeps its folder: the state root, which a person
// names, is followed to a folder and makes none through a link; a folder
// whose place is fixed is never reached through one. Each refusal says
// where the link leads, nothing is made, and the way on, taken, opens.
TEST(FoldersMadePrivate, ALinkInAFoldersPlaceIsSaidWithWhereItLeads) {
    struct Link {
        std::string name;
        // Where the link leads, under `base`; made an empty folder first where `made`.
        bool made;
    };
    const Link links[] = {{"a link that leads nowhere", false}, {"a link to an empty folder of yours", true}};
    for (const PrivateFolderPlace& place : private_folder_places()) {
        for (const Link& link : links) {
            SCOPED_TRACE(place.name + ", where " + link.name + " stands");
            test_support::TempDir tmp;
            const fs::path base = tmp.path();
            const fs::path folder = place.folder(base);
            const fs::path target = base / "elsewhere" / "my store";
            fs::create_directories(folder.parent_path());
            if (link.made) make_folder(target, 0700);
            fs::create_directory_symlink(target, folder);
            const std::string refused = place.take(base);
            const std::string word = platform::contract::shell_word(target.native());
            if (!place.fixed) {
                // The state root: followed to a folder, none made through it.
                if (link.made) {
                    EXPECT_EQ(refused, "");
                    EXPECT_EQ(mode_of(target), 0700u);
                    continue;
                }
                EXPECT_EQ(refused, "security failure: PRIVATE_DIRECTORY_UNSAFE at " + folder.string() +
                                       ": it is a symbolic link that leads nowhere (nothing stands at " +
                                       target.string() +
                                       "), and a link given as the state root is followed only to a folder, the "
                                       "store making none through it; make the folder it leads to (mkdir -p -m 700 " + word +
                                       ") and start again, or name another state root");
                EXPECT_FALSE(fs::exists(target));
                fs::create_directories(target.parent_path());
                ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
                EXPECT_EQ(place.take(base), "");
                continue;
            }
            if (!place.link_refusal.empty()) {
                EXPECT_EQ(refused, place.link_refusal);
                EXPECT_EQ(fs::exists(target), link.made) << "nothing made through the link";
                continue;
            }
            const std::string leads = link.made ? "a symbolic link to " + target.string() + ", a folder"
                                                : "a symbolic link that leads nowhere (nothing stands at " +
                                                      target.string() + ")";
            EXPECT_NE(refused.find(folder.string() + ": it is " + leads + ", and the store follows no link where it keeps "),
                      std::string::npos)
                << refused;
            EXPECT_TRUE(refused.ends_with("move it away, and the store makes " + folder.string() + " anew")) << refused;
            EXPECT_EQ(fs::exists(target), link.made) << "nothing made through the link";
            fs::remove(folder);
            EXPECT_EQ(place.take(base), "");
        }
    }
}

}  // namespace
