# Sourced by setup.sh: what set-up fetches from the npm registry. The archives
# whose C sources are built into the programs are pinned in third-party.pins
# by version and by digest, checked before they are unpacked into
# third_party/, and each folder there keeps a stamp (FETCHED) of the archive
# and of the files it unpacked: a folder whose files no longer match is
# fetched again. Every fetch is bounded in time (VANDR_FETCH_TIMEOUT seconds).

vandr_pins="$(dirname "${BASH_SOURCE[0]}")/third-party.pins"
vandr_fetch_timeout="${VANDR_FETCH_TIMEOUT:-300}"

# The pin of package NAME: "NAME VERSION INTEGRITY".
vandr_pin() {
  awk -v name="$1" '$1 == name { print $1, $2, $3; found = 1 } END { exit !found }' "$vandr_pins"
}

# A digest of the names and contents of every file under DIR but its stamp.
vandr_tree_digest() {
  local listing
  listing="$(set -o pipefail && cd "$1" && find . ! -type d ! -path ./FETCHED -print0 | LC_ALL=C sort -z |
    xargs -0r sha256sum --)" || return 1
  printf '%s\n' "$listing" | sha256sum | cut -d ' ' -f 1
}

# Marks DIR as unpacked from the pinned archive of NAME, as it now is.
vandr_stamp_as_pinned() {
  local name="$1" dir="$2" pin digest
  pin="$(vandr_pin "$name")" && digest="$(vandr_tree_digest "$dir")" || return 1
  printf '%s\nsha256:%s\n' "$pin" "$digest" >"$dir/FETCHED.new" && mv -f "$dir/FETCHED.new" "$dir/FETCHED"
}

# Why DIR is not what the pinned archive of NAME unpacked; nothing when it is.
vandr_unlike_pinned() {
  local name="$1" dir="$2" pin fetched="" tree=""
  pin="$(vandr_pin "$name")"
  if [[ ! -d "$dir" ]]; then echo "missing"; return; fi
  if [[ -f "$dir/FETCHED" ]]; then { IFS= read -r fetched && IFS= read -r tree; } <"$dir/FETCHED" || true; fi
  if [[ -z "$fetched" ]]; then
    echo "holds no stamp of the archive it was unpacked from"
  elif [[ "$fetched" != "$pin" ]]; then
    echo "was unpacked from $fetched, not from the pinned $pin"
  elif [[ "sha256:$(vandr_tree_digest "$dir")" != "$tree" ]]; then
    echo "no longer holds what the archive unpacked (a file in it was changed, added or removed)"
  fi
}

vandr_registry() {
  npm config get registry 2>/dev/null || echo "(npm could not say which)"
}

# Runs "$@" for at most the fetch bound; Ctrl-C still reaches it.
vandr_bounded() {
  timeout --foreground -k 10 "$vandr_fetch_timeout" "$@"
}

# One line on what could not be fetched and why, from npm's status and the
# messages it left in ERR_FILE.
vandr_fetch_failed() {
  local what="$1" command="$2" status="$3" err_file="$4" code said
  if ((status == 124 || status == 137)); then
    printf 'setup: could not fetch %s: the npm registry %s could not be reached within %s s (VANDR_FETCH_TIMEOUT); run set-up again once it can be, or name one this machine reaches in npm_config_registry\n' \
      "$what" "$(vandr_registry)" "$vandr_fetch_timeout" >&2
    return
  fi
  code="$(grep -m 1 -oE 'code (ECONNREFUSED|ENOTFOUND|EAI_AGAIN|ETIMEDOUT|ECONNRESET|ENETUNREACH|EHOSTUNREACH|ECONNABORTED|ESOCKETTIMEDOUT)' "$err_file" | cut -d ' ' -f 2)"
  if [[ -n "$code" ]]; then
    printf 'setup: could not fetch %s: the npm registry %s could not be reached (%s); run set-up again once it can be, or name one this machine reaches in npm_config_registry\n' \
      "$what" "$(vandr_registry)" "$code" >&2
    return
  fi
  said="$(sed -nE 's/^npm (error|ERR!) //p' "$err_file" | grep -v -E '^(code|errno) |^A complete log|^ *$' | head -n 1)"
  printf 'setup: could not fetch %s from the npm registry %s: %s exited %s%s\n' \
    "$what" "$(vandr_registry)" "$command" "$status" "${said:+: $said}" >&2
}

# Makes DIR what the pinned archive of NAME unpacks: each PART of the package
# (a path in it) copied into DIR by its last name. Kept as it is when its
# stamp and its files still match; otherwise fetched, its digest checked
# before anything is unpacked, and put in place whole.
vandr_third_party() {
  local name="$1" dir="$2"
  shift 2
  local why pin version integrity work status=0 archive received staged part
  why="$(vandr_unlike_pinned "$name" "$dir")"
  [[ -z "$why" ]] && return 0
  pin="$(vandr_pin "$name")" || {
    echo "setup: $vandr_pins pins no archive of $name" >&2
    return 1
  }
  read -r _ version integrity <<<"$pin"
  if [[ "$why" == missing ]]; then
    echo "setup: fetching $name $version" >&2
  else
    echo "setup: ${dir#"$root"/} $why; fetching $name $version again" >&2
  fi
  work="$(mktemp -d)"
  (cd "$work" && vandr_bounded npm pack --loglevel=error "$name@$version" >/dev/null 2>"$work/npm.err") || status=$?
  if ((status != 0)); then
    vandr_fetch_failed "$name $version" "npm pack" "$status" "$work/npm.err"
    rm -rf "$work"
    return 1
  fi
  archive="$(find "$work" -maxdepth 1 -name '*.tgz' -print -quit)"
  if [[ -z "$archive" ]]; then
    echo "setup: npm pack of $name $version from the npm registry $(vandr_registry) left no archive" >&2
    rm -rf "$work"
    return 1
  fi
  received="sha512-$(openssl dgst -sha512 -binary "$archive" | base64 -w 0)"
  if [[ "$received" != "$integrity" ]]; then
    printf 'setup: refused the %s %s archive from the npm registry %s: its digest is %s, not the %s pinned in scripts/third-party.pins; nothing of it was unpacked\n' \
      "$name" "$version" "$(vandr_registry)" "$received" "$integrity" >&2
    rm -rf "$work"
    return 1
  fi
  mkdir "$work/unpacked"
  staged="$(dirname "$dir")/.$(basename "$dir").fetching"
  rm -rf "$staged"
  mkdir -p "$staged"
  tar xzf "$archive" -C "$work/unpacked"
  for part in "$@"; do cp -r "$work/unpacked/package/$part" "$staged/"; done
  vandr_stamp_as_pinned "$name" "$staged"
  rm -rf "$dir" "$work"
  mv "$staged" "$dir"
}

# Installs the npm packages a test folder's package.json and lock name, once;
# what a bounded install that failed left is removed, so the next set-up
# installs them again.
vandr_npm_install() {
  local dir="$1" err status=0
  err="$(mktemp)"
  (cd "$dir" && vandr_bounded npm install --no-audit --no-fund --loglevel=error >/dev/null 2>"$err") || status=$?
  if ((status != 0)); then
    vandr_fetch_failed "the npm packages of ${dir#"$root"/}" "npm install" "$status" "$err"
    rm -rf "$dir/node_modules" "$err"
    return 1
  fi
  rm -f "$err"
}
