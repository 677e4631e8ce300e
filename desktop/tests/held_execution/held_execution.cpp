// What the window tests stand in for a step the service has no road of its
// own to: an executor's validated result of a work's reserved execution,
// recorded into the service's store while the service is stopped
// (test_support::hold_execution_in_store), so that the window meets a work
// awaiting the review of that result as a person would. With
// ASSET_REGISTRATION_PENDING, what earlier builds left of a work that needs
// a product asset instead: its validation naming evidence never recorded,
// and with ASSET_ID that asset bound by the build before this one (asset
// class REPORT, key "key-ASSET_ID", the bytes "hi"), its receipt never issued.
//
//   vandr-test-held-execution STATE_ROOT WORK_ID EXECUTION_ID REVIEW_PENDING|VALIDATION_PENDING
//   vandr-test-held-execution STATE_ROOT WORK_ID EXECUTION_ID ASSET_REGISTRATION_PENDING [ASSET_ID]
#include <cstdio>
#include <string>
#include <string_view>

#include "headless/domain/work_enums.hpp"
#include "held_execution.hpp"
#include "json/record.hpp"

namespace {

constexpr const char* kUsage =
    "usage: vandr-test-held-execution STATE_ROOT WORK_ID EXECUTION_ID REVIEW_PENDING|VALIDATION_PENDING\n"
    "       vandr-test-held-execution STATE_ROOT WORK_ID EXECUTION_ID ASSET_REGISTRATION_PENDING [ASSET_ID]\n";

// The reference an earlier build's validation named, which no build recorded.
constexpr const char* kNeverRecorded = "evidence-the-earlier-build-never-recorded";

int failed(const std::string& why) {
    std::fprintf(stderr, "vandr-test-held-execution: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    namespace d = headless::domain;
    const std::string_view state = argv[4];
    auto held = json::enum_from_name<d::WorkState>(state);
    const bool asset = held && *held == d::WorkState::AssetRegistrationPending;
    if (!held || (argc == 6 && !asset) ||
        (*held != d::WorkState::ReviewPending && *held != d::WorkState::ValidationPending && !asset)) {
        std::fprintf(stderr, "vandr-test-held-execution: %s is not REVIEW_PENDING, VALIDATION_PENDING or ASSET_REGISTRATION_PENDING\n%s",
                     argv[4], kUsage);
        return 2;
    }
    auto evidence = test_support::hold_execution_in_store(argv[1], argv[2], argv[3], asset ? d::WorkState::ValidationPending : *held);
    if (!evidence) return failed(evidence.error());
    if (!asset) {
        std::printf("%s\n", evidence->c_str());
        return 0;
    }
    if (auto v = test_support::validate_as_before_evidence_was_bound(argv[1], argv[3], {kNeverRecorded}); !v) return failed(v.error());
    if (argc == 6) {
        const std::string asset_id = argv[5];
        if (auto b = test_support::bind_asset_as_the_build_before(argv[1], argv[2], {asset_id, "REPORT", "key-" + asset_id, "hi"}); !b)
            return failed(b.error());
    }
    std::printf("%s\n", kNeverRecorded);
    return 0;
}
