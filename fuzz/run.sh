#!/usr/bin/env bash
# Builds the JSON reader fuzz target with AFL++ (and AddressSanitizer) and runs
# it for a bounded time. Not part of CI. Usage: fuzz/run.sh [seconds] (default 600).
# Needs: afl++ and gcc-12-plugin-dev (Debian packages).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
secs="${1:-600}"
out="$here/out"
mkdir -p "$out"
for p in afl++ gcc-12-plugin-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || {
    echo "fuzz: install $p first (apt-get install $p)" >&2; exit 2; }
done
srcs=("$root"/core/src/json/*.cpp)
AFL_USE_ASAN=1 afl-g++-fast -std=c++23 -O2 -g -I"$root/core/src" "$here/json_text_fuzz.cpp" "${srcs[@]}" -o "$out/json_text_fuzz"
export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 AFL_TRY_AFFINITY=1
afl-fuzz -i "$here/corpus" -o "$out/findings" -V "$secs" -x "$here/json.dict" -- "$out/json_text_fuzz"
echo "crashes: $(ls "$out/findings/default/crashes" 2>/dev/null | grep -vc README || true)"
echo "hangs:   $(ls "$out/findings/default/hangs" 2>/dev/null | wc -l)"
