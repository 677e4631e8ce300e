// Files a person chooses in the file chooser of either desktop window, by
// keyboard as a person does (the path typed or pasted into the chooser's
// location field), that the window cannot take: a named pipe, a name with a
// line break, a name that is not UTF-8 text, and a file that grows past what
// a review takes while it is read. Both windows judge them by the shell's one
// rule and name each file and its reason in the same words; the main window,
// which reads a file only when it is reviewed, says so then, as it does for a
// file swapped for a folder after it was chosen. Shots beside the test binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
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

// The files refused as soon as they are chosen, made in `dir`.
std::vector<Refused> refused_when_chosen(const fs::path& dir) {
    EXPECT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    customer_access::testing::spit(dir / "two\nlines.txt", "one\ntwo\n");
    customer_access::testing::spit(dir / "caf\xE9.txt", "caf\xC3\xA9\n");
    return {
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
