#!/usr/bin/env bash
# Builds the JSON reader fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a bounded time. Not part of CI.
# Usage: fuzz/run.sh [seconds] (default 600).
# Needs Debian's clang-16, libc++-16-dev, libc++abi-16-dev and libclang-rt-16-dev
# (libc++ 16 has std::expected; clang with libstdc++ 12 does not).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
secs="${1:-600}"
out="$here/out"
mkdir -p "$out" "$here/corpus-run"
for p in clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || {
    echo "fuzz: install $p first (apt-get install $p)" >&2; exit 2; }
done
flags=(-std=c++2b -stdlib=libc++ -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -DVANDR_LIBFUZZER -I"$root/core/src" -I"$root/core")
objs=()
for src in "$here/json_text_fuzz.cpp" "$root"/core/src/json/*.cpp "$root"/core/src/ai_settings/object_metadata.cpp \
           "$root"/core/src/settings_trace/events.cpp "$root"/core/vede/model/predicate.cpp; do
  obj="$out/$(basename "$src" .cpp).o"
  clang++-16 "${flags[@]}" -c "$src" -o "$obj"
  objs+=("$obj")
done
# libFuzzer's own runtime is built on libstdc++; the target uses libc++.
clang++-16 -fsanitize=fuzzer,address,undefined "${objs[@]}" -lc++ -o "$out/json_text_fuzz"
cd "$out"
"$out/json_text_fuzz" -max_total_time="$secs" -max_len=4096 -timeout=5 -rss_limit_mb=2048 \
  -dict="$here/json.dict" -print_final_stats=1 "$here/corpus-run" "$here/corpus"
