// The real vandr-desktop on a private X server, talking to a real control
// plane: the main window must show what the service answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <thread>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process/runner.hpp"
#include "control_plane_program.hpp"
#include "temp_dir.hpp"
#include "waiting.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test_support::spawn;
using test_support::stop;

struct WindowScene {
    ~WindowScene() {
        stop(desktop);
        service.stop();
        stop(xserver);
    }

    // Starts an X server on a free display; false when there is none to start.
    bool start_display() {
        display = desktop::testing::start_xvfb(xserver);
        return !display.empty();
    }

    void start_service() { service.start(); }

    // `program`: either window program, on the scene's service; what it
    // writes on standard error goes to `stderr_file` when one is named.
    void start_desktop(std::vector<std::string> env = {}, const fs::path& program = VANDR_DESKTOP_BIN_DIR "/vandr-desktop",
                       const fs::path& stderr_file = {}) {
        start_program(program, {"--control-plane-socket", socket().string()}, stderr_file, std::move(env));
    }

    // `program` with the arguments `args` alone.
    void start_program(const fs::path& program, const std::vector<std::string>& args, const fs::path& stderr_file,
                       std::vector<std::string> env = {}) {
        for (std::string v : {"DISPLAY=" + display, "HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(),
                              std::string("WEBKIT_DISABLE_COMPOSITING_MODE=1"), std::string("LIBGL_ALWAYS_SOFTWARE=1"),
                              std::string("NO_AT_BRIDGE=1")})
            env.push_back(std::move(v));
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        desktop = spawn(argv, {.environment = env, .stderr_file = stderr_file});
    }

    // Screenshots the whole display until a pixel of `colour` shows (the
    // status line's colour) or the wait ends; the last shot stays at `shot`.
    bool wait_for_colour(std::string_view colour, const fs::path& shot) {
        return desktop::testing::wait_for_colour(display, colour, shot);
    }

    fs::path socket() const { return dir / "cp.sock"; }
    test_support::TempDir tmp{"vandr-desktop-window"};
    fs::path dir = tmp.path();
    test_support::ControlPlaneProgram service{
        {.state_root = dir / "state", .socket = socket(), .environment = {"HOME=" + dir.string()}}};
    std::string display;
    pid_t xserver = -1, desktop = -1;
};

constexpr std::string_view OK_COLOUR = "#116329";
constexpr std::string_view ERROR_COLOUR = "#A40E26";

}  // namespace

TEST(DesktopWindow, MainWindowShowsTheRunningControlPlane) {
    WindowScene s;
    if (!s.start_display()) GTEST_SKIP() << "no X server (Xvfb) to run the window on";
    s.start_service();
    ASSERT_TRUE(fs::exists(s.socket()));
    s.start_desktop();
    const fs::path shot = fs::path(VANDR_DESKTOP_BIN_DIR) / "desktop-main-window.png";
    EXPECT_TRUE(s.wait_for_colour(OK_COLOUR, shot)) << "see " << shot;
}

TEST(DesktopWindow, MainWindowReportsAnAbsentControlPlane) {
    WindowScene s;
    if (!s.start_display()) GTEST_SKIP() << "no X server (Xvfb) to run the window on";
    s.start_desktop();
    const fs::path shot = fs::path(VANDR_DESKTOP_BIN_DIR) / "desktop-main-window-unavailable.png";
    EXPECT_TRUE(s.wait_for_colour(ERROR_COLOUR, shot)) << "see " << shot;
}

// HUP (the terminal closing) and TERM quit the window as its Quit item does,
// exit status 0.
TEST(DesktopProgram, AStopSignalQuitsAsTheQuitItemDoes) {
    for (const int stop_signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(stop_signal == SIGHUP ? "HUP" : "TERM");
        WindowScene s;
        if (!s.start_display()) GTEST_SKIP() << "no X server (Xvfb) to run the window on";
        s.start_service();
        s.start_desktop();
        const fs::path shot = fs::path(VANDR_DESKTOP_BIN_DIR) / "desktop-main-window-before-a-signal.png";
        ASSERT_TRUE(s.wait_for_colour(OK_COLOUR, shot)) << "see " << shot;
        ASSERT_EQ(::kill(s.desktop, stop_signal), 0);
        EXPECT_EQ(test_support::wait_exit(s.desktop, 2min), 0);
        s.desktop = -1;
    }
}

// Every file under `dir` but `skip`, with its bytes.
std::map<fs::path, std::string> files_under(const fs::path& dir, const fs::path& skip) {
    std::map<fs::path, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path() == skip) continue;
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// The X server going away under either window program ends it in one line
// that says so, with the status of a display it could not open; every file
// under its home (its stores, the service's records) is left as it was.
TEST(DesktopProgram, LosingTheDisplayIsSaidInOneLineAndLeavesTheStoresWhole) {
    struct Case {
        std::string name;
        fs::path program;
        // A colour its page shows once it has loaded.
        std::string_view loaded;
    };
    const Case cases[] = {
        {"vandr-desktop", VANDR_DESKTOP_BIN_DIR "/vandr-desktop", OK_COLOUR},
        {"vandr-builder-desktop", VANDR_BUILDER_BIN_DIR "/vandr-builder-desktop", "#FFF4E0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowScene s;
        if (!s.start_display()) GTEST_SKIP() << "no X server (Xvfb) to run the window on";
        s.start_service();
        const fs::path err = s.dir / "program.stderr";
        s.start_desktop({}, c.program, err);
        const fs::path shot = fs::path(VANDR_DESKTOP_BIN_DIR) / (c.name + "-before-its-display-is-lost.png");
        ASSERT_TRUE(s.wait_for_colour(c.loaded, shot)) << "see " << shot;
        const auto before = files_under(s.dir, err);

        test_support::stop(s.xserver, SIGKILL);
        const auto status = test_support::wait_exit(s.desktop, 2min);
        ASSERT_TRUE(status) << "the program outlived its display";
        s.desktop = -1;
        EXPECT_EQ(*status, 101);
        std::ifstream in(err);
        const std::string said(std::istreambuf_iterator<char>(in), {});
        EXPECT_TRUE(std::regex_match(said, std::regex("^" + c.name + R"(: lost the display :[0-9]+ \(the X server ended, )"
                                                      R"(or the connection to it broke\); its windows are gone\n$)")))
            << said;
        EXPECT_EQ(files_under(s.dir, err), before);
    }
}

// An argument a window does not take is skipped, as its start-up does, and
// said on standard error with what the window serves: a typo never opens
// the window on another service without a word.
TEST(DesktopProgram, ASkippedArgumentIsSaidWithWhatTheWindowServes) {
    const fs::path desktop = VANDR_DESKTOP_BIN_DIR "/vandr-desktop";
    const fs::path builder = VANDR_BUILDER_BIN_DIR "/vandr-builder-desktop";
    const std::string takes = "it is none of the arguments this program takes (--control-plane-socket ABSOLUTE_PATH, "
                              "--automation)";
    struct Case {
        std::string name;
        fs::path program;
        std::vector<std::string> args;
        // The line, with DEFAULT for the default socket and SOCKET for the scene's.
        std::string line;
    };
    const Case cases[] = {
        {"a misspelt option", desktop, {"--control-plane-sockett", "/elsewhere.sock"},
         "vandr-desktop: skipped the argument --control-plane-sockett: " + takes +
             "; the window serves the control-plane service at DEFAULT\n"
             "vandr-desktop: skipped the argument /elsewhere.sock: " + takes +
             "; the window serves the control-plane service at DEFAULT\n"},
        {"an option joined to its value", desktop, {"--control-plane-socket=/elsewhere.sock"},
         "vandr-desktop: skipped the argument --control-plane-socket=/elsewhere.sock: its value goes in the next "
         "argument, after a blank (--control-plane-socket /elsewhere.sock); the window serves the control-plane "
         "service at DEFAULT\n"},
        {"an option of no program beside the socket", desktop, {"--help", "--control-plane-socket", "SOCKET"},
         "vandr-desktop: skipped the argument --help: " + takes + "; the window serves the control-plane service at "
         "SOCKET\n"},
        {"an option the builder does not take", builder, {"--bogus"},
         "vandr-builder-desktop: skipped the argument --bogus: it is none of the arguments this program takes "
         "(--control-plane-socket ABSOLUTE_PATH or --customer-access-config ABSOLUTE_PATH [--credential-admin-config "
         "ABSOLUTE_PATH], and --automation); the window serves the control-plane service at DEFAULT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowScene s;
        if (!s.start_display()) GTEST_SKIP() << "no X server (Xvfb) to run the window on";
        auto fill = [&](std::string text) {
            for (const auto& [word, path] : {std::pair<std::string, fs::path>{"DEFAULT", s.dir / ".vandr/run/control-plane.sock"},
                                             {"SOCKET", s.socket()}})
                for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += path.native().size())
                    text.replace(at, word.size(), path.string());
            return text;
        };
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(fill(a));
        const fs::path err = s.dir / "program.stderr";
        s.start_program(c.program, args, err);
        const std::string line = fill(c.line);
        auto said = [&] {
            std::ifstream in(err);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_TRUE(test_support::eventually([&] { return said().size() >= line.size(); })) << said();
        EXPECT_EQ(said().substr(0, line.size()), line);
        // The window opened all the same: the program still runs.
        EXPECT_FALSE(test_support::wait_exit(s.desktop, std::chrono::milliseconds(0))) << said();
    }
}

// A one-page PDF filled with magenta, with a correct cross-reference table.
std::string magenta_pdf() {
    const std::string content = "1 0 1 rg 0 0 612 792 re f\n";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t at : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

void spit(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The registered audit report opens inside the main window: its source HTML
// as an inline document, or else its PDF through the engine's viewer. Both
// documents are magenta, so the frame is seen to hold them.
TEST(DesktopWindow, TheAuditReportShowsItsRegisteredDocument) {
    if (!platform::process::find_program("xdotool")) GTEST_SKIP() << "no xdotool";
    struct Case {
        const char* name;
        const char* preview;  // the registry's source HTML reference, or none
    };
    for (const Case& c : {Case{"html", R"(,"publication_preview_reference":{"source_html":"reports/a.html"})"},
                          Case{"pdf", ""}}) {
        SCOPED_TRACE(c.name);
        WindowScene s;
        if (!s.start_display()) GTEST_SKIP() << "no X server (Xvfb) to run the window on";
        fs::path source = s.dir / "gui" / "VuzedUDU";
        spit(source / "reports/a.json", R"({"audit_id":"a"})");
        spit(source / "reports/a.pdf", magenta_pdf());
        spit(source / "reports/a.html", R"(<body style="background:#ff00ff"><h1>Runtime audit</h1></body>)");
        spit(source / "report-publication/audit_registry.json",
             std::string(R"({"selected_audit_id":"a","audits":[{"audit_id":"a","audit_type":"RUNTIME",)") +
                 R"("selection_class":"CURRENT_OPERATIONAL","validity":"VALID","created_at":"2026-12-17T09:00:00Z",)" +
                 R"("work_id":"work-1","object_path":"reports/a.json",)" +
                 R"("pdf_reference":{"path":"reports/a.pdf","default_filename":"audit-a.pdf"})" + c.preview + "}]}");
        s.start_desktop({"VANDR_GUI_ROOT=" + (s.dir / "gui").string()});
        const fs::path shot = fs::path(VANDR_DESKTOP_BIN_DIR) / ("desktop-audit-report-" + std::string(c.name) + ".png");
        ASSERT_TRUE(s.wait_for_colour(ERROR_COLOUR, shot)) << "the page never loaded; see " << shot;
        // The toolbar's right end, with the window at a known size.
        ASSERT_TRUE(desktop::testing::xdotool(s.display, {"search", "--onlyvisible", "--name", "Vandr", "windowmove",
                                                          "%@", "0", "0", "windowsize", "%@", "1400", "900"}));
        // Clicked again until the document shows: the toolbar may not take a
        // click while the page is still settling.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() < until) {
            desktop::testing::xdotool(s.display, {"mousemove", "1330", "140", "click", "1"});
            shown = desktop::testing::wait_for_colour(s.display, "#FF00FF", shot, std::chrono::seconds(20));
        }
        EXPECT_TRUE(shown) << "see " << shot;
    }
}

TEST(DesktopProgram, StartupRefusalsPrintOneLineAndExitTwo) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string line;
    };
    const Case cases[] = {
        // Each refusal says what is wrong with the value given and the way on.
        {{"--control-plane-socket", "relative.sock"}, {"HOME=/tmp"},
         "Vandr local endpoint: CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE: relative.sock is not an absolute path; name "
         "the socket from /, such as " + (std::filesystem::current_path() / "relative.sock").string() + "\n"},
        {{"--control-plane-socket", ""}, {"HOME=/tmp"},
         "Vandr local endpoint: CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE: the empty value is not an absolute path; "
         "name the socket from /\n"},
        {{"--control-plane-socket", "run/\x1b]0;title\x07" "cp.sock"}, {"HOME=/tmp"},
         "Vandr local endpoint: CONTROL_PLANE_ENDPOINT_MUST_BE_ABSOLUTE: run/\\u001b]0;title\\u0007cp.sock is not an "
         "absolute path; name the socket from /, such as " +
             (std::filesystem::current_path() / "run/\\u001b]0;title\\u0007cp.sock").string() + "\n"},
        {{"--control-plane-socket"}, {"HOME=/home/who"},
         "Vandr local endpoint: CONTROL_PLANE_ENDPOINT_VALUE_REQUIRED: --control-plane-socket is the last argument "
         "and names no socket; give its path after it, such as /home/who/.vandr/run/control-plane.sock\n"},
        {{"--control-plane-socket", "/a.sock", "--control-plane-socket", "/b.sock"}, {"HOME=/tmp"},
         "Vandr local endpoint: DUPLICATE_CONTROL_PLANE_ENDPOINT: --control-plane-socket is given twice (/a.sock, "
         "then /b.sock); give it once\n"},
        {{"--control-plane-socket", "/a.sock", "--control-plane-socket"}, {"HOME=/tmp"},
         "Vandr local endpoint: DUPLICATE_CONTROL_PLANE_ENDPOINT: --control-plane-socket is given twice (/a.sock, "
         "then once more); give it once\n"},
        {{}, {}, "Vandr local endpoint: invalid request: HOME is unset, so the default paths under it are unknown; "
                 "name the service's socket with --control-plane-socket ABSOLUTE_PATH, or set HOME to your home "
                 "folder\n"},
        {{}, {"HOME=/tmp", "VUZEDUDU_LOCAL_RC_TASK_APP_DATA_MODE="},
         "Vandr task app data: TASK_APP_DATA_ARGUMENT_PAIR_INVALID: the local validation mode (asked for by an "
         "argument that begins with --vandr-local-rc, or by VUZEDUDU_LOCAL_RC_TASK_APP_DATA_MODE set) takes "
         "VUZEDUDU_LOCAL_RC_TASK_APP_DATA_MODE=LOCAL_RC_NATIVE_VALIDATION_V1 and exactly PROGRAM "
         "--control-plane-socket SOCKET --vandr-local-rc-task-app-data-root-v1 ROOT, the program and the socket "
         "named from /; to open the window as usual, leave out that argument and unset the variable\n"},
    };
    for (const Case& c : cases) {
        platform::process::RunRequest req;
        req.program = VANDR_DESKTOP_BIN_DIR "/vandr-desktop";
        req.args = c.args;
        req.environment = c.env;
        auto r = platform::process::run(req);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->exit_code, 2) << c.line;
        EXPECT_EQ(r->err, c.line);
        EXPECT_EQ(r->out, "");
    }
}
