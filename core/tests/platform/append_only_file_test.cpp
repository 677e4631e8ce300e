#include "platform/contract/private_files.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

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
    ASSERT_TRUE(file->append("{\"b\":2", false));  // a crash mid-append leaves this
    auto cut = file->cut_unterminated_tail();
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, 6u);
    EXPECT_EQ(slurp(path), "{\"a\":1}\n");
    EXPECT_EQ(*file->cut_unterminated_tail(), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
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
    rlimit small = old;
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = file->append("second record\n");
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(r);
    EXPECT_FALSE(file->broken());
    EXPECT_EQ(slurp(path), "first\n");
    ASSERT_TRUE(file->append("third\n"));
    EXPECT_EQ(slurp(path), "first\nthird\n");
}

TEST(AppendOnlyFile, RefusesALink) {
    TempDir dir;
    fs::create_symlink(dir.path() / "target", dir.path() / "link");
    EXPECT_FALSE(pc::AppendOnlyFile::open(dir.path() / "link", true));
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
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(pc::atomic_replace_private_file(dir.path() / "missing" / "x.json", "x"));
}

}  // namespace
