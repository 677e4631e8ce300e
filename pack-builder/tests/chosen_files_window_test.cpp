// Files a person chooses in the file chooser of either desktop window, by
// keyboard as a person does (the path typed or pasted into the chooser's
// location field), that the window cannot take: a link that leads round in a
// loop, a name no file has, a named pipe, a name with a line break, a name
// that is not UTF-8 text, and a file that grows past what a review takes
// while it is read. Both windows judge them by the shell's one
// rule and name each file and its reason in the same words; the main window,
// which reads a file only when it is reviewed, says so then, as it does for a
// file swapped for a folder after it was chosen. A file larger than a review
// takes is refused by both, chosen or dropped, before any of it is read.
// Shots beside the test binary.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "builder_window.hpp"

using namespace builder_test;

namespace {


// A file the windows refuse, as it is made, as the person names it in the
// chooser, and the start of what both windows say of it.
struct Refused {
    std::string shot;
    fs::path chosen;
    std::string said;
};

// The files refused as soon as they are chosen, made in `dir`, each said
// by its own cause and way on: a link that leads round in a loop is no file
// to make readable, and a name typed that no file has was never moved.
std::vector<Refused> refused_when_chosen(const fs::path& dir) {
    EXPECT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    customer_access::testing::spit(dir / "two\nlines.txt", "one\ntwo\n");
    customer_access::testing::spit(dir / "caf\xE9.txt", "caf\xC3\xA9\n");
    fs::create_symlink(dir / "loop-b.txt", dir / "loop-a.txt");
    fs::create_symlink(dir / "loop-a.txt", dir / "loop-b.txt");
    return {
        {"link-loop", dir / "loop-a.txt",
         "CHOSEN_FILE_UNREADABLE · “loop-a.txt” cannot be read: Too many levels of symbolic links (os error 40): it is a "
         "symbolic link that leads round in a loop (to itself, or through other links back to it), so no file stands behind "
         "it. Mend the link so that it names a file, or choose the file it was meant to name."},
        {"never-was", dir / "never-was.txt",
         "CHOSEN_FILE_NOT_FOUND · No file is named “never-was.txt” in the folder it was chosen in. Check the name and the "
         "folder, then choose the file again."},
        {"fifo", dir / "fifo.txt", "CHOSEN_FILE_NOT_A_FILE · “fifo.txt” is a named pipe (FIFO), not a file to review."},
        {"line-break", dir / "two\nlines.txt",
         "LOCAL_INPUT_NAME_INVALID · The file name “two\\nlines.txt” cannot be reviewed (a line break or control character"},
        // The chooser shows such a name with U+FFFD for its bad byte and a
        // note after it; the person chooses what it shows.
        {"not-utf8", dir / "caf\xEF\xBF\xBD.txt (invalid encoding)",
         "CHOSEN_FILE_NAME_NOT_UTF8 · The file name “caf\\xE9.txt”"},
    };
}

// A file whose size says nothing of what reading it gives: the kernel's
// symbol table, empty by its size and far longer than a review takes, by a
// link in `dir` (the chooser lists a small folder faster than /proc).
std::optional<Refused> grows_while_read(const fs::path& dir) {
    const fs::path symbols = "/proc/kallsyms";
    if (read_file(symbols).size() <= 65536) return std::nullopt;
    std::error_code ec;
    fs::create_symlink(symbols, dir / "symbols.txt", ec);
    if (ec) return std::nullopt;
    return Refused{"grows", dir / "symbols.txt", "CHOSEN_FILE_GREW · “symbols.txt” grew past 65,536 bytes while it was read"};
}

// The files of `dir` something read since the watch began, by their names:
// the kernel says each read of a file under a watched folder.
class ReadsSeen {
public:
    explicit ReadsSeen(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_ACCESS);
    }
    ~ReadsSeen() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadsSeen(const ReadsSeen&) = delete;
    ReadsSeen& operator=(const ReadsSeen&) = delete;
    bool watching() const { return fd_ >= 0; }
    std::set<std::string> names() {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0) read_.insert(e->name);
                at += sizeof(inotify_event) + e->len;
            }
        }
        return read_;
    }

private:
    int fd_;
    std::set<std::string> read_;
};

// The main window on a private desktop and a real service, its page read
// through its accessibility tree.
struct MainWindow {
    TempDir dir;
    DesktopSession desktop{dir.path()};
    std::optional<ControlPlane> service;
    std::string window;

    std::string start() {
        if (!desktop.start()) return "no X server, session bus or xdotool to run the window on";
        if (!fs::exists("/usr/bin/python3")) return "no python3 to read the screen with";
        service.emplace(dir.path());
        std::string why;
        window = desktop.open_window({VANDR_DESKTOP_BIN_DIR "/vandr-desktop", "--control-plane-socket", service->socket.string()},
                                     "Vandr", 1400, 1000, why);
        if (window.empty()) return why;
        if (!desktop.wait_until([&] { return desktop.see(ADD).has_value(); }, 120)) return "the window's page is not readable";
        return "";
    }
    bool choose(const fs::path& file) { return desktop.press(ADD) && desktop.choose_file(file); }
    // Drops `files` from a file manager onto the request's text: "" once dropped.
    std::string drop(const std::vector<fs::path>& files) {
        auto request = desktop.see(DesktopSession::by_id("initialRequest"), true);
        if (!request) return "no request field";
        return desktop.drag_files(files, request->x + request->w / 2, request->y + request->h / 2);
    }
    // The text of the first element holding `code`, once one shows.
    std::string said(const std::string& code) {
        std::string text;
        desktop.wait_until([&] { return !(text = desktop.text(DesktopSession::by_text(code))).empty(); }, 30);
        return text;
    }
    void shoot(const std::string& name) { desktop.shot_window(fs::path(VANDR_BUILDER_BIN_DIR) / ("main-chosen-files-" + name + ".png")); }

    static inline const DesktopSession::Target ADD = DesktopSession::button("Add source files");
};

}  // namespace

// The builder reads the files of a pick at once: each refusal stops the
// pick, naming the file and why, and nothing of it is added.
TEST(ChosenFilesWindow, TheBuilderNamesAChosenFileItCannotTakeWithItsReason) {
    BuilderWindowScene scene({.shots = "chosen-files"});
    if (auto why = scene.start(); !why.empty()) GTEST_SKIP() << why;
    auto refused = refused_when_chosen(scene.dir.path());
    if (auto grows = grows_while_read(scene.dir.path())) refused.push_back(*grows);
    ASSERT_TRUE(scene.press("connect"));
    ASSERT_TRUE(scene.pill_is("READY", 30)) << scene.text("error-text");
    for (const auto& r : refused) {
        SCOPED_TRACE(r.shot);
        ASSERT_TRUE(scene.press("add-materials"));
        ASSERT_TRUE(scene.desktop.choose_file(r.chosen)) << "no file chooser";
        const std::string start = "Could not read the selected file: " + r.said;
        EXPECT_TRUE(scene.desktop.wait_until([&] { return scene.text("error-text").starts_with(start); }, 30))
            << scene.text("error-text") << "\n  wanted: " << start << "\n  " << scene.where(r.shot);
        EXPECT_EQ(scene.text("error-help"), "The selected files were not read.");
        EXPECT_EQ(scene.text("state-pill"), "READY") << "nothing was added";
        EXPECT_TRUE(scene.in_view("error-panel")) << scene.where(r.shot);
        scene.photograph(r.shot, DesktopSession::by_id("error-panel"));
    }
    // A file it takes ends the refusal.
    ASSERT_TRUE(scene.attach(scene.dir.path() / "notes.txt"));
    EXPECT_FALSE(scene.shown(DesktopSession::by_id("error-panel"))) << scene.text("error-text");
}

// The main window judges a file when it is chosen and reads it when it is
// reviewed: a refusal on choosing names the file and adds no row; one on
// reading stands in the file's row.
TEST(ChosenFilesWindow, TheMainWindowNamesAChosenFileItCannotTakeWithItsReason) {
    MainWindow w;
    if (auto why = w.start(); !why.empty()) GTEST_SKIP() << why;
    for (const auto& r : refused_when_chosen(w.dir.path())) {
        SCOPED_TRACE(r.shot);
        ASSERT_TRUE(w.choose(r.chosen)) << "no file chooser";
        const std::string said = w.said(r.said.substr(0, r.said.find(' ')));
        EXPECT_TRUE(said.starts_with(r.said) && said.ends_with(" It was not added.")) << said << "\n  wanted: " << r.said;
        EXPECT_TRUE(w.desktop.text(DesktopSession::by_text(" · Local · ")).empty()) << "a row was added";
        w.shoot("1-" + r.shot);
    }

    // Read when reviewed: one swapped for a folder after it was chosen, one
    // that grows past what a review takes while it is read.
    customer_access::testing::spit(w.dir.path() / "swapped.txt", "soon a folder\n");
    std::vector<Refused> reviewed = {
        {"swapped", w.dir.path() / "swapped.txt", "CHOSEN_FILE_NOT_A_FILE · “swapped.txt” is a folder, not a file to review."}};
    if (auto grows = grows_while_read(w.dir.path())) reviewed.push_back(*grows);
    for (const auto& r : reviewed) {
        SCOPED_TRACE(r.shot);
        ASSERT_TRUE(w.choose(r.chosen)) << "no file chooser";
        const std::string row = r.chosen.filename().string() + " · Local · Review required";
        ASSERT_TRUE(w.desktop.wait_until([&] { return !w.desktop.text(DesktopSession::by_text(row)).empty(); }, 30)) << "no row " << row;
        if (r.shot == "swapped") {
            fs::remove(r.chosen);
            fs::create_directory(r.chosen);
        }
        ASSERT_TRUE(w.desktop.press(DesktopSession::button("Review")));
        const std::string said = w.said(r.said.substr(0, r.said.find(' ')));
        EXPECT_TRUE(said.find(r.said) != std::string::npos) << said << "\n  wanted: " << r.said;
        EXPECT_EQ(said.find("moved, deleted or made unreadable"), std::string::npos) << said;
        w.shoot("2-" + r.shot);
        ASSERT_TRUE(w.desktop.press(DesktopSession::button("Remove")));
        ASSERT_TRUE(w.desktop.wait_until([&] { return w.desktop.text(DesktopSession::by_text(row)).empty(); }, 30));
    }
}

// Files dropped on the request from a file manager are judged by the same
// rule as chosen ones: a named pipe and a folder are refused on the drop,
// naming each and why, and add no row (the engine, which would have read the
// pipe and stopped the page, is handed neither); a file of text dropped
// beside them is added and reads whole when it is reviewed.
TEST(ChosenFilesWindow, TheMainWindowJudgesFilesDroppedOnTheRequestAsChosenOnes) {
    MainWindow w;
    if (auto why = w.start(); !why.empty()) GTEST_SKIP() << why;
    const fs::path dir = w.dir.path() / "dropped files";
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    customer_access::testing::spit(dir / "notes one.txt", NOTES);
    const Refused refused[] = {
        {"fifo", dir / "fifo.txt", "CHOSEN_FILE_NOT_A_FILE · “fifo.txt” is a named pipe (FIFO), not a file to review."},
        {"folder", dir / "folder", "CHOSEN_FILE_NOT_A_FILE · “folder” is a folder, not a file to review."},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.shot);
        ASSERT_EQ(w.drop({r.chosen}), "");
        const std::string said = w.said("CHOSEN_FILE_NOT_A_FILE");
        EXPECT_TRUE(said.starts_with(r.said) && said.ends_with(" It was not added.")) << said << "\n  wanted: " << r.said;
        EXPECT_TRUE(w.desktop.text(DesktopSession::by_text(" · Local · ")).empty()) << "a row was added";
        w.shoot("3-dropped-" + r.shot);
        // The next drop says its own.
        ASSERT_EQ(w.drop({dir / "notes one.txt"}), "");
        const std::string row = "notes one.txt · Local · Review required";
        ASSERT_TRUE(w.desktop.wait_until([&] { return !w.desktop.text(DesktopSession::by_text(row)).empty(); }, 30)) << "no row " << row;
        EXPECT_TRUE(w.desktop.text(DesktopSession::by_text("CHOSEN_FILE_NOT_A_FILE")).empty()) << "the refusal stayed";
        ASSERT_TRUE(w.desktop.press(DesktopSession::button("Remove")));
        ASSERT_TRUE(w.desktop.wait_until([&] { return w.desktop.text(DesktopSession::by_text(row)).empty(); }, 30));
    }

    // Dropped with them, the file of text is added and reviewed through the shell.
    ASSERT_EQ(w.drop({dir / "fifo.txt", dir / "notes one.txt", dir / "folder"}), "");
    const std::string said = w.said("CHOSEN_FILE_NOT_A_FILE");
    EXPECT_TRUE(said.starts_with(refused[0].said) && said.ends_with(" (and 1 more) It was not added.")) << said;
    const std::string row = "notes one.txt · Local · Review required";
    ASSERT_TRUE(w.desktop.wait_until([&] { return !w.desktop.text(DesktopSession::by_text(row)).empty(); }, 30)) << "no row " << row;
    ASSERT_TRUE(w.desktop.press(DesktopSession::button("Review")));
    EXPECT_TRUE(w.desktop.wait_until([&] { return !w.desktop.text(DesktopSession::by_text("the retry limit stays at three")).empty(); }, 30))
        << "the dropped file's text is not shown for review";
    w.shoot("3-dropped-together");
}

// A file larger than the 65,536 bytes a review takes, a log of 5 MB or one
// byte too many, is refused by the main window the moment it is chosen or
// dropped, whole with its pick, in the words of the builder's refusal, and
// none of it is read (the page once read it whole when it was reviewed, and
// Prepare then failed naming nothing). A file of 65,536 bytes is taken.
TEST(ChosenFilesWindow, AFileLargerThanAReviewTakesIsRefusedWhenChosenOrDroppedBeforeAnyOfItIsRead) {
    MainWindow w;
    if (auto why = w.start(); !why.empty()) GTEST_SKIP() << why;
    const fs::path dir = w.dir.path() / "large files";
    fs::create_directories(dir);
    const std::string line = "2026-01-07 10:00:00 ingest retry 3 of 3 for batch 81\n";
    std::string log;
    while (log.size() < 5242880) log += line;
    log.resize(5242880);
    customer_access::testing::spit(dir / "big.log", log);
    customer_access::testing::spit(dir / "over.txt", std::string(65537, 'a'));
    customer_access::testing::spit(dir / "exact.txt", std::string(65536, 'a'));
    ReadsSeen reads(dir);
    ASSERT_TRUE(reads.watching());

    const std::string limits = "Select 1–8 files, at most 65,536 bytes each and 98,304 bytes combined. ";
    const std::string not_read = " The selected files were not read.";
    struct Case {
        std::string shot;
        std::vector<fs::path> files;
        bool dropped;
        std::string said;
    };
    const Case cases[] = {
        {"chosen-big", {dir / "big.log"}, false, limits + "Too large: big.log (5,242,880 bytes)." + not_read},
        {"chosen-over", {dir / "over.txt"}, false, limits + "Too large: over.txt (65,537 bytes)." + not_read},
        {"dropped-big", {dir / "big.log"}, true, limits + "Too large: big.log (5,242,880 bytes)." + not_read},
        {"dropped-both", {dir / "big.log", dir / "over.txt"}, true,
         limits + "Too large: big.log (5,242,880 bytes), over.txt (65,537 bytes). 5,308,417 bytes in all." + not_read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        if (c.dropped) ASSERT_EQ(w.drop(c.files), "");
        else ASSERT_TRUE(w.choose(c.files.front())) << "no file chooser";
        std::string said;
        EXPECT_TRUE(w.desktop.wait_until([&] { return (said = w.desktop.text(DesktopSession::by_text("Too large: "))) == c.said; }, 30))
            << said << "\n  wanted: " << c.said;
        EXPECT_TRUE(w.desktop.text(DesktopSession::by_text(" · Local · ")).empty()) << "a row was added";
        w.shoot("4-too-large-" + c.shot);
        EXPECT_EQ(reads.names(), std::set<std::string>{}) << "a refused file was read";
    }

    // One of exactly what a review takes is added, and the refusal gives way.
    ASSERT_TRUE(w.choose(dir / "exact.txt")) << "no file chooser";
    const std::string row = "exact.txt · Local · Review required";
    ASSERT_TRUE(w.desktop.wait_until([&] { return !w.desktop.text(DesktopSession::by_text(row)).empty(); }, 30)) << "no row " << row;
    EXPECT_TRUE(w.desktop.text(DesktopSession::by_text("Too large: ")).empty()) << "the refusal stayed";
    EXPECT_EQ(reads.names(), std::set<std::string>{}) << "a file was read before it was reviewed";
}
