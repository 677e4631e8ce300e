// The first write of a desktop store on a fresh home, held at its rename
// while another program on the same home changes the store: the other
// program waits for the store's hold, and what it saved is there after both
// (the first write never puts a fresh store over it), so the step that
// follows it, a Bind, finds it. Two real processes, each ordered by what the
// other has done, never by time.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "ai_management/portable_binding_steps.hpp"
#include "ai_settings_runtime/portable_execution.hpp"
#include "ai_settings_runtime/portable_store.hpp"
#include "ai_settings_runtime/runtime_truth.hpp"
#include "child_process.hpp"
#include "fault_campaign/inject/injector.hpp"
#include "portable_runtime_fixtures.hpp"
#include "store_test_support.hpp"
#include "waiting.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = ai_settings_runtime;
using store_test::TempDir;

struct FirstWrite {
    const char* store;
    // The store's folder under the data folder.
    std::function<fs::path(const fs::path& app)> folder;
    // The first write, on a home where nothing of the store is yet.
    std::function<bool(const fs::path& app)> first;
    // Another program's change of the same store.
    std::function<bool(const fs::path& app)> other;
    // What is wrong with the store after both, if anything.
    std::function<std::string(const fs::path& app)> kept;
};

using portable_fixture::discovered;

pid_t forked(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    return pid;
}

// Opens the gate and ends what is still running, however the test left.
struct Children {
    fs::path gate;
    pid_t first = -1, other = -1;
    ~Children() {
        std::ofstream(gate) << "go\n";
        for (pid_t* p : {&first, &other})
            if (*p > 0) test_support::stop(*p, SIGKILL, std::chrono::seconds(30));
    }
};

TEST(FirstWrites, AnotherProgramsChangeOutlivesAStoresFirstWrite) {
    auto injector = test_support::Injector::find();
    ASSERT_TRUE(injector.loaded()) << "run under the fault injector (fault_campaign_tests)";
    const auto theirs = [] {
        TempDir other;
        return rt::record_portable_discovery_truth(other.path(), discovered("d-other", "antigravity")).value();
    }();
    const FirstWrite writes[] = {
        {"the portable runtime store, by a load",
         [](const fs::path& app) { return rt::portable_runtime_store_path(app).parent_path(); },
         [](const fs::path& app) { return rt::portable_runtime_load(app).has_value(); },
         [](const fs::path& app) {
             // The Scan runs the system's curl, which needs no injector, and
             // which hangs at its start with a sanitizer's runtime preloaded.
             ::unsetenv("LD_PRELOAD");
             return !ai_test::discover_local(app).candidates.empty();
         },
         [](const fs::path& app) -> std::string {
             auto loaded = rt::portable_runtime_load(app);
             if (!loaded) return loaded.error();
             for (const auto& d : loaded->store.discoveries) {
                 if (d.runtime_definition_id != "ollama.local") continue;
                 auto bound = rt::portable_runtime_bind(app, ai_test::bind_request(d, "binding-choice://1"));
                 return bound ? std::string() : "the Bind that follows: " + bound.error();
             }
             return "the Scan's discovery is gone";
         }},
        {"the runtime truth, by its first load",
         [](const fs::path& app) { return rt::runtime_truth_store_path(app).parent_path(); },
         [](const fs::path& app) { return rt::load_runtime_truth(app).has_value(); },
         [](const fs::path& app) {
             return rt::record_portable_discovery_truth(app, discovered("d-other", "antigravity")).has_value();
         },
         [&](const fs::path& app) -> std::string {
             auto stored = rt::read_runtime_truth_store(rt::runtime_truth_store_path(app));
             if (!stored || !*stored) return "no truth stored";
             const auto* mine = (*stored)->runtime("antigravity_cli");
             return mine && *mine == *theirs.runtime("antigravity_cli") ? "" : "the other program's event is gone";
         }},
    };
    for (const FirstWrite& w : writes) {
        SCOPED_TRACE(w.store);
        TempDir tmp;
        const fs::path app = tmp.path() / "app data", held = tmp.path() / "held", gate = tmp.path() / "gate";
        Children children{gate};
        // The first write, kept at its rename until the gate opens.
        children.first = forked([&] {
            if (injector.hold("rename", 1, held.c_str(), gate.c_str()) != 0) return false;
            return w.first(app);
        });
        ASSERT_GT(children.first, 0);
        ASSERT_TRUE(test_support::eventually([&] { return fs::exists(held); })) << "the first write never came to its rename";
        // The other program: it either waits for the hold of the store's
        // folder, or, where the first write holds nothing, saves at once.
        children.other = forked([&] { return w.other(app); });
        ASSERT_GT(children.other, 0);
        std::optional<int> other_ended;
        ASSERT_TRUE(test_support::eventually([&] {
            if (!other_ended) other_ended = test_support::wait_exit(children.other, std::chrono::milliseconds(0));
            struct stat st {};
            return other_ended || (::stat(w.folder(app).c_str(), &st) == 0 && store_test::someone_waits_on(st.st_ino));
        }));
        if (other_ended) children.other = -1;
        std::ofstream(gate) << "go\n";
        EXPECT_EQ(test_support::wait_exit(children.first, std::chrono::minutes(2)), 0);
        children.first = -1;
        if (!other_ended) other_ended = test_support::wait_exit(children.other, std::chrono::minutes(2));
        children.other = -1;
        EXPECT_EQ(other_ended, 0);
        EXPECT_EQ(w.kept(app), "");
    }
}

}  // namespace
