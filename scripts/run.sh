#!/usr/bin/env bash
# Installs what is missing, builds the local control-plane service and the
# operator tool, starts the service on its default paths (state under
# ~/Library/Application Support/Quenvale/control-plane, socket
# ~/.vandr/run/control-plane.sock), then, when a display is available, opens
# the desktop window (vandr-desktop) on it; without a display it runs a short
# operator session instead: health, status, one registered low-risk
# operation, the work list and the work it recorded. The service keeps
# serving in the foreground until Ctrl-C or SIGTERM. The desktop's
# administrator check asks polkit on the system bus; where no polkit daemon
# answers there (a container without a running system bus), root gets a bus
# and polkit daemon of this session's own for the desktop.
# Extra arguments go to the service (--state-root DIR, --socket PATH).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
. "$root/scripts/build-folder.sh"
build="$(vandr_build_folder "$root" run.sh)" || exit 1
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

polkit_pids=""
polkit_dir=""
polkit_answers() {
  local status=0
  pkcheck --action-id org.freedesktop.policykit.exec --process $$ >/dev/null 2>&1 || status=$?
  [[ $status -ne 126 && $status -ne 127 ]]
}
session_polkit() {
  if polkit_answers; then return; fi
  if [[ "$(id -u)" -ne 0 || ! -x /usr/lib/polkit-1/polkitd ]] || ! command -v dbus-daemon >/dev/null; then
    printf 'No polkit daemon answers on the system bus: the administrator check answers NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE until one runs.\n' >&2
    return
  fi
  polkit_dir="$(mktemp -d)"
  chmod 711 "$polkit_dir"  # polkitd leaves root for its own user, who must reach the socket
  local allow=""
  for t in method_call method_return error signal; do allow+="<allow send_type=\"$t\"/><allow receive_type=\"$t\"/>"; done
  printf '<busconfig><type>system</type><listen>unix:path=%s/bus</listen><auth>EXTERNAL</auth><policy context="default"><allow user="*"/><allow own="*"/>%s</policy></busconfig>\n' \
    "$polkit_dir" "$allow" >"$polkit_dir/bus.conf"
  dbus-daemon --config-file="$polkit_dir/bus.conf" --nofork --print-address=3 3>"$polkit_dir/address" &
  polkit_pids="$!"
  for _ in $(seq 1 100); do [[ -s "$polkit_dir/address" ]] && break; sleep 0.1; done
  export DBUS_SYSTEM_BUS_ADDRESS="$(head -n 1 "$polkit_dir/address")"
  DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" /usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &
  polkit_pids="$! $polkit_pids"
  for _ in $(seq 1 100); do polkit_answers && break; sleep 0.1; done
  printf 'polkit: a system bus and polkit daemon of this session serve the administrator check (%s).\n' "$DBUS_SYSTEM_BUS_ADDRESS"
}

"$service" "$@" &
pid=$!
desktop_pid=""
stop() {
  for p in $desktop_pid $pid $polkit_pids; do
    if kill -0 "$p" 2>/dev/null; then
      kill -TERM "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    fi
  done
  if [[ -n "$polkit_dir" ]]; then rm -rf "$polkit_dir"; fi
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
  session_polkit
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
