// What the real vandr-desktop says when the real vandr-control-plane cannot
// serve it: stopped under the open window, a plain file where its socket
// should be, and a full disk under its state root (a small tmpfs of the
// test's own) at Prepare. The window shows the last state it read with its
// time, or "unknown", and says what happened, where and what to do, with
// Refresh beside it. The shots land in SHOT_DIR/engine-away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, openSync, rmSync, unlinkSync, writeFileSync, writeSync, closeSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { PROGRAMS } from './session.mjs';
import { Person } from './person.mjs';

let d;
let p;
let small = null;
const { skip } = mainWindowSession('engine-away', (desktop, person) => { d = desktop; p = person; }, {
  runtime: false,
  // The service's state root on a small file system of its own, so the
  // test can fill it; without the right to mount, the full-disk case skips.
  prepare: (home) => {
    const root = join(home, 'state');
    mkdirSync(root, { recursive: true });
    try {
      execFileSync('/usr/bin/mount', ['-t', 'tmpfs', '-o', 'size=8m,mode=0700', 'tmpfs', root], { stdio: 'ignore' });
      small = root;
    } catch { small = null; }
    return {};
  },
  closing: async (desktop) => {
    await desktop.stopService('SIGKILL');
    if (small) execFileSync('/usr/bin/umount', ['-l', small], { stdio: 'ignore' });
  },
  // A zone of half hours, so a time said without its zone, or in UTC, shows.
  env: { TZ: 'Asia/Kolkata' },
});

const pageText = () => p.driver.executeScript('return document.body.innerText');
const notice = () => p.driver.executeScript(`const n = document.querySelector('[data-engine-away]');
  return n.classList.contains('hidden') ? null : n.textContent.replace(/\\s+/g, ' ').trim();`);
const metric = (name) => p.text(`[data-headless-metric="${name}"]`);
const count = (name) => p.text(`[data-workspace-count="${name}"]`);

async function typeRequest(text) {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await p.type('[data-work-input-owner="initial"]', text);
}

test('with the service stopped under the open window, nothing says that no work exists', { skip }, async () => {
  const work = await p.submitTyped('Audit the runtime registry');
  assert.match(work, /^work-/);
  await p.surface('business_home');
  assert.equal(await notice(), null);
  await p.shoot('stopped-1-before');

  await d.stopService('SIGTERM');
  assert.equal(await p.refresh(), 'none');
  await p.surface('business_home');
  const text = await pageText();
  for (const guess of ['No canonical Work record exists yet', 'No recent Work', 'No activity yet', 'Nothing needs approval']) {
    assert.ok(!text.includes(guess), `the window says "${guess}" while the service is away`);
  }
  // The counts are the ones last read, with their time; what was never read is unknown.
  assert.match(await metric('works'), /^1 \(as of \d\d:\d\d:\d\d GMT\+5:30\)$/);
  assert.match(await count('works'), /^1 \(as of \d\d:\d\d:\d\d GMT\+5:30\)$/);
  assert.match(await count('approvals'), /^0 \(as of \d\d:\d\d:\d\d GMT\+5:30\)$/);
  const said = await notice();
  assert.ok(said.startsWith(`Vandr Engine is not answering at ${d.socket}. What it recorded was last read at `), said);
  assert.match(said, /last read at \d\d:\d\d:\d\d GMT\+5:30;/);
  assert.match(said, /Start it \(vandr-control-plane.*Refresh/);
  // The indicator keeps its own words: nothing listens at the socket.
  assert.equal(await p.text('[data-headless-control-plane-state]'), 'Not running');
  assert.equal(await p.text('[data-headless-control-plane-heading]'), 'Not running: CONTROL_PLANE_UNAVAILABLE');
  await p.engineDetails(false);
  await p.shoot('stopped-2-home');

  await typeRequest('Summarize the runtime registry');
  const refused = await p.prepare();
  assert.ok(refused.startsWith(`Could not prepare Work: CONTROL_PLANE_UNAVAILABLE · Vandr Engine is not answering at ${d.socket}.`), refused);
  await p.shoot('stopped-3-prepare');

  // Refresh sits beside the notice, on every surface.
  await d.startService();
  await p.click('[data-engine-away-refresh]');
  await p.wait('return document.querySelector("[data-engine-away]").classList.contains("hidden")');
  assert.equal(await metric('works'), '1');
  // The read answers the line Prepare's failure wrote: it no longer says the service is away.
  assert.equal(await p.text('[data-initial-request-status]'), 'Prepare this draft for review. It will not be submitted yet.');
  assert.equal((await p.textColour('[data-initial-request-status]')).failure, false);
  await p.shoot('stopped-4-request-answered');
  // The pack domains the failed read marked unavailable are read again.
  await p.wait('return document.querySelector("[data-pack-domain-select]").selectedOptions[0]?.textContent === "Auto-detect"');
  await p.surface('business_home');
  await p.shoot('stopped-5-back');
});

// The service halted where it stands (SIGSTOP: it holds its socket, which
// takes the request, and says nothing) and stopped (SIGTERM: its socket
// gone): wherever either window says the service in a word, the halted one
// is not answering and the stopped one not running, as the notice under
// the header tells them apart, and as vandrctl says them on the same
// socket; each comes back to what the service answers once it does.
const builderMissing = !PROGRAMS.builder.dir && 'missing: vandr-builder-desktop (VANDR_BUILDER_BIN_DIR)';
const vandrctl = (...args) => {
  try {
    return { status: 0, said: execFileSync(join(process.env.VANDR_BIN_DIR, 'vandrctl'), ['--socket', d.socket, '--timeout-seconds', '2', ...args],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 30000 }) };
  } catch (e) { return { status: e.status, said: String(e.stderr) }; }
};
const STILLED = [
  { how: 'halted', still: () => d.pauseService(), resume: () => d.resumeService(), state: 'NOT_ANSWERING', word: 'Not answering',
    heading: 'Not answering: no answer in time', notice: 'Vandr Engine took the request at SOCKET but did not answer in time.',
    builder: 'Vandr Engine is not answering: it holds its socket at SOCKET and took the request, but did not answer in time.',
    ctl: 'timed out after 2 s waiting for the control-plane service at SOCKET' },
  { how: 'stopped', still: () => d.stopService('SIGTERM'), resume: () => d.startService(), state: 'NOT_RUNNING', word: 'Not running',
    heading: 'Not running: CONTROL_PLANE_UNAVAILABLE', notice: 'Vandr Engine is not answering at SOCKET.',
    builder: 'Vandr Engine is not running: nothing listens at SOCKET.',
    ctl: 'the control-plane service is not running: nothing answers at SOCKET' },
];

test('a halted service is said not answering, and a stopped one not running, wherever either window says the service', { skip: skip || builderMissing, timeout: 900000 }, async () => {
  const work = await p.submitTyped('Audit the runtime registry before it is halted');
  assert.match(work, /^work-/);
  const pinned = () => p.driver.executeScript('return [...document.querySelectorAll("[data-workspace-pinned]")].map((e) => e.textContent)');
  const read = await pinned();
  const builder = await d.beside('builder');
  const q = new Person(builder, join(process.env.SHOT_DIR || '.', 'engine-away'));
  const connected = () => q.wait('return document.querySelector("#connection-line").textContent.startsWith("Server state: ")', 60000);
  try {
    await q.size(1600, 1000);
    await q.click('#connect');
    await connected();
    for (const c of STILLED) {
      const at = (text) => text.replaceAll('SOCKET', d.socket);
      await c.still();
      try {
        assert.equal(await p.refresh(), 'none', c.how);
        assert.ok((await notice()).startsWith(at(c.notice)), await notice());
        assert.equal(await p.driver.executeScript('return document.querySelector("[data-headless-control-plane]").dataset.engineState'), c.state);
        assert.equal(await p.text('[data-headless-control-plane-state]'), c.word);
        assert.equal(await p.text('[data-headless-control-plane-heading]'), c.heading);
        assert.equal(await p.text('[data-pack-domain-select] option'), `Vandr Engine ${c.word.toLowerCase()}`);
        assert.deepEqual([...new Set(await p.driver.executeScript('return [...document.querySelectorAll("[data-runtime-selection-status]")].map((e) => e.textContent)'))],
          [`Governed runtime candidates are unknown: Vandr Engine is ${c.word.toLowerCase()}.`]);
        assert.deepEqual(await pinned(), Array(4).fill(`unknown: Vandr Engine is ${c.word.toLowerCase()}`), c.how);
        assert.equal(await p.text('[data-active-work]'), work);
        await p.shoot(`${c.how}-1-main-window`);
        await p.size(1280, 800);
        await p.shoot(`${c.how}-1-main-window-1280x800`);
        await p.size(1600, 1000);
        await p.engineDetails(false);
        await q.click('#connect');
        await q.wait('return document.querySelector("#connection-line").dataset.engineState === arguments[0]', 60000, c.state);
        assert.equal(await q.text('#connection-line'), at(c.builder));
        await q.shoot(`${c.how}-2-builder`);
        // vandrctl on the same socket says the same of it.
        const ctl = vandrctl('work', 'show', work);
        assert.equal(ctl.status, 3, ctl.said);
        assert.ok(ctl.said.includes(at(c.ctl)), ctl.said);
      } finally {
        await c.resume();
      }
      assert.equal(await p.refresh(), 'batch');
      await p.engineDetails(false);
      assert.equal(await p.text('[data-headless-control-plane-state]'), 'Available');
      assert.deepEqual(await pinned(), read);
      await p.wait('return document.querySelector("[data-pack-domain-select]").selectedOptions[0]?.textContent === "Auto-detect"');
      await q.click('#connect');
      await connected();
    }
  } finally {
    await builder.close();
  }
});

const grid = (surface) => p.grid(surface);
const firstRow = () => p.text('[data-native-operational-surface] tbody tr');
const AWAY = 'Unknown: Vandr Engine is not answering';
// Words that would state a guess as a fact while nothing was read.
const ABSENT = ['No Work recorded', 'Nothing awaits your decision', 'No source-bound', 'No user packs recorded', 'NO_CURRENT_WORK',
  'No current Work is selected', 'No governed user Pack record is projected'];

test('with the service stopped, no surface shows its records as none or zero: each says the last read with its time, or unknown', { skip }, async () => {
  assert.equal(await p.refresh(), 'batch');
  await p.surface('business_home');
  const listed = await p.text('[data-workspace-activity-count]');
  assert.match(listed, /^[1-8]$/);
  await d.stopService('SIGTERM');
  assert.equal(await p.refresh(), 'none');
  await p.engineDetails(false);
  const asOf = /\(as of \d\d:\d\d:\d\d GMT\+5:30\)$/;
  // Each surface as a person opens it, and what it says there.
  const surfaces = [
    ['home', () => p.surface('business_home'), async () => {
      assert.match(await p.text('[data-workspace-activity-count]'), new RegExp(`^${listed} ${asOf.source}`));
    }, '[data-workspace-activity-count]'],
    ['approvals', () => p.surface('business_approval'), async () => {
      assert.equal(await p.text('[data-awaiting-none="approval"]'), `${AWAY}.`);
    }, '[data-awaiting-none="approval"]'],
    ['review', () => p.surface('business_review'), async () => {
      assert.equal(await p.text('[data-awaiting-none="review"]'), `${AWAY}.`);
    }, '[data-awaiting-none="review"]'],
    ['operations-runtime', () => p.operations('operations_runtime'), async () => {
      assert.ok((await firstRow()).startsWith(AWAY), await firstRow());
    }, '[data-native-operational-surface] table'],
    ['operations-approvals', () => p.operations('operations_approvals'), async () => {
      assert.ok((await firstRow()).startsWith(AWAY), await firstRow());
      for (const [field, said] of [['state_identity', 'UNKNOWN'], ['evidence_reference', 'unknown']]) {
        assert.equal(await p.text(`[data-native-operational-surface] [data-workspace-state-field="${field}"]`), said, field);
      }
    }, '[data-native-operational-surface] table'],
    ['engineering-ide', () => p.module('quenvale_ide'), async () => {
      assert.equal(await p.text('[data-engineering-work-select] option'), AWAY);
      assert.deepEqual(await p.driver.executeScript(`return [...new Set([...document.querySelectorAll('[data-ide-lifecycle] strong')]
        .map((s) => s.textContent))]`), ['unknown']);
      assert.match(await p.text('[data-engineering-approval-count]'), asOf);
    }, '[data-ide-lifecycle]'],
    ['operations-environments', () => p.operations('operations_environments'), async () => {
      // The runtimes as the last read listed them, with its time.
      assert.match(await p.text('[data-native-operational-surface] tbody tr .status-badge'), asOf);
    }, '[data-native-operational-surface] table'],
    ['engineering-runtime', () => p.module('runtime'), async () => {
      const g = await grid('runtime');
      assert.match(g.Availability, asOf);
      assert.equal(g['Semantic state'], 'PROJECTION_UNAVAILABLE');
      assert.equal(g['Current Work'], 'unknown');
      assert.equal(g['Binding state'], 'unknown');
    }, '[data-surface-module-content="runtime"]'],
    ['engineering-audit', () => p.module('audit'), async () => {
      assert.equal((await grid('audit')).Work, 'unknown');
      assert.equal(await p.text('[data-surface-module-content="audit"] .canonical-list'), `${AWAY}.`);
    }, '[data-surface-module-content="audit"]'],
    ['engineering-packs', () => p.module('packs'), async () => {
      assert.equal((await grid('packs'))['Projected Pack records'], 'unknown');
      assert.match((await grid('packs')).Selectable, asOf);
      assert.equal(await p.text('[data-packs-list]'), `${AWAY}.`);
    }, '[data-surface-module-content="packs"]'],
  ];
  for (const [name, open, says, show] of surfaces) {
    await open();
    await says();
    const text = await pageText();
    for (const guess of ABSENT) assert.ok(!text.includes(guess), `${name} says "${guess}" while the service is away`);
    await p.shootSizes(`unread-${name}`, show);
  }
  await p.business();
  // The Pack library read nothing: how many Packs there are is unknown.
  await p.click('[data-tresmill-user-open]');
  await p.wait(`const shell = document.querySelector('[data-tresmill-user-shell]');
    return !shell.hidden && [...shell.querySelectorAll('[data-pack-reasons] li')].some((li) => li.textContent.startsWith('Derivative lifecycle'))`);
  assert.equal(await p.text('[data-pack-count]'), 'unknown');
  await p.shootSizes('unread-pack-library', '[data-pack-count]');
  await p.click('[data-user-close]');

  await d.startService();
  await p.click('[data-engine-away-refresh]');
  await p.wait('return document.querySelector("[data-engine-away]").classList.contains("hidden")');
  await p.surface('business_home');
  assert.equal(await p.text('[data-workspace-activity-count]'), listed);
  await p.surface('business_approval');
  assert.equal(await p.text('[data-awaiting-none="approval"]'), 'Nothing awaits your decision.');
});

test('a failure is drawn in the colour of failures, never in a hint\'s grey', { skip }, async () => {
  await d.stopService('SIGTERM');
  assert.equal(await p.refresh(), 'none');
  await p.engineDetails(false);
  // Where a person meets a failure with the service away: [name, the steps, the text's element, its beginning].
  const places = [
    ['prepare', async () => { await typeRequest('Audit the runtime registry while it is away'); await p.prepare(); },
      '[data-initial-request-status]', 'Could not prepare Work: CONTROL_PLANE_UNAVAILABLE · Vandr Engine is not answering'],
    ['open-by-id', async () => {
      await p.surface('business_my_work');
      await p.type('[data-work-open-id]', 'work-elsewhere');
      await p.click('[data-work-open] button[type="submit"]');
      await p.wait('return document.querySelector("[data-work-open-status]").textContent.startsWith("Could not open")');
    }, '[data-work-open-status]', 'Could not open work-elsewhere: CONTROL_PLANE_UNAVAILABLE · Vandr Engine is not answering'],
  ];
  for (const [name, steps, css, said] of places) {
    await steps();
    assert.ok((await p.text(css)).startsWith(said), await p.text(css));
    const { colour, failure } = await p.textColour(css);
    assert.ok(failure, `${name}: drawn in ${colour}`);
    await p.shootSizes(`failure-colour-${name}`, css);
  }
  // A hint said after it is drawn as a hint again.
  await typeRequest('Audit the runtime registry once it is back');
  assert.equal((await p.textColour('[data-initial-request-status]')).failure, false);
  await d.startService();
  assert.equal(await p.refresh(), 'batch');
  // The read answers what the failed opening said: the service answers again.
  assert.equal(await p.text('[data-work-open-status]'), '');
});

test('a plain file where the socket should be is named as such', { skip }, async () => {
  await d.stopService('SIGKILL');
  if (existsSync(d.socket)) unlinkSync(d.socket);
  writeFileSync(d.socket, 'not a socket\n', { mode: 0o600 });
  try {
    assert.equal(await p.refresh(), 'none');
    const said = await notice();
    assert.ok(said.startsWith(`The file at ${d.socket} is not Vandr Engine's socket: it is a regular file.`), said);
    await p.engineDetails(false);
    await p.shoot('plain-file-1-named');
  } finally {
    unlinkSync(d.socket);
  }
  await d.startService();
  assert.equal(await p.refresh(), 'batch');
});

test('a full disk at Prepare names the disk and the path, and Prepare works once there is room', { skip: skip || (!small && 'cannot mount a small tmpfs here') }, async () => {
  // Fill the service's file system to its last byte.
  const filler = join(small, 'filler');
  const fd = openSync(filler, 'w', 0o600);
  for (const size of [65536, 4096, 1]) {
    const block = Buffer.alloc(size, 120);
    try { for (;;) writeSync(fd, block); } catch { /* full at this block size */ }
  }
  closeSync(fd);
  try {
    await typeRequest('Audit the runtime registry once more');
    const refused = await p.prepare();
    // Its ledger line, or the snapshot written after a line the ledger took:
    // either names the disk of the state root to free, and Prepare again.
    assert.match(refused, /^Could not prepare Work: VANDR_CONTROL_PLANE_REQUEST_FAILED · Vandr Engine could not write its (ledger|snapshot) \/.* \(No space left on device\): the disk it is on is full\. /);
    assert.ok(refused.includes(`${small}/`), `${refused} names no path under ${small}`);
    assert.ok(refused.endsWith(`Free space on the disk that holds its state root ${small}, then Prepare Work again.`), refused);
    const { colour, failure } = await p.textColour('[data-initial-request-status]');
    assert.ok(failure, `the full disk is said in ${colour}, not in the colour of failures`);
    await p.engineDetails(false);
    await p.shootSizes('disk-full-1-prepare', '[data-initial-request-status]');
  } finally {
    rmSync(filler, { force: true });
  }
  assert.equal(await p.refresh(), 'batch');
  await typeRequest('Audit the runtime registry after the disk freed');
  assert.equal(await p.prepare(), 'PREPARED');
  await p.shoot('disk-full-2-prepared-again');
});

test('a window started before the service says that nothing was read yet and offers Refresh', { skip }, async () => {
  await d.stopService('SIGKILL');
  await d.restartProgram();
  await p.size(1600, 1000);
  await p.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "UNAVAILABLE"');
  await p.wait('return !document.querySelector("[data-engine-away]").classList.contains("hidden")');
  const said = await notice();
  assert.ok(said.includes('Nothing has been read from it yet, so what it holds is unknown.'), said);
  assert.equal(await metric('works'), 'unknown');
  assert.equal(await count('works'), 'unknown');
  await p.shoot('before-service-1-unknown');
  await d.startService();
  await p.click('[data-engine-away-refresh]');
  await p.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"');
  assert.equal(await notice(), null);
  await p.shoot('before-service-2-found');
});
