#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need. Idempotent:
# when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libsimdjson-dev libmimalloc-dev
  poppler-utils python3
  cargo librust-serde-json-dev librust-serde-derive-dev
  # code assistant: git workspaces, GNU patch beside the diff benchmark, the page tests' browser and node
  git patch chromium nodejs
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

# The page tests' packages (the browser driver and the upstream editor package
# whose licence the distribution notice carries), installed once.
frontend_tests="$(cd "$(dirname "$0")/.." && pwd)/desktop/frontend/tests"
if [ -f "$frontend_tests/package.json" ] && [ ! -d "$frontend_tests/node_modules/playwright-core" ]; then
  echo "setup: installing the page tests' packages" >&2
  (cd "$frontend_tests" && npm install --no-audit --no-fund >/dev/null)
fi
