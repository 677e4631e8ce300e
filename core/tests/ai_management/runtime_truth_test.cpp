#include <gtest/gtest.h>

#include "ai_settings/truth_documents.hpp"
#include "ai_settings_runtime/runtime_truth.hpp"
#include "ai_settings_runtime/settings.hpp"
#include "ai_settings_runtime/store.hpp"
#include "settings_fixtures.hpp"
#include "store_test_support.hpp"

namespace {

namespace rt = ai_settings_runtime;
namespace fs = std::filesystem;
using store_test::slurp;
using store_test::spit;
using store_test::TempDir;

const std::string D1(64, 'a'), D2(64, 'b'), D3(64, 'c');

ai_settings::RuntimeResultEnvelopeProjection envelope() {
    return {"vertex_ai_route", "epoch-ms:1", "exec-1", "result-1", D1,
            {"evidence://result.json#sha256=" + D2, D3}, D2, D3, "AUTHORIZATION_REQUIRED", "NOT_READY"};
}

TEST(ResultEnvelopeCheck, IdentityDigestsAndSourceBinding) {
    using E = ai_settings::RuntimeResultEnvelopeProjection;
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
        E e = envelope();
        c.edit(e);
        auto r = rt::result_envelope_truth_event(e);
        EXPECT_EQ(r ? std::string("OK") : r.error(), c.expected) << c.name;
    }
}

TEST(RuntimeTruthBaseline, SevenRegisteredRuntimesMarkedAsBaseline) {
    auto s = rt::initial_runtime_truth_snapshot();
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->runtimes.size(), 7u);
    EXPECT_EQ(s->snapshot_revision, 1u);
    EXPECT_EQ(s->runtimes[3].runtime_id, "vertex_ai_route");
    EXPECT_EQ(s->runtime("vertex-ai"), &s->runtimes[3]);
    EXPECT_EQ(s->runtimes[0].derived_status.label, "Signed In · Subscription Access Denied");
    for (const auto& r : s->runtimes) {
        EXPECT_NE(r.derived_status.reason.find("not observed on this machine"), std::string::npos) << r.runtime_id;
        EXPECT_EQ(r.source_references.at(0).rfind("baseline://", 0), 0u);
    }
    EXPECT_TRUE(s->verify_integrity());
}

void save_identities(const fs::path& app, std::string_view identities) {
    ai_settings::AiSettingsSaveInput in;
    in.settings = *json::parse(std::string(R"({"ai_identities":)") + std::string(identities) + "}");
    in.objects = ai_test::small_registry();
    auto r = rt::save_ai_settings(app, in);
    ASSERT_TRUE(r) << r.error();
}

std::size_t journal_lines(const fs::path& app) {
    const std::string text = slurp(rt::settings_mutation_log_path(app));
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The registry's readers: a definition may leave out its aliases (in both
// forms); everything else it names is required.
TEST(RuntimeTruthRegistry, DefinitionReader) {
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
            EXPECT_TRUE(r.error().message.starts_with(row.error)) << row.input << ": " << r.error().message;
        }
    }
    auto read = json::from_text<ai_settings::RuntimeRegistryDocument>(rows[0].input);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->runtimes.at(0).aliases.empty());
}

TEST(RuntimeTruthLoad, CreatedThenCachedThenRestoredElsewhere) {
    TempDir tmp;
    auto first = rt::load_runtime_truth(tmp.path());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->persistence_state, "CREATED");
    EXPECT_EQ(first->settings_projection_state, "SETTINGS_STORE_NOT_PRESENT");
    const auto* vertex = first->snapshot.runtime("vertex_ai_route");
    ASSERT_TRUE(vertex && vertex->result_digest_sha256);
    EXPECT_TRUE(first->snapshot.restored_at);
    const fs::path store = rt::runtime_truth_store_path(tmp.path());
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
    EXPECT_EQ(restored->snapshot.snapshot_revision, first->snapshot.snapshot_revision + 1);

    TempDir broken;
    fs::create_directories(rt::runtime_truth_store_path(broken.path()).parent_path());
    spit(rt::runtime_truth_store_path(broken.path()), "{}");
    EXPECT_EQ(rt::load_runtime_truth(broken.path()).error(), "RUNTIME_TRUTH_STORE_INVALID");
    EXPECT_EQ(slurp(rt::runtime_truth_store_path(broken.path())), "{}");
}

TEST(RuntimeTruthLoad, BaselineResultNeverReplacesARecordedOne) {
    TempDir tmp;
    portable_runtime::PortableResultEnvelope result;
    result.runtime_definition_id = "vertex-ai";
    result.status = "SUCCESS";
    result.result_digest = D1;
    result.evidence_refs = {"evidence://local-run"};
    result.completed_at = "epoch-ms:99";
    auto recorded = rt::record_portable_result_truth(tmp.path(), result);
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_EQ(*recorded->runtime("vertex_ai_route")->result_digest_sha256, D1);
    TempDir next;
    ASSERT_TRUE(rt::write_runtime_truth_store(rt::runtime_truth_store_path(next.path()), *recorded));
    auto restored = rt::load_runtime_truth(next.path());
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored->snapshot.runtime("vertex_ai_route")->result_digest_sha256, D1);
    EXPECT_EQ(restored->snapshot.snapshot_revision, recorded->snapshot_revision + 1);
}

TEST(RuntimeTruthProjection, CopiesTruthIntoMatchingIdentitiesOnce) {
    TempDir tmp;
    save_identities(tmp.path(),
                    R"({"vertex_ai":{"connections":[{},7,{"metadata":null},{"metadata":{"x":1}}]},"Codex":{},"codex":5})");
    auto loaded = rt::load_runtime_truth(tmp.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->settings_projection_state, "PROJECTED");
    auto settings = rt::load_ai_settings(tmp.path())->envelope->settings;
    const auto& vertex = *settings.get("ai_identities")->get("vertex_ai");
    const auto* projection = vertex.get("runtime_truth_projection");
    ASSERT_TRUE(projection);
    EXPECT_EQ(projection->get("runtime_id")->as_string(), "vertex_ai_route");
    EXPECT_TRUE(projection->get("projection_only")->as_bool());
    EXPECT_EQ(projection->get("runtime_truth_snapshot_id")->as_string(), loaded->snapshot.snapshot_id);
    const auto& connections = vertex.get("connections")->as_array();
    EXPECT_EQ(*connections[0].get("metadata")->get("runtime_truth"), *projection);
    EXPECT_EQ(connections[1], json::Value(7));
    EXPECT_TRUE(connections[2].get("metadata")->is_null());
    EXPECT_TRUE(connections[3].get("metadata")->get("x"));
    EXPECT_FALSE(settings.get("ai_identities")->get("Codex")->get("runtime_truth_projection"));
    const auto lines = journal_lines(tmp.path());
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(rt::load_ai_settings(tmp.path())->envelope->last_mutation->principal,
              "VANDR_ENGINE_RUST_RUNTIME_TRUTH_PROJECTION");

    // The same snapshot again writes nothing; an event reprojects once.
    ASSERT_TRUE(rt::project_runtime_truth_into_settings(tmp.path(), loaded->snapshot));
    EXPECT_EQ(journal_lines(tmp.path()), lines);
    portable_runtime::EnvironmentDiscoveryResult discovery;
    discovery.discovery_id = "d1";
    discovery.runtime_definition_id = "antigravity";
    discovery.observed_at = "2026-12-17T00:00:00Z";
    auto after = rt::record_portable_discovery_truth(tmp.path(), discovery);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->runtime("antigravity_cli")->discovery_state, "NOT_DISCOVERED");
    EXPECT_EQ(after->runtime("antigravity_cli")->installation_state, "NOT_INSTALLED");
    EXPECT_EQ(journal_lines(tmp.path()), lines + 1);
    EXPECT_EQ(rt::load_runtime_truth(tmp.path())->snapshot, *after);

    const std::string before = slurp(rt::runtime_truth_store_path(tmp.path()));
    discovery.runtime_definition_id = "elsewhere";
    EXPECT_EQ(rt::record_portable_discovery_truth(tmp.path(), discovery).error(),
              "RUNTIME_TRUTH_PORTABLE_RUNTIME_NOT_REGISTERED");
    EXPECT_EQ(slurp(rt::runtime_truth_store_path(tmp.path())), before);
}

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

TEST(RuntimeTruthProjection, AFailedProjectionNeverFailsTheStoredTruth) {
    TempDir tmp;
    // A store written by hand whose identity the save would refuse (a line feed in a text).
    ai_settings::AiSettingsEnvelope e;
    e.schema_version = "1.0.0";
    e.store_id = "vuzedudu.ai_management.native_store.v1";
    e.revision = 1;
    e.updated_at = "1";
    e.settings = *json::parse(R"({"ai_identities":{"codex":{"note":"two\nlines"}}})");
    e.content_digest_sha256 = *rt::settings_content_digest(e.settings, e.objects);
    e.migration_status = "CURRENT";
    ASSERT_TRUE(rt::write_settings_store_atomically(rt::settings_store_path(tmp.path()), *rt::store_file_text(e)));
    auto loaded = rt::load_runtime_truth(tmp.path());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->settings_projection_state, "PROJECTION_FAILED");
    EXPECT_TRUE(*rt::read_runtime_truth_store(rt::runtime_truth_store_path(tmp.path())));
    portable_runtime::EnvironmentDiscoveryResult d;
    d.discovery_id = "d2";
    d.runtime_definition_id = "vertex-ai";
    d.observed_at = "t";
    auto recorded = rt::record_portable_discovery_truth(tmp.path(), d);
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_EQ(rt::load_runtime_truth(tmp.path())->snapshot, *recorded);
    EXPECT_EQ(rt::load_ai_settings(tmp.path())->envelope->revision, 1u);
}

}  // namespace
