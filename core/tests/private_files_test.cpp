#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/contract/private_files.hpp"
#include "child_process.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace platform::contract;

namespace {

struct PrivateDir : test_support::TempDir {
    PrivateDir() : test_support::TempDir("vandr-private") {}
};

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

void touch(const fs::path& p, unsigned mode) {
    std::ofstream(p) << "x";
    ::chmod(p.c_str(), mode);
}

}  // namespace

TEST(PrivateFiles, CreateNewPrivateFileIsExclusiveAndExactlyPrivate) {
    PrivateDir dir;
    for (mode_t mask : {0000, 0077, 0022}) {
        const mode_t old = ::umask(mask);
        const fs::path p = dir / ("f" + std::to_string(mask)).c_str();
        auto f = create_new_private_file(p);
        ::umask(old);
        ASSERT_TRUE(f.has_value()) << f.error().message;
        ASSERT_TRUE(f->write_all("abc"));
        ASSERT_TRUE(f->sync());
        ASSERT_TRUE(f->close());
        EXPECT_EQ(mode_of(p), 0600u) << mask;
        EXPECT_EQ(read_private_file(p, 64).value(), "abc");
    }
    touch(dir / "file", 0644);
    fs::create_directory(dir / "dir");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"file", "dir", "dangling"}) {
        auto f = create_new_private_file(dir / name);
        ASSERT_FALSE(f.has_value()) << name;
        EXPECT_EQ(f.error().code, std::error_code(EEXIST, std::system_category())) << name;
    }
    EXPECT_EQ(read_private_file(dir / "file", 64).value(), "x");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(PrivateFiles, ValidatePermissions) {
    PrivateDir dir;
    struct Case {
        unsigned mode;
        bool ok;
    };
    for (const Case c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false}}) {
        const fs::path p = dir / ("m" + std::to_string(c.mode)).c_str();
        touch(p, c.mode);
        auto r = validate_private_file_permissions(p);
        EXPECT_EQ(r.has_value(), c.ok) << std::oct << c.mode;
        if (!r) {
            EXPECT_EQ(r.error(), IoError::permission_denied("private file must not be group/world accessible"));
        }
    }
    // A link is judged by its own mode, never by its target.
    touch(dir / "target", 0600);
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_FALSE(validate_private_file_permissions(dir / "link").has_value());

    // Reading checks no mode; a missing file is the system's not-found error.
    touch(dir / "open", 0644);
    EXPECT_EQ(read_private_file(dir / "open", 64).value(), "x");
    auto missing = read_private_file(dir / "absent", 64);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, std::error_code(ENOENT, std::system_category()));
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

// The reader of private files neither waits on a FIFO nor follows a link
// nor takes what is not a regular file, and stops at its bound; each
// refusal names the file.
TEST(PrivateFiles, ReadRefusesWhatIsNotAPrivateRegularFile) {
    PrivateDir dir;
    touch(dir / "target", 0600);
    fs::create_symlink(dir / "target", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    {
        std::ofstream big(dir / "sparse");
    }
    fs::resize_file(dir / "sparse", std::uintmax_t(1) << 34);  // 16 GiB, a hole
    touch(dir / "fits", 0600);
    // The text before the NUL names a file that exists: it must not be read.
    const fs::path nul_named((dir / "fits").native() + std::string("\0.json", 6));
    struct Case {
        fs::path path;
        int code;
        std::string why;
    };
    const Case cases[] = {
        {dir / "link", ELOOP, "is a symbolic link"},
        {dir / "fifo", EINVAL, "is not a regular file"},
        {"/dev/zero", EINVAL, "is not a regular file"},
        {dir / "folder", EINVAL, "is a directory, not a regular file"},
        {dir / "sparse", EFBIG, "file is larger than 64 bytes"},
    };
    for (const auto& c : cases) {
        auto r = read_private_file(c.path, 64);
        ASSERT_FALSE(r.has_value()) << c.path;
        EXPECT_EQ(r.error().code, std::error_code(c.code, std::system_category())) << c.path;
        EXPECT_EQ(r.error().message, c.path.string() + ": " + c.why);
    }
    auto nul = read_private_file(nul_named, 64);
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().code, std::error_code(EINVAL, std::system_category()));
    EXPECT_EQ(read_private_file(dir / "fits", 1).value(), "x");
    EXPECT_EQ(read_private_file(dir / "fits", 0).error().code, std::error_code(EFBIG, std::system_category()));
}

TEST(PrivateFiles, CreatePrivateDirectoryAll) {
    PrivateDir dir;
    ASSERT_TRUE(create_private_directory_all(dir / "a/b/c"));
    EXPECT_EQ(mode_of(dir / "a/b/c"), 0700u);

    fs::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 02755);
    ASSERT_TRUE(create_private_directory_all(dir / "open"));
    EXPECT_EQ(mode_of(dir / "open"), 0700u);

    fs::create_directory(dir / "real");
    ::chmod((dir / "real").c_str(), 0755);
    fs::create_directory_symlink(dir / "real", dir / "alias");
    auto link = create_private_directory_all(dir / "alias");
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error(), IoError::permission_denied("private directory type invalid: " + (dir / "alias").string() +
                                                       ": it is a symbolic link to " + (dir / "real").string() +
                                                       ", a folder, and the store follows no link where it keeps a "
                                                       "folder of its own; move it away"));
    EXPECT_EQ(mode_of(dir / "real"), 0755u);

    touch(dir / "plain", 0600);
    auto file = create_private_directory_all(dir / "plain");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().code, std::error_code(EEXIST, std::system_category()));
    EXPECT_EQ(file.error().message, "File exists (os error 17): " + (dir / "plain").string() +
                                        ": it is a regular file where the store keeps a folder of its own; move it away");

    EXPECT_TRUE(sync_directory_metadata(dir / "a"));
    EXPECT_FALSE(sync_directory_metadata(dir / "absent").has_value());
    EXPECT_EQ(canonical_identifier_path_component("abc"), fs::path("abc"));
    EXPECT_TRUE(canonical_identifier_path_component("").empty());
}

namespace {

// The temporary files of replacements in `dir`.
std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().native().find(".tmp-") != std::string::npos) names.push_back(e.path().filename());
    return names;
}

}  // namespace

// What a crashed writer leaves is cleared, whatever process its id names
// now; a write under way, another file's leftovers (when one file is named)
// and anything else are not.
TEST(PrivateFiles, InterruptedReplacementsThatNoWriterHoldsAreRemoved) {
    PrivateDir d;
    const std::string dead = std::to_string(test_support::ended_process_id());
    const std::string live = std::to_string(::getpid());
    const std::vector<std::string> names = {
        ".state.json.tmp-" + dead + "-3",  // 0: a crashed write of state.json
        ".state.json.tmp-" + live + "-0",  // 1: one whose writer's id this process has now
        ".other.json.tmp-" + dead + "-1",  // 2: another file's leftover
        ".state.json.tmp-x" + dead + "-1", // 3: not a writer's number
        "state.json.tmp",                  // 4: not a name the writer gives
        "state.json",                      // 5: the store itself
    };
    for (const auto& n : names) touch(d.path() / n, 0600);
    fs::create_directory(d.path() / (".dir.json.tmp-" + dead + "-0"));
    fs::create_symlink(d.path() / "state.json", d.path() / (".link.json.tmp-" + dead + "-0"));
    // A write of a new file under way, held by its writer.
    auto writing = NewPrivateFile::create(d.path() / "new.json");
    ASSERT_TRUE(writing) << writing.error().message;
    ASSERT_TRUE(writing->write_all("{}"));

    EXPECT_EQ(remove_interrupted_replacements(d.path(), "state.json"), 2u);
    EXPECT_FALSE(fs::exists(d.path() / names[0]));
    EXPECT_FALSE(fs::exists(d.path() / names[1]));
    for (std::size_t i = 2; i < names.size(); ++i) EXPECT_TRUE(fs::exists(d.path() / names[i])) << names[i];
    EXPECT_EQ(remove_interrupted_replacements(d.path()), 1u);  // now the other file's too
    EXPECT_FALSE(fs::exists(d.path() / names[2]));
    EXPECT_TRUE(fs::is_directory(d.path() / (".dir.json.tmp-" + dead + "-0")));
    EXPECT_TRUE(fs::is_symlink(d.path() / (".link.json.tmp-" + dead + "-0")));
    EXPECT_EQ(remove_interrupted_replacements(d.path() / "absent"), 0u);
    ASSERT_TRUE(writing->sync());
    ASSERT_TRUE(writing->publish());
    EXPECT_EQ(read_private_file(d.path() / "new.json", 64).value(), "{}");
}

// A clearer in another process namespace, where this process's id names no
// process (or another one), leaves a write of this process under way as it
// is, and still clears what no writer holds.
TEST(PrivateFiles, AWriteUnderWayStaysForAClearerInAnotherProcessNamespace) {
    if (auto why = test_support::no_other_pid_namespace()) GTEST_SKIP() << *why;
    PrivateDir d;
    auto writing = NewPrivateFile::create(d.path() / "state.json");
    ASSERT_TRUE(writing) << writing.error().message;
    ASSERT_TRUE(writing->write_all("whole"));
    const auto held = temporaries_in(d.path());
    ASSERT_EQ(held.size(), 1u);
    const std::string left = ".state.json.tmp-" + std::to_string(::getpid()) + "-7";
    touch(d.path() / left, 0600);

    auto cleared = test_support::run_forked_in_another_pid_namespace(
        [&] { return static_cast<int>(remove_interrupted_replacements(d.path(), "state.json")); },
        std::chrono::minutes(2));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, 1);
    EXPECT_FALSE(fs::exists(d.path() / left));
    EXPECT_EQ(temporaries_in(d.path()), held);
    ASSERT_TRUE(writing->sync());
    auto put = writing->publish();
    ASSERT_TRUE(put) << put.error().message;
    EXPECT_EQ(read_private_file(d.path() / "state.json", 64).value(), "whole");
    EXPECT_TRUE(temporaries_in(d.path()).empty());
}
