// Every store that admits one writer (or a service beside a rebind) at a time
// through a lock file: with the lock held and its file deleted, as a cleanup
// script or a person tidying up would, a second opener must still wait or be
// refused, never take a lock of its own on a new file of that name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "child_process.hpp"
#include "contribution/contribution_support.hpp"
#include "ets/ledger.hpp"
#include "headless/appliance_bootstrap/presence_lock.hpp"
#include "headless/storage/store.hpp"
#include "pack_store/pack_store_support.hpp"
#include "platform/unique_fd.hpp"
#include "store_test_support.hpp"
#include "waiting.hpp"

namespace {

namespace fs = std::filesystem;
using store_test::someone_waits_on;
using store_test::TempDir;

// The locks a holder of the store has: its directory and its lock file.
struct HeldStoreLocks {
    platform::UniqueFd directory, file;
};

HeldStoreLocks hold_store_locks(const fs::path& directory, const fs::path& lock, bool exclusive) {
    HeldStoreLocks held;
    const int mode = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    held.directory.reset(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(held.directory.valid() && ::flock(held.directory.get(), mode) == 0) << directory;
    held.file.reset(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_TRUE(held.file.valid() && ::flock(held.file.get(), mode) == 0) << lock;
    return held;
}

struct LockedStore {
    std::string name;
    // Makes the store (once, before anyone holds it); answers its directory
    // and its lock file.
    std::function<std::pair<fs::path, fs::path>(const fs::path& root)> make;
    bool held_exclusive;
    // The second opener, in a child: 0 when it got the store, 1 when refused.
    std::function<int(const fs::path& root)> open_second;
    // Whether the second opener waits (else it is refused at once).
    bool waits;
};

TEST(StoreLocks, ADeletedLockFileLetsNoSecondHolderIn) {
    const LockedStore stores[] = {
        {"canonical store",
         [](const fs::path& root) {
             EXPECT_TRUE(headless::storage::CanonicalStore::open(root / "state", "first"));
             return std::pair{fs::canonical(root / "state"), fs::canonical(root / "state") / ".canonical-writer.lock"};
         },
         true, [](const fs::path& root) { return headless::storage::CanonicalStore::open(root / "state", "second") ? 0 : 1; },
         false},
        {"evidence ledger",
         [](const fs::path& root) {
             EXPECT_TRUE(ets::EtsService::open(root));
             return std::pair{root / "ets" / "ledger", root / "ets" / "ledger" / "writer.lock"};
         },
         true, [](const fs::path& root) { return ets::EtsService::open(root) ? 0 : 1; }, true},
        {"pack asset store",
         [](const fs::path& root) {
             EXPECT_TRUE(tresmill::LocalTresmillStore::open(root, root / "ets-root", pack_store_test::domain(),
                                                            pack_store_test::snapshot()));
             return std::pair{root / "tresmill", root / "tresmill" / "writer.lock"};
         },
         true,
         [](const fs::path& root) {
             return tresmill::LocalTresmillStore::open(root, root / "ets-root", pack_store_test::domain(),
                                                       pack_store_test::snapshot())
                        ? 0
                        : 1;
         },
         true},
        {"contribution store",
         [](const fs::path& root) {
             auto made = contribution::ContributionService::initialize(contribution_test::config_for(root),
                                                                       {contribution_test::policy()});
             EXPECT_TRUE(made) << made.error().message;
             return std::pair{root / "tresmill" / "contribution", root / "tresmill" / "contribution.lock"};
         },
         true,
         [](const fs::path& root) {
             const auto config = contribution_test::config_for(root);
             auto service = contribution::ContributionService::open(config);
             if (!service) return 1;
             return service->bootstrap_admin(contribution_test::bootstrap_policy(),
                                             contribution_test::issued_request(config))
                        ? 0
                        : 1;
         },
         true},
        {"runtime service presence",
         [](const fs::path& root) {
             EXPECT_TRUE(headless::appliance_bootstrap::hold_runtime_service_presence(root / "appliance-bootstrap.json"));
             return std::pair{root, root / ".runtime-rebind.service.lock"};
         },
         false,
         [](const fs::path& root) {
             return headless::appliance_bootstrap::acquire_runtime_service_presence(
                        root / "appliance-bootstrap.json", headless::appliance_bootstrap::PresenceLockMode::Exclusive)
                        ? 0
                        : 1;
         },
         false},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        TempDir dir;
        const auto [directory, lock] = store.make(dir.path());
        auto held = hold_store_locks(directory, lock, store.held_exclusive);
        ASSERT_TRUE(fs::remove(lock));
        struct stat st {};
        ASSERT_EQ(::stat(directory.c_str(), &st), 0);

        std::atomic<bool> done{false};
        std::optional<int> status;
        std::thread second([&] {
            status = test_support::run_forked(
                [&] {
                    // The fork's copies of the held locks are the holder's, not its own.
                    ::close(held.directory.get());
                    ::close(held.file.get());
                    return store.open_second(dir.path());
                },
                std::chrono::minutes(2));
            done = true;
        });
        if (store.waits) {
            EXPECT_TRUE(test_support::eventually([&] { return done.load() || someone_waits_on(st.st_ino); }));
            EXPECT_FALSE(done.load()) << "a second holder got the store while the first held it";
            held = {};
            second.join();
            EXPECT_EQ(status, std::optional<int>(0)) << "once the first let go the second got the store";
        } else {
            second.join();
            EXPECT_EQ(status, std::optional<int>(1)) << "a second holder got the store while the first held it";
        }
    }
}

}  // namespace
