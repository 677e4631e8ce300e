// Digests over the compact text of records: "sha256:" and 64 lower-case hex digits.
#pragma once

#include <expected>
#include <string>

#include "headless/domain/error.hpp"
#include "headless/domain/execution_records.hpp"

namespace headless::domain {

// Self-digests: over the record's compact text with its own digest member set
// to the empty text. A closure digest carries the "sha256:" prefix; a receipt
// digest is the 64 hex digits alone.
std::expected<std::string, ControlPlaneError> closure_self_digest(const ClosureRecord& closure);
std::expected<std::string, ControlPlaneError> receipt_digest(const ReceiptRecord& receipt);

}  // namespace headless::domain
