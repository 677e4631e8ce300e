#include "agent_mcp/catalog.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "agent_mcp/strict_json.hpp"
#include "agent_mcp/workspace.hpp"

namespace agent_mcp::catalog::documents {
std::string_view call_input_schema();
}

namespace agent_mcp::catalog {

JSON_RECORD_DEF(Entry, json::Unknown::Refuse, JSON_F(tool_id), JSON_F(native_owner), JSON_F(request_schema_digest),
                JSON_F(mutation_class), JSON_F(output_mode));
JSON_RECORD_DEF(Catalog, json::Unknown::Refuse, JSON_F(schema_version), JSON_F(release_id), JSON_F(platform),
                JSON_F(architecture), JSON_F(catalog_digest), JSON_F(adapter_sha256), JSON_F(entries));

namespace {

constexpr std::string_view kSchema = "vandr.agent-mcp.catalog.v1";
constexpr std::string_view kDescription =
    "Registered local Rust projection; native outcomes retain their original meaning. No Work submission or runtime "
    "activation.";

[[noreturn]] void build_defect(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

json::Value schema_document() {
    auto v = strict_json(documents::call_input_schema());
    if (!v || !v->is_object()) build_defect("compiled public schema");
    return std::move(*v);
}

bool release_identity(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (unsigned char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

using Fail = std::unexpected<std::string>;

}  // namespace

std::string_view build_platform() { return "linux"; }

std::string_view build_architecture() {
#if defined(__aarch64__)
    return "aarch64";
#else
    return "x86_64";
#endif
}

std::string canonical_text(const json::Value& v) { return v.to_compact(); }

std::map<std::string, json::Value> request_schemas() {
    json::Value doc = schema_document();
    json::Value* defs = doc.as_object().find("$defs");
    if (!defs || !defs->is_object()) build_defect("compiled schema defs");
    std::map<std::string, json::Value> out;
    for (auto& m : defs->as_object()) out.emplace(m.key, std::move(m.value));
    return out;
}

json::Array tool_descriptors() {
    json::Array out;
    for (auto& [id, schema] : request_schemas()) {
        json::Value doc = schema_document();
        auto& o = doc.as_object();
        o.erase("$defs");
        o.erase("$id");
        if (json::Value* props = o.find("properties"); props && props->is_object())
            props->as_object().insert_or_assign("request", schema);
        json::Object d;
        d.insert_or_assign("description", json::Value(kDescription));
        d.insert_or_assign("inputSchema", std::move(doc));
        d.insert_or_assign("name", json::Value(id));
        out.emplace_back(std::move(d));
    }
    return out;
}

std::vector<Entry> native_entries() {
    std::vector<Entry> out;
    for (auto& [id, schema] : request_schemas()) {
        bool helper = id.starts_with("quenvale.integration_helper.");
        out.push_back(Entry{id, "VANDR_ENGINE_RUST", workspace::digest(canonical_text(schema)),
                            helper ? "PURE_LOCAL_PREPARATION" : "READ_ONLY", "MINIMAL_TYPED_JSON"});
    }
    return out;
}

std::expected<json::Value, std::string> catalog_for_release(std::string_view release_id,
                                                            std::string_view adapter_sha256) {
    if (!release_identity(release_id) || !workspace::valid_digest(adapter_sha256))
        return Fail("CATALOG_RELEASE_IDENTITY_DENY");
    Catalog c{std::string(kSchema), std::string(release_id), std::string(build_platform()),
              std::string(build_architecture()), "", std::string(adapter_sha256), native_entries()};
    auto v = json::to_value(c);
    if (!v || !v->is_object()) return Fail("CATALOG_SERIALIZATION_DENY");
    v->as_object().erase("catalog_digest");
    std::string d = workspace::digest(canonical_text(*v));
    v->as_object().insert_or_assign("catalog_digest", json::Value(d));
    return std::move(*v);
}

std::expected<Catalog, std::string> verify_catalog(std::string_view bytes, std::string_view expected_digest,
                                                   std::string_view adapter_digest) {
    if (!workspace::valid_digest(expected_digest) || !workspace::valid_digest(adapter_digest))
        return Fail("CATALOG_PIN_DENY");
    auto parsed = strict_json(bytes);
    if (!parsed) return Fail(parsed.error());
    auto record = json::from_value<Catalog>(*parsed);
    if (!record) return Fail("CATALOG_SCHEMA_DENY");
    if (!parsed->is_object()) return Fail("CATALOG_OBJECT_REQUIRED");
    parsed->as_object().erase("catalog_digest");
    if (record->catalog_digest != expected_digest) return Fail("CATALOG_IDENTITY_OR_ALLOWLIST_DENY");
    if (workspace::digest(canonical_text(*parsed)) != expected_digest)
        return Fail("CATALOG_IDENTITY_OR_ALLOWLIST_DENY");
    if (record->adapter_sha256 != adapter_digest || record->schema_version != kSchema ||
        record->platform != build_platform() || record->architecture != build_architecture() ||
        record->entries != native_entries())
        return Fail("CATALOG_IDENTITY_OR_ALLOWLIST_DENY");
    if (!release_identity(record->release_id)) return Fail("CATALOG_RELEASE_IDENTITY_DENY");
    return std::move(*record);
}

}  // namespace agent_mcp::catalog
