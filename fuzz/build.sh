#!/usr/bin/env bash
# Configures and builds the libFuzzer targets (fuzz/libfuzzer) with Debian's
# clang-16 into BUILD_DIR; builds every target, or those named.
# Usage: fuzz/build.sh [--jobs N] BUILD_DIR [target ...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
jobs=2
if [ "${1:-}" = --jobs ]; then jobs="$2"; shift 2; fi
build="${1:?usage: fuzz/build.sh [--jobs N] BUILD_DIR [target ...]}"
shift
for p in clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || {
    echo "fuzz: install $p first (scripts/setup.sh)" >&2; exit 2; }
done
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here/libfuzzer" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" --parallel "$jobs" "${targets[@]}"
