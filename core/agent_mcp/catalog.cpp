#include "agent_mcp/catalog.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "agent_mcp/strict_json.hpp"
#include "agent_mcp/workspace.hpp"
#include "error/fail.hpp"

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

// Why `id` is no release id, if it is not one.
std::optional<std::string> release_identity_fault(std::string_view id) {
    const std::string rule = "; a release id is 1 to 128 bytes of letters, digits, '.', '_', ':' and '-'";
    if (id.empty()) return "the release id is empty" + rule;
    if (id.size() > 128) return "the release id is " + std::to_string(id.size()) + " bytes long" + rule;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(id[i]);
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == ':' || c == '-';
        if (ok) continue;
        char byte[8];
        if (c == ' ') std::snprintf(byte, sizeof byte, "a blank");
        else if (c > 0x20 && c < 0x7f) std::snprintf(byte, sizeof byte, "'%c'", c);
        else std::snprintf(byte, sizeof byte, "0x%02x", c);
        return "the release id \"" + std::string(id) + "\" holds " + byte + " (byte " + std::to_string(i + 1) + ")" +
               rule;
    }
    return std::nullopt;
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
    if (auto wrong = release_identity_fault(release_id)) return error::fail("CATALOG_RELEASE_IDENTITY_DENY", *wrong);
    if (!workspace::valid_digest(adapter_sha256))
        return error::fail("CATALOG_RELEASE_IDENTITY_DENY",
                           "the program's digest is not 64 lower-case hexadecimal characters");
    Catalog c{std::string(kSchema), std::string(release_id), std::string(build_platform()),
              std::string(build_architecture()), "", std::string(adapter_sha256), native_entries()};
    auto v = json::to_value(c);
    if (!v || !v->is_object())
        return error::fail("CATALOG_SERIALIZATION_DENY",
                           "the catalog could not be written as JSON" + (v ? std::string() : ": " + v.error().to_string()));
    v->as_object().erase("catalog_digest");
    std::string d = workspace::digest(canonical_text(*v));
    v->as_object().insert_or_assign("catalog_digest", json::Value(d));
    return std::move(*v);
}

// Each failure's cause is said of no subject: the server says it of the
// catalog file it read.
std::expected<Catalog, std::string> verify_catalog(std::string_view bytes, std::string_view expected_digest,
                                                   std::string_view adapter_digest) {
    const std::string write_anew = "; write a new one with this program (vandr-agent-mcp catalog RELEASE_ID NEW_FILE) "
                                   "and register again with it";
    const auto deny = [](const char* code, std::string why) { return error::fail(code, why); };
    if (!workspace::valid_digest(expected_digest))
        return deny("CATALOG_PIN_DENY", "is pinned by an expected_release_catalog_digest that is not 64 lower-case "
                                        "hexadecimal characters; name the catalog_digest that catalog printed");
    if (!workspace::valid_digest(adapter_digest))
        return deny("CATALOG_PIN_DENY", "was checked against a program digest that is not 64 lower-case hexadecimal "
                                        "characters");
    auto parsed = strict_json_explained(bytes);
    if (!parsed) return Fail(parsed.error());
    auto record = json::from_value<Catalog>(*parsed);
    if (!record) return deny("CATALOG_SCHEMA_DENY", "is not a catalog: " + record.error().to_string() + write_anew);
    if (!parsed->is_object()) return deny("CATALOG_OBJECT_REQUIRED", "is not a JSON object" + write_anew);
    parsed->as_object().erase("catalog_digest");
    if (record->catalog_digest != expected_digest)
        return deny("CATALOG_IDENTITY_OR_ALLOWLIST_DENY",
                    "carries the digest " + record->catalog_digest + ", not the " + std::string(expected_digest) +
                        " the registration pins (expected_release_catalog_digest); register again with the "
                        "catalog_digest that catalog printed for it");
    if (const std::string content = workspace::digest(canonical_text(*parsed)); content != expected_digest)
        return deny("CATALOG_IDENTITY_OR_ALLOWLIST_DENY",
                    "was changed after it was written (its content's digest is " + content + ", not the " +
                        std::string(expected_digest) + " it carries)" + write_anew);
    if (record->adapter_sha256 != adapter_digest)
        return deny("CATALOG_IDENTITY_OR_ALLOWLIST_DENY",
                    "was written for another vandr-agent-mcp program (its adapter_sha256 is " + record->adapter_sha256 +
                        ", this program's is " + std::string(adapter_digest) + "), as after an upgrade" + write_anew);
    if (record->schema_version != kSchema || record->platform != build_platform() ||
        record->architecture != build_architecture())
        return deny("CATALOG_IDENTITY_OR_ALLOWLIST_DENY",
                    "is a " + record->schema_version + " catalog for " + record->platform + " " + record->architecture +
                        ", not a " + std::string(kSchema) + " one for this build's " + std::string(build_platform()) +
                        " " + std::string(build_architecture()) + write_anew);
    if (record->entries != native_entries())
        return deny("CATALOG_IDENTITY_OR_ALLOWLIST_DENY", "lists other tools than this program serves" + write_anew);
    if (auto wrong = release_identity_fault(record->release_id))
        return deny("CATALOG_RELEASE_IDENTITY_DENY", "holds a release_id it may not: " + *wrong + write_anew);
    return std::move(*record);
}

}  // namespace agent_mcp::catalog
