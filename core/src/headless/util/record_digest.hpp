// SHA-256 over a record's compact text (members in declaration order): the
// digest every record-bound receipt, closure and event carries.
#pragma once

#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace headless::util {

// Compact text hashed as it is written, never held whole.
class Sha256TextSink final : public json::TextSink {
public:
    void take(std::string_view piece) override { stream_.update(piece); }
    std::string hex() const { return stream_.hex(); }

private:
    Sha256Stream stream_;
};

// 64 lower-case hexadecimal digits; callers that store "sha256:" add it.
// The named members are written blank (json::blank): the digest a record
// carries of itself is over its text with that member emptied.
template <class T>
json::Result<std::string> record_digest_hex(const T& record, std::initializer_list<json::Blank> blanked = {}) {
    Sha256TextSink sink;
    json::Error err;
    if (!json::write_compact(record, sink, err, std::span(blanked.begin(), blanked.size())))
        return std::unexpected(std::move(err));
    return sink.hex();
}

}  // namespace headless::util
