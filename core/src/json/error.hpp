// The JSON layer's one error type. Errors raised while reading JSON text carry
// the line and column of the fault; errors raised while reading an in-memory
// value carry none (line 0).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace json {

struct Error {
    std::string message;
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    bool has_position() const { return line != 0; }
    // "message" or "message at line L column C".
    std::string to_string() const;

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace json
