// What the window tests stand in for a step the service has no road of its
// own to: an executor's validated result of a work's reserved execution,
// recorded into the service's store while the service is stopped
// (test_support::hold_execution_in_store), so that the window meets a work
// awaiting the review of that result as a person would.
//
//   vandr-test-held-execution STATE_ROOT WORK_ID EXECUTION_ID REVIEW_PENDING|VALIDATION_PENDING
#include <cstdio>
#include <string>
#include <string_view>

#include "headless/domain/work_enums.hpp"
#include "held_execution.hpp"
#include "json/record.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: vandr-test-held-execution STATE_ROOT WORK_ID EXECUTION_ID REVIEW_PENDING|VALIDATION_PENDING\n");
        return 2;
    }
    const std::string_view state = argv[4];
    auto held = json::enum_from_name<headless::domain::WorkState>(state);
    if (!held || (*held != headless::domain::WorkState::ReviewPending &&
                  *held != headless::domain::WorkState::ValidationPending)) {
        std::fprintf(stderr, "vandr-test-held-execution: %s is neither REVIEW_PENDING nor VALIDATION_PENDING\n", argv[4]);
        return 2;
    }
    auto evidence = test_support::hold_execution_in_store(argv[1], argv[2], argv[3], *held);
    if (!evidence) {
        std::fprintf(stderr, "vandr-test-held-execution: %s\n", evidence.error().c_str());
        return 1;
    }
    std::printf("%s\n", evidence->c_str());
    return 0;
}
