// The application shell without a display: secondary window openers against a
// recording stand-in for the shell, the Settings traces, the page assets and
// the small routines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/commands.hpp"
#include "app/menu.hpp"
#include "app/proof_hooks.hpp"
#include "app/settings_traces.hpp"
#include "app/shell_routines.hpp"
#include "app/windows.hpp"
#include "shell/assets.hpp"
#include "ziz/ipc/dispatcher.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace desktop::frontend {
// Each test drives application code with hand-made inputs and checks the returned value together
// with its side effects: window calls logged by an in-memory Windows, or text captured from
// stderr. Environment variables set through ScopedEnv choose which trace and proof paths are live.
// The once-only rules of the traces live in a SettingsTraceFlags object, so a new object stands
// for a new process and reusing one shows what was already spent. The asset tests compare the
// embedded table, reached through this declaration, with files on disk, so they need both the
// source tree and the built help bundle.
std::span<const desktop::shell::Asset> assets();
}

namespace desktop::shell {
namespace {

namespace fs = std::filesystem;
using app::SecondaryRole;

// Remembers what application code asked of the windows.
class RecordingWindows : public Windows {
public:
    // Keyed by label, and std::less<> lets a string_view be looked up without building a string.
    // Some tests insert an entry directly to pretend that a window is already there.
    std::map<std::string, WindowSpec, std::less<>> open;
    // One entry per mutating call, in call order. has_window is not logged, so tests can compare
    // the whole list without caring how often application code asks.
    std::vector<std::string> calls;
    std::string fail_show;  // label whose show fails

    bool has_window(std::string_view label) override { return open.contains(label); }
    // emplace keeps the first spec when the label is already present, but the call is logged
    // either way, so a second open shows up in calls and not in the map.
    std::expected<void, std::string> open_window(const WindowSpec& spec) override {
        calls.push_back("open " + spec.label + " " + spec.page);
        open.emplace(spec.label, spec);
        return {};
    }
    // The entry is logged before the failure is returned, so a test can tell a show that failed
    // from one that was not attempted.
    std::expected<void, std::string> show_window(std::string_view label) override {
        calls.push_back("show " + std::string(label));
        if (label == fail_show) return std::unexpected(std::string("gone"));
        return {};
    }
    std::expected<void, std::string> focus_window(std::string_view label) override {
        calls.push_back("focus " + std::string(label));
        return {};
    }
    // A label that is not open is an error here, after being logged. The bind decision test relies
    // on this to make a second close fail.
    std::expected<void, std::string> close_window(std::string_view label) override {
        calls.push_back("close " + std::string(label));
        auto it = open.find(label);
        if (it == open.end()) return std::unexpected(std::string("no such window"));
        open.erase(it);
        return {};
    }
    // The script is kept as text and not run, so tests check what would be sent to a page, not its
    // effect.
    std::expected<void, std::string> evaluate_script(std::string_view label, std::string_view script) override {
        calls.push_back("eval " + std::string(label) + " " + std::string(script));
        return {};
    }
};

using test_support::ScopedEnv;

TEST(SecondaryWindows, EachRoleOpensOnceWithItsPageSizeAndDescriptor) {
    // Without the trace value the Settings script carries no harness, which the exact comparison
    // of init_scripts below depends on.
    ScopedEnv trace("VUZEDUDU_NATIVE_SETTINGS_TRACE", std::nullopt);
    RecordingWindows w;
    ASSERT_TRUE(app::open_settings_window(w));
    // The label is already open, so this call must turn into show followed by focus, with no
    // second open entry.
    ASSERT_TRUE(app::open_settings_window(w));
    ASSERT_TRUE(app::open_administrative_console_window(w));
    EXPECT_EQ(w.calls, (std::vector<std::string>{
                           "open vandr-settings settings.html", "show vandr-settings", "focus vandr-settings",
                           "open vandr-administrative-console administrative-console.html?window=administrative-console"}));
    // The reference points into the map and stays valid because nothing is erased from it in this
    // test.
    const WindowSpec& settings = w.open.at("vandr-settings");
    // Settings opens at 1180 x 820 and shrinks to a 1000 x 700 display.
    EXPECT_TRUE(settings.resizable);
    EXPECT_EQ(std::tie(settings.width, settings.height), std::tuple(1180, 820));
    EXPECT_LE(settings.min_width, 1000);
    EXPECT_LE(settings.min_height, 700);
    // The list copies both specs, which puts the main window, not opened here, under the same 1000
    // x 700 limit as the console.
    for (const WindowSpec& s : {w.open.at("vandr-administrative-console"), app::main_window_spec()})
        EXPECT_TRUE(s.min_width <= 1000 && s.min_height <= 700) << s.label;
    // Settings is the one window of these three without framework access; the console and the main
    // window have it.
    EXPECT_FALSE(settings.framework_access);
    EXPECT_TRUE(w.open.at("vandr-administrative-console").framework_access);
    EXPECT_TRUE(app::main_window_spec().framework_access);
    // Comparing the whole vector also proves that there is exactly one script. A missing artifact
    // id is written as the bare word null, not as a quoted string.
    EXPECT_EQ(settings.init_scripts,
              std::vector<std::string>{"window.__VANDR_SECONDARY_WINDOW__ = {role: \"settings\", title: \"Vandr "
                                       "Settings\", surfaceType: \"SETTINGS_SURFACE\", stateOwner: \"SettingsState\", "
                                       "artifactId: null};"});
}

TEST(SecondaryWindows, TheArtifactViewerEncodesItsIdAndHandsANewOneToTheOpenPage) {
    RecordingWindows w;
    // The id is trimmed to "rpt 7/ä" first. In the page address the space becomes %20, the slash
    // %2F and the two UTF-8 bytes of ä become %C3%A4, while the init script carries the same id
    // unescaped.
    ASSERT_TRUE(app::open_artifact_consumption_window(w, "  rpt 7/ä "));
    EXPECT_EQ(w.calls.back(),
              "open vandr-artifact-consumption index.html?window=artifact-consumption&artifactId=rpt%207%2F%C3%A4");
    EXPECT_NE(w.open.at("vandr-artifact-consumption").init_scripts[0].find("surfaceType: \"\", stateOwner: "
                                                                           "\"ArtifactConsumptionState\", artifactId: "
                                                                           "\"rpt 7/ä\"};"),
              std::string::npos);

    // Dropping the log leaves just the calls of the second opening to be counted.
    w.calls.clear();
    // A blank id trims to nothing and is passed on as null. As the viewer is already open, the new
    // id reaches it by script, followed by show and focus, which makes three calls and no reload.
    ASSERT_TRUE(app::open_artifact_consumption_window(w, "   "));
    ASSERT_EQ(w.calls.size(), 3u);
    EXPECT_NE(w.calls[0].find("__VANDR_OPEN_ARTIFACT_CONSUMPTION_FROM_NATIVE__({\"artifactId\":null,\"role\":"
                              "\"artifact-consumption\",\"stateOwner\":\"ArtifactConsumptionState\",\"surfaceType\":\"\","
                              "\"title\":\"Vandr Artifact Viewer\"});"),
              std::string::npos);
    EXPECT_EQ(w.calls[1], "show vandr-artifact-consumption");

    EXPECT_EQ(app::artifact_window_page(std::nullopt), "index.html?window=artifact-consumption");
    // Letters, digits and the four marks - . _ ~ pass through unescaped, so an id made of them
    // appears unchanged in the address.
    EXPECT_EQ(app::artifact_window_page("a-Z.9_~"), "index.html?window=artifact-consumption&artifactId=a-Z.9_~");
}

TEST(SecondaryWindows, AFailedShowStopsBeforeFocusAndNamesTheWindow) {
    RecordingWindows w;
    ASSERT_TRUE(app::open_administrative_console_window(w));
    // Set after the first opening, which creates the window. The next call finds it open and takes
    // the show path, where the failure strikes.
    w.fail_show = "vandr-administrative-console";
    w.calls.clear();
    auto again = app::open_administrative_console_window(w);
    // The message uses the window's title rather than its label, then appends the error text from
    // show_window, here "gone".
    EXPECT_EQ(again.error(), "failed to show Vandr Administrative Console: gone");
    EXPECT_EQ(w.calls, std::vector<std::string>{"show vandr-administrative-console"});
    EXPECT_TRUE(app::close_settings_window(w)) << "no Settings window: nothing to close";
}

TEST(SecondaryWindows, TheSettingsHarnessRidesAlongOnlyUnderTheNativeTrace) {
    {
        // The same words in lower case do not switch the harness on: the value is matched with
        // regard to case.
        ScopedEnv trace("VUZEDUDU_NATIVE_SETTINGS_TRACE", "local_source_review_metadata_v1");
        EXPECT_EQ(app::secondary_window_init_script(SecondaryRole::Settings, std::nullopt).find("setInterval"),
                  std::string::npos);
    }
    ScopedEnv trace("VUZEDUDU_NATIVE_SETTINGS_TRACE", "LOCAL_SOURCE_REVIEW_METADATA_V1");
    EXPECT_NE(app::secondary_window_init_script(SecondaryRole::Settings, std::nullopt).find("setInterval"),
              std::string::npos);
    // The trace is still on at this point, so the absence of the timer comes from the role and not
    // from the environment.
    EXPECT_EQ(app::secondary_window_init_script(SecondaryRole::AdministrativeConsole, std::nullopt).find("setInterval"),
              std::string::npos);
}

TEST(SettingsTraces, TimestampsAreRealUtcTimes) {
    // The pairs sit on either side of each rule. 2000 is a leap year because it divides by 400,
    // while 1900 is not. A fraction may have nine digits but not ten, and a dot needs at least one
    // digit after it. The zone must be Z, even though +00:00 names the same time, and single-digit
    // months are refused.
    const std::pair<const char*, bool> cases[] = {
        {"2024-02-29T23:59:59Z", true},        {"2000-02-29T00:00:00.123456789Z", true},
        {"2023-02-29T00:00:00Z", false},       {"1900-02-29T00:00:00Z", false},
        {"2024-04-31T00:00:00Z", false},       {"2024-01-01T24:00:00Z", false},
        {"2024-01-01T00:60:00Z", false},       {"2024-01-01T00:00:00.Z", false},
        {"2024-01-01T00:00:00.1234567890Z", false}, {"2024-01-01T00:00:00+00:00", false},
        {"2024-1-01T00:00:00Z", false},        {"2024-13-01T00:00:00Z", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(app::valid_trace_timestamp(text), ok) << text;
}

// A discovery and its result for the same runtime, 1.5 seconds apart. The refusal cases below are
// cut from this text by replacing one piece, so a change here must keep the strings they search
// for.
constexpr const char* GOOD_TRACE =
    R"({"authority":"OBSERVATION_ONLY","events":[{"action":"portable_runtime_discover","observed_at":"2026-12-17T06:00:00Z","runtime_definition_id":"ollama.local","user_selected_installation_provided":false},{"action":"discover_result","observed_at":"2026-12-17T06:00:01.5Z","runtime_definition_id":"ollama.local","provider_calls_performed":false,"credentials_accessed":false,"environment_mutations_performed":false}]})";

TEST(SettingsTraces, ThePortableTraceIsTakenOnceFromTheSettingsPageOnly) {
    ScopedEnv trace("VUZEDUDU_NATIVE_SETTINGS_TRACE", "LOCAL_SOURCE_REVIEW_METADATA_V1");
    // Both the label and the page path must match; the next two calls each get one of them wrong.
    const CallingWindow settings{"vandr-settings", "vandr://app/settings.html"};
    {
        app::SettingsTraceFlags flags;
        EXPECT_EQ(app::observe_settings_portable_trace(flags, {"main", "vandr://app/settings.html"}, GOOD_TRACE).error(),
                  "SETTINGS_TRACE_OBSERVATION_UNAVAILABLE");
        // The text is empty, yet the answer is about availability, so the caller is checked before
        // the text is looked at. Neither of these two refusals uses up the turn, since the same
        // flags accept the good trace just below.
        EXPECT_EQ(app::observe_settings_portable_trace(flags, {"vandr-settings", "vandr://app/settings/settings.html"}, "")
                      .error(),
                  "SETTINGS_TRACE_OBSERVATION_UNAVAILABLE");
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(app::observe_settings_portable_trace(flags, settings, GOOD_TRACE));
        EXPECT_EQ(app::observe_settings_portable_trace(flags, settings, GOOD_TRACE).error(), "SETTINGS_TRACE_DUPLICATE");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(err.starts_with("VANDR_SETTINGS_PORTABLE_TRACE_V1 {\"authority\":\"OBSERVATION_ONLY\",\"events\":[{"))
            << err;
        // Stderr holds exactly two lines here: the accepted trace with its prefix, then the
        // duplicate notice.
        EXPECT_TRUE(err.ends_with("}]}\nVANDR_SETTINGS_PORTABLE_TRACE_REJECTED duplicate\n")) << err;
    }
    std::string swapped = GOOD_TRACE;
    swapped.replace(swapped.find("\"authority\""), 0, "");
    // Each row breaks one thing. 8193 blanks fail on size, an extra member fails the envelope, and
    // an empty event list, 29 February in the non-leap year 2026 and a wrong authority value all
    // fail as the pair. The counts 20 and 16 are the lengths of the timestamp and of
    // OBSERVATION_ONLY, so each replacement takes out the whole value.
    const std::pair<std::string, const char*> refusals[] = {
        {std::string(8193, ' '), "SETTINGS_TRACE_SIZE_INVALID"},
        {R"({"authority":"OBSERVATION_ONLY","events":[],"extra":1})", "SETTINGS_TRACE_ENVELOPE_INVALID"},
        {R"({"authority":"OBSERVATION_ONLY","events":[]})", "SETTINGS_TRACE_PAIR_INVALID"},
        {std::string(GOOD_TRACE).replace(std::string(GOOD_TRACE).find("2026-12-17T06:00:00Z"), 20,
                                         "2026-02-29T06:00:00Z"),
         "SETTINGS_TRACE_PAIR_INVALID"},
        {std::string(GOOD_TRACE).replace(std::string(GOOD_TRACE).find("OBSERVATION_ONLY"), 16, "OBSERVED"),
         "SETTINGS_TRACE_PAIR_INVALID"},
    };
    for (const auto& [text, code] : refusals) {
        // New flags for each row; otherwise the second row would already be answered as a
        // duplicate.
        app::SettingsTraceFlags flags;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app::observe_settings_portable_trace(flags, settings, text).error(), code);
        // The log says just "invalid" whatever the reason was; the exact code goes to the caller
        // alone.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VANDR_SETTINGS_PORTABLE_TRACE_REJECTED invalid\n");
        // A refused first trace still used the process's one turn.
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app::observe_settings_portable_trace(flags, settings, GOOD_TRACE).error(), "SETTINGS_TRACE_DUPLICATE");
        ::testing::internal::GetCapturedStderr();
    }
}

TEST(SettingsTraces, ABindDecisionNeedsAnAcceptedTraceAndADeclineClosesTheWindow) {
    ScopedEnv trace("VUZEDUDU_NATIVE_SETTINGS_TRACE", "LOCAL_SOURCE_REVIEW_METADATA_V1");
    const CallingWindow settings{"vandr-settings", "vandr://app/settings.html"};
    // Builds the decision text with the boolean last, so the two closing braces end the event and
    // then the envelope.
    auto decision = [](bool confirmed) {
        return std::string(R"({"authority":"OBSERVATION_ONLY","event":{"action":"binding_confirmation","observed_at":"2026-12-17T06:00:02Z","runtime_definition_id":"ollama.local","confirmed":)") +
               (confirmed ? "true" : "false") + "}}";
    };
    {
        app::SettingsTraceFlags flags;
        RecordingWindows w;
        // The window has to be listed as open, or the close that follows a refusal would itself
        // fail and change the error code.
        w.open.emplace("vandr-settings", WindowSpec{});
        ::testing::internal::CaptureStderr();
        // The decision itself is well formed and confirmed. It is refused because these flags have
        // seen no accepted trace, and the refusal also closes the Settings window.
        EXPECT_EQ(app::observe_settings_bind_decision(flags, settings, decision(true), w).error(),
                  "SETTINGS_BIND_DECISION_INVALID");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "VANDR_SETTINGS_BIND_DECISION_REJECTED invalid_or_duplicate\n");
        EXPECT_FALSE(w.has_window("vandr-settings"));
    }
    // Both answers run the same steps with new flags and a new window set, so the outcomes differ
    // by the answer alone.
    for (bool confirmed : {true, false}) {
        app::SettingsTraceFlags flags;
        RecordingWindows w;
        w.open.emplace("vandr-settings", WindowSpec{});
        ::testing::internal::CaptureStderr();
        // Must come before the decision: an accepted trace is what makes a decision admissible.
        ASSERT_TRUE(app::observe_settings_portable_trace(flags, settings, GOOD_TRACE));
        EXPECT_TRUE(app::observe_settings_bind_decision(flags, settings, decision(confirmed), w));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("VANDR_SETTINGS_BIND_DECISION_V1 " + decision(confirmed) + "\n"), std::string::npos) << err;
        // A confirmed binding leaves the window open, while a declined one has closed it by now.
        EXPECT_EQ(w.has_window("vandr-settings"), confirmed);
        ::testing::internal::CaptureStderr();
        // The second decision is refused in both rounds and tries to close the window. After a
        // confirmation the window is still there, so the close works and the plain refusal is
        // returned. After a decline it is already gone, close_window fails, and that failure is
        // reported instead.
        EXPECT_EQ(app::observe_settings_bind_decision(flags, settings, decision(true), w).error(),
                  confirmed ? "SETTINGS_BIND_DECISION_INVALID" : "SETTINGS_DECLINE_CLOSE_FAILED");
        ::testing::internal::GetCapturedStderr();
    }
}

TEST(SettingsTraces, LifecycleStagesAreReportedOnceEachFromTheSettingsWindow) {
    ScopedEnv trace("VUZEDUDU_SETTINGS_LIFECYCLE_TRACE", "LOCAL_GUI08_V1");
    app::SettingsTraceFlags flags;
    const CallingWindow settings{"vandr-settings", "vandr://app/settings.html"};
    // In order: stage, ready state, path, whether the root is present, number of body children and
    // length of the body text, as the expected line below spells out.
    app::LifecycleReport report{"DOCUMENT_LOAD", "complete", "/settings.html", true, 3, 120};
    EXPECT_EQ(app::observe_settings_lifecycle(flags, {"main", ""}, report).error(), "SETTINGS_LIFECYCLE_PROBE_UNAVAILABLE");
    auto other = report;
    // The path must match exactly; even a bare query is enough for a refusal.
    other.pathname = "/settings.html?x";
    EXPECT_EQ(app::observe_settings_lifecycle(flags, settings, other).error(), "SETTINGS_LIFECYCLE_PROBE_UNAVAILABLE");
    ::testing::internal::CaptureStderr();
    // Succeeds with the flags used for the two refusals above, so those did not count as a report
    // of this stage.
    EXPECT_TRUE(app::observe_settings_lifecycle(flags, settings, report));
    EXPECT_EQ(app::observe_settings_lifecycle(flags, settings, report).error(), "SETTINGS_LIFECYCLE_PROBE_DUPLICATE");
    // The direct emitter takes no flags. Its detail is 600 letters plus the two bytes of ä, and is
    // cut to 512 bytes in the output. The expected text also shows that the duplicate before it
    // wrote nothing.
    app::emit_settings_lifecycle_trace("NAVIGATION", std::string(600, 'x') + "ä");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "VANDR_SETTINGS_LIFECYCLE_V1 DOCUMENT_LOAD ready=complete pathname=/settings.html root_present=true "
              "body_children=3 body_text_len=120\nVANDR_SETTINGS_LIFECYCLE_V1 NAVIGATION " +
                  std::string(512, 'x') + "\n");
}

TEST(PageAssets, LookupsDecompressAndOnlyScriptsCarryDigests) {
    auto assets = frontend::assets();
    auto index = asset_bytes(assets, "/index.html");
    ASSERT_TRUE(index);
    // Opened in binary so that the comparison is byte for byte, with no line ending translation.
    std::ifstream in(VANDR_SOURCE_DIR "/desktop/frontend/index.html", std::ios::binary);
    EXPECT_EQ(*index, std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_FALSE(asset_bytes(assets, "/nope.html"));
    EXPECT_TRUE(asset_bytes(assets, "/settings.html")) << "the settings folder is served at the top";
    EXPECT_TRUE(asset_bytes(assets, "/settings-window.js"));
    std::size_t scripts = 0;
    for (const Asset& a : assets) {
        scripts += a.key.ends_with(".js");
        // Holds in both directions: a script must have a digest, and any other asset must not.
        EXPECT_EQ(a.script_digest.empty(), !a.key.ends_with(".js")) << a.key;
        // Small or already packed files may grow when compressed, so up to 15 bytes over the
        // original size are allowed.
        EXPECT_LT(a.compressed.size(), a.size + 16) << a.key;
    }
    EXPECT_EQ(script_digests(assets).size(), scripts);
    const Asset* js = find_asset(assets, "/bridge.js");
    ASSERT_NE(js, nullptr);
    // The frame 'sha256-' with its quotes is 9 characters and the base64 form of a 32-byte digest
    // is 44, so the whole is 53.
    EXPECT_EQ(js->script_digest.size(), std::string_view("'sha256-'").size() + 44);
    Asset damaged = *js;
    // Only the copy is altered. The recorded size is part of the check: data that unpacks to one
    // byte less than announced is refused.
    damaged.size += 1;
    EXPECT_FALSE(decompress_asset(damaged));
}

// Every key the main program's pages, styles, editor, offline help and
// distribution documents are looked up by stands in the table; the help pages
// are the bytes of the help bundle built beside the program.
TEST(PageAssets, TheTableHoldsEveryPageKey) {
    std::vector<std::string> keys = {
        "/index.html", "/styles.css", "/public-projection.js", "/workspace-shell-control-plane.js",
        "/surface-navigation-state.js", "/toolbar-registry.js", "/tresmill-admin.js",
        "/assets/vandr-logo-transparent.png", "/settings.html", "/settings-window.js",
        "/administrative-console.html", "/administrative-console.js",
        "/styles/00_tokens/enterprise.css", "/styles/00_tokens/foundation.css", "/styles/00_tokens/semantic.css",
        "/styles/00_tokens/states.css", "/styles/00_tokens/surfaces.css", "/styles/administrative_console.css",
        "/styles/enterprise_primitives.css", "/styles/legacy_work_dock.css", "/styles/native_operational_surface.css",
        "/styles/tresmill_admin.css", "/styles/settings_theme_unification.css", "/styles/top_toolbar.css",
        "/styles/universal_ai_governance_binding.css", "/styles/quenvale_ide.css", "/styles/workspace_perspective.css",
        "/vendor/codemirror/lib/codemirror.js", "/vendor/codemirror/lib/codemirror.css",
        "/vendor/codemirror/theme/material-darker.css", "/vendor/codemirror/mode/css/css.js",
        "/vendor/codemirror/mode/go/go.js", "/vendor/codemirror/mode/htmlmixed/htmlmixed.js",
        "/vendor/codemirror/mode/javascript/javascript.js", "/vendor/codemirror/mode/python/python.js",
        "/vendor/codemirror/mode/rust/rust.js", "/vendor/codemirror/mode/xml/xml.js",
        "/vendor/codemirror/mode/yaml/yaml.js", "/vendor/codemirror/addon/dialog/dialog.js",
        "/vendor/codemirror/addon/fold/brace-fold.js", "/vendor/codemirror/addon/fold/foldcode.js",
        "/vendor/codemirror/addon/fold/foldgutter.js", "/vendor/codemirror/addon/fold/indent-fold.js",
        "/vendor/codemirror/addon/fold/xml-fold.js", "/vendor/codemirror/addon/search/search.js",
        "/vendor/codemirror/addon/search/searchcursor.js",
        "/distribution/asset-provenance-manifest.json", "/distribution/public_distribution_rights_manifest.json",
        "/distribution/third_party_notice_manifest.json", "/THIRD_PARTY_NOTICES"};
    const std::vector<std::string> help = {"index.html", "assets/browser-help.js", "assets/browser-help.css",
                                           "assets/enterprise.css", "assets/public-content.js"};
    // Kept apart from keys because the names are needed twice: with a prefix as table keys, and
    // without it as paths inside the bundle.
    std::vector<std::string> help_files = help;
    for (const char* route : {"artifacts-evidence", "bottom-work-dock", "documentation", "execution", "faq",
                              "getting-started", "glossary", "headless", "how-quenvale-works", "review-approval",
                              "runtime-ai-management", "settings", "templates", "troubleshooting", "validation",
                              "work-lifecycle", "workspace"})
        help_files.push_back(std::string("help/") + route + "/index.html");
    for (const auto& file : help_files) keys.push_back("/browser-help/" + file);
    // 50 listed keys, 5 shared help files and 17 help routes make 72. Adding or dropping a page
    // means changing this count too.
    ASSERT_EQ(keys.size(), 72u);

    auto assets = frontend::assets();
    std::size_t scripts = 0;
    for (const auto& key : keys) {
        const Asset* asset = find_asset(assets, key);
        // Has to stop the test, as the next lines dereference the pointer.
        ASSERT_NE(asset, nullptr) << key;
        EXPECT_TRUE(decompress_asset(*asset)) << key;
        scripts += !asset->script_digest.empty();
    }
    // 24 scripts among the listed keys and 2 in the help assets. The table may hold more, such as
    // /bridge.js, which is not in this list.
    EXPECT_EQ(scripts, 26u);
    const fs::path bundle = fs::path(VANDR_DESKTOP_BIN_DIR) / "share/vandr/browser-help";
    for (const auto& file : help_files) {
        std::ifstream in(bundle / file, std::ios::binary);
        // Without this stop a missing bundle file would read as empty text and show up as a
        // confusing content mismatch.
        ASSERT_TRUE(in) << file;
        EXPECT_EQ(asset_bytes(assets, "/browser-help/" + file), std::string(std::istreambuf_iterator<char>(in), {}))
            << file;
    }
}

TEST(AppMenu, TheVandrMenuStandsBeforeHelpWithItsAccelerators) {
    MenuBar bar = app::build_app_menu();
    // Guards the index below: with fewer than two submenus the unsigned subtraction would wrap
    // around.
    ASSERT_GE(bar.submenus.size(), 2u);
    const Submenu& vandr = bar.submenus[bar.submenus.size() - 2];
    EXPECT_EQ(vandr.id, "vandr_menu");
    EXPECT_EQ(vandr.label, "Vandr");
    ASSERT_EQ(vandr.items.size(), 2u);
    EXPECT_EQ(std::tie(vandr.items[0].id, vandr.items[0].label, vandr.items[0].accelerator),
              std::make_tuple("vandr_administrative_console", "Administrative Console", "CmdOrCtrl+Shift+A"));
    EXPECT_EQ(std::tie(vandr.items[1].id, vandr.items[1].label, vandr.items[1].accelerator),
              std::make_tuple("vandr_settings", "Vandr Settings", "CmdOrCtrl+,"));
    EXPECT_EQ(bar.submenus.back().id, HELP_SUBMENU_ID);
    // Counting over the whole bar rules out a second Help menu that the check on the last position
    // would not notice.
    std::size_t helps = 0;
    for (const Submenu& s : bar.submenus) helps += s.id == HELP_SUBMENU_ID;
    EXPECT_EQ(helps, 1u);
}

TEST(ProofHooks, NothingHappensWithoutTheVariablesAndValuesAreJsonLiterals) {
    ScopedEnv cleared;
    for (const char* name : {"VUZEDUDU_NATIVE_SETTINGS_TRACE", "VUZEDUDU_NATIVE_SECONDARY_WINDOW_PROOF",
                             "VUZEDUDU_BROWSER_HELP_PROOF_ROUTE", "VANDR_VERTEX_PROOF_MODE"})
        cleared.unset(name);
    // The general switch is on, but with no particular proof selected and an unknown dock step it
    // must lead to no output and no window calls.
    ScopedEnv hooks("VUZEDUDU_ENABLE_DIAGNOSTIC_PROOF_HOOKS", "true");
    ScopedEnv step("VUZEDUDU_DOCK_SAFE_VISUAL_PROOF_STEP", "x");
    RecordingWindows w;
    // The main window is listed as open, so a quiet result is not due to a missing target.
    w.open.emplace("main", WindowSpec{});
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(app::install_proof_hooks(w));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(w.calls.empty());
    {
        // The capital S keeps the value from being recognised, and an unrecognised proof name is
        // ignored rather than reported as an error.
        ScopedEnv proof("VUZEDUDU_NATIVE_SECONDARY_WINDOW_PROOF", "Settings");
        EXPECT_TRUE(app::install_proof_hooks(w));
        EXPECT_TRUE(w.calls.empty());
    }
    // The earlier value is confined to the block above. This one opens the viewer without an
    // artifact id, so the page address has no artifactId parameter.
    ScopedEnv proof("VUZEDUDU_NATIVE_SECONDARY_WINDOW_PROOF", "artifact");
    ScopedEnv vertex("VANDR_VERTEX_PROOF_MODE", "1");
    EXPECT_TRUE(app::install_proof_hooks(w));
    ASSERT_EQ(w.calls.size(), 2u);
    EXPECT_EQ(w.calls[0], "open vandr-artifact-consumption index.html?window=artifact-consumption");
    EXPECT_TRUE(w.calls[1].starts_with("eval main ")) << "the Vertex proof is not gated by the diagnostic switch";
    // The inner quotes arrive escaped as \", so text with quotes in it stays one argument of the
    // script call.
    EXPECT_NE(app::action_guidance_proof_script("say \"hi\"", "MANUAL").find(R"(("say \"hi\"", "MANUAL"))"),
              std::string::npos);
}

TEST(ShellRoutines, OpensslDigestTakesTheFirstWordInLowerCase) {
    test_support::TempDir tmp("vandr-openssl");
    const fs::path& dir = tmp.path();
    // Writes a small shell script that plays the openssl program. The temporary stream closes at
    // the end of its statement, which matters because a file still open for writing may not be
    // runnable.
    auto stand_in = [&](const std::string& name, const std::string& body) {
        fs::path p = dir / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    };
    // Eight characters are accepted here, so the length of the digest is not checked; the text
    // after the first space is dropped.
    EXPECT_EQ(app::openssl_file_sha256(stand_in("upper", "echo 'ABCDEF01 *$4'"), "/x"), "abcdef01");
    // A clean exit with no output is still a failure, and the message names the file, not the
    // program.
    EXPECT_EQ(app::openssl_file_sha256(stand_in("empty", "exit 0"), "/x").error(),
              "openssl sha256 returned no digest for /x");
    // With a failing exit the program's own stderr text becomes the error, including its line end.
    EXPECT_EQ(app::openssl_file_sha256(stand_in("fails", "echo 'cannot read' >&2; exit 1"), "/x").error(),
              "cannot read\n");
    // Only the prefix is compared, because the rest is the system's wording for a program that
    // cannot be started.
    EXPECT_TRUE(app::openssl_file_sha256(dir / "absent", "/x").error().starts_with("failed to run openssl sha256 for /x: "));

    const fs::path real = fs::path(VANDR_SOURCE_DIR) / "desktop/frontend/bridge.js";
    // Without a program argument the default openssl is run, so this part needs one on the
    // machine.
    auto digest = app::openssl_file_sha256(real);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(digest->size(), 64u);
    EXPECT_FALSE(app::openssl_file_sha256("/no/such/file"));
    static_assert(std::is_same_v<decltype(app::epoch_millis()), unsigned __int128>);
    // The clock is read just before the call, to give a lower bound for the value it returns.
    const unsigned __int128 before = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count());
    const unsigned __int128 now = app::epoch_millis();
    // The order of the two conditions matters: the values are unsigned, so the difference means
    // something only once now is known not to be smaller. The limit is one minute. The casts are
    // for printing, as streams take no 128-bit integers.
    EXPECT_TRUE(now >= before && now - before < 60'000) << std::uint64_t(now) << " " << std::uint64_t(before);
}

TEST(ShellRoutines, AFailedDispatchNamesItsCodeAsJson) {
    ziz::ipc::ZizIpcRequest request;
    // Differs from the ziz.ipc.v1 that the next test sends, so the request fails on its version.
    request.schema_version = "ziz.ipc.v0";
    request.command = ziz::ipc::ZizIpcCommand::CapabilitiesResolve;
    auto answer = app::ziz_native_dispatch(request);
    // Only the code is quoted as a JSON string; the readable message follows as plain text.
    EXPECT_EQ(answer.error(), "\"VANDR_IPC_SCHEMA_VERSION_MISMATCH\": ZIZ IPC schema version mismatch");
}

TEST(ShellRoutines, ADispatchAnswersInTheResponseMemberOrder) {
    // Through the page command, as the page receives it: not the sorted order of a value tree.
    auto commands = app::desktop_commands();
    auto request = json::parse(R"({"request":{"schema_version":"ziz.ipc.v1","command":"ziz.capabilities.resolve",)"
                               R"("payload":null}})");
    ASSERT_TRUE(request);
    auto answer = commands.call_text("ziz_native_dispatch", *request);
    ASSERT_TRUE(answer) << answer.error();
    // Compared as text, since parsing it would lose the member order. The missing requirement is
    // reported in the status of a successful answer, not as a failed call.
    EXPECT_EQ(*answer, R"({"schema_version":"ziz.ipc.v1","command":"ziz.capabilities.resolve",)"
                       R"("status":"CAPABILITY_REQUIREMENT_REQUIRED","payload":null})");
}

TEST(CallingWindow, ThePathLeavesSchemeHostQueryAndFragmentOut) {
    EXPECT_EQ((CallingWindow{"x", "vandr://app/settings.html?x=1#y"}.path()), "/settings.html");
    // An address with nothing after the host still yields a path, the single slash.
    EXPECT_EQ((CallingWindow{"x", "vandr://app"}.path()), "/");
    json::Value none = json::Object{};
    // These arguments were built without a calling window, so asking for it returns an error
    // instead of an empty window.
    EXPECT_EQ(CommandArgs("observe_settings_lifecycle", none).window().error(), NOT_A_WEBVIEW_WINDOW);
}

}  // namespace

}  // namespace desktop::shell
