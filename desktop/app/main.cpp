#include "app/main.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/menu.hpp"
#include "app/startup.hpp"
#include "shell/context_thread.hpp"
#include "shell/window.hpp"

namespace desktop::frontend {
std::span<const shell::Asset> assets();
}

namespace desktop::app {
namespace {

// What the window loop needs, built once before any window exists.
struct AppContext {
    std::span<const shell::Asset> assets;
    shell::WindowSpec main_window;
};

[[noreturn]] void stop(const std::string& line, int code) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(code);
}

}  // namespace

int run_desktop(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    StartupEnvironment env = StartupEnvironment::from_process();

    auto task = decide_task_app_data(args, env);
    if (task && task->record_line) std::fprintf(stderr, "%s\n", task->record_line->c_str());
    std::expected<void, std::string> root_set =
        task ? set_task_app_data_root(task->root) : std::unexpected(task.error());
    if (!root_set) stop("Vandr task app data: " + root_set.error(), 2);

    auto endpoint = resolve_endpoint(args);
    std::expected<void, std::string> endpoint_set =
        endpoint ? set_control_plane_endpoint(*endpoint) : std::unexpected(endpoint.error());
    if (!endpoint_set) stop("Vandr local endpoint: " + endpoint_set.error(), 2);

    shell::CommandRegistry commands = desktop_commands();

    // Context creation gets a large stack of its own and is joined at once.
    std::optional<AppContext> context;
    auto built = shell::run_on_context_thread([&context] {
        context = AppContext{frontend::assets(),
                             shell::WindowSpec{"main", "index.html", "Vandr", 1360, 820, 1024, 660, true}};
    });
    if (!built && built.error().thread_not_started) stop("vandr-desktop: " + built.error().what, 101);
    if (!built) stop("vandr-desktop: the application context panicked during creation: " + built.error().what, 101);

    if (!shell::Shell::init_toolkit(&argc, &argv)) stop("vandr-desktop: the shell failed to run: cannot open display", 101);
    shell::Shell shell(std::string(DESKTOP_APPLICATION_ID), context->assets, std::move(commands));
    shell.set_menu(build_app_menu(), &on_menu_event);
    if (auto opened = shell.open_window(context->main_window); !opened)
        stop("vandr-desktop: the shell failed to run: " + opened.error(), 101);
    return shell.run();
}

}  // namespace desktop::app
