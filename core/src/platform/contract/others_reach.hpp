// The one rule of who besides this user an entry's permission bits let in.
// A group counts as others only where someone else is in it: the person's
// own private group, as the login judges one when it gives such a user the
// umask 002 (its gid the person's primary gid, its name the person's name,
// no other member listed), that no other account has as its primary group
// either, is the person's alone. A folder or file of theirs that only such
// a group may use is theirs, closed as a store closes one of mode 0755;
// one that others may use is refused, and the line says who they are.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace platform::contract {

struct OthersReach {
    enum class Who { None, Group, Everyone };
    Who who = Who::None;
    // The entry's group, for Who::Group and for `own_group`.
    gid_t group = 0;
    // Bits the caller counts are set for the entry's group, and that group
    // is the person's alone (`who` is then None): nothing but closing them
    // stands between the entry and the person's own.
    bool own_group = false;

    bool open() const { return who != Who::None; }
};

// Who besides the effective user the bits `bits` (of 0077: those the
// caller's judgement counts) of the entry standing as `st` let in. Bits of
// others count as everyone's; bits of the group as the group's, unless it
// is the person's alone. Asks the account database only where bits of the
// group are set, and once per process for each user and group.
OthersReach others_reach(const struct stat& st, mode_t bits);

// Whether `gid` is the effective user's private group, no one else's: false
// where the account database cannot say (no account for this user, or one
// whose accounts cannot be listed).
bool group_is_mine_alone(gid_t gid);

// Who they are, as a line says it: "everyone", "the group staff and its
// other members alice and bob"; for a group no one else is known to be in
// but that the rule cannot take as the person's alone, the group and what
// the rule saw: "the group staff (the account database cannot be listed to
// say who else is in it)", "the group t14bqg (your primary group, but not
// named after you, t14bq, so it cannot be told that no one else is in it)";
// for a group the person's alone, "your own group NAME, no one else's".
// Empty for no one.
std::string others_named(const OthersReach& reach);

}  // namespace platform::contract
