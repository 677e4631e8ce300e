// The one-letter escapes of JSON strings, which the reader and the writer
// share: the letter after the backslash and the byte it stands for.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>

namespace json {

// '/' is read as an escape but written as it is: it is last, apart.
inline constexpr std::pair<char, char> SHORT_ESCAPES[] = {{'"', '"'},  {'\\', '\\'}, {'b', '\b'}, {'f', '\f'},
                                                         {'n', '\n'}, {'r', '\r'},   {'t', '\t'}, {'/', '/'}};
inline constexpr std::size_t WRITTEN_SHORT_ESCAPES = std::size(SHORT_ESCAPES) - 1;

}  // namespace json
