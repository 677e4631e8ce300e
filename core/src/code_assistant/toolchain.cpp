// Finds and trusts the tool of one allow-listed command; starts nothing but
// version probes. Every obstacle is an outcome, never a code.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "code_assistant/validation.hpp"
#include "platform/process/runner.hpp"

namespace code_assistant {
namespace {

// A path may hold bytes that are not UTF-8. A valid path passes whole, whatever its length;
// another goes through bounded_output_text, which replaces the invalid bytes and keeps at most
// 12,000 characters. The result is for outcome texts only, while launching uses the path itself.
std::string lossy(const std::filesystem::path& p) {
    std::string s = p.string();
    if (is_utf8(s)) return s;
    return bounded_output_text(s);
}

// Four of the parameters are plain strings, so swapped arguments still compile. Their order has to
// follow the member order of ToolchainOutcome.
ToolchainOutcome outcome(std::string state, std::string source, std::string path, std::string version,
                         std::optional<std::string> config = std::nullopt) {
    return ToolchainOutcome{std::move(state), std::move(source), std::move(path), std::move(version), std::move(config)};
}

// The checks run in a fixed order: project root, argument templates, PATH, Rust pin. The first
// obstacle decides the state, and the result then carries no launch plan, which the command runner
// turns into a FAIL result.
ToolchainResolution ordinary_tool(const CommandProfile& c, const ValidationInput& input,
                                  const std::filesystem::path& file, const std::filesystem::path& root) {
    std::filesystem::path working = root;
    if (c.working_directory_policy && *c.working_directory_policy == "NEAREST_PROJECT_ROOT") {
        std::optional<std::filesystem::path> found;
        auto dir = file.parent_path();
        const std::string marker = c.project_marker.value_or("");
        // The walk goes up from the file's folder, so the nearest marker wins. With root /w, file
        // /w/a/b/x.go and marker go.mod it tries /w/a/b, /w/a, then /w. An absent or empty marker
        // skips the loop and ends as INCOMPATIBLE.
        while (!marker.empty() && path_within(root, dir)) {
            if (regular_file(dir / marker)) { found = dir; break; }
            // The root is the last folder tried. The parent of "/" is "/" itself, so with that
            // root going on would never advance.
            if (dir == root) break;
            dir = dir.parent_path();
        }
        if (!found) return {outcome("INCOMPATIBLE", "PROJECT_ROOT_RESOLUTION", c.executable, "UNKNOWN"), {}};
        working = *found;
    }
    // No project configuration is offered here, so a command using "{project_config}" is refused
    // just like one with an unknown template.
    auto args = expand_argument_templates(c.arguments, input.file_path, std::nullopt);
    if (!args) return {outcome("BLOCKED_BY_POLICY", "COMMAND_ALLOWLIST", c.executable, "UNKNOWN"), {}};
    auto found = find_on_path(c.executable);
    if (!found) return {outcome("UNAVAILABLE", "COMMAND_ALLOWLIST", c.executable, "UNKNOWN"), {}};
    std::vector<std::string> pinned;
    if (c.executable == "cargo") {
        // Two empty answers differ: nothing means no default could be read and cargo is not
        // started, while an empty string means cargo runs without a pin.
        auto toolchain = pinned_rust_toolchain(*found);
        if (!toolchain) return {outcome("INCOMPATIBLE", "COMMAND_ALLOWLIST", lossy(*found), "UNKNOWN"), {}};
        if (!toolchain->empty()) pinned.push_back("RUSTUP_TOOLCHAIN=" + *toolchain);
        // Cargo takes its configuration from its working folder and every
        // folder above it, where a workspace could name the compiler, a
        // wrapper, a linker or a runner for the checks to start instead of
        // the toolchain's. Started from the root folder, with the manifest
        // named absolutely, it reads the user's own configuration alone.
        for (std::size_t i = 0; i + 1 < args->size(); ++i)
            if ((*args)[i] == "--manifest-path" && std::filesystem::path((*args)[i + 1]).is_relative())
                (*args)[i + 1] = (working / (*args)[i + 1]).string();
        // This has to follow the manifest rewrite, which still needs the project folder: with /w/a
        // as that folder, "--manifest-path" "Cargo.toml" becomes /w/a/Cargo.toml.
        working = "/";
    }
    // The probe gets the same pin as the later run, so it asks the toolchain that will do the
    // work. A failed probe does not block the launch here; it only leaves VERSION_NOT_EXPOSED as
    // the version.
    auto version = probe_tool_version(*found, {"--version"}, pinned);
    ToolchainResolution r;
    r.outcome = outcome("SYSTEM_AVAILABLE", "COMMAND_ALLOWLIST", lossy(*found), version.value_or("VERSION_NOT_EXPOSED"));
    r.launch = LaunchPlan{*found, std::move(*args), working, c.executable, std::move(pinned)};
    return r;
}

// The project configuration is settled before a compiler is sought. Compilers are then tried in
// order: the root's node_modules, those of folders from the file upwards, the environment
// variable, and PATH.
ToolchainResolution typescript_compiler(const CommandProfile& c, const std::filesystem::path& file,
                                        const std::filesystem::path& root) {
    std::optional<std::string> config_text;
    std::filesystem::path config;
    bool config_ok = false;
    if (c.project_config && !c.project_config->empty()) {
        config = root / *c.project_config;
        config_text = lossy(config);
        std::error_code ec;
        // Links are resolved before the containment test, so a configuration inside the root that
        // links to a file outside it is refused. The error-code form turns a file-system failure
        // into a refusal instead of an exception.
        auto canonical = std::filesystem::weakly_canonical(config, ec);
        config_ok = !ec && regular_file(config) && path_within(root, canonical);
    } else if (c.project_config) {
        config_text = lossy(root / *c.project_config);
    }
    if (!config_ok) return {outcome("INCOMPATIBLE", "PROJECT_CONFIG", "", "UNKNOWN", config_text), {}};

    std::optional<std::filesystem::path> compiler;
    std::string state;
    const std::filesystem::path tsc_rel = "node_modules/typescript/bin/tsc";
    // The root's own compiler wins even over one nearer to the file, and it is the only one marked
    // REPOSITORY_NATIVE.
    if (regular_file(root / tsc_rel)) {
        compiler = root / tsc_rel;
        state = "REPOSITORY_NATIVE";
    }
    for (auto dir = file.parent_path(); !compiler && path_within(root, dir); dir = dir.parent_path()) {
        if (regular_file(dir / tsc_rel)) {
            compiler = dir / tsc_rel;
            state = "WORKSPACE_DECLARED";
        }
        if (dir == root) break;
    }
    if (!compiler) {
        auto v = env_text("VANDR_TYPESCRIPT_COMPILER");
        // An unset, empty, relative or non-file value is passed over without an outcome of its
        // own, and the search goes on to PATH.
        if (v && !v->empty() && (*v)[0] == '/' && regular_file(*v)) {
            compiler = *v;
            state = "SYSTEM_AVAILABLE";
        }
    }
    if (!compiler) {
        if (auto p = find_on_path("tsc")) {
            compiler = *p;
            state = "SYSTEM_AVAILABLE";
        }
    }
    if (!compiler)
        return {outcome("UNAVAILABLE", "NO_COMPATIBLE_LOCAL_COMPILER", "", "UNKNOWN", config_text), {}};

    // A script needs node to start it. The usual bin/tsc has no extension, so the ".js" test
    // misses it and the node_modules component decides; a /usr/bin/tsc from PATH meets neither
    // test and is started directly.
    bool via_node = compiler->extension() == ".js";
    for (const auto& part : *compiler) via_node = via_node || part == "node_modules";
    std::optional<std::filesystem::path> node;
    if (via_node) node = find_on_path("node");
    std::optional<std::string> version;
    if (via_node) {
        // Without node the version stays unset and the next check returns. That is what lets the
        // plan further down dereference node unconditionally.
        if (node) version = probe_tool_version(*node, {compiler->string(), "--version"});
    } else {
        version = probe_tool_version(*compiler, {"--version"});
    }
    if (!version) return {outcome("INCOMPATIBLE", state, lossy(*compiler), "UNREADABLE", config_text), {}};
    // Unlike ordinary_tool, this puts the resolved file path in place of "{file}". The
    // configuration is known by now, so only an unknown template can fail.
    auto args = expand_argument_templates(c.arguments, file.string(), config.string());
    if (!args) return {outcome("INCOMPATIBLE", state, lossy(*compiler), *version, config_text), {}};
    ToolchainResolution r;
    r.outcome = outcome(state, "LOCAL_FILESYSTEM", lossy(*compiler), *version, config_text);
    LaunchPlan plan;
    if (via_node) {
        plan.program = *node;
        plan.shown_program = "node";
        // The script has to come before the profile's arguments, because node takes options placed
        // ahead of the script as its own.
        plan.arguments.push_back(compiler->string());
    } else {
        plan.program = *compiler;
        plan.shown_program = compiler->string();
    }
    plan.arguments.insert(plan.arguments.end(), args->begin(), args->end());
    plan.working_directory = root;
    r.launch = std::move(plan);
    return r;
}

}  // namespace

std::vector<std::string> validation_environment(const std::vector<std::string>& set) {
    // The person's own environment (their PATH, virtualenv, NODE_PATH...),
    // with two switches that keep cargo and go offline while they validate,
    // and what the caller sets; each given name replaces the inherited one.
    std::vector<std::string> added = {"CARGO_NET_OFFLINE=true", "GOPROXY=off"};
    added.insert(added.end(), set.begin(), set.end());
    // An entry without "=" counts as a name in full. Names are compared whole, so setting GOPROXY
    // drops an inherited "GOPROXY=direct" but keeps "GOPROXY_X=1".
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (auto& entry : platform::process::inherited_environment()) {
        const bool replaced = std::any_of(added.begin(), added.end(),
                                          [&](const std::string& a) { return name_of(a) == name_of(entry); });
        if (!replaced) env.push_back(std::move(entry));
    }
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

// Only a whole argument can be a template: "{file}" is replaced, while "--in={file}" is refused
// because it holds a brace. Each argument stays one argument, so spaces in a path never split it.
Outcome<std::vector<std::string>> expand_argument_templates(const std::vector<std::string>& arguments,
                                                            std::string_view file,
                                                            const std::optional<std::string>& project_config) {
    std::vector<std::string> out;
    for (const auto& a : arguments) {
        if (a.find('{') == std::string::npos) out.push_back(a);
        else if (a == "{file}") out.emplace_back(file);
        else if (a == "{project_config}") {
            if (!project_config) return fail("VALIDATION_PROJECT_CONFIG_MISSING");
            out.push_back(*project_config);
        } else return fail("VALIDATION_ARGUMENT_TEMPLATE_INVALID");
    }
    return out;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    auto path = env_text("PATH");
    if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view rest = *path;
    for (;;) {
        // With no colon left, the position is npos and the entry is the whole rest. For
        // "/usr/bin:bin::/opt/bin" only the first and last entries are tried, in that order.
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        // Only absolute search-path entries: a relative one would follow the working directory.
        if (!entry.empty() && entry[0] == '/') {
            std::filesystem::path candidate = std::filesystem::path(std::string(entry)) / std::string(name);
            if (regular_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<std::string> pinned_rust_toolchain(const std::filesystem::path& cargo) {
    // The inherited value already reaches the tool through validation_environment, so there is
    // nothing to add.
    if (auto set = env_text("RUSTUP_TOOLCHAIN"); set && !set->empty()) return std::string();
    const auto rustup = cargo.parent_path() / "rustup";
    if (!regular_file(rustup)) return std::string();
    // Asked outside any workspace: the default is rustup's own setting.
    platform::process::RunRequest req;
    req.program = rustup;
    req.args = {"default"};
    req.working_directory = "/";
    req.environment = validation_environment();
    req.timeout = std::chrono::seconds(20);
    req.max_stdout = req.max_stderr = 64 << 10;
    auto r = platform::process::run(req);
    if (!r || !r->succeeded() || !is_utf8(r->out)) return std::nullopt;
    std::string_view line = trim_unicode(r->out);
    // The name ends at the first space or line feed: "stable-x86_64-unknown-linux-gnu (default)"
    // gives the part before the space. With neither present, the whole line is the name.
    std::string_view name = line.substr(0, std::min(line.find(' '), line.find('\n')));
    if (name.empty() || !plain_component(name)) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> probe_tool_version(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const std::vector<std::string>& pinned_environment) {
    platform::process::RunRequest req;
    req.program = program;
    req.args = args;
    req.environment = validation_environment(pinned_environment);
    req.timeout = std::chrono::seconds(20);
    req.max_stdout = req.max_stderr = 64 << 10;
    auto r = platform::process::run(req);
    if (!r || !r->succeeded()) return std::nullopt;
    // Standard error is read only when standard output is empty, for tools that print their
    // version there.
    std::string text = bounded_output_text(r->out.empty() ? r->err : r->out);
    if (text.empty()) return std::nullopt;
    auto nl = text.find('\n');
    // Only the first line counts. If it is blank, the result is an empty string, not nothing, so
    // the caller still takes the probe as answered.
    std::string_view first = std::string_view(text).substr(0, nl);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    return std::string(trim_unicode(first));
}

// TYPESCRIPT_COMPILER is a marker for a search of its own, not a program name to look up on PATH.
ToolchainResolution resolve_validation_toolchain(const CommandProfile& command, const ValidationInput& input,
                                                 const std::filesystem::path& file,
                                                 const std::filesystem::path& workspace_root) {
    if (command.executable == "TYPESCRIPT_COMPILER") return typescript_compiler(command, file, workspace_root);
    return ordinary_tool(command, input, file, workspace_root);
}

}  // namespace code_assistant
