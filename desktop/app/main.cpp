#include "app/main.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/menu.hpp"
#include "app/startup.hpp"
#include "shell/window.hpp"

namespace desktop::frontend {
std::span<const shell::Asset> assets();
}

namespace desktop::app {
namespace {

constexpr const char* APPLICATION_ID = "local.vandr.agent.runtime.surface";
constexpr std::size_t CONTEXT_STACK = 8 * 1024 * 1024;

// What the window loop needs, built once before any window exists.
struct AppContext {
    std::span<const shell::Asset> assets;
    shell::WindowSpec main_window;
};

struct ContextJob {
    std::optional<AppContext> context;
    std::string failure;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        auto assets = frontend::assets();
        job->context = AppContext{assets, shell::WindowSpec{"main", "index.html", "Vandr", 1360, 820, 1024, 660, true}};
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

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
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_STACK);
    pthread_t thread;
    if (pthread_create(&thread, &attr, &build_context, &job) != 0)
        stop("vandr-desktop: unable to create thread with 8MiB stack", 101);
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) stop("vandr-desktop: the application context panicked during creation: " + job.failure, 101);

    if (!shell::Shell::init_toolkit(&argc, &argv)) stop("vandr-desktop: the shell failed to run: cannot open display", 101);
    shell::Shell shell(APPLICATION_ID, job.context->assets, std::move(commands));
    shell.set_menu(build_app_menu(), &on_menu_event);
    if (auto opened = shell.open_window(job.context->main_window); !opened)
        stop("vandr-desktop: the shell failed to run: " + opened.error(), 101);
    return shell.run();
}

}  // namespace desktop::app
