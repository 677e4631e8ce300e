// Every program where memory is refused from its first allocation on, through
// the real binaries under the fault-injection library: the Nth malloc of the
// process fails, for every N from the program's static objects to past the
// start of its run. Each run ends as it ends without the refusal, or with a
// failed status and one word that memory ran out; never killed by a signal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "fault_campaign/inject/injector.hpp"

namespace {

namespace fs = std::filesystem;

struct Program {
    const char* name;
    std::vector<std::string> args;
};

TEST(MemoryAtStart, EveryProgramRefusedMemoryFromItsFirstAllocationSaysSoAndFails) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers keep an allocator of their own, loaded before the fault library";
#endif
    // Arguments each program refuses at once: the run itself needs nothing.
    const Program programs[] = {
        {"vandr-control-plane", {"--no-such-option"}},
        {"vandrctl", {"no-such-command"}},
        {"vandr-vede", {}},
        {"vandr-agent-mcp", {}},
        {"vandr-sdk-engine", {}},
        {"vandr-integration-helper", {}},
        {"vandr-customer-access-client", {}},
    };
    const std::vector<std::string> base = test_support::uninjected_environment();
    for (const auto& program : programs) {
        const fs::path binary = fs::path(VANDR_BIN_DIR) / program.name;
        const auto usual = test_support::run_program(binary, program.args, {}, base);
        ASSERT_GT(usual.exit_code, 0) << program.name << ": " << usual.err;
        for (int nth = 1; nth <= 60; ++nth) {
            SCOPED_TRACE(std::string(program.name) + ", malloc " + std::to_string(nth) + " refused");
            const auto env = test_support::injected_environment(
                {"VANDR_FAULT_CALL=malloc", "VANDR_FAULT_NTH=" + std::to_string(nth), "VANDR_FAULT_ERRNO=ENOMEM"});
            const auto r = test_support::run_program(binary, program.args, {}, env);
            EXPECT_EQ(r.signal, 0) << r.err;
            if (r.exit_code == usual.exit_code && r.err == usual.err) continue;
            EXPECT_GT(r.exit_code, 0) << r.err;
            EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
        }
    }
}

}  // namespace
