// Picks, for one applied file, the allow-listed commands that validate it and
// folds their results into one run; the state and journal are the caller's.
#include "code_assistant/validation.hpp"

#include <expected>
#include <string_view>
#include <utility>

#include "code_assistant/evidence.hpp"
#include "code_assistant/patch/diff.hpp"
#include "code_assistant/state.hpp"
#include "code_assistant/commands.hpp"
#include "code_assistant/workspace.hpp"
#include "json/record.hpp"

namespace code_assistant {
namespace {

// The view points into the caller's text and must not outlive it. A path without a slash comes
// back whole, and one ending in a slash gives an empty name.
std::string_view last_component(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Outcome<LanguageProfileRegistry> load_language_profile_registry(std::string_view text) {
    auto r = json::from_text<LanguageProfileRegistry>(text);
    if (!r) return fail("LANGUAGE_PROFILE_REGISTRY_INVALID");
    return std::move(*r);
}

Outcome<CommandAllowlist> load_command_allowlist(std::string_view text) {
    auto r = json::from_text<CommandAllowlist>(text);
    if (!r) return fail("VALIDATION_COMMAND_ALLOWLIST_INVALID");
    return std::move(*r);
}

bool file_name_matches(std::string_view name, std::string_view pattern) {
    // Only the first star is a wildcard; a later one is matched literally in the suffix.
    // "*_test.go" takes "x_test.go", and "ab*bc" takes even "abc", where both parts share the "b".
    auto star = pattern.find('*');
    if (star == std::string_view::npos) return name == pattern;
    // Prefix and suffix are tested on their own, so they may overlap in the name.
    std::string_view prefix = pattern.substr(0, star), suffix = pattern.substr(star + 1);
    return name.starts_with(prefix) && name.ends_with(suffix);
}

// An empty list and a failure mean different things: the list is empty when the language has no
// commands at all, while a language whose commands all skip this file name is an error.
Outcome<std::vector<CommandProfile>> select_validation_commands(const LanguageProfileRegistry& profiles,
                                                                const CommandAllowlist& allowlist,
                                                                const ValidationInput& input) {
    const LanguageProfile* profile = nullptr;
    for (const auto& p : profiles.profiles)
        if (p.language_id == input.language_id) { profile = &p; break; }
    if (!profile) return fail("LANGUAGE_PROFILE_NOT_REGISTERED");
    std::string_view name = last_component(input.file_path);
    // A name that is not UTF-8 is treated as empty, which gives the extension "." below.
    if (!is_utf8(name)) name = {};
    auto dot = name.rfind('.');
    // The last dot counts: "a.test.ts" gives ".ts". "Makefile", ".gitignore" and "x." all give
    // ".", so a profile accepts such names only by listing "." itself. The comparison is
    // case-sensitive.
    const std::string extension = (dot == std::string_view::npos || dot == 0) ? "." : "." + std::string(name.substr(dot + 1));
    bool known = false;
    for (const auto& e : profile->file_extensions) known = known || e == extension;
    if (!known) return fail("LANGUAGE_FILE_EXTENSION_MISMATCH");
    std::vector<CommandProfile> selected;
    if (profile->validation_command_ids.empty()) return selected;
    for (const auto& id : profile->validation_command_ids) {
        const CommandProfile* bound = nullptr;
        // Both the id and the language have to match. One id without a command refuses the whole
        // selection, even when other commands would apply.
        for (const auto& c : allowlist.commands)
            if (c.command_id == id && c.language_id == input.language_id) { bound = &c; break; }
        if (!bound) return fail("VALIDATION_COMMAND_BINDING_MISSING");
        // The range is 1 to 300,000 ms, five minutes at most. It is tested before the name
        // patterns, so a command that would not apply to this file can still fail the selection.
        if (bound->timeout_ms == 0 || bound->timeout_ms > 300000) return fail("VALIDATION_TIMEOUT_CONTRACT_INVALID");
        // A command without patterns applies to every file of its language.
        bool applies = bound->file_name_patterns.empty();
        for (const auto& p : bound->file_name_patterns) applies = applies || file_name_matches(name, p);
        if (applies) selected.push_back(*bound);
    }
    if (selected.empty()) return fail("VALIDATION_COMMAND_NOT_APPLICABLE_TO_FILE");
    return selected;
}

// The file is resolved before any command is chosen, and the tools get that resolved path. A tool
// that fails is a result with status FAIL; an error means the run could not be carried through.
Outcome<ValidationRunResult> run_language_validation(const std::string& workspace_root,
                                                     const std::filesystem::path& evidence_root,
                                                     const ValidationInput& input) {
    auto file = resolve_workspace_file(workspace_root, input.file_path);
    if (!file) return std::unexpected(file.error());
    auto profiles = load_language_profile_registry();
    if (!profiles) return std::unexpected(profiles.error());
    auto allowlist = load_command_allowlist();
    if (!allowlist) return std::unexpected(allowlist.error());
    auto selected = select_validation_commands(*profiles, *allowlist, input);
    if (!selected) return std::unexpected(selected.error());
    ValidationRunResult run;
    run.patch_id = input.patch_id;
    run.file_path = input.file_path;
    if (selected->empty()) {
        run.status = "NOT_APPLICABLE";
        return run;
    }
    bool pass = true;
    // A failing command does not stop the later ones, so PASS, FAIL, PASS gives FAIL with a count
    // of 3. An error from the runner does stop the loop and drops the results gathered so far.
    for (const auto& command : *selected) {
        auto result = run_validation_command_profile(command, input, *file, workspace_root, evidence_root);
        if (!result) return std::unexpected(result.error());
        pass = pass && result->status == "PASS";
        run.results.push_back(std::move(*result));
    }
    run.status = pass ? "PASS" : "FAIL";
    run.command_count = run.results.size();
    return run;
}

Outcome<ValidationRunResult> run_validation_command(const ValidationInput& input) {
    std::string code, request_id;
    // The callback returns nothing, so it leaves its refusal in code, which is read once
    // with_state itself has succeeded. Only the first patch of the proposal is compared, and the
    // status must be APPLIED. Since a finished run sets another status, validating again needs
    // that status back first.
    if (auto r = with_state([&](CodeAssistantState& s) {
            if (!s.proposal) { code = "PROPOSAL_NOT_FOUND"; return; }
            if (s.proposal->response.patches.empty()) { code = "PATCH_NOT_FOUND"; return; }
            const auto& p = s.proposal->response.patches[0];
            if (p.patch_id != input.patch_id || p.file_path != input.file_path || s.status != "APPLIED") {
                code = "VALIDATION_APPLY_IDENTITY_MISMATCH";
                return;
            }
            request_id = s.proposal->request_id;
        });
        !r)
        return std::unexpected(r.error());
    if (!code.empty()) return std::unexpected(code);

    json::Object started;
    started.insert_or_assign("file_path", json::Value(input.file_path));
    started.insert_or_assign("language_id", json::Value(input.language_id));
    started.insert_or_assign("patch_id", json::Value(input.patch_id));
    // The start is recorded before any tool runs; if that fails, nothing is started.
    if (auto r = record_transition("VALIDATING", request_id, "code_assistant.validation_started", std::move(started)); !r)
        return std::unexpected(r.error());

    auto root = resolve_workspace_root();
    if (!root) return std::unexpected(root.error());
    auto evidence_root = resolve_evidence_root();
    if (!evidence_root) return std::unexpected(evidence_root.error());
    auto run = run_language_validation(*root, *evidence_root, input);
    if (!run) return std::unexpected(run.error());

    // Only PASS completes. NOT_APPLICABLE also ends as FAILED, but it clears last_error, which
    // only a FAIL run sets.
    const std::string outcome = run->status == "PASS" ? "COMPLETED" : "FAILED";
    if (auto r = with_state([&](CodeAssistantState& s) {
            s.status = outcome;
            s.validation_result = *run;
            if (run->status == "FAIL") s.last_error = "LOCAL_VALIDATION_FAILED";
            else s.last_error.reset();
        });
        !r)
        return std::unexpected(r.error());
    // The run is turned into the event's payload before it is moved out to the caller at the end.
    // The object test has to come before as_object, which the event takes its fields from.
    auto payload = json::to_value(*run);
    if (!payload || !payload->is_object()) return fail("VALIDATION_RESULT_SERIALIZE_FAILED");
    if (auto r = append_code_assistant_event("code_assistant.validation_completed", request_id, outcome,
                                             std::move(payload->as_object()));
        !r)
        return std::unexpected(r.error());
    return std::move(*run);
}

}  // namespace code_assistant
