#!/usr/bin/env bash
# Long crash campaign of the evidence ledger outside CI: a writer is killed
# with SIGKILL at random points, many times; every acknowledged record must
# read back and the ledger must open and take the next record.
# Usage: scripts/evidence_crash_campaign.sh [trials] (default 1000).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANDR_BUILD_DIR:-$root/build}"
cmake --build "$build" --target evidence_tests -j 4 >/dev/null
VANDR_CRASH_TRIALS="${1:-1000}" "$build/core/evidence_tests" --gtest_filter='EvidenceLedgerCrash.*' 2>&1 |
    grep -E 'EVIDENCE_LEDGER_CRASH_CAMPAIGN|FAILED|Failure|PASSED'
