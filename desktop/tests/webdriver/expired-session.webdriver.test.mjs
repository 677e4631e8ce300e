// What the main window's request says once what it prepared no longer
// holds, in the real vandr-desktop against the real vandr-control-plane: the
// service's wall clock moved on two hours between Prepare and Submit (the
// service runs under libfaketime, its offset in a file the test writes), and
// a preparation the service was still answering dropped by a switch of
// workspace (the relay in front of the service holds it), and one the window
// gave up on whose session then ran out by the service's clock (as after
// the computer slept, which stops the window's steady clock). The refused
// submission says what happened and the way on, no line still says a
// preparation is under way once it went through or was dropped, and the
// preparation taken up under a session that ended is prepared under a new
// one by the same press. What it prepared does hold across a restart of the
// service on the same state root (its session and plan are records of the
// store): the Submit after it is recorded and runs to its receipt; past the
// plan's minute, within its session, the Submit says the plan expired. A
// grant given up on whose session (opened for it) the service, started
// again, never recorded is granted by the press that takes it up, under a
// new session, and its call runs once. The shots land in
// SHOT_DIR/expired-session.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitUntil } from './session.mjs';
import { socketRelay } from './peers.mjs';
import { mainWindowSession } from './main-window-session.mjs';
import { SUBMIT_READ_AGAIN, sourceFile } from './person.mjs';

const FAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1';
const PREPARING = 'Preparing this draft for review…';

// The service's clock: now, until the test moves it.
const clockDir = mkdtempSync(join(tmpdir(), 'vandr-service-clock-'));
const clockFile = join(clockDir, 'offset');
writeFileSync(clockFile, '+0\n');
after(() => rmSync(clockDir, { recursive: true, force: true }));

let d;
let p;
let relay;
const session = mainWindowSession('expired-session', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
}, {
  serviceEnv: { LD_PRELOAD: FAKETIME, FAKETIME_TIMESTAMP_FILE: clockFile, FAKETIME_NO_CACHE: '1', FAKETIME_DONT_FAKE_MONOTONIC: '1' },
  relay: async (desktop) => (relay = await socketRelay(join(desktop.dir, 'relay.sock'), desktop.socket)).path,
  closing: async () => { if (relay) await relay.close(); },
});
const skip = session.skip || (!existsSync(FAKETIME) && `missing: ${FAKETIME} (libfaketime)`);

const requestLine = () => p.text('[data-initial-request-status]');
const visible = (css) => p.driver.executeScript(`const e = document.querySelector(arguments[0]);
  return Boolean(e && e.offsetParent !== null)`, css);
const pageText = () => p.driver.executeScript('return document.body.innerText');

// A new request typed on Request and prepared.
async function prepareNew(request) {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await p.type('[data-work-input-owner="initial"]', request);
  assert.equal(await p.prepare(), 'PREPARED');
}

test('a submission after the service\'s clock moved two hours says the session ended and leads to Prepare Work', { skip }, async () => {
  const request = 'Audit the runtime registry once the clock has moved';
  await prepareNew(request);
  assert.equal(await requestLine(), '', 'a preparation that went through is not said to be under way');

  writeFileSync(clockFile, '+2h\n');
  await p.click('#workComposer .send');
  const said = await p.wait(`const t = document.querySelector("[data-initial-request-status]").textContent;
    return t.startsWith("Not submitted: ") ? t : null;`, 60000);
  assert.equal(said, 'Not submitted: VANDR_IPC_SECURITY_REJECTED · The session this was prepared under has ended: its time ran '
    + 'out by Vandr Engine\'s clock, which may have moved on since it was prepared. Nothing was recorded. Prepare Work again, '
    + 'then submit it.');
  // Back at the request, kept, with Prepare Work as the way on; nothing
  // still offers the refused submission or says it is blocked.
  assert.equal(await visible('[data-initial-work-request-surface]'), true);
  assert.equal(await p.driver.executeScript('return document.querySelector(\'[data-work-input-owner="initial"]\').value'), request);
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-prepare-work]").disabled'), false);
  assert.equal(await p.driver.executeScript('return document.querySelector("#workComposer .send").disabled'), true);
  assert.doesNotMatch(await pageText(), /Submission blocked|Preparing this draft/);
  await p.shoot('1-session-ended');

  assert.equal(await p.prepare(), 'PREPARED');
  assert.match(await p.submitPreparedTyped(request), /^work-/);
  if (p.lastSubmit === 'ANSWERED') assert.equal(await p.text('[data-submission-status]'), '');
  else assert.match(await p.text('[data-submission-status]'), SUBMIT_READ_AGAIN);
  await p.shoot('2-prepared-again-and-submitted');
});

test('a preparation dropped by a workspace switch is no longer said to be under way', { skip }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await p.type('[data-work-input-owner="initial"]', 'Audit the runtime registry, then look elsewhere');
  relay.hold((command) => command === 'local.work.prepare');
  await p.click('[data-prepare-work]');
  const held = await waitUntil('the preparation at the relay', () => relay.held());
  assert.equal(await requestLine(), PREPARING);
  // Away and back while the service has not answered yet.
  await p.module('quenvale_ide');
  await p.business();
  await p.surface('business_request');
  held.release();
  await waitUntil('the preparation\'s answer', () => held.answered, 30000);
  const said = await p.wait(`const t = document.querySelector("[data-initial-request-status]").textContent;
    return t !== arguments[0] ? t : null;`, 30000, PREPARING);
  assert.equal(said, 'Prepare this draft for review. It will not be submitted yet.');
  assert.equal(await visible('[data-work-request-summary]'), false, 'the answer of the dropped preparation is not taken');
  await p.shoot('3-preparation-dropped');
  assert.equal(await p.prepare(), 'PREPARED');
  assert.equal(await requestLine(), '');
});

test('Prepare Work taking up a preparation whose session ran out by the service\'s clock prepares it under a new session', { skip }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  const request = 'Audit the runtime registry after the machine slept';
  await p.type('[data-work-input-owner="initial"]', request);
  // The preparation reaches the service only once the window gave up on it:
  // the service records it under the session the window keeps for it.
  relay.hold((command) => command === 'local.work.prepare');
  const unanswered = await p.prepare();
  assert.match(unanswered, /^Could not prepare Work: .*did not answer in time\. .*press Prepare Work again, which takes up this same preparation/);
  const held = relay.held();
  assert.ok(held && held.left, 'the window gave up on the preparation while it was held');
  held.release();
  await waitUntil('the held preparation\'s answer', () => held.answered, 30000);
  assert.match(held.answer, /"status":"OK"/);

  // The machine slept: the service's clock is past that session's 300
  // seconds, the window's own steady clock is not.
  writeFileSync(clockFile, '+3h\n');
  const from = relay.exchanges.length;
  assert.equal(await p.prepare(), 'PREPARED', 'the press after the sleep prepares the work');
  // The kept session is tried once, refused as ended, and the preparation
  // goes again under a session opened for it.
  const sessionOf = (x) => JSON.parse(x.request).payload.invocation.session;
  const prepares = relay.exchanges.slice(from).filter((x) => x.command === 'local.work.prepare');
  assert.equal(prepares.length, 2);
  assert.equal(sessionOf(prepares[0]), sessionOf(held));
  assert.match(prepares[0].answer, /LOCAL_SESSION_EXPIRED/);
  assert.notEqual(sessionOf(prepares[1]), sessionOf(held));
  assert.match(prepares[1].answer, /"status":"OK"/);
  await p.shoot('4-prepared-under-a-new-session');
  assert.match(await p.submitPreparedTyped(request), /^work-/);
});

// The service's clock moved on by `seconds` from where the tests left it
// (an offset in seconds, or in hours as '+2h').
function moveClock(seconds) {
  const m = /^\+(\d+)(h?)/.exec(readFileSync(clockFile, 'utf8'));
  const now = m ? Number(m[1]) * (m[2] ? 3600 : 1) : 0;
  writeFileSync(clockFile, `+${now + seconds}\n`);
}
const ledgerEvents = () => readFileSync(join(d.stateRoot, 'ledger', 'events.jsonl'), 'utf8').split('\n').filter(Boolean)
  .map((l) => JSON.parse(l));

test('a request prepared before the service started again on the same state root is submitted and runs to its receipt', { skip }, async () => {
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    const request = `Audit the runtime registry across a restart (${signal})`;
    await prepareNew(request);
    await d.stopService(signal);
    await d.startService();

    const work = await p.submitPreparedTyped(request);
    assert.match(work, /^work-/);
    assert.doesNotMatch(await pageText(), /Not submitted|Submission blocked/);
    // The service it was prepared with is the one that recorded it, to its receipt.
    const receipt = ledgerEvents().find((e) => e.event_type === 'ValidationReceiptCommitted' && e.payload.work.work_id === work);
    assert.ok(receipt, `no receipt of ${work}`);
    assert.equal(receipt.payload.work.state, 'AWAITING_HUMAN_ACCEPTANCE');
    await p.shoot(`5-prepared-restarted-submitted-${signal}`);
  }
});

test('a submission past the plan\'s minute, its session still open, says the plan expired and leads to Prepare Work', { skip }, async () => {
  const request = 'Audit the runtime registry a little later';
  await prepareNew(request);
  const before = ledgerEvents().length;
  moveClock(90);
  await p.click('#workComposer .send');
  const said = await p.wait(`const t = document.querySelector("[data-initial-request-status]").textContent;
    return t.startsWith("Not submitted: ") ? t : null;`, 60000);
  assert.equal(said, 'Not submitted: VANDR_LOCAL_PLAN_EXPIRED · The plan expired before it was submitted. Nothing was recorded. '
    + 'Prepare Work again, then submit it.');
  assert.equal(ledgerEvents().length, before, 'nothing was recorded');
  assert.equal(await p.driver.executeScript('return document.querySelector(\'[data-work-input-owner="initial"]\').value'), request);
  await p.shoot('6-plan-expired');
  assert.equal(await p.prepare(), 'PREPARED');
  assert.match(await p.submitPreparedTyped(request), /^work-/);
});

// A grant on Approvals for a review this window no longer drafts goes under
// a session opened for it. Held at the relay, it never reached the service;
// the window gave up on it, and the service was killed and started again on
// its state root. Grant pressed again takes up that very request, which the
// service refuses for a session it never recorded (nothing was recorded
// under it): the same press grants it anew under a new session, and its one
// call runs.
test('a grant taken up after the service started again without its session is granted by the same press, its call run once', { skip }, async () => {
  const file = sourceFile(session.aside, 'restart-notes.txt', 'The registry lists one local runtime.\n');
  const work = await p.submitReview([file], 'Check the note across a restart');
  await p.click('[data-canonical-new-work]');
  await p.surface('business_approval');
  const approvalId = await p.driver.executeScript(`return [...window.VandrEngineReads.maps().approvals.values()]
    .find((a) => a.work_id === arguments[0]).approval_id`, work);
  const row = `[data-business-approval-list] li[data-decision-key="${approvalId}"]`;
  relay.hold((command) => command === 'local.work.approval.decide');
  await p.clickWithin('[data-business-approval-list] li', approvalId, 'Grant');
  const held = await waitUntil('the grant at the relay', () => relay.held());
  await waitUntil('the window to give up on the grant', () => held.left, 60000);
  await p.wait(`return /did not answer in time/.test(document.querySelector(arguments[0])?.textContent || '')`, 60000, row);
  await d.stopService('SIGKILL');
  await d.startService();
  assert.equal(await p.refresh(), 'batch');
  await p.surface('business_approval');
  await p.engineDetails(false);
  await p.shoot('7-grant-given-up-on-service-started-again');

  const from = relay.exchanges.length;
  const calls = session.modelCalls().length;
  await p.clickWithin('[data-business-approval-list] li', approvalId, 'Grant');
  await p.refreshUntil('the call run', `const maps = window.VandrEngineReads.maps();
    return maps.executions.get(maps.works.get(arguments[0])?.current_execution_id)?.state === 'EXITED'`, 180000, work);
  const sessionOf = (x) => JSON.parse(x.request).payload.invocation.session;
  const decided = relay.exchanges.slice(from).filter((x) => x.command === 'local.work.approval.decide');
  assert.equal(decided.length, 2, 'the request taken up, then the grant anew');
  assert.equal(sessionOf(decided[0]), sessionOf(held), 'the very request that went unanswered');
  assert.match(decided[0].answer, /LOCAL_SESSION_UNKNOWN/);
  assert.notEqual(sessionOf(decided[1]), sessionOf(held));
  assert.match(decided[1].answer, /"status":"OK"/);
  assert.equal(session.modelCalls().length, calls + 1, 'the one call ran once');
  assert.equal(await p.driver.executeScript('return document.querySelector(arguments[0])', row), null, 'the row is decided');
  await p.engineDetails(false);
  await p.shoot('8-grant-taken-up-under-a-new-session');
});
