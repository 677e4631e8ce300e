/*
 * Carries one network runtime binding through its life on disk: evaluation gives a candidate,
 * binding it with an approval gives a record, persisting writes that record under a temporary data
 * folder, and restoring reads it back against the same registries. The file is then altered,
 * replaced by plain text and replaced by a directory, to pin the answer to each. Having nothing to
 * restore is a state in a successful result, while damaged content is an error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ai_settings_runtime/network_binding.hpp"
#include "runtime_discovery/network_fixtures.hpp"
#include "store_test_support.hpp"

namespace {

namespace rt = ai_settings_runtime;
namespace nrd = network_runtime_discovery;
namespace fx = network_fixtures;
namespace fs = std::filesystem;
using store_test::slurp;
using store_test::spit;
using store_test::TempDir;

using fx::observation;

// Compares the whole compact JSON text, so a renamed, added, dropped or reordered member fails as
// surely as a changed flag. Only the last member, network_probe_performed, depends on the
// argument.
void expect_boundary(const ai_settings::NetworkRuntimeCommandBoundary& b, bool probed) {
    const std::string text = *json::to_compact(b);
    EXPECT_EQ(text, std::string(R"({"canonical_semantic_owner":"VANDR_ENGINE_RUST","renderer_role":"TYPED_INPUT_AND_PROJECTION_ONLY",)"
                                R"("read_only_discovery":true,"explicit_scope_required":true,"registered_authority_grant_required":true,)"
                                R"("registered_binding_approval_required":true,"unrestricted_scan_performed":false,)"
                                R"("automatic_binding_performed":false,"secret_material_stored":false,)"
                                R"("provider_inference_performed":false,"network_probe_performed":)") +
                        (probed ? "true}" : "false}"));
}

TEST(NetworkBindingPersistence, PersistRestoreAndRefusals) {
    fx::Registries registries;
    const auto scope = fx::scope(fx::endpoint(11434));
    auto candidate = rt::network_runtime_evaluate({observation(), scope}, registries.texts());
    ASSERT_TRUE(candidate) << candidate.error();
    expect_boundary(candidate->boundary, false);
    auto bound = rt::network_runtime_bind({candidate->candidate, {true, fx::APPROVAL, 1'700'000'100}}, registries.texts());
    ASSERT_TRUE(bound) << bound.error();

    TempDir tmp;
    auto none = rt::network_runtime_restore_binding(tmp.path(), registries.texts(), 1'700'000'200);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->state, "NO_PERSISTED_BINDING");
    // Both have to be empty, since either one being set makes the condition true.
    EXPECT_FALSE(none->binding || none->envelope);

    auto persisted = rt::network_runtime_persist_binding(tmp.path(), {bound->binding});
    ASSERT_TRUE(persisted) << persisted.error();
    EXPECT_EQ(persisted->state, "BOUND_PERSISTED");
    expect_boundary(persisted->boundary, false);
    const fs::path file = rt::network_runtime_binding_path(tmp.path());
    EXPECT_EQ(file.filename(), "network-runtime-binding.v1.json");
    auto restored = rt::network_runtime_restore_binding(tmp.path(), registries.texts(), 1'700'000'200);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->state, "BOUND_RESTORED");
    EXPECT_EQ(*restored->binding, bound->binding);

    std::string text = slurp(file);
    // Changes "vllm" to "Vllm" at its first occurrence. The text stays well-formed JSON of the
    // same length, so only the digest can give the change away.
    text[text.find("vllm")] = 'V';
    spit(file, text);
    EXPECT_EQ(rt::network_runtime_restore_binding(tmp.path(), registries.texts(), 1'700'000'200).error(),
              "NETWORK_RUNTIME_PERSISTENCE_DIGEST_MISMATCH");
    // Text that does not parse gets a code of its own, separate from a digest that does not match.
    spit(file, "not json");
    EXPECT_EQ(rt::network_runtime_restore_binding(tmp.path(), registries.texts(), 1'700'000'200).error(),
              "NETWORK_RUNTIME_PERSISTENCE_PAYLOAD_INVALID");
    fs::remove(file);
    // A directory under the file's name is read as no binding, yet it cannot be replaced by a
    // file, so persisting fails at the commit.
    fs::create_directory(file);
    EXPECT_EQ(rt::network_runtime_restore_binding(tmp.path(), registries.texts())->state, "NO_PERSISTED_BINDING");
    EXPECT_EQ(rt::network_runtime_persist_binding(tmp.path(), {bound->binding}).error(),
              "NETWORK_RUNTIME_PERSISTENCE_COMMIT_FAILED");
}

// Here the data folder's own path is a regular file, so nothing can exist below it. The restore
// has to treat that like a missing file and still return a full result with its boundary.
TEST(NetworkBindingPersistence, ADataDirectoryThatIsAFileHoldsNoBinding) {
    fx::Registries registries;
    TempDir tmp;
    const fs::path not_a_directory = tmp.path() / "app-data";
    spit(not_a_directory, "a file where the directory should be");
    auto restored = rt::network_runtime_restore_binding(not_a_directory, registries.texts(), 1'700'000'200);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->state, "NO_PERSISTED_BINDING");
    EXPECT_FALSE(restored->binding || restored->envelope);
    expect_boundary(restored->boundary, false);
}

}  // namespace
