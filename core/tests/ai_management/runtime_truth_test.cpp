/*
 * Exercises the runtime truth from its compiled-in baseline, through the store kept under an
 * application directory, to the copy projected into the AI settings. A load creates or restores
 * the store and then answers from a process cache, while a recorded event goes on top of what the
 * store holds and is projected again. Since the cache outlives a single call, the tests take fresh
 * temporary directories and play another process by carrying a store's contents into a second one.
 * Competing writers are played by a thread that meets a held folder lock, and a file system
 * without locks by a forked child with a system call filter.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <string_view>
#include <vector>

#include "ai_settings/truth_documents.hpp"
#include "ai_settings_runtime/runtime_truth.hpp"
#include "ai_settings_runtime/settings.hpp"
#include "ai_settings_runtime/store.hpp"
#include "child_process.hpp"
#include "platform/contract/private_files.hpp"
#include "settings_fixtures.hpp"
#include "portable_runtime_fixtures.hpp"
#include "store_test_support.hpp"
#include "waiting.hpp"

namespace {

// A discovery of `runtime` observed at a fixed time.
using portable_fixture::discovered;

namespace rt = ai_settings_runtime;
namespace fs = std::filesystem;
using store_test::slurp;
using store_test::spit;
using store_test::TempDir;

// Well-formed SHA-256 texts of 64 hexadecimal digits, each of a different letter so that a mix-up
// between them shows.
const std::string D1(64, 'a'), D2(64, 'b'), D3(64, 'c');

// A local run's result for the Vertex AI route, as the portable runtime hands it over.
portable_runtime::PortableResultEnvelope vertex_result() {
    portable_runtime::PortableResultEnvelope result;
    result.runtime_definition_id = "vertex-ai";
    result.status = "SUCCESS";
    // Later tests look for this digest to tell the recorded result from the one a first load
    // supplies by itself.
    result.result_digest = D1;
    result.evidence_refs = {"evidence://local-run"};
    result.completed_at = "epoch-ms:99";
    return result;
}

// A valid envelope that the cases below spoil one at a time. D2 and D3 each stand in an evidence
// reference of their own and again as a separate field, which is the binding the check asks for.
// The values are given by position, so a field added in the middle of the struct would shift them.
ai_settings::RuntimeResultEnvelopeProjection envelope() {
    return {"vertex_ai_route", "epoch-ms:1", "exec-1", "result-1", D1,
            {"evidence://result.json#sha256=" + D2, D3}, D2, D3, "AUTHORIZATION_REQUIRED", "NOT_READY"};
}

// The cases also fix the order of the checks. The blank id comes with a bad digest, yet the
// identity error is reported. The digest with a g no longer matches its evidence reference either,
// yet the format error is reported, so the format is judged before the binding. A single reference
// holding both source digests does not count for the two of them.
TEST(ResultEnvelopeCheck, IdentityDigestsAndSourceBinding) {
    using E = ai_settings::RuntimeResultEnvelopeProjection;
    // The edits capture nothing, so they convert to plain function pointers.
    struct Case { const char* name; void (*edit)(E&); const char* expected; };
    const Case cases[] = {
        {"valid", [](E&) {}, "OK"},
        {"blank result id beats bad digest", [](E& e) { e.result_id = "  "; e.result_digest_sha256 = "x"; },
         "RUNTIME_TRUTH_RESULT_ENVELOPE_IDENTITY_REQUIRED"},
        {"63 digits", [](E& e) { e.result_digest_sha256.pop_back(); }, "RUNTIME_TRUTH_RESULT_ENVELOPE_DIGEST_INVALID"},
        {"a g", [](E& e) { e.source_receipt_file_sha256[5] = 'g'; }, "RUNTIME_TRUTH_RESULT_ENVELOPE_DIGEST_INVALID"},
        {"upper case passes", [](E& e) { e.result_digest_sha256 = std::string(64, 'F'); }, "OK"},
        {"one reference with both",
         [](E& e) { e.evidence_refs = {"x" + std::string(64, 'b') + std::string(64, 'c')}; },
         "RUNTIME_TRUTH_RESULT_ENVELOPE_SOURCE_BINDING_INVALID"},
        {"case-sensitive match", [](E& e) { e.evidence_refs = {std::string(64, 'B'), D3}; },
         "RUNTIME_TRUTH_RESULT_ENVELOPE_SOURCE_BINDING_INVALID"},
        {"empty runtime passes", [](E& e) { e.runtime_ref.clear(); }, "OK"},
    };
    for (const auto& c : cases) {
        // A new envelope for each case keeps one edit from leaking into the next.
        E e = envelope();
        c.edit(e);
        auto r = rt::result_envelope_truth_event(e);
        // Success is turned into the text OK, so one comparison covers accepted and refused
        // envelopes alike.
        EXPECT_EQ(r ? std::string("OK") : r.error(), c.expected) << c.name;
    }
}

// The compiled-in observations: one record per registered runtime, in the
// registry's order, with the states, status, facts and reasons observed on
// the reference machine; the loader supplies each record's aliases.
TEST(RuntimeTruthBaseline, TheObservationDocumentHoldsTheReferenceObservations) {
    const auto doc = json::parse(rt::documents::runtime_truth_observation());
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ(doc->get("schema")->as_string(), "zelk.vuzedudu.runtime_truth_observation.v1");
    // The commit must be a full 40-digit hash in lower case; the search finds the first character
    // outside that alphabet.
    const std::string commit = doc->get("baseline_commit")->as_string();
    EXPECT_EQ(commit.size(), 40u);
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << commit;
    EXPECT_FALSE(doc->get("observation_set_id")->as_string().empty());
    EXPECT_TRUE(doc->get("projection_only")->as_bool());
    EXPECT_EQ(doc->get("canonical_owner")->as_string(), "VANDR_ENGINE_RUST");
    EXPECT_EQ(doc->get("environment")->as_string(), "FORMAL_LOCAL_RC_2_BASELINE");
    EXPECT_FALSE(doc->get("provider_calls_performed")->as_bool());
    EXPECT_FALSE(doc->get("credential_values_recorded")->as_bool());
    const auto& raw = doc->get("observations")->as_array();
    // An assertion that stops the test, because the loop and the index 5 below rely on seven
    // records.
    ASSERT_EQ(raw.size(), 7u);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The aliases come from the registry document when the snapshot is built, so the raw
        // observations must not carry a second copy.
        EXPECT_EQ(raw[i].get("aliases"), nullptr) << i;
        // Absent in the first five records, null in the last two.
        const json::Value* digest = raw[i].get("result_digest_sha256");
        // A missing key gives a null pointer, while a key written as null gives a pointer to a
        // null value, so the two forms can be told apart.
        if (i < 5) EXPECT_EQ(digest, nullptr) << i;
        else EXPECT_TRUE(digest && digest->is_null()) << i;
    }

    // One row for each runtime. The states are eleven texts compared as one list, so their order
    // has to follow the list built from the record in the loop below.
    struct Expected {
        const char* id;
        std::vector<std::string> states;  // support ... evidence binding, then process
        const char* label;
        const char* tone;
        const char* group;
        const char* version;
        const char* binary;
        const char* last_observed;
        // Compared as an optional, so a record without proof differs from one whose proof is an
        // empty text.
        std::optional<std::string> proof;
        std::size_t references;
        // Only the beginning of the reason is compared; the rest of the sentence may change
        // without failing here.
        const char* reason_start;
    };
    const std::string E = "evidence://vuzedudu_rc2_runtime_truth_blocker_closure_20260728/";
    const Expected expected[] = {
        {"claude_code_cli",
         {"SUPPORTED", "REGISTERED", "DISCOVERED", "INSTALLED", "BINDING_REQUIRED", "DENIED", "BLOCKED",
          "EXECUTION_FAILED", "NOT_PROVEN", "BOUND", "BOUNDED_EXECUTION_ATTEMPT_OBSERVED"},
         "Signed In · Subscription Access Denied", "unavailable", "UNAVAILABLE", "2.1.201", "/opt/homebrew/bin/claude",
         "2026-07-28T03:38:54Z", E + "03_claude_postinstall/execution_proof.json", 7,
         "Claude authentication is present, but the observed organization policy disables"},
        {"codex_cli",
         {"SUPPORTED", "REGISTERED", "DISCOVERED", "INSTALLED", "BINDING_REQUIRED", "AUTHORIZED", "NOT_READY",
          "EXECUTABLE_PROVEN", "PROVEN", "BOUND", "CODEX_APPLICATION_CONTEXT_OBSERVED"},
         "Execution Proven · VuzedUDU Binding Required", "attention", "ATTENTION", "0.144.1", "/opt/homebrew/bin/codex",
         "2026-07-28T01:49:42Z", std::string("06_codex/execution_proof.json"), 7,
         "A bounded read-only ephemeral Codex CLI execution returned the expected result"},
        {"antigravity_cli",
         {"SUPPORTED", "REGISTERED", "DISCOVERED", "INSTALLED", "BOUND", "AUTHORIZED", "READY", "EXECUTABLE_NOT_PROVEN",
          "MANUAL_BOUNDARY_PROVEN", "BOUND", "ACTIVE_APP_SESSION_OBSERVED"},
         "Handoff Proven · Manual Return", "ready", "REQUIRED", "Antigravity 2.3.1 · Antigravity IDE 2.1.1",
         "/Applications/Antigravity.app · /Applications/Antigravity IDE.app", "2026-07-28T03:05:46Z",
         E + "06_antigravity_handoff/result_return.json", 6, "An active Antigravity VuzedUDU session accepted"},
        {"vertex_ai_route",
         {"SUPPORTED", "REGISTERED", "DISCOVERED", "NOT_APPLICABLE", "BINDING_REQUIRED", "AUTHORIZATION_REQUIRED",
          "NOT_READY", "EXECUTABLE_NOT_PROVEN", "NOT_PROVEN_FOR_CURRENT_OBSERVATION",
          "HISTORICAL_ONLY_NOT_CURRENT_READINESS", "NOT_APPLICABLE"},
         "Project Resolved · Authorization Required", "unavailable", "UNAVAILABLE", "Google Cloud SDK 569.0.0",
         "project:quenvale · ADC file present", "2026-07-28T01:29:00Z", std::nullopt, 4,
         "The local project and ADC file are present, but no active gcloud account"},
        {"openai_api_route",
         {"SUPPORTED", "REGISTERED", "NOT_DISCOVERED", "NOT_APPLICABLE", "BINDING_REQUIRED", "AUTHORIZATION_REQUIRED",
          "NOT_READY", "EXECUTABLE_NOT_PROVEN", "NOT_PROVEN", "NOT_BOUND", "NOT_APPLICABLE"},
         "Registered Route · Binding Required", "attention", "ATTENTION", "NOT_OBSERVED",
         "Registered provider route; current adapter binding not observed", "2026-07-28T01:29:00Z", std::nullopt, 2,
         "The ChatGPT provider route is registered, but no current adapter binding"},
        {"gemini_cli_api_route",
         {"SUPPORTED", "REGISTERED", "NOT_DISCOVERED", "NOT_OBSERVED", "BINDING_REQUIRED", "AUTHORIZATION_REQUIRED",
          "NOT_READY", "EXECUTABLE_NOT_PROVEN", "NOT_PROVEN", "NOT_BOUND", "NOT_APPLICABLE"},
         "Registered Only · Discovery Required", "attention", "ATTENTION", "NOT_OBSERVED",
         "Registered runtime family; current adapter and result not observed", "2026-07-28T01:29:00Z", std::nullopt, 2,
         "The runtime family is registered, but no current adapter discovery"},
        {"local_offline_runtime",
         {"SUPPORTED", "REGISTERED", "NOT_DISCOVERED", "NOT_OBSERVED", "BINDING_REQUIRED", "AUTHORIZATION_REQUIRED",
          "NOT_READY", "EXECUTABLE_NOT_PROVEN", "NOT_PROVEN", "NOT_BOUND", "NOT_APPLICABLE"},
         "Registered Only · Local Binding Required", "attention", "ATTENTION", "NOT_OBSERVED",
         "Registered local route; current installation, adapter, and result not observed", "2026-07-28T01:29:00Z",
         std::nullopt, 3, "The local runtime route is registered, but no current installation"},
    };

    // From here on the built snapshot is checked, where the lines above read the raw document.
    auto s = rt::initial_runtime_truth_snapshot();
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->runtimes.size(), 7u);
    EXPECT_EQ(s->snapshot_revision, 1u);
    auto registry = json::from_text<ai_settings::RuntimeRegistryDocument>(rt::documents::runtime_truth_registry());
    ASSERT_TRUE(registry);
    // The same index reads the snapshot, the expected rows and the registry, so a runtime moved in
    // just one of them fails on its id.
    for (std::size_t i = 0; i < 7; ++i) {
        const auto& r = s->runtimes[i];
        const auto& x = expected[i];
        SCOPED_TRACE(x.id);
        EXPECT_EQ(r.runtime_id, x.id);
        EXPECT_EQ(r.runtime_id, registry->runtimes[i].runtime_id);
        EXPECT_EQ(r.aliases, registry->runtimes[i].aliases);
        EXPECT_EQ((std::vector<std::string>{r.support_state, r.registry_state, r.discovery_state, r.installation_state,
                                            r.binding_state, r.authorization_state, r.readiness_state,
                                            r.execution_state, r.result_recovery_state, r.evidence_binding_state,
                                            r.process_state}),
                  x.states);
        EXPECT_EQ(r.derived_status.label, x.label);
        EXPECT_EQ(r.derived_status.tone, x.tone);
        EXPECT_EQ(r.derived_status.group, x.group);
        EXPECT_TRUE(r.derived_status.reason.starts_with(x.reason_start)) << r.derived_status.reason;
        EXPECT_EQ(r.version, x.version);
        EXPECT_EQ(r.binary_or_environment, x.binary);
        EXPECT_EQ(r.last_observed, x.last_observed);
        EXPECT_EQ(r.execution_proof_ref, x.proof);
        // The baseline carries no result digest. The one that a first load shows for
        // vertex_ai_route is therefore added after this snapshot is built.
        EXPECT_FALSE(r.result_digest_sha256);
        EXPECT_EQ(r.source_references.size(), x.references);
        EXPECT_FALSE(r.credential_values_recorded);
    }
    // The id must name a runtime of the snapshot, because the lookup is dereferenced without a
    // check.
    auto has = [&](const char* id, const char* reference) {
        const auto& refs = s->runtime(id)->source_references;
        return std::find(refs.begin(), refs.end(), reference) != refs.end();
    };
    EXPECT_TRUE(has("codex_cli", "codex --version"));
    EXPECT_TRUE(has("codex_cli", "06_codex/stdout.jsonl"));
    EXPECT_TRUE(has("vertex_ai_route", "gcloud config get-value project"));
    EXPECT_TRUE(has("claude_code_cli", "runtime foreground strip registry"));
    EXPECT_TRUE(s->verify_integrity());
}

// Goes through the real save, so it leaves one journal line that later counts must include. The
// identities are JSON text pasted into the settings object. It returns void because a fatal
// assertion needs that, and such a failure ends only this helper, not the test calling it.
void save_identities(const fs::path& app, std::string_view identities) {
    ai_settings::AiSettingsSaveInput in;
    in.settings = *json::parse(std::string(R"({"ai_identities":)") + std::string(identities) + "}");
    in.objects = ai_test::small_registry();
    auto r = rt::save_ai_settings(app, in);
    ASSERT_TRUE(r) << r.error();
}

// The tests use the number of line feeds as a count of saved mutations: an unchanged number means
// that nothing was written to the settings.
std::size_t journal_lines(const fs::path& app) {
    const std::string text = slurp(rt::settings_mutation_log_path(app));
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The registry's readers: a definition may leave out its aliases (in both
// forms); everything else it names is required.
TEST(RuntimeTruthRegistry, DefinitionReader) {
    // Either the input reads, or its error starts with the given text. In the first row the
    // unknown display_name is ignored. In the second, the array stops after the id; aliases at
    // position 1 may be missing, so the reader fails on runtime_type at position 2 and reports
    // length 2.
    struct Row {
        std::string input;
        std::string error;  // empty: read
    };
    const Row rows[] = {
        {R"({"runtimes":[{"runtime_id":"r","runtime_type":"T","display_name":"D"}]})", ""},
        {R"({"runtimes":[["r"]]})", "invalid length 2, expected struct RuntimeRegistryDefinition with 3 elements"},
        {R"({"runtimes":[["r",["a"],"T"]]})", ""},
        {R"({"runtimes":[{"runtime_id":"r","aliases":null,"runtime_type":"T"}]})",
         "invalid type: null, expected a sequence"},
        {R"({"runtimes":[{"runtime_id":"r","runtime_type":"T","runtime_type":"U"}]})",
         "duplicate field `runtime_type`"},
        {"{}", "missing field `runtimes`"},
        {R"({"runtimes":[]})", ""},
    };
    for (const auto& row : rows) {
        auto r = json::from_text<ai_settings::RuntimeRegistryDocument>(row.input);
        if (row.error.empty()) {
            EXPECT_TRUE(r) << row.input << ": " << r.error().message;
        } else {
            ASSERT_FALSE(r) << row.input;
            // Only the start is compared, which leaves open whatever the message says after it.
            EXPECT_TRUE(r.error().message.starts_with(row.error)) << row.input << ": " << r.error().message;
        }
    }
    // The first row is read again to see that aliases left out become an empty list.
    auto read = json::from_text<ai_settings::RuntimeRegistryDocument>(rows[0].input);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->runtimes.at(0).aliases.empty());
}

// Walks through the persistence states a load can report: CREATED without a store, PROCESS_CACHE
// on the next call for the same directory, and RESTORED for a directory that holds a store this
// process has not loaded yet.
TEST(RuntimeTruthLoad, CreatedThenCachedThenRestoredElsewhere) {
    TempDir tmp;
    auto first = rt::load_runtime_truth(tmp.path());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->persistence_state, "CREATED");
    // Missing settings are reported as a state and do not make the load fail.
    EXPECT_EQ(first->settings_projection_state, "SETTINGS_STORE_NOT_PRESENT");
    const auto* vertex = first->snapshot.runtime("vertex_ai_route");
    // Unlike the bare baseline, a loaded snapshot already has a digest for this runtime and a
    // restore time.
    ASSERT_TRUE(vertex && vertex->result_digest_sha256);
    EXPECT_TRUE(first->snapshot.restored_at);
    const fs::path store = rt::runtime_truth_store_path(tmp.path());
    // The file ends at the closing brace, without a line feed after it.
    EXPECT_EQ(slurp(store).back(), '}');

    spit(store, "{}");  // not read again while cached
    auto second = rt::load_runtime_truth(tmp.path());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->persistence_state, "PROCESS_CACHE");
    EXPECT_EQ(second->settings_projection_state, "PROJECTED");
    EXPECT_EQ(second->snapshot.snapshot_id, first->snapshot.snapshot_id);

    // Another data directory holding the written store behaves as the next process.
    TempDir next;
    ASSERT_TRUE(rt::write_runtime_truth_store(rt::runtime_truth_store_path(next.path()), first->snapshot));
    auto restored = rt::load_runtime_truth(next.path());
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->persistence_state, "RESTORED");
    // A restore counts as a change of its own, so the revision goes up by one even though no event
    // was recorded.
    EXPECT_EQ(restored->snapshot.snapshot_revision, first->snapshot.snapshot_revision + 1);

    TempDir broken;
    fs::create_directories(rt::runtime_truth_store_path(broken.path()).parent_path());
    // An empty object is valid JSON but no snapshot. The load must refuse it and leave the file as
    // it was, not replace it with a new baseline.
    spit(rt::runtime_truth_store_path(broken.path()), "{}");
    EXPECT_EQ(rt::load_runtime_truth(broken.path()).error(), "RUNTIME_TRUTH_STORE_INVALID");
    EXPECT_EQ(slurp(rt::runtime_truth_store_path(broken.path())), "{}");

    // The store is read as bytes: a text that is not UTF-8 makes it invalid
    // as a document, before any digest is compared.
    TempDir garbled;
    std::string bytes = json::to_pretty(first->snapshot).value();
    // The searched text is 11 characters long, so the byte lands just inside the first reason's
    // string. 0xff cannot occur in UTF-8, while the JSON around it stays intact.
    bytes.insert(bytes.find("\"reason\": \"") + 11, "\xff");
    fs::create_directories(rt::runtime_truth_store_path(garbled.path()).parent_path());
    spit(rt::runtime_truth_store_path(garbled.path()), bytes);
    EXPECT_EQ(rt::load_runtime_truth(garbled.path()).error(), "RUNTIME_TRUTH_STORE_INVALID");
}

// The first use in a process opens the store: what a crashed write of it
// left beside it goes, and the store's own file is read as before.
TEST(RuntimeTruthLoad, TheFirstLoadClearsWhatACrashedWriteLeft) {
    TempDir tmp;
    const fs::path store = rt::runtime_truth_store_path(tmp.path());
    fs::create_directories(store.parent_path());
    // The name carries the id of a process that has already ended, which marks the file as
    // abandoned and not as a write still going on.
    const fs::path leftover = store.parent_path() / (".canonical-runtime-truth.json.tmp-" +
                                                     std::to_string(test_support::ended_process_id()) + "-0");
    spit(leftover, "{\"schema\":");
    auto loaded = rt::load_runtime_truth(tmp.path());
    ASSERT_TRUE(loaded) << loaded.error();
    // The leftover must not be taken for a store: the load still counts as the first one.
    EXPECT_EQ(loaded->persistence_state, "CREATED");
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::is_regular_file(store));
}

// A load supplies a digest for vertex_ai_route where none is recorded. With D1 already recorded, a
// restore has to keep D1, or a local run's result would be lost at the next start.
TEST(RuntimeTruthLoad, BaselineResultNeverReplacesARecordedOne) {
    TempDir tmp;
    const portable_runtime::PortableResultEnvelope result = vertex_result();
    auto recorded = rt::record_portable_result_truth(tmp.path(), result);
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_EQ(*recorded->runtime("vertex_ai_route")->result_digest_sha256, D1);
    // Loading the first directory again would answer from the cache and never reach the restore,
    // so the store is carried to a second one.
    TempDir next;
    ASSERT_TRUE(rt::write_runtime_truth_store(rt::runtime_truth_store_path(next.path()), *recorded));
    auto restored = rt::load_runtime_truth(next.path());
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored->snapshot.runtime("vertex_ai_route")->result_digest_sha256, D1);
    EXPECT_EQ(restored->snapshot.snapshot_revision, recorded->snapshot_revision + 1);
}

// Two programs on one home record their events in one truth store: this
// program's next event goes on top of what the other one recorded since,
// never on top of the snapshot this process cached.
TEST(RuntimeTruthEvents, AnEventAnotherProgramRecordedIsKept) {
    TempDir tmp;
    const portable_runtime::PortableResultEnvelope result = vertex_result();
    ASSERT_TRUE(rt::record_portable_result_truth(tmp.path(), result));
    const fs::path store = rt::runtime_truth_store_path(tmp.path());

    // The other program: its own process, the same store.
    TempDir other;
    fs::create_directories(rt::runtime_truth_store_path(other.path()).parent_path());
    // The second directory starts from the same stored truth, so the other program's event builds
    // on this one's.
    spit(rt::runtime_truth_store_path(other.path()), slurp(store));
    auto theirs = rt::record_portable_discovery_truth(other.path(), discovered("d-other", "antigravity"));
    ASSERT_TRUE(theirs) << theirs.error();
    // Replaces the file behind this process's back; the snapshot cached for the first directory
    // now lacks the other event.
    spit(store, slurp(rt::runtime_truth_store_path(other.path())));

    // Has to read the store again under the cache. Building on the cached snapshot would drop the
    // other program's discovery and reuse a revision number.
    auto mine = rt::record_portable_discovery_truth(tmp.path(), discovered("d-mine", "ollama.local"));
    ASSERT_TRUE(mine) << mine.error();
    EXPECT_EQ(*mine->runtime("antigravity_cli"), *theirs->runtime("antigravity_cli"));
    // The first event is still there as well, having travelled along with the copied store.
    EXPECT_EQ(*mine->runtime("vertex_ai_route")->result_digest_sha256, D1);
    EXPECT_EQ(mine->snapshot_revision, theirs->snapshot_revision + 1);
}

// Another program on the home holds the truth store's folder while it saves
// the store: every write of this one, the first load's restore included,
// waits for it, then reads back its own write, never a code that reads like
// a damaged store for the other's save; the restore and an event go on top
// of what the other saved.
TEST(RuntimeTruthStore, EveryWriteWaitsForAnotherProgramsSave) {
    using Snapshot = rt::CanonicalRuntimeTruthSnapshot;
    // One way of writing the store, returning the snapshot it claims to have left there, so that
    // the file can be compared with it.
    struct Writer {
        const char* name;
        std::function<std::expected<Snapshot, std::string>(const fs::path& app)> write;
        // Whether what it leaves holds the other program's save.
        bool on_top;
    };
    // Built once, before any thread starts; the plain write below only reads it, through a
    // reference.
    const Snapshot baseline = rt::initial_runtime_truth_snapshot().value();
    // The restore and the event read the store before they write, so they must keep the other
    // save. The plain write replaces the whole content with the baseline, so for it only the
    // waiting and the reading back are checked.
    const Writer writers[] = {
        {"the first load's restore",
         [](const fs::path& app) -> std::expected<Snapshot, std::string> {
             auto loaded = rt::load_runtime_truth(app);
             if (!loaded) return std::unexpected(loaded.error());
             return loaded->snapshot;
         },
         true},
        {"a write of the store",
         [&](const fs::path& app) -> std::expected<Snapshot, std::string> {
             auto written = rt::write_runtime_truth_store(rt::runtime_truth_store_path(app), baseline);
             if (!written) return std::unexpected(written.error());
             return baseline;
         },
         false},
        {"an event",
         [](const fs::path& app) { return rt::record_portable_discovery_truth(app, discovered("d-mine", "ollama.local")); },
         true},
    };
    // The other program's save: the truth with a discovery of its own.
    TempDir other;
    const auto theirs = rt::record_portable_discovery_truth(other.path(), discovered("d-other", "antigravity"));
    ASSERT_TRUE(theirs) << theirs.error();
    const std::string saved = slurp(rt::runtime_truth_store_path(other.path()));

    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        TempDir app;
        const fs::path store = rt::runtime_truth_store_path(app.path());
        fs::create_directories(store.parent_path());
        // The folder's inode number is what someone_waits_on takes to find a waiter on its lock.
        struct stat st {};
        ASSERT_EQ(::stat(store.parent_path().c_str(), &st), 0);
        // Written by the thread before done is set and read here only after the join, so it needs
        // no lock of its own.
        std::optional<std::expected<Snapshot, std::string>> result;
        std::atomic<bool> done{false};
        // Declared outside the block that holds the lock. The lock has to go at the end of that
        // block, before the join; joining while still holding it would wait forever for a blocked
        // writer.
        std::thread thread;
        {
            auto held = platform::contract::lock_directory(store.parent_path(), true, true);
            // Checked before the thread starts, since leaving the test with a running, unjoined
            // thread would end the process.
            ASSERT_TRUE(held);
            thread = std::thread([&] {
                result = w.write(app.path());
                done = true;
            });
            // Ends when the writer has either finished or is seen waiting on the folder. The next
            // check tells the two apart, so no fixed sleep is needed.
            EXPECT_TRUE(test_support::eventually([&] { return done.load() || store_test::someone_waits_on(st.st_ino); }));
            EXPECT_FALSE(done.load()) << "it wrote the store while another program held it";
            // Saved while the lock is still held, so the writer meets this content as soon as it
            // gets its turn.
            spit(store, saved);
        }
        thread.join();
        ASSERT_TRUE(result && *result) << (result ? result->error() : std::string());
        // A successful read gives an optional snapshot. It has to be exactly what the writer
        // returned, so a writer that reports one state and stores another fails.
        EXPECT_EQ(rt::read_runtime_truth_store(store).value(), std::optional<Snapshot>(**result));
        if (w.on_top) {
            EXPECT_EQ(*(*result)->runtime("antigravity_cli"), *theirs->runtime("antigravity_cli"));
        }
    }
}

// Identities are matched by their exact key, and connections inside a matching identity get the
// same projection under their metadata. Values of an unexpected kind stay untouched.
TEST(RuntimeTruthProjection, CopiesTruthIntoMatchingIdentitiesOnce) {
    TempDir tmp;
    // The four connections cover no metadata, no object at all, metadata set to null, and metadata
    // with a key of its own. Codex differs from codex in case, and codex is a number here, so
    // neither can take a projection.
    save_identities(tmp.path(),
                    R"({"vertex_ai":{"connections":[{},7,{"metadata":null},{"metadata":{"x":1}}]},"Codex":{},"codex":5})");
    auto loaded = rt::load_runtime_truth(tmp.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->settings_projection_state, "PROJECTED");
    // Read back from the stored settings, so the checks see what was saved and not just what the
    // load returned.
    auto settings = rt::load_ai_settings(tmp.path())->envelope->settings;
    const auto& vertex = *settings.get("ai_identities")->get("vertex_ai");
    const auto* projection = vertex.get("runtime_truth_projection");
    ASSERT_TRUE(projection);
    EXPECT_EQ(projection->get("runtime_id")->as_string(), "vertex_ai_route");
    EXPECT_TRUE(projection->get("projection_only")->as_bool());
    EXPECT_EQ(projection->get("runtime_truth_snapshot_id")->as_string(), loaded->snapshot.snapshot_id);
    const auto& connections = vertex.get("connections")->as_array();
    // The empty connection had its metadata object created for it.
    EXPECT_EQ(*connections[0].get("metadata")->get("runtime_truth"), *projection);
    EXPECT_EQ(connections[1], json::Value(7));
    EXPECT_TRUE(connections[2].get("metadata")->is_null());
    EXPECT_TRUE(connections[3].get("metadata")->get("x"));
    EXPECT_FALSE(settings.get("ai_identities")->get("Codex")->get("runtime_truth_projection"));
    const auto lines = journal_lines(tmp.path());
    // One line from the save above and one from the projection, which changes the identity and its
    // connections in a single mutation.
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(rt::load_ai_settings(tmp.path())->envelope->last_mutation->principal,
              "VANDR_ENGINE_RUST_RUNTIME_TRUTH_PROJECTION");

    // The same snapshot again writes nothing; an event reprojects once.
    ASSERT_TRUE(rt::project_runtime_truth_into_settings(tmp.path(), loaded->snapshot));
    EXPECT_EQ(journal_lines(tmp.path()), lines);
    auto after = rt::record_portable_discovery_truth(tmp.path(), discovered("d1", "antigravity"));
    ASSERT_TRUE(after) << after.error();
    // The baseline says DISCOVERED and INSTALLED for this runtime; the new observation replaces
    // both.
    EXPECT_EQ(after->runtime("antigravity_cli")->discovery_state, "NOT_DISCOVERED");
    EXPECT_EQ(after->runtime("antigravity_cli")->installation_state, "NOT_INSTALLED");
    // The event saves the settings once more, and not once for each identity or connection.
    EXPECT_EQ(journal_lines(tmp.path()), lines + 1);
    EXPECT_EQ(rt::load_runtime_truth(tmp.path())->snapshot, *after);

    // A runtime the registry does not know is refused before the store is touched, so its bytes
    // must stay the same.
    const std::string before = slurp(rt::runtime_truth_store_path(tmp.path()));
    EXPECT_EQ(rt::record_portable_discovery_truth(tmp.path(), discovered("d1", "elsewhere")).error(),
              "RUNTIME_TRUTH_PORTABLE_RUNTIME_NOT_REGISTERED");
    EXPECT_EQ(slurp(rt::runtime_truth_store_path(tmp.path())), before);
}

// Absent is a successful outcome, for a directory without settings as well as for identities that
// are a list or a text instead of an object. The single journal line is the one from the preparing
// save, so the projection wrote nothing.
TEST(RuntimeTruthProjection, AbsentWithoutIdentities) {
    const auto snapshot = *rt::initial_runtime_truth_snapshot();
    TempDir tmp;
    EXPECT_EQ(*rt::project_runtime_truth_into_settings(tmp.path(), snapshot), rt::ProjectionOutcome::Absent);
    for (const char* identities : {"[]", "\"text\""}) {
        TempDir app;
        save_identities(app.path(), identities);
        EXPECT_EQ(*rt::project_runtime_truth_into_settings(app.path(), snapshot), rt::ProjectionOutcome::Absent);
        EXPECT_EQ(journal_lines(app.path()), 1u);
    }
}

}  // namespace

namespace {

// The truth store and the settings are separate files, and the truth must not depend on the
// settings accepting its copy. Both a load and an event have to succeed here while the projection
// is refused.
TEST(RuntimeTruthProjection, AFailedProjectionNeverFailsTheStoredTruth) {
    TempDir tmp;
    // A store written by hand whose identity the save would refuse (a line feed in a text).
    ai_settings::AiSettingsEnvelope e;
    e.schema_version = "1.0.0";
    e.store_id = "vuzedudu.ai_management.native_store.v1";
    e.revision = 1;
    e.updated_at = "1";
    // In the raw string the backslash and n reach the JSON parser as an escape, so the parsed note
    // holds a real line feed.
    e.settings = *json::parse(R"({"ai_identities":{"codex":{"note":"two\nlines"}}})");
    // Computed from the same settings and objects, so the envelope is consistent and only the line
    // feed stands in the way.
    e.content_digest_sha256 = *rt::settings_content_digest(e.settings, e.objects);
    e.migration_status = "CURRENT";
    // Writes the file directly, because the usual save would refuse this text.
    ASSERT_TRUE(rt::write_settings_store_atomically(rt::settings_store_path(tmp.path()), *rt::store_file_text(e)));
    auto loaded = rt::load_runtime_truth(tmp.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->settings_projection_state, "PROJECTION_FAILED");
    // The outer value says the read worked, the inner one that a store was there.
    EXPECT_TRUE(*rt::read_runtime_truth_store(rt::runtime_truth_store_path(tmp.path())));
    portable_runtime::EnvironmentDiscoveryResult d;
    d.discovery_id = "d2";
    d.runtime_definition_id = "vertex-ai";
    d.observed_at = "t";
    auto recorded = rt::record_portable_discovery_truth(tmp.path(), d);
    ASSERT_TRUE(recorded) << recorded.error();
    // The recorded event is also what later loads return, despite the failed projection.
    EXPECT_EQ(rt::load_runtime_truth(tmp.path())->snapshot, *recorded);
    // Still the revision written by hand: neither the load nor the event changed the settings.
    EXPECT_EQ(rt::load_ai_settings(tmp.path())->envelope->revision, 1u);
}

// A body run where every flock is refused as a file system without locks
// refuses it (ENOLCK, as NFS does while its lock service is not running):
// a seccomp filter in a forked child. Nullopt where none can be set.
std::optional<int> run_without_locks(const std::function<int()>& body) {
    // Run in a child because a seccomp filter cannot be taken off again; in this process it would
    // refuse the locks of every later test.
    return test_support::run_forked(
        [&]() -> int {
            // Loads the system call number and compares it with flock. On a match the jump skips
            // nothing and the call returns ENOLCK; otherwise it skips one instruction and the call
            // is allowed.
            struct sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
            // Without extra privileges the kernel accepts a filter only after no_new_privs is set,
            // so the order matters. The exit code 125 tells the caller that no filter was set, so
            // a body must not return it for anything else.
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                return 125;
            return body();
        },
        std::chrono::seconds(60));
}

// Where the file system gives no locks, a store is still written, and
// standard error says it went without its lock and what that risks.
TEST(RuntimeTruthStore, AFolderTheFileSystemCannotLockIsWrittenSayingSo) {
    TempDir tmp;
    // The application directory is a subfolder, which keeps the captured standard error out of the
    // tree being written.
    const fs::path path = rt::runtime_truth_store_path(tmp.path() / "app");
    const fs::path said = tmp.path() / "stderr";
    const auto status = run_without_locks([&] {
        // Redirected inside the child only. The codes 124, 123 and 1 tell a failed redirection, a
        // folder that could not be created and a failed write apart.
        const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) return 124;
        if (!platform::contract::create_directory_all(path.parent_path())) return 123;
        return rt::write_runtime_truth_store(path, rt::initial_runtime_truth_snapshot().value()) ? 0 : 1;
    });
    // Without the filter the locks would work and nothing would be printed, so the test is skipped
    // instead of failed.
    if (status == 125) GTEST_SKIP() << "this system sets no seccomp filter for this process";
    ASSERT_EQ(status, 0) << slurp(said);
    EXPECT_TRUE(fs::exists(path));
    // The whole output is compared, so the notice must appear exactly once and with nothing else
    // beside it. Error 37 is ENOLCK on Linux, the one the filter returns.
    EXPECT_EQ(slurp(said), "settings store " + path.parent_path().string() +
                               " goes on without its lock: locking the folder " + path.parent_path().string() +
                               ": No locks available (os error 37); the file system holding it gives no locks (as an "
                               "NFS mount does while its lock service is not running); keep it on a local file system "
                               "(ext4, xfs, btrfs, tmpfs); a change another program saves there at the same moment as "
                               "this one may be lost\n");
}

}  // namespace
