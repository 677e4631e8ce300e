/*
 * Turns diagnostic environment variables into start-up actions: windows opened, a help route
 * shown, and JavaScript injected into the main window. The script builders only return text;
 * install_proof_hooks reads the variables and hands that text to evaluate_script. Each script
 * looks for an object on the page's window and calls one function on it if it is there. The export
 * and vertex scripts also poll for an object that appears late, and keep their progress in the
 * body's dataset, which later evaluations on the same document read.
 */
#include "app/proof_hooks.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/browser_help.hpp"
#include "app/settings_traces.hpp"
#include "app/windows.hpp"
#include "json/value.hpp"

namespace desktop::app {
namespace {

// Unset and empty differ here: a variable set to nothing comes back as an empty string, so callers
// that only test for presence still act on it.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// The text becomes a quoted JSON literal, so a quote in a variable stays inside the string: a"b is
// written as "a\"b".
std::string js(std::string_view text) { return json::Value(std::string(text)).to_compact(); }

// Runs `body` `delay` ms after the document has loaded (at once when it has).
std::string after_load(int delay, std::string_view body) {
    // A load listener added after the load event would not fire, hence the readyState test first.
    return "(() => { const run = () => setTimeout(() => { " + std::string(body) + " }, " + std::to_string(delay) +
           "); if (document.readyState === 'complete') run(); else window.addEventListener('load', run, { once: true "
           "}); })();";
}

}  // namespace

std::string dock_safe_proof_script(std::string_view step) {
    return after_load(700, "const p = window.__VANDR_DOCK_SAFE_NATIVE_PROOF__; if (p && typeof p.openLifecycleStep "
                           "=== 'function') p.openLifecycleStep(" + js(step) + ");");
}

std::string action_guidance_proof_script(std::string_view scenario, std::string_view mode) {
    return after_load(900, "const p = window.__VANDR_DOCK_SAFE_NATIVE_PROOF__; if (p && typeof "
                           "p.openActionGuidanceScenario === 'function') p.openActionGuidanceScenario(" +
                               js(scenario) + ", " + js(mode) + ");");
}

// An unrecognised step falls back to the audit report handler, yet the step's own text is what
// gets recorded as completed. The handler name is spliced in unquoted, so it must come from the
// fixed names below, not from the step. The three timers share one miss counter; at the 20th miss
// the body is marked HOOK_UNAVAILABLE. Completion is recorded in a finally block, so a handler
// that throws is not run again for that step.
std::string export_proof_script(std::string_view step) {
    std::string handler = "openAuditReport", marker = "AUDIT_REPORT_OPEN_REQUESTED";
    // The comma joins both assignments into the one statement the if controls.
    if (step == "export") handler = "openNativeExportDialog", marker = "NATIVE_EXPORT_DIALOG_REQUESTED";
    if (step == "lineage") handler = "openArtifactResponsibilityLineage", marker = "ARTIFACT_LINEAGE_OPEN_REQUESTED";
    if (step == "hero")
        handler = "openEvidenceReviewAccountabilityHero", marker = "EVIDENCE_REVIEW_ACCOUNTABILITY_HERO_OPEN_REQUESTED";
    // The body's markers make repeated evaluations harmless: the handler runs once per step.
    return "(() => { const step = " + js(step) + "; let misses = 0; const attempt = async () => { const d = "
           "document.body && document.body.dataset; if (!d) return; if (d.nativeExportVisualProofRunning === 'true' "
           "|| d.nativeExportVisualProofCompleted === step) return; const p = window.__VANDR_NATIVE_EXPORT_VISUAL_PROOF__; "
           "const h = p && p." + handler + "; if (typeof h !== 'function') { misses += 1; if (misses < 20) "
           "setTimeout(attempt, 250); else d.nativeExportVisualProof = 'HOOK_UNAVAILABLE'; return; } "
           "d.nativeExportVisualProof = " + js(marker) + "; d.nativeExportVisualProofRunning = 'true'; try { await "
           "h.call(p); } finally { d.nativeExportVisualProofRunning = 'false'; d.nativeExportVisualProofCompleted = step; } "
           "}; const later = () => setTimeout(attempt, 500); if (document.readyState === 'complete') later(); else "
           "window.addEventListener('load', later, { once: true }); setTimeout(attempt, 2500); setTimeout(attempt, 5000); "
           "})();";
}

// The submitted flag is set before the call, so even a call that throws is not repeated on this
// document. Polling stops at the 40th miss, after 39 waits of 250 ms, about 9.75 s.
std::string vertex_proof_script() {
    return after_load(700, "let tries = 0; const attempt = () => { const d = document.body && document.body.dataset; "
                           "if (!d || d.vertexNativeProofSubmitted === 'true') return; const p = "
                           "window.__VANDR_VERTEX_NATIVE_PRODUCT_PROOF__; if (!p || typeof p.submitExactIntent !== "
                           "'function') { tries += 1; if (tries < 40) setTimeout(attempt, 250); return; } "
                           "d.vertexNativeProofSubmitted = 'true'; p.submitExactIntent(); }; attempt();");
}

std::expected<void, std::string> install_proof_hooks(shell::Windows& windows) {
    // Runs before the other hooks, so a failure here leaves none of them started.
    if (native_settings_trace_on()) {
        if (auto opened = open_settings_window(windows); !opened) return std::unexpected(opened.error());
    }
    // A value other than the three names below opens nothing and reports nothing.
    if (auto which = env("VUZEDUDU_NATIVE_SECONDARY_WINDOW_PROOF")) {
        if (*which == "settings") {
            if (auto opened = open_settings_window(windows); !opened)
                report("failed to open Vandr Settings proof window: ", opened.error());
        } else if (*which == "artifact") {
            // An unset id is passed on as an empty optional, and the window is still requested.
            if (auto opened = open_artifact_consumption_window(windows, env("VUZEDUDU_NATIVE_ARTIFACT_PROOF_ID"));
                !opened)
                report("failed to open Vandr Artifact Viewer proof window: ", opened.error());
        } else if (*which == "administrative-console") {
            if (auto opened = open_administrative_console_window(windows); !opened)
                report("failed to open Vandr Administrative Console proof window: ", opened.error());
        }
    }
    if (auto route = env("VUZEDUDU_BROWSER_HELP_PROOF_ROUTE"))
        open_browser_help_aside(*route, "failed to open Vandr Browser Help proof route: ");
    // Scripts need a page to run in, so without the main window both script groups below are
    // skipped.
    const bool main_open = windows.has_window(MAIN_WINDOW_LABEL);
    // Only the exact text 1 switches these on; unset, empty or "true" does not.
    if (env("VUZEDUDU_ENABLE_DIAGNOSTIC_PROOF_HOOKS") == std::optional<std::string>("1") && main_open) {
        if (auto step = env("VUZEDUDU_DOCK_SAFE_VISUAL_PROOF_STEP"))
            (void)windows.evaluate_script(MAIN_WINDOW_LABEL, dock_safe_proof_script(*step));
        if (auto scenario = env("VUZEDUDU_ACTION_GUIDANCE_PROOF_SCENARIO"))
            (void)windows.evaluate_script(
                MAIN_WINDOW_LABEL,
                action_guidance_proof_script(*scenario, env("VUZEDUDU_ACTION_GUIDANCE_PROOF_MODE").value_or("MANUAL")));
        if (auto step = env("VUZEDUDU_NATIVE_EXPORT_VISUAL_PROOF")) {
            std::string script = export_proof_script(*step);
            (void)windows.evaluate_script(MAIN_WINDOW_LABEL, script);
            // Late pages get the script again at about 1.5 s, 5 s and 12 s.
            std::thread([script] {
                using namespace std::chrono_literals;
                // The thread is detached and may outlive this call, so it captures the script by
                // value and not the windows reference. It asks for the running windows anew after
                // each pause and skips that turn when there are none.
                for (auto pause : {1500ms, 3500ms, 7000ms}) {
                    std::this_thread::sleep_for(pause);
                    if (shell::Windows* running = running_windows())
                        (void)running->evaluate_script(MAIN_WINDOW_LABEL, script);
                }
            }).detach();
        }
    }
    // Has its own switch and does not depend on the diagnostic one above.
    if (env("VANDR_VERTEX_PROOF_MODE") == std::optional<std::string>("1") && main_open)
        (void)windows.evaluate_script(MAIN_WINDOW_LABEL, vertex_proof_script());
    return {};
}

}  // namespace desktop::app
