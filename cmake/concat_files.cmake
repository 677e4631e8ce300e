# Concatenates files, in the order given, into one.
# Inputs: INPUTS (file names joined by "|"), OUTPUT.
string(REPLACE "|" ";" inputs "${INPUTS}")
file(WRITE "${OUTPUT}.tmp" "")
foreach(input ${inputs})
  file(READ "${input}" content)
  file(APPEND "${OUTPUT}.tmp" "${content}")
endforeach()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
