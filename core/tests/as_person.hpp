// A person with an account of their own, for tests of what a program says to
// someone who is not root: the programs the test runs as them see their
// account and primary group in /etc/passwd and /etc/group, which are the
// machine's own with those two lines added, bound over the machine's in a
// mount namespace of the run's own (the machine's files are never changed).
// As root the run takes on the person's ids; as anyone else it runs in a
// user namespace of its own where this user is the person, so that the
// files this user made are the person's there.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "another_user.hpp"
#include "child_process.hpp"
#include "platform/process/runner.hpp"

namespace test_support {

struct Person {
    // Empty: no account names them.
    std::string name;
    uid_t uid = 0;
    // Their primary group, and its name (empty: no group of that id is named).
    std::string group;
    gid_t gid = 0;
    // Other groups the machine names, "NAME:x:GID:MEMBERS" each.
    std::vector<std::string> other_groups = {};
};

// A person of the name `name` whose primary group is called `group` (their
// own name for a private group as useradd -U makes one), with ids no account
// or group of this machine has.
inline Person person_called(std::string name, std::string group) {
    Person p{std::move(name), 0, std::move(group), 0};
    for (uid_t id = 46'000; id < 47'000; ++id)
        if (::getpwuid(id) == nullptr && ::getgrgid(static_cast<gid_t>(id)) == nullptr) {
            p.uid = id;
            p.gid = static_cast<gid_t>(id);
            break;
        }
    return p;
}

namespace as_person_detail {

inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p);
    out << text;
    out.close();
    return out.good() && ::chmod(p.c_str(), 0644) == 0;
}

inline bool write_proc(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// The machine's file with `line` added, a line feed before it where the
// file does not end in one.
inline std::string with_line(const std::string& file, const std::string& line) {
    std::string text = file_text(file);
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text + line + "\n";
}

}  // namespace as_person_detail

// Runs `program` to its end as `person` (test_support::run_program, in the
// environment `environment`). As root, the folders the test made for them
// must let them in: a folder of root's of mode 0700 on the way stops them.
// None where the namespaces this needs cannot be made.
inline std::optional<platform::process::RunResult> run_as(const Person& person, const std::filesystem::path& program,
                                                          std::vector<std::string> args,
                                                          std::vector<std::string> environment) {
    namespace d = as_person_detail;
    std::string made = (std::filesystem::temp_directory_path() / "vandr-person-XXXXXX").string();
    if (::mkdtemp(made.data()) == nullptr) return std::nullopt;
    const std::filesystem::path files(made);
    ::chmod(files.c_str(), 0755);
    const auto gone = [&] {
        std::error_code ec;
        std::filesystem::remove_all(files, ec);
    };
    const std::string uid = std::to_string(person.uid), gid = std::to_string(person.gid);
    std::string groups = person.group.empty() ? "" : person.group + ":x:" + gid + ":";
    for (const auto& line : person.other_groups) groups += (groups.empty() ? "" : "\n") + line;
    const std::string account = person.name.empty() ? "" : person.name + ":x:" + uid + ":" + gid + "::" + files.string() + ":/bin/sh";
    const auto with = [&](const char* file, const std::string& lines) {
        return lines.empty() ? d::file_text(file) : d::with_line(file, lines);
    };
    if (!d::write_text(files / "passwd", with("/etc/passwd", account)) ||
        !d::write_text(files / "group", with("/etc/group", groups))) {
        gone();
        return std::nullopt;
    }
    // Opened before the run becomes the person, who may not write here.
    const int result = ::open((files / "result").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (result < 0) {
        gone();
        return std::nullopt;
    }
    constexpr int kNoNamespace = 125;
    const uid_t me = ::geteuid();
    // As root the person may not reach a build under folders of root's alone.
    const std::filesystem::path runnable = me == 0 ? others_may_run(program) : program;
    const gid_t my_group = ::getegid();
    const auto status = run_forked(
        [&]() -> int {
            if (me == 0) {
                if (::unshare(CLONE_NEWNS) != 0) return kNoNamespace;
            } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
                       !d::write_proc("/proc/self/uid_map", uid + " " + std::to_string(me) + " 1") ||
                       !d::write_proc("/proc/self/setgroups", "deny") ||
                       !d::write_proc("/proc/self/gid_map", gid + " " + std::to_string(my_group) + " 1")) {
                return kNoNamespace;
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount((files / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
                ::mount((files / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                return kNoNamespace;
            if (me == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(person.gid) != 0 || ::setuid(person.uid) != 0))
                return kNoNamespace;
            const auto r = run_program(runnable, args, {}, environment, std::chrono::minutes(1));
            const std::string said = std::to_string(r.exit_code) + "\n" + std::to_string(r.out.size()) + "\n" + r.out + r.err;
            return ::write(result, said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 3;
        },
        std::chrono::minutes(2));
    ::close(result);
    std::optional<platform::process::RunResult> out;
    if (status == 0) {
        std::istringstream said(d::file_text(files / "result"));
        platform::process::RunResult r;
        std::size_t out_size = 0;
        said >> r.exit_code >> out_size;
        said.get();
        const std::string rest((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
        r.out = rest.substr(0, out_size);
        r.err = rest.substr(std::min(out_size, rest.size()));
        out = std::move(r);
    }
    gone();
    return out;
}

}  // namespace test_support
