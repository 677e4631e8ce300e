// The canonical array digest: a compact JSON array of values in a fixed
// order, digested as "sha256:" and 64 lower-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

#include "tresmill/records.hpp"

namespace tresmill {

std::string digest_payload(std::string_view bytes);

template <class... T>
TresmillResult<std::string> canonical_array_digest(const T&... members) {
    std::string text = "[";
    json::Error err;
    bool ok = true;
    bool first = true;
    auto one = [&](const auto& m) {
        if (!ok) return;
        if (!first) text += ',';
        first = false;
        ok = json::append_compact(m, text, err);
    };
    (one(members), ...);
    if (!ok) return fail(TresmillErrorCode::StorageUnavailable, "fingerprint serialization failed");
    text += ']';
    return digest_payload(text);
}

}  // namespace tresmill
