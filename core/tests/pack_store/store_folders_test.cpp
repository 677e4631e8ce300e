// The folders the system's stores make, each as its format asks: private
// (0700) where the store says so, otherwise 0777 less the umask, as folders
// are made. The files inside are private either way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ai_settings_runtime/network_binding.hpp"
#include "ai_settings_runtime/portable_store.hpp"
#include "ai_settings_runtime/runtime_truth.hpp"
#include "ai_settings_runtime/settings.hpp"
#include "code_assistant/evidence.hpp"
#include "contribution/contribution_support.hpp"
#include "ets/ledger.hpp"
#include "pack_store_support.hpp"
#include "runtime_discovery/network_fixtures.hpp"
#include "scoped_env.hpp"

namespace {

namespace fs = std::filesystem;

// Each row is made under its own temporary root, so several rows can name the same "app" folder
// without one store finding what another left there. A path is listed only where its mode matters
// to the row.
struct StoreFolders {
    const char* store;
    // Opens or writes the store under `root`.
    std::function<void(const fs::path& root)> make;
    // Its folders below `root` and whether each is private.
    std::vector<std::pair<const char*, bool>> folders;
};

// lstat looks at the entry itself, so a link standing where a folder belongs is not counted as
// one. A missing path or one that is no folder gives 01000000, a bit outside the 07777 mask, which
// can equal neither expected mode. The mask keeps the setuid, setgid and sticky bits, so a stray
// one fails the comparison too.
unsigned folder_mode(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? (st.st_mode & 07777) : 01000000;
}

}  // namespace

TEST(StoreFolders, PrivateWhereTheStoreAsksOtherwiseAsTheUmaskLets) {
    // The network binding row captures this by reference and reads it when its lambda runs, so it
    // has to outlive the loop.
    network_fixtures::Registries registries;
    const StoreFolders stores[] = {
        {"pack asset store",
         [](const fs::path& root) {
             // An ASSERT inside a lambda leaves only that lambda. The test goes on to the folder
             // checks, which then report the folders that were not made.
             auto store = tresmill::LocalTresmillStore::open(root / "product", root / "ets-root",
                                                             pack_store_test::domain(), pack_store_test::snapshot());
             ASSERT_TRUE(store) << store.error().message;
         },
         {{"product", false}, {"product/tresmill", false}, {"product/tresmill/storage", true},
          {"product/tresmill/storage/staged", true}, {"product/tresmill/storage/objects", true},
          {"product/tresmill/storage/archive", true}}},
        {"evidence ledger",
         [](const fs::path& root) { ASSERT_TRUE(ets::EtsService::open(root / "state")); },
         {{"state", false}, {"state/ets", false}, {"state/ets/ledger", false}}},
        {"contribution store",
         [](const fs::path& root) { contribution_test::ready_service(root / "state"); },
         {{"state/tresmill/contribution", true}, {"state/tresmill/contribution/exports", true},
          {"state/tresmill/admin-authority", true}}},
        {"AI settings",
         [](const fs::path& root) {
             ai_settings::AiSettingsSaveInput in;
             in.settings = *json::parse(R"({"theme":"dark"})");
             auto saved = ai_settings_runtime::save_ai_settings(root / "app", in);
             ASSERT_TRUE(saved) << saved.error();
         },
         {{"app", false}, {"app/ai-management", false}}},
        {"runtime truth",
         [](const fs::path& root) {
             ASSERT_TRUE(ai_settings_runtime::write_runtime_truth_store(
                 ai_settings_runtime::runtime_truth_store_path(root / "app"),
                 ai_settings_runtime::initial_runtime_truth_snapshot().value()));
         },
         {{"app", false}, {"app/runtime-truth", false}}},
        {"portable runtime store",
         [](const fs::path& root) { ASSERT_TRUE(ai_settings_runtime::portable_runtime_load(root / "app")); },
         {{"app", false}, {"app/portable-runtimes", false}}},
        {"network runtime binding",
         [&](const fs::path& root) {
             namespace fx = network_fixtures;
             // Three steps, each fed by the one before: the evaluation yields a candidate, the
             // bind turns it into a binding with an approval, and the persist writes it. Only the
             // persist is given the root, so the folder comes from it alone.
             auto candidate = ai_settings_runtime::network_runtime_evaluate(
                 {fx::observation(), fx::scope(fx::endpoint(11434))}, registries.texts());
             auto bound = ai_settings_runtime::network_runtime_bind(
                 {candidate.value().candidate, {true, fx::APPROVAL, 1'700'000'100}}, registries.texts());
             ASSERT_TRUE(ai_settings_runtime::network_runtime_persist_binding(root / "app", {bound.value().binding}));
         },
         {{"app", false}}},
        {"code assistant evidence",
         [](const fs::path& root) {
             // The append call takes no folder, so the root reaches it through this variable. The
             // object has a name so that it lives until the append has returned.
             test_support::ScopedEnv evidence("VANDR_CODE_ASSISTANT_EVIDENCE_ROOT", (root / "evidence").string());
             auto event = code_assistant::append_code_assistant_event("code_assistant.test", "request-1", "RECORDED",
                                                                      json::Object{});
             ASSERT_TRUE(event) << event.error();
         },
         {{"evidence", false}, {"evidence/runtime-events", false}, {"evidence/runtime-events/request-1", false}}},
    };
    // A umask that tells its own bits from 0700 and from the default.
    const mode_t previous = ::umask(027);
    // With 027 in force an ordinary folder is 0777 & ~0027 = 0750 and a private one 0700. The
    // umask belongs to the whole process, which is why it is put back after the loop.
    for (const StoreFolders& s : stores) {
        store_test::TempDir root;
        s.make(root.path());
        for (const auto& [folder, private_folder] : s.folders)
            EXPECT_EQ(folder_mode(root.path() / folder), private_folder ? 0700u : 0750u) << s.store << ": " << folder;
    }
    ::umask(previous);
}
