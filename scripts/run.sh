#!/usr/bin/env bash
# Installs what is missing, builds the local control-plane service and runs it
# in the foreground on its default paths (state under ~/Library/Application
# Support/Quenvale/control-plane, socket ~/.vandr/run/control-plane.sock).
# Extra arguments are passed on (--state-root DIR, --socket PATH).
# Stop it with Ctrl-C or SIGTERM.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${VANDR_BUILD_DIR:-$root/build}"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VANDR_BUILD_TYPE:-RelWithDebInfo}" ${VANDR_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs" --target vandr-control-plane
exec "$build/core/vandr-control-plane" "$@"
