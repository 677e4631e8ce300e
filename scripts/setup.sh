#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need, and
# fetches from the npm registry the C sources built into the programs (pinned
# by digest in third-party.pins) and the npm packages the tests drive
# (third-party.sh). Idempotent: when everything is present it only checks and
# returns. A second set-up of the same checkout waits for the first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/third-party.sh"
trap vandr_cleanup EXIT
trap 'vandr_stopped "SIGINT (Ctrl-C)" 130' INT
trap 'vandr_stopped SIGTERM 143' TERM
vandr_lock_checkout "$root"

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libsimdjson-dev libmimalloc-dev
  # the service's calls to the local model runtime on loopback
  libcurl4-openssl-dev
  poppler-utils python3
  # the report PDF: fonts found through fontconfig for what its own font lacks
  # (Japanese, Chinese and Korean from Noto CJK, emoji from Symbola up to
  # Unicode 10 and from Unifont Upper after it, both outlines a PDF embeds, as
  # Noto's colour bitmaps are not; not fonts-noto-core, which makes Noto Sans
  # every page's sans-serif and so moves the windows' controls), shaped by
  # HarfBuzz (subset library too), ordered by FriBidi; qpdf checks it
  libfontconfig-dev libharfbuzz-dev libfribidi-dev qpdf
  fonts-noto-cjk fonts-symbola fonts-unifont
  time bc  # scripts/build-timing.sh
  mold  # links the large test binaries in a fraction of ld's time
  cargo librust-serde-json-dev librust-serde-derive-dev
  # the code assistant's Rust format check (cargo fmt): Debian's cargo has no
  # fmt of its own, and a machine without rustup has none in ~/.cargo
  rustfmt
  # vandr-vede: git reads, the viewer page in a headless browser
  git chromium fonts-nanum
  rustc-web  # vandr-sdk-engine: compiler for generated candidates
  # customer-access tests and benchmark: openssl s_server, s_time and the test PKI
  openssl
  # code assistant: GNU patch beside the diff benchmark
  patch
  # vandr-desktop: GTK window with WebKit pages, driven under Xvfb; screenshots
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth webkit2gtk-driver xdotool imagemagick
  # the shell says when its display goes away (Xlib's handler of a lost connection)
  libx11-dev
  # vandr-desktop: browser help is handed to the user's default browser;
  # vandr-builder-desktop: the passkey page opener, the session bus of its single instance, text pasted into the window
  xdg-utils dbus xclip
  # vandr-desktop: the administrator check asks polkit (pkcheck)
  polkitd
  # the program guides' examples pick members out of JSON answers (docs_examples)
  jq
  # both desktop programs' window tests: read the window as a screen reader does (where the focus is, too)
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  # window tests: the service's wall clock moved on while a window waits (LD_PRELOAD)
  libfaketime
  # window tests: each on a loopback of its own (lo brought up in a network namespace)
  iproute2
  # vandr-desktop: pages stored Brotli-compressed in the program
  libbrotli-dev
  # fuzz/run.sh: libFuzzer with the sanitizers, on libc++ 16 (it has std::expected)
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
)

# Node.js drives the browser and MCP client tests; a machine that has it from
# elsewhere keeps its own.
command -v npm >/dev/null || packages+=(nodejs npm)

# One question to dpkg for all of them: a set-up with nothing to do is quick.
declare -A installed=()
while read -r name status; do
  if [[ "$status" == "install ok installed" ]]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if [[ -z "${installed[$p]:-}" ]]; then missing+=("$p"); fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  if ! $SUDO apt-get update -qq || ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
    echo "setup: apt-get could not install ${missing[*]} (its messages are above); mend what they name and run set-up again" >&2
    exit 1
  fi
fi

# Compared as text first: bash reads 08 as a bad octal number and a number
# of twenty digits past its own range.
if ! [[ "$vandr_fetch_timeout" =~ ^[1-9][0-9]{0,4}$ ]] || ((10#$vandr_fetch_timeout > 86400)); then
  echo "setup: VANDR_FETCH_TIMEOUT is the seconds one fetch from the npm registry may take, a whole number from 1 to 86400 (a day) written without leading zeros, not '$vandr_fetch_timeout'" >&2
  exit 1
fi

# vandr-vede's Rust grammar: the C sources of tree-sitter-rust 0.23 (ABI 14),
# kept out of git.
vandr_third_party tree-sitter-rust "$root/third_party/tree-sitter-rust" src LICENSE

# The tree-sitter runtime that parses with it, built from the C sources the
# npm tree-sitter package carries (vendor/tree-sitter/lib), kept out of git.
# Debian 12's libtree-sitter (0.20.7) frees a block twice when it deletes the
# tree of a file of 65,536 comment lines or brackets nested that deep.
vandr_third_party tree-sitter "$root/third_party/tree-sitter" vendor/tree-sitter/lib LICENSE

# npm packages the tests drive (installed once; node_modules is never committed):
# the viewer test's browser driver, the MCP client, the page tests' driver and
# the upstream editor package whose licence the distribution notice carries;
# the help site's browser driver; the pack builder's page tests; the
# WebDriver client that drives the real vandr-desktop.
for dir in "$root/core/vede/tests" "$root/core/agent_mcp/tests/node" "$root/desktop/frontend/tests" \
           "$root/desktop/help/tests" "$root/pack-builder/tests/page" "$root/desktop/tests/webdriver"; do
  if [ -f "$dir/package.json" ] && [ ! -f "$dir/node_modules/.vandr-installed" ] && command -v npm >/dev/null; then
    vandr_npm_install "$dir"
  fi
done
