// What a person meets in the real vandr-desktop when something fails around
// their work, against the real vandr-control-plane and a stand-in local model
// runtime (Ollama's HTTP API on 127.0.0.1:11434), driven through WebKit's own
// WebDriver under Xvfb: the service killed and started again with the window
// open, a submission cut off before its work was recorded, and the failures
// and waits of a source review. Every step is photographed (the shots land in
// SHOT_DIR/recovery).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { NOT_ROOT, waitUntil } from './session.mjs';
import { standInMode, standInRelease } from './peers.mjs';
import { HEADER_CANDIDATE, HEADER_MODE, MAIN, SUBMIT_READ_AGAIN, sourceFile } from './person.mjs';
import { mainWindowSession, onServiceSmallDisk } from './main-window-session.mjs';

let d;
let p;
const { skip, aside, modelCalls } = mainWindowSession('recovery', (desktop, person) => { d = desktop; p = person; });

// ---- reading what the window shows ----------------------------------------------------------------

const indicator = () => p.driver.executeScript(`const e = document.querySelector('[data-headless-control-plane]');
  return { state: e.dataset.state, heading: document.querySelector('[data-headless-control-plane-heading]').textContent,
    works: Number(document.querySelector('[data-headless-metric="works"]').textContent) };`);

// The works the My Work surface lists (its current and recent tables).
const listedWorks = () => p.driver.executeScript(`return [...document.querySelectorAll(
  '[data-workspace-current-work-list] tbody tr, [data-workspace-recent-work-list] tbody tr')]
  .map((r) => r.textContent).join('\\n');`);

// ---- the service restarted with the window open ------------------------------------------------------

test('after the service is killed and started again, Refresh shows the work it recorded', { skip }, async () => {
  const first = await p.submitTyped('Audit the runtime registry');
  assert.match(first, /^work-/);
  await p.surface('business_my_work');
  await p.shoot('restart-1-work-recorded');

  await d.stopService('SIGKILL');
  assert.equal(await p.refresh(), 'none');
  const gone = await indicator();
  assert.equal(gone.state, 'UNAVAILABLE');
  // The service being away is said as such, never as a security rejection.
  assert.equal(gone.heading, 'Unavailable: CONTROL_PLANE_UNAVAILABLE');
  await p.shoot('restart-2-service-gone');

  await d.startService();
  assert.equal(await p.refresh(), 'batch', JSON.stringify(await indicator()));
  assert.deepEqual(await indicator(), { state: 'AVAILABLE', heading: 'Available', works: 1 });
  assert.match(await listedWorks(), new RegExp(first));
  await p.shoot('restart-3-refreshed');
});

test('a restart between two reads goes unnoticed, and a work submitted right after it stays in view', { skip }, async () => {
  await p.engineDetails(false);
  // Killed and started again while the window reads nothing.
  await d.stopService('SIGKILL');
  await d.startService();
  assert.equal(await p.refresh(), 'batch', JSON.stringify(await indicator()));
  assert.equal((await indicator()).works, 1);
  await p.engineDetails(false);

  await d.stopService('SIGKILL');
  await d.startService();
  const second = await p.submitTyped('Summarize the runtime registry');
  assert.match(second, /^work-/);
  await assertSubmitSaid();
  assert.deepEqual(await indicator(), { state: 'AVAILABLE', heading: 'Available', works: 2 });
  await p.shoot('restart-4-submitted-after-restart');
  await p.surface('business_my_work');
  assert.match(await listedWorks(), new RegExp(second));
  await p.shoot('restart-5-my-work');
});

// ---- a submission cut off before its work was recorded ------------------------------------------------

const ledgerPath = () => join(d.stateRoot, 'ledger', 'events.jsonl');
const ledgerEvents = () => readFileSync(ledgerPath(), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
// The service's limit on the size of the files it writes (its soft limit):
// a write past it is refused as a full disk refuses one.
const limitFiles = (bytes) => execFileSync('/usr/bin/prlimit', ['--pid', String(d.service.pid), `--fsize=${bytes}:`]);

test('a submission cut off before its work was recorded runs when submitted again, and the window shows that work', { skip }, async () => {
  // A whole submission first, to learn the ledger lines one writes.
  assert.match(await p.submitTyped('Audit the recorded evidence, first'), /^work-/);
  const lines = readFileSync(ledgerPath(), 'utf8').split('\n').filter(Boolean);
  const at = lines.findLastIndex((l) => JSON.parse(l).event_type === 'LocalInvocationReserved');
  assert.equal(JSON.parse(lines[at + 1]).event_type, 'IntentReceived');
  const [reserved, intent] = [lines[at], lines[at + 1]].map((l) => Buffer.byteLength(l) + 1);

  // The next one's intent cannot be written: the run stops after its reservation.
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await p.type('[data-work-input-owner="initial"]', 'Audit the recorded evidence, again');
  assert.equal(await p.prepare(), 'PREPARED');
  limitFiles(statSync(ledgerPath()).size + reserved + Math.floor(intent / 2));
  try {
    await p.click('#workComposer .send');
    await p.wait('return document.querySelector("[data-submission-status]").textContent.startsWith("Submission blocked · ")');
  } finally {
    limitFiles('unlimited');
  }
  await p.shoot('cut-1-submission-refused');
  const last = ledgerEvents().at(-1);
  assert.equal(last.event_type, 'LocalInvocationReserved');
  const workId = last.payload.local_invocation.work_id;
  assert.equal(await p.refresh(), 'batch');
  await p.engineDetails(false);
  await p.surface('business_my_work');
  assert.ok(!(await listedWorks()).includes(workId), 'no work of it was recorded');

  // Submitted again as it stands: it runs, once, as the work it reserved,
  // which My Work lists and opens by its id.
  await p.surface('business_request');
  assert.equal(await p.submitPreparedTyped('Audit the recorded evidence, again'), workId);
  await p.shoot('cut-2-submitted-again');
  await assertSubmitSaid();
  await p.surface('business_my_work');
  assert.match(await listedWorks(), new RegExp(workId));
  await p.type('[data-work-open-id]', workId);
  await p.click('[data-work-open] button[type="submit"]');
  await p.wait(`return document.querySelector("[data-active-work]").textContent === arguments[0]
    && document.querySelector("[data-work-open-status]").textContent === ''`, 30000, workId);
  await p.shoot('cut-3-work-opened');
  assert.equal(ledgerEvents().filter((e) => e.event_type === 'RuntimeStarted' && e.payload.work.work_id === workId).length, 1);
});

// ---- a submission the service refused because its own write failed --------------------------------

const status = () => p.text('[data-submission-status]');
// What the line under Submit says after a typed request's Submit: nothing,
// or, where the window gave up on it, that the service answers again and My
// Work shows whether it recorded it; never that it was blocked.
async function assertSubmitSaid() {
  const said = await p.text('[data-submission-status]');
  if (p.lastSubmit === 'ANSWERED') assert.equal(said, '', 'the submit is not reported as blocked');
  else assert.match(said, SUBMIT_READ_AGAIN);
}
// The line under Submit once the read the window makes after the refusal has answered it.
const readBack = () => p.wait(`const t = document.querySelector("[data-submission-status]").textContent;
  return t.startsWith("Submission blocked · ") && / \\(read at [^)]*\\)/.test(t) ? t : false`, 60000);
// The runs the service has started, as its ledger holds them.
const started = () => ledgerEvents().filter((e) => e.event_type === 'RuntimeStarted').length;
// Submit again of `request`, as the line says, runs the submission once, and
// nothing is left to say but what the read found of one the window gave up on.
async function submitAgainRunsOnce(before, request) {
  assert.match(await p.submitPreparedTyped(request), /^work-/);
  await assertSubmitSaid();
  assert.equal(started(), before + 1, 'it ran once');
}

// Runs `body(disk)` with the service's state root on a small disk of its own
// and `request` prepared on Request; the state root is given back, and the
// service started on it again, whatever `body` came to.
async function onSmallDisk(request, body) {
  await onServiceSmallDisk(d, p, async (disk) => {
    await p.surface('business_request');
    await p.click('[data-canonical-new-work]');
    await p.type('[data-work-input-owner="initial"]', request);
    assert.equal(await p.prepare(), 'PREPARED');
    await body(disk);
  });
  assert.equal(await p.refresh(), 'batch');
}

test('a submission whose ledger line a file-size limit refused says why, where to look and to submit again, and does run then', { skip }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await p.type('[data-work-input-owner="initial"]', 'Audit the recorded evidence, past the limit');
  assert.equal(await p.prepare(), 'PREPARED');
  const size = statSync(ledgerPath()).size;
  // Not one more line fits.
  limitFiles(size);
  let said;
  try {
    await p.click('#workComposer .send');
    said = await readBack();
  } finally {
    limitFiles('unlimited');
  }
  await p.shoot('write-refused-1-file-size-limit');
  // The first code, then the cause the service gave, and the way on.
  assert.ok(said.startsWith(`Submission blocked · VANDR_CONTROL_PLANE_REQUEST_FAILED · Vandr Engine could not write its ledger ${ledgerPath()} `
    + '(File too large): it would grow past the largest file Vandr Engine may write'), said);
  assert.match(said, /that line was not recorded\. Start vandr-control-plane again without that limit \(ulimit -f unlimited in the shell that starts it\), then Submit again\./);
  assert.match(said, /My Work shows \(read at [^)]+\) whether Vandr Engine recorded a work of this submission: Submit again runs it once/);
  assert.equal(statSync(ledgerPath()).size, size, 'nothing was appended');
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-submission-status]").classList.contains("failure-note")'), true);

  // As the line says: the same Submit again, and it runs.
  await submitAgainRunsOnce(started(), 'Audit the recorded evidence, past the limit');
  await p.shoot('write-refused-2-submitted-again');
});

test('a submission on a full disk says so with the disk of the state root, and runs once space is freed', { skip: skip || NOT_ROOT, timeout: 900000 }, async () => {
  await onSmallDisk('Audit the recorded evidence, on a full disk', async (disk) => {
    disk.fill();
    const works = started();
    await p.click('#workComposer .send');
    const said = await readBack();
    await p.shoot('write-refused-3-full-disk');
    // Whichever write the full disk refused first (a ledger line or the
    // snapshot after it), the line names the cause and the disk to free.
    assert.ok(said.startsWith('Submission blocked · VANDR_CONTROL_PLANE_REQUEST_FAILED · '), said);
    assert.match(said, /No space left on device|The disk is full/);
    assert.ok(said.includes(`Free space on the disk that holds its state root ${d.stateRoot}, then `), said);
    assert.match(said, /\(read at [^)]+\)/);
    assert.equal(started(), works, 'nothing ran');

    disk.free();
    await submitAgainRunsOnce(works, 'Audit the recorded evidence, on a full disk');
    await p.shoot('write-refused-4-freed-and-submitted');
  });
});

test('a submission whose snapshot a full disk refused after the ledger took its first line says that line is kept, reads back no work of it, and runs once space is freed', { skip: skip || NOT_ROOT, timeout: 900000 }, async () => {
  await onSmallDisk('Audit the recorded evidence, its snapshot on a full disk', async (disk) => {
    const before = ledgerEvents().length;
    const works = started();
    // One block left: the reservation's line fits, the snapshot after it does not.
    disk.fill(1);
    await p.click('#workComposer .send');
    const said = await readBack();
    await p.shootSizes('snapshot-refused-1-full-disk', '[data-submission-status]');
    const kept = ledgerEvents().slice(before);
    assert.deepEqual(kept.map((e) => e.event_type), ['LocalInvocationReserved']);
    const workId = kept[0].payload.local_invocation.work_id;
    // What is known: the line kept, the step perhaps no further; and what the read found.
    const root = d.stateRoot;
    assert.ok(said.startsWith(`Submission blocked · VANDR_CONTROL_PLANE_REQUEST_FAILED · Vandr Engine could not write its snapshot ${root}/`
      + 'canonical-state.json (No space left on device): the disk it is on is full. The step stopped after the line it had just written '
      + 'to its ledger, which is kept: the step may be recorded only in part, perhaps no further than its reservation. Free space on '
      + `the disk that holds its state root ${root}, then Submit again. My Work shows (read at `), said);
    assert.match(said, /\) whether Vandr Engine recorded a work of this submission: Submit again runs it once if none was, and names the work if one was\.$/);
    assert.doesNotMatch(said, /recorded the step|do not repeat/);
    await p.surface('business_my_work');
    assert.ok(!(await listedWorks()).includes(workId), 'no work of it was recorded');

    // As the line says: space freed, the same Submit again runs it once, as the work its reservation names.
    disk.free();
    await p.surface('business_request');
    await submitAgainRunsOnce(works, 'Audit the recorded evidence, its snapshot on a full disk');
    assert.equal(await p.text('[data-active-work]'), workId);
    await p.shoot('snapshot-refused-2-freed-and-submitted');
  });
});

// ---- a source review: what stands in its way, and its one model call -------------------------------

// The header's runtime choice for the local runtime, as the person reads it.
const ollamaOption = () => p.driver.executeScript(`return [...document.querySelectorAll(arguments[0] + ' option')]
  .map((o) => o.textContent).find((t) => t.includes('Ollama')) || null;`, HEADER_CANDIDATE);

test('a runtime bound in Settings shows in the main window\'s runtime choices at once', { skip }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await p.choose(HEADER_MODE, 'PIN');
  assert.match(await ollamaOption(), /· unavailable$/);
  await p.shoot('binding-1-runtime-unavailable');
  await p.bindLocalRuntime('llama3.2:latest', { keepOpen: true });
  // Settings stays open; the main window reads the binding without a Refresh.
  await p.switchTo(MAIN);
  await p.wait(`return [...document.querySelectorAll(arguments[0] + ' option')]
    .some((o) => o.textContent.includes('Ollama') && o.textContent.endsWith('· available'))`, 30000, HEADER_CANDIDATE);
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  assert.equal(await p.text('[data-runtime-selection-status]'), 'Ollama (local models) · available');
  await p.shoot('binding-2-runtime-available');
  await p.switchTo('settings.html');
  await p.clickClosing('#close');
  await d.waitForHandles(1);
  await p.switchTo(MAIN);
});

let reviewWork;

test('preparing a source review says what stands in its way, beside Prepare', { skip }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  const file = sourceFile(aside, 'registry-notes.txt', 'The registry lists four runtimes.\nTwo of them are local.\n');
  await p.attach([file]);
  await p.choose(HEADER_MODE, 'AUTO');
  await p.type('[data-work-input-owner="initial"]', 'Review these notes for mistakes');

  // The file is not reviewed yet: the page's own reason, beside its code.
  assert.equal(await p.prepare(),
    'Could not prepare Work: LOCAL_OPERATION_FAILED · Review each selected source file before preparing this Work.');
  await p.shoot('prepare-1-file-not-reviewed');

  await p.review(file);

  // The runtime left at AUTO: the service's reason stands beside the code.
  assert.equal(await p.prepare(), 'Could not prepare Work: VANDR_OPERATOR_AUTHORIZATION_DENIED · '
    + 'SOURCE_REVIEW_RUNTIME_NOT_PINNED: pin the runtime ollama.local');
  await p.shoot('prepare-2-runtime-not-pinned');

  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  assert.equal(await p.prepare(), 'PREPARED');
  await p.submitPreparedReview();
  reviewWork = await p.text('[data-active-work]');
  await p.shoot('prepare-3-submitted');
});

test('the Approvals surface puts the decision first, and the granted call shows as under way everywhere', { skip }, async () => {
  assert.match(reviewWork ?? '', /^work-/, 'the review was submitted');
  await p.surface('business_approval');
  // What awaits a decision comes before the history.
  const [pendingTop, historyTop] = await p.driver.executeScript(`return [
    document.querySelector('[data-business-approval-list] li').getBoundingClientRect().top,
    document.querySelector('[data-workspace-approval-list] table').getBoundingClientRect().top]`);
  assert.ok(pendingTop < historyTop, `pending at ${pendingTop}, history at ${historyTop}`);
  assert.ok(pendingTop < (await p.driver.executeScript('return innerHeight')), 'the decision is in view');
  await p.shoot('approval-1-pending-first');

  // The runtime holds its answer until the test lets it go.
  await standInMode('held');
  const callsBefore = modelCalls().length;
  await p.clickText('[data-business-approval-list] li button', 'Grant');
  await p.wait('return document.querySelector("[data-business-approval-list] [data-approval-outcome]")?.textContent.includes("under way")', 60000);
  await waitUntil('the model call to reach the runtime', () => modelCalls().length > callsBefore);
  await p.shoot('approval-2-call-under-way-on-the-row');
  await p.surface('business_home');
  // The grant is recorded though its call has not returned.
  assert.equal(await p.text('[data-workspace-home="approval"]'), 'GRANTED');
  await p.shoot('approval-3-home-during-the-call');
  await p.surface('business_request');
  assert.match(await p.shownText('[data-source-review-call="UNDER_WAY"]'), /^Approved · the local model call is under way; its answer may take up to \d+ s\. Started /);
  await p.shoot('approval-4-panel-during-the-call');

  await standInRelease();
  await p.wait('return document.querySelector("[data-source-review-actions]").dataset.sourceReviewPhase === "RETURNED"', 120000);
  await standInMode('good');
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-source-review-call]")'), null);
  assert.equal(modelCalls().length, callsBefore + 1, 'one model call');
  await p.surface('business_approval');
  assert.equal(await p.driver.executeScript('return document.querySelectorAll("[data-business-approval-list] li").length'), 0);
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-awaiting-none=approval]").classList.contains("hidden")'), false);

  // The review ran on the bound runtime, and the Final Report says which.
  await p.surface('business_results');
  await p.wait('return document.querySelector("[data-final-report-field=provider_call]").textContent === "PERFORMED"');
  assert.equal(await p.text('[data-final-report-field="runtime"]'), 'ollama.local');
  await p.shoot('approval-5-final-report');
});

test('a finished work stays as it is across a workspace switch, and the header lights only what shows', { skip }, async () => {
  await p.surface('business_request');
  await p.wait('return document.querySelector("[data-source-review-actions]").dataset.sourceReviewPhase === "RETURNED"');
  await p.click('[data-global-surface-id="packs"]');
  await p.wait('return document.body.dataset.workspacePerspective === "engineering"');
  assert.match(await p.driver.executeScript('return document.querySelector("[data-global-surface-id=packs]").className'), /\bactive\b/);
  await p.shoot('switch-1-packs');
  await p.click('[data-canonical-workspace-switcher-trigger]');
  await p.click('[data-canonical-workspace-option="BUSINESS"]');
  await p.wait('return document.body.dataset.workspacePerspective === "business"');
  await p.surface('business_request');
  assert.equal(await p.driver.executeScript(`return [...document.querySelectorAll('[data-global-surface-id]')]
    .filter((b) => b.classList.contains('active')).map((b) => b.dataset.globalSurfaceId).join()`), '', 'no module button is lit');
  assert.equal(await p.text('[data-submission-status]'), '', 'the finished work is not blocked');
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-source-review-actions]").dataset.sourceReviewPhase'), 'RETURNED');
  // The review's own next step still works: its plan was kept.
  await p.clickText('[data-source-review-actions] button', 'Form User Pack from this result');
  await p.wait('return document.querySelector("[data-source-review-actions]").dataset.sourceReviewPhase === "USER_PACK_FORMED"', 60000);
  await p.shoot('switch-2-back-in-business');
});

// The report buttons a message lies over: the part of each that the
// details show must stay clear of the message line, and one the details do
// not show must be reachable by scrolling them.
const COVERED_REPORT_BUTTONS = `
  const toast = document.querySelector('[data-page-toast]').getBoundingClientRect();
  const details = document.querySelector('[data-headless-control-plane-details]');
  const box = details.getBoundingClientRect();
  const covered = [];
  for (const b of document.querySelectorAll('[data-headless-final-reports] button')) {
    const r = b.getBoundingClientRect();
    const name = b.closest('.report-entry').querySelector('.report-entry-title').textContent.slice(0, 40) + ' ' + b.textContent;
    const top = Math.max(r.top, box.top);
    const bottom = Math.min(r.bottom, box.bottom, innerHeight);
    if (bottom <= top) {
      if (details.scrollHeight <= details.clientHeight) covered.push(name + ' out of reach');
    } else if (r.left < toast.right && toast.left < r.right && top < toast.bottom && toast.top < bottom) {
      covered.push(name + ' under the message');
    }
  }
  return covered;`;

test('the reports and My Work read newest first with what each work was, and a message never covers a report row', { skip }, async () => {
  // Enough reports to reach the bottom of a small window.
  for (let i = 0; i < 5; i += 1) await p.submitTyped(`Audit the runtime registry, pass ${i + 2}`);
  for (const [width, height] of [[1600, 1000], [1000, 700]]) {
    await p.size(width, height);
    await p.surface('business_my_work');
    const rows = await p.driver.executeScript(`return [...document.querySelectorAll(
      '[data-workspace-recent-work-list] tbody tr')].map((r) => r.querySelector('.summary')?.textContent ?? null)`);
    assert.ok(rows.length >= 6, String(rows.length));
    assert.ok(rows.every((t) => t && !/^work-/.test(t)), JSON.stringify(rows));
    // Each work by what the person asked, where the service gives it.
    assert.ok(rows.includes('Review these notes for mistakes · registry-notes.txt'), JSON.stringify(rows));
    assert.ok(rows.includes('Audit the runtime registry, pass 4'), JSON.stringify(rows));
    await p.shoot(`reports-1-my-work-${width}x${height}`);

    await p.engineDetails(true);
    const revisions = await p.driver.executeScript(`return [...document.querySelectorAll('[data-headless-final-reports] .report-entry-title')]
      .map((t) => Number(/ · revision (\\d+) · /.exec(t.textContent)[1]))`);
    assert.ok(revisions.length >= 7, String(revisions));
    assert.deepEqual(revisions, [...revisions].sort((a, b) => b - a), 'newest first');
    assert.equal(await p.driver.executeScript(`return [...document.querySelectorAll('[data-headless-final-reports] .report-entry')]
      .every((e) => e.querySelector('.report-entry-summary')?.textContent)`), true);
    // A message on the page, then every report button is still within reach.
    await p.click('[data-headless-final-reports] .report-entry button');
    await p.wait('return !document.querySelector("[data-page-toast]").classList.contains("hidden")');
    await p.shoot(`reports-2-engine-reports-${width}x${height}`);
    assert.deepEqual(await p.driver.executeScript(COVERED_REPORT_BUTTONS), []);
    await p.click('[data-page-toast-close]');
    await p.engineDetails(false);
  }
  await p.size(1600, 1000);
});

test('the runtime choice survives a restart of the window', { skip }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  const chosen = () => p.driver.executeScript(`return [...document.querySelectorAll('[data-runtime-selection-mode]')].map((m) => m.value)
    .concat([...document.querySelectorAll('[data-runtime-selection-candidate]')].map((c) => c.value)).join()`);
  const expected = 'PIN,PIN,PIN,runtime:ollama.local,runtime:ollama.local,runtime:ollama.local';
  assert.equal(await chosen(), expected);
  await p.wait('return document.querySelector("[data-runtime-selection-summary]").textContent === "PIN · Ollama (local models)"');

  await d.restartProgram();
  await p.size(1600, 1000);
  await p.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"');
  await p.wait(`return document.querySelector("[data-runtime-selection-summary]").textContent === "PIN · Ollama (local models)"
    && document.querySelector("[data-runtime-selection-status]").textContent === "Ollama (local models) · available"`, 30000);
  assert.equal(await chosen(), expected);
  await p.shoot('restart-window-runtime-choice-kept');
  // The restarted window shows the service's work as before.
  await p.surface('business_my_work');
  assert.ok((await listedWorks()).includes(reviewWork));
});
