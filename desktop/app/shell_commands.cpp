/*
 * Fills a command registry with the handlers that pages call by name. A handler reads its
 * arguments from CommandArgs, answers with the first argument error it meets, and otherwise calls
 * a routine of the app layer whose std::expected result becomes the answer. The three openers go
 * through window_job, which adds failure text around the window work, while the other handlers
 * call their routine directly. Registration itself does not touch the window loop: handlers that
 * need it ask running_windows() when they run, so a missing loop shows up as the outcome of a
 * call.
 */
#include "app/shell_commands.hpp"

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "app/record_args.hpp"
#include "app/settings_traces.hpp"
#include "app/shell_routines.hpp"
#include "app/windows.hpp"
#include "json/record.hpp"
#include "ziz/ipc/dispatcher.hpp"

namespace desktop::app {
namespace {

using shell::Answer;
using shell::CommandArgs;

// A success has no data to give the page, so it becomes a default json::Value; an error text
// passes on unchanged.
Answer unit(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return json::Value();
}

// A window job runs on the serialized worker and waits there for the window
// thread; a job that ends by throwing is reported with the command's
// join-failure text.
Answer window_job(std::string_view join_failure, const std::function<std::expected<void, std::string>(shell::Windows&)>& job) {
    // Looked up per call, because the loop can be absent when the command runs. The page then
    // reads, for example, "secondary window task failed: the window loop is not running".
    shell::Windows* windows = running_windows();
    if (!windows) return std::unexpected(std::string(join_failure) + "the window loop is not running");
    // The prefix goes on thrown std::exceptions; an error the job returns normally keeps its own
    // wording, as the openers already say which step failed.
    try {
        return unit(job(*windows));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(join_failure) + e.what());
    }
}

}  // namespace

void add_shell_commands(shell::CommandRegistry& r) {
    r.add_concurrent("open_vandr_settings_window", [](const CommandArgs&) {
        return window_job("failed to join Vandr Settings window task: ",
                          [](shell::Windows& w) { return open_settings_window(w); });
    });
    r.add_concurrent("open_vandr_administrative_console_window", [](const CommandArgs&) {
        return window_job("secondary window task failed: ",
                          [](shell::Windows& w) { return open_administrative_console_window(w); });
    });
    r.add_concurrent("open_vandr_artifact_consumption_window", [](const CommandArgs& args) -> Answer {
        // The id is read before any window work, so a bad argument is reported bare, without the
        // join-failure prefix. A missing id is no error here: the opener takes an empty optional
        // as no artifact.
        auto id = args.optional_text("artifactId");
        if (!id) return std::unexpected(id.error());
        return window_job("secondary window task failed: ",
                          [id = *id](shell::Windows& w) { return open_artifact_consumption_window(w, id); });
    });
    // An opener shows an existing window instead of a second one: a few
    // calls under way at once are plenty.
    for (std::string_view name : {"open_vandr_settings_window", "open_vandr_administrative_console_window",
                                  "open_vandr_artifact_consumption_window"})
        r.limit({name}, 4);
    r.add("close_vandr_settings_window", [](const CommandArgs&) -> Answer {
        shell::Windows* windows = running_windows();
        // With no window loop there is no Settings window to close, so this counts as success,
        // whereas the openers refuse.
        if (!windows) return json::Value();
        return unit(close_settings_window(*windows));
    });

    r.add("observe_settings_lifecycle", [](const CommandArgs& args) -> Answer {
        // The calling window is established before the page's fields are read, and the observer
        // receives it together with the report.
        auto caller = args.window();
        if (!caller) return std::unexpected(caller.error());
        LifecycleReport report;
        auto stage = args.text("stage");
        if (!stage) return std::unexpected(stage.error());
        auto ready = args.text("ready");
        if (!ready) return std::unexpected(ready.error());
        auto pathname = args.text("pathname");
        if (!pathname) return std::unexpected(pathname.error());
        auto root = args.boolean("rootPresent");
        if (!root) return std::unexpected(root.error());
        auto children = args.u32("bodyChildren");
        if (!children) return std::unexpected(children.error());
        auto text_len = args.u32("bodyTextLen");
        if (!text_len) return std::unexpected(text_len.error());
        report = LifecycleReport{*stage, *ready, *pathname, *root, *children, *text_len};
        return unit(observe_settings_lifecycle(process_settings_trace_flags(), *caller, report));
    });
    r.add("observe_settings_portable_trace", [](const CommandArgs& args) -> Answer {
        auto caller = args.window();
        if (!caller) return std::unexpected(caller.error());
        auto trace = args.text("trace");
        if (!trace) return std::unexpected(trace.error());
        return unit(observe_settings_portable_trace(process_settings_trace_flags(), *caller, *trace));
    });
    r.add("observe_settings_bind_decision", [](const CommandArgs& args) -> Answer {
        auto caller = args.window();
        if (!caller) return std::unexpected(caller.error());
        auto decision = args.text("decision");
        if (!decision) return std::unexpected(decision.error());
        // The loop is checked after the arguments, so a malformed call gets its argument error
        // even when no loop runs.
        shell::Windows* windows = running_windows();
        if (!windows) return std::unexpected(std::string("SETTINGS_BIND_DECISION_UNAVAILABLE"));
        return unit(observe_settings_bind_decision(process_settings_trace_flags(), *caller, *decision, *windows));
    });

    // The dispatch yields finished JSON text, hence add_text in place of add.
    r.add_text("ziz_native_dispatch", [](const CommandArgs& args) -> shell::TextAnswer {
        auto request = record_arg<ziz::ipc::ZizIpcRequest>("ziz_native_dispatch", args, "request");
        if (!request) return std::unexpected(request.error());
        return ziz_native_dispatch(std::move(*request));
    });
}

}  // namespace desktop::app
