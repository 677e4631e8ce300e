/*
 * Describes the application's windows and opens, raises, closes and scripts them through
 * shell::Windows. Each secondary window has one label: an opener that finds the label in use
 * brings that window forward, and otherwise builds a WindowSpec whose init script tells the page
 * its role before handing it to open_window. The openers and close_settings_window are given the
 * Windows object, while announce_runtime_binding and the notice about lost settings take it from
 * the shared g_windows pointer, which is null when no loop has been published. Failures come back
 * as text with a prefix naming the step, or go to stderr where there is no caller to tell.
 */
#include "app/windows.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <utility>

#include "app/settings_traces.hpp"
#include "json/value.hpp"
#include "shell/page_scripts.hpp"

namespace desktop::app {
namespace {

// A plain pointer without ownership: whoever publishes the object has to keep it alive while other
// threads may still use it.
std::atomic<shell::Windows*> g_windows{nullptr};

// What a secondary page is told about itself. The views point at string literals, so a Descriptor
// can be copied and kept freely.
struct Descriptor {
    std::string_view role, title, surface_type, state_owner;
};

Descriptor descriptor(SecondaryRole role) {
    switch (role) {
        case SecondaryRole::AdministrativeConsole:
            return {"administrative-console", "Vandr Administrative Console", "ADMINISTRATIVE_CONSOLE_SURFACE",
                    "AdministrativeConsoleProjectionState"};
        case SecondaryRole::Settings: return {"settings", "Vandr Settings", "SETTINGS_SURFACE", "SettingsState"};
        case SecondaryRole::ArtifactViewer:
            return {"artifact-consumption", "Vandr Artifact Viewer", "", "ArtifactConsumptionState"};
    }
    // Reached by a value outside the cases above, and gives empty fields.
    return {};
}

// Writes the text as a JSON string, which also serves as a JavaScript literal. A quote in an
// artifact id is escaped, so a"b becomes "a\"b" and does not end the literal early.
std::string js(std::string_view text) { return json::Value(std::string(text)).to_compact(); }

// An absent or blank id means no artifact.
std::optional<std::string> trimmed(std::optional<std::string> id) {
    if (!id) return std::nullopt;
    constexpr std::string_view SPACE = " \t\n\r\f\v";
    auto first = id->find_first_not_of(SPACE);
    if (first == std::string::npos) return std::nullopt;
    // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2 and
    // the result is "ab". The last index exists because a non-space character was found above.
    return id->substr(first, id->find_last_not_of(SPACE) - first + 1);
}

// Drives the settings page's portable-runtime discovery and hands its trace
// and the following binding decision to the settings trace commands.
constexpr std::string_view SETTINGS_HARNESS = R"JS(
(() => {
  const call = (command, args) => {
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr;
    if (!h) return Promise.reject('desktop bridge unavailable');
    return h.postMessage(JSON.stringify({ command, args })).catch((e) => {
      let a;
      try { a = JSON.parse(e && e.message); } catch { throw e; }
      return a;
    }).then((a) => {
      if (a && Object.prototype.hasOwnProperty.call(a, 'error')) throw a.error;
      return a ? a.ok : null;
    });
  };
  const hasBridge = () => !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr);
  let ticks = 0, tabClicked = false, discoverClicked = false, sentTrace = null, accepted = false, decisionSent = false;
  const timer = setInterval(() => {
    ticks += 1;
    if (ticks >= 6600 || (ticks >= 600 && sentTrace === null)) { clearInterval(timer); return; }
    const trace = window.__VANDR_SETTINGS_PORTABLE_TRACE__;
    if (!trace || !hasBridge()) return;
    if (!tabClicked) {
      const tab = document.getElementById('settings-tab-runtime_configuration');
      if (tab) { tabClicked = true; tab.click(); }
    }
    if (tabClicked && !discoverClicked) {
      const button = document.querySelector('[data-portable-runtime-action="discover"][data-portable-runtime-id="ollama.local"]');
      if (button && !button.disabled) { discoverClicked = true; button.click(); }
    }
    const events = Array.isArray(trace.events) ? trace.events : [];
    const discovery = events.filter((e) => e && (e.action === 'portable_runtime_discover' || e.action === 'discover_result'));
    const text = JSON.stringify({ authority: trace.authority, events: discovery });
    if (sentTrace !== null && text !== sentTrace) {
      clearInterval(timer);
      call('observe_settings_portable_trace', { trace: text }).catch(() => {});
      return;
    }
    if (discoverClicked && sentTrace === null && discovery.some((e) => e.action === 'discover_result')) {
      sentTrace = text;
      call('observe_settings_portable_trace', { trace: text }).then(() => { accepted = true; }, () => {});
    }
    const confirmations = events.filter((e) => e && e.action === 'binding_confirmation');
    if (accepted && confirmations.length > 0 && (!decisionSent || confirmations.length !== 1)) {
      const event = confirmations.length === 1 ? confirmations[0] : null;
      decisionSent = true;
      if (event === null || event.confirmed === false) clearInterval(timer);
      call('observe_settings_bind_decision', { decision: JSON.stringify({ authority: trace.authority, event }) }).catch(() => {});
    }
  }, 100);
})();
)JS";

// Reports the settings page's two load stages once each.
constexpr std::string_view SETTINGS_LIFECYCLE_REPORT = R"JS(
(() => {
  const seen = new Set();
  const report = (stage) => {
    if (seen.has(stage)) return;
    seen.add(stage);
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr;
    if (!h) return;
    const body = document.body;
    const args = {
      stage,
      ready: document.readyState,
      pathname: window.location.pathname,
      rootPresent: !!document.getElementById('vandrSettingsRoot'),
      bodyChildren: Math.min(body ? body.childElementCount : 0, 16384),
      bodyTextLen: Math.min(body ? (body.textContent || '').length : 0, 65536),
    };
    h.postMessage(JSON.stringify({ command: 'observe_settings_lifecycle', args })).catch(() => {});
  };
  document.addEventListener('DOMContentLoaded', () => report('DOM_CONTENT_LOADED'));
  window.addEventListener('load', () => report('DOCUMENT_LOAD'));
})();
)JS";

std::string prefixed(std::string_view prefix, const std::string& error) { return std::string(prefix) + error; }

// Settings let go without its page's answer (stopped, or busy) takes the
// changes it held unsaved with it: said on stderr and, when the program goes
// on, across the top of the main window.
void settings_closed_unanswered(std::string_view reason) {
    // The limit is in milliseconds and is shown in whole seconds. The reason "quit" changes the
    // verb here and also decides below whether the main window is told.
    const std::string lost =
        "Vandr Settings did not answer for " + std::to_string(shell::SILENT_PAGE_LIMIT_MS / 1000) +
        " seconds (its page stopped or was busy), so it " + (reason == "quit" ? "quit" : "closed") +
        " without asking about unsaved changes: settings changed there and not saved are lost. The store keeps the "
        "settings saved before; open Settings again to see them and make the changes again.";
    std::fprintf(stderr, "vandr-desktop: %s\n", lost.c_str());
    shell::Windows* windows = running_windows();
    // On a quit the main window is going as well, so stderr is the one place left for the message.
    // The same holds when the loop or the main window is absent.
    if (reason == "quit" || windows == nullptr || !windows->has_window(MAIN_WINDOW_LABEL)) return;
    if (auto shown = windows->evaluate_script(MAIN_WINDOW_LABEL, shell::notice_bar_script("vandr-window-notice", lost));
        !shown)
        report("vandr-desktop: the main window was not told: ", shown.error());
}

}  // namespace

// The release store pairs with the acquire load in running_windows(): a thread that sees the
// pointer also sees what was written to the object before it was published.
void set_running_windows(shell::Windows* windows) { g_windows.store(windows, std::memory_order_release); }
shell::Windows* running_windows() { return g_windows.load(std::memory_order_acquire); }

void announce_runtime_binding() {
    shell::Windows* windows = running_windows();
    // Without a loop or a main window there is no page to inform, and the announcement is dropped,
    // not queued for later.
    if (windows == nullptr || !windows->has_window(MAIN_WINDOW_LABEL)) return;
    auto sent = windows->evaluate_script(
        MAIN_WINDOW_LABEL, "document.dispatchEvent(new CustomEvent('vandr:runtime-binding-changed'));");
    // The function returns nothing, so a failed script is written to stderr and the caller carries
    // on.
    if (!sent) report("vandr-desktop: runtime binding not announced: ", sent.error());
}

shell::WindowSpec main_window_spec() {
    shell::WindowSpec spec;
    spec.label = MAIN_WINDOW_LABEL;
    spec.page = "index.html";
    spec.title = "Vandr";
    spec.width = 1360;
    spec.height = 820;
    // Every screen of the window is laid out to work from 1000 pixels wide.
    spec.min_width = 1000;
    spec.min_height = 660;
    // Set for this window and the administrative console; the Settings and artifact windows leave
    // the field at its default.
    spec.framework_access = true;
    return spec;
}

std::string secondary_window_init_script(SecondaryRole role, const std::optional<std::string>& artifact_id) {
    Descriptor d = descriptor(role);
    // Builds one assignment to a global that the page can read. With no artifact the id is the
    // bare word null, which the page can tell from an artifact whose id is the text "null".
    std::string script = "window.__VANDR_SECONDARY_WINDOW__ = {role: " + js(d.role) + ", title: " + js(d.title) +
                         ", surfaceType: " + js(d.surface_type) + ", stateOwner: " + js(d.state_owner) +
                         ", artifactId: " + (artifact_id ? js(*artifact_id) : std::string("null")) + "};";
    // The harness follows the assignment, and is left out unless the trace is on, since it clicks
    // in the page by itself. It polls every 100 ms because the trace object and the buttons may
    // appear late, and stops after 600 ticks (60 s) if no trace has been sent, or after 6600 ticks
    // (11 minutes) in any case.
    if (role == SecondaryRole::Settings && native_settings_trace_on()) script += SETTINGS_HARNESS;
    return script;
}

std::string artifact_window_page(const std::optional<std::string>& artifact_id) {
    std::string page = "index.html?window=artifact-consumption";
    // No artifact leaves the parameter out altogether, which differs from an empty value.
    if (!artifact_id) return page;
    page += "&artifactId=";
    static constexpr char HEX[] = "0123456789ABCDEF";
    // Bytes are taken as unsigned because isalnum is undefined for negative values and a negative
    // shift result would index outside HEX.
    for (unsigned char c : *artifact_id) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            page += static_cast<char>(c);
        } else {
            // Percent-encodes by half bytes, the high one first: "/" is 0x2F, so 0x2F >> 4 = 2 and
            // 0x2F & 15 = 15 give "%2F". An id "a b/c" becomes "a%20b%2Fc", so characters such as
            // "&" or "#" cannot cut the query short.
            page += '%';
            page += HEX[c >> 4];
            page += HEX[c & 15];
        }
    }
    return page;
}

namespace {

// Shows the open window, then focuses it; a failed show stops before focus.
std::expected<void, std::string> bring_to_front(shell::Windows& windows, std::string_view label,
                                                std::string_view show_failed, std::string_view focus_failed) {
    if (auto shown = windows.show_window(label); !shown) return std::unexpected(prefixed(show_failed, shown.error()));
    if (auto focused = windows.focus_window(label); !focused)
        return std::unexpected(prefixed(focus_failed, focused.error()));
    return {};
}

}  // namespace

std::expected<void, std::string> open_settings_window(shell::Windows& windows) {
    // An open window is raised as it stands: its page is not reloaded, and no build trace is
    // written.
    if (windows.has_window(SETTINGS_WINDOW_LABEL))
        return bring_to_front(windows, SETTINGS_WINDOW_LABEL, "failed to show Vandr Settings window: ",
                              "failed to focus Vandr Settings window: ");
    // Paired with BUILD_RETURNED after open_window succeeds. A trace that has the first without
    // the second marks a build that failed or did not come back.
    emit_settings_lifecycle_trace("BUILD_BEGIN", "settings.html");
    shell::WindowSpec spec;
    spec.label = SETTINGS_WINDOW_LABEL;
    spec.page = "settings.html";
    spec.title = "Vandr Settings";
    // Opens at its designed size and may shrink to fit a 1000 by 700
    // display, where a fixed larger window would put its controls off screen.
    spec.width = 1180;
    spec.height = 820;
    spec.min_width = 1000;
    spec.min_height = 660;
    // Pushed before the lifecycle script, so the role is the first entry in the list.
    spec.init_scripts.push_back(secondary_window_init_script(SecondaryRole::Settings, std::nullopt));
    // Unsaved changes are asked about however the window is closed.
    spec.asks_before_close = true;
    // What a crash of its page loses is the settings not yet saved; a step it
    // had sent is a save, a Scan or a Bind, which end in its stores.
    spec.reloaded_words = {"Settings shows the settings as saved in the store; changes not saved before it stopped are "
                           "gone and have to be made again.",
                           "the window reads its stores again once it has ended.",
                           "the window reads its stores again as each ends.",
                           "it may have ended in its stores since this window read them, so open Settings again to "
                           "read them anew."};
    // Read once and captured below, so that the page's own report and the forwarding of window
    // events are switched together for the life of this window.
    const bool traced = settings_lifecycle_trace_on();
    if (traced) spec.init_scripts.emplace_back(SETTINGS_LIFECYCLE_REPORT);
    spec.on_event = [traced](shell::WindowEvent event, std::string_view detail) {
        // Stands outside the trace condition because lost changes concern the user in ordinary
        // runs too. For this event the detail is the reason, which picks between "quit" and
        // "closed".
        if (event == shell::WindowEvent::ClosedUnanswered) settings_closed_unanswered(detail);
        if (traced) on_settings_window_event(event, detail);
    };
    // The spec has to be complete here, callbacks and scripts included, as it is handed over in
    // this call.
    if (auto opened = windows.open_window(spec); !opened)
        return std::unexpected(prefixed("failed to open Vandr Settings window: ", opened.error()));
    emit_settings_lifecycle_trace("BUILD_RETURNED", "settings.html");
    return {};
}

std::expected<void, std::string> open_administrative_console_window(shell::Windows& windows) {
    // As with Settings, a console already open is raised and keeps its page, and so whatever
    // connection and entries it has.
    if (windows.has_window(CONSOLE_WINDOW_LABEL))
        return bring_to_front(windows, CONSOLE_WINDOW_LABEL, "failed to show Vandr Administrative Console: ",
                              "failed to focus Vandr Administrative Console: ");
    shell::WindowSpec spec;
    spec.label = CONSOLE_WINDOW_LABEL;
    // The role stands in the query as well as in the init script below; the two must name the same
    // one.
    spec.page = "administrative-console.html?window=administrative-console";
    spec.title = "Vandr Administrative Console";
    spec.width = 1440;
    spec.height = 900;
    spec.min_width = 1000;
    spec.min_height = 660;
    spec.framework_access = true;
    // The console's state is the appliance's, read again over its profile.
    spec.reloaded_words = {"Its connection to the appliance is gone: Connect again to read the appliance's state; an "
                           "operation not yet sent has to be entered again.",
                           "Connect again once it has ended to see what the appliance recorded.",
                           "Connect again once they have ended to see what the appliance recorded.",
                           "the appliance may have recorded it since, so Connect again to see what it recorded."};
    spec.init_scripts.push_back(secondary_window_init_script(SecondaryRole::AdministrativeConsole, std::nullopt));
    if (auto opened = windows.open_window(spec); !opened)
        return std::unexpected(prefixed("failed to open Vandr Administrative Console: ", opened.error()));
    return {};
}

std::expected<void, std::string> open_artifact_consumption_window(shell::Windows& windows,
                                                                  std::optional<std::string> artifact_id) {
    // Trimmed before the branch, so an open viewer and a new one are given the same id, and a
    // blank id means no artifact in both.
    const std::optional<std::string> id = trimmed(std::move(artifact_id));
    // Unlike the other openers, this one has something to pass to a window that is already open:
    // the artifact to show, handed over by script without loading the page again.
    if (windows.has_window(ARTIFACT_WINDOW_LABEL)) {
        Descriptor d = descriptor(SecondaryRole::ArtifactViewer);
        json::Object payload;  // keys in ascending order
        // Without an artifact the key stays, with a default json::Value, so the payload keeps the
        // same five keys.
        payload.insert_or_assign("artifactId", id ? json::Value(*id) : json::Value());
        payload.insert_or_assign("role", std::string(d.role));
        payload.insert_or_assign("stateOwner", std::string(d.state_owner));
        payload.insert_or_assign("surfaceType", std::string(d.surface_type));
        payload.insert_or_assign("title", std::string(d.title));
        // The typeof test covers a page that has not defined the function yet: the script then
        // does nothing, and the window still comes forward with what it was showing.
        std::string script =
            "if (typeof window.__VANDR_OPEN_ARTIFACT_CONSUMPTION_FROM_NATIVE__ === \"function\") "
            "window.__VANDR_OPEN_ARTIFACT_CONSUMPTION_FROM_NATIVE__(" +
            json::Value(std::move(payload)).to_compact() + ");";
        (void)windows.evaluate_script(ARTIFACT_WINDOW_LABEL, script);  // a failed hand-over is ignored
        return bring_to_front(windows, ARTIFACT_WINDOW_LABEL, "failed to show Vandr Artifact Viewer window: ",
                              "failed to focus Vandr Artifact Viewer window: ");
    }
    shell::WindowSpec spec;
    spec.label = ARTIFACT_WINDOW_LABEL;
    // A new window gets the id twice, percent-encoded in the page's query and as a string in the
    // init script. Both come from the trimmed id.
    spec.page = artifact_window_page(id);
    spec.title = "Vandr Artifact Viewer";
    spec.width = 1280;
    spec.height = 820;
    // Smaller minimum sizes than the 1000 by 660 of the other windows.
    spec.min_width = 900;
    spec.min_height = 620;
    spec.init_scripts.push_back(secondary_window_init_script(SecondaryRole::ArtifactViewer, id));
    if (auto opened = windows.open_window(spec); !opened)
        return std::unexpected(prefixed("failed to open Vandr Artifact Viewer window: ", opened.error()));
    return {};
}

std::expected<void, std::string> close_settings_window(shell::Windows& windows) {
    // Closing a window that is not open succeeds, so a repeated call does no harm.
    if (!windows.has_window(SETTINGS_WINDOW_LABEL)) return {};
    if (auto closed = windows.close_window(SETTINGS_WINDOW_LABEL); !closed)
        return std::unexpected(prefixed("failed to close Vandr Settings window: ", closed.error()));
    return {};
}

void report(std::string_view prefix, const std::string& error) {
    // A string_view need not end in a zero byte, so its length is passed as the precision, which
    // printf expects as an int.
    std::fprintf(stderr, "%.*s%s\n", int(prefix.size()), prefix.data(), error.c_str());
}

}  // namespace desktop::app
