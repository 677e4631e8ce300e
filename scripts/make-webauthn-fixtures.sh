#!/usr/bin/env bash
# Regenerates the WebAuthn fixtures under core/tests/fixtures/web_authn/ with a
# real WebAuthn stack: Chromium's virtual authenticator, driven over DevTools by
# playwright-core, registers passkeys and signs challenges on a page served on
# 127.0.0.1. The committed fixtures are what the tests read; CI never runs this.
#
# Prerequisites (not part of scripts/setup.sh):
#   - Debian's chromium at /usr/bin/chromium   (apt-get install chromium)
#   - node >= 20 and npm                        (apt-get install nodejs npm)
#   - network access to the npm registry for the first `npm ci`
# playwright-core is pinned in tools/webauthn-fixtures/package-lock.json; no
# browser is downloaded (never run `npx playwright install`).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="$root/tools/webauthn-fixtures"

[ -x /usr/bin/chromium ] || { echo "make-webauthn-fixtures: /usr/bin/chromium is missing (apt-get install chromium)" >&2; exit 1; }
command -v node >/dev/null || { echo "make-webauthn-fixtures: node is missing" >&2; exit 1; }

if [ ! -d "$tool/node_modules/playwright-core" ]; then
  (cd "$tool" && npm ci --no-audit --no-fund >/dev/null)
fi
node "$tool/make-fixtures.mjs" "$root/core/tests/fixtures/web_authn"
