/*
 * Exercises the portable runtime store and the discovery of runtimes in temporary folders, with a
 * loopback server, shell scripts and empty application folders standing in for the real things.
 * The store tests rewrite one file between loads and check both the state reported and the bytes
 * left behind. The discovery tests set up an environment, run one discovery and read its
 * candidates and diagnostics. A probe that cannot start or fails gives diagnostics in a successful
 * result, whereas an unregistered runtime or configuration output of the wrong shape is an error.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai_settings_runtime/portable_discovery.hpp"
#include "ai_settings_runtime/portable_store.hpp"
#include "ai_settings_runtime/runtime_truth.hpp"
#include "child_process.hpp"
#include "headless/util/util.hpp"
#include "runtime_discovery/loopback_server.hpp"
#include "store_test_support.hpp"
#include "scoped_env.hpp"

namespace {

namespace rt = ai_settings_runtime;
namespace fs = std::filesystem;
using store_test::slurp;
using store_test::spit;
using store_test::TempDir;

// One store file passes through all the steps in turn, so their order matters: each starts from
// what the step before left on disk.
TEST(PortableStore, CreatedRestoredMigratedAndRefused) {
    TempDir tmp;
    auto first = rt::portable_runtime_load(tmp.path());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->persistence_state, "CREATED");
    std::vector<std::string> ids;
    for (const auto& d : first->store.runtime_definitions) ids.push_back(d.runtime_definition_id);
    // The vector is compared as a whole, which pins the order of the definitions as well as their
    // ids.
    EXPECT_EQ(ids, (std::vector<std::string>{"antigravity", "chatgpt", "ollama.local", "vertex-ai"}));
    const fs::path store = rt::portable_runtime_store_path(tmp.path());
    const std::string bytes = slurp(store);
    EXPECT_EQ(bytes.back(), '\n');
    // What a crashed write of the store left beside it goes when the store
    // is next opened; the store itself stays as it was.
    const fs::path leftover =
        store.parent_path() / (".portable-runtime-store.json.tmp-" + std::to_string(test_support::ended_process_id()) + "-2");
    // The process id in the name belongs to a process that has ended, so no running writer can
    // still own this file.
    spit(leftover, bytes.substr(0, 10));
    auto again = rt::portable_runtime_load(tmp.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->persistence_state, "RESTORED");
    EXPECT_EQ(slurp(store), bytes);
    EXPECT_FALSE(fs::exists(leftover));

    std::string older = bytes;
    // Swaps the first "2.0.0" for "1.0.0"; the 7 characters are the five of the version and its
    // two quotes. The rest of the document stays in its present form.
    older.replace(older.find("\"2.0.0\""), 7, "\"1.0.0\"");
    spit(store, older);
    auto migrated = rt::portable_runtime_load(tmp.path());
    ASSERT_TRUE(migrated) << migrated.error();
    EXPECT_EQ(migrated->persistence_state, "MIGRATED");
    // The migration has to reach the file, not just the loaded copy.
    EXPECT_NE(slurp(store).find("\"2.0.0\""), std::string::npos);

    spit(store, "{not json");
    EXPECT_EQ(rt::portable_runtime_load(tmp.path()).error(), "PORTABLE_RUNTIME_STORE_INVALID");
    // A store that cannot be parsed is refused and left as it is, so its contents are not lost to
    // a fresh one.
    EXPECT_EQ(slurp(store), "{not json");
    fs::remove(store);
    // A directory in the store's place holds no store: the load starts
    // afresh, and the write that makes it permanent fails at the rename.
    fs::create_directory(store);
    EXPECT_EQ(rt::portable_runtime_load(tmp.path()).error(), "PORTABLE_RUNTIME_STORE_ATOMIC_REPLACE_FAILED: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(store));
}

// The first event is given with occurred_at ahead of event_type and must come out the other way
// round. The second append goes after the first line and leaves it in place.
TEST(PortableStore, MutationEventsAreLinesWithSortedMembers) {
    TempDir tmp;
    const fs::path log = rt::portable_runtime_mutation_log_path(tmp.path());
    ASSERT_TRUE(rt::append_portable_runtime_mutation(log, *json::parse(R"({"occurred_at":"1","event_type":"A"})")));
    ASSERT_TRUE(rt::append_portable_runtime_mutation(log, *json::parse(R"({"event_type":"B"})")));
    EXPECT_EQ(slurp(log), "{\"event_type\":\"A\",\"occurred_at\":\"1\"}\n{\"event_type\":\"B\"}\n");
}

// Writes an executable shell script; without the mode bits the probe could not start it. Calling
// it again for the same path swaps the body.
void script(const fs::path& p, const std::string& body) {
    spit(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
}

TEST(PortableDiscovery, LocalRestRuntimeThroughCurl) {
    // The handler sees the head of the request, so a match at position 0 means that the method and
    // path open it. A path not listed here gets a 404.
    loopback::Server server([](const std::string& head) {
        if (head.find("GET /api/version") == 0) return loopback::Answer{loopback::http_response("HTTP/1.1 200 OK", R"({"version":" 0.5.1 "})")};
        if (head.find("GET /api/tags") == 0)
            return loopback::Answer{loopback::http_response(
                "HTTP/1.1 200 OK", R"({"models":[{"name":"qwen"},{"name":" ","model":"llama3"},{"name":"qwen "}]})")};
        return loopback::Answer{loopback::http_response("HTTP/1.1 404 Not Found", "{}")};
    });
    TempDir tmp;
    rt::PortableDiscoverySetting setting;
    setting.local_endpoint = "http://127.0.0.1:" + std::to_string(server.port());
    auto r = rt::portable_runtime_discover(tmp.path(), {"ollama.local", std::nullopt}, setting);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->discovery.candidates.size(), 1u);
    const auto& c = r->discovery.candidates[0];
    // The server sent " 0.5.1 ", so the blanks around the version have to be trimmed.
    EXPECT_EQ(c.candidate_identity, "Local REST runtime 0.5.1");
    // Three catalogue entries give two models: the one with a blank name falls back to its model
    // member, "qwen " is trimmed and merges with "qwen", and the outcome is sorted.
    EXPECT_EQ(c.model_candidates, (std::vector<std::string>{"model-ref://llama3", "model-ref://qwen"}));
    // More than one model leaves a choice to the person, which the candidate reports as an
    // ambiguity.
    EXPECT_EQ(c.ambiguity_axes, std::vector<std::string>{"MODEL"});
    EXPECT_FALSE(r->provider_calls_performed || r->credentials_accessed || r->environment_mutations_performed);
    // Discovery also stores what it found, under the same id that it returned, and updates the
    // runtime truth.
    auto stored = rt::portable_runtime_load(tmp.path());
    ASSERT_EQ(stored->store.discoveries.size(), 1u);
    EXPECT_EQ(stored->store.discoveries[0].discovery_id, r->discovery.discovery_id);
    EXPECT_EQ(rt::load_runtime_truth(tmp.path())->snapshot.runtime("local_offline_runtime")->discovery_state,
              "DISCOVERED");

    // No program at the curl path: no candidate, and the diagnostics say why.
    setting.curl = (tmp.path() / "no-curl").string();
    auto none = rt::portable_runtime_discover(tmp.path(), {"ollama.local", std::nullopt}, setting);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->discovery.candidates.empty());
    // The version probe and the catalogue probe each report their own missing program, next to one
    // code for the transport as a whole. Each code is looked up separately, so their order is left
    // open.
    for (const char* d : {"CATALOG_METADATA_EXECUTABLE_NOT_FOUND", "LOCAL_RUNTIME_METADATA_TRANSPORT_UNAVAILABLE",
                          "VERSION_METADATA_EXECUTABLE_NOT_FOUND"})
        EXPECT_NE(std::find(none->discovery.diagnostics.begin(), none->discovery.diagnostics.end(), d),
                  none->discovery.diagnostics.end())
            << d;
    EXPECT_EQ(rt::portable_runtime_load(tmp.path())->store.discoveries.size(), 1u);
}

// Curl is run with --fail, so the 500 for the catalogue makes that probe exit with an error. A
// version alone does not make a candidate.
TEST(PortableDiscovery, LocalRuntimeAnsweringOnlyItsVersion) {
    loopback::Server server([](const std::string& head) {
        if (head.find("GET /api/version") == 0) return loopback::Answer{loopback::http_response("HTTP/1.1 200 OK", R"({"version":"1"})")};
        return loopback::Answer{loopback::http_response("HTTP/1.1 500 Internal Server Error", "{}")};
    });
    TempDir tmp;
    rt::PortableDiscoverySetting setting;
    setting.local_endpoint = "http://127.0.0.1:" + std::to_string(server.port());
    auto r = rt::portable_runtime_discover(tmp.path(), {"ollama.local", std::nullopt}, setting);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->discovery.candidates.empty());
    EXPECT_NE(std::find(r->discovery.diagnostics.begin(), r->discovery.diagnostics.end(),
                        "CATALOG_METADATA_READ_ONLY_PROBE_EXITED_WITH_ERROR"),
              r->discovery.diagnostics.end());
}

TEST(PortableDiscovery, GcloudConfigurationsFromAStandIn) {
    TempDir tmp;
    const fs::path bin = tmp.path() / "bin";
    fs::create_directories(bin);
    // Three configurations, of which two become candidates: "bare" has neither account nor project
    // and is dropped, while "proj-only" counts although its project stands at the top level and
    // not under properties.core.
    script(bin / "gcloud",
           R"(echo '[{"name":"work","is_active":true,"properties":{"core":{"account":"a@example.com","project":"p1"}}},)"
           R"({"name":"bare","properties":{"core":{}}},{"name":"proj-only","project":"p2"}]')"
           "\n");
    test_support::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    auto r = rt::portable_runtime_discover(tmp.path() / "app", {"vertex-ai", std::nullopt});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->discovery.candidates.size(), 2u);
    EXPECT_EQ(r->discovery.candidates[0].candidate_identity, "GCP configuration: work");
    EXPECT_EQ(*r->discovery.candidates[0].project_reference, "project-ref://p1");
    // This configuration has no account, so its identity reference is built from the hash of its
    // name.
    EXPECT_EQ(*r->discovery.candidates[1].identity_reference,
              "identity-ref://sha256:" + headless::util::sha256_hex("proj-only"));

    // Well-formed JSON that is not a list fails the whole discovery with an error, unlike the
    // missing program below, which only leaves diagnostics.
    script(bin / "gcloud", "echo '{\"not\":\"a list\"}'\n");
    EXPECT_EQ(rt::portable_runtime_discover(tmp.path() / "app", {"vertex-ai", std::nullopt}).error(),
              "PORTABLE_VERTEX_CONFIGURATION_OUTPUT_INVALID");
    fs::remove(bin / "gcloud");
    // The search path is cut down to the now empty folder, so that a gcloud installed on the
    // machine cannot be found in the system folders.
    test_support::ScopedEnv bare("PATH", bin.string());
    auto missing = rt::portable_runtime_discover(tmp.path() / "app", {"vertex-ai", std::nullopt});
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->discovery.diagnostics, (std::vector<std::string>{"EXECUTABLE_NOT_FOUND", "GCLOUD_NOT_INSTALLED"}));
}

// The two probe programs run as the person's own tools would: with the
// application's environment (a virtualenv, gcloud's own interpreter) and
// exactly their fixed arguments; what they write to standard error is
// dropped unread, whatever its size, and only standard output is bounded.
TEST(PortableDiscovery, ProbesRunWithTheApplicationsEnvironmentAndTheirFixedArguments) {
    TempDir tmp;
    const fs::path bin = tmp.path() / "bin", seen = tmp.path() / "seen";
    fs::create_directories(bin);
    // Each run appends one line per argument, then one line with the two environment variables,
    // and then writes 1 MiB to standard error. That is more than a pipe normally holds, so a probe
    // that piped it without reading would leave the script stuck.
    const std::string record = "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + seen.string() +
                               "'; done\nprintf 'env %s %s\\n' \"$VIRTUAL_ENV\" \"$CLOUDSDK_PYTHON\" >> '" +
                               seen.string() + "'\nhead -c 1048576 /dev/zero >&2\n";
    // The sixth argument is the address, after --fail, --silent, --show-error, --max-time and 3.
    // An address ending in "version" gets the version and any other gets the catalogue.
    script(bin / "curl", record + "case \"$6\" in *version) echo '{\"version\":\"1\"}';; *) echo '{\"models\":[{\"name\":\"m\"}]}';; esac\n");
    script(bin / "gcloud", record + "echo '[{\"name\":\"work\",\"account\":\"a\",\"project\":\"p\"}]'\n");
    // The system folders stay on the path because the scripts need head.
    test_support::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    test_support::ScopedEnv venv("VIRTUAL_ENV", "/home/person/venv");
    test_support::ScopedEnv python("CLOUDSDK_PYTHON", "/opt/gcloud-python");
    rt::PortableDiscoverySetting setting;
    setting.curl = (bin / "curl").string();
    setting.local_endpoint = "http://127.0.0.1:9";
    struct Case {
        const char* runtime;
        std::vector<std::string> seen;
    };
    const std::string env = "env /home/person/venv /opt/gcloud-python";
    // The local runtime takes two curl runs, version before catalogue, so its list holds both
    // argument sets, each closed by the environment line. The gcloud runtime takes a single run.
    const Case cases[] = {
        {"ollama.local",
         {"--fail", "--silent", "--show-error", "--max-time", "3", "http://127.0.0.1:9/api/version", env, "--fail",
          "--silent", "--show-error", "--max-time", "3", "http://127.0.0.1:9/api/tags", env}},
        {"vertex-ai",
         {"config", "configurations", "list", "--format=json(name,is_active,properties.core.account,properties.core.project)",
          env}},
    };
    for (const auto& c : cases) {
        // The scripts append, so the record of the case before has to go first. Removing a file
        // that does not exist yet is no error.
        fs::remove(seen);
        auto r = rt::portable_runtime_discover(tmp.path() / "app", {c.runtime, std::nullopt}, setting);
        ASSERT_TRUE(r) << c.runtime << ": " << r.error();
        EXPECT_EQ(r->discovery.candidates.size(), 1u) << c.runtime;
        // Comparing the full list also catches an extra argument or an extra run.
        EXPECT_EQ(store_test::lines_of(slurp(seen)), c.seen) << c.runtime;
    }

    // A relative search-path entry is never searched: the working folder's
    // own gcloud is not started.
    {
        const fs::path work = tmp.path() / "work";
        fs::create_directories(work);
        // The script's only effect is to leave a file behind, so the absence of that file shows
        // that it never ran.
        script(work / "gcloud", "touch '" + (tmp.path() / "planted-ran").string() + "'\n");
        fs::create_directories(tmp.path() / "empty");
        // With the working folder set to work, "." would lead to the script, and the other entry
        // is an empty folder. The right answer is therefore that nothing was found.
        test_support::ScopedEnv relative("PATH", ".:" + (tmp.path() / "empty").string());
        const fs::path was = fs::current_path();
        fs::current_path(work);
        auto planted = rt::portable_runtime_discover(tmp.path() / "app", {"vertex-ai", std::nullopt}, setting);
        // The working folder belongs to the whole process, so it is put back before the ASSERT,
        // which would otherwise leave the test early and keep it changed.
        fs::current_path(was);
        ASSERT_TRUE(planted) << planted.error();
        EXPECT_FALSE(fs::exists(tmp.path() / "planted-ran"));
        EXPECT_EQ(planted->discovery.diagnostics, (std::vector<std::string>{"EXECUTABLE_NOT_FOUND", "GCLOUD_NOT_INSTALLED"}));
    }

    // Output past the bound is not collected: the probe fails as output.
    script(bin / "gcloud", "head -c " + std::to_string(rt::MAX_PROBE_OUTPUT_BYTES + 1) + " /dev/zero\n");
    // The script writes one byte more than MAX_PROBE_OUTPUT_BYTES. The block above has ended, so
    // the search path with bin in front applies again.
    auto flooded = rt::portable_runtime_discover(tmp.path() / "app", {"vertex-ai", std::nullopt}, setting);
    ASSERT_TRUE(flooded) << flooded.error();
    EXPECT_TRUE(flooded->discovery.candidates.empty());
    EXPECT_EQ(flooded->discovery.diagnostics, std::vector<std::string>{"READ_ONLY_PROBE_OUTPUT_FAILED"});
}

TEST(PortableDiscovery, DesktopApplicationsOnceEach) {
    TempDir tmp;
    const fs::path system = tmp.path() / "Applications", user = tmp.path() / "home" / "Applications";
    fs::create_directories(system / "ChatGPT.app");
    fs::create_directories(user / "ChatGPT.app");
    spit(tmp.path() / "plain", "x");
    rt::PortableDiscoverySetting setting;
    setting.application_roots = {system, user};
    // The chosen path is the same application that the first root already yields, so it is listed
    // once: two candidates, not three.
    auto r = rt::portable_runtime_discover(tmp.path() / "app", {"chatgpt", (system / "ChatGPT.app").string()}, setting);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->discovery.candidates.size(), 2u);
    // Two installations are open to choice, and each candidate says so, not just the second.
    for (const auto& c : r->discovery.candidates) EXPECT_EQ(c.ambiguity_axes, std::vector<std::string>{"INSTALLATION"});
    // The chosen path is a regular file and no application. It is reported in the diagnostics, and
    // the two found under the roots remain.
    auto unusable = rt::portable_runtime_discover(tmp.path() / "app", {"chatgpt", (tmp.path() / "plain").string()}, setting);
    ASSERT_TRUE(unusable) << unusable.error();
    EXPECT_EQ(unusable->discovery.candidates.size(), 2u);
    EXPECT_NE(std::find(unusable->discovery.diagnostics.begin(), unusable->discovery.diagnostics.end(),
                        "USER_SELECTED_INSTALLATION_NOT_FOUND"),
              unusable->discovery.diagnostics.end());
    EXPECT_EQ(rt::portable_runtime_discover(tmp.path() / "app", {"nowhere", std::nullopt}).error(),
              "PORTABLE_RUNTIME_DEFINITION_NOT_REGISTERED");
}

}  // namespace
