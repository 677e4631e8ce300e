// Start-up order: options, endpoint cells, then (only with an endpoint) the
// single-instance check, the context, the toolkit and the window. A later
// invocation with a return URL forwards it to the running builder and ends.
#include "app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "passkey.hpp"
#include "platform/program.hpp"
#include "shell/context_thread.hpp"
#include "shell/no_display.hpp"
#include "shell/single_instance.hpp"
#include "startup.hpp"

namespace pack_builder::frontend {
std::span<const desktop::shell::Asset> assets();
}

namespace pack_builder {
namespace {

struct AppContext {
    std::span<const desktop::shell::Asset> assets;
    desktop::shell::WindowSpec main_window;
    std::string content_security_policy;
};

[[noreturn]] void stop(const std::string& line, int code) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(code);
}

// The URLs a scheme handler's invocation carries: our scheme only.
std::vector<std::string> return_urls(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < args.size(); ++i)
        if (is_builder_return_url(args[i])) out.push_back(args[i]);
    return out;
}

// Each of our return URLs, in the order given, becomes one page event; any
// other URL is dropped without a word, and so is a failed emit.
void forward_builder_passkey_return(desktop::shell::Shell& shell, const std::vector<std::string>& uris) {
    for (const auto& uri : uris)
        if (is_builder_return_url(uri)) (void)shell.emit(PASSKEY_RETURN_EVENT, json::Value(uri));
}

}  // namespace

std::string builder_content_security_policy(std::span<const desktop::shell::Asset> assets) {
    std::string scripts = "script-src 'self'";
    for (std::string_view key : {"/app.js", "/controller.js", "/safari_handoff.js"})
        for (const auto& asset : assets)
            if (asset.key == key) scripts += " " + std::string(asset.script_digest);
    return "default-src 'self'; " + scripts +
           "; style-src 'self'; img-src 'self' data:; connect-src ipc: http://ipc.localhost; object-src 'none'; "
           "base-uri 'none'; form-action 'none'";
}

int run_builder(int argc, char** argv) {
    platform::answer_file_size_limit_as_failed_writes();
    std::vector<std::string> args(argv, argv + argc);
    auto options = read_builder_options(args);
    if (!options) stop(options.error(), 1);
    if (auto selected = select_endpoint(*options, endpoint_state()); !selected) stop(selected.error(), 1);

    desktop::shell::CommandRegistry commands = builder_commands(endpoint_state(), &open_in_browser);

    std::optional<AppContext> context;
    auto built = desktop::shell::run_on_context_thread([&context] {
        auto assets = frontend::assets();
        desktop::shell::WindowSpec main_window;
        main_window.label = "main";
        main_window.page = "index.html";
        main_window.title = std::string(PRODUCT_NAME);
        main_window.width = 1180;
        main_window.height = 850;
        main_window.min_width = 820;
        main_window.min_height = 620;
        // The materials the review takes, as the page's chooser offers them.
        main_window.page_files_name = "Text and Markdown (.txt, .log, .md, .markdown)";
        main_window.page_file_extensions = {"txt", "log", "md", "markdown"};
        context = AppContext{assets, main_window, builder_content_security_policy(assets)};
    });
    if (!built && built.error().thread_not_started) stop(built.error().what, 101);
    if (!built) stop("the generated application context panicked during creation: " + built.error().what, 101);

    // Filled once the window exists; the instance's callbacks run on the window thread.
    desktop::shell::Shell* running = nullptr;
    desktop::shell::SingleInstance instance(
        std::string(APPLICATION_ID),
        [&running](std::vector<std::string> uris) {
            if (running) forward_builder_passkey_return(*running, uris);
        },
        [&running, &context] {
            if (running) (void)running->open_window(context->main_window);
        });
    if (instance.role() == desktop::shell::SingleInstance::Role::Remote) {
        tell_skipped_arguments(args, "what the builder already running serves, which was started before this one");
        if (!instance.forward(return_urls(args))) stop("Vandr Builder application error: the running builder could not be reached", 101);
        return 0;
    }

    if (!desktop::shell::Shell::init_toolkit(&argc, &argv))
        stop("Vandr Builder application error: " + desktop::shell::no_display_refusal("vandr-builder-desktop"), 101);
    // What the toolkit took are its own options; the rest not ours is said.
    tell_skipped_arguments(std::vector<std::string>(argv, argv + argc), served_by(*options));
    desktop::shell::Shell shell(std::string(APPLICATION_ID), context->assets, std::move(commands));
    shell.set_content_security_policy(context->content_security_policy);
    if (std::find(args.begin() + 1, args.end(), AUTOMATION_FLAG) != args.end()) {
        // Driven by WebKit's WebDriver: its first browsing context is the window.
        shell.enable_automation(std::string(PRODUCT_NAME), "0.99.0",
                                [&shell, &context]() -> std::expected<std::string, std::string> {
                                    if (auto opened = shell.open_window(context->main_window); !opened)
                                        return std::unexpected(opened.error());
                                    return context->main_window.label;
                                });
    } else if (auto opened = shell.open_window(context->main_window); !opened) {
        stop("Vandr Builder application error: " + opened.error(), 101);
    }
    running = &shell;
    int code = shell.run();
    running = nullptr;
    return code;
}

}  // namespace pack_builder
