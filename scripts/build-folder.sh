# Sourced by run.sh and test.sh: the build folder they use, VANDR_BUILD_DIR or
# build/ in the checkout, and a check that this user may write it. A checkout
# another user built (root's, say) cannot be built again by this one, and
# CMake would say so only in a wall of permission errors.
# usage: build="$(vandr_build_folder "$root" SCRIPT_NAME)" || exit 1
vandr_build_folder() {
  local root="$1" script="$2"
  local build="${VANDR_BUILD_DIR:-$root/build}"
  local probe="$build"
  # A folder yet to be made is made in the nearest one that stands.
  while [[ ! -e "$probe" && "$probe" != "/" && -n "$probe" ]]; do probe="$(dirname "$probe")"; done
  local unwritable=""
  if [[ ! -w "$probe" ]]; then
    unwritable="$probe"
  elif [[ -d "$build" ]]; then
    unwritable="$(find "$build" -maxdepth 2 \( -type d -o -name CMakeCache.txt -o -name build.ninja \) ! -writable -print -quit 2>/dev/null)"
  fi
  if [[ -n "$unwritable" ]]; then
    printf '%s: build folder not writable; set VANDR_BUILD_DIR (%s cannot be written by %s: VANDR_BUILD_DIR=$HOME/vandr-build ./scripts/%s)\n' \
      "$script" "$unwritable" "$(id -un)" "$script" >&2
    return 1
  fi
  printf '%s\n' "$build"
}

# Holds the build folder BUILD while SCRIPT configures and builds in it: a
# second run.sh or test.sh on the same folder says so and waits, where two
# CMake runs and two Ninja runs at once would each write the other's files.
# (A cmake --build of one's own takes no lock.) vandr_unlock_build_folder
# lets it go before anything long-lived starts: every child keeps it held.
vandr_lock_build_folder() {
  local build="$1" script="$2"
  mkdir -p "$build" && exec {vandr_build_lock_fd}>>"$build/.vandr-build.lock" || return 1
  if ! flock -n "$vandr_build_lock_fd"; then
    printf '%s: another run.sh or test.sh is building in %s; waiting for it to end\n' "$script" "$build" >&2
    flock "$vandr_build_lock_fd"
  fi
}
vandr_unlock_build_folder() {
  exec {vandr_build_lock_fd}>&-
}
