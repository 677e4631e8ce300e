#!/usr/bin/env bash
# Long crash campaign of the pack asset store outside CI: a publisher is
# killed with SIGKILL at random points, many times; the store must open,
# keep every acknowledged publication whole and hold nothing half published.
# Usage: scripts/pack_store_crash_campaign.sh [trials] (default 200).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANDR_BUILD_DIR:-$root/build}"
cmake --build "$build" --target pack_store_tests -j 2 >/dev/null
VANDR_CRASH_TRIALS="${1:-200}" "$build/core/pack_store_tests" --gtest_filter='PackStoreCrash.*' 2>&1 |
    grep -E 'FAILED|Failure|PASSED'
