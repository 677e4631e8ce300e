#!/usr/bin/env bash
# Long crash campaign of the canonical store outside CI: a writer is killed
# with SIGKILL at random points, many times, and every reopened store is
# checked. Usage: scripts/crash_campaign.sh [trials] (default 1000).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANDR_BUILD_DIR:-$root/build}"
cmake --build "$build" --target vandr_core_tests -j 4 >/dev/null
VANDR_CRASH_TRIALS="${1:-1000}" "$build/core/vandr_core_tests" --gtest_filter='CanonicalStoreCrash.*' 2>&1 |
    grep -E 'CANONICAL_STORE_CRASH_CAMPAIGN|FAILED|Failure|PASSED'
