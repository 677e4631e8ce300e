// Each row hands its one argument to the code assistant's own command body;
// the answer is the body's record or its code text, unchanged. Everything
// that reads the workspace, runs git or a validation tool, or writes evidence
// runs on the blocking worker so the window stays responsive.
#include "app/code_assistant_commands.hpp"

#include <expected>
#include <utility>

#include "app/startup.hpp"
#include "code_assistant/page_commands.hpp"
#include "json/record.hpp"

namespace desktop::app {
namespace {

struct Row {
    const char* name;
    const char* key;  // the one argument, or none
    bool blocking;
};

constexpr Row ROWS[] = {
    {"code_assistant_repository_context", nullptr, true},
    {"code_assistant_resolve_context", "request", true},
    {"code_assistant_source_inspection", "input", true},
    {"code_assistant_execute", "input", false},
    {"code_assistant_get_execution_state", "input", true},
    {"code_assistant_get_proposal", "input", false},
    {"code_assistant_replay_proposal", "input", true},
    {"code_assistant_reject_patch", "input", true},
    {"code_assistant_run_validation", "input", true},
    {"code_assistant_apply_patch", "input", true},
    {"code_assistant_undo_patch", "input", true},
    {"audit_history_bind_reference", "reference", true},
    {"audit_history_create_fresh_candidate", "candidate", true},
};

// The body's own text goes to the page: its records keep their member order.
shell::TextAnswer run(const Row& row, const shell::CommandArgs& args) {
    json::Object arguments;
    // A missing argument is left for the body, which refuses it with the
    // command layer's own wording.
    if (row.key)
        if (auto v = args.value(row.key)) arguments.insert_or_assign(row.key, std::move(*v));
    auto answer = code_assistant::invoke_page_command(row.name, arguments, app_data_dir, app_config_dir);
    if (!answer) return std::unexpected(shell::CommandRegistry::not_found(row.name));
    return std::move(*answer);
}

}  // namespace

void add_code_assistant_commands(shell::CommandRegistry& r) {
    for (const Row& row : ROWS) {
        auto handler = [&row](const shell::CommandArgs& args) { return run(row, args); };
        r.add_text(row.name, handler, row.blocking ? shell::CommandRegistry::Mode::Async : shell::CommandRegistry::Mode::Sync);
    }
}

}  // namespace desktop::app
