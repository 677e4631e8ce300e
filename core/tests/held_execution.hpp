// A work the service holds at an exited execution with one recorded piece of
// evidence, left where a validation that is not the service's own comes
// next: waiting for a recorded validation, or for a reviewer once an
// executor's result was validated. The service has no road of its own to
// either, so it is recorded as such a step would, into the service's own
// store while the service is stopped. The store-service tests and the
// window tests (through vandr-test-held-execution) share it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "headless/domain/work_enums.hpp"

namespace test_support {

// Records the reserved execution `execution_id` of `work_id` in the store
// at `root` as exited with one piece of evidence, and the work as `held`
// (VALIDATION_PENDING; REVIEW_PENDING with an executor's passed validation
// and binding); answers the evidence's id, or what stopped it.
std::expected<std::string, std::string> hold_execution_in_store(const std::filesystem::path& root,
                                                                const std::string& work_id,
                                                                const std::string& execution_id,
                                                                headless::domain::WorkState held);

}  // namespace test_support
