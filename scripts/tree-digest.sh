#!/usr/bin/env bash
# The digest of a folder of third_party/ as scripts/third-party.pins pins it:
# every entry under it but its stamp (FETCHED), by path and type, a file by
# its contents, a link by the target written in it (never followed: a file
# replaced by a link to a copy of itself differs), a folder by its name.
# Modes are left out, as the umask of whoever unpacked the tree sets them.
# Sourced by third-party.sh; run by the build (cmake/third_party.cmake).
# usage: scripts/tree-digest.sh FOLDER   (prints the digest, 64 hex digits)

vandr_tree_digest() {
  (
    set -o pipefail
    cd "$1" 2>/dev/null || exit 1
    {
      find . -mindepth 1 ! -path ./FETCHED -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum -z -- &&
        find . -mindepth 1 ! -path ./FETCHED ! -type f -print0 | LC_ALL=C sort -z |
        find -files0-from - -maxdepth 0 -printf '%y\0%p\0%l\0'
    } | sha256sum | cut -d ' ' -f 1
  )
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  if (($# != 1)); then echo "usage: $0 FOLDER" >&2; exit 2; fi
  if [[ ! -d "$1" || -L "$1" ]]; then echo "$0: $1 is not a folder" >&2; exit 1; fi
  vandr_tree_digest "$1" || { echo "$0: could not read every entry of $1" >&2; exit 1; }
fi
