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
. "$root/scripts/shell-word.sh"
build="$(vandr_build_folder "$root" run.sh)" || exit 1
vandr_lock_build_folder "$build" run.sh || exit 1
jobs="$(nproc)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VANDR_BUILD_TYPE:-RelWithDebInfo}" ${VANDR_CMAKE_ARGS:-} >/dev/null
display=""
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then display=1; fi
targets=(vandr-control-plane vandrctl)
if [[ -n "$display" ]]; then targets+=(vandr-desktop); fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
vandr_unlock_build_folder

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

# The service's standard error is kept in a private file and shown as it
# comes: its own line that it listens is how this script knows that the
# service answering the socket is the one it started, and not another one
# already serving the same state root or socket.
run_dir="$(mktemp -d)"
service_log="$run_dir/service.log"
: >"$service_log"
"$service" "$@" 2>>"$service_log" &
pid=$!
tail -n +1 -f --pid="$pid" "$service_log" >&2 &
tail_pid=$!
desktop_pid=""
stop() {
  for p in $desktop_pid $pid $polkit_pids; do
    if kill -0 "$p" 2>/dev/null; then
      kill -TERM "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    fi
  done
  # What the service said last is shown before the script ends.
  wait "$tail_pid" 2>/dev/null || true
  rm -rf "$run_dir"
  if [[ -n "$polkit_dir" ]]; then rm -rf "$polkit_dir"; fi
}
trap stop EXIT
trap 'exit 130' INT TERM

# Another service on this state root or socket: the way to use it and the
# way to start a second one beside it. On a state root another one holds,
# the socket named is the one the service found that one listening on; its
# own --socket may be another. A state root held by a process the service
# could not tell for a vandr-control-plane is not called one: its line above
# says what is known of the holder.
say_another_serves() {
  local what="" use="--socket $(vandr_shell_word "$socket") status" serving=""
  local busy='^VANDR_CONTROL_PLANE_START_FAILED: runtime failure: CANONICAL_WRITER_BUSY at '
  if grep -q "$busy" "$service_log"; then
    what="the state root $(vandr_shell_word "${state_root:-$HOME/Library/Application Support/Quenvale/control-plane}")"
    serving="$(sed -n 's/^VANDR_CONTROL_PLANE_START_FAILED: runtime failure: CANONICAL_WRITER_BUSY at .*: another vandr-control-plane already serves this state root (process [0-9]*, on the sockets\{0,1\} .*); use that one (vandrctl --socket \(.*\) status[,)].*/\1/p' "$service_log" | tail -n 1)"
    if [[ -z "$serving" ]]; then
      printf 'run.sh: another process holds %s (the line above says what is known of it), so this one stopped and nothing was sent to it: wait until it ends (or, if it is a vandr-control-plane, use that one: %s --socket PATH status, PATH being the socket it serves) or start a second one beside it on a state root of its own (%s --state-root DIR)\n' \
        "$what" "$(vandr_shell_word "$build/core/vandrctl")" "$(vandr_shell_word "$0")" >&2
      return 0
    fi
    # The service names it as a shell reads it already.
    use="--socket $serving status"
  elif grep -q '^VANDR_CONTROL_PLANE_START_FAILED: runtime failure: CONTROL_PLANE_ALREADY_RUNNING ' "$service_log"; then
    what="the socket $(vandr_shell_word "$socket")"
  else
    return 0
  fi
  printf 'run.sh: another vandr-control-plane already serves %s, so this one stopped and nothing was sent to it: use that one (%s %s) or start a second one beside it on a state root of its own (%s --state-root DIR)\n' \
    "$what" "$(vandr_shell_word "$build/core/vandrctl")" "$use" "$(vandr_shell_word "$0")" >&2
}

# Ready once it says it listens; one that stopped first has said why.
waited=0
until grep -q '^VANDR_CONTROL_PLANE_LISTENING ' "$service_log"; do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && status=0 || status=$?
    wait "$tail_pid" 2>/dev/null || true
    say_another_serves
    exit "$status"
  fi
  if ((++waited == 100)); then
    printf 'run.sh: vandr-control-plane (pid %s) is still opening its store; nothing is sent to it before it says it listens.\n' "$pid" >&2
  fi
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
