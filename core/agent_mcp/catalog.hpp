// The release tool catalog: the thirteen tools compiled into this build, each
// with the digest of its request schema, bound to one release and to this
// very executable. A catalog file is accepted only when it is exactly what
// this build would write for its release.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace agent_mcp::catalog {

struct Entry {
    std::string tool_id;
    std::string native_owner;
    std::string request_schema_digest;
    std::string mutation_class;
    std::string output_mode;
    friend bool operator==(const Entry&, const Entry&) = default;
};
JSON_RECORD(Entry);

struct Catalog {
    std::string schema_version;
    std::string release_id;
    std::string platform;
    std::string architecture;
    std::string catalog_digest;
    std::string adapter_sha256;
    std::vector<Entry> entries;
};
JSON_RECORD(Catalog);

// The platform this build runs on, as the catalog names it.
std::string_view build_platform();
std::string_view build_architecture();

// Tool id -> request schema, from the compiled-in call-input schema.
std::map<std::string, json::Value> request_schemas();
// The tools/list descriptors, in tool id order.
json::Array tool_descriptors();
std::vector<Entry> native_entries();

// Sorted compact text of a value (objects are kept sorted already).
std::string canonical_text(const json::Value& v);

std::expected<json::Value, std::string> catalog_for_release(std::string_view release_id,
                                                            std::string_view adapter_sha256);
std::expected<Catalog, std::string> verify_catalog(std::string_view bytes, std::string_view expected_digest,
                                                   std::string_view adapter_digest);

}  // namespace agent_mcp::catalog
