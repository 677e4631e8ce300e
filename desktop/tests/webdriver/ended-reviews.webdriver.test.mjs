// Reviews that ended short of a result, walked through the real
// vandr-desktop against the real vandr-control-plane and the stand-in local
// model runtime (Ollama's HTTP API on 127.0.0.1:11434): both programs killed
// while the approved call is out and started again (on a quick disk, and on
// one other writers keep busy: each fsync of the service waits 800 ms once
// the call is out), a call the runtime holds
// past the call's time, a runtime that answers with an error, and a review
// rejected. Wherever the work is shown (the review panel, Home, My Work,
// Results and its PDF) the window says what the call's record holds of the
// person's files, what the ending means and the way on, and New Work leads
// there. The shots land in SHOT_DIR/ended-reviews.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SLOW_DISK_MISSING, slowDiskLater, waitUntil } from './session.mjs';
import { standInMode } from './peers.mjs';
import { Person, sourceFile } from './person.mjs';
import { mainWindowSession } from './main-window-session.mjs';

const slowFolder = mkdtempSync(join(tmpdir(), 'vandr-slow-'));
after(() => rmSync(slowFolder, { recursive: true, force: true }));
const disk = SLOW_DISK_MISSING ? null : slowDiskLater(slowFolder);
let d;
let p;
const SHOTS = join(process.env.SHOT_DIR || '.', 'ended-reviews');
const { skip, aside, modelCalls, opened } = mainWindowSession('ended-reviews', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
}, { serviceEnv: disk ? disk.env : {} });

const PANEL = '[data-source-review-actions]';
const pageText = () => p.driver.executeScript('return document.body.innerText');
// The line that says how the chosen work ended, in `host` (current_work on
// Home and My Work, final_report on Results): its state, code and words.
const endingIn = (host) => p.driver.executeScript(`const e = document.querySelector('[data-recorded-ending="' + arguments[0] + '"]');
  const line = e && e.offsetParent !== null ? e.querySelector('[data-review-ending]') : null;
  return line ? { state: line.dataset.reviewEnding, code: line.dataset.reviewEndingCode ?? null,
    words: line.querySelector('[data-review-ending-words]').textContent.trim(),
    newWork: [...line.querySelectorAll('button')].some((b) => b.textContent === 'New Work') } : null;`, host);
const experience = (field) => p.text(`[data-workspace-state-experience="business"] [data-workspace-state-field="${field}"]`);
const reportField = (field) => p.text(`[data-final-report-field="${field}"]`);

// What every surface that shows the ended work must say: its state and the
// call's failure code, what came of the person's files, and the way on.
async function assertSaidEverywhere(workId, { state, code, files, cause, help, wayOn, call }, shot) {
  for (const [surface, host] of [['business_home', 'current_work'], ['business_my_work', 'current_work'], ['business_results', 'final_report']]) {
    await p.surface(surface);
    const line = await waitUntil(`the ending on ${surface}`, () => endingIn(host), 30000);
    assert.equal(line.state, state, surface);
    assert.equal(line.code, code, surface);
    for (const said of [cause, files, help, wayOn].filter(Boolean)) assert.match(line.words, said, `${surface}: ${line.words}`);
    assert.equal(line.newWork, true, `${surface} leads to New Work`);
    assert.match(await p.text('[data-active-work]'), new RegExp(workId));
    if (surface === 'business_home') {
      // The state experience says the same, never a next state that will not come.
      assert.match(await experience('meaning'), files ?? cause);
      if (help) assert.match(await experience('meaning'), help);
      assert.match(await experience('next_transition'), wayOn);
      assert.doesNotMatch(await experience('next_transition'), /Determined by the next typed/);
      await p.shootSizes(`${shot}-home-state`, '[data-workspace-state-experience="business"]');
      await p.shootSizes(`${shot}-home`, '[data-recorded-ending="current_work"]');
    }
    if (surface === 'business_results') {
      assert.equal(await reportField('provider_call'), call);
      if (files) assert.match(await reportField('provider_call_files'), files);
      assert.doesNotMatch(await reportField('report_state'), /REPORT_STATE_UNKNOWN/);
      await p.shootSizes(`${shot}-results`, '[data-final-report-section="execution"]');
    }
  }
  // Nowhere on the page is a call that may have been made said as not made.
  if (['AMBIGUOUS', 'PERFORMED'].includes(call)) assert.doesNotMatch(await pageText(), /\bNOT_PERFORMED\b/);
}

// The message line's text while it is shown, and the controls it lies
// over where the window stands.
const toastShown = () => p.driver.executeScript(`const t = document.querySelector('[data-page-toast]');
  return t.classList.contains('hidden') ? null : t.textContent.trim();`);
const underToast = () => p.driver.executeScript(`const t = document.querySelector('[data-page-toast]');
  if (t.classList.contains('hidden')) return [];
  const m = t.getBoundingClientRect();
  return [...document.querySelectorAll('button, input, select, textarea')].filter((e) => !t.contains(e) && e.offsetParent !== null)
    .filter((e) => { const r = e.getBoundingClientRect(); return r.bottom > m.top && r.top < m.bottom && r.right > m.left && r.left < m.right; })
    .map((e) => e.textContent.trim() || e.getAttribute('aria-label') || e.tagName);`);

// New Work from the ending line leads to a blank request with no file
// chosen: the next review's files are chosen and reviewed again. The
// message that said how the last work came out goes with it, and lies over
// nothing of Home at 1280 x 800 (Remote audit's Choose… at its foot).
async function newWorkFromEnding(shot = null) {
  await p.surface('business_my_work');
  await p.clickWithin('[data-recorded-ending="current_work"] [data-review-ending]', 'New Work', 'New Work');
  await p.wait('return document.body.dataset.activeSurface === "business_request"');
  assert.equal(await p.driver.executeScript('return document.querySelector(\'[data-work-input-owner="initial"]\').value'), '');
  assert.equal(await p.driver.executeScript('return document.querySelectorAll("[data-input-material-candidates] li").length'), 0);
  assert.equal(await toastShown(), null);
  await p.size(1280, 800);
  try {
    await p.surface('business_home');
    assert.deepEqual(await underToast(), []);
    if (shot) await p.shoot(`${shot}-3-new-work-home-1280x800`);
  } finally {
    await p.size(1600, 1000);
  }
}

// The work's final report as a PDF, opened from the Vandr Engine indicator
// as a person opens it: its text and its first page drawn, for a look.
async function reportPdf(workId, shot) {
  const before = opened().length;
  await p.engineDetails(true);
  await p.click('[data-headless-control-plane-refresh]');
  await p.clickWithin('[data-headless-final-reports] .report-entry', workId, 'Open PDF');
  await waitUntil('the PDF opened', () => opened().length > before);
  await p.engineDetails(false);
  const path = opened().at(-1);
  assert.ok(existsSync(path) && path.includes(`/${workId}/`), path);
  execFileSync('/usr/bin/pdftoppm', ['-r', '60', '-f', '1', '-l', '1', '-png', path, join(SHOTS, `${shot}-pdf`)]);
  return execFileSync('/usr/bin/pdftotext', ['-enc', 'UTF-8', path, '-']).toString();
}

// vandrctl's answer on the window's socket, as JSON.
const vandrctl = (...args) => JSON.parse(execFileSync(join(process.env.VANDR_BIN_DIR, 'vandrctl'), ['--socket', d.socket, ...args],
  { encoding: 'utf8', timeout: 60000 }));

const MAY_HAVE = /The model runtime may have received the request and its files: how the call ended is not known\./;
// What the record of a call begun and never settled holds: its reservation,
// and no word of how it ended.
const RESERVED_NOT_ENDED = /Vandr Engine stopped, or could not write its records, after it reserved the call and before it recorded how the call ended: its records do not say whether the call went out\./;
const NEXT_REVIEW = (file) => new RegExp(`The call is never made again\\. New Work starts the next review: choose the reviewed files again \\(${file}\\) and review them\\.`);

// [the disk the service writes on once the call is out, its fsync's wait in ms, the shots' prefix]
const DISKS = [['a quick disk', 0, 'killed'], ['a disk other writers keep busy', 800, 'killed-slow']];

for (const [where, fsyncMs, shot] of DISKS) {
  test(`both programs killed while the approved call is out, on ${where}: once both start again, every surface says the call may have reached the runtime and is never made again, and New Work starts the next review`,
    { skip: skip || (fsyncMs > 0 && SLOW_DISK_MISSING), timeout: 900000 }, async () => {
      const file = sourceFile(aside, `notes-${shot}.txt`, 'The registry lists four runtimes.\n');
      const workId = await p.submitReview([file], `Review the notes before the power goes (${where})`);
      await standInMode('held');
      const callsBefore = modelCalls().length;
      await p.clickText(`${PANEL} button`, 'Approve and run once');
      await waitUntil('the model call to reach the runtime', () => modelCalls().length > callsBefore);
      await p.find('[data-source-review-call="UNDER_WAY"]');
      await p.shoot(`${shot}-1-call-out`);

      // Both killed at once, as when the computer loses its power, and
      // started again as the person starts them: the service, then the window.
      if (disk) disk.slow(fsyncMs);
      try {
        await Promise.all([d.stopService('SIGKILL'), d.killProgram()]);
        await standInMode('good');
        await d.startService();
        await d.startProgram();
        p = await Person.at(d, SHOTS);
        await waitUntil('the work read again', async () => (await p.text('[data-active-work]')) === workId, 120000);

        await assertSaidEverywhere(workId, { state: 'EXECUTION_INTERRUPTED', code: 'AMBIGUOUS_PROVIDER_EXECUTION', files: MAY_HAVE,
          cause: RESERVED_NOT_ENDED, wayOn: NEXT_REVIEW(`notes-${shot}\\.txt`), call: 'AMBIGUOUS' }, `${shot}-2`);
        assert.equal(await p.text('[data-final-report-state]'), 'REPORT_FAILED');
        // The stored report never says the call was not made.
        const pdf = await reportPdf(workId, `${shot}-3`);
        assert.match(pdf, /EXECUTION_INTERRUPTED/);
        assert.doesNotMatch(pdf, /\bNOT_PERFORMED\b/);
        assert.equal(modelCalls().length, callsBefore + 1, 'the call is not made again');
      } finally {
        if (disk) disk.slow(0);
      }

      // The way on: a new review of the same file, chosen and reviewed
      // again, runs its one call.
      await newWorkFromEnding();
      await p.shoot(`${shot}-4-new-work`);
      await p.submitReview([sourceFile(aside, `notes-${shot}.txt`, file.text)], `Review the notes again (${where})`);
      await p.clickText(`${PANEL} button`, 'Approve and run once');
      await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'RETURNED'`, 120000);
      assert.equal(modelCalls().length, callsBefore + 2);
      assert.equal(await endingIn('current_work'), null, 'a returned review has no ending to say');
    });
}

// Killed once the service recorded the call's reservation and before the
// call went out: each durable write of the service stops it first (the
// slow disk's "stop"), and it goes on at once until the line it is about to
// make durable is that reservation; then both programs are killed. The
// runtime got nothing; started again, every surface says what the record
// holds, never that the call was out.
test('both programs killed once the call was reserved and before it went out: every surface says what the record holds',
  { skip: skip || SLOW_DISK_MISSING, timeout: 900000 }, async () => {
    const ledger = join(d.stateRoot, 'ledger', 'events.jsonl');
    const lastEvent = () => {
      const lines = readFileSync(ledger, 'utf8').trim().split('\n');
      try { return JSON.parse(lines.at(-1)).event_type; } catch { return ''; }
    };
    const stopped = (pid) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        return stat[stat.lastIndexOf(')') + 2] === 'T';
      } catch { return false; }
    };
    const file = sourceFile(aside, 'notes-reserved.txt', 'The registry lists six runtimes.\n');
    const workId = await p.submitReview([file], 'Review the notes before the call goes out');
    const callsBefore = modelCalls().length;
    const service = d.service.pid;
    disk.slow('stop');
    try {
      await p.clickText(`${PANEL} button`, 'Approve and run once');
      await waitUntil('the service held at the call\'s reservation', () => {
        if (!stopped(service)) return false;
        if (lastEvent() === 'ExecutorCallReserved') return true;
        process.kill(service, 'SIGCONT');
        return false;
      }, 120000);
    } finally {
      disk.slow(0);
    }
    await Promise.all([d.stopService('SIGKILL'), d.killProgram()]);
    assert.equal(modelCalls().length, callsBefore, 'the call went out');
    await d.startService();
    await d.startProgram();
    p = await Person.at(d, SHOTS);
    await waitUntil('the work read again', async () => (await p.text('[data-active-work]')) === workId, 120000);
    await assertSaidEverywhere(workId, { state: 'EXECUTION_INTERRUPTED', code: 'AMBIGUOUS_PROVIDER_EXECUTION', files: MAY_HAVE,
      cause: RESERVED_NOT_ENDED, wayOn: NEXT_REVIEW('notes-reserved\\.txt'), call: 'AMBIGUOUS' }, 'reserved-2');
    assert.doesNotMatch(await pageText(), /while the (one model )?call was out/);
    assert.equal(modelCalls().length, callsBefore, 'the call is never made');
    await newWorkFromEnding();
  });

// [what the person meets, the runtime's mode (or the decision), the panel's
// phase, what every surface says, the shot]
const ENDINGS = [
  ['a call the runtime holds past its time', 'timeout', 'RETURNED', { state: 'VALIDATION_BLOCKED', code: 'TIMEOUT',
    cause: /The model runtime gave no whole answer within the call's time \(the computer may have slept through it/,
    files: /The model runtime received the request and its files\./, wayOn: NEXT_REVIEW('held\\.txt'), call: 'PERFORMED' }, 'timeout'],
  // The runtime's own message stands in the service's record of the call
  // alone: every surface says it from there, after the window started again too.
  ['a runtime that answers with an error', 'error', 'RETURNED', { state: 'VALIDATION_BLOCKED', code: 'PROVIDER_ERROR',
    cause: /The model runtime answered with an error/, files: /The model runtime received the request and its files\./,
    help: /Its answer, as Vandr Engine recorded it: “LOCAL_RUNTIME_HTTP_500: stand-in runtime failure”\. The runtime's own log may say more\./,
    wayOn: NEXT_REVIEW('erred\\.txt'), call: 'PERFORMED' }, 'error'],
  // One code, two causes the call's record tells apart: the runtime read
  // the request and closed the connection without a byte, or it broke the
  // connection once part of its answer had come.
  ['a runtime that reads the request and closes the connection without a byte', 'drop', 'RETURNED', { state: 'VALIDATION_BLOCKED',
    code: 'TRANSPORT_INTERRUPTED', cause: /The model runtime at http:\/\/127\.0\.0\.1:11434 took the request, and the connection ended before any answer came: the runtime closed it, or it broke\./,
    files: /The model runtime received the request and its files\./, wayOn: NEXT_REVIEW('dropped\\.txt'), call: 'PERFORMED',
    untrue: /broke while its answer was coming|stopped or restarted/, received: / \(no byte of an answer came\)$/ }, 'dropped'],
  ['a runtime that breaks the connection while its answer comes', 'reset', 'RETURNED', { state: 'VALIDATION_BLOCKED',
    code: 'TRANSPORT_INTERRUPTED', cause: /The connection to the model runtime at http:\/\/127\.0\.0\.1:11434 broke while its answer was coming \(\d+ bytes of it had come\)\./,
    files: /The model runtime received the request and its files\./, wayOn: NEXT_REVIEW('cut\\.txt'), call: 'PERFORMED',
    untrue: /before any answer came/, received: / \([1-9][0-9]* bytes? of an answer came\)$/ }, 'cut'],
  ['a review whose one call is rejected', 'reject', 'REJECTED', { state: 'REJECTED', code: null,
    cause: /Its approval was rejected, so its one model call was never made\./, files: null,
    wayOn: /^(?!.*never made again).*New Work starts the next review: choose the reviewed files again \(rejected\.txt\) and review them\./,
    call: 'UNAVAILABLE' }, 'rejected'],
];

for (const [what, mode, phase, said, shot] of ENDINGS) {
  test(`${what}: the panel, Home, My Work and Results say what the ending means and the way on`, { skip }, async () => {
    const name = { timeout: 'held.txt', error: 'erred.txt', drop: 'dropped.txt', reset: 'cut.txt', reject: 'rejected.txt' }[mode];
    const workId = await p.submitReview([sourceFile(aside, name, 'The registry lists five runtimes.\n')], `Review ${name}`);
    const callsBefore = modelCalls().length;
    if (mode !== 'reject') await standInMode(mode);
    try {
      await p.clickText(`${PANEL} button`, mode === 'reject' ? 'Reject' : 'Approve and run once');
      await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === arguments[0]`, 180000, phase);
    } finally {
      await standInMode('good');
    }
    // The panel says it where the step was taken, without its state twice.
    const line = await p.wait(`const line = document.querySelector(arguments[0]);
      return line && { words: line.textContent, badges: line.querySelectorAll('.badge').length };`, 30000,
    `${PANEL} [data-review-ending="${said.state}"]`);
    assert.match(line.words, said.wayOn);
    if (said.files) assert.match(line.words, said.files);
    assert.equal(line.badges, 0, 'the state is said once in the panel');
    if (said.code) assert.match(await p.text(`${PANEL} [data-source-review-failure]`), new RegExp(`^Model call · ${said.code} · `));
    if (said.help) assert.match(await p.text(`${PANEL} [data-source-review-failure]`), said.help);
    await p.shootSizes(`${shot}-1-panel`, PANEL);
    await assertSaidEverywhere(workId, said, `${shot}-2`);
    if (said.untrue) assert.doesNotMatch(await pageText(), said.untrue);
    // vandrctl on the same socket shows the same work, and in its call's
    // record what the words were told from.
    const shown = vandrctl('work', 'show', workId, '--json');
    assert.equal(shown.works.find((w) => w.work_id === workId).state, said.state);
    if (said.code) {
      const call = shown.executions.find((e) => e.work_id === workId).executor_call;
      assert.equal(call.failure_code, said.code);
      // What of an answer came, as the message its failure was recorded with closes.
      if (said.received) assert.match(shown.executor_failure?.message ?? '', said.received, JSON.stringify(shown.executor_failure));
    }
    // The message line says how it came out, until New Work leaves it.
    assert.match(await toastShown() ?? '', /^Source review · /);
    if (said.help) {
      // Started again, the window holds nothing of the call's answer: what it
      // says of the failure it reads from the service's record of the call.
      await d.killProgram();
      await d.startProgram();
      p = await Person.at(d, SHOTS);
      await waitUntil('the work read again', async () => (await p.text('[data-active-work]')) === workId, 120000);
      await assertSaidEverywhere(workId, said, `${shot}-3-started-again`);
    }
    assert.equal(modelCalls().length, callsBefore + (mode === 'reject' ? 0 : 1));
    await newWorkFromEnding(shot);
  });
}
