// The audit PDF export with the real GTK dialogs on a private X server,
// answered from the keyboard with xdotool as a person would: a path typed
// into the save dialog, then the Replace/Cancel question for an existing file.
// The screenshots stay beside the test binary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/native_routines.hpp"
#include "headless/util/util.hpp"
#include "json/value.hpp"
#include "shell/dialogs.hpp"
#include "shell/window.hpp"
#include "x_display.hpp"
#include "temp_dir.hpp"
#include "scoped_env.hpp"
#include "waiting.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that is missing or can't be opened comes back as an empty string, so a comparison with
// the expected bytes fails instead of throwing.
std::string dialog_slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Missing parent folders are made first, because an ofstream creates none. The stream is a
// temporary, so the file is flushed and closed by the end of the statement and later steps find it
// whole.
void dialog_spit(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Holds nothing but the display's name; each action is a separate xdotool process, so the thread
// that plays the person can use it while the toolkit's loop is busy.
class XDriver {
public:
    explicit XDriver(std::string display) : display_(std::move(display)) {}

    // Needs xdotool to be installed, since the lookup is dereferenced unchecked; the test skips
    // beforehand where it isn't. A failed or timed-out run returns the same empty string as a run
    // that printed nothing, which callers read as "not there yet".
    std::string run(const std::vector<std::string>& args) {
        platform::process::RunRequest req;
        req.program = *platform::process::find_program("xdotool");
        req.args = args;
        req.environment = {"DISPLAY=" + display_};
        req.timeout = 2min;
        auto r = platform::process::run(req);
        return r && r->succeeded() ? r->out : "";
    }
    // The first visible window whose name matches, waited for.
    std::string window(const std::string& name_pattern) {
        std::string out;
        // Each try overwrites `out`, so the search that succeeds leaves its ids there, and a wait
        // that runs out leaves it empty.
        test_support::eventually([&] { return !(out = run({"search", "--onlyvisible", "--name", name_pattern})).empty(); },
                                 4min);
        // xdotool prints one id per line: "123\n456\n" gives "123". With no newline, find returns
        // npos and the whole string, possibly empty, is returned.
        return out.substr(0, out.find('\n'));
    }
    // The first visible window whose name matches, now.
    std::string window_now(const std::string& name_pattern) {
        std::string out = run({"search", "--onlyvisible", "--name", name_pattern});
        return out.substr(0, out.find('\n'));
    }
    struct Box {
        int left, top, width, height;
    };
    // Reads the KEY=number lines of the --shell output: for "WIDTH=640\n" the offset skips the key
    // and the equals sign, and atoi stops at the newline, giving 640. A missing key counts as 0,
    // so a window that vanished after it was found measures 0x0.
    Box geometry(const std::string& id) {
        Box b{0, 0, 0, 0};
        std::string out = run({"getwindowgeometry", "--shell", id});
        auto value = [&](const std::string& key) {
            auto at = out.find(key + "=");
            return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + key.size() + 1);
        };
        b.left = value("X");
        b.top = value("Y");
        b.width = value("WIDTH");
        b.height = value("HEIGHT");
        return b;
    }
    // Keys go to the window once it holds the focus, asked again until it
    // holds: a window not yet shown when first asked never takes it.
    void focus(const std::string& id) {
        // `id` must carry no newline of its own, because the answer is compared with exactly one
        // added.
        test_support::eventually([&] {
            run({"windowfocus", id});
            return run({"getwindowfocus"}) == id + "\n";
        }, 4min);
    }
    void screenshot(const fs::path& shot) { desktop::testing::screenshot(display_, shot); }

private:
    std::string display_;
};

// Serves as both the source PDF and the expected result, and differs from the "older export"
// bytes, so a comparison tells whether the file was replaced.
const std::string kDialogPdf = "%PDF-1.7\n% exported through the real dialogs\n%%EOF\n";

}  // namespace

// The three exports share one display, toolkit and registry, and their order matters: the
// cancelled one needs existing.pdf with its old bytes, which the last one overwrites.
TEST(ExportDialogWindow, SaveAndReplaceFromTheKeyboard) {
    if (!platform::process::find_program("xdotool")) GTEST_SKIP() << "no xdotool";
    pid_t xserver = -1;
    std::string display = desktop::testing::start_xvfb(xserver);
    if (display.empty()) GTEST_SKIP() << "no Xvfb";
    // Stops the server on every way out, including a failed ASSERT that returns early. Being
    // declared before the folder, environment and registry, it is destroyed after them.
    struct Stop {
        pid_t pid;
        ~Stop() { test_support::stop(pid); }
    } stop_server{xserver};
    test_support::TempDir tmp("vandr-export");
    const fs::path& dir = tmp.path();
    fs::path root = dir / "gui", src = root / "VuzedUDU", out = dir / "exports";
    dialog_spit(src / "reports/a.json", R"({"audit_id":"a"})");
    dialog_spit(src / "reports/a.pdf", kDialogPdf);
    // The paths in the registry are those of the two files written just above, relative to `src`.
    dialog_spit(src / "report-publication/audit_registry.json",
         R"({"selected_audit_id":"a","audits":[{"audit_id":"a","selection_class":"CURRENT_OPERATIONAL",)"
         R"("validity":"VALID","created_at":"1","object_path":"reports/a.json",)"
         R"("pdf_reference":{"path":"reports/a.pdf","default_filename":"audit-a.pdf"}}]})");
    dialog_spit(out / "existing.pdf", "older export");
    // Must be set before the toolkit starts, since GTK picks its display from the environment
    // then. The home and XDG folders lie in the temporary folder, and the memory backend keeps
    // settings off the disk.
    test_support::ScopedEnv env{{"DISPLAY", display},
                                {"VANDR_GUI_ROOT", root.string()},
                                {"HOME", dir.string()},
                                {"XDG_DATA_HOME", (dir / "data").string()},
                                {"XDG_CONFIG_HOME", (dir / "config").string()},
                                {"NO_AT_BRIDGE", "1"},
                                {"GTK_A11Y", "none"},
                                {"GSETTINGS_BACKEND", "memory"},
                                {"VUZEDUDU_NATIVE_EXPORT_STARTING_DIRECTORY", out.string()}};
    // The toolkit may rewrite the argument list, so it gets a writable name and a null-terminated
    // array.
    int argc = 1;
    char name[] = "desktop_tests";
    char* args[] = {name, nullptr};
    char** argv = args;
    ASSERT_TRUE(desktop::shell::Shell::init_toolkit(&argc, &argv));

    desktop::shell::CommandRegistry commands;
    desktop::app::add_native_routine_commands(commands);
    XDriver x(display);
    fs::path shots = fs::path(VANDR_DESKTOP_BIN_DIR);

    // Types a path into the save dialog, then answers the question with `key`.
    auto export_with = [&](const fs::path& destination, std::optional<std::string> answer_button, const std::string& shot) {
        std::expected<json::Value, std::string> answer;
        // The keys come from a second thread because this one stays in the loop until the export
        // is answered. Its captures are references to locals, so it must be joined before they go.
        std::thread person([&] {
            std::string chooser = x.window("^Export VuzedUDU Current Operational Audit PDF$");
            if (chooser.empty()) {
                ADD_FAILURE() << "no save dialog appeared";
                // Kills this process's windows, so that a dialog nobody can answer doesn't keep
                // the test waiting.
                x.run({"search", "--onlyvisible", "--pid", std::to_string(::getpid()), "windowkill"});
                return;
            }
            x.focus(chooser);
            x.screenshot(shots / (shot + "-save.png"));
            // Selects the name already in the field, so the typed path replaces it rather than
            // joining it.
            x.run({"key", "ctrl+a"});
            x.run({"type", "--delay", "5", destination.string()});
            x.run({"key", "Return"});
            // No answer given means the destination is new and no question is expected.
            if (!answer_button) return;
            // The question has no title: the visible window of this process left
            // once the chooser is gone. GTK may also map a 1x1 helper window
            // off screen; it is not the question.
            std::string question;
            // Waiting for the chooser to go comes first: it belongs to the same process, and the
            // search by pid would take it for the question.
            test_support::eventually([&] {
                if (!x.window_now("^Export VuzedUDU").empty()) return false;
                std::istringstream found(x.run({"search", "--onlyvisible", "--pid", std::to_string(::getpid())}));
                for (std::string id; std::getline(found, id);)
                    if (auto box = x.geometry(id); box.width > 1 && box.height > 1) question = id;
                return !question.empty();
            }, 4min);
            if (question.empty()) {
                ADD_FAILURE() << "no question was asked";
                x.run({"search", "--onlyvisible", "--pid", std::to_string(::getpid()), "windowkill"});
                return;
            }
            x.screenshot(shots / (shot + "-question.png"));
            // Answered from the keyboard: the question opens with its first
            // button, Replace, focused; Tab moves to Cancel.
            x.focus(question);
            if (*answer_button == "Replace") x.run({"key", "Return"});
            else x.run({"key", "Tab", "Return"});
        });
        desktop::shell::run_loop_while(
            [&] { answer = commands.call("native_export_project_audit_pdf_candidate", json::Object{}); });
        // Joined before `answer` is returned, as destroying a thread still joinable would end the
        // program.
        person.join();
        return answer;
    };

    auto fresh = export_with(out / "fresh.pdf", std::nullopt, "export-dialog-fresh");
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(fresh->get("status")->as_string(), "SAVED");
    EXPECT_EQ(fresh->get("dialog_provider")->as_string(), "GTK3_NATIVE_DIALOGS");
    EXPECT_EQ(dialog_slurp(out / "fresh.pdf"), kDialogPdf);

    // Cancelling is a successful call with its own save state, not an error, and the old bytes
    // must still stand.
    auto kept = export_with(out / "existing.pdf", "Cancel", "export-dialog-keep");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->get("save_state")->as_string(), "USER_CANCELLED_NATIVE_OVERWRITE_CONFIRMATION");
    EXPECT_EQ(dialog_slurp(out / "existing.pdf"), "older export");

    auto replaced = export_with(out / "existing.pdf", "Replace", "export-dialog-replace");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(replaced->get("status")->as_string(), "SAVED");
    // The reported hash is checked against the source bytes, and the file itself is then read back
    // separately.
    EXPECT_EQ(replaced->get("saved_artifact_hash_sha256")->as_string(), headless::util::sha256_hex(kDialogPdf));
    EXPECT_EQ(dialog_slurp(out / "existing.pdf"), kDialogPdf);
}
