/*
 * Exercises the private file helpers on real files in a fresh temporary folder per test or case.
 * Append-only files are checked for cutting a partial last record, for undoing a failed append,
 * and for refusing whatever else stands at their path; lock files share that last check. Atomic
 * replacement is checked for whole contents and no leftovers. Results are read back from disk
 * through slurp, not through the handle under test.
 */
#include "platform/contract/private_files.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <cerrno>
#include <string>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace pc = platform::contract;
namespace fs = std::filesystem;

namespace {

struct TempDir : test_support::TempDir {
    TempDir() : test_support::TempDir("vandr-append") {}
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(AppendOnlyFile, AppendsAndCutsAnUnterminatedTail) {
    TempDir dir;
    const auto path = dir.path() / "events.jsonl";
    auto file = pc::AppendOnlyFile::open(path, true);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append("{\"a\":1}\n"));
    // The second argument lets a record without its final newline through, which the plain appends
    // here do not need.
    ASSERT_TRUE(file->append("{\"b\":2", false));  // a crash mid-append leaves this
    auto cut = file->cut_unterminated_tail();
    ASSERT_TRUE(cut);
    // The cut returns the bytes removed: {"b":2 is 6 characters. The complete first line stays,
    // and a second cut finds nothing and returns 0.
    EXPECT_EQ(*cut, 6u);
    EXPECT_EQ(slurp(path), "{\"a\":1}\n");
    EXPECT_EQ(*file->cut_unterminated_tail(), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AppendOnlyFile, AFailedAppendLeavesNoFragment) {
    TempDir dir;
    const auto path = dir.path() / "journal.jsonl";
    auto file = pc::AppendOnlyFile::open(path, true);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append("first\n"));
    // A file-size limit makes the kernel accept part of the record, then refuse.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered; the hard limit is kept, so the old value can be put back
    // afterwards.
    rlimit small = old;
    // "first\n" takes 6 of the 10 bytes, so just 4 bytes of the next record, "seco", fit before
    // the kernel refuses.
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // With SIGXFSZ ignored, the refused write returns an error instead of ending the process. The
    // limit is lifted before anything is checked, as it holds for the whole process.
    auto r = file->append("second record\n");
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(r);
    // The file is not marked broken because the fragment was removed, so the next append lands
    // right after the first record.
    EXPECT_FALSE(file->broken());
    EXPECT_EQ(slurp(path), "first\n");
    ASSERT_TRUE(file->append("third\n"));
    EXPECT_EQ(slurp(path), "first\nthird\n");
}

TEST(AppendOnlyFile, RefusesALink) {
    TempDir dir;
    // The target is never created, so the link dangles; opening must fail rather than create a
    // file through it.
    fs::create_symlink(dir.path() / "target", dir.path() / "link");
    EXPECT_FALSE(pc::AppendOnlyFile::open(dir.path() / "link", true));
}

// Whatever stands where an append-only file or a lock file belongs, the
// refusal names the path and what stands there, keeping the error's code
// (a folder is still EISDIR) for the callers that tell causes apart.
TEST(AppendOnlyFile, WhatStandsInItsPlaceIsNamedWithItsPath) {
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
        int code;
        // Null where no system error lies behind the refusal; the append-only file and the lock
        // file then each use their own opening words.
        const char* head;   // before the path
        std::string stands; // after it ({dir}: the test's folder)
    };
    const Case cases[] = {
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, EISDIR, "Is a directory (os error 21)",
         "it is a folder where the store keeps "},
        {"link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "target", p); }, ELOOP,
         "Too many levels of symbolic links (os error 40)",
         "it is a symbolic link that leads nowhere (nothing stands at {dir}/target), and the store follows no link "
         "where it keeps "},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, EACCES, nullptr,
         "it is a FIFO where the store keeps "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.path() / "journal.jsonl";
        c.make(path);
        std::string stands = c.stands;
        // Only the link case holds the placeholder, as its message names the link's target and the
        // folder is not known until the case runs.
        if (const auto at = stands.find("{dir}"); at != std::string::npos) stands.replace(at, 5, dir.path().string());
        auto file = pc::AppendOnlyFile::open(path, true);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().code.value(), c.code);
        const std::string head = c.head ? c.head : "append-only file is not a regular file";
        EXPECT_EQ(file.error().message, head + ": " + path.string() + ": " + stands +
                                            "an append-only file of its own, a regular file; move it away");
        // The same obstacle is tried as a lock file: the middle of the message is shared, the
        // ending differs.
        auto lock = pc::open_lock_file(path);
        ASSERT_FALSE(lock);
        const std::string lock_head = c.head ? c.head : "lock file is not a regular file";
        EXPECT_EQ(lock.error().message, lock_head + ": " + path.string() + ": " + stands +
                                            "its lock file, a regular file; move it away");
    }
}

TEST(AtomicReplace, ReplacesWholeAndLeavesNoTemporary) {
    TempDir dir;
    const auto path = dir.path() / "state.json";
    ASSERT_TRUE(pc::atomic_replace_private_file(path, "one"));
    ASSERT_TRUE(pc::atomic_replace_private_file(path, "two"));
    EXPECT_EQ(slurp(path), "two");
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // One entry after two replacements means that no temporary file stayed beside the result.
    EXPECT_EQ(entries, 1);
    // A missing parent folder is an error; it is not created.
    EXPECT_FALSE(pc::atomic_replace_private_file(dir.path() / "missing" / "x.json", "x"));
}

}  // namespace
