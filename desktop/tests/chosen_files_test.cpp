// The shell's one rule for a file chosen in a page's own chooser, as both
// windows meet it: what is taken when it is chosen, what reading it gives,
// and the refusal that names the true reason in each other case; and the
// tokens a page reads its files by.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "headless/registry/bundle.hpp"
#include "headless/service/source_review.hpp"
#include "shell/chosen_files.hpp"
#include "temp_dir.hpp"

namespace desktop::shell {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The refusal, or "" when there is none.
template <class T>
std::string refusal(const std::expected<T, std::string>& e) { return e ? std::string() : e.error(); }

// A socket bound at `p`, left there once its descriptor is closed.
bool bind_socket(const fs::path& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (fd < 0 || p.native().size() >= sizeof a.sun_path) return false;
    p.native().copy(a.sun_path, sizeof a.sun_path - 1);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return bound;
}

TEST(ChosenPageFiles, EachFileIsTakenOrRefusedWithItsTrueReason) {
    test_support::TempDir tmp("vandr-chosen");
    const fs::path d = tmp.path();
    write(d / "notes.txt", "retry limit\n");
    write(d / "exact.txt", std::string(PAGE_FILE_MAX_BYTES, 'a'));
    write(d / "over.txt", std::string(PAGE_FILE_MAX_BYTES + 1, 'a'));
    write(d / "caf\xE9.txt", "text\n");
    write(d / "two\nlines.txt", "text\n");
    fs::create_directory(d / "folder.txt");
    ASSERT_EQ(::mkfifo((d / "fifo.txt").c_str(), 0600), 0);
    ASSERT_TRUE(bind_socket(d / "s.sock"));
    fs::create_symlink(d / "notes.txt", d / "link.txt");
    fs::create_symlink(d / "fifo.txt", d / "link-to-fifo.txt");
    fs::create_symlink(d / "loop-b.txt", d / "loop-a.txt");
    fs::create_symlink(d / "loop-a.txt", d / "loop-b.txt");

    // [the file chosen, the name shown, its size or the refusal when chosen,
    // its bytes or the refusal when read]
    struct Case {
        fs::path chosen;
        std::string name;
        std::string chosen_as;  // "" when taken
        std::optional<std::uint64_t> size;
        std::string read_as;  // the refusal when read; "" when read whole
    } cases[] = {
        {d / "notes.txt", "notes.txt", "", 12, ""},
        {d / "exact.txt", "exact.txt", "", PAGE_FILE_MAX_BYTES, ""},
        // The person chose what the link names.
        {d / "link.txt", "link.txt", "", 12, ""},
        // Its size is for the page to judge (the builder's own limits); the read refuses it.
        {d / "over.txt", "over.txt", "", PAGE_FILE_MAX_BYTES + 1, "LOCAL_INPUT_TOO_LARGE: over.txt exceeds 65536 bytes"},
        {d / "caf\xE9.txt", "caf\\xE9.txt", "CHOSEN_FILE_NAME_NOT_UTF8: caf\\xE9.txt", {}, ""},
        // The chooser's entry gives such a file by the name it shows for it.
        {d / "caf\xEF\xBF\xBD.txt (invalid encoding)", "caf\\xE9.txt", "CHOSEN_FILE_NAME_NOT_UTF8: caf\\xE9.txt", {}, ""},
        {d / "two\nlines.txt", "two\nlines.txt", "LOCAL_INPUT_NAME_INVALID: two\nlines.txt", {}, ""},
        {d / std::string(256, 'n'), std::string(256, 'n'), "LOCAL_INPUT_NAME_INVALID: " + std::string(256, 'n'), {}, ""},
        {d / "folder.txt", "folder.txt", "CHOSEN_FILE_NOT_A_FILE: a folder", {}, "CHOSEN_FILE_NOT_A_FILE: a folder"},
        {d / "fifo.txt", "fifo.txt", "CHOSEN_FILE_NOT_A_FILE: a named pipe (FIFO)", {},
         "CHOSEN_FILE_NOT_A_FILE: a named pipe (FIFO)"},
        {d / "link-to-fifo.txt", "link-to-fifo.txt", "CHOSEN_FILE_NOT_A_FILE: a named pipe (FIFO)", {},
         "CHOSEN_FILE_NOT_A_FILE: a named pipe (FIFO)"},
        {d / "s.sock", "s.sock", "CHOSEN_FILE_NOT_A_FILE: a socket", {}, "CHOSEN_FILE_NOT_A_FILE: a socket"},
        {"/dev/null", "null", "CHOSEN_FILE_NOT_A_FILE: a device", {}, "CHOSEN_FILE_NOT_A_FILE: a device"},
        // As chosen, no file of that name is one that names none; once
        // chosen, the same is one moved or deleted since.
        {d / "gone.txt", "gone.txt", "CHOSEN_FILE_NOT_FOUND: no file of that name there", {},
         "CHOSEN_FILE_GONE: no file there now (moved or deleted)"},
        {d / "no folder" / "gone.txt", "gone.txt", "CHOSEN_FILE_NOT_FOUND: no file of that name there", {},
         "CHOSEN_FILE_GONE: no file there now (moved or deleted)"},
        {d / "loop-a.txt", "loop-a.txt", "CHOSEN_FILE_UNREADABLE: Too many levels of symbolic links (os error 40)", {},
         "CHOSEN_FILE_UNREADABLE: Too many levels of symbolic links (os error 40)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.string());
        const auto checked = check_chosen_file(c.chosen);
        EXPECT_EQ(checked.name, c.name);
        if (c.chosen_as.empty()) {
            ASSERT_TRUE(checked.size.has_value()) << checked.size.error();
            EXPECT_EQ(*checked.size, *c.size);
        } else {
            EXPECT_EQ(refusal(checked.size), c.chosen_as);
        }
        if (!c.chosen_as.empty() && c.read_as.empty()) continue;  // a name is judged once, when chosen
        const auto read = read_chosen_file(c.chosen, PAGE_FILE_MAX_BYTES);
        if (c.read_as.empty()) EXPECT_TRUE(read.has_value()) << read.error();
        else EXPECT_EQ(refusal(read), c.read_as);
    }
    EXPECT_EQ(read_chosen_file(d / "notes.txt", PAGE_FILE_MAX_BYTES).value_or(""), "retry limit\n");
}

// The kernel's symbol table says it is empty and reads megabytes: a file
// that grows past the bound while it is read is refused as such.
TEST(ChosenPageFiles, AFileThatGrowsPastTheBoundWhileReadIsSaidToHaveGrown) {
    struct stat st {};
    if (::stat("/proc/kallsyms", &st) != 0 || st.st_size != 0) GTEST_SKIP() << "no /proc/kallsyms of size 0";
    EXPECT_TRUE(check_chosen_file("/proc/kallsyms").size.has_value());
    const auto read = read_chosen_file("/proc/kallsyms", PAGE_FILE_MAX_BYTES);
    if (read) GTEST_SKIP() << "/proc/kallsyms holds only " << read->size() << " bytes here";
    EXPECT_EQ(read.error(), "CHOSEN_FILE_GREW: past 65536 bytes while it was read");
}

TEST(ChosenPageFiles, AFileThisUserMayNotReadIsSaidSo) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    test_support::TempDir tmp("vandr-chosen");
    write(tmp / "secret.txt", "x");
    fs::permissions(tmp / "secret.txt", fs::perms::none);
    EXPECT_EQ(refusal(check_chosen_file(tmp / "secret.txt").size), "CHOSEN_FILE_UNREADABLE: Permission denied (os error 13)");
}

// The bound is the service's own for a reviewed file.
TEST(ChosenPageFiles, TheBoundIsTheServicesOwnForAReviewedFile) {
    auto registries = headless::registry::HeadlessRegistryBundle::embedded();
    ASSERT_TRUE(registries.has_value()) << registries.error().to_string();
    auto policy = headless::service::source_review_policy(*registries);
    ASSERT_TRUE(policy.has_value()) << policy.error().to_string();
    EXPECT_EQ(policy->maximum_input_bytes, PAGE_FILE_MAX_BYTES);
}

TEST(ChosenPageFiles, APageFileIsReadAgainAndAgainOnlyByItsWindow) {
    ChosenFiles files;
    const std::string token = files.issue("main", FileChoice::Page, "/home/u/notes.txt");
    ASSERT_FALSE(token.empty());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(files.page_file("main", token), fs::path("/home/u/notes.txt"));
    EXPECT_EQ(files.page_file("console", token), std::nullopt);
    EXPECT_EQ(files.take("main", FileChoice::Page, token), std::nullopt) << "never spent";
    EXPECT_EQ(files.take("main", FileChoice::Open, token), std::nullopt);
    const std::string opened = files.issue("main", FileChoice::Open, "/home/u/r.json");
    EXPECT_EQ(files.page_file("main", opened), std::nullopt) << "a dialog's token reads nothing";

    // Many page files push out the oldest page file, never a dialog's token.
    for (std::size_t i = 0; i < ChosenFiles::MAX_PAGE_FILES; ++i) files.issue("main", FileChoice::Page, "/b.txt");
    EXPECT_EQ(files.page_file("main", token), std::nullopt) << "the oldest goes first";
    EXPECT_EQ(files.take("main", FileChoice::Open, opened), fs::path("/home/u/r.json"));

    // A drop no part of the page took leaves nothing behind, in that window alone.
    const std::string kept = files.issue("main", FileChoice::Page, "/k.txt");
    const std::string untaken = files.issue("main", FileChoice::Page, "/u.txt");
    const std::string other = files.issue("console", FileChoice::Page, "/u.txt");
    files.forget("main", {untaken, other});
    EXPECT_EQ(files.page_file("main", untaken), std::nullopt);
    EXPECT_EQ(files.page_file("main", kept), fs::path("/k.txt"));
    EXPECT_EQ(files.page_file("console", other), fs::path("/u.txt")) << "another window's file stays";

    const std::string closing = files.issue("main", FileChoice::Page, "/c.txt");
    files.forget_window("main");
    EXPECT_EQ(files.page_file("main", closing), std::nullopt) << "gone with its window";
}

// A drop names its files by address, as a file manager writes them: only a
// file on this computer is one, whatever its name holds.
TEST(ChosenPageFiles, ADroppedAddressIsAFileOnlyOnThisComputer) {
    const std::pair<std::string, std::optional<fs::path>> cases[] = {
        {"file:///home/u/Library/Application%20Support/notes.txt", "/home/u/Library/Application Support/notes.txt"},
        {"file:///tmp/caf%E9.txt", "/tmp/caf\xE9.txt"},
        {"file:///tmp/two%0Alines.txt", "/tmp/two\nlines.txt"},
        {"file://localhost/tmp/fifo.txt", "/tmp/fifo.txt"},
        {"file://fileserver/share/notes.txt", std::nullopt},
        {"https://example.com/notes.txt", std::nullopt},
        {"sftp://host/notes.txt", std::nullopt},
        {"notes.txt", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [uri, file] : cases) EXPECT_EQ(dropped_file(uri), file) << uri;
    EXPECT_EQ(not_a_local_file(), "CHOSEN_FILE_NOT_A_FILE: a place on another computer or on the web");
}

}  // namespace
}  // namespace desktop::shell
