# Turns one file into a C++ source that carries it, so the library never reads
# it from disk at run time. The bytes go in through the assembler's .incbin:
# no giant literal for the compiler to parse. The file's digest stands in the
# source, so a compiler cache never serves an object built from older bytes.
# Inputs: INPUT (file), INPUT_NAME, OUTPUT (.cpp), NAMESPACE, SYMBOL, MODE.
#   MODE bytes: `const unsigned char SYMBOL[]` and `const std::size_t SYMBOL_size`.
#   MODE text:  `std::string_view SYMBOL()` returning the exact text.
file(SIZE "${INPUT}" size)
file(SHA256 "${INPUT}" digest)
string(REPLACE "\\" "\\\\" input_path "${INPUT}")
string(REPLACE "\"" "\\\"" input_path "${input_path}")

if(MODE STREQUAL "text")
  set(label "vandr_embed_${SYMBOL}")
  set(body "extern \"C\" const char ${label}[];
namespace ${NAMESPACE} {
std::string_view ${SYMBOL}();
std::string_view ${SYMBOL}() { return {${label}, ${size}}; }
}  // namespace ${NAMESPACE}")
  set(include "#include <string_view>")
else()
  # The array keeps its C++ name, so the label is that name mangled.
  string(REPLACE "::" ";" parts "${NAMESPACE}")
  set(label "_ZN")
  foreach(part IN LISTS parts SYMBOL)
    string(LENGTH "${part}" n)
    string(APPEND label "${n}${part}")
  endforeach()
  string(APPEND label "E")
  set(body "namespace ${NAMESPACE} {
extern const std::size_t ${SYMBOL}_size;
const std::size_t ${SYMBOL}_size = ${size};
}  // namespace ${NAMESPACE}")
  set(include "#include <cstddef>")
endif()

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT_NAME} by cmake/embed_file.cmake; do not edit.
// sha256 ${digest}
${include}

__asm__(\".section .rodata.${label},\\\"a\\\",@progbits\\n\"
        \".balign 16\\n\"
        \".globl ${label}\\n\"
        \".hidden ${label}\\n\"
        \"${label}:\\n\"
        \".incbin \\\"${input_path}\\\"\\n\"
        \".byte 0\\n\"
        \".previous\\n\");

${body}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
