# Sourced by setup.sh: what set-up fetches from the npm registry. The archives
# whose C sources are built into the programs are pinned in third-party.pins
# by version, by the digest of the archive and by the digest of the tree it
# unpacks (tree-digest.sh); an archive is checked before it is unpacked, the
# tree it unpacked before it is put in place, and each folder there keeps a
# stamp (FETCHED) of the archive it was unpacked from: a folder unlike its
# pin is fetched again. Every fetch is bounded in time (VANDR_FETCH_TIMEOUT
# seconds), and what a fetch leaves behind is removed on every exit, Ctrl-C
# included (vandr_cleanup, set by setup.sh as its exit trap).

vandr_pins="$(dirname "${BASH_SOURCE[0]}")/third-party.pins"
vandr_fetch_timeout="${VANDR_FETCH_TIMEOUT:-300}"
. "$(dirname "${BASH_SOURCE[0]}")/tree-digest.sh"

# Folders and files removed when set-up ends, however it ends.
vandr_temporaries=()
# What is being fetched, for the line a stop says.
vandr_fetching=""

# Set-up stopped by a signal (HOW, said as a person says it), which ends it
# with STATUS; what a fetch under way made goes with the exit trap.
vandr_stopped() {
  local how="$1" status="$2"
  if [[ -n "$vandr_fetching" ]]; then
    echo "setup: stopped by $how while fetching $vandr_fetching; nothing of it was kept; run set-up again to fetch it" >&2
  else
    echo "setup: stopped by $how; run set-up again to finish" >&2
  fi
  exit "$status"
}

# A temporary folder (mktemp -d ARGS...) in the variable NAME, or the
# set-up sentence for a temporary folder that could not be made.
vandr_temporary_folder() {
  local name="$1" made
  shift
  if ! made="$(mktemp -d "$@" 2>&1)"; then
    echo "setup: could not make a temporary folder (${made:-mktemp gave no reason}); free some space, or name a folder this user may write in TMPDIR, and run set-up again" >&2
    return 1
  fi
  vandr_temporaries+=("$made")
  printf -v "$name" '%s' "$made"
}
vandr_cleanup() {
  if ((${#vandr_temporaries[@]})); then rm -rf -- "${vandr_temporaries[@]}"; fi
}
vandr_forget_temporary() {
  local kept=() t
  for t in "${vandr_temporaries[@]}"; do [[ "$t" == "$1" ]] || kept+=("$t"); done
  vandr_temporaries=("${kept[@]}")
}

# One set-up at a time fetches into third_party/ and the test folders of a
# checkout: a second one says so and waits for the first to end. A checkout
# this user may not write takes no lock; nothing could be fetched into it.
vandr_lock_checkout() {
  local folder="$1/third_party" lock="$1/third_party/.setup.lock"
  mkdir -p "$folder" 2>/dev/null || return 0
  [[ -e "$lock" ]] || : 2>/dev/null >>"$lock" || return 0
  # Read-only is enough for flock, and opens another user's lock file too.
  exec {vandr_lock_fd}<"$lock" || return 0
  if ! flock -n "$vandr_lock_fd"; then
    echo "setup: another set-up is fetching into $folder; waiting for it to end" >&2
    flock "$vandr_lock_fd"
  fi
}

# The pin of package NAME: "NAME VERSION INTEGRITY", the stamp's first line.
vandr_pin() {
  awk -v name="$1" '$1 == name { print $1, $2, $3; found = 1 } END { exit !found }' "$vandr_pins"
}

# The tree digest pinned for package NAME: "sha256:HEX".
vandr_pinned_tree() {
  awk -v name="$1" '$1 == name && $4 ~ /^sha256:[0-9a-f]+$/ && length($4) == 71 { print $4; found = 1 } END { exit !found }' "$vandr_pins"
}

# Marks DIR as unpacked from the pinned archive of NAME, as it now is.
vandr_stamp_as_pinned() {
  local name="$1" dir="$2" pin digest
  pin="$(vandr_pin "$name")" && digest="$(vandr_tree_digest "$dir")" || return 1
  printf '%s\nsha256:%s\n' "$pin" "$digest" >"$dir/FETCHED.new" && mv -f "$dir/FETCHED.new" "$dir/FETCHED"
}

# Why DIR is not what the pinned archive of NAME unpacked; nothing when it is.
vandr_unlike_pinned() {
  local name="$1" dir="$2" pin tree fetched="" digest
  pin="$(vandr_pin "$name")" && tree="$(vandr_pinned_tree "$name")" || return 0
  if [[ ! -d "$dir" || -L "$dir" ]]; then echo "missing"; return; fi
  if [[ -f "$dir/FETCHED" ]]; then IFS= read -r fetched <"$dir/FETCHED" || true; fi
  if [[ -z "$fetched" ]]; then
    echo "holds no stamp of the archive it was unpacked from"
  elif [[ "$fetched" != "$pin" ]]; then
    echo "was unpacked from $fetched, not from the pinned $pin"
  else
    digest="sha256:$(vandr_tree_digest "$dir")" || digest="(not every entry of it could be read)"
    if [[ "$digest" != "$tree" ]]; then
      echo "no longer holds what the archive unpacked (a file in it was changed, added, removed or made a link: its tree's digest is $digest, not the $tree pinned in scripts/third-party.pins)"
    fi
  fi
}

vandr_registry() {
  npm config get registry 2>/dev/null || echo "(npm could not say which)"
}

# Runs "$@" for at most the fetch bound; Ctrl-C still reaches it.
vandr_bounded() {
  timeout --foreground -k 10 "$vandr_fetch_timeout" "$@"
}

# One line on what could not be fetched, why (npm's status and the first
# words npm itself gave in ERR_FILE, "npm error" or Debian's "npm ERR!") and
# the way on. Nothing in it may end set-up before the line is said.
vandr_fetch_failed() {
  local what="$1" command="$2" status="$3" err_file="$4" code="" path="" said="" registry way
  # npm ended by a stop signal (Ctrl-C's SIGINT, SIGTERM, SIGHUP) is no
  # fault of the registry: set-up stops as it would for the signal itself.
  case "$status" in
    129) vandr_stopped SIGHUP "$status" ;;
    130) vandr_stopped "SIGINT (Ctrl-C)" "$status" ;;
    143) vandr_stopped SIGTERM "$status" ;;
  esac
  registry="$(vandr_registry)"
  if ((status == 124 || status == 137)); then
    printf 'setup: could not fetch %s: the npm registry %s could not be reached within %s s (VANDR_FETCH_TIMEOUT); run set-up again once it can be, or name one this machine reaches in npm_config_registry\n' \
      "$what" "$registry" "$vandr_fetch_timeout" >&2
    return 0
  fi
  {
    IFS= read -r code && IFS= read -r path && IFS= read -r said
  } < <(awk '{ line = $0; if (!sub(/^npm (error|ERR!) /, "", line)) next }
             line ~ /^code / { if (code == "") code = substr(line, 6); next }
             line ~ /^path / { if (path == "") path = substr(line, 6); next }
             line ~ /^(errno|syscall) |^A complete log|^Log files were not written|^You can rerun|^ *$/ { next }
             said == "" { said = line }
             END { print code; print path; print said }' "$err_file" 2>/dev/null) || true
  case "$code" in
    ECONNREFUSED | ENOTFOUND | EAI_AGAIN | ETIMEDOUT | ECONNRESET | ENETUNREACH | EHOSTUNREACH | ECONNABORTED | ESOCKETTIMEDOUT)
      printf 'setup: could not fetch %s: the npm registry %s could not be reached (%s); run set-up again once it can be, or name one this machine reaches in npm_config_registry\n' \
        "$what" "$registry" "$code" >&2
      return 0
      ;;
    E404) way="the registry holds no such package or version: name one that does in npm_config_registry and run set-up again" ;;
    ENOTCACHED) way="npm is offline (npm_config_offline) and its cache $(npm config get cache 2>/dev/null) holds no copy: run set-up again with npm online" ;;
    EACCES | EPERM | ENOTDIR | EROFS | EEXIST)
      way="npm could not write ${path:-its cache}: make npm's cache $(npm config get cache 2>/dev/null) yours to write, or name another folder in npm_config_cache, and run set-up again" ;;
    ENOSPC) way="the disk is full${path:+ at $path}: free some space and run set-up again" ;;
    *) way="run set-up again once the registry serves it, or name another one in npm_config_registry" ;;
  esac
  if [[ -n "$code" && -n "$said" ]]; then said="$code: $said"; else said="$code$said"; fi
  printf 'setup: could not fetch %s from the npm registry %s: %s exited %s%s; %s\n' \
    "$what" "$registry" "$command" "$status" "${said:+ ($said)}" "$way" >&2
}

# Makes DIR what the pinned archive of NAME unpacks: each PART of the package
# (a path in it) copied into DIR by its last name. Kept as it is when its
# stamp and its tree match the pins; otherwise fetched into a folder of this
# set-up's own, the archive's digest checked before anything is unpacked and
# the tree's before it is put in place, whole, by renaming.
vandr_third_party() {
  local name="$1" dir="$2"
  shift 2
  local why pin version integrity tree work status=0 archive received staged unpacked part
  pin="$(vandr_pin "$name")" && tree="$(vandr_pinned_tree "$name")" || {
    echo "setup: $vandr_pins pins no archive of $name with the digests of the archive and of its tree (NAME VERSION sha512-... sha256:...)" >&2
    return 1
  }
  why="$(vandr_unlike_pinned "$name" "$dir")"
  [[ -z "$why" ]] && return 0
  read -r _ version integrity <<<"$pin"
  if [[ "$why" == missing ]]; then
    echo "setup: fetching $name $version" >&2
  else
    echo "setup: ${dir#"$root"/} $why; fetching $name $version again" >&2
  fi
  vandr_temporary_folder work || return 1
  vandr_fetching="$name $version"
  (cd "$work" && vandr_bounded npm pack --loglevel=error "$name@$version" >/dev/null 2>"$work/npm.err") || status=$?
  if ((status != 0)); then
    vandr_fetch_failed "$name $version" "npm pack" "$status" "$work/npm.err"
    return 1
  fi
  archive="$(find "$work" -maxdepth 1 -name '*.tgz' -print -quit)"
  if [[ -z "$archive" ]]; then
    echo "setup: npm pack of $name $version from the npm registry $(vandr_registry) left no archive; run set-up again, or name another registry in npm_config_registry" >&2
    return 1
  fi
  received="sha512-$(openssl dgst -sha512 -binary "$archive" | base64 -w 0)"
  if [[ "$received" != "$integrity" ]]; then
    printf 'setup: refused the %s %s archive from the npm registry %s: its digest is %s, not the %s pinned in scripts/third-party.pins; nothing of it was unpacked\n' \
      "$name" "$version" "$(vandr_registry)" "$received" "$integrity" >&2
    return 1
  fi
  # Staged beside DIR, on its file system, in a folder no other set-up uses;
  # those an interrupted set-up left are removed (this one holds the lock).
  rm -rf -- "$(dirname "$dir")/.$(basename "$dir").fetching" "$(dirname "$dir")/.$(basename "$dir").fetching".*
  vandr_temporary_folder staged "$(dirname "$dir")/.$(basename "$dir").fetching.XXXXXX" || return 1
  unpacked="$work/unpacked"
  mkdir "$unpacked" "$staged/tree"
  if ! tar xzf "$archive" -C "$unpacked" --no-same-owner 2>"$work/tar.err"; then
    printf 'setup: could not unpack the %s %s archive (tar: %s); free some space and run set-up again\n' \
      "$name" "$version" "$(head -n 1 "$work/tar.err")" >&2
    return 1
  fi
  for part in "$@"; do
    # The pin names the archive; what set-up takes from it must be in it.
    if [[ ! -e "$unpacked/package/$part" ]]; then
      printf 'setup: the %s %s archive pinned in scripts/third-party.pins holds no package/%s, which set-up takes from it; pin a version whose archive holds it (tar tzf ARCHIVE lists what one holds)\n' \
        "$name" "$version" "$part" >&2
      return 1
    fi
    if ! cp -r "$unpacked/package/$part" "$staged/tree/" 2>"$work/cp.err"; then
      printf 'setup: could not copy package/%s of the %s %s archive beside %s (%s); free some space and run set-up again\n' \
        "$part" "$name" "$version" "${dir#"$root"/}" "$(head -n 1 "$work/cp.err")" >&2
      return 1
    fi
  done
  received="sha256:$(vandr_tree_digest "$staged/tree")"
  if [[ "$received" != "$tree" ]]; then
    printf 'setup: refused the %s %s archive from the npm registry %s: the tree it unpacks has the digest %s, not the %s pinned in scripts/third-party.pins; nothing of it was put in place\n' \
      "$name" "$version" "$(vandr_registry)" "$received" "$tree" >&2
    return 1
  fi
  vandr_stamp_as_pinned "$name" "$staged/tree"
  if [[ -e "$dir" || -L "$dir" ]]; then mv -T -- "$dir" "$staged/old"; fi
  mv -T -- "$staged/tree" "$dir"
  vandr_fetching=""
}

# Installs the npm packages a test folder's package.json and lock name, once;
# what an install that failed or was interrupted left is removed, so the next
# set-up installs them again. Only an install that ended leaves the mark: one
# killed outright (no trap runs) leaves node_modules without it, and that is
# installed again from nothing, never taken as whole.
vandr_npm_install() {
  local dir="$1" err status=0
  rm -rf -- "$dir/node_modules" || return 1
  vandr_temporary_folder err || return 1
  err="$err/npm.err"
  vandr_temporaries+=("$dir/node_modules")
  vandr_fetching="the npm packages of ${dir#"$root"/}"
  (cd "$dir" && vandr_bounded npm install --no-audit --no-fund --loglevel=error >/dev/null 2>"$err") || status=$?
  if ((status != 0)); then
    vandr_fetch_failed "$vandr_fetching" "npm install" "$status" "$err"
    return 1
  fi
  mkdir -p -- "$dir/node_modules" && : > "$dir/node_modules/.vandr-installed" || return 1
  vandr_forget_temporary "$dir/node_modules"
  vandr_fetching=""
}
