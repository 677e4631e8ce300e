// A window whose web process is killed while a call its page sent is still
// under way, in the real vandr-desktop against the real vandr-control-plane
// (reached through a relay that can hold one exchange) and the stand-in
// local model runtime: the page is loaded again at once and says a step is
// still under way; once that call ends, the service having recorded it, the
// page reads the service again and shows what it recorded; the notice stands
// above the header and covers none of its controls. WebDriver's session ends
// with the web process, so from the kill on the page is read as a screen
// reader reads it. The shots land in SHOT_DIR/reloaded-page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { DrivenDesktop, missingTools, stop, waitUntil } from './session.mjs';
import { STAND_IN_RUNTIME, sessionBus, socketRelay, standInMode, standInRelease, standInRuntime } from './peers.mjs';
import { Person, sourceFile } from './person.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const SHOT_DIR = join(process.env.SHOT_DIR || '.', 'reloaded-page');
const missing = missingTools();
if (!existsSync(STAND_IN_RUNTIME)) missing.push(STAND_IN_RUNTIME);
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

const aside = mkdtempSync(join(tmpdir(), 'vandr-reloaded-page-'));
const runtimeLog = join(aside, 'runtime.jsonl');
const modelCalls = () => (existsSync(runtimeLog) ? readFileSync(runtimeLog, 'utf8').split('\n').filter(Boolean) : [])
  .map((l) => JSON.parse(l)).filter((e) => e.method === 'POST' && /^\/api\/(chat|generate)$/.test(e.path));
let runtime;
before(async () => {
  if (!skip) runtime = await standInRuntime(aside, runtimeLog);
});
after(async () => {
  await stop(runtime);
  rmSync(aside, { recursive: true, force: true });
});

// `body({d, p, relay, bus})` at a new program on a new service, its window
// reaching the service through a relay and read on an accessibility bus of
// its own (a session bus the test starts); all of it is stopped after.
async function inWindow(body) {
  const bus = await sessionBus();
  let relay;
  let d;
  try {
    d = await DrivenDesktop.open({
      env: { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '0' },
      relay: async (desktop) => (relay = await socketRelay(join(desktop.dir, 'relay.sock'), desktop.socket)).path,
    });
    const p = await Person.at(d, SHOT_DIR);
    await body({ d, p, relay, bus });
  } finally {
    if (d) await d.close();
    if (relay) await relay.close();
    await stop(bus.child);
    rmSync(bus.dir, { recursive: true, force: true });
  }
}

// What a screen reader finds in the program's page (window_reader.py's
// answer), or null while it is not there.
const reader = ({ d, bus }, ...args) => {
  try {
    return JSON.parse(execFileSync('/usr/bin/python3', [join(REPO, 'pack-builder/tests/window_reader.py'), 'vandr-desktop',
      ...args], { env: { DISPLAY: d.display, DBUS_SESSION_BUS_ADDRESS: bus.address }, encoding: 'utf8', timeout: 120000,
      stdio: ['ignore', 'pipe', 'ignore'] }));
  } catch { return null; }
};
const notice = (w) => reader(w, 'find', '--id', 'vandr-reloaded-notice', '--parts');
const UNDER_WAY = / A step it had sent before it stopped is still under way: the window reads the service again once it has ended\.$/;

const webProcesses = (pid) => readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number).filter((child) => {
  try {
    const stat = readFileSync(`/proc/${child}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid
      && readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProc');
  } catch { return false; }
});
const killPage = (d) => {
  const [web] = webProcesses(d.programPid());
  assert.ok(web, 'the page\'s web process');
  process.kill(web, 'SIGKILL');
};

const shot = (d, name) => waitUntil(`the shot ${name}`, () => {
  execFileSync('/usr/bin/import', ['-display', d.display, '-window', 'root', '-crop', '1600x1000+0+0', join(SHOT_DIR, `${name}.png`)]);
  return true;
});

const UNANSWERED = / A step it had sent before it stopped went unanswered: Vandr Engine may have recorded it since this window last read it\. Refresh \(in the Vandr Engine details\) shows what it recorded\.$/;

// Refresh in the Vandr Engine details, as the notice says, pressed a moment
// apart where the screen reader shows it (the details opened first by their
// toggle) until the page shows `text`; answers that element. Each look
// walks the page's accessibility tree, which is slow on a busy machine.
async function refreshUntilShown(w, text) {
  const click = (e) => execFileSync('/usr/bin/xdotool', ['mousemove', String(e.x + e.w / 2), String(e.y + e.h / 2), 'click', '1'],
    { env: { DISPLAY: w.d.display } });
  return waitUntil(`${text} after Refresh`, async () => {
    const found = reader(w, 'find', '--text', text);
    if (found) return found;
    const refresh = reader(w, 'find', '--role', 'push button', '--name', 'Refresh');
    // The indicator under whichever state it says, looked for one at a time.
    let target = refresh && refresh.showing ? refresh : null;
    for (const state of ['Available', 'Not answering', 'Not running', 'Not connected', 'Busy', 'Takes no records']) {
      target = target || reader(w, 'find', '--role', 'push button', '--name', `Vandr Engine: ${state}`);
    }
    if (target && target.showing) click(target);
    await sleep(1000);
    return null;
  }, 600000);
}

// A Submit the page sent before it stopped, let go at the relay once
// `letGo(submit, before)` holds; answers the work the service recorded.
async function submitAcrossReload(w, request, letGo) {
  const { d, p, relay } = w;
  await p.surface('business_request');
  await p.type('[data-work-input-owner="initial"]', request);
  assert.equal(await p.prepare(), 'PREPARED');
  relay.hold((command) => command === 'local.work.execute');
  await p.click('#workComposer .send');
  const submit = await waitUntil('the submission at the relay', () => relay.held());
  const before = relay.exchanges.length;
  killPage(d);
  await waitUntil('the moment to let the submission go', () => letGo(submit, before), 180000);
  submit.release();
  await waitUntil('the submission\'s answer', () => submit.answered, 60000);
  const workId = /"work_id":"(work-[^"]+)"/.exec(submit.answer)?.[1];
  assert.ok(workId, submit.answer);
  return { submit, workId };
}

test('the page stopped while Submit was under way shows the work the service then recorded', { skip, timeout: 900000 }, () => inWindow(async (w) => {
  const { d, relay } = w;
  // Let go once the page loaded again has read the service while the
  // submission still waits, so that read holds no work of it yet. Where the
  // reload took longer than the program's client waits (a busy machine),
  // the window has given up on it by then, and takes the way on below.
  const firstRead = (x, before) => relay.exchanges.slice(before).some((e) => e.command === 'local.work.query' && e.answered);
  const { submit, workId } = await submitAcrossReload(w, 'Audit the runtime registry after a reload', firstRead);
  const bar = await waitUntil('the notice', () => notice(w), 600000);
  assert.match(bar.parts[0], /^This window stopped unexpectedly and was loaded again\. /);
  if (submit.left) {
    // Its answer came after the window had given up on it (a slow disk):
    // the notice says so, and its way on, Refresh, shows the work.
    await waitUntil('the word on the unanswered step', () => UNANSWERED.test(notice(w)?.parts[0] ?? ''), 600000);
    await refreshUntilShown(w, workId);
  }
  // Read again once the submission ended: the work it recorded is on show,
  // and the notice no longer says a step is under way.
  const shown = await waitUntil('the recorded work', () => reader(w, 'find', '--text', workId), 600000);
  assert.ok(shown.text.includes(workId));
  assert.doesNotMatch(notice(w).parts[0], UNDER_WAY);
  await shot(d, 'submitted-work-shown-after-reload');
}));

test('a Submit the page stopped under and the window gave up on says it may have been recorded since, and Refresh shows the work', { skip, timeout: 900000 }, () => inWindow(async (w) => {
  const { d } = w;
  // Let go only once the window has given up on it, as a service still
  // writing it (a slow disk) answers too late.
  const { workId } = await submitAcrossReload(w, 'Audit the runtime registry, answered too late', (x) => x.left);
  const bar = await waitUntil('the word on the unanswered step', () => {
    const n = notice(w);
    return n && UNANSWERED.test(n.parts[0]) ? n : null;
  }, 600000);
  assert.match(bar.parts[0], /^This window stopped unexpectedly and was loaded again\. /);
  assert.doesNotMatch(bar.parts[0], UNDER_WAY);
  await shot(d, 'unanswered-submit-after-reload');
  await refreshUntilShown(w, workId);
  await shot(d, 'unanswered-submit-shown-after-refresh');
}));

test('the page stopped during an approved model call shows how the call came out', { skip, timeout: 900000 }, () => inWindow(async (w) => {
  const { d, p } = w;
  await p.bindLocalRuntime();
  const workId = await p.submitReview([sourceFile(aside, 'notes.txt', 'The registry lists four runtimes.\n')],
    'Review the notes across a reload');
  await standInMode('held');
  const calls = modelCalls().length;
  await p.clickText('[data-source-review-actions] button', 'Approve and run once');
  await waitUntil('the model call to reach the runtime', () => modelCalls().length > calls);
  killPage(d);
  // Loaded again during the call: it says a step is still under way, and
  // shows the work as the call found it.
  const bar = await waitUntil('the notice', () => notice(w), 600000);
  assert.match(bar.parts[0], UNDER_WAY);
  // Two sentences long, it still lies above the header.
  await assertHeaderBelow(w, bar);
  await waitUntil('the work as read during the call', () => reader(w, 'find', '--text', `${workId} · EXECUTION_STARTING`), 600000);
  await shot(d, 'model-call-under-way-after-reload');

  await standInMode('good');
  await standInRelease();
  // The call ended and the service recorded its outcome: the page shows it.
  const done = await waitUntil('the recorded outcome', () => reader(w, 'find', '--text', `${workId} · AWAITING_HUMAN_ACCEPTANCE`), 600000);
  assert.ok(done.showing !== undefined);
  assert.doesNotMatch(notice(w).parts[0], UNDER_WAY);
  assert.equal(modelCalls().length, calls + 1, 'one model call');
  await shot(d, 'model-call-outcome-after-reload');
}));

// The header's rows from end to end (Home to Projects, IDE to Help, the
// context row and the surface actions): each lies below the notice `bar`,
// where it can be seen and clicked while the notice is there, however many
// lines the notice takes.
async function assertHeaderBelow(w, bar) {
  const below = bar.y + bar.h;
  for (const name of ['Open Business Home', 'Open Projects', 'Open IDE', 'Switch to Operations Workspace', 'Open Help', 'Back',
    'Audit Report']) {
    const control = await waitUntil(name, () => reader(w, 'find', '--role', 'push button', '--name', name), 600000);
    assert.ok(control.showing, `${name} is not shown: ${JSON.stringify(control)}`);
    assert.ok(control.y >= below, `${name} (top ${control.y}) lies under the notice (bottom ${below}): ${JSON.stringify(bar)}`);
  }
}

test('the notice of a page loaded again stands above the header and covers none of its controls', { skip, timeout: 900000 }, () => inWindow(async (w) => {
  const { d } = w;
  killPage(d);
  await assertHeaderBelow(w, await waitUntil('the notice', () => notice(w), 600000));
  await shot(d, 'notice-above-the-header');
}));
