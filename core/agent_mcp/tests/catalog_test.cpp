#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>

#include "agent_mcp/catalog.hpp"
#include "agent_mcp/workspace.hpp"
#include "mcp_support.hpp"

namespace {

namespace cat = agent_mcp::catalog;
using mcp_test::code;
const std::string kExe(64, 'e');

TEST(ToolSchemas, ThirteenToolsDescribedFromOneDocument) {
    auto schemas = cat::request_schemas();
    ASSERT_EQ(schemas.size(), 13u);
    // Ascending byte order of the ids, as every JSON object here is kept.
    EXPECT_EQ(schemas.begin()->first, "quenvale.headless.health");
    EXPECT_EQ(schemas.rbegin()->first, "quenvale.vede.validate_snapshot");
    EXPECT_EQ(schemas["quenvale.setup.status"], schemas["quenvale.headless.health"]);
    EXPECT_EQ(schemas["quenvale.sdk.analyze"], schemas["quenvale.integration_helper.prepare"]);

    auto descriptors = cat::tool_descriptors();
    ASSERT_EQ(descriptors.size(), 13u);
    const json::Value* work_list = nullptr;
    for (const auto& d : descriptors)
        if (d.get("name")->as_string() == "quenvale.headless.work_list") work_list = &d;
    ASSERT_NE(work_list, nullptr);
    EXPECT_EQ(work_list->as_object().size(), 3u);
    const json::Value* input = work_list->get("inputSchema");
    EXPECT_EQ(input->get("$defs"), nullptr);
    EXPECT_EQ(input->get("$id"), nullptr);
    EXPECT_EQ(*input->get("properties")->get("request"), schemas["quenvale.headless.work_list"]);
    EXPECT_EQ(input->get("title")->as_string(), "Quenvale local agent call input, version 1");
    EXPECT_EQ(input->get("required")->as_array().back(), json::Value("request"));
    EXPECT_EQ(work_list->get("description")->as_string().size(), 122u);

    auto entries = cat::native_entries();
    ASSERT_EQ(entries.size(), 13u);
    EXPECT_EQ(entries[0].tool_id, "quenvale.headless.health");
    EXPECT_EQ(entries[12].request_schema_digest,
              agent_mcp::workspace::digest(schemas["quenvale.vede.validate_snapshot"].to_compact()));
    for (const auto& e : entries)
        EXPECT_EQ(e.mutation_class, e.tool_id.starts_with("quenvale.integration_helper.") ? "PURE_LOCAL_PREPARATION"
                                                                                           : "READ_ONLY");
}

TEST(ReleaseCatalog, ReleaseIdentityRule) {
    EXPECT_EQ(code(cat::catalog_for_release("", kExe)), "CATALOG_RELEASE_IDENTITY_DENY");
    EXPECT_EQ(code(cat::catalog_for_release(std::string(129, 'r'), kExe)), "CATALOG_RELEASE_IDENTITY_DENY");
    EXPECT_EQ(code(cat::catalog_for_release("a/b", kExe)), "CATALOG_RELEASE_IDENTITY_DENY");
    EXPECT_EQ(code(cat::catalog_for_release("a b", kExe)), "CATALOG_RELEASE_IDENTITY_DENY");
    EXPECT_EQ(code(cat::catalog_for_release("r", std::string(64, 'E'))), "CATALOG_RELEASE_IDENTITY_DENY");
    EXPECT_EQ(code(cat::catalog_for_release(std::string(128, 'r'), kExe)), "OK");
}

TEST(ReleaseCatalog, VerifiesOnlyWhatThisBuildWouldWrite) {
    auto c = cat::catalog_for_release("rel-1.0:a_b", kExe);
    ASSERT_TRUE(c);
    const std::string digest = c->get("catalog_digest")->as_string();
    const std::string text = c->to_compact();
    EXPECT_TRUE(text.starts_with(R"({"adapter_sha256":")"));
    auto ok = cat::verify_catalog(text, digest, kExe);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->platform, cat::build_platform());
    EXPECT_EQ(cat::catalog_for_release("rel-1.0:a_b", kExe)->get("catalog_digest")->as_string(), digest);

    // Reformatted and reordered text still verifies: the digest is recomputed.
    EXPECT_TRUE(cat::verify_catalog(c->to_pretty(), digest, kExe));

    auto with = [&](const char* key, json::Value v) {
        json::Value copy = *c;
        copy.as_object().insert_or_assign(key, std::move(v));
        return copy.to_compact();
    };
    EXPECT_EQ(code(cat::verify_catalog(with("release_id", "rel-2"), digest, kExe)), "CATALOG_IDENTITY_OR_ALLOWLIST_DENY");
    EXPECT_EQ(code(cat::verify_catalog(with("extra", 1), digest, kExe)), "CATALOG_SCHEMA_DENY");
    EXPECT_EQ(code(cat::verify_catalog(R"({"a":1,"a":1})", digest, kExe)), "JSON_PARSE_DENY");
    std::string upper = digest;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
    EXPECT_EQ(code(cat::verify_catalog("not json", upper, kExe)), "CATALOG_PIN_DENY");
    EXPECT_EQ(code(cat::verify_catalog(with("catalog_digest", std::string(64, '0')), digest, kExe)),
              "CATALOG_IDENTITY_OR_ALLOWLIST_DENY");
    EXPECT_EQ(code(cat::verify_catalog(text, digest, std::string(64, 'f'))), "CATALOG_IDENTITY_OR_ALLOWLIST_DENY");

    // Entries out of order, each digest honestly recomputed: refused by the allowlist.
    json::Value swapped = *c;
    swapped.as_object().erase("catalog_digest");
    auto& entries = swapped.as_object().find("entries")->as_array();
    std::swap(entries[0], entries[1]);
    std::string swapped_digest = agent_mcp::workspace::digest(swapped.to_compact());
    swapped.as_object().insert_or_assign("catalog_digest", json::Value(swapped_digest));
    EXPECT_EQ(code(cat::verify_catalog(swapped.to_compact(), swapped_digest, kExe)),
              "CATALOG_IDENTITY_OR_ALLOWLIST_DENY");

    // A release id outside the rule, digests honest: caught last.
    json::Value odd = *c;
    odd.as_object().erase("catalog_digest");
    odd.as_object().insert_or_assign("release_id", json::Value("rel/1"));
    std::string odd_digest = agent_mcp::workspace::digest(odd.to_compact());
    odd.as_object().insert_or_assign("catalog_digest", json::Value(odd_digest));
    EXPECT_EQ(code(cat::verify_catalog(odd.to_compact(), odd_digest, kExe)), "CATALOG_RELEASE_IDENTITY_DENY");

    // The array form reads as a record but is not a catalog object.
    json::Array arr;
    for (const char* k : {"schema_version", "release_id", "platform", "architecture", "catalog_digest", "adapter_sha256",
                          "entries"})
        arr.push_back(*c->get(k));
    EXPECT_EQ(code(cat::verify_catalog(json::Value(arr).to_compact(), digest, kExe)), "CATALOG_OBJECT_REQUIRED");
}

}  // namespace
