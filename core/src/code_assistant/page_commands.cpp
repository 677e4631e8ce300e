// Extracts each command's argument with its record reader and writes the
// command's record; never changes a code text an operation returns.
#include "code_assistant/page_commands.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <utility>

#include "ai_settings_runtime/vertex_successor_authority.hpp"
#include "code_assistant/commands.hpp"
#include "code_assistant/execution_state.hpp"
#include "code_assistant/repository.hpp"
#include "code_assistant/state.hpp"
#include "json/record.hpp"

namespace code_assistant {
namespace {

// Tells two failures apart by their text: an absent key, as in "command code_assistant_undo_patch
// missing required key input", and a present value that the record reader for T refuses, whose own
// message is appended.
template <class T>
Outcome<T> argument(std::string_view command, const json::Object& args, std::string_view key) {
    const json::Value* v = args.find(key);
    if (!v) return fail("command " + std::string(command) + " missing required key " + std::string(key));
    auto r = json::from_value<T>(*v, json::Dialect::Desktop);
    if (!r)
        return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                    "`: " + r.error().message);
    return std::move(*r);
}

// Passes an operation's error on unchanged and otherwise writes its record as compact JSON. A
// record that cannot be written becomes a rejection too, so the caller sees a single error
// channel.
template <class R>
Outcome<std::string> answer(Outcome<R>&& result) {
    if (!result) return std::unexpected(std::move(result.error()));
    auto text = json::to_compact(*result);
    if (!text) return fail("JSON error: " + text.error().message);
    return std::move(*text);
}

// The common path of a command with one record argument: read it, call the operation, write the
// result. The body does not run when the argument is refused, and it must return an Outcome so
// that answer can deduce the record type.
template <class In, class F>
Outcome<std::string> run(std::string_view name, const json::Object& args, std::string_view key, F&& body) {
    auto in = argument<In>(name, args, key);
    if (!in) return std::unexpected(std::move(in.error()));
    return answer(body(*in));
}

// The successor authority's budget as the execution state compares it.
Outcome<SuccessorAuthorityBudget> successor_budget() {
    auto a = ai_settings_runtime::load_vertex_successor_authority();
    if (!a) return std::unexpected(std::move(a.error()));
    return SuccessorAuthorityBudget{a->authority_id,
                                    a->canonical_owner,
                                    a->budget.budget_id,
                                    a->budget.shared_across_projections,
                                    a->budget.authorized_calls,
                                    a->budget.native_projection_calls,
                                    a->budget.code_assistant_projection_calls};
}

// Calls spent under the authority; an unresolvable configuration directory
// is left for the consumption read to refuse after its own checks, and its
// refusal then says why the folder is unknown.
Outcome<std::uint64_t> consumed_calls(const audit_history::AppDataDir& app_config_dir) {
    // A failed lookup is passed on as an empty path instead of returning here, which lets the
    // consumption read report its own earlier refusals first.
    auto dir = app_config_dir();
    auto n = ai_settings_runtime::vertex_successor_consumption_state(dir ? *dir : std::filesystem::path());
    // The directory's error is appended only to the refusal it explains, giving the code, a colon
    // and the reason. Other refusals keep their exact text even when the directory lookup failed
    // as well.
    if (!n && !dir && n.error() == "VERTEX_SUCCESSOR_CANONICAL_STATE_ROOT_UNAVAILABLE")
        return std::unexpected(n.error() + ": " + dir.error());
    if (!n) return std::unexpected(std::move(n.error()));
    return n->consumed_calls;
}

// A JSON-value argument: only a missing key is refused.
Outcome<json::Value> any_argument(std::string_view command, const json::Object& args, std::string_view key) {
    const json::Value* v = args.find(key);
    if (!v) return fail("command " + std::string(command) + " missing required key " + std::string(key));
    return *v;
}

}  // namespace

// Serves the three names that need a directory and hands the rest to the two-argument overload,
// whose empty answer for an unknown name passes through.
std::optional<Outcome<std::string>> invoke_page_command(std::string_view name, const json::Object& args,
                                                        const audit_history::AppDataDir& app_data_dir,
                                                        const audit_history::AppDataDir& app_config_dir) {
    if (name == "code_assistant_get_execution_state")
        return run<StateInput>(name, args, "input", [&](const StateInput& in) {
            // The authority is loaded before the call, and its failure is handed in as a value for
            // get_execution_state to report in its own order. The count is wrapped in a lambda so
            // that the configuration directory is not asked for until the budget has been found to
            // agree.
            return get_execution_state(in, successor_budget(), [&] { return consumed_calls(app_config_dir); });
        });
    if (name == "audit_history_bind_reference") {
        auto v = any_argument(name, args, "reference");
        // The refusal is wrapped as an Outcome so that the optional holds a value; an empty
        // optional would tell the caller that the name is not served here.
        if (!v) return Outcome<std::string>(std::unexpected(std::move(v.error())));
        return answer(audit_history::bind_reference(app_data_dir, *v));
    }
    if (name == "audit_history_create_fresh_candidate") {
        auto v = any_argument(name, args, "candidate");
        if (!v) return Outcome<std::string>(std::unexpected(std::move(v.error())));
        return answer(audit_history::create_fresh_candidate(app_data_dir, *v));
    }
    return invoke_page_command(name, args);
}

// Called directly, this overload answers nothing for the three directory commands, because it has
// no directories to serve them with.
std::optional<Outcome<std::string>> invoke_page_command(std::string_view name, const json::Object& args) {
    if (name == "code_assistant_resolve_context")
        return run<CodeAssistantRequest>(name, args, "request", resolve_context_command);
    if (name == "code_assistant_replay_proposal")
        return run<ReplayProposalInput>(name, args, "input", replay_proposal_command);
    if (name == "code_assistant_get_proposal") return run<ProposalInput>(name, args, "input", get_proposal);
    if (name == "code_assistant_execute") {
        // The argument is still read, so malformed input gets the usual argument error before the
        // refusal. The next step takes error() without testing for a value, so it relies on
        // execute_disabled answering with an error.
        auto in = argument<ExecuteInput>(name, args, "input");
        if (!in) return Outcome<std::string>(std::unexpected(std::move(in.error())));
        return Outcome<std::string>(std::unexpected(execute_disabled(*in).error()));
    }
    if (name == "code_assistant_apply_patch") return run<ApplyInput>(name, args, "input", apply_patch_command);
    if (name == "code_assistant_reject_patch") return run<RejectInput>(name, args, "input", reject_patch_command);
    if (name == "code_assistant_undo_patch") return run<UndoInput>(name, args, "input", undo_patch_command);
    if (name == "code_assistant_run_validation")
        return run<ValidationInput>(name, args, "input", run_validation_command);
    // This command takes no argument, so whatever the argument object holds is ignored.
    if (name == "code_assistant_repository_context") return answer(repository_context_command());
    if (name == "code_assistant_source_inspection")
        return run<SourceInspectionInput>(name, args, "input", inspect_source);
    return std::nullopt;
}

}  // namespace code_assistant
