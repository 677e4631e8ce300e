// Evidence about native tools: the approved path walk, the bracketed tool
// run, file digests through one open file, and the digest forms the receipt
// carries. Real files, links, owners and child processes under a temporary
// tree; only the ownership cases need root, to hand a directory to another user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "engine_test_support.hpp"
#include "offline_rust/native_tools/identity.hpp"
#include "offline_rust/native_tools/route.hpp"
#include "offline_rust/native_tools/route_detail.hpp"

namespace {

using namespace sdk_test;
namespace nt = offline_rust::native_tools;

std::string ev_quoted_digest(const std::string& text) { return headless::util::sha256_hex("\"" + text + "\""); }

void ev_script(const fs::path& p, const std::string& body) {
    write(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms(0755));
}

platform::process::RunRequest ev_request(const fs::path& program) {
    platform::process::RunRequest req;
    req.program = program;
    req.environment = {"PATH=/usr/bin:/bin", "LANG=C"};
    return req;
}

class NativeEvidence : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(dir.path(), fs::perms(0755));
        base = dir / "root";
        fs::create_directories(base / "usr/bin");
        fs::create_directories(base / "opt/tools");
        for (const char* d : {"root", "root/usr", "root/usr/bin", "root/opt", "root/opt/tools"})
            fs::permissions(dir / d, fs::perms(0755));
        ev_script(base / "usr/bin/tool", "echo tool\n");
    }
    std::expected<fs::path, nt::Code> approve(const fs::path& p, std::vector<std::string> roots) {
        return nt::detail::approve_tool_path_under(p, roots, base, 0);
    }

    TempDir dir;
    fs::path base;
};

TEST_F(NativeEvidence, ApprovedPathsWalkTheGivenAndTheCanonicalPath) {
    // The walk trusts root's folders, and only root can give one to another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the path walk's owner cases";
    const std::string bin = (base / "usr/bin").string();
    // Through a link in a root-owned directory: approved by the target's path.
    ev_script(base / "opt/tools/real", "echo real\n");
    fs::create_symlink(base / "opt/tools/real", base / "usr/bin/linked");
    EXPECT_EQ(approve(base / "usr/bin/linked", {(base / "opt").string()}), base / "opt/tools/real");
    // The link itself lies in the roots, but the target does not.
    EXPECT_EQ(approve(base / "usr/bin/linked", {bin}), std::unexpected(nt::PREREQUISITE_DENIED));
    // Roots compare whole components, a trailing separator included.
    EXPECT_EQ(approve(base / "usr/bin/tool", {bin + "/"}), base / "usr/bin/tool");
    EXPECT_EQ(approve(base / "usr/bin/tool", {(base / "usr/bi").string()}), std::unexpected(nt::PREREQUISITE_DENIED));

    struct Case {
        const char* why;
        std::function<void()> change;
        bool approved;
    };
    const std::vector<Case> cases = {
        {"a directory owned by another user", [&] { ASSERT_EQ(::chown((base / "usr").c_str(), 1000, 0), 0); }, false},
        {"the tool owned by another user", [&] { ASSERT_EQ(::chown((base / "usr/bin/tool").c_str(), 1000, 0), 0); },
         false},
        {"a group-writable directory", [&] { fs::permissions(base / "usr/bin", fs::perms(0775)); }, false},
        {"an other-writable tool", [&] { fs::permissions(base / "usr/bin/tool", fs::perms(0757)); }, false},
        {"a writable directory behind the link", [&] {
             fs::permissions(base / "opt/tools", fs::perms(0777));
             fs::remove(base / "usr/bin/tool");
             fs::create_symlink(base / "opt/tools/real", base / "usr/bin/tool");
         }, false},
        // A link's own bits (always 0777 here) are not its refusal.
        {"a link entry", [&] {
             fs::remove(base / "usr/bin/tool");
             fs::create_symlink(base / "opt/tools/real", base / "usr/bin/tool");
         }, true},
        {"a dangling link", [&] {
             fs::remove(base / "usr/bin/tool");
             fs::create_symlink(base / "opt/tools/none", base / "usr/bin/tool");
         }, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(base);
        SetUp();
        ev_script(base / "opt/tools/real", "echo real\n");
        c.change();
        auto r = approve(base / "usr/bin/tool", {base.string()});
        EXPECT_EQ(r.has_value(), c.approved) << c.why;
    }
    // A NUL inside the path is refused before anything is read.
    EXPECT_EQ(nt::approve_tool_path(std::string("/usr/bin/cc\0x", 13), {"/usr/bin"}),
              std::unexpected(nt::PREREQUISITE_DENIED));
}

TEST_F(NativeEvidence, FileDigestsOpenOnlyRegularNonEmptyFiles) {
    write(dir / "abc", "abc");
    EXPECT_EQ(nt::file_sha256(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    write(dir / "empty", "");
    fs::create_symlink(dir / "abc", dir / "link");
    for (const char* refused : {"empty", "link", "missing", "root"})
        EXPECT_EQ(nt::file_sha256(dir / refused), std::unexpected(offline_rust::DISTRIBUTION_DENIED)) << refused;
    // A file larger than one read chunk hashes whole.
    const std::string big(200'000, 'x');
    write(dir / "big", big);
    EXPECT_EQ(nt::file_sha256(dir / "big"), headless::util::sha256_hex(big));
}

TEST_F(NativeEvidence, CheckedRunsNeedAnUnchangedToolAndExitZero) {
    const fs::path tool = base / "usr/bin/tool";
    auto run = [&](const std::string& body) {
        ev_script(tool, body);
        return nt::detail::run_checked_tool(tool, ev_request(tool));
    };
    auto ok = run("echo fine\n");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->out, "fine\n");
    const std::pair<const char*, const char*> refused[] = {
        {"non-zero exit", "exit 3\n"},
        {"ended by a signal", "kill -KILL $$\n"},
        {"its modification time changes, bytes unchanged", "touch -d '2001-02-03 04:05:06' \"$0\"\n"},
        {"it rewrites itself", "echo '# more' >> \"$0\"\n"},
    };
    for (const auto& [why, body] : refused)
        EXPECT_EQ(run(body), std::unexpected(nt::PREREQUISITE_DENIED)) << why;
    // A tool that cannot be opened keeps the opener's code.
    EXPECT_EQ(nt::detail::run_checked_tool(base / "usr/bin/none", ev_request(base / "usr/bin/none")),
              std::unexpected(offline_rust::DISTRIBUTION_DENIED));
}

TEST_F(NativeEvidence, IdentityDigestsAreTheDocumentedJsonForms) {
    const fs::path tool = base / "usr/bin/tool";
    fs::permissions(tool, fs::perms(0640));
    struct stat st {};
    ASSERT_EQ(::stat(tool.c_str(), &st), 0);
    const std::string text = nt::filesystem_identity_text(st);
    // device:inode:size:ctime:ctime_ns:mtime:mtime_ns:uid:mode, decimal, mode with its type bits.
    std::vector<std::string> parts;
    std::stringstream ss(text);
    for (std::string part; std::getline(ss, part, ':');) parts.push_back(part);
    ASSERT_EQ(parts.size(), 9u) << text;
    EXPECT_EQ(parts[1], std::to_string(st.st_ino));
    EXPECT_EQ(parts[2], std::to_string(fs::file_size(tool)));
    EXPECT_EQ(parts[7], std::to_string(::geteuid()));
    EXPECT_EQ(parts[8], "33184");  // 0100640

    auto id = nt::detail::tool_identity(tool, "SYSTEM_LINKER_DRIVER", "ab", "ROOT_OWNED_OS_PACKAGE");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->identity.role, "SYSTEM_LINKER_DRIVER");
    EXPECT_EQ(id->identity.version_sha256, headless::util::sha256_hex("[97,98]"));
    EXPECT_EQ(id->identity.canonical_path_sha256, ev_quoted_digest(tool.string()));
    EXPECT_EQ(id->identity.filesystem_identity_sha256, ev_quoted_digest(text));
    EXPECT_EQ(id->identity.file_sha256, headless::util::sha256_hex(read(tool)));

    // A path that is not UTF-8 is digested with one replacement character
    // for each maximal invalid part.
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> names[] = {
        {"t\xff", "t" + fffd},
        {"t\xF0\x90\x80", "t" + fffd},              // a four-byte sequence cut short
        {"t\xC0\x80", "t" + fffd + fffd},            // overlong
        {"t\xED\xA0\x80x", "t" + fffd + fffd + fffd + "x"},  // a surrogate
        {"t\xE2\x82\xAC", "t\xE2\x82\xAC"},          // well-formed stays
    };
    for (const auto& [name, text] : names) {
        const fs::path odd = base / "usr/bin" / name;
        ev_script(odd, "echo odd\n");
        auto odd_id = nt::detail::tool_identity(odd, "ld", "ld", "ROOT_OWNED_OS_PACKAGE");
        ASSERT_TRUE(odd_id.has_value());
        EXPECT_EQ(odd_id->identity.canonical_path_sha256, ev_quoted_digest((base / "usr/bin").string() + "/" + text))
            << text;
        EXPECT_EQ(nt::valid_utf8(name), name == text) << text;
    }

    // A directory's digest: [path, identity digest]; a file is no directory.
    auto d = nt::directory_digest(base / "usr/bin");
    ASSERT_TRUE(d.has_value());
    struct stat dst {};
    ASSERT_EQ(::stat((base / "usr/bin").c_str(), &dst), 0);
    EXPECT_EQ(d->digest, headless::util::sha256_hex("[\"" + (base / "usr/bin").string() + "\",\"" +
                                       ev_quoted_digest(nt::filesystem_identity_text(dst)) + "\"]"));
    EXPECT_EQ(nt::directory_digest(tool), std::unexpected(nt::PREREQUISITE_DENIED));
    // Unchanged evidence, same digests; a touched directory, another.
    EXPECT_EQ(nt::directory_digest(base / "usr/bin")->digest, d->digest);
    write(base / "usr/bin/new", "x");
    EXPECT_NE(nt::directory_digest(base / "usr/bin")->digest, d->digest);
}

TEST_F(NativeEvidence, PrivateTemporaryIsNewAndPrivate) {
    auto made = nt::create_private_temporary(dir.path());
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(*made, dir / "temporary");
    EXPECT_EQ(fs::status(*made).permissions(), fs::perms(0700));
    EXPECT_EQ(nt::create_private_temporary(dir.path()), std::unexpected(EEXIST));
}

}  // namespace
