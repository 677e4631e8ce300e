/*
 * Puts uids into words for a refusal and finds the folder that stops the way to a path. The naming
 * functions rest on one account lookup, and a result starting with "uid " is how they tell that no
 * account was found. The walk moves a descriptor and the path spelled so far forward together, so
 * the folder it reports is described by its own descriptor.
 */
#include "platform/folder_access.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/contract/shell_word.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

std::string user_name(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // A uid without an account gives 0 with found left null, so both are checked; a failed lookup
    // also falls back to the number.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string user_called(uid_t uid) {
    const std::string name = user_name(uid);
    return name.starts_with("uid ") ? name : "user " + name + " (uid " + std::to_string(uid) + ")";
}

bool has_account(uid_t uid) { return !user_name(uid).starts_with("uid "); }

std::string belongs_to_another(uid_t owner) {
    const std::string me = "not to you (user " + std::to_string(::geteuid()) + ")";
    if (!has_account(owner))
        return "belongs to uid " + std::to_string(owner) + ", which has no account here, " + me;
    return "belongs to user " + std::to_string(owner) + ", " + me;
}

std::string take_over(const std::filesystem::path& path) {
    const std::string name = user_name(::geteuid());
    // With nothing after the colon, chown takes the login group of the named user; a bare uid has
    // none to look up, so the gid is written out.
    const std::string owner =
        has_account(::geteuid()) ? name + ":" : std::to_string(::geteuid()) + ":" + std::to_string(::getegid());
    const std::string command =
        "chown -R " + contract::shell_word(owner) + " " + contract::shell_word(path.native());
    return ::geteuid() == 0 ? command : "have root run " + command;
}

std::optional<ClosedFolder> folder_closed_to_this_user(const std::filesystem::path& path) {
    std::filesystem::path way = path.is_absolute() ? path.root_path() : std::filesystem::path(".");
    // O_PATH needs no read permission on the folder itself, so one that may be entered but not
    // listed does not stop the walk.
    UniqueFd at(::open(way.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at.valid()) return std::nullopt;
    std::vector<std::filesystem::path> names;
    for (const auto& part : path.relative_path())
        if (!part.empty()) names.push_back(part);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        int err = 0;
        UniqueFd next;
        if (last) {
            struct stat st {};
            if (::fstatat(at.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
        } else {
            next = UniqueFd(::openat(at.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!next.valid()) err = errno;
        }
        // For /srv/a/b with a closed, opening a succeeds, as that needs search permission on /srv
        // only; looking up b then fails while way is still /srv/a.
        if (err == EACCES) {
            struct stat st {};
            if (::fstat(at.get(), &st) != 0) return std::nullopt;
            return ClosedFolder{way, st.st_uid, static_cast<unsigned>(st.st_mode & 07777)};
        }
        if (err != 0 || last) return std::nullopt;
        way /= names[i];
        at = std::move(next);
    }
    return std::nullopt;
}

}  // namespace platform
