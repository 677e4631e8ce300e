/*
 * Computes the digests that closures and receipts carry about themselves. Blanking the digest
 * member gives the same result before and after it is filled in, so a stored digest can be checked
 * by recomputing it.
 */
#include "headless/domain/digests.hpp"

#include "headless/util/record_digest.hpp"

namespace headless::domain {

namespace {

// A record that cannot be written as JSON comes back as a Protocol error, not as a digest.
template <class T>
std::expected<std::string, ControlPlaneError> bare_digest(const T& record, std::initializer_list<json::Blank> blanked) {
    auto hex = headless::util::record_digest_hex(record, blanked);
    if (!hex) return std::unexpected(ControlPlaneError::from_json(hex.error()));
    return *hex;
}

}  // namespace

std::expected<std::string, ControlPlaneError> closure_self_digest(const ClosureRecord& closure) {
    auto hex = bare_digest(closure, {json::blank(closure.closure_digest)});
    if (!hex) return hex;
    return "sha256:" + *hex;
}

std::expected<std::string, ControlPlaneError> receipt_digest(const ReceiptRecord& receipt) {
    return bare_digest(receipt, {json::blank(receipt.receipt_digest)});
}

}  // namespace headless::domain
