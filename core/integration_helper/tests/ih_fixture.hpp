// Test support: runs of the real vandr-integration-helper program and
// integration source documents to vary field by field.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "vede/tests/vede_fixture.hpp"

namespace ih_test {

using vede_test::fs::path;
using vede_test::Run;
using vede_test::TempDir;
using vede_test::read_text;
using vede_test::write_text;

// The helper is started in cwd, so a relative file name among the arguments, such as
// "request.json", resolves against the test's own temporary directory.
inline Run run_helper(const std::vector<std::string>& args, const path& cwd) {
    return vede_test::run_program(path(VANDR_BIN_DIR) / "vandr-integration-helper", args, cwd);
}

// A parse failure is recorded as a non-fatal test failure with the text attached, and a default
// Value comes back, so the calling test runs on and its later checks may fail too.
inline json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

// A missing member and one that is not a string, null included, both read as "<absent>". Tests can
// therefore compare the result directly, and can even expect "<absent>".
inline std::string field(const json::Value& doc, std::string_view key) {
    const auto* v = doc.get(key);
    return v && v->is_string() ? v->as_string() : std::string("<absent>");
}

// A structured-manifest source that passes every stage.
inline json::Value passing_source() {
    // The class, the adapter and the validation profile belong together; a test that moves to
    // another class has to set all three.
    return parse(R"({
  "schema_version": "vandr.integration-helper.v1",
  "integration_class": "STRUCTURED_MANIFEST",
  "source_kind": "MANIFEST",
  "source_reference": "manifests/weather.json",
  "source_revision": "rev-1",
  "source_digest_sha256": "ab0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd",
  "schema_revision": "schema-1",
  "capability_revision": "cap-1",
  "adapter_id": "ih.structured-manifest.v1",
  "adapter_revision": "1",
  "declared_capabilities": ["runtime.text.generate"],
  "required_capabilities": ["runtime.text.generate"],
  "credential_references": [{"reference_id": "weather-key", "credential_class": "API_KEY", "secret_material_included": false}],
  "metadata": {"schema_valid": "true"},
  "platform": "LINUX",
  "observed_at": "2026-12-01T00:00:00Z",
  "collection_method": "declared-file",
  "validation_profile": "PROFILE_STRUCTURED_MANIFEST_R0",
  "read_only": true,
  "security_validated": true,
  "identity_satisfied": true
})");
}

// This reaches top-level members only, and replaces a member that is already there.
inline void set(json::Value& doc, const std::string& key, json::Value v) {
    doc.as_object().insert_or_assign(key, std::move(v));
}

}  // namespace ih_test
