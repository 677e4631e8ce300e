#include "platform/contract/others_reach.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform::contract {

namespace {

struct Account {
    std::string name;
    gid_t group = 0;
};

// What the account database says of a group, for one user.
struct GroupFacts {
    std::string name;                 // empty where no group has the id
    std::vector<std::string> others;  // its members but the user: listed ones, then those whose primary group it is
    bool listed = false;              // the accounts could be listed: the user's own was among them
    bool alone = false;
};

// Far above any machine's accounts: a directory that lists more is not
// listed to its end, and no group is judged alone by it.
constexpr std::size_t kMostAccounts = std::size_t(1) << 20;
constexpr std::size_t kMembersShown = 3;

// The account database is asked under this lock, and its answers kept: the
// enumeration of accounts is one process-wide cursor, and a store of many
// files is judged without asking again for each.
std::mutex& database_lock() {
    static std::mutex lock;
    return lock;
}

std::map<uid_t, std::optional<Account>>& accounts_known() {
    static std::map<uid_t, std::optional<Account>> known;
    return known;
}

std::map<std::pair<uid_t, gid_t>, GroupFacts>& groups_known() {
    static std::map<std::pair<uid_t, gid_t>, GroupFacts> known;
    return known;
}

// Calls `lookup(buffer, size)` with a buffer grown while it answers ERANGE.
template <class Lookup>
bool with_buffer(Lookup lookup) {
    std::vector<char> buffer(16384);
    for (;;) {
        const int rc = lookup(buffer.data(), buffer.size());
        if (rc != ERANGE) return rc == 0;
        if (buffer.size() >= (std::size_t(1) << 24)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

const std::optional<Account>& account_of(uid_t uid) {
    auto& known = accounts_known();
    if (auto it = known.find(uid); it != known.end()) return it->second;
    std::optional<Account> found;
    with_buffer([&](char* buffer, std::size_t size) {
        passwd entry {};
        passwd* result = nullptr;
        const int rc = ::getpwuid_r(uid, &entry, buffer, size, &result);
        if (rc == 0 && result != nullptr) found = Account{result->pw_name, result->pw_gid};
        return rc;
    });
    return known.emplace(uid, std::move(found)).first->second;
}

void add_once(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

const GroupFacts& facts_of(uid_t uid, gid_t gid) {
    auto& known = groups_known();
    if (auto it = known.find({uid, gid}); it != known.end()) return it->second;
    const std::optional<Account>& me = account_of(uid);
    GroupFacts facts;
    with_buffer([&](char* buffer, std::size_t size) {
        group entry {};
        group* result = nullptr;
        const int rc = ::getgrgid_r(gid, &entry, buffer, size, &result);
        if (rc == 0 && result != nullptr) {
            facts.name = result->gr_name;
            facts.others.clear();
            for (char** member = result->gr_mem; member != nullptr && *member != nullptr; ++member)
                if (!me || me->name != *member) add_once(facts.others, *member);
        }
        return rc;
    });
    // Every account whose primary group this is: such a group holds them
    // whether or not it lists them.
    ::setpwent();
    std::size_t walked = 0;
    bool ended = false;
    while (walked < kMostAccounts) {
        passwd* result = nullptr;
        std::optional<std::pair<uid_t, Account>> next;
        const bool read = with_buffer([&](char* buffer, std::size_t size) {
            passwd entry {};
            const int rc = ::getpwent_r(&entry, buffer, size, &result);
            if (rc == 0 && result != nullptr) next.emplace(result->pw_uid, Account{result->pw_name, result->pw_gid});
            return rc;
        });
        if (!read || !next) {
            ended = true;
            break;
        }
        ++walked;
        if (next->first == uid) facts.listed = true;
        else if (next->second.group == gid) add_once(facts.others, next->second.name);
    }
    ::endpwent();
    if (!ended) facts.listed = false;
    facts.alone = me && me->group == gid && facts.name == me->name && facts.others.empty() && facts.listed;
    return known.emplace(std::pair{uid, gid}, std::move(facts)).first->second;
}

std::string names_text(const std::vector<std::string>& names) {
    const std::size_t shown = std::min(names.size(), kMembersShown);
    std::string text;
    for (std::size_t i = 0; i < shown; ++i)
        text += (i == 0 ? "" : i + 1 == shown && names.size() == shown ? " and " : ", ") + names[i];
    if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

}  // namespace

bool group_is_mine_alone(gid_t gid) {
    const uid_t uid = ::geteuid();
    std::lock_guard<std::mutex> held(database_lock());
    const std::optional<Account>& me = account_of(uid);
    // Only the person's primary group can be theirs alone: any other is
    // judged without asking further.
    if (!me || me->group != gid) return false;
    return facts_of(uid, gid).alone;
}

OthersReach others_reach(const struct stat& st, mode_t bits) {
    const mode_t set = st.st_mode & bits & 0077;
    OthersReach reach;
    reach.group = st.st_gid;
    if ((set & S_IRWXO) != 0) reach.who = OthersReach::Who::Everyone;
    else if ((set & S_IRWXG) != 0) {
        if (group_is_mine_alone(st.st_gid)) reach.own_group = true;
        else reach.who = OthersReach::Who::Group;
    }
    return reach;
}

std::string others_named(const OthersReach& reach) {
    if (reach.who == OthersReach::Who::Everyone) return "everyone";
    if (reach.who == OthersReach::Who::None && !reach.own_group) return {};
    std::lock_guard<std::mutex> held(database_lock());
    const GroupFacts& facts = facts_of(::geteuid(), reach.group);
    const std::string group =
        facts.name.empty() ? "the group " + std::to_string(reach.group) : "the group " + facts.name;
    if (reach.who == OthersReach::Who::None) return "your own " + group.substr(4) + ", no one else's";
    if (!facts.others.empty())
        return group + " and its other member" + (facts.others.size() == 1 ? " " : "s ") + names_text(facts.others);
    // What kept the rule from judging the group the person's alone, as it
    // saw it: no one else is known to be in it, but that is not enough.
    const std::optional<Account>& me = account_of(::geteuid());
    if (!me) return group + " (you have no account here, so who else is in it cannot be told)";
    if (!facts.listed) return group + " (the account database cannot be listed to say who else is in it)";
    if (me->group != reach.group)
        return group + " (no one else is listed in it, but it is not your primary group, the only one taken as "
                       "yours alone)";
    if (facts.name.empty())
        return group + " (your primary group, but with no name here, so it cannot be told that no one else is in it)";
    return group + " (your primary group, but not named after you, " + me->name +
           ", so it cannot be told that no one else is in it)";
}

}  // namespace platform::contract
