#include "headless/domain/digests.hpp"

#include "headless/util/util.hpp"

namespace headless::domain {

namespace {

template <class T>
std::expected<std::string, ControlPlaneError> compact_digest(const T& record) {
    auto text = json::to_compact(record);
    if (!text) return std::unexpected(ControlPlaneError::from_json(text.error()));
    return headless::util::sha256_prefixed(*text);
}

}  // namespace

std::expected<std::string, ControlPlaneError> closure_self_digest(const ClosureRecord& closure) {
    ClosureRecord copy = closure;
    copy.closure_digest.clear();
    return compact_digest(copy);
}

std::expected<std::string, ControlPlaneError> receipt_digest(const ReceiptRecord& receipt) {
    ReceiptRecord copy = receipt;
    copy.receipt_digest.clear();
    auto text = json::to_compact(copy);
    if (!text) return std::unexpected(ControlPlaneError::from_json(text.error()));
    return headless::util::sha256_hex(*text);
}

}  // namespace headless::domain
