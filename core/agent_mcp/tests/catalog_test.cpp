/*
 * Pins what the tool catalog gives an agent and which catalog texts are accepted back. The schema
 * tests compare the schemas, descriptors and native entries with one another and with the table in
 * the guide. The release tests build a catalog for a release, change one thing at a time and check
 * which deny code answers, which also fixes the order of some checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "agent_mcp/catalog.hpp"
#include "agent_mcp/workspace.hpp"
#include "mcp_support.hpp"

namespace {

namespace cat = agent_mcp::catalog;
using mcp_test::code;
// Stands for the executable's digest: 64 lower-case hex characters, since the same length in upper
// case is refused below.
const std::string kExe(64, 'e');

TEST(ToolSchemas, ThirteenToolsDescribedFromOneDocument) {
    auto schemas = cat::request_schemas();
    // The same count is asserted for schemas, descriptors, entries and the guide's table, so
    // adding or removing a tool means changing all four.
    ASSERT_EQ(schemas.size(), 13u);
    // Ascending byte order of the ids, as every JSON object here is kept.
    EXPECT_EQ(schemas.begin()->first, "quenvale.headless.health");
    EXPECT_EQ(schemas.rbegin()->first, "quenvale.vede.validate_snapshot");
    EXPECT_EQ(schemas["quenvale.setup.status"], schemas["quenvale.headless.health"]);
    EXPECT_EQ(schemas["quenvale.sdk.analyze"], schemas["quenvale.integration_helper.prepare"]);

    auto descriptors = cat::tool_descriptors();
    ASSERT_EQ(descriptors.size(), 13u);
    const json::Value* work_list = nullptr;
    // Taken by reference because work_list keeps the address of the element after the loop;
    // descriptors must not change while it is in use.
    for (const auto& d : descriptors)
        if (d.get("name")->as_string() == "quenvale.headless.work_list") work_list = &d;
    ASSERT_NE(work_list, nullptr);
    EXPECT_EQ(work_list->as_object().size(), 3u);
    const json::Value* input = work_list->get("inputSchema");
    // The schema an agent gets stands alone: the request's own schema is set in under properties,
    // with no shared definitions or identifier left at the top.
    EXPECT_EQ(input->get("$defs"), nullptr);
    EXPECT_EQ(input->get("$id"), nullptr);
    EXPECT_EQ(*input->get("properties")->get("request"), schemas["quenvale.headless.work_list"]);
    EXPECT_EQ(input->get("title")->as_string(), "Quenvale local agent call input, version 1");
    EXPECT_EQ(input->get("required")->as_array().back(), json::Value("request"));
    // Pins the exact length of the description, so any rewording that changes its size fails here.
    EXPECT_EQ(work_list->get("description")->as_string().size(), 122u);

    auto entries = cat::native_entries();
    ASSERT_EQ(entries.size(), 13u);
    EXPECT_EQ(entries[0].tool_id, "quenvale.headless.health");
    EXPECT_EQ(entries[12].request_schema_digest,
              agent_mcp::workspace::digest(schemas["quenvale.vede.validate_snapshot"].to_compact()));
    // The id's prefix alone decides the expected class, so a new tool outside integration_helper
    // has to be READ_ONLY to pass.
    for (const auto& e : entries)
        EXPECT_EQ(e.mutation_class, e.tool_id.starts_with("quenvale.integration_helper.") ? "PURE_LOCAL_PREPARATION"
                                                                                           : "READ_ONLY");
}

// A request schema as the guide's table gives it: `{}`, or each member (the
// required ones in their order, then any other) with its type and bounds.
std::string request_cell(const json::Value& schema) {
    const auto& properties = schema.get("properties")->as_object();
    if (properties.empty()) return "`{}`";
    std::vector<std::string> names;
    for (const auto& r : schema.get("required")->as_array()) names.push_back(r.as_string());
    // Adds only names not listed yet, so a required member is not told twice: properties a and b
    // with b required give b, then a.
    for (const auto& m : properties)
        if (std::find(names.begin(), names.end(), m.key) == names.end()) names.push_back(m.key);
    std::string cell;
    for (const auto& name : names) {
        const json::Value& p = *properties.find(name);
        const std::string& type = p.get("type")->as_string();
        if (!cell.empty()) cell += "; ";
        cell += "`" + name + "`: ";
        // The wording must match the guide letter for letter, since the cells are compared as
        // plain text; a type without words here yields a cell that says so.
        if (type == "integer")
            cell += "an integer from " + std::to_string(p.get("minimum")->as_uint()) + " to " +
                    std::to_string(p.get("maximum")->as_uint());
        else if (type == "string")
            cell += "text of " + std::to_string(p.get("minLength")->as_uint()) + " to " +
                    std::to_string(p.get("maxLength")->as_uint()) + " bytes";
        else
            cell += "(" + type + ": the guide has no words for it yet)";
    }
    return cell;
}

// The agent guide's table names every tool of the catalog, in its order,
// with the request members tools/list gives an agent: a schema that changes
// fails here until the guide says so.
TEST(ToolSchemas, TheGuideTablesEveryToolWithItsRequestMembers) {
    std::ifstream in(VANDR_SOURCE_DIR "/docs/programs/vandr-agent-mcp.md");
    ASSERT_TRUE(in);
    std::vector<std::pair<std::string, std::string>> table;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("| `quenvale.")) continue;
        // In "| `quenvale.a` | `{}` | x |" first is 14 and second is 21: the id is the 10
        // characters from 3, without its backticks, and the cell the 4 from 17. A row needs a
        // further column after the members, or second is not found.
        const auto first = line.find(" | ");
        const auto second = line.find(" | ", first + 3);
        ASSERT_NE(second, std::string::npos) << line;
        table.emplace_back(line.substr(3, first - 4), line.substr(first + 3, second - first - 3));
    }
    std::vector<std::pair<std::string, std::string>> catalog;
    for (const auto& d : cat::tool_descriptors())
        catalog.emplace_back(d.get("name")->as_string(),
                             request_cell(*d.get("inputSchema")->get("properties")->get("request")));
    // Checked before the comparison, so that two empty lists cannot pass as equal.
    ASSERT_EQ(catalog.size(), 13u);
    EXPECT_EQ(table, catalog);
}

// Both sides of the length limit are tried: 128 characters pass and 129 do not. A malformed
// executable digest is refused under the same code as a malformed release id.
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
    // Members are written in key order, which puts adapter_sha256 first.
    EXPECT_TRUE(text.starts_with(R"({"adapter_sha256":")"));
    auto ok = cat::verify_catalog(text, digest, kExe);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->platform, cat::build_platform());
    // Building again from the same release and executable gives the same digest, so a pin stays
    // good across runs.
    EXPECT_EQ(cat::catalog_for_release("rel-1.0:a_b", kExe)->get("catalog_digest")->as_string(), digest);

    // Reformatted and reordered text still verifies: the digest is recomputed.
    EXPECT_TRUE(cat::verify_catalog(c->to_pretty(), digest, kExe));

    // Changes one member of a copy and leaves the others, so unless the digest itself is replaced,
    // the copy still carries the one computed before the change.
    auto with = [&](const char* key, json::Value v) {
        json::Value copy = *c;
        copy.as_object().insert_or_assign(key, std::move(v));
        return copy.to_compact();
    };
    EXPECT_EQ(code(cat::verify_catalog(with("release_id", "rel-2"), digest, kExe)), "CATALOG_IDENTITY_OR_ALLOWLIST_DENY");
    // An unknown member is refused as a schema fault, before the digest that no longer fits is
    // looked at.
    EXPECT_EQ(code(cat::verify_catalog(with("extra", 1), digest, kExe)), "CATALOG_SCHEMA_DENY");
    EXPECT_EQ(code(cat::verify_catalog(R"({"a":1,"a":1})", digest, kExe)), "JSON_PARSE_DENY");
    std::string upper = digest;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
    // The text is not JSON either, yet the pin's code answers: the form of the pin is checked
    // before the text is parsed.
    EXPECT_EQ(code(cat::verify_catalog("not json", upper, kExe)), "CATALOG_PIN_DENY");
    EXPECT_EQ(code(cat::verify_catalog(with("catalog_digest", std::string(64, '0')), digest, kExe)),
              "CATALOG_IDENTITY_OR_ALLOWLIST_DENY");
    // Text and pin agree here; only the executable differs, so a catalog is good for the one
    // executable it was built for.
    EXPECT_EQ(code(cat::verify_catalog(text, digest, std::string(64, 'f'))), "CATALOG_IDENTITY_OR_ALLOWLIST_DENY");

    // Entries out of order, each digest honestly recomputed: refused by the allowlist.
    json::Value swapped = *c;
    // The digest covers the catalog without its own member, so that is taken out first, the rest
    // is hashed, and the result is put back.
    swapped.as_object().erase("catalog_digest");
    auto& entries = swapped.as_object().find("entries")->as_array();
    std::swap(entries[0], entries[1]);
    std::string swapped_digest = agent_mcp::workspace::digest(swapped.to_compact());
    swapped.as_object().insert_or_assign("catalog_digest", json::Value(swapped_digest));
    // The pin passed is the changed text's own digest, so neither it nor the digest inside can be
    // what refuses the text.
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
    // Passes the same values without their keys, under the honest pin, so the refusal can only
    // come from the shape.
    for (const char* k : {"schema_version", "release_id", "platform", "architecture", "catalog_digest", "adapter_sha256",
                          "entries"})
        arr.push_back(*c->get(k));
    EXPECT_EQ(code(cat::verify_catalog(json::Value(arr).to_compact(), digest, kExe)), "CATALOG_OBJECT_REQUIRED");
}

}  // namespace
