// The compiled-in registry documents: embedded byte for byte, regenerated
// identically by their generator, carrying the identities and counts the
// system relies on, and passing every check of the bundle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "child_process.hpp"
#include "embedded/documents.hpp"
#include "headless/registry/bundle.hpp"
#include "json/record.hpp"

namespace {

using namespace headless;

// Binary mode keeps line endings untouched, so the comparison with the embedded text is byte for
// byte. A path that cannot be opened yields an empty string rather than an error, and then shows
// up as a text mismatch.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Maps each document name to the function that returns its embedded text. The key is also the file
// stem under core/registry, so it must match the file name exactly. A document added here comes
// under both the byte comparison and the scan for machine paths, since the two tests loop over
// this map. The map is built on the first call and shared afterwards.
const std::map<std::string, std::string_view (*)()>& documents() {
    static const std::map<std::string, std::string_view (*)()> docs = {
        {"headless_runtime_definition_registry", embedded::headless_runtime_definition_registry},
        {"headless_contract_registry", embedded::headless_contract_registry},
        {"headless_policy_registry", embedded::headless_policy_registry},
        {"execution_intelligence_registry", embedded::execution_intelligence_registry},
        {"executable_pack_registry", embedded::executable_pack_registry},
        {"execution_knowledge_asset_catalog", embedded::execution_knowledge_asset_catalog},
        {"ziz_runtime_compatibility_registry", embedded::ziz_runtime_compatibility_registry},
        {"ziz_schema_version_registry", embedded::ziz_schema_version_registry},
    };
    return docs;
}

TEST(RegistryDocuments, EmbeddedTextsAreTheCommittedFiles) {
    for (const auto& [name, text] : documents()) {
        // VANDR_SOURCE_DIR has to be a string literal supplied by the build. The files are read
        // from the source tree at run time, so the test needs that tree present and not just the
        // binary.
        const std::string path = std::string(VANDR_SOURCE_DIR) + "/core/registry/" + name + ".json";
        EXPECT_EQ(text(), read_file(path)) << name;
    }
}

TEST(RegistryDocuments, CommittedDocumentsEqualTheGeneratorOutput) {
    // Without python3 the test fails instead of being skipped, because the lookup is asserted.
    const auto python = platform::process::find_program("python3");
    ASSERT_TRUE(python);
    const auto checked =
        test_support::run_program(*python, {std::string(VANDR_SOURCE_DIR) + "/core/registry/gen/generate.py", "--check"});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
}

TEST(RegistryDocuments, NoMachinePathsUserNamesOrKeyMaterial) {
    for (const auto& [name, text] : documents()) {
        const std::string_view t = text();
        // The needles are matched against raw JSON text, where a backslash is written twice. After
        // C++ unescaping, the third needle is `C:` with two backslashes, which is a drive root in
        // JSON, and the fourth is four backslashes, which is the double backslash that opens a
        // network path.
        for (std::string_view needle : {"/Users/", "/home/", "C:\\\\", "\\\\\\\\", "PRIVATE KEY", "/tmp/", "/work/"}) {
            EXPECT_EQ(t.find(needle), std::string_view::npos) << name << " holds " << needle;
        }
    }
}

TEST(RegistryDocuments, CompiledInBundleLoadsAndPassesEveryCheck) {
    auto bundle = registry::HeadlessRegistryBundle::embedded();
    ASSERT_TRUE(bundle) << bundle.error().to_string();
}

TEST(RegistryDocuments, IdentitiesRevisionsAndCounts) {
    auto bundle = registry::HeadlessRegistryBundle::embedded();
    ASSERT_TRUE(bundle);
    // A reference into the bundle, as are the later ones, so `bundle` has to stay alive to the end
    // of the test.
    const auto& rt = bundle->runtime_definitions;
    EXPECT_EQ(rt.schema, "vandr.headless_runtime_definition_registry.v1");
    EXPECT_EQ(rt.registry_version, "1.2.0");
    ASSERT_EQ(rt.runtime_definitions.size(), 7u);
    int executors = 0;
    for (const auto& d : rt.runtime_definitions) {
        // The executor is optional: five of the seven definitions carry one, and only those have
        // an authority source to check.
        executors += d.executor ? 1 : 0;
        EXPECT_EQ(d.automatic_human_acceptance, "FORBIDDEN");
        if (d.executor) {
            EXPECT_EQ(d.executor->authority_source, "ZELK_CANONICAL_CONTROL_PLANE");
        }
    }
    EXPECT_EQ(executors, 5);

    EXPECT_EQ(bundle->contracts.contracts.size(), 53u);
    EXPECT_EQ(bundle->contract_registry.get("registry_version")->as_string(), "1.0.0");
    std::set<std::string> schema_ids;
    for (const auto& c : bundle->contracts.contracts) {
        schema_ids.insert(c.schema_id);
        EXPECT_EQ(c.owner, registry::ENGINE_OWNER);
    }
    // The set has as many ids as the list has contracts, so no schema id occurs twice; one
    // repeated id would leave 52 here.
    EXPECT_EQ(schema_ids.size(), 53u);
    // Every contract an executor names is registered.
    for (const auto& d : rt.runtime_definitions) {
        if (!d.executor) continue;
        const auto& x = *d.executor;
        // Pointers avoid copying ten strings for each executor. The values are looked up among the
        // schema ids, so an executor must name a contract by its `schema_id`.
        for (const auto* id : {&x.input_contract_id, &x.output_contract_id, &x.evidence_contract_id,
                               &x.failure_contract_id, &x.cancellation_contract_id, &x.timeout_contract_id,
                               &x.retry_contract_id, &x.cost_metadata_contract_id, &x.correlation_contract_id,
                               &x.receipt_binding_contract_id}) {
            EXPECT_TRUE(schema_ids.contains(*id)) << *id;
        }
    }

    EXPECT_EQ(bundle->policy_registry.get("registry_version")->as_string(), "1.0.0");
    EXPECT_EQ(bundle->policy_registry.get("schema")->as_string(), "vandr.headless_policy_registry.v1");

    const auto& ei = bundle->execution_intelligence;
    EXPECT_EQ(ei.registry_id, "ZELK_CURRENT_PRODUCTION_INTELLIGENCE_ASSET_REGISTRY");
    EXPECT_EQ(ei.registry_revision, "2026-07-21.1");
    // The totals fit together: six object types with 15 assets each make the 90. Adding an asset
    // therefore means changing the per-type count as well as this one.
    ASSERT_EQ(ei.assets.size(), 90u);
    std::map<std::string, int> per_type;
    std::set<std::string> intents;
    for (const auto& a : ei.assets) {
        ++per_type[std::string(json::enum_name(a.object_type))];
        // Only the first intent type is counted. `at(0)` throws on an empty list, so an asset
        // without an intent type fails the test.
        intents.insert(a.compatible_intent_types.at(0));
    }
    EXPECT_EQ(intents.size(), 15u);
    for (const auto& [type, n] : per_type) EXPECT_EQ(n, 15) << type;
    EXPECT_EQ(per_type.size(), 6u);

    const auto& packs = bundle->executable_packs;
    EXPECT_EQ(packs.registry_revision, "2026-08-15.1");
    // Asserted, since the next lines index the first three packs. Their order in the document is
    // fixed too.
    ASSERT_EQ(packs.packs.size(), 3u);
    EXPECT_EQ(packs.packs[0].pack_id, "pack:audit-evidence-format");
    EXPECT_EQ(packs.packs[1].pack_id, "pack:audit-review");
    EXPECT_EQ(packs.packs[2].pack_id, "pack:change-validation");

    const auto& cat = bundle->execution_knowledge;
    EXPECT_EQ(cat.catalog_revision, "2026-08-15.3");
    EXPECT_EQ(cat.entries.size(), 240u);
    EXPECT_EQ(cat.domain_taxonomy.size(), 104u);
    EXPECT_EQ(cat.source_snapshots.size(), 22u);
    EXPECT_EQ(cat.exclusions.size(), 5u);
    EXPECT_EQ(cat.source_registries.size(), 4u);
    // Collects the domains used by the entries without repeats. Their number has to equal the 104
    // of the taxonomy, so a domain added to the taxonomy needs an entry that uses it.
    std::set<std::string> domains;
    for (const auto& e : cat.entries) {
        EXPECT_TRUE(e.jurisdictions.empty());
        EXPECT_TRUE(e.aliases.empty());
        domains.insert(e.domains.begin(), e.domains.end());
    }
    EXPECT_EQ(domains.size(), 104u);
}

TEST(RegistryDocuments, OnePackPayloadCarriesItsDigestLast) {
    // Member order is free; the audit review payload gives its digest after its failure policy.
    const std::string_view text = embedded::executable_pack_registry();
    // The search depends on the document's exact spacing, with one space after the colon. Both
    // later searches start at this offset, so members of packs further up cannot match.
    const auto pack = text.find("\"pack_id\": \"pack:audit-review\"");
    ASSERT_NE(pack, std::string_view::npos);
    EXPECT_GT(text.find("\"pack_digest\"", pack), text.find("\"failure_policy\"", pack));
}

TEST(RegistryBundle, RuntimeLookupIsExact) {
    auto bundle = registry::HeadlessRegistryBundle::embedded();
    ASSERT_TRUE(bundle);
    auto vertex = bundle->runtime("vertex.ai");
    ASSERT_TRUE(vertex);
    EXPECT_EQ(vertex->runtime_type, registry::HeadlessRuntimeType::AiModelRuntime);
    // Differs from the registered id only in case, which is enough to be refused. The error hands
    // back the id as it was asked for, not a normalised form.
    auto wrong = bundle->runtime("Vertex.AI");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, domain::ControlPlaneErrorKind::UnknownRuntime);
    EXPECT_EQ(wrong.error().detail, "Vertex.AI");
}

TEST(RegistryBundle, CompiledInRelyingParty) {
    auto rp = registry::webauthn_relying_party();
    ASSERT_TRUE(rp) << rp.error();
    EXPECT_EQ("https://" + rp->first, rp->second);
}

}  // namespace
