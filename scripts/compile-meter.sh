#!/usr/bin/env bash
# Compiler launcher for scripts/build-timing.sh: runs one compile or link and
# appends "<wall s> <CPU s> <peak KB> <output>" to $VANDR_COMPILE_LOG. CPU is
# user plus system time: loading a precompiled header is mostly system time.
out="?"
prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out="$a"
  prev="$a"
done
stats=$(mktemp)
/usr/bin/time -q -f "%e %U %S %M" -o "$stats" "$@"
rc=$?
if [ -n "${VANDR_COMPILE_LOG:-}" ]; then
  tail -n 1 "$stats" | awk -v out="$out" '{ printf "%s %.2f %s %s\n", $1, $2 + $3, $4, out }' >>"$VANDR_COMPILE_LOG"
fi
rm -f "$stats"
exit $rc
