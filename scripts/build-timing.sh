#!/usr/bin/env bash
# Clean-build timing as CI sees it: for each job count a fresh build tree with
# the README's configuration and no compiler cache, limited to that many CPUs;
# prints the wall time of the build (and of the whole test suite unless
# --build-only), the peak memory of one compile and the heaviest units.
# Usage: scripts/build-timing.sh [--build-only] [jobs ...]   (default: 2 and nproc)
# VANDR_TIMING_CPUS=6-7 picks the CPUs (default: the first `jobs` of them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

run_tests=1
jobs_list=()
for a in "$@"; do
  case "$a" in
    --build-only) run_tests=0 ;;
    *) jobs_list+=("$a") ;;
  esac
done
((${#jobs_list[@]})) || jobs_list=(2 "$(nproc)")

for jobs in "${jobs_list[@]}"; do
  build="$(mktemp -d /tmp/vandr-build-timing.XXXXXX)"
  log="$build/compile-meter.log"
  cpus="${VANDR_TIMING_CPUS:-0-$((jobs - 1))}"
  [ "$jobs" -le "$(nproc)" ] || cpus="0-$(($(nproc) - 1))"
  export CCACHE_DISABLE=1 VANDR_COMPILE_LOG="$log"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDR_CCACHE=OFF \
        -DCMAKE_CXX_COMPILER_LAUNCHER="$root/scripts/compile-meter.sh" \
        -DCMAKE_C_COMPILER_LAUNCHER="$root/scripts/compile-meter.sh" \
        -DCMAKE_CXX_LINKER_LAUNCHER="$root/scripts/compile-meter.sh" >/dev/null
  start=$(date +%s.%N)
  taskset -c "$cpus" cmake --build "$build" -j "$jobs" >/dev/null
  built=$(date +%s.%N)
  test_line=""
  if ((run_tests)); then
    (cd "$build" && taskset -c "$cpus" ctest -j "$jobs" --timeout 1200 >"$build/ctest.log" 2>&1) || true
    tested=$(date +%s.%N)
    test_line=$(printf '  tests %.0f s (%s)\n' "$(echo "$tested - $built" | bc)" "$(grep -E 'tests passed|tests failed' "$build/ctest.log" | tail -n 1)")
  fi
  echo "== -j$jobs on CPUs $cpus, no compiler cache"
  printf '  build %.0f s wall; compiles and links took %.0f s wall, %.0f s CPU in all\n' "$(echo "$built - $start" | bc)" \
    "$(awk '{s += $1} END {print s}' "$log")" "$(awk '{s += $2} END {print s}' "$log")"
  if [ -n "$test_line" ]; then
    echo "$test_line"
    # What failed, and where the suite's time went.
    grep -E '\*\*\*(Failed|Timeout)|Exception' "$build/ctest.log" | sed 's/^ */    failed: /' || true
    echo "  longest tests (s):"
    grep -oE 'Test +#[0-9]+: [^ ]+ .* +[0-9.]+ sec' "$build/ctest.log" |
      awk '{ printf "%s %s\n", $(NF - 1), $3 }' | sort -rn | awk 'NR <= 8 { printf "    %6.1f  %s\n", $1, $2 }'
  fi
  awk '{ if ($3 > m) { m = $3; o = $4 } } END { printf "  peak memory of one compile: %.0f MB (%s)\n", m / 1024, o }' "$log"
  # mold finishes in a child it does not wait for: its links count by wall time.
  awk '$4 ~ /\.(o|gch)$/ { n++; c += $2 } $4 !~ /\.(o|gch)$/ { l++; lw += $1 }
       END { printf "  %d compiles: %.0f s CPU; %d links: %.0f s wall\n", n, c, l, lw }' "$log"
  echo "  heaviest units (CPU s, peak MB):"
  # awk reads to the end: a `head` here would end sort with SIGPIPE, which
  # pipefail turns into the script's failure before the next job count.
  sort -k2 -rn "$log" | awk 'NR <= 12 { printf "    %6.1f %6.0f  %s\n", $2, $3 / 1024, $4 }'
  unset CCACHE_DISABLE VANDR_COMPILE_LOG
  rm -rf "$build"
done
