/*
 * Runs the desktop process from its arguments to the exit code of the window loop. Start-up facts
 * come first: the task app data root and the control-plane endpoint are fixed before the command
 * registry, the toolkit or a window exists. The window context is then built on a separate thread,
 * the shell takes over the registry, menu and policy, and the loop runs until it returns a code. A
 * failure on the way prints one line and ends the process, with 2 for a refused start-up fact and
 * 101 for a failure of the context, toolkit, window or hooks.
 */
#include "app/main.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/menu.hpp"
#include "app/proof_hooks.hpp"
#include "app/startup.hpp"
#include "app/windows.hpp"
#include "platform/option_refusals.hpp"
#include "platform/program.hpp"
#include "shell/context_thread.hpp"
#include "shell/no_display.hpp"
#include "shell/window.hpp"

namespace desktop::frontend {
std::span<const shell::Asset> assets();
}

namespace desktop::app {
namespace {

constexpr const char* PRODUCT_NAME = "Vandr";
constexpr const char* VERSION = "0.99.0";

// What the window loop needs, built once before any window exists.
struct AppContext {
    // A view only: the context does not own the assets, so what frontend::assets() points at must
    // outlive the shell.
    std::span<const shell::Asset> assets;
    shell::WindowSpec main_window;
    std::string content_security_policy;
};

// The shell's policy with every compiled-in script named by its digest.
std::string content_security_policy(std::span<const shell::Asset> assets) {
    std::string policy(shell::CONTENT_SECURITY_POLICY);
    std::string scripts = "script-src vandr:";
    for (std::string_view digest : shell::script_digests(assets)) scripts += " " + std::string(digest);
    // With digests A and B the directive becomes "script-src vandr: A B", and whatever followed it
    // in the policy stays in place. If the shell's policy no longer contains this exact text, it
    // is returned unchanged and no digest is added, so the two spellings must stay in step.
    if (auto at = policy.find("script-src vandr:"); at != std::string::npos)
        policy.replace(at, std::string_view("script-src vandr:").size(), scripts);
    return policy;
}

// std::exit does not unwind the stack, so locals of run_desktop are not destroyed. Being noreturn,
// it lets the code after each check dereference the checked value.
[[noreturn]] void stop(const std::string& line, int code) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(code);
}

}  // namespace

int run_desktop(int argc, char** argv) {
    platform::answer_file_size_limit_as_failed_writes();
    // Copied before the toolkit starts, because init_toolkit may remove its own options from argc
    // and argv. The later automation check reads this full copy, while the search for skipped
    // arguments reads what is left in argv.
    std::vector<std::string> args(argv, argv + argc);
    StartupEnvironment env = StartupEnvironment::from_process();

    auto task = decide_task_app_data(args, env);
    if (task && task->record_line) std::fprintf(stderr, "%s\n", task->record_line->c_str());
    // A failed decision and a failed store of the root end up in the same expected, so one check
    // below covers both. The endpoint is handled in the same way.
    std::expected<void, std::string> root_set =
        task ? set_task_app_data_root(task->root) : std::unexpected(task.error());
    if (!root_set) stop("Vandr task app data: " + task_app_data_refusal(root_set.error()), 2);

    auto endpoint = resolve_endpoint(args);
    std::expected<void, std::string> endpoint_set =
        endpoint ? set_control_plane_endpoint(*endpoint) : std::unexpected(endpoint.error());
    if (!endpoint_set) stop("Vandr local endpoint: " + endpoint_set.error(), 2);

    shell::CommandRegistry commands = desktop_commands();

    // Context creation gets a large stack of its own and is joined at once.
    std::optional<AppContext> context;
    auto built = shell::run_on_context_thread([&context] {
        auto assets = frontend::assets();
        context = AppContext{assets, main_window_spec(), content_security_policy(assets)};
    });
    if (!built && built.error().thread_not_started) stop("vandr-desktop: " + built.error().what, 101);
    // Past this check the closure has run to its end, so context holds a value and is dereferenced
    // below without another test.
    if (!built) stop("vandr-desktop: the application context panicked during creation: " + built.error().what, 101);

    if (!shell::Shell::init_toolkit(&argc, &argv))
        stop("vandr-desktop: the shell failed to run: " + shell::no_display_refusal("vandr-desktop"), 101);
    // What the toolkit took are its own options; what is left and not ours is
    // skipped, and said, as a typo would otherwise open the window on another
    // service without a word.
    for (const std::string& skipped : skipped_arguments(std::vector<std::string>(argv, argv + argc)))
        std::fprintf(stderr, "%s\n",
                     platform::argument_skipped("vandr-desktop", skipped, {"--control-plane-socket"},
                                                "--control-plane-socket ABSOLUTE_PATH, --automation",
                                                "the control-plane service at " + endpoint->string())
                         .c_str());
    shell::Shell shell(std::string(DESKTOP_APPLICATION_ID), context->assets, std::move(commands));
    shell.set_content_security_policy(context->content_security_policy);
    shell.set_menu(build_app_menu(), &on_menu_event);
    // The menu handler finds the windows through this pointer, so it is set before the loop can
    // deliver a click and cleared once the loop ends, before the local shell is destroyed.
    set_running_windows(&shell);
    const bool automation = std::find(args.begin() + 1, args.end(), AUTOMATION_FLAG) != args.end();
    // In this mode no window is opened here; the callback opens it when a session asks and returns
    // its label. It captures shell and context by reference, which holds because both locals
    // outlive shell.run().
    if (automation) {
        // WebDriver asks for the first browsing context: that is the main window.
        shell.enable_automation(PRODUCT_NAME, VERSION, [&shell, &context]() -> std::expected<std::string, std::string> {
            if (auto opened = shell.open_window(context->main_window); !opened) return std::unexpected(opened.error());
            return context->main_window.label;
        });
    } else if (auto opened = shell.open_window(context->main_window); !opened) {
        stop("vandr-desktop: the shell failed to run: " + opened.error(), 101);
    }
    if (auto hooked = install_proof_hooks(shell); !hooked)
        stop("vandr-desktop: the shell failed to run: " + hooked.error(), 101);
    int code = shell.run();
    set_running_windows(nullptr);
    return code;
}

}  // namespace desktop::app
