// Groups for tests of what a program makes of a folder or file open to a
// group: the user's own private group (as useradd -U gives one, and root's
// group is on most machines), and a group someone else is in that this user
// may give a file to. Read from /etc/passwd and /etc/group themselves, so
// that a test judges the program's answer by the files, not by its own way
// of asking the account database.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct Account {
    std::string name;
    uid_t uid;
    gid_t gid;
};

struct GroupEntry {
    std::string name;
    gid_t gid;
    std::vector<std::string> members;
};

inline std::vector<Account> accounts_in_files() {
    std::vector<Account> out;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen("/etc/passwd", "re"), std::fclose);
    if (!file) return out;
    while (passwd* p = ::fgetpwent(file.get())) out.push_back({p->pw_name, p->pw_uid, p->pw_gid});
    return out;
}

inline std::vector<GroupEntry> groups_in_files() {
    std::vector<GroupEntry> out;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen("/etc/group", "re"), std::fclose);
    if (!file) return out;
    while (group* g = ::fgetgrent(file.get())) {
        GroupEntry entry{g->gr_name, g->gr_gid, {}};
        for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m) entry.members.emplace_back(*m);
        out.push_back(std::move(entry));
    }
    return out;
}

// The members of `g` other than the account `me`: those it lists, then
// those whose primary group it is.
inline std::vector<std::string> others_in(const GroupEntry& g, const Account& me, const std::vector<Account>& accounts) {
    std::vector<std::string> out;
    for (const auto& m : g.members)
        if (m != me.name) out.push_back(m);
    for (const auto& a : accounts)
        if (a.gid == g.gid && a.uid != me.uid && std::find(out.begin(), out.end(), a.name) == out.end())
            out.push_back(a.name);
    return out;
}

inline std::optional<Account> this_account(const std::vector<Account>& accounts) {
    for (const auto& a : accounts)
        if (a.uid == ::geteuid()) return a;
    return std::nullopt;
}

// The name of this user's primary group where it is theirs alone: named as
// they are, listing no one else, no other account's primary group.
inline std::optional<std::string> own_private_group() {
    const auto accounts = accounts_in_files();
    const auto me = this_account(accounts);
    if (!me) return std::nullopt;
    for (const auto& g : groups_in_files())
        if (g.gid == me->gid) {
            if (g.name == me->name && others_in(g, *me, accounts).empty()) return g.name;
            return std::nullopt;
        }
    return std::nullopt;
}

// A group of exactly one other account, which this user may give files to
// (root: any group; else one it is in), and that account's name.
struct OtherGroup {
    gid_t gid;
    std::string name;
    std::string member;
};

inline std::optional<OtherGroup> group_of_one_other() {
    const auto accounts = accounts_in_files();
    const auto me = this_account(accounts);
    if (!me) return std::nullopt;
    std::vector<gid_t> mine(64);
    const int count = ::getgroups(static_cast<int>(mine.size()), mine.data());
    mine.resize(count < 0 ? 0 : std::size_t(count));
    for (const auto& g : groups_in_files()) {
        if (g.gid == me->gid) continue;
        if (::geteuid() != 0 && std::find(mine.begin(), mine.end(), g.gid) == mine.end()) continue;
        const auto others = others_in(g, *me, accounts);
        if (others.size() == 1) return OtherGroup{g.gid, g.name, others.front()};
    }
    return std::nullopt;
}

// Gives `path` (never a link's target) to the group `gid`, its owner kept.
inline bool give_to_group(const std::filesystem::path& path, gid_t gid) {
    return ::lchown(path.c_str(), static_cast<uid_t>(-1), gid) == 0;
}

// Says, in the test's output, that a row was left out for want of the group it needs.
inline void row_needs_group(std::string_view row, std::string_view group) {
    std::printf("[ SKIPPED  ] the row \"%.*s\" needs %.*s, which this user has none of\n", static_cast<int>(row.size()),
                row.data(), static_cast<int>(group.size()), group.data());
}

}  // namespace test_support
