#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need. Idempotent:
# when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libsimdjson-dev libmimalloc-dev
  poppler-utils python3
  time bc  # scripts/build-timing.sh
  cargo librust-serde-json-dev librust-serde-derive-dev
  rustc-web  # vandr-sdk-engine: compiler for generated candidates
  # customer-access tests and benchmark: openssl s_server, s_time and the test PKI
  openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
