// Discovery only looks: no found program is started, no credential read, and
// the only children are `curl` against the loopback endpoint and `gcloud`
// listing its configurations.
#include "ai_settings_runtime/portable_discovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "ai_settings_runtime/detection.hpp"
#include "ai_settings_runtime/portable_store.hpp"
#include "ai_settings_runtime/runtime_truth.hpp"
#include "ai_settings_runtime/store.hpp"
#include "headless/domain/text_checks.hpp"
#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "platform/process/runner.hpp"
#include "portable_runtime/discovery.hpp"
#include "portable_runtime/registry.hpp"
#include "error/fail.hpp"

namespace ai_settings_runtime {

namespace fs = std::filesystem;
namespace pr = portable_runtime;

namespace {

using error::fail;
// Finds what the machine offers for one registered runtime and saves the finding.
// portable_runtime_discover picks a discoverer by runtime id; the discoverer gathers observations
// from the file system or from run_read_only_probe, and resolve_portable_discovery turns them into
// a result, to which the discoverer adds its diagnostics. The result is then put in the store
// under the folder hold, and afterwards in the runtime truth where the runtime has an entry there.
// A tool that is missing or fails gives a result with diagnostics, while a successful probe with
// unusable metadata fails the command.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && json::utf8::valid(v) ? std::string(v) : std::string();
}

// Splits PATH at its colons and drops empty entries, which a shell would read as the working
// folder. "/a::/b" gives "/a", then meets a colon at position 0 and adds nothing, then gives "/b"
// and stops because no colon is left.
std::vector<fs::path> path_directories() {
    std::vector<fs::path> dirs;
    const char* path = std::getenv("PATH");
    if (!path) return dirs;
    std::string_view rest(path);
    for (;;) {
        const std::size_t colon = rest.find(':');
        if (colon != 0 && !rest.empty()) dirs.emplace_back(std::string(rest.substr(0, colon)));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return dirs;
}

// stat follows symbolic links, so a link to a program counts. One execute bit for owner, group or
// others is enough; whether this user may run the file is not asked.
bool executable_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

bool directory(const fs::path& p) {
    std::error_code ec;
    // With the error code passed in, a path that is missing or cannot be read answers false
    // instead of throwing.
    return fs::is_directory(p, ec);
}

// A bare name is looked for on the search path's absolute entries only, as
// every program we start is: a relative one would start whatever program the
// working folder holds.
std::optional<fs::path> locate(const std::string& program) {
    // A name with a slash is taken as a path and checked as it stands, with no search along PATH.
    if (program.find('/') != std::string::npos) return executable_file(program) ? std::optional<fs::path>(program) : std::nullopt;
    return platform::process::find_program_on_path(program);
}

std::string trimmed(std::string_view s) { return std::string(headless::domain::trim_unicode_whitespace(s)); }

void sort_unique(std::vector<std::string>& v) {
    std::sort(v.begin(), v.end());
    // std::unique drops only neighbouring equals, so the sort must come first.
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// What to look for: bundles are directory names sought under the application roots, executables
// are file names sought along PATH, and the label goes into the observation of whatever is found.
struct ApplicationRow {
    std::string label;
    std::vector<std::string> bundles;
    std::vector<std::string> executables;
};

// Collects paths in a fixed order: the person's choice, then bundles under the roots, then
// executables along PATH. Nothing found is no error here; the resolver is then given an empty
// list.
std::expected<pr::EnvironmentDiscoveryResult, std::string> discover_desktop_application(
    const pr::RuntimeDefinition& definition, const ApplicationRow& row,
    const std::optional<std::string>& user_selected, const std::vector<fs::path>& roots, const std::string& now) {
    std::vector<fs::path> found;
    std::vector<std::string> diagnostics;
    auto accept = [&](const fs::path& p) {
        // Paths are compared as written, so a choice that the search meets again under the same
        // spelling is kept once, while two links to one program stay two entries.
        if (std::find(found.begin(), found.end(), p) == found.end()) found.push_back(p);
    };
    if (user_selected) {
        const std::string chosen = trimmed(*user_selected);
        if (!chosen.empty()) {
            // A choice that does not exist adds a diagnostic and the search goes on, so other
            // installations are still reported.
            if (directory(chosen) || executable_file(chosen)) accept(chosen);
            else diagnostics.push_back("USER_SELECTED_INSTALLATION_NOT_FOUND");
        }
    }
    for (const auto& root : roots)
        for (const auto& bundle : row.bundles)
            if (directory(root / bundle)) accept(root / bundle);
    for (const auto& dir : path_directories())
        for (const auto& name : row.executables)
            if (executable_file(dir / name)) accept(dir / name);
    std::vector<pr::PortableCandidateObservation> observations;
    // Observations are made after the whole search because each is told whether there was more
    // than one find: one bundle and one executable give two observations, both marked so.
    for (const auto& p : found) observations.push_back(observe_portable_installation(row.label, p, found.size() > 1));
    auto result = pr::resolve_portable_discovery(definition, portable_environment_fingerprint(), std::move(observations),
                                                 now, false, false);
    if (!result) return result;
    result->diagnostics.insert(result->diagnostics.end(), diagnostics.begin(), diagnostics.end());
    sort_unique(result->diagnostics);
    return result;
}

// Follows the keys down nested objects and returns the trimmed text at the end. A missing key, a
// value that is not a string and a blank string all give nullopt, so callers treat the three
// alike.
std::optional<std::string> text_member(const json::Value& v, std::initializer_list<const char*> path) {
    const json::Value* at = &v;
    for (const char* key : path) {
        at = at->get(key);
        if (!at) return std::nullopt;
    }
    if (!at->is_string()) return std::nullopt;
    std::string t = trimmed(at->as_string());
    return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

std::expected<pr::EnvironmentDiscoveryResult, std::string> discover_gcloud_configurations(
    const pr::RuntimeDefinition& definition, const std::string& now) {
    const auto probe = run_read_only_probe(
        "gcloud", {"config", "configurations", "list",
                   "--format=json(name,is_active,properties.core.account,properties.core.project)"});
    std::vector<pr::PortableCandidateObservation> observations;
    // A probe that failed leaves the list empty and goes on to the resolver, with the cause added
    // as a diagnostic below. Only a probe that succeeded can fail the command, when its output is
    // not a JSON array.
    if (probe.succeeded) {
        auto listing = json::parse(probe.stdout_text);
        if (!listing || !listing->is_array()) return fail("PORTABLE_VERTEX_CONFIGURATION_OUTPUT_INVALID");
        for (const auto& entry : listing->as_array()) {
            const std::string name = text_member(entry, {"name"}).value_or("unnamed-configuration");
            // The nested member is tried first and the flat one second, so a listing in either
            // shape is read.
            auto account = text_member(entry, {"properties", "core", "account"});
            if (!account) account = text_member(entry, {"account"});
            auto project = text_member(entry, {"properties", "core", "project"});
            if (!project) project = text_member(entry, {"project"});
            // A configuration with neither account nor project gives nothing to select and is left
            // out.
            if (!account && !project) continue;
            pr::PortableCandidateObservation o;
            o.candidate_identity = "GCP configuration: " + name;
            o.installation_or_account_reference = "gcloud-config://" + name;
            // The account goes into the candidate only as a digest; without one, the
            // configuration's name is hashed in its place.
            o.identity_reference = "identity-ref://sha256:" + headless::util::sha256_hex(account.value_or(name));
            if (project) o.project_reference = "project-ref://" + *project;
            o.credential_reference_candidates.push_back(
                {"credential-ref://gcloud-config:" + headless::util::sha256_hex(name), "EXISTING_USER_CONTEXT", false});
            o.capability_observations = {"GENERATE_TEXT"};
            // This holds even when account and project are both present, since billing, API and
            // IAM readiness are not checked here and location and model are still to be chosen.
            o.availability_state = "PREREQUISITE_MISSING";
            o.prerequisite_observations = {{"GCLOUD_CONFIGURATION", "READY"},
                                           {"ACCOUNT_REFERENCE", account ? "READY" : "MISSING"},
                                           {"PROJECT_REFERENCE", project ? "READY" : "MISSING"},
                                           {"BILLING_READINESS", "NOT_CHECKED"},
                                           {"VERTEX_API_READINESS", "NOT_CHECKED"},
                                           {"IAM_READINESS", "NOT_CHECKED"},
                                           {"LOCATION_SELECTION", "USER_SELECTION_REQUIRED"},
                                           {"MODEL_SELECTION", "USER_SELECTION_REQUIRED"}};
            if (!account || !project) o.diagnostics = {"ACCOUNT_OR_PROJECT_SELECTION_REQUIRED"};
            else o.diagnostics = {"BILLING_API_IAM_READINESS_NOT_CHECKED", "REGION_AND_MODEL_SELECTION_REQUIRED"};
            observations.push_back(std::move(o));
        }
    }
    auto result = pr::resolve_portable_discovery(definition, portable_environment_fingerprint(), std::move(observations),
                                                 now, probe.timed_out, false);
    if (!result) return result;
    // A missing gcloud shows up twice, as EXECUTABLE_NOT_FOUND from the probe and as
    // GCLOUD_NOT_INSTALLED.
    if (probe.error_code) result->diagnostics.push_back(*probe.error_code);
    if (!probe.available) result->diagnostics.push_back("GCLOUD_NOT_INSTALLED");
    sort_unique(result->diagnostics);
    return result;
}

// The path is joined straight to the endpoint, so it must begin with a slash. --fail turns an HTTP
// error status into a non-zero exit, which the probe reports as an error. curl's limit of 3
// seconds ends before the runner's 4, so a slow server normally shows as
// READ_ONLY_PROBE_EXITED_WITH_ERROR and not as a time-out.
ReadOnlyProbeResult curl_probe(const PortableDiscoverySetting& setting, const std::string& path) {
    return run_read_only_probe(setting.curl,
                               {"--fail", "--silent", "--show-error", "--max-time", "3", setting.local_endpoint + path});
}

std::expected<pr::EnvironmentDiscoveryResult, std::string> discover_local_rest_runtime(
    const pr::RuntimeDefinition& definition, const PortableDiscoverySetting& setting, const std::string& now) {
    const auto version_probe = curl_probe(setting, "/api/version");
    // Runs even if the version probe failed, so the diagnostics can tell about both requests.
    const auto tags_probe = curl_probe(setting, "/api/tags");
    std::vector<pr::PortableCandidateObservation> observations;
    // A candidate needs both answers. If one request fails there is no candidate, but the command
    // still returns a result with diagnostics.
    if (version_probe.succeeded && tags_probe.succeeded) {
        auto version_doc = json::parse(version_probe.stdout_text);
        if (!version_doc) return fail("PORTABLE_LOCAL_RUNTIME_VERSION_METADATA_INVALID");
        const auto version = text_member(*version_doc, {"version"});
        if (!version) return fail("PORTABLE_LOCAL_RUNTIME_VERSION_METADATA_MISSING");
        auto tags = json::parse(tags_probe.stdout_text);
        if (!tags) return fail("PORTABLE_LOCAL_RUNTIME_CATALOG_METADATA_INVALID");
        const json::Value* models = tags->get("models");
        if (!models || !models->is_array()) return fail("PORTABLE_LOCAL_RUNTIME_CATALOG_METADATA_MISSING");
        std::vector<std::string> references;
        // Entries that yield no reference are passed over. If that leaves none, the check below
        // fails the command, as it does for an empty catalog.
        for (const auto& entry : models->as_array())
            if (auto r = catalog_model_reference(entry)) references.push_back(std::move(*r));
        sort_unique(references);
        if (references.empty()) return fail("PORTABLE_LOCAL_RUNTIME_MODEL_CATALOG_EMPTY");
        pr::PortableCandidateObservation o;
        const std::string endpoint_ref = "endpoint-ref://loopback/ollama-api";
        o.candidate_identity = "Local REST runtime " + *version;
        o.installation_or_account_reference = endpoint_ref;
        // The digest joins the fixed reference text with the version, so an upgraded runtime gets
        // a new identity reference, while a different local_endpoint in the setting does not
        // change it.
        o.identity_reference = "identity-ref://sha256:" + headless::util::sha256_hex(endpoint_ref + ":" + *version);
        o.model_candidates = std::move(references);
        o.capability_observations = {"GENERATE_TEXT"};
        o.availability_state = "READY";
        o.prerequisite_observations = {{"LOOPBACK_ENDPOINT", "READY"},
                                       {"PROTOCOL_METADATA", "READY"},
                                       {"MODEL_CATALOG", "READY"},
                                       {"AUTHENTICATION", "NOT_APPLICABLE"}};
        o.diagnostics = {"READ_ONLY_METADATA_PROBE"};
        if (models->as_array().size() >= 2) o.ambiguity_axes = {"MODEL"};
        observations.push_back(std::move(o));
    }
    auto result = pr::resolve_portable_discovery(definition, portable_environment_fingerprint(), std::move(observations),
                                                 now, version_probe.timed_out || tags_probe.timed_out, false);
    if (!result) return result;
    // The prefix tells which request failed: if the catalog alone times out, the entry reads
    // CATALOG_METADATA_READ_ONLY_PROBE_TIMED_OUT.
    if (version_probe.error_code) result->diagnostics.push_back("VERSION_METADATA_" + *version_probe.error_code);
    if (tags_probe.error_code) result->diagnostics.push_back("CATALOG_METADATA_" + *tags_probe.error_code);
    if (!version_probe.available || !tags_probe.available)
        result->diagnostics.push_back("LOCAL_RUNTIME_METADATA_TRANSPORT_UNAVAILABLE");
    sort_unique(result->diagnostics);
    return result;
}

}  // namespace

// Runs one program to its end and reports in flags how far it got. Each early return sets
// error_code, and succeeded is set on the last path alone, so a result has either succeeded or an
// error code.
ReadOnlyProbeResult run_read_only_probe(const std::string& program, const std::vector<std::string>& args) {
    ReadOnlyProbeResult out;
    const auto located = locate(program);
    if (!located) {
        out.error_code = "EXECUTABLE_NOT_FOUND";
        return out;
    }
    // Means that the program was found. It stays true if the start, the time limit or the exit
    // code then fails the probe, which is how callers tell a missing tool from a failing one.
    out.available = true;
    platform::process::RunRequest request;
    request.program = *located;
    request.args = args;
    // The person's own environment, as their shell would give it; standard
    // error is dropped unread. Only the output kept has a bound: past it the
    // child is ended and the output counts as not collected.
    request.environment = platform::process::inherited_environment();
    request.discard_stderr = true;
    request.timeout = std::chrono::seconds(4);
    request.max_stdout = MAX_PROBE_OUTPUT_BYTES;
    auto ran = platform::process::run(request);
    if (!ran) {
        out.error_code = "READ_ONLY_PROBE_START_FAILED";
        return out;
    }
    // The time and size limits are looked at before the exit code, so a child ended for one of
    // them is reported with that cause and its partial output is not kept.
    if (ran->timed_out) {
        out.timed_out = true;
        out.error_code = "READ_ONLY_PROBE_TIMED_OUT";
        return out;
    }
    if (ran->output_exceeded) {
        out.error_code = "READ_ONLY_PROBE_OUTPUT_FAILED";
        return out;
    }
    // Set before the exit code is checked, so a child that ran to its end with an error still
    // hands over its output.
    out.stdout_text = lossy_utf8(ran->out);
    if (ran->exit_code != 0) {
        out.error_code = "READ_ONLY_PROBE_EXITED_WITH_ERROR";
        return out;
    }
    out.succeeded = true;
    return out;
}

// Stands for the home folder and search path that a discovery was made under, so a change to PATH
// gives another fingerprint. Both are hashed before they are joined, which keeps the colons inside
// PATH apart from the separators.
std::string portable_environment_fingerprint() {
    // The platform words of this build, not of a peer.
    return headless::util::sha256_hex("linux:x86_64:" + headless::util::sha256_hex(env_text("HOME")) + ":" +
                                      headless::util::sha256_hex(env_text("PATH")));
}

// Checks the registry, discovers, stores the result and then updates the truth. Each step returns
// on failure, so a failed discovery leaves the store untouched.
std::expected<ai_settings::PortableRuntimeDiscoveryResult, std::string> portable_runtime_discover(
    const fs::path& app_data_dir, const ai_settings::PortableRuntimeDiscoveryRequest& request,
    const PortableDiscoverySetting& setting) {
    auto registry = pr::load_portable_runtime_registry();
    if (!registry) return std::unexpected(registry.error());
    // Points into the registry, which therefore has to stay alive and unchanged until the
    // discoverer has used it.
    const pr::RuntimeDefinition* definition = nullptr;
    for (const auto& d : registry->runtime_definitions)
        if (d.runtime_definition_id == request.runtime_definition_id) definition = &d;
    if (!definition) return fail("PORTABLE_RUNTIME_DEFINITION_NOT_REGISTERED");
    const bool adapter = std::any_of(registry->adapters.begin(), registry->adapters.end(),
                                     [&](const auto& a) { return a.adapter_id == definition->adapter_id; });
    if (!adapter) return fail("PORTABLE_RUNTIME_ADAPTER_NOT_REGISTERED");
    const std::string now = epoch_millis_text();
    // The standard folders are used only when the setting names none; roots given there replace
    // them and are not added to them.
    std::vector<fs::path> roots = setting.application_roots;
    if (roots.empty()) {
        roots.emplace_back("/Applications");
        if (std::getenv("HOME")) roots.push_back(fs::path(std::getenv("HOME")) / "Applications");
    }
    // Starts out as the failure, so a runtime that is registered but has no branch below answers
    // with this code.
    std::expected<pr::EnvironmentDiscoveryResult, std::string> discovery = fail("PORTABLE_RUNTIME_DISCOVERY_ADAPTER_UNAVAILABLE");
    const std::string& id = request.runtime_definition_id;
    if (id == "chatgpt")
        discovery = discover_desktop_application(*definition, {"ChatGPT", {"ChatGPT.app"}, {}},
                                                 request.user_selected_installation, roots, now);
    else if (id == "antigravity")
        discovery = discover_desktop_application(
            *definition, {"Antigravity", {"Antigravity.app", "Antigravity IDE.app"}, {"antigravity", "antigravity-cli"}},
            request.user_selected_installation, roots, now);
    else if (id == "vertex-ai")
        discovery = discover_gcloud_configurations(*definition, now);
    else if (id == "ollama.local")
        discovery = discover_local_rest_runtime(*definition, setting, now);
    if (!discovery) return std::unexpected(discovery.error());

    // The probes are over before the folder is held, so a slow program or server does not lengthen
    // the hold. The block ends it before the truth is updated.
    const fs::path path = portable_runtime_store_path(app_data_dir);
    {
        // Read and written under one hold: a Bind or Scan another program
        // on the same home made meanwhile is kept.
        const auto held = hold_store_folder(path.parent_path());
        auto loaded = load_or_create_portable_runtime_store(path, *registry);
        if (!loaded) return std::unexpected(loaded.error());
        if (auto w = upsert_portable_discovery(path, std::move(loaded->first), *discovery); !w)
            return std::unexpected(w.error());
    }
    // The discovery is on disk now; a truth that could not take it still
    // fails the command. The truth maps three portable runtimes; a "chatgpt"
    // discovery has no truth runtime to update and is not refused for it.
    if (truth_runtime_id_for_portable_runtime(discovery->runtime_definition_id))
        if (auto truth = record_portable_discovery_truth(app_data_dir, *discovery); !truth)
            return std::unexpected(truth.error());
    ai_settings::PortableRuntimeDiscoveryResult result;
    // Moved out last, because the store and the truth both read the discovery above.
    result.discovery = std::move(*discovery);
    result.persistence_path = path_display_text(path);
    return result;
}

}  // namespace ai_settings_runtime
