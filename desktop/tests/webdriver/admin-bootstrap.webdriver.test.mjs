// The enterprise asset administration in the real vandr-desktop, as a person
// reaches it (Tresmill, then the administration entry), against the
// machine's own polkit daemon on a system bus of the test's own. Before
// anything is set up each tab shows its own body and says what is missing,
// the error line leaves the tabs where they were, and the contribution form
// says what its period takes. Without a polkit daemon on the bus (a
// container whose system bus does not run) "Initialize administrative
// authority" cannot ask anyone: the page says NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE
// and what that means; with the daemon the authority is initialized under
// this build's polkit adapter and every tab shows what the grant holds.
// Root is polkit's administrator and is granted without a prompt, so the
// authority is initialized only as root; anyone sees the tabs before it. Shots at 1600 x 1000 and 1000 x 700 land in
// SHOT_DIR/administration.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { DrivenDesktop, missingTools, stop } from './session.mjs';
import { systemBus } from './peers.mjs';
import { Person } from './person.mjs';

const SHOT_DIR = join(process.env.SHOT_DIR || '.', 'administration');
const BUS = '/usr/bin/dbus-daemon';
const POLKITD = '/usr/lib/polkit-1/polkitd';
const PKCHECK = '/usr/bin/pkcheck';
const missing = [...missingTools(), ...[BUS, POLKITD, PKCHECK].filter((p) => !existsSync(p))];
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;
// The machine's polkit daemon starts only as root, and grants root without a prompt.
const needsRoot = skip || (process.getuid() !== 0 && 'needs root: polkit grants without a prompt only to root');
const SIZES = [[1600, 1000], [1000, 700]];

let dir;
let bus;
let polkitd;
let address;
let d;
let p;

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
  p = new Person(d, SHOT_DIR);
  await p.size(1600, 1000);
}, { timeout: 120000 });

after(async () => {
  if (d) await d.close();
  await stop(polkitd);
  await stop(bus);
  if (dir) rmSync(dir, { recursive: true, force: true });
}, { timeout: 60000 });

const text = (selector) => p.text(selector);
const shown = (selector) => d.driver.executeScript(
  'const e = document.querySelector(arguments[0]); return Boolean(e && e.offsetParent !== null);', selector);

// The label and value pairs of the tab's own facts.
const facts = () => d.driver.executeScript(`return [...document.querySelectorAll('[data-management-facts] dt')]
  .filter((dt) => dt.offsetParent !== null).map((dt) => [dt.textContent, dt.nextElementSibling.textContent]);`);

// A tab chosen as a person chooses it, once a management query has answered.
async function tab(id) {
  await p.click(`[data-tab="${id}"]`);
  await p.wait('return document.querySelector(arguments[0]).getAttribute("aria-selected") === "true"', 10000,
    `[data-tab="${id}"]`);
  if (!['SETUP', 'CONTRIBUTION'].includes(id)) {
    await p.wait('return document.querySelector("[data-admin-status]").textContent !== ""');
  }
}

async function openAdministration() {
  await p.wait('return document.querySelector("[data-tresmill-user-open]") !== null');
  await p.click('[data-tresmill-user-open]');
  await p.wait('const e = document.querySelector("[data-admin-entry]"); return e && !e.hidden;');
  const label = await text('[data-admin-entry]');
  await p.click('[data-admin-entry]');
  await p.wait('return !document.querySelector("[data-tresmill-admin-shell]").hidden');
  return label;
}

// Where the tab row lies on the screen.
const tabRow = () => d.driver.executeScript('return document.querySelector("[data-tab=OVERVIEW]").getBoundingClientRect().top');

// Fields of the panels whose label text does not stand right above its
// field, and fields whose colours are not the window's tokens.
const FIELD_FAULTS = `
  const root = document.querySelector('[data-tresmill-admin-shell]');
  const token = (name) => { const probe = document.createElement('div'); probe.style.color = 'var(' + name + ')';
    root.append(probe); const c = getComputedStyle(probe).color; probe.remove(); return c; };
  const faults = [];
  for (const field of root.querySelectorAll('input, select, textarea')) {
    if (field.offsetParent === null) continue;
    const label = field.closest('label');
    if (!label) { faults.push('unlabelled: ' + field.name); continue; }
    const words = [...label.childNodes].find((n) => n.nodeType === 3 && n.textContent.trim());
    const range = document.createRange();
    range.selectNodeContents(words);
    const a = range.getBoundingClientRect();
    const b = field.getBoundingClientRect();
    const name = words.textContent.trim();
    if (field.type === 'checkbox') {
      if (b.width < 14 || Math.abs((a.top + a.bottom) / 2 - (b.top + b.bottom) / 2) > 6) faults.push('checkbox apart: ' + name);
      continue;
    }
    if (Math.abs(a.left - b.left) > 2 || b.top < a.bottom - 1 || b.top - a.bottom > 12) faults.push('apart: ' + name);
    const style = getComputedStyle(field);
    // A field that cannot be used now wears every window's disabled look.
    const ink = token(field.disabled ? '--disabled-text' : '--text-primary');
    const fill = token(field.disabled ? '--disabled-fill' : '--surface-inset');
    if (style.backgroundColor !== fill || style.color !== ink) {
      faults.push('colours: ' + name + ' ' + style.backgroundColor + ' on ' + style.color);
    }
  }
  const dialog = getComputedStyle(root.querySelector('.tresmill-dialog')).backgroundColor;
  if (dialog !== token('--surface-panel')) faults.push('dialog: ' + dialog);
  return faults;`;

test('before anything is set up, each tab shows its own body and says what is missing', { skip, timeout: 300000 },
  async () => {
    assert.equal(await openAdministration(), 'Initialize Tresmill Administration');
    for (const [w, h] of SIZES) {
      await p.size(w, h);
      await tab('SETUP');
      assert.ok(await shown('[data-bootstrap]'), 'the bootstrap stands on Binding Context');
      assert.deepEqual(await d.driver.executeScript(FIELD_FAULTS), [], `setup at ${w}`);
      await p.shoot(`setup-${w}`);

      // The answer's error line appears below the tabs: the tab under the pointer stays there.
      const top = await tabRow();
      await tab('OVERVIEW');
      await p.wait('return !document.querySelector("[data-admin-error]").hidden');
      assert.equal(await text('[data-admin-error]'), 'ADMIN_AUTHORITY_NOT_INITIALIZED');
      assert.equal(await tabRow(), top, `the tabs stay in place at ${w}`);
      assert.match(await text('[data-management-advice]'), /^No administrator is set up yet: initialize the administrative authority under Binding Context/);
      await p.shoot(`overview-not-initialized-${w}`);
    }
    await p.size(1600, 1000);
    const bodies = [
      ['OVERVIEW', [['Management status', 'NOT INITIALIZED'], ['Effective authority', 'Not allowed'],
        ['Authority code', 'ADMIN_AUTHORITY_NOT_INITIALIZED']]],
      ['POLICIES', [['Effective authority', 'Not allowed'], ['Authority code', 'ADMIN_AUTHORITY_NOT_INITIALIZED'],
        ['Grant', 'Not projected'],
        ['Grant revision', 'Not projected'], ['Capabilities', 'Not projected'],
        ['Auto register eligible assets', 'Not projected'], ['Auto enterprise publication', 'Not projected']]],
      ['ORGANIZATION', [['Enterprise', 'enterprise:current'], ['Appliance domain', 'domain:not-bound'],
        ['Scope', 'enterprise:current'], ['Organization', 'Not projected'], ['Administrator', 'Not projected'],
        ['Active users', 'Not projected'], ['Active grants', 'Not projected']]],
      ['AUDIT', [['Bootstrap state', 'Not projected'], ['Bootstrap policy', 'Not projected'],
        ['Authority store digest', 'Not projected'], ['Bootstrap evidence', 'Not projected']]],
    ];
    for (const [id, expected] of bodies) {
      await tab(id);
      assert.deepEqual(await facts(), expected, id);
    }
    // The packs: their lifecycle as a table, the assets as a list with the chosen one's detail.
    await tab('PUBLICATION_INBOX');
    assert.ok(await shown('[data-lifecycle-rows]'));
    assert.equal(await shown('[data-inventory-list]'), false);
    assert.equal(await text('[data-lifecycle-rows]'), 'No visible User Pack assets.');
    assert.deepEqual(await facts(), []);
    await tab('ASSET_DETAIL');
    assert.ok(await shown('[data-inventory-list]'));
    assert.equal(await shown('[data-lifecycle-rows]'), false);

    // Dates in the period: the page names what the period takes before anything is sent.
    await tab('CONTRIBUTION');
    await p.type('[name="period_start"]', '2026-01-01');
    await p.type('[name="period_end"]', '2026-03-31');
    await p.type('[name="scope_id"]', 'organization:tresmill-sandbox');
    await p.type('[name="evidence"]', 'ets_sha256_1');
    await p.click('[data-contribution="PREVIEW"]');
    await p.wait('return !document.querySelector("[data-contribution-problems]").hidden');
    assert.equal(await text('[data-contribution-feedback]'),
      'Provide a valid period, exact scope, evidence references, and an exact policy revision for weighted projection.');
    assert.equal(await text('[data-contribution-problems]'), 'Period start and Period end take plain whole numbers on '
      + 'the evidence time scale (for example 100 and 200), not dates or times.');
    for (const [w, h] of SIZES) {
      await p.size(w, h);
      assert.deepEqual(await d.driver.executeScript(FIELD_FAULTS), [], `contribution at ${w}`);
      await p.shoot(`contribution-dates-${w}`);
    }
    await p.size(1600, 1000);
    for (const name of ['period_start', 'period_end']) {
      await p.fill(`[name="${name}"]`);
    }
    await p.type('[name="period_start"]', '200');
    await p.type('[name="period_end"]', '100');
    await p.click('[data-contribution="PREVIEW"]');
    await p.wait('return document.querySelector("[data-contribution-problems]").textContent.startsWith("Period start must be below")');
  });

// Ends with its own report well before CTest's deadline, so a wait that never
// ends names itself.
test('the administrator authority is initialized through polkit, and says so when no check answers',
  { skip: needsRoot, timeout: 360000 }, async () => {
    await tab('SETUP');
    await p.wait('const b = document.querySelector("[data-bootstrap]"); return b && b.offsetParent !== null && !b.disabled;');
    assert.equal(await text('[data-authority-adapter]'), 'native:linux-polkit-pkcheck-v1');

    // No polkit daemon on the system bus: the check cannot be asked at all.
    await p.click('[data-bootstrap]');
    await p.wait('return document.querySelector("[data-authority-feedback]").textContent'
      + ' === "NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE"', 60000);
    assert.equal(await text('[data-authority-status]'), 'DENIED');
    assert.match(await text('[data-authority-advice]'), /^No administrator check answered: polkit could not be asked \(it is not running on this computer's system bus, or pkcheck is not installed\), so nobody was asked for a password and nothing changed\. Start polkit/);
    for (const [w, h] of SIZES) {
      await p.size(w, h);
      await p.shoot(`bootstrap-without-polkit-${w}`);
    }
    await p.size(1600, 1000);

    // The machine's polkit on the bus: the same button initializes the authority.
    await startPolkit();
    await p.wait('return !document.querySelector("[data-bootstrap]").disabled');
    await p.click('[data-bootstrap]');
    await p.wait('return document.querySelector("[data-authority-status]").textContent === "INITIALIZED"', 60000);
    assert.equal(await text('[data-authority-adapter]'), 'native:linux-polkit-pkcheck-v1');
    assert.equal(await text('[data-authority-feedback]'), 'Administrative authority initialized.');
    assert.equal(await shown('[data-authority-advice]'), false, 'the advice leaves with the refusal');
    assert.match(await text('[data-authority-grant]'), /^grant:/);
    await p.shoot('bootstrap-with-polkit-1600');

    const store = JSON.parse(readFileSync(join(d.dir, 'Library/Application Support/Quenvale/TresmillSandbox/tresmill',
      'admin-authority/admin-authority-store.json'), 'utf8'));
    assert.equal(store.bootstrap_state, 'INITIALIZED');
    assert.equal(store.policy.native_adapter_id, 'native:linux-polkit-pkcheck-v1');
    assert.equal(store.policy.native_method_class, 'LINUX_POLKIT_ADMIN_AUTHORIZATION');
  });

test('once initialized, each tab shows what the grant holds', { skip: needsRoot, timeout: 300000 }, async () => {
  const grant = await text('[data-authority-grant]');
  const checks = {
    OVERVIEW: (f) => {
      assert.deepEqual(f, [['Management status', 'AUTHORIZED'], ['Effective authority', 'Allowed'],
        ['Authority code', 'ADMIN_COMMAND_AUTHORIZED']]);
    },
    POLICIES: (f) => {
      const m = new Map(f);
      assert.equal(m.get('Grant'), grant);
      assert.match(m.get('Capabilities'), /VIEW_CONTRIBUTION/);
      assert.equal(m.get('Auto register eligible assets'), 'Yes');
      assert.equal(m.get('Auto enterprise publication'), 'No');
    },
    ORGANIZATION: (f) => {
      const m = new Map(f);
      assert.equal(m.get('Organization'), 'organization:tresmill-sandbox');
      assert.equal(m.get('Enterprise'), 'enterprise:current');
      assert.notEqual(m.get('Administrator'), 'Not projected');
      assert.equal(m.get('Active grants'), '1');
    },
    AUDIT: (f) => {
      const m = new Map(f);
      assert.equal(m.get('Bootstrap state'), 'INITIALIZED');
      assert.match(m.get('Bootstrap policy'), /^.+@\d+$/);
      assert.match(m.get('Authority store digest'), /^sha256:[0-9a-f]{64}$/);
    },
  };
  for (const [w, h] of SIZES) {
    await p.size(w, h);
    for (const [id, check] of Object.entries(checks)) {
      await tab(id);
      await p.wait('return document.querySelector("[data-admin-status]").textContent === "AUTHORIZED"');
      assert.equal(await shown('[data-admin-error]'), false, id);
      check(await facts());
      await p.shoot(`${id.toLowerCase()}-authorized-${w}`);
    }
  }
  await p.size(1600, 1000);
});
