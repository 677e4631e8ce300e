// One builder window on a private desktop, against the real service and the
// stand-in local model runtime, read and clicked through its accessibility
// tree as a person would; every screen photographed at the largest and the
// smallest window size a person is expected to use.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop_session.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json_members.hpp"
#include "ollama_stand_in.hpp"
#include "source_review_steps.hpp"
#include "waiting.hpp"

namespace builder_test {

using Target = DesktopSession::Target;
inline const Target PILL = DesktopSession::by_id("state-pill");

// The model's answer in the good mode: a report grounded in line 2 of notes.txt.
inline const std::string GROUNDED_ANSWER =
    R"({"summary":"The retry limit stays at three.","findings":[{"file":"notes.txt","line":2,"severity":"warning",)"
    R"("message":"The second line names the limit."}]})";
inline const std::string NOTES = "retry policy of the ingest service\nthe retry limit stays at three\n";

class BuilderWindowScene {
public:
    struct Options {
        // Names the screenshots: builder-<shots>-<screen>-<w>x<h>.png.
        std::string shots;
        std::string runtime_mode = "good";
        // Settings bound the stand-in's model in this home.
        bool model_bound = true;
        // Further variables of the service's environment.
        std::vector<std::string> service_environment{};
    };

    explicit BuilderWindowScene(Options options) : options_(std::move(options)), desktop(dir.path()) {}

    // Empty when the window runs; else why this machine cannot run it.
    std::string start() {
        std::string why = start_peers();
        return why.empty() ? open_window() : why;
    }
    // The desktop, the stand-in runtime and the service, with notes.txt in
    // the home; the window not yet.
    std::string start_peers() {
        if (!desktop.start()) return "no X server, session bus or xdotool to run the window on";
        if (!fs::exists("/usr/bin/python3")) return "no python3 to read the screen with";
        runtime.emplace(dir.path() / "runtime",
                        test_support::OllamaStandIn::Options{.mode = options_.runtime_mode, .content = GROUNDED_ANSWER});
        if (options_.model_bound) {
            auto bound = test_support::bind_stand_in_model(*runtime, dir.path(), std::nullopt, "llama3.2:latest");
            if (!bound) return "the model could not be bound: " + bound.error();
        }
        service.emplace(dir.path(), std::vector<std::string>{"--local-model-endpoint", runtime->endpoint()},
                        options_.service_environment);
        if (!fs::exists(service->socket)) return "no service: " + read_file(dir.path() / "control-plane.log");
        customer_access::testing::spit(dir.path() / "notes.txt", NOTES);
        return "";
    }
    // The builder killed, as a power loss ends it; true once its window is
    // gone from the screen (before the next one is looked for).
    bool kill_window() {
        desktop.kill_program();
        return desktop.wait_until([&] { return desktop.count_windows("Vandr Builder") == 0; }, 60);
    }
    // The builder on the service's socket, at 1000 x 700, its page readable.
    std::string open_window() {
        std::string why;
        window = desktop.open_window({VANDR_BUILDER_BIN_DIR "/vandr-builder-desktop", "--control-plane-socket",
                                      service->socket.string()}, "Vandr Builder", 1000, 700, why);
        if (window.empty()) return why;
        if (!desktop.wait_text(PILL, "DISCONNECTED")) return "the window's page is not readable";
        return "";
    }

    fs::path shot_path(const std::string& name, int w, int h) const {
        return fs::path(VANDR_BUILDER_BIN_DIR) /
               ("builder-" + options_.shots + "-" + name + "-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    }
    std::string where(const std::string& name) const { return "see " + shot_path(name, 1000, 700).string(); }
    // The screen at both sizes, with what it is about in view; the window is
    // left at the small size, where the tests click.
    void photograph(const std::string& name, const Target& focus) {
        for (auto [w, h] : {std::pair{1600, 1000}, std::pair{1000, 700}}) {
            desktop.resize(window, w, h);
            desktop.see(focus, true);
            desktop.shot_window(shot_path(name, w, h));
        }
    }

    bool pill_is(const std::string& state, int seconds = 90) { return desktop.wait_text(PILL, state, seconds); }
    // Check connection pressed, and the line under the server's name then
    // reading `line` ("Server state: ... · Readiness: ...").
    bool connection_reads(const std::string& line, int seconds = 60) {
        return press("connect") && desktop.wait_text(DesktopSession::by_id("connection-line"), line, seconds);
    }
    std::string text(const std::string& id) { return desktop.text(DesktopSession::by_id(id)); }
    bool press(const std::string& id, int seconds = 30) { return desktop.press(DesktopSession::by_id(id), seconds); }
    bool enabled(const std::string& id) {
        auto e = desktop.see(DesktopSession::by_id(id));
        return e && e->enabled;
    }
    bool shown(const Target& t) { return desktop.see(t).has_value(); }
    // Wholly inside the window as it is now, without scrolling.
    bool in_view(const std::string& id) {
        auto e = desktop.see(DesktopSession::by_id(id));
        return e && e->showing && e->h > 0 && e->y >= 0 && e->y + e->h <= 700;
    }
    // How many pixels of a colour the element shows.
    int colour_of(const Target& t, std::string_view colour) {
        auto p = desktop.see(t, true);
        return p ? desktop.count_colour(colour, p->x, p->y, p->w, p->h) : 0;
    }

    // The request and notes.txt attached, shown and marked reviewed.
    ::testing::AssertionResult materials(const std::string& request) {
        if (!press("problem") || !desktop.paste(request)) return ::testing::AssertionFailure() << "no request typed";
        if (auto attached = attach(dir.path() / "notes.txt"); !attached) return attached;
        if (!desktop.press(DesktopSession::button("Review notes.txt")) ||
            !desktop.wait_text(DesktopSession::by_id("preview-title"), "notes.txt", 30) || !press("preview-mark") ||
            !desktop.wait_until([&] { return shown(DesktopSession::button("View notes.txt")); }, 30))
            return ::testing::AssertionFailure() << "notes.txt was not reviewed";
        return ::testing::AssertionSuccess();
    }
    // A file through the file chooser; attached once its row shows.
    ::testing::AssertionResult attach(const fs::path& file) {
        if (!press("add-materials") || !desktop.choose_file(file)) return ::testing::AssertionFailure() << "no file chooser";
        const std::string name = file.filename().string();
        if (!desktop.wait_until([&] { return shown(DesktopSession::button("Review " + name)); }, 30))
            return ::testing::AssertionFailure() << name << " was not attached: " << text("error-text");
        return ::testing::AssertionSuccess();
    }
    bool choose_runtime(const std::string& option) { return desktop.choose(DesktopSession::by_id("runtime"), option); }

    // Waits until the pill shows `state`, the answer of a step just taken.
    // The service answers a step only after its durable writes, which a slow
    // disk can hold past the window's wait: the window then says the step's
    // outcome is unknown, and takes the way on it names, Check connection,
    // which shows what the service recorded (asked again while the service
    // is still at the step). Read back, the review may stand at an earlier
    // step, whose control is taken again as the window offers it: a new
    // review prepared, a plan of which no work was recorded submitted, a
    // grant the service holds run, a result's candidate formed.
    bool answered(const std::string& state, int seconds = 300) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        const auto left = [&] {
            return static_cast<int>(std::max<long>(
                1, std::chrono::duration_cast<std::chrono::seconds>(until - std::chrono::steady_clock::now()).count()));
        };
        const std::pair<const char*, const char*> again[] = {{"MATERIALS_SELECTED", "prepare"}, {"PLAN_PREPARED", "submit"},
                                                             {"AWAITING_APPROVAL", "approve"}, {"RETURNED", "form"}};
        // Whether the last press was Check connection: only what it read
        // back is a review standing at an earlier step.
        bool read_back = false;
        for (;;) {
            std::string seen;
            const char* control = nullptr;
            const bool settled = desktop.wait_until([&] {
                seen = text("state-pill");
                if (seen == state || seen == "OUTCOME UNKNOWN") return true;
                for (const auto& [earlier, step] : again)
                    if (read_back && seen == earlier) return (control = step), true;
                return false;
            }, left());
            if (!settled) return false;
            if (seen == state) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            read_back = control == nullptr;
            if (read_back) {
                ++ways_on_;
                if (!press("connect")) return false;
            } else {
                if (std::string_view(control) == "prepare" && !choose_runtime("Ollama")) return false;
                if (!press(control)) return false;
            }
            // The press is taken once the pill leaves what it showed; an
            // answer as quick as a glance is asked for again.
            desktop.wait_until([&] { return text("state-pill") != seen; }, 30);
        }
    }
    // The end of what the window's program wrote on its standard error (a
    // page that stopped and was loaded again says so there).
    std::string window_said() const {
        const std::string said = read_file(dir.path() / "vandr-builder-desktop.log");
        return said.empty() ? "" : "(the program said: " + said.substr(said.size() > 800 ? said.size() - 800 : 0) + ")";
    }
    // How often a step's answer was read back through Check connection.
    int ways_on() const { return ways_on_; }
    // Prepare, submit and approve from the runtime's choice, each awaited by
    // the pill, except `unawaited`, which is pressed and left running, and
    // none from `before` on. "" or the step that did not come, with the
    // page's message.
    std::string review(const std::string& unawaited = "", const std::string& before = "") {
        if (!choose_runtime("Ollama")) return "no runtime to choose";
        for (const auto& [control, state] : {std::pair{"prepare", "PLAN_PREPARED"}, std::pair{"submit", "AWAITING_APPROVAL"},
                                             std::pair{"approve", "RETURNED"}}) {
            if (control == before) return "";
            if (!press(control)) return std::string(control) + " could not be pressed: " + text("error-text");
            if (control == unawaited) return "";
            if (!answered(state))
                return std::string(control) + ": " + text("state-pill") + " " + text("error-text") + " " + window_said();
        }
        return "";
    }

    TempDir dir;

private:
    Options options_;
    int ways_on_ = 0;

public:
    DesktopSession desktop;
    std::optional<test_support::OllamaStandIn> runtime;
    std::optional<ControlPlane> service;
    std::string window;
};

// The events of the service's ledger, line by line (null for a line that does not read).
inline std::vector<json::Value> ledger_records(const fs::path& ledger) {
    std::vector<json::Value> out;
    std::istringstream in(read_file(ledger));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line).value_or(json::Value()));
    return out;
}

// The event types of the service's ledger, line by line.
inline std::vector<std::string> ledger_events(const fs::path& ledger) {
    std::vector<std::string> out;
    for (const auto& event : ledger_records(ledger)) {
        const std::string type = test_support::text_at(event, {"event_type"});
        out.push_back(type.empty() ? "UNREADABLE" : type);
    }
    return out;
}

// Waits until the service holds a review whose next step is `next`, by its
// own work query through a client of the test's: a step it took while the
// window was not waiting for it is recorded once its durable writes are done.
inline bool service_holds_step(BuilderWindowScene& scene, const std::string& next) {
    test_support::ReviewSteps reader(scene.service->socket, "reader-" + next);
    return test_support::eventually([&] {
        auto listed = reader.query();
        const json::Value* steps = listed.payload.get("source_reviews");
        if (steps == nullptr || !steps->is_array()) return false;
        return std::any_of(steps->as_array().begin(), steps->as_array().end(),
                           [&](const json::Value& step) { return test_support::text_at(step, {"next_step"}) == next; });
    }, std::chrono::minutes(4));
}

}  // namespace builder_test
