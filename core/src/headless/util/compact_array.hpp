// Builder of the compact JSON arrays that content-derived identifiers and
// digests are taken over: each element by its own compact writer, records in
// declaration order, absent optionals as null, no white space.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace headless::util {

class CompactArray {
public:
    CompactArray() : out_("[") {}

    template <class T>
    CompactArray& add(const T& value) {
        separate();
        if (ok_) ok_ = json::append_compact(value, out_, err_);
        return *this;
    }
    // An element already written as compact JSON.
    CompactArray& add_raw(std::string_view compact) {
        separate();
        out_.append(compact);
        return *this;
    }

    // The text, or nothing when an element could not be written.
    std::expected<std::string, std::string> text() const {
        if (!ok_) return std::unexpected(std::string("serialization failed"));
        return out_ + "]";
    }

private:
    void separate() {
        if (!first_) out_.push_back(',');
        first_ = false;
    }
    std::string out_;
    json::Error err_;
    bool ok_ = true;
    bool first_ = true;
};

}  // namespace headless::util
