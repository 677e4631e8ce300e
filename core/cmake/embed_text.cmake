# Turns one text document into a C++ source whose function returns the text,
# so the document is part of the library and never read from disk at run time.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<function> -P embed_text.cmake
file(READ "${INPUT}" content)
set(delimiter "vandr_embed")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${NAME}.json; do not edit.\n"
  "#include \"embedded/documents.hpp\"\n\n"
  "namespace embedded {\n\n"
  "std::string_view ${NAME}() {\n"
  "    static constexpr char text[] = R\"${delimiter}(${content})${delimiter}\";\n"
  "    return {text, sizeof text - 1};\n"
  "}\n\n"
  "}  // namespace embedded\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
