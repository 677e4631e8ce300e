#!/usr/bin/env bash
# Long crash campaigns outside CI. First the canonical store: a writer is
# killed with SIGKILL at random points, many times, and every reopened store is
# checked. Then the real service: bursts of `vandrctl work run` while the
# service is killed with SIGKILL; after every kill it must open again, and at
# the end every run that was acknowledged answers its retry, and every run
# that was not answers its retry with the committed result, runs on it when
# nothing of its work was recorded, or is refused as a work that truly did not
# finish (recorded and shown by `work show`, never reached its closure, left
# running by nothing).
# Usage: scripts/crash_campaign.sh [store trials] [service trials] (defaults 1000, 40).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANDR_BUILD_DIR:-$root/build}"
cmake --build "$build" --target vandr_core_tests store_service_tests vandr-control-plane vandrctl -j 4 >/dev/null
VANDR_CRASH_TRIALS="${1:-1000}" "$build/core/vandr_core_tests" --gtest_filter='CanonicalStoreCrash.*' 2>&1 |
    grep -E 'CANONICAL_STORE_CRASH_CAMPAIGN|FAILED|Failure|PASSED'
VANDR_SERVICE_CRASH_TRIALS="${2:-40}" "$build/core/store_service_tests" \
    --gtest_filter='StoreServiceFaults.KilledServiceReopensWithEveryAcknowledgedRun' 2>&1 |
    grep -E 'VANDR_SERVICE_CRASH_CAMPAIGN|FAILED|Failure|PASSED|error'
