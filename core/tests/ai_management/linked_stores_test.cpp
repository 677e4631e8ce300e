// The desktop's own stores under its data folder, each reached through a
// symbolic link to its file: every reader takes the file the link names, as
// it takes the file itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ai_settings_runtime/network_binding.hpp"
#include "ai_settings_runtime/portable_store.hpp"
#include "ai_settings_runtime/runtime_truth.hpp"
#include "ai_settings_runtime/settings.hpp"
#include "ai_settings_runtime/store.hpp"
#include "ai_settings_runtime/vertex_successor_authority.hpp"
#include "runtime_discovery/network_fixtures.hpp"
#include "scoped_env.hpp"
#include "settings_fixtures.hpp"
#include "store_test_support.hpp"

namespace {

namespace rt = ai_settings_runtime;
namespace fs = std::filesystem;
namespace fx = network_fixtures;

// One row of the table. Both callbacks get only the data folder, so the test can swap the store's
// file for a link between the two calls. The reader's outcome is folded into one string, so a
// failed comparison prints the error code or state that came back.
struct LinkedStore {
    const char* store;
    // Writes the store at its path under the data folder; answers the path.
    std::function<fs::path(const fs::path& app)> write;
    // Reads it back: "read" when the reader took the store, else what it answered.
    std::function<std::string(const fs::path& app)> read;
};

}  // namespace

// Each store is read twice: first as written, so that a broken writer or reader is not blamed on
// the link, then with its file moved and a link left in its place. The ASSERT ends the whole test
// when a plain read fails, while a failed read through the link lets the remaining rows run.
TEST(LinkedStores, EachReaderTakesTheFileALinkNames) {
    // Declared at the top so that it covers each row: the successor row loads its authority inside
    // its writer.
    test_support::ScopedEnv source(rt::VERTEX_SUCCESSOR_SOURCE_VARIABLE,
                                   (fs::path(VANDR_SOURCE_DIR) / "core/assets/ai_settings/vertex-successor-work-order.txt")
                                       .string());
    // The network row's lambdas capture this by reference, so it has to outlive the table.
    fx::Registries registries;
    const LinkedStore stores[] = {
        {"runtime truth",
         [](const fs::path& app) {
             const fs::path path = rt::runtime_truth_store_path(app);
             EXPECT_TRUE(rt::write_runtime_truth_store(path, rt::initial_runtime_truth_snapshot().value()));
             return path;
         },
         [](const fs::path& app) {
             auto r = rt::read_runtime_truth_store(rt::runtime_truth_store_path(app));
             // An absent store is a success that holds nothing, which is why it is told apart from
             // an error here.
             return !r ? r.error() : *r ? std::string("read") : std::string("absent");
         }},
        {"portable runtime store",
         [](const fs::path& app) {
             // Loading from an empty folder creates the store, so no separate write is needed. A
             // later load must then say RESTORED; CREATED would mean that the existing file was
             // passed over.
             EXPECT_TRUE(rt::portable_runtime_load(app));
             return rt::portable_runtime_store_path(app);
         },
         [](const fs::path& app) {
             auto r = rt::portable_runtime_load(app);
             return !r ? r.error() : r->persistence_state == "RESTORED" ? std::string("read") : r->persistence_state;
         }},
        {"network runtime binding",
         [&](const fs::path& app) {
             auto candidate = rt::network_runtime_evaluate({fx::observation(), fx::scope(fx::endpoint(11434))},
                                                           registries.texts());
             auto bound = rt::network_runtime_bind({candidate.value().candidate, {true, fx::APPROVAL, 1'700'000'100}},
                                                   registries.texts());
             EXPECT_TRUE(rt::network_runtime_persist_binding(app, {bound.value().binding}));
             return rt::network_runtime_binding_path(app);
         },
         [&](const fs::path& app) {
             auto r = rt::network_runtime_restore_binding(app, registries.texts(), 1'700'000'200);
             return !r ? r.error() : r->state == "BOUND_RESTORED" ? std::string("read") : r->state;
         }},
        {"successor consumption record",
         [](const fs::path& app) {
             const fs::path path =
                 rt::vertex_successor_consumption_record_path(app, rt::load_vertex_successor_authority().value());
             // The fixture is written straight to the path, so the folder above it has to be made
             // by hand first.
             fs::create_directories(path.parent_path());
             store_test::spit(path, ai_test::vertex_consumption_record());
             return path;
         },
         [](const fs::path& app) {
             auto r = rt::vertex_successor_consumption_state(app);
             // The fixture must count as exactly one consumed call; another count is returned as a
             // number and shows up in the failure.
             return !r ? r.error() : r->consumed_calls == 1 ? std::string("read") : std::to_string(r->consumed_calls);
         }},
        {"AI settings store",
         [](const fs::path& app) {
             ai_settings::AiSettingsSaveInput in;
             in.settings = ai_test::settings_doc();
             EXPECT_TRUE(rt::save_ai_settings(app, in));
             return rt::settings_store_path(app);
         },
         [](const fs::path& app) {
             auto r = rt::load_ai_settings(app);
             return !r ? r.error() : r->found ? std::string("read") : std::string("absent");
         }},
    };
    for (const LinkedStore& s : stores) {
        store_test::TempDir app;
        const fs::path path = s.write(app.path());
        ASSERT_EQ(s.read(app.path()), "read") << s.store << " as written";
        const fs::path kept = app.path() / "kept-elsewhere.json";
        // The name has to be free before the link can take it, because create_symlink throws when
        // something is already there.
        fs::rename(path, kept);
        fs::create_symlink(kept, path);
        EXPECT_EQ(s.read(app.path()), "read") << s.store << " through a link";
    }
}
