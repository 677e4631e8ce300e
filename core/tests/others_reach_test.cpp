// Who besides the person an entry's bits let in: everyone for bits of
// others, a group's other members for a group someone else is in, and no
// one for the person's own private group, whose bits a store closes. The
// groups are the machine's own, read from /etc/passwd and /etc/group.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "groups.hpp"
#include "platform/contract/others_reach.hpp"
#include "platform/contract/private_files.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace pc = platform::contract;

struct stat standing(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

TEST(OthersReach, SaysWhoBesidesThePersonTheBitsLetIn) {
    const auto own = test_support::own_private_group();
    const auto group = test_support::group_of_one_other();
    enum class Group { Own, OfOneOther };
    struct Case {
        const char* name;
        unsigned mode;
        Group group;
        mode_t bits;  // those the judgement counts
        std::string who;  // empty: no one
        bool own_group;
    };
    const std::string own_text = own ? "your own group " + *own + ", no one else's" : "";
    const std::string theirs = group ? "the group " + group->name + " and its other member " + group->member : "";
    const Case cases[] = {
        {"a private file", 0600, Group::Own, 0077, "", false},
        {"a file your own group may read and change", 0660, Group::Own, 0077, "", true},
        {"a folder your own group may write to, judged for writers", 0775, Group::Own, S_IWGRP | S_IWOTH, "", true},
        {"a folder everyone may read, judged for writers", 0755, Group::Own, S_IWGRP | S_IWOTH, "", false},
        {"a folder everyone may read, judged for any use", 0755, Group::Own, 0077, "everyone", false},
        {"a file everyone may change", 0602, Group::Own, 0077, "everyone", false},
        {"a file a group of another account may read", 0640, Group::OfOneOther, 0077, theirs, false},
        {"a folder a group of another account may write to", 0770, Group::OfOneOther, S_IWGRP | S_IWOTH, theirs, false},
        {"a folder a group of another account may only read, judged for writers", 0750, Group::OfOneOther,
         S_IWGRP | S_IWOTH, "", false},
    };
    test_support::TempDir dir("vandr-reach");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.group == Group::Own ? !own : !group) {
            test_support::row_needs_group(c.name, c.group == Group::Own ? "a private group of its own"
                                                                        : "a group of one other account");
            continue;
        }
        const fs::path p = dir.path() / c.name;
        std::ofstream(p) << "x";
        ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
        if (c.group == Group::OfOneOther) {
            ASSERT_TRUE(test_support::give_to_group(p, group->gid));
        }
        const auto reach = pc::others_reach(standing(p), c.bits);
        EXPECT_EQ(reach.open(), !c.who.empty());
        EXPECT_EQ(pc::others_named(reach), c.own_group ? own_text : c.who);
        EXPECT_EQ(reach.own_group, c.own_group);
        EXPECT_EQ(pc::group_is_mine_alone(standing(p).st_gid), c.group == Group::Own);
    }
}

// A file that holds a write's bytes is the program's own where only the
// person's own group may use it besides them, and is closed to it; one
// others may use is not, and the fault names them.
TEST(OthersReach, AStandingFileOfYourOwnGroupIsYoursAndClosed) {
    const auto own = test_support::own_private_group();
    const auto group = test_support::group_of_one_other();
    struct Case {
        const char* name;
        unsigned mode;
        bool other_group;
        pc::StandingKind kind;
        std::string fault;
        unsigned after;
    };
    const std::string theirs = group ? "the group " + group->name + " and its other member " + group->member : "";
    const Case cases[] = {
        {"open to your own group", 0660, false, pc::StandingKind::Same, "", 0600},
        {"open to everyone", 0606, false, pc::StandingKind::NotOwn, "open to everyone (mode 0606)", 0606},
        {"open to a group of another account", 0660, true, pc::StandingKind::NotOwn,
         "open to " + theirs + " (mode 0660)", 0660},
    };
    test_support::TempDir dir("vandr-reach");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.other_group ? !group : !own) {
            test_support::row_needs_group(c.name, c.other_group ? "a group of one other account"
                                                                : "a private group of its own");
            continue;
        }
        const fs::path p = dir.path() / c.name;
        std::ofstream(p) << "the bytes";
        ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
        if (c.other_group) {
            ASSERT_TRUE(test_support::give_to_group(p, group->gid));
        }
        auto standing_file = pc::compare_standing_file(p, "the bytes");
        ASSERT_TRUE(standing_file.has_value()) << standing_file.error().message;
        EXPECT_EQ(standing_file->kind, c.kind);
        EXPECT_EQ(standing_file->not_own, c.fault);
        EXPECT_EQ(standing(p).st_mode & 07777, c.after);
    }
}

}  // namespace
