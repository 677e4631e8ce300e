#!/usr/bin/env bash
# The fault-injection campaign outside CI: the real service under a preload
# library (core/tests/fault_campaign/inject/) that fails the Nth call of one
# kind (open, write, fsync, rename, link, accept4, epoll_ctl, pthread_create,
# malloc) with an errno that fits it, for every N of a work run and of
# start-up, on a fresh and on a grown state root. After each refusal the run
# is retried, a new run made, the service stopped and started without the
# refusal, and every acknowledged run must answer its retry, the store must
# open by itself, and a failure answer must mean nothing happened or a work
# its retry finds. It prints its figures (runs, injections per call and
# errno, findings): VANDR_FAULT_CAMPAIGN_FINDING lines are faults of the
# store, VANDR_FAULT_CAMPAIGN_NOTE lines faults at the process's edge.
# Usage: scripts/fault_campaign.sh [--short] [calls] [max N]
#   calls: "open:EMFILE|EIO,fsync" (default every call and errno); max N
#   (default 400); --short runs two N of each call with its first errno
#   (CTest runs it so, so that the library and the script cannot drift).
# VANDR_FAULT_CAMPAIGN_NO_BUILD=1 skips the build (CTest has built it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANDR_BUILD_DIR:-$root/build}"
short=0
if [ "${1:-}" = "--short" ]; then
    short=1
    shift
fi
if [ "${VANDR_FAULT_CAMPAIGN_NO_BUILD:-0}" != 1 ]; then
    cmake --build "$build" --target fault_campaign_tests vandr_fault_inject vandr-control-plane vandrctl -j 5 >/dev/null
fi
if [ "$short" = 1 ]; then
    export VANDR_FAULT_CAMPAIGN_CALLS="${1:-open:EMFILE,write:EIO,fsync:EIO,rename:EIO,link:EIO,accept4:EMFILE,epoll_ctl:ENOMEM,pthread_create:EAGAIN,malloc:ENOMEM}"
    export VANDR_FAULT_CAMPAIGN_NTH=1,3 VANDR_FAULT_CAMPAIGN_STARTUP=1
else
    export VANDR_FAULT_CAMPAIGN_CALLS="${1:-}" VANDR_FAULT_CAMPAIGN_MAX_N="${2:-400}"
    export VANDR_FAULT_CAMPAIGN_STARTUP="${VANDR_FAULT_CAMPAIGN_STARTUP:-40}"
    export VANDR_FAULT_CAMPAIGN_STRIDE="${VANDR_FAULT_CAMPAIGN_STRIDE:-97}"
fi
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
status=0
"$build/core/fault_campaign_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='FaultCampaign.DISABLED_EveryRefusalKeepsEveryAcknowledgedRun' >"$out" 2>&1 || status=$?
grep -E 'VANDR_FAULT_CAMPAIGN|Failure|FAILED|PASSED' "$out" || true
if ! grep -q '^VANDR_FAULT_CAMPAIGN runs=' "$out"; then
    echo "fault_campaign: the campaign printed no figures" >&2
    tail -20 "$out" >&2
    exit 1
fi
if grep -q '^VANDR_FAULT_CAMPAIGN runs=0 ' "$out"; then
    echo "fault_campaign: no run was made (the library or the test drifted)" >&2
    exit 1
fi
exit "$status"
