// The remote audit panel of the real vandr-desktop (Business Home) as a
// person uses it, against the scripted customer-access service: the profile
// chosen in the native file dialog, one that cannot be read said to be so
// (nothing having connected), a good one opening a session; and a damaged
// pending marker, which blocks new Work until the person has repaired it by
// hand or moved it aside and chosen Check again. Shots at 1600 x 1000 and
// 1000 x 700 land in SHOT_DIR/remote-audit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { DrivenDesktop, missingTools, stop } from './session.mjs';
import { clientConfig, customerAccessStandIn, pkiFixtures } from './peers.mjs';
import { MAIN, Person } from './person.mjs';

const SHOT_DIR = join(process.env.SHOT_DIR || '.', 'remote-audit');
const missing = missingTools();
if (!existsSync('/usr/bin/xdotool')) missing.push('/usr/bin/xdotool');
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;
const PANEL = '[data-remote-audit]';
const BLOCKED = 'Remote audit state unavailable. New Work is blocked.';

let d;
let p;
let service;
let files;

before(async () => {
  if (skip) return;
  d = await DrivenDesktop.open({
    prepare: async (dir) => {
      const { fixtures, pki } = pkiFixtures(dir);
      service = await customerAccessStandIn(pki, join(dir, 'service'), {
        session: { principal: 'user-remote', session_id: 'session-remote-1', authority_ref: 'authority:general-user' },
        current_revision: 41 });
      const unreadable = join(fixtures, 'unreadable-profile.json');
      writeFileSync(unreadable, '{"schema_version": "quenvale.customer-access-client-config.v1", "endpoint": ',
        { mode: 0o600 });
      files = {
        unreadable,
        good: clientConfig(fixtures, pki, service, 'customer-access.json', 'quenvale.customer-access-client-config.v1', 30),
        marker: join(dir, '.local/share/local.vandr.agent.runtime.surface/remote-audit-private-v1/pending.json'),
      };
      return {};
    },
  });
  p = new Person(d, SHOT_DIR);
  await p.size(1600, 1000);
}, { timeout: 180000 });

after(async () => {
  if (d) await d.close();
  await stop(service?.child);
});

const status = () => p.text(`${PANEL} [data-remote-audit-status]`);
const until = (text) => p.wait('return document.querySelector(arguments[0]).textContent === arguments[1]', 60000,
  `${PANEL} [data-remote-audit-status]`, text);
const enabled = async (action) => p.enabled(`${PANEL} [data-remote-audit-action="${action}"]`);
const shown = (action) => p.driver.executeScript('return document.querySelector(arguments[0]).offsetParent !== null',
  `${PANEL} [data-remote-audit-action="${action}"]`);

async function businessHome() {
  await p.switchTo(MAIN);
  await p.wait('const e = document.querySelector(arguments[0]); return e && e.dataset.remoteAuditState', 60000, PANEL);
  await p.surface('business_home');
  await p.driver.executeScript('document.querySelector(arguments[0]).scrollIntoView()', PANEL);
}

// The panel photographed at 1600 x 1000 and 1000 x 700; the window is left at the first.
async function shootPanel(name) {
  for (const [w, h] of [[1000, 700], [1600, 1000]]) {
    await p.size(w, h);
    await p.driver.executeScript('document.querySelector(arguments[0]).scrollIntoView()', PANEL);
    await p.shoot(`${name}-${w}`);
  }
}

// "Choose…" and the dialog answered with `path`, as the person types it.
async function choose(path) {
  await p.click(`${PANEL} [data-remote-audit-action="choose"]`);
  await d.answerFileDialog('Select customer access profile', path,
    async () => (await status()) === 'Customer access profile chosen. Connect to open a session.', { open: true });
}

// Connect, and what the panel then says: a status other than the one it
// showed before the press (a session already open says so until the page
// has taken the next profile), and not one that waits for Connect.
async function connect() {
  const before = service.log().length;
  const was = await status();
  await p.click(`${PANEL} [data-remote-audit-action="connect"]`);
  await p.wait(`const now = document.querySelector('${PANEL} [data-remote-audit-status]').textContent;
    return now !== arguments[0] && !/^(Customer access profile chosen|No remote session)/.test(now);`, 60000, was);
  return { status: await status(), sent: service.log().slice(before) };
}

test('a profile chosen in the file dialog: one that cannot be read says so, a good one opens a session', { skip },
  async () => {
    await businessHome();
    await choose(files.unreadable);
    assert.equal(await p.attribute(`${PANEL} [data-remote-audit-profile]`, 'value'), '',
      'the page holds a token, never the path');
    assert.deepEqual(await connect(),
      { status: 'The customer access profile could not be read: CONFIG_NOT_READY. Nothing was sent.', sent: [] });
    await shootPanel('profile-unreadable');

    // The chosen file served its one step: connecting again asks for a profile.
    await p.click(`${PANEL} [data-remote-audit-action="connect"]`);
    await until('Select a provisioned customer access profile.');

    await choose(files.good);
    assert.deepEqual(await connect(),
      { status: 'Remote session opened. Prepare an audit request.', sent: ['OPEN_GENERAL_USER_SESSION'] });
    assert.equal(await enabled('prepare'), true);

    // A path typed by hand is taken as before.
    await p.type(`${PANEL} [data-remote-audit-profile]`, files.unreadable);
    assert.deepEqual(await connect(),
      { status: 'The customer access profile could not be read: CONFIG_NOT_READY. Nothing was sent.', sent: [] });
  });

test('a damaged pending marker blocks new Work until the person has put it right', { skip }, async () => {
  // A marker cut short, as a crash in the middle of a hand edit leaves it.
  mkdirSync(dirname(files.marker), { recursive: true, mode: 0o700 });
  writeFileSync(files.marker, '{"schema_version":"vandr.remote-audit-pending-marker.v1","handle":"', { mode: 0o600 });
  await d.restartProgram();
  await p.size(1600, 1000);
  await businessHome();
  await until(BLOCKED);
  const advice = await p.text(`${PANEL} [data-remote-audit-advice]`);
  assert.match(advice, /^The pending marker remote-audit-private-v1\/pending\.json in this application's data folder \(~\/\.local\/share\/local\.vandr\.agent\.runtime\.surface\/, or under \$XDG_DATA_HOME when that is set\) is damaged: REMOTE_AUDIT_MARKER_INVALID\./);
  assert.match(advice, /Repair it by hand .*, or move it aside and keep the copy, then choose Check again\.$/);
  assert.equal(await enabled('connect'), false);
  assert.equal(await shown('retry'), false, 'a marker that does not read cannot be reconciled');
  await shootPanel('marker-damaged');

  // Checked again before anything was put right: still blocked, and still said why.
  await p.click(`${PANEL} [data-remote-audit-action="recheck"]`);
  await until(BLOCKED);
  assert.match(await p.text(`${PANEL} [data-remote-audit-advice]`), /REMOTE_AUDIT_MARKER_INVALID/);

  // Repaired by hand: the marker reads, and its outcome is reconciled as any pending one.
  writeFileSync(files.marker, JSON.stringify({ schema_version: 'vandr.remote-audit-pending-marker.v1',
    handle: 'a'.repeat(48), request_id: `request:${'b'.repeat(48)}`, action_digest: `sha256:${'c'.repeat(64)}` }),
  { mode: 0o600 });
  await p.click(`${PANEL} [data-remote-audit-action="recheck"]`);
  await until('Work response is unconfirmed. Reconcile this request before starting new Work.');
  assert.equal(await shown('recheck'), false);
  assert.equal(await shown('retry'), true);
  assert.equal(await enabled('connect'), false);
  await p.type(`${PANEL} [data-remote-audit-profile]`, files.good);
  await p.click(`${PANEL} [data-remote-audit-action="retry"]`);
  await until('UNKNOWN: outcome requires reconciliation; new Work remains blocked.');
  assert.deepEqual(service.log().slice(-1), ['GENERAL_USER_RESOLVE_AUDIT']);

  // Damaged again under the panel: the reconciliation cannot read it either, and says so.
  writeFileSync(files.marker, 'not a marker', { mode: 0o600 });
  await p.click(`${PANEL} [data-remote-audit-action="retry"]`);
  await until(BLOCKED);
  assert.equal(await shown('recheck'), true);

  // Moved aside (and kept): nothing is pending any more and new Work may start.
  renameSync(files.marker, `${files.marker}.kept`);
  await p.click(`${PANEL} [data-remote-audit-action="recheck"]`);
  await until('The remote audit state reads again: no Work is pending.');
  assert.equal(await shown('recheck'), false);
  assert.equal(await shown('retry'), false);
  assert.equal(await enabled('connect'), true);
  await p.shoot('marker-moved-aside-1600');
});
