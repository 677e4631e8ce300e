#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; ends with
# the wall time of the build and of the tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
. "$root/scripts/build-folder.sh"
build="$(vandr_build_folder "$root" test.sh)" || exit 1
vandr_lock_build_folder "$build" test.sh || exit 1
jobs="$(nproc)"
start=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VANDR_BUILD_TYPE:-RelWithDebInfo}" ${VANDR_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs"
vandr_unlock_build_folder
built=$SECONDS
cd "$build"
rc=0
ctest --output-on-failure -j "$jobs" --timeout 1200 || rc=$?
echo "build: $((built - start)) s, tests: $((SECONDS - built)) s (-j$jobs)"
exit $rc
