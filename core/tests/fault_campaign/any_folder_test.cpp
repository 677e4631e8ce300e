// What a test hands a program it starts names the checkout's paths so that
// they reach the program whole, wherever the checkout is (a space in
// "~/my vandr", a colon, a quote): a preload library, and the paths a
// stand-in script writes to.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "fault_campaign/inject/injector.hpp"
#include "store_test_support.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(AnyFolder, ThePreloadLibraryAndAStandInsPathsReachTheProgramWhole) {
    for (const char* folder : {"build", "my vandr", "a:b", "it's $HOME \"here\""}) {
        SCOPED_TRACE(folder);
        test_support::TempDir dir;
        const fs::path where = dir / folder;
        fs::create_directories(where);

        // The library, loaded from there, refuses the program's every open.
        fs::copy_file(VANDR_FAULT_INJECT_LIBRARY, where / "libvandr_fault_inject.so");
        store_test::spit(where / "notes.txt", "kept\n");
        auto env = test_support::with_preload(test_support::uninjected_environment(), where / "libvandr_fault_inject.so");
        env.insert(env.end(), {"VANDR_FAULT_CALL=open", "VANDR_FAULT_TIMES=0", "VANDR_FAULT_ERRNO=EACCES",
                               "VANDR_FAULT_LOG=" + (dir / "faults.log").string()});
        const auto cat = test_support::run_program("/bin/cat", {(where / "notes.txt").string()}, {}, env);
        EXPECT_EQ(cat.err.find("cannot be preloaded"), std::string::npos) << cat.err;
        EXPECT_NE(cat.exit_code, 0) << cat.out;
        EXPECT_NE(store_test::slurp(dir / "faults.log"), "");

        // A stand-in script writes where it was told, not to a split name.
        store_test::spit(where / "stand-in",
                         "#!/bin/sh\nprintf '%s\\n' \"$1\" > " + test_support::shell_word((where / "said").string()) + "\n");
        fs::permissions(where / "stand-in", fs::perms::owner_all);
        EXPECT_EQ(test_support::run_program(where / "stand-in", {"opened"}).exit_code, 0);
        EXPECT_EQ(store_test::slurp(where / "said"), "opened\n");
    }
}

}  // namespace
