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
#include <optional>
#include <string>
#include <vector>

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

// What validation.record wrote for a passed validation in the builds before
// receipts bound their evidence set, which took any references: the exited
// execution `execution_id` PASSED naming `references` ("ValidationCompleted"),
// and its work, which needs a product asset, moved on to wait for it
// ("ProductAssetRegistrationPending"); recorded into the store at `root`
// while its service is stopped.
std::expected<void, std::string> validate_as_before_evidence_was_bound(const std::filesystem::path& root,
                                                                       const std::string& execution_id,
                                                                       const std::vector<std::string>& references);

// A product asset as a registration asks for it.
struct AssetAsked {
    std::string asset_id, asset_class, idempotency_key, bytes;
};

// What the registration of `asset` for `work_id` by the build before this
// one wrote where the work's validation named evidence never recorded: its
// bytes kept under the store, and the asset bound ("ProductAssetBound") with
// a record that takes the closure it names for AWAITING_HUMAN_ACCEPTANCE and
// the work's receipt for its operation receipt; the receipt it names was
// never issued, that build refusing to bind the evidence. Recorded into the
// store at `root` while its service is stopped.
std::expected<void, std::string> bind_asset_as_the_build_before(const std::filesystem::path& root, const std::string& work_id,
                                                                const AssetAsked& asset);

}  // namespace test_support
