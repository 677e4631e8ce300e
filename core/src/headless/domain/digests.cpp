#include "headless/domain/digests.hpp"

#include "headless/util/record_digest.hpp"

namespace headless::domain {

namespace {

template <class T>
std::expected<std::string, ControlPlaneError> bare_digest(const T& record) {
    auto hex = headless::util::record_digest_hex(record);
    if (!hex) return std::unexpected(ControlPlaneError::from_json(hex.error()));
    return *hex;
}

}  // namespace

std::expected<std::string, ControlPlaneError> closure_self_digest(const ClosureRecord& closure) {
    ClosureRecord copy = closure;
    copy.closure_digest.clear();
    auto hex = bare_digest(copy);
    if (!hex) return hex;
    return "sha256:" + *hex;
}

std::expected<std::string, ControlPlaneError> receipt_digest(const ReceiptRecord& receipt) {
    ReceiptRecord copy = receipt;
    copy.receipt_digest.clear();
    return bare_digest(copy);
}

}  // namespace headless::domain
