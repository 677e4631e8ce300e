# Turns one file into a C++ source that carries it, so the library never reads
# it from disk at run time.
# Inputs: INPUT (file), INPUT_NAME, OUTPUT (.cpp), NAMESPACE, SYMBOL, MODE.
#   MODE bytes: `const unsigned char SYMBOL[]` and `const std::size_t SYMBOL_size`.
#   MODE text:  `std::string_view SYMBOL()` returning the exact text.
if(MODE STREQUAL "text")
  file(READ "${INPUT}" content)
  set(delimiter "vandr_embed")
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
  endif()
  file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT_NAME} by cmake/embed_file.cmake; do not edit.
#include <string_view>

namespace ${NAMESPACE} {
std::string_view ${SYMBOL}();
std::string_view ${SYMBOL}() {
    static constexpr char text[] = R\"${delimiter}(${content})${delimiter}\";
    return {text, sizeof text - 1};
}
}  // namespace ${NAMESPACE}
")
else()
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  # A line break every 16 bytes keeps the generated file readable by tools.
  string(REPEAT "[0-9a-f]" 32 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT_NAME} by cmake/embed_file.cmake; do not edit.
#include <cstddef>

namespace ${NAMESPACE} {
extern const unsigned char ${SYMBOL}[];
extern const std::size_t ${SYMBOL}_size;
alignas(8) const unsigned char ${SYMBOL}[] = {
${bytes}
};
const std::size_t ${SYMBOL}_size = ${size};
}  // namespace ${NAMESPACE}
")
endif()
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
