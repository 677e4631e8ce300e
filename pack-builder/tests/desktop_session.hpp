// A private desktop for the builder's window tests: an X server, a session
// bus, and the xdotool/ImageMagick hands and eyes that drive and photograph
// the real window. Fixed coordinates are those of the builder's window made
// tall enough (1180 x 2250) that no card needs scrolling; a test that reads
// the screen (read_screen) finds each control where the program says it is,
// at any window size, as a screen reader would.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "json/value.hpp"
#include "support.hpp"
#include "waiting.hpp"

namespace builder_test {

class DesktopSession {
public:
    explicit DesktopSession(const fs::path& dir) : dir_(dir) {}
    ~DesktopSession() {
        stop(clipboard_owner_);
        // The accessibility bus a program starts lives in its process group.
        for (auto it = apps_.rbegin(); it != apps_.rend(); ++it) stop_group(*it);
        stop_group(bus_);
        stop(xserver_);
    }

    // False when no X server, session bus, xdotool or xclip is installed.
    bool start() {
        auto xvfb = platform::process::find_program("Xvfb");
        auto dbus = platform::process::find_program("dbus-daemon");
        if (!xvfb || !dbus || !platform::process::find_program("xdotool") || !platform::process::find_program("import") ||
            !platform::process::find_program("xclip"))
            return false;
        // -noreset: a server that resets when its last client leaves
        // refuses connections meanwhile.
        display_ = ":" + read_fd_line({xvfb->string(), "-displayfd", "@", "-noreset", "-screen", "0", "1600x2300x24", "-r",
                                       "-nolisten", "tcp"},
                                      xserver_);
        bus_address_ = read_fd_line({dbus->string(), "--session", "--nofork", "--print-address=@"}, bus_);
        return display_.size() > 1 && !bus_address_.empty();
    }

    std::vector<std::string> environment() const {
        const char* path = std::getenv("PATH");
        std::vector<std::string> env = {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "HOME=" + dir_.string(),
                "XDG_RUNTIME_DIR=" + dir_.string(), "PATH=" + extra_path_ + (path ? path : "/usr/bin:/bin"),
                "GTK_IM_MODULE=gtk-im-context-simple", "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1"};
        if (!reader_) env.push_back("NO_AT_BRIDGE=1");
        return env;
    }
    // Programs launched from now on publish what they show on the session's
    // accessibility bus, where see() and press() read it.
    void read_screen() { reader_ = true; }
    // A folder put first on the applications' PATH (stand-in programs).
    void prepend_path(const fs::path& dir) { extra_path_ = dir.string() + ":"; }

    pid_t launch(std::vector<std::string> argv, const fs::path& log) {
        program_ = fs::path(argv.front()).filename().string();
        pid_t pid = spawn(argv, {.environment = environment(), .stdout_file = log, .stderr_file = log});
        apps_.push_back(pid);
        return pid;
    }
    // Starts a windowed program whose page is read as a screen reader reads
    // it and waits for its window titled `title`, then sized `width` x
    // `height`: the window's id, or "" with `why` saying what went wrong.
    std::string open_window(std::vector<std::string> argv, const std::string& title, int width, int height,
                            std::string& why) {
        read_screen();
        const fs::path log = dir_ / (fs::path(argv.front()).filename().string() + ".log");
        launch(std::move(argv), log);
        std::string window = wait_window(title);
        if (window.empty()) {
            why = "no window: " + read_file(log);
            return window;
        }
        if (!resize(window, width, height)) {
            why = "the window never took its size";
            return "";
        }
        return window;
    }
    // Kills the program launched last, and what it started, at once: as a
    // power loss ends it, with no chance to close anything.
    void kill_program() {
        if (apps_.empty()) return;
        pid_t pid = apps_.back();
        apps_.pop_back();
        stop(pid, SIGKILL);
    }
    // Runs a program on this desktop to its end.
    platform::process::RunResult run(const std::string& program, std::vector<std::string> args, int seconds = 120) {
        platform::process::RunRequest r;
        auto found = program.front() == '/' ? std::optional<fs::path>(program) : platform::process::find_program(program);
        r.program = found.value_or(fs::path("/nonexistent"));
        r.args = std::move(args);
        r.environment = environment();
        r.timeout = std::chrono::seconds(seconds);
        auto out = platform::process::run(r);
        return out ? *out : platform::process::RunResult{};
    }

    // The id of the first window with exactly this title; empty when none
    // shows in time (generous: a loaded machine starts a window slowly).
    std::string wait_window(const std::string& title, std::chrono::milliseconds wait = std::chrono::minutes(4)) {
        std::string id;
        test_support::eventually([&] {
            auto r = run("xdotool", {"search", "--name", "^" + title + "$"});
            if (r.exit_code == 0 && !r.out.empty()) id = r.out.substr(0, r.out.find('\n'));
            return !id.empty();
        }, wait, std::chrono::milliseconds(100));
        return id;
    }
    int count_windows(const std::string& title) {
        auto r = run("xdotool", {"search", "--name", "^" + title + "$"});
        int n = 0;
        for (char c : r.out) n += c == '\n';
        return n;
    }
    void click(int x, int y, int settle_ms = 800) {
        run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "mousedown", "1", "sleep",
                        "0.1", "mouseup", "1"});
        pause(settle_ms);
    }
    // Clicks until `done` holds: a click that lands before the page has
    // caught up is lost, and the page ignores a repeated one. Clicked again
    // every `seconds`, up to a generous deadline.
    bool click_until(int x, int y, const std::function<bool()>& done, int seconds = 30,
                     std::chrono::milliseconds deadline = std::chrono::minutes(4)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            click(x, y, 300);
            if (test_support::eventually(done, std::chrono::seconds(seconds), std::chrono::milliseconds(250)))
                return true;
        }
        return false;
    }
    void key(const std::string& name) {
        run("xdotool", {"key", name});
        pause(250);
    }
    // Puts the text on the clipboard and pastes it with one keystroke: long
    // runs of synthetic keys lose some on a busy machine, a paste does not.
    // The clipboard's owner stays until the next paste (or the session's
    // end): the application may ask for the text well after the keystroke.
    bool paste(const std::string& text) {
        auto xclip = platform::process::find_program("xclip");
        if (!xclip) return false;
        stop(clipboard_owner_);
        const fs::path file = dir_ / "clipboard.txt";
        customer_access::testing::spit(file, text);
        clipboard_owner_ = spawn({xclip->string(), "-selection", "clipboard", "-quiet", "-i", file.string()},
                                 {.environment = environment(), .stdout_file = dir_ / "xclip.log",
                                  .stderr_file = dir_ / "xclip.log"});
        // Pasted once the clipboard answers with the text.
        if (!test_support::eventually([&] { return run("xclip", {"-o", "-selection", "clipboard"}).out == text; }))
            return false;
        key("ctrl+v");
        return true;
    }
    // Picks a file in the toolkit's file chooser by typing its path; `seen`
    // first reads the chooser as it opened.
    bool choose_file(const fs::path& file, const std::function<void()>& seen = {}) {
        std::string chooser = wait_window("Select Files");
        if (chooser.empty()) return false;
        if (seen) seen();
        if (!focus(chooser)) return false;
        key("ctrl+l");
        if (!paste(file.string())) return false;
        key("Return");
        // Chosen once the chooser has closed.
        return test_support::eventually([&] { return count_windows("Select Files") == 0; });
    }
    // Drags `files` from a file manager's window beside the program's (up
    // to 1400 pixels wide) onto (x, y) and lets go there once the window
    // under the pointer has taken the drag, as a person does: "" once the
    // drag has ended, else what went wrong.
    std::string drag_files(const std::vector<fs::path>& files, int x, int y) {
        const fs::path log = dir_ / ("drag-source-" + std::to_string(++drags_) + ".log");
        std::vector<std::string> argv = {VANDR_DRAG_SOURCE, "1420", "40"};
        for (const fs::path& f : files) argv.push_back(f.string());
        apps_.push_back(spawn(argv, {.environment = environment(), .stdout_file = log, .stderr_file = log}));
        const std::string source = wait_window("Drag source");
        if (source.empty()) return "no drag source: " + read_file(log);
        std::map<std::string, int> box = geometry(source);
        const int sx = box["X"] + box["WIDTH"] / 2, sy = box["Y"] + box["HEIGHT"] / 2;
        const auto at = [](int v) { return std::to_string(v); };
        run("xdotool", {"mousemove", at(sx), at(sy), "mousedown", "1", "mousemove", at(sx - 40), at(sy), "mousemove", at(x), at(y)});
        // Each move sends the drag's place anew, until the window under it answers.
        int nudge = 0;
        const bool taken = test_support::eventually([&] {
            run("xdotool", {"mousemove", at(x + (++nudge % 2)), at(y)});
            return test_support::wait_for_output(log, "accepted", std::chrono::seconds(2));
        }, std::chrono::minutes(2), std::chrono::milliseconds(0));
        run("xdotool", {"mouseup", "1"});
        if (!test_support::wait_for_output(log, "ended")) return "the drag did not end: " + read_file(log);
        if (!taken) return "no window took the drag: " + read_file(log);
        const std::string said = read_file(log);
        if (said.find("failed") != std::string::npos) return "the drop " + said;
        return "";
    }
    // The window's top-left part as a PNG (the page repaints lazily: wait first).
    void shot(const fs::path& png, int height = 1700, int settle_ms = 1500) {
        pause(settle_ms);
        run("import", {"-window", "root", "-crop", "1180x" + std::to_string(height) + "+0+0", png.string()});
    }
    // True when a pixel of `colour` ("#RRGGBB") shows in the window now.
    bool shows_colour(std::string_view colour) {
        const fs::path png = dir_ / "probe.png";
        run("import", {"-window", "root", "-crop", "1180x300+0+0", png.string()});
        auto counted = run("convert", {png.string(), "-format", "%c", "histogram:info:-"});
        return counted.out.find(colour) != std::string::npos;
    }
    static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    // ---- reading the screen --------------------------------------------------------------

    // An element of the page: by its page id, by its role and spoken name,
    // or the first whose own text holds a text.
    struct Target {
        std::string id, role, name, text{};
        std::string describe() const {
            return !id.empty() ? "#" + id : !text.empty() ? "text \"" + text + "\"" : role + " \"" + name + "\"";
        }
    };
    static Target by_id(std::string id) { return {std::move(id), {}, {}}; }
    static Target button(std::string name) { return {{}, "push button", std::move(name)}; }
    static Target by_text(std::string text) { return {{}, {}, {}, std::move(text)}; }

    // What the reader says of an element now; nullopt when it is not shown.
    struct Element {
        std::string role, name, text;
        bool enabled = false, showing = false, current = false;
        int x = 0, y = 0, w = 0, h = 0;
        std::vector<std::string> parts{};
        // The keyboard's focus is on it.
        bool focused = false;
        // Its page id, where the page gives it one (read with focused()).
        std::string id{};
    };
    std::optional<Element> see(const Target& t, bool scroll = false, bool parts = false) {
        std::vector<std::string> args = {"find"};
        if (!t.id.empty()) args.insert(args.end(), {"--id", t.id});
        else if (!t.text.empty()) args.insert(args.end(), {"--text", t.text});
        else args.insert(args.end(), {"--role", t.role, "--name", t.name});
        if (scroll) args.push_back("--scroll");
        if (parts) args.push_back("--parts");
        auto v = read(std::move(args));
        if (!v) return std::nullopt;
        return element(*v);
    }
    // The element the keyboard's focus is on in the program's active
    // window, as a screen reader is told it; nullopt when none of its page
    // holds it (the page itself, or nothing).
    std::optional<Element> focused() {
        auto v = read({"focused"});
        const json::Value* f = v ? v->get("focused") : nullptr;
        if (f == nullptr || !f->is_object()) return std::nullopt;
        return element(*f);
    }
    // What focused() says, for a test's message.
    std::string focus_said() {
        auto e = focused();
        return !e ? std::string("nothing (the page itself)")
                  : e->role + " \"" + (e->name.empty() ? e->text.substr(0, 80) : e->name) + "\"" + (e->id.empty() ? "" : " #" + e->id);
    }
    // Presses Tab until the element holds the focus, as a person moves
    // through the window from the keyboard; false when it never does.
    bool tab_to(const Target& t, int presses = 80) {
        for (int i = 0; i < presses; ++i) {
            if (auto e = see(t); e && e->focused) return true;
            key("Tab");
        }
        auto e = see(t);
        return e && e->focused;
    }
    // How many pixels of the focus ring show around the element (the band
    // its outline and shadow take outside its box).
    int ring_around(const Element& e) { return count_colour("#4C8DFF", e.x - 4, e.y - 4, e.w + 8, e.h + 8); }
    // A field list's values by their terms ("Work" -> its id), as shown.
    std::map<std::string, std::string> fields(const Target& list) {
        std::map<std::string, std::string> out;
        auto e = see(list, false, true);
        if (!e) return out;
        for (std::size_t i = 0; i + 1 < e->parts.size(); i += 2) out[e->parts[i]] = e->parts[i + 1];
        return out;
    }
    // The element's text (its name for a control); empty when it is not shown.
    std::string text(const Target& t) {
        auto e = see(t);
        return e ? e->text : std::string();
    }
    // Waits until the element is shown with text `want`.
    bool wait_text(const Target& t, const std::string& want, int seconds = 60) {
        return wait_until([&] { return text(t) == want; }, seconds);
    }
    bool wait_until(const std::function<bool()>& done, int seconds = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            pause(250);
        }
        return true;
    }
    // Brings the control into view, waits until it is enabled and clicks its
    // middle, as a person would. False when it never became clickable.
    bool press(const Target& t, int seconds = 30) {
        std::optional<Element> e;
        const bool ready = wait_until([&] {
            e = see(t, true);
            return e && e->enabled && e->showing && e->w > 0 && e->h > 0 && e->y >= 0 && e->y + e->h <= window_height_;
        }, seconds);
        if (!ready) return false;
        click(e->x + e->w / 2, e->y + e->h / 2, 300);
        return true;
    }
    // Chooses the first option whose spoken name starts with `option` in a
    // selection list: the list opens, the option is clicked. The options
    // offered are kept for the test's message (offered()).
    bool choose(const Target& list, const std::string& option) {
        if (!press(list)) return false;
        std::optional<Element> cell;
        const bool found = wait_until([&] {
            offered_.clear();
            auto v = read({"popup"});
            const json::Value* options = v ? v->get("options") : nullptr;
            if (options == nullptr || !options->is_array()) return false;
            for (const auto& o : options->as_array()) {
                Element e = element(o);
                offered_.push_back(e.text);
                if (!cell && e.text.starts_with(option)) cell = e;
            }
            return true;
        }, 10);
        if (!found || !cell) {
            key("Escape");
            return false;
        }
        click(cell->x + cell->w / 2, cell->y + cell->h / 2, 500);
        return true;
    }
    // The same from the keyboard, with the focus on the list: Space opens
    // it, Down moves through it until the option holds the focus, Return
    // takes it.
    bool choose_by_keys(const std::string& option) {
        key("space");
        const bool found = wait_until([&] {
            offered_.clear();
            auto v = read({"popup"});
            const json::Value* options = v ? v->get("options") : nullptr;
            if (options == nullptr || !options->is_array()) return false;
            bool at = false;
            for (const auto& o : options->as_array()) {
                Element e = element(o);
                offered_.push_back(e.text);
                at = at || (e.focused && e.text.starts_with(option));
            }
            if (!at) key("Down");
            return at;
        }, 30);
        key(found ? "Return" : "Escape");
        return found;
    }
    const std::vector<std::string>& offered() const { return offered_; }
    // The names and texts a window of the program with this title shows
    // (its file chooser, say); empty when there is none.
    std::vector<std::string> window_texts(const std::string& title) {
        std::vector<std::string> out;
        auto v = read({"dialog", title});
        const json::Value* texts = v ? v->get("texts") : nullptr;
        if (texts && texts->is_array())
            for (const auto& t : texts->as_array())
                if (t.is_string()) out.push_back(t.as_string());
        return out;
    }

    // Sets the window's size, as a person dragging its corner would, and
    // waits until the window has it.
    bool resize(const std::string& window, int width, int height) {
        run("xdotool", {"windowsize", "--sync", window, std::to_string(width), std::to_string(height)});
        window_width_ = width;
        window_height_ = height;
        return test_support::eventually([&] {
            auto box = geometry(window);
            return box["WIDTH"] == width && box["HEIGHT"] == height;
        }, std::chrono::minutes(4), std::chrono::milliseconds(100));
    }
    // The window's place and size as xdotool says them (X, Y, WIDTH, HEIGHT).
    std::map<std::string, int> geometry(const std::string& window) {
        std::map<std::string, int> box;
        std::istringstream shell(run("xdotool", {"getwindowgeometry", "--shell", window}).out);
        for (std::string line; std::getline(shell, line);)
            if (auto eq = line.find('='); eq != std::string::npos) box[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        return box;
    }
    // Gives the window the keyboard and waits until it holds it: keys sent
    // before then reach the window that had it.
    bool focus(const std::string& window) {
        // Asked again until it holds: a window not yet shown when first
        // asked (a slow start) never takes the focus asked of it then.
        return test_support::eventually([&] {
            run("xdotool", {"windowfocus", window});
            return run("xdotool", {"getwindowfocus"}).out == window + "\n";
        }, std::chrono::minutes(4), std::chrono::milliseconds(100));
    }
    // The whole window as it is now.
    void shot_window(const fs::path& png, int settle_ms = 1200) {
        pause(settle_ms);
        run("import", {"-window", "root", "-crop", std::to_string(window_width_) + "x" + std::to_string(window_height_) + "+0+0",
                       png.string()});
    }
    // How many pixels of `colour` ("#RRGGBB") the window shows in this box.
    int count_colour(std::string_view colour, int x, int y, int w, int h) {
        const fs::path png = dir_ / "probe.png";
        run("import", {"-window", "root", "-crop", std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                       std::to_string(y), png.string()});
        auto counted = run("convert", {png.string(), "-format", "%c", "histogram:info:-"});
        std::istringstream lines(counted.out);
        for (std::string line; std::getline(lines, line);)
            if (line.find(colour) != std::string::npos) return std::atoi(line.c_str());
        return 0;
    }

private:
    // One answer of window_reader.py about the launched program; nullopt when
    // what was asked for is not there.
    std::optional<json::Value> read(std::vector<std::string> args) {
        args.insert(args.begin(), {std::string(VANDR_SOURCE_DIR) + "/pack-builder/tests/window_reader.py", program_});
        auto r = run("/usr/bin/python3", std::move(args));
        auto v = json::parse(r.out);
        if (r.exit_code != 0 || !v || !v->is_object()) return std::nullopt;
        return std::move(*v);
    }
    static Element element(const json::Value& v) {
        const auto text = [&](const char* k) { const json::Value* m = v.get(k); return m && m->is_string() ? m->as_string() : std::string(); };
        const auto flag = [&](const char* k) { const json::Value* m = v.get(k); return m && m->is_bool() && m->as_bool(); };
        const auto number = [&](const char* k) {
            const json::Value* m = v.get(k);
            return !m ? 0 : m->kind() == json::Value::Kind::Int ? static_cast<int>(m->as_int())
                          : m->kind() == json::Value::Kind::UInt ? static_cast<int>(m->as_uint()) : 0;
        };
        Element e{text("role"), text("name"), text("text"), flag("enabled"), flag("showing"), flag("current"),
                  number("x"), number("y"), number("w"), number("h")};
        e.focused = flag("focused");
        e.id = text("id");
        if (const json::Value* list = v.get("parts"); list && list->is_array())
            for (const auto& o : list->as_array())
                if (o.is_string()) e.parts.push_back(o.as_string());
        return e;
    }

    // Ends the program and whatever it started in its process group.
    static void stop_group(pid_t& pid) {
        const pid_t group = pid;
        stop(pid);
        if (group > 0) ::kill(-group, SIGKILL);
    }

    // Starts a program that writes one line to the descriptor given in place of "@".
    std::string read_fd_line(std::vector<std::string> argv, pid_t& pid) {
        const fs::path log = dir_ / ("session-" + fs::path(argv.front()).filename().string() + ".log");
        return test_support::spawn_reporting_line(
            std::move(argv), {.environment = {"HOME=" + dir_.string()}, .stdout_file = log, .stderr_file = log}, pid);
    }

    fs::path dir_;
    std::string display_, bus_address_, extra_path_, program_;
    bool reader_ = false;
    std::vector<std::string> offered_;
    int window_width_ = 1180, window_height_ = 2250;
    pid_t xserver_ = -1, bus_ = -1;
    std::vector<pid_t> apps_;
    pid_t clipboard_owner_ = -1;
    int drags_ = 0;
};

}  // namespace builder_test
