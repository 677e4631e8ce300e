// "Initialize administrative authority" in the real vandr-desktop, as a
// person reaches it (Tresmill, then the administration entry, then the
// button), against the machine's own polkit daemon on a system bus of the
// test's own. Without a polkit daemon on the bus (a container whose system
// bus does not run) polkit cannot be asked and the page says
// NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE; with the daemon the authority is
// initialized under this build's polkit adapter. Root is polkit's
// administrator and is granted without a prompt, so the test runs as root.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import { DrivenDesktop, missingTools, stop } from './session.mjs';
import { systemBus } from './peers.mjs';

const SHOT_DIR = process.env.SHOT_DIR || '.';
const BUS = '/usr/bin/dbus-daemon';
const POLKITD = '/usr/lib/polkit-1/polkitd';
const PKCHECK = '/usr/bin/pkcheck';
const missing = [...missingTools(), ...[BUS, POLKITD, PKCHECK].filter((p) => !existsSync(p))];
if (process.getuid() !== 0) missing.push('root (polkit grants without a prompt only to root)');
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

let dir;
let bus;
let polkitd;
let address;
let d;

// polkit answers once it owns its name on the bus: pkcheck stops saying 126.
async function startPolkit() {
  polkitd = spawn(POLKITD, ['--no-debug'], { detached: true, env: { DBUS_SYSTEM_BUS_ADDRESS: address, PATH: '/usr/bin:/bin' },
    stdio: 'ignore' });
  const end = Date.now() + 120000;
  while (Date.now() < end) {
    const probe = spawnSync(PKCHECK, ['--action-id', 'org.freedesktop.policykit.exec', '--process', String(process.pid)],
      { env: { DBUS_SYSTEM_BUS_ADDRESS: address }, timeout: 20000 });
    if (probe.status !== null && probe.status !== 126 && probe.status !== 127) return;
    await sleep(100);
  }
  throw new Error('polkitd did not answer on the test bus');
}

before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'vandr-polkit-'));
  chmodSync(dir, 0o711);  // the daemon leaves root for its own user, who must reach the socket
  ({ child: bus, address } = await systemBus(dir));
  d = await DrivenDesktop.open({ env: { DBUS_SYSTEM_BUS_ADDRESS: address } });
}, { timeout: 120000 });

after(async () => {
  if (d) await d.close();
  await stop(polkitd);
  await stop(bus);
  if (dir) rmSync(dir, { recursive: true, force: true });
}, { timeout: 60000 });

async function text(selector) {
  return d.driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;',
    selector);
}

const shoot = (name) => d.paintedScreenshot(join(SHOT_DIR, `desktop-webdriver-${name}.png`));

// Ends with its own report well before CTest's deadline, so a wait that never
// ends names itself.
test('the administrator authority is initialized through polkit, and unavailable without it',
  { skip, timeout: 360000 }, async () => {
  await d.waitFor('return document.querySelector("[data-tresmill-user-open]") !== null');
  await d.driver.findElement(By.css('[data-tresmill-user-open]')).click();
  await d.waitFor('const e = document.querySelector("[data-admin-entry]"); return e && !e.hidden;');
  assert.equal(await text('[data-admin-entry]'), 'Initialize Tresmill Administration');
  await d.driver.findElement(By.css('[data-admin-entry]')).click();
  await d.waitFor('const b = document.querySelector("[data-bootstrap]"); return b && b.offsetParent !== null && !b.disabled;');
  assert.equal(await text('[data-authority-adapter]'), 'native:linux-polkit-pkcheck-v1');

  // No polkit daemon on the system bus: the check cannot be asked at all.
  await d.driver.findElement(By.css('[data-bootstrap]')).click();
  await d.waitFor('return document.querySelector("[data-authority-feedback]").textContent'
    + ' === "NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE"', 60000);
  assert.equal(await text('[data-authority-status]'), 'DENIED');
  await shoot('admin-bootstrap-without-polkit');

  // The machine's polkit on the bus: the same button initializes the authority.
  await startPolkit();
  await d.waitFor('return !document.querySelector("[data-bootstrap]").disabled');
  await d.driver.findElement(By.css('[data-bootstrap]')).click();
  await d.waitFor('return document.querySelector("[data-authority-status]").textContent === "INITIALIZED"', 60000);
  assert.equal(await text('[data-authority-adapter]'), 'native:linux-polkit-pkcheck-v1');
  assert.equal(await text('[data-authority-feedback]'), 'Administrative authority initialized.');
  assert.match(await text('[data-authority-grant]'), /^grant:/);
  await shoot('admin-bootstrap-with-polkit');

  const store = JSON.parse(readFileSync(join(d.dir, 'Library/Application Support/Quenvale/TresmillSandbox/tresmill',
    'admin-authority/admin-authority-store.json'), 'utf8'));
  assert.equal(store.bootstrap_state, 'INITIALIZED');
  assert.equal(store.policy.native_adapter_id, 'native:linux-polkit-pkcheck-v1');
  assert.equal(store.policy.native_method_class, 'LINUX_POLKIT_ADMIN_AUTHORIZATION');
});
