#!/usr/bin/env bash
# Installs what is missing, builds the local control-plane service and the
# operator tool, starts the service on its default paths (state under
# ~/Library/Application Support/Quenvale/control-plane, socket
# ~/.vandr/run/control-plane.sock), then, when a display is available, opens
# the desktop window (vandr-desktop) on it; without a display it runs a short
# operator session instead: health, status, one registered low-risk
# operation, the work list and the work it recorded. The service keeps
# serving in the foreground until Ctrl-C or SIGTERM.
# Extra arguments go to the service (--state-root DIR, --socket PATH).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${VANDR_BUILD_DIR:-$root/build}"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VANDR_BUILD_TYPE:-RelWithDebInfo}" ${VANDR_CMAKE_ARGS:-} >/dev/null
display=""
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then display=1; fi
targets=(vandr-control-plane vandrctl)
if [[ -n "$display" ]]; then targets+=(vandr-desktop); fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

socket="${HOME:?HOME is unavailable}/.vandr/run/control-plane.sock"
args=("$@")
state_root="" chosen_socket=""
for ((i = 0; i < ${#args[@]}; i++)); do
  if [[ "${args[i]}" == "--socket" && $((i + 1)) -lt ${#args[@]} ]]; then chosen_socket="${args[i + 1]}"; fi
  if [[ "${args[i]}" == "--state-root" && $((i + 1)) -lt ${#args[@]} ]]; then state_root="${args[i + 1]}"; fi
done
# The service listens inside its state root when only that is chosen.
if [[ -n "$chosen_socket" ]]; then socket="$chosen_socket"
elif [[ -n "$state_root" ]]; then socket="$state_root/run/control-plane.sock"; fi
case "$socket" in /*) ;; *) socket="$PWD/$socket" ;; esac

service="$build/core/vandr-control-plane"
ctl=("$build/core/vandrctl" --socket "$socket")

"$service" "$@" &
pid=$!
desktop_pid=""
stop() {
  for p in $desktop_pid $pid; do
    if kill -0 "$p" 2>/dev/null; then
      kill -TERM "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    fi
  done
}
trap stop EXIT
trap 'exit 130' INT TERM

# Ready once it answers; a service that could not start has already said why.
for _ in $(seq 1 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && status=0 || status=$?
    trap - EXIT
    exit "$status"
  fi
  if "${ctl[@]}" --quiet health >/dev/null 2>&1; then break; fi
  sleep 0.1
done

if [[ -n "$display" ]]; then
  "$build/desktop/vandr-desktop" --control-plane-socket "$socket" &
  desktop_pid=$!
  printf '\nvandr-control-plane serves on %s with the desktop window open; Ctrl-C stops both.\n' "$socket"
  wait "$pid"
  exit $?
fi

show() {
  printf '\n$ vandrctl %s\n' "$*"
  "${ctl[@]}" "$@"
}

show health
show status
key="operator-session-$(date -u +%Y%m%dT%H%M%SZ)-$$"
printf '\n$ vandrctl work run CREATE_AUDIT_ARTIFACT "Record an audit artifact of the local runtime" %s\n' "$key"
run="$("${ctl[@]}" work run CREATE_AUDIT_ARTIFACT "Record an audit artifact of the local runtime" "$key")"
printf '%s\n' "$run"
show work list --limit 5
work_id="$(printf '%s' "$run" | grep -o '"work_id":"[^"]*"' | head -n 1 | cut -d '"' -f 4)"
show work show "$work_id"

printf '\nvandr-control-plane serves on %s; Ctrl-C stops it.\n' "$socket"
wait "$pid"
