// What waits on a person, a launched program or a silent peer holds up
// nothing else, in both real programs under WebKit's own WebDriver: a report
// opener that keeps its viewer in the foreground, an administrator prompt
// that is never answered, appliances and a service that never answer. Each
// time the window thread, the worker and the pool still answer at once, the
// viewer an opener starts outlives it, and quitting ends the program within
// seconds. A page's message is bounded before it is read; the sync cursor
// keeps the registered appliance's position only; and a window whose web
// process is killed comes back, says so, and shows the work again.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BRIDGE, DrivenDesktop, missingTools, stop, waitUntil } from './session.mjs';
import { clientConfig, sessionBus, makePki, silentListener, systemBus, unansweredPolkit, windowReader } from './peers.mjs';
import { Person } from './person.mjs';

const SHOT_DIR = join(process.env.SHOT_DIR || '.', 'held-calls');
const BUSY = 'DESKTOP_COMMAND_BUSY';
const MAX_CALL_CHARS = 16 << 20;
const missing = missingTools();
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;
const builderMissing = missingTools(['builder']);
const builderSkip = builderMissing.length ? `missing: ${builderMissing.join(', ')}` : false;

const open = [];
let quiet;  // the program whose peers never answer, below
after(async () => {
  if (quiet) {
    await quiet.silent.close();
    if (quiet.quietService) await quiet.quietService.close();
    if (quiet.polkit) await stop(quiet.polkit.child);
    if (quiet.bus) await stop(quiet.bus.child);
  }
  for (const d of open) await d.close();
});

// ---- processes ----------------------------------------------------------------------------------

const stat = (pid) => {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return text.slice(text.lastIndexOf(')') + 2).split(' ');
  } catch { return null; }
};
// Running, not merely a zombie nobody reaped.
const running = (pid) => { const s = stat(pid); return s !== null && s[0] !== 'Z'; };
// The children of `parent` whose command name starts with `name`.
const children = (parent, name) => readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number).filter((pid) => {
  const s = stat(pid);
  if (!s || Number(s[1]) !== parent || s[0] === 'Z') return false;
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith(name); } catch { return false; }
});
const cpuSeconds = (pid) => { const s = stat(pid); return (Number(s[11]) + Number(s[12])) / 100; };

// ---- the person's document opener ----------------------------------------------------------------

// A stand-in `xdg-open` in `dir`/bin. In the mode its folder names it either
// starts a viewer in the background and then stays in the foreground until
// the test lets it go (as xdg-open does without a desktop environment), or
// ends as xdg-open ends when no viewer is installed (status 3), or when the
// browser refuses to run as root (status 4). Every opener and every viewer
// notes its process id.
function holdingOpener(dir) {
  const bin = join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  const d = join(dir, 'opener');
  mkdirSync(d, { recursive: true });
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh
d='${d}'
echo $$ >> "$d/openers"
printf '%s\\n' "$1" >> "$d/targets"
if [ "$(cat "$d/mode" 2>/dev/null)" = none ]; then
  echo "xdg-open: no method available for opening '$1'" >&2
  exit 3
fi
if [ "$(cat "$d/mode" 2>/dev/null)" = root ]; then
  echo "Running as root without --no-sandbox is not supported." >&2
  exit 4
fi
sleep 600 </dev/null >/dev/null 2>&1 &
echo $! >> "$d/viewers"
while [ ! -e "$d/release" ]; do sleep 0.05; done
exit 0
`, { mode: 0o755 });
  const lines = (name) => (existsSync(join(d, name)) ? readFileSync(join(d, name), 'utf8').split('\n').filter(Boolean) : []);
  return {
    bin,
    mode: (m) => { rmSync(join(d, 'release'), { force: true }); writeFileSync(join(d, 'mode'), m); },
    release: () => writeFileSync(join(d, 'release'), ''),
    openers: () => lines('openers').map(Number),
    viewers: () => lines('viewers').map(Number),
    targets: () => lines('targets'),
    endViewers: () => { for (const pid of lines('viewers').map(Number)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } },
  };
}

// A work with a final report, recorded by the service as `vandrctl` runs it.
function recordedWork(d, key) {
  const out = execFileSync(join(process.env.VANDR_BIN_DIR, 'vandrctl'),
    ['--socket', d.socket, 'work', 'run', 'CREATE_AUDIT_ARTIFACT', 'Audit the runtime registry', key, '--json'],
    { encoding: 'utf8' });
  return /"(work-[0-9a-f-]+)"/.exec(out)[1];
}

// Calls `command` through the page's bridge; answers whether the answer came
// while `holder` was still running (null when none came in the script's time).
const answeredWhileHeld = async (d, command, args, holder) => {
  const answer = await d.invoke(command, args).catch((e) => ({ bridgeFailure: String(e) }));
  return { answer, held: running(holder) };
};

// ---- the main window: opening reports ------------------------------------------------------------

let main;  // { d, p, opener, workId }
const mainWindow = async () => {
  if (main) return main;
  let opener;
  const d = await DrivenDesktop.open({
    prepare: (dir) => {
      opener = holdingOpener(dir);
      // The distribution's profile registers the appliance whose change feed the cursor follows.
      const profile = join(dir, 'client_distribution_profile.json');
      writeFileSync(profile, JSON.stringify({ profile_id: 'held-calls',
        destination_zelk_appliance_endpoint: 'https://appliance.example:8443/' }));
      // The application's own folder, where the cursor is kept, in the session's home.
      mkdirSync(join(dir, 'gui', 'VuzedUDU'), { recursive: true });
      return { PATH: `${opener.bin}:/usr/local/bin:/usr/bin:/bin`, VUZEDUDU_DISTRIBUTION_PROFILE: profile,
        VANDR_GUI_ROOT: join(dir, 'gui') };
    },
  });
  open.push(d);
  const p = new Person(d, SHOT_DIR);
  await p.size(1600, 1000);
  await p.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"');
  main = { d, p, opener, workId: recordedWork(d, 'held-calls-1') };
  return main;
};

// Clicks "Open PDF" or "Open JSON" on the work's report entry, as a person does.
async function clickOpen(p, workId, format) {
  await p.engineDetails(true);
  await p.click('[data-headless-control-plane-refresh]');
  await p.clickWithin('[data-headless-final-reports] .report-entry', workId, `Open ${format.toUpperCase()}`);
}

test('a report opener kept in the foreground holds no other call, and the viewer it starts outlives it', { skip }, async () => {
  const { d, p, opener, workId } = await mainWindow();
  opener.mode('hold');
  await clickOpen(p, workId, 'pdf');
  // Each opener notes its process before the path it was handed.
  const held = await waitUntil('the opener', () => opener.targets().length > 0 && opener.openers()[0]);
  assert.ok(opener.targets()[0].endsWith(`/${workId}/r13/final-report.pdf`) || opener.targets()[0].endsWith('final-report.pdf'),
    opener.targets()[0]);

  // The window thread, the worker and the pool each answer while it holds.
  for (const command of ['read_distribution_profile', 'runtime_read_sync_cursor', 'ai_settings_load',
    'headless_control_plane_health', 'headless_control_plane_query_local_work']) {
    const { answer, held: stillHeld } = await answeredWhileHeld(d, command, {}, held);
    assert.ok(!('bridgeFailure' in answer), `${command}: ${answer.bridgeFailure}`);
    assert.ok(stillHeld, `${command} answered only once the opener had ended`);
  }

  // Two openings may be under way; a third is refused at once.
  const third = await d.driver.executeAsyncScript(`
    const [workId, done] = arguments;
    const h = ${BRIDGE};
    const openIt = () => h.postMessage(JSON.stringify({ command: 'headless_control_plane_open_report',
      args: { workId, reportRevision: null, format: 'json' } }));
    Promise.race([openIt(), openIt()]).then((a) => done(a && 'error' in a ? a.error : 'ok'));`, workId);
  assert.equal(third, BUSY);
  await waitUntil('the second opener', () => opener.openers().length === 2);
  await p.shoot('report-opener-held');

  // The opener exits: the page says the report was opened, the viewer lives on.
  opener.release();
  await p.wait('return document.querySelector("[data-page-toast-text]").textContent === "Opened the PDF report in the system viewer."');
  await waitUntil('the openers to end', () => opener.openers().every((pid) => !running(pid)));
  assert.equal(opener.viewers().length, 2);
  for (const viewer of opener.viewers()) assert.ok(running(viewer), `viewer ${viewer} was ended with its opener`);
  await p.shoot('report-opened-viewer-running');
  opener.endViewers();
});

test('with no viewer installed the report entry and the message say REPORT_VIEWER_LAUNCH_FAILED', { skip }, async () => {
  const { p, opener, workId } = await mainWindow();
  opener.mode('none');
  await clickOpen(p, workId, 'pdf');
  await p.wait('return document.querySelector("[data-page-toast-text]").textContent === "Could not open the PDF report: REPORT_VIEWER_LAUNCH_FAILED"');
  await p.findByText('[data-headless-final-reports] .report-entry-title', `${workId}: REPORT_VIEWER_LAUNCH_FAILED`);
  await p.shoot('report-no-viewer');
});

// As root the person's browser refuses to start, and xdg-open ends with
// status 4: the Help button says so on the page's message line, and Help >
// Open Help (no dialog) in one line on stderr, each with the status.
test('help that the browser refuses to show is said with the opener\'s status, from the button and the menu', { skip }, async () => {
  const { d, p, opener } = await mainWindow();
  opener.mode('root');
  const before = opener.targets().length;
  const said = 'failed to open Vandr Browser Help: xdg-open failed with exit status 4';
  await p.click('[data-surface-action="browser_help"]');
  await p.wait(`return document.querySelector("[data-page-toast-text]").textContent === ${JSON.stringify(`Could not open Help: ${said}`)}`);
  assert.ok(opener.targets()[before].endsWith('/browser-help/index.html'), opener.targets()[before]);
  await p.shoot('help-refused');

  // The menu from the keyboard: F10 opens the menu bar's first menu, Left
  // wraps to the last one, Help, whose first entry is Open Help.
  const win = await waitUntil('the main window', () => d.xdo('search', '--onlyvisible', '--name', '^Vandr$').split('\n')[0]);
  const line = `failed to open Vandr Help from menu: ${said}`;
  // Keys sent before the window takes input are lost: pressed again until the line comes.
  for (let attempt = 0; !d.stderr.includes(line); attempt += 1) {
    assert.ok(attempt < 10, `no line "${line}" on stderr:\n${d.stderr.slice(-2000)}`);
    d.xdo('windowfocus', '--sync', win);
    if (attempt > 0) d.xdo('key', '--delay', '300', 'Escape', 'Escape');
    d.xdo('key', '--delay', '300', 'F10', 'Left', 'Down', 'Return');
    await waitUntil('the menu\'s line on stderr', () => d.stderr.includes(line), 5000).catch(() => false);
  }
  assert.ok(opener.targets().length > before + 1, 'the menu started the opener');
  assert.ok(opener.targets().slice(before + 1).every((t) => t.endsWith('/browser-help/index.html')), opener.targets().join(' '));
  opener.mode('hold');
});

// ---- the main window: messages and the sync cursor ----------------------------------------------

test('a message too long or not well-formed is refused before it is read; an unknown name is not echoed whole', { skip }, async () => {
  const { d } = await mainWindow();
  const pid = d.programPid();
  const base = JSON.stringify({ command: 'runtime_read_sync_cursor', args: {} });
  // Each row: how the page sends, what it sends (made in the page), what it hears.
  const rows = [
    ['handler', `'x'.repeat(${300 << 20})`, { error: `invalid command call: longer than ${MAX_CALL_CHARS} characters` }],
    ['frame', `'x'.repeat(${50 << 20})`, { error: `invalid command call: longer than ${MAX_CALL_CHARS} characters` }],
    ['handler', `${JSON.stringify(base)} + '\\ud800' + 'junk'`, { error: 'invalid command call: not well-formed text (a lone surrogate)' }],
    ['handler', `${JSON.stringify(base)} + '\\u0000' + 'junk'`, { error: 'invalid command call: trailing characters at line 1 column 49' }],
    ['handler', `${JSON.stringify(base)} + 'junk'`, { error: 'invalid command call: trailing characters at line 1 column 49' }],
    ['handler', `({ command: 'runtime_read_sync_cursor' })`, { error: 'invalid command call: not a string' }],
    ['frame', `({ command: 'runtime_read_sync_cursor' })`, { error: 'invalid command call: not a string' }],
    ['handler', `JSON.stringify({ command: 'x'.repeat(10 << 20), args: {} })`, { error: `Command ${'x'.repeat(128)}\u2026 not found` }],
    ['handler', `JSON.stringify({ command: 'runtime_read_sync_cursor', args: { note: '\\u00e9 \\ud83d\\ude00 \\u20ac' } })`, { ok: true }],
    ['handler', `JSON.stringify({ command: 'runtime_read_sync_cursor', args: { note: 'y'.repeat(${(16 << 20) - 100}) } })`, { ok: true }],
  ];
  for (const [how, make, want] of rows) {
    const before = cpuSeconds(pid);
    const heard = await d.driver.executeAsyncScript(`
      const [how, done] = arguments;
      const message = ${make};
      let handler = window.webkit.messageHandlers.vandr;
      if (how === 'frame') {
        // A frame of the page's own has a bridge of its own: it is bounded too.
        const frame = document.createElement('iframe');
        document.body.append(frame);
        handler = frame.contentWindow.webkit.messageHandlers.vandr;
      }
      let sent;
      try { sent = handler.postMessage(message); } catch (e) { sent = Promise.reject(e); }
      sent.then((a) => ({ ok: true, text: String(a) }), (e) => {
        try { return JSON.parse(e.message); } catch { return { other: String(e && e.message) }; }
      }).then((a) => done(a.error !== undefined ? { error: a.error } : a.ok !== undefined ? { ok: true } : a));`, how);
    assert.deepEqual(heard, want, `${how} ${make.slice(0, 80)}`);
    // A refused message never reached the window thread to be copied or read.
    if (want.error && make.includes('repeat(') && !make.includes('command:')) {
      assert.ok(cpuSeconds(pid) - before < 2, `${make}: the program spent ${cpuSeconds(pid) - before} s on it`);
    }
  }
  assert.ok('ok' in await d.invoke('runtime_read_sync_cursor'));
});

test('the sync cursor is kept for the registered appliance only, never for any other endpoint', { skip }, async () => {
  const { d } = await mainWindow();
  const file = join(d.dir, 'gui', 'VuzedUDU', '.vuzedudu-runtime-sync-cursor.local.json');
  const refused = (endpoint) => `runtime endpoint is not the registered appliance endpoint: ${endpoint}`;
  const huge = `https://${'a'.repeat(10 << 20)}`;
  const rows = [
    [huge, { error: refused(`${huge.slice(0, 256)}\u2026`) }],
    ['https://elsewhere.example:8443', { error: refused('https://elsewhere.example:8443') }],
    ['https://appliance.example:8443/extra', { error: refused('https://appliance.example:8443/extra') }],
    ['ftp://appliance.example:8443', { error: 'runtime endpoint must use http:// or https://' }],
  ];
  for (const [endpoint, want] of rows) {
    const answer = await d.invoke('runtime_write_sync_cursor', { endpoint, cursor: 7 });
    assert.deepEqual(answer, want, endpoint.slice(0, 60));
  }
  assert.ok(!existsSync(file), 'nothing was stored for an endpoint that is not registered');
  const written = await d.invoke('runtime_write_sync_cursor', { endpoint: ' https://appliance.example:8443/// ', cursor: 42 });
  assert.equal(written.ok?.endpoint, 'https://appliance.example:8443', JSON.stringify(written));
  assert.equal(written.ok?.cursor, 42);
  assert.ok(statSync(file).size < 512);
  const read = await d.invoke('runtime_read_sync_cursor');
  assert.equal(read.ok?.endpoint, 'https://appliance.example:8443');
  assert.equal(read.ok?.cursor, 42);
});

// ---- a program whose peers never answer, and quitting -------------------------------------------

// One program whose peers never answer, shared by the tests below in order:
// polkit is asked on a system bus of the test's own, where it takes the
// check and never answers (pkcheck waits, as it does while a person has the
// administrator prompt in front of them), appliances take connections and
// say nothing, and later the service goes silent too.
const quietPeers = async () => {
  if (quiet) return quiet;
  const q = { silent: await silentListener() };
  quiet = q;
  q.d = await DrivenDesktop.open({
    prepare: async (dir) => {
      q.fixtures = join(dir, 'fixtures');
      mkdirSync(q.fixtures);
      q.pki = makePki(q.fixtures);
      q.bus = await systemBus(q.fixtures);
      q.polkit = await unansweredPolkit(q.bus.address);
      return { DBUS_SYSTEM_BUS_ADDRESS: q.bus.address };
    },
  });
  open.push(q.d);
  await q.d.driver.manage().setTimeouts({ script: 60000 });
  await q.d.waitFor('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"');
  q.pid = q.d.programPid();
  q.fire = (command, args) => q.d.driver.executeScript(`
    const h = ${BRIDGE};
    h.postMessage(JSON.stringify({ command: arguments[0], args: arguments[1] }));`, command, args);
  return q;
};

test('an administrator prompt nobody answers holds up neither the worker nor the window', { skip }, async () => {
  const q = await quietPeers();
  await q.fire('tresmill_admin_bootstrap', { request: { schema_version: 'vandr.tresmill-admin-bootstrap-native.v1',
    human_explicit_action: true } });
  q.pkcheck = await waitUntil('the administrator check', () => children(q.pid, 'pkcheck')[0]);
  await waitUntil('polkit to be asked', () => q.polkit.asked() === 1);
  for (const command of ['ai_settings_load', 'runtime_read_sync_cursor', 'read_distribution_profile']) {
    const { answer, held } = await answeredWhileHeld(q.d, command, {}, q.pkcheck);
    assert.ok(!('bridgeFailure' in answer), `${command}: ${answer.bridgeFailure}`);
    assert.ok(held, `${command} answered only once the administrator check had ended`);
  }
});

test('appliances that never answer, with the longest time-outs a page may pass, run at once and hold up nothing', { skip }, async () => {
  const q = await quietPeers();
  // Four calls that would each wait 300 seconds to connect and 300 to hear back.
  const profile = clientConfig(q.fixtures, q.pki, q.silent, 'appliance.json', 'vandr.remote-admin-client-config.v1', 300, 300);
  for (let i = 0; i < 4; i += 1) await q.fire('remote_admin_health_from_profile', { configPath: profile, sessionId: `s${i}` });
  await waitUntil('the four appliance calls', () => q.silent.connections === 4);
  for (const command of ['ai_settings_load', 'read_distribution_profile']) {
    const { answer } = await answeredWhileHeld(q.d, command, {}, q.pid);
    assert.ok(!('bridgeFailure' in answer), `${command}: ${answer.bridgeFailure}`);
  }
});

test('a service that stops answering holds up no window: its round trips wait off the window thread', { skip }, async () => {
  const q = await quietPeers();
  await stop(q.d.service);
  rmSync(q.d.socket, { force: true });
  q.quietService = await silentListener(q.d.socket);
  // A call the window answers itself comes back before the round trip sent first.
  const order = await q.d.driver.executeAsyncScript(`
    const done = arguments[0];
    const h = ${BRIDGE};
    const order = [];
    const call = (command) => h.postMessage(JSON.stringify({ command, args: {} }))
      .then((a) => order.push([command, JSON.stringify(a).slice(0, 200)]));
    Promise.all([call('headless_control_plane_health'), call('read_distribution_profile')]).then(() => done(order));`);
  assert.deepEqual(order.map(([c]) => c), ['read_distribution_profile', 'headless_control_plane_health'], JSON.stringify(order));
  // The round trip reached the silent service and waited out its time-out
  // (a read that times out is an I/O failure).
  assert.match(order[1][1], /"error":"I\/O failure: /, JSON.stringify(order));
  assert.equal(q.quietService.connections, 1);
});

test('quitting with all of that under way ends the program within seconds, and what it started with it', { skip }, async () => {
  const q = await quietPeers();
  const pkcheck = q.pkcheck ?? children(q.pid, 'pkcheck')[0];
  // The person quits from the keyboard (the menu's Quit, Ctrl+Q).
  const xdo = (...args) => execFileSync('/usr/bin/xdotool', args, { env: { DISPLAY: q.d.display }, encoding: 'utf8' });
  const window = xdo('search', '--onlyvisible', '--pid', String(q.pid), '--name', '^Vandr$').split('\n')[0];
  await q.d.focus(window);
  xdo('key', 'ctrl+q');
  await waitUntil('the program to end', () => !running(q.pid), 60000);
  if (pkcheck) await waitUntil('the administrator check to end', () => !running(pkcheck), 30000);
});

// ---- the builder ----------------------------------------------------------------------------------

test('the builder\'s passkey opener and report opener hold up none of its other calls', { skip: builderSkip }, async () => {
  let opener;
  const d = await DrivenDesktop.open({
    program: 'builder',
    prepare: (dir) => {
      opener = holdingOpener(dir);
      return { PATH: `${opener.bin}:/usr/local/bin:/usr/bin:/bin` };
    },
  });
  open.push(d);
  const workId = recordedWork(d, 'held-calls-builder');
  opener.mode('hold');
  const fire = (command, args) => d.driver.executeScript(`
    const h = ${BRIDGE};
    window.__answers = window.__answers || {};
    h.postMessage(JSON.stringify({ command: arguments[0], args: arguments[1] })).then((a) => { window.__answers[arguments[0]] = a; });`,
  command, args);
  await fire('builder_open_safari_passkey', { url: 'https://builder.vandr.test/#v=1&handoff=3f2b8c1e-9a4d-4e7f-8b21-0c5d6e7f8a9b&request=eyJhIjoxfQ' });
  const passkeyOpener = await waitUntil('the passkey opener', () => opener.openers()[0]);
  const { answer, held } = await answeredWhileHeld(d, 'headless_control_plane_health', {}, passkeyOpener);
  assert.ok(!('bridgeFailure' in answer), answer.bridgeFailure);
  assert.ok(held, 'the builder answered only once the passkey opener had ended');

  await fire('local_source_review_open_report', { workId, format: 'pdf' });
  await waitUntil('the report opener', () => opener.openers().length === 2 && opener.targets().length === 2);
  const reportOpener = opener.openers()[1];
  assert.ok(opener.targets()[1].endsWith('final-report.pdf'), opener.targets()[1]);
  const again = await answeredWhileHeld(d, 'canonical_public_projection', {}, reportOpener);
  assert.ok(!('bridgeFailure' in again.answer), again.answer.bridgeFailure);
  assert.ok(again.held, 'the builder answered only once the report opener had ended');

  opener.release();
  const answers = await d.waitFor('const a = window.__answers || {}; return Object.keys(a).length === 2 ? a : null;', 60000);
  assert.deepEqual(answers.builder_open_safari_passkey, { ok: null });
  assert.equal(answers.local_source_review_open_report.ok?.viewer_launch_requested, true, JSON.stringify(answers));
  assert.equal(opener.viewers().length, 2);
  for (const viewer of opener.viewers()) assert.ok(running(viewer), `viewer ${viewer} was ended with its opener`);
  opener.endViewers();
});

// ---- a web process that dies ----------------------------------------------------------------------

test('a window whose web process is killed loads its page again, says so, and shows the work again', { skip, timeout: 1800000 }, async () => {
  // The page is read as a screen reader reads it: WebDriver's session ends with the web process.
  // A session bus of the test's own starts the accessibility bus on demand.
  const { child: bus, address, dir: busDir } = await sessionBus();
  try {
    const d = await DrivenDesktop.open({ env: { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '0' } });
    open.push(d);
    const p = new Person(d, SHOT_DIR);
    await p.size(1400, 900);
    await p.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"');
    const workId = recordedWork(d, 'held-calls-crash');
    const reader = windowReader(d.display, address);
    const pid = d.programPid();
    const [web] = children(pid, 'WebKitWebProc');
    assert.ok(web, 'the page\'s web process');
    process.kill(web, 'SIGKILL');

    const notice = await waitUntil('the notice', () => reader('find', '--id', 'vandr-reloaded-notice', '--parts'), 600000);
    assert.equal(notice.role, 'notification');
    assert.ok(notice.showing);
    assert.match(notice.parts[0], /^This window stopped unexpectedly and was loaded again\. /);
    assert.equal(notice.parts[1], 'Dismiss');
    assert.ok(children(pid, 'WebKitWebProc').some((w) => w !== web), 'a new web process');
    // The page read the service again: the engine is available and the work is there.
    const engine = await waitUntil('the engine', () => reader('find', '--role', 'push button', '--name', 'Vandr Engine: Available'), 600000);
    execFileSync('/usr/bin/xdotool', ['mousemove', String(engine.x + engine.w / 2), String(engine.y + engine.h / 2), 'click', '1'],
      { env: { DISPLAY: d.display } });
    const entry = await waitUntil('the work', () => reader('find', '--text', workId), 600000);
    assert.ok(entry.text.includes(workId));
    await waitUntil('the screenshot', () => {
      execFileSync('/usr/bin/import', ['-display', d.display, '-window', 'root', '-crop', '1400x900+0+0',
        join(SHOT_DIR, 'web-process-killed-page-back.png')]);
      return true;
    });
    assert.equal(d.programPid(), pid, 'the program kept running');
  } finally {
    await stop(bus);
    rmSync(busDir, { recursive: true, force: true });
  }
});
