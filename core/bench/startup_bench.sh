#!/usr/bin/env bash
# Start-up of vandr-control-plane to its LISTENING line on stores of many
# works, paired against another build's service, the two started in turn,
# each on a fresh copy of its store (a start may write): for each size, both
# on a store the peer build's own programs made, then each on a store its own
# programs made (an earlier build need not read a later one's reports).
# Prints each pair's processor time (user+sys, to LISTENING) and wall time,
# the medians, and ours over the peer's pair by pair.
#
#   core/bench/startup_bench.sh --peer DIR [--ours DIR] [--stores DIR]
#                               [--sizes "400 2000 5000"] [--pairs N]
#
# DIR is a build's folder of programs (BUILD/core, holding vandr-control-plane
# and vandrctl); --ours defaults to this checkout's build/core. Stores are
# made once, by `vandrctl work run` of CREATE_AUDIT_ARTIFACT against the
# maker's own service (each size grown from the one below), and kept under
# --stores (default: $VANDR_BENCH_DIR or /tmp, in vandr-startup-stores);
# growing 5,000 works takes over an hour on a tmpfs, more on a disk.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ours="$here/build/core"
peer=""
stores="${VANDR_BENCH_DIR:-/tmp}/vandr-startup-stores"
sizes="400 2000 5000"
pairs=9
clients=4

while (($#)); do
  case "$1" in
    --peer) peer="$2"; shift 2 ;;
    --ours) ours="$2"; shift 2 ;;
    --stores) stores="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --pairs) pairs="$2"; shift 2 ;;
    *) printf 'startup_bench: unknown option %s\n' "$1" >&2; exit 2 ;;
  esac
done
if [[ -z "$peer" ]]; then
  printf 'startup_bench: name the build to pair against: --peer BUILD/core\n' >&2
  exit 2
fi
for dir in "$ours" "$peer"; do
  for program in vandr-control-plane vandrctl; do
    if [[ ! -x "$dir/$program" ]]; then
      printf 'startup_bench: %s has no %s; build it first\n' "$dir" "$program" >&2
      exit 2
    fi
  done
done

mkdir -p "$stores"
chmod 700 "$stores"
scratch="$(mktemp -d "$stores/run.XXXXXX")"
service_pid=""
cleanup() {
  if [[ -n "$service_pid" ]]; then kill -KILL "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

ticks="$(getconf CLK_TCK)"

# Starts `maker`'s service on the store folder `dir` and reads its lines
# until it listens; the service's pid in service_pid, its log in dir/log.
start_service() {
  local programs="$1" dir="$2"
  mkdir -p "$dir/run" "$dir/home"
  chmod 700 "$dir" "$dir/run"
  rm -f "$dir/lines"
  mkfifo "$dir/lines"
  HOME="$dir/home" "$programs/vandr-control-plane" --state-root "$dir/state" --socket "$dir/run/cp.sock" \
    2>"$dir/lines" >/dev/null &
  service_pid=$!
  local line
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$dir/log"
    if [[ "$line" == VANDR_CONTROL_PLANE_LISTENING* ]]; then
      # The rest of what it says goes on to the log.
      cat >>"$dir/log" &
      return 0
    fi
  done <"$dir/lines"
  wait "$service_pid" || true
  service_pid=""
  printf 'startup_bench: the service did not start on %s:\n' "$dir" >&2
  cat "$dir/log" >&2
  return 1
} 

stop_service() {
  kill -TERM "$service_pid"
  wait "$service_pid" || true
  service_pid=""
  wait 2>/dev/null || true
}

# Grows the store `dir` from `have` works to `want` with `programs`.
grow() {
  local programs="$1" dir="$2" have="$3" want="$4"
  start_service "$programs" "$dir"
  local w pids=()
  for ((w = 0; w < clients; w++)); do
    (
      for ((i = have + w; i < want; i += clients)); do
        "$programs/vandrctl" --socket "$dir/run/cp.sock" --timeout-seconds 300 \
          work run CREATE_AUDIT_ARTIFACT "Record an audit artifact of the local runtime" "startup-bench-$i" >/dev/null
      done
    ) &
    pids+=($!)
  done
  local failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  stop_service
  if ((failed)); then
    printf 'startup_bench: a work run failed while %s was grown\n' "$dir" >&2
    exit 1
  fi
}

# The store of `size` works `programs` made (named `kind`), made when missing.
store_of() {
  local kind="$1" programs="$2" size="$3"
  local dir="$stores/$kind-$size"
  if [[ -f "$dir/works" ]]; then printf '%s\n' "$dir"; return; fi
  local base="" have=0 s
  for s in $sizes; do
    if ((s < size)) && [[ -f "$stores/$kind-$s/works" ]]; then base="$stores/$kind-$s"; have="$s"; fi
  done
  rm -rf "$dir.making"
  if [[ -n "$base" ]]; then cp -a "$base" "$dir.making"; rm -f "$dir.making/works"; else mkdir -p "$dir.making"; fi
  printf 'startup_bench: making %s (%s to %s works with %s)\n' "$dir" "$have" "$size" "$programs" >&2
  grow "$programs" "$dir.making" "$have" "$size"
  rm -f "$dir.making/log" "$dir.making/lines"
  printf '%s\n' "$size" >"$dir.making/works"
  mv "$dir.making" "$dir"
  printf '%s\n' "$dir"
}

# One start of `programs` on a fresh copy of `store`: "cpu wall" in seconds.
one_start() {
  local programs="$1" store="$2"
  local dir="$scratch/start"
  rm -rf "$dir"
  cp -a "$store" "$dir"
  rm -f "$dir/log"
  local t0 t1
  t0="$(date +%s%N)"
  start_service "$programs" "$dir" || return 1
  t1="$(date +%s%N)"
  local stat
  stat="$(cat "/proc/$service_pid/stat")"
  stat="${stat##*) }"
  read -r -a fields <<<"$stat"
  # utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
  local cpu=$((fields[11] + fields[12]))
  stop_service
  awk -v c="$cpu" -v t="$ticks" -v w="$((t1 - t0))" 'BEGIN { printf "%.2f %.3f\n", c / t, w / 1e9 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf 'ours: %s\npeer: %s\n' "$ours" "$peer"
printf '%-6s %-6s | %-17s | %-17s | %-13s\n' works store "ours cpu  wall" "peer cpu  wall" "ours/peer cpu wall"
for size in $sizes; do
  peer_store="$(store_of peer "$peer" "$size")"
  for kind in peer ours; do
    ours_store="$peer_store" label="peer's"
    if [[ "$kind" == ours ]]; then ours_store="$(store_of ours "$ours" "$size")" label=own; fi
    : >"$scratch/figures"
    for ((p = 0; p < pairs; p++)); do
      a="$(one_start "$ours" "$ours_store")" || exit 1
      b="$(one_start "$peer" "$peer_store")" || exit 1
      read -r oc ow <<<"$a"
      read -r pc pw <<<"$b"
      printf '%s %s %s %s\n' "$oc" "$ow" "$pc" "$pw" >>"$scratch/figures"
      awk -v oc="$oc" -v ow="$ow" -v pc="$pc" -v pw="$pw" -v n="$size" -v k="$label" \
        'BEGIN { printf "%-6s %-6s | %6.2f s %6.2f s | %6.2f s %6.2f s | %5.2f  %5.2f\n", n, k, oc, ow, pc, pw, (pc > 0 ? oc / pc : 0), (pw > 0 ? ow / pw : 0) }'
    done
    mo="$(cut -d' ' -f1 "$scratch/figures" | median)"; mw="$(cut -d' ' -f2 "$scratch/figures" | median)"
    po="$(cut -d' ' -f3 "$scratch/figures" | median)"; pw="$(cut -d' ' -f4 "$scratch/figures" | median)"
    rc="$(awk '{ if ($3 > 0) print $1 / $3 }' "$scratch/figures" | median)"
    rw="$(awk '{ if ($4 > 0) print $2 / $4 }' "$scratch/figures" | median)"
    printf '%-6s %-6s | median %6.2f s %6.2f s | %6.2f s %6.2f s | ratio %5.2f %5.2f\n' \
      "$size" "$label" "$mo" "$mw" "$po" "$pw" "$rc" "$rw"
  done
done
