#!/usr/bin/env bash
# Compiler launcher for scripts/build-timing.sh: runs one compile or link and
# appends "<wall s> <user s> <peak KB> <output>" to $VANDR_COMPILE_LOG.
out="?"
prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out="$a"
  prev="$a"
done
stats=$(mktemp)
/usr/bin/time -q -f "%e %U %M" -o "$stats" "$@"
rc=$?
if [ -n "${VANDR_COMPILE_LOG:-}" ]; then
  printf '%s %s\n' "$(tail -n 1 "$stats")" "$out" >>"$VANDR_COMPILE_LOG"
fi
rm -f "$stats"
exit $rc
