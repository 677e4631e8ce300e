// SHA-256 over a record's compact text (members in declaration order): the
// digest every record-bound receipt, closure and event carries.
#pragma once

#include <string>

#include "headless/util/util.hpp"
#include "json/record.hpp"

namespace headless::util {

// 64 lower-case hexadecimal digits; callers that store "sha256:" add it.
template <class T>
json::Result<std::string> record_digest_hex(const T& record) {
    auto text = json::to_compact(record);
    if (!text) return std::unexpected(std::move(text.error()));
    return sha256_hex(*text);
}

}  // namespace headless::util
