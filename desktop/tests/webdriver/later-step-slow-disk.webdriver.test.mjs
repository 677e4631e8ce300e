// A source review's later step on a service whose disk other writers come
// to keep busy once the review is prepared or submitted (from then on each
// fsync of vandr-control-plane waits 800 ms, 1500 for a preparation), in the
// real vandr-desktop beside the stand-in local model runtime: the Submit,
// "Approve and run once" and Reject take longer to be written than the
// window waits, so their outcome is unknown. The line under Submit says so
// in that step's own words, never the Submit's; every read taken while the
// window's own step may still be being recorded says so, never that it is
// to be decided, and a decision that meets it is said as meeting the
// window's own, never another window's; and what each failed step wrote
// gives way to what a later answer brings. So too for the review of an
// executor's result on Review ("Accept for receipt"). The shots land in
// SHOT_DIR/later-step-slow-disk.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { HEADER_CANDIDATE, HEADER_MODE, sourceFile } from './person.mjs';
import { SLOW_DISK_MISSING, slowDiskLater } from './session.mjs';

const slowFolder = mkdtempSync(join(tmpdir(), 'vandr-slow-'));
after(() => rmSync(slowFolder, { recursive: true, force: true }));
const disk = SLOW_DISK_MISSING ? null : slowDiskLater(slowFolder);
let d;
let p;
const session = mainWindowSession('later-step-slow-disk', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
}, { serviceEnv: disk ? disk.env : {} });
const skip = session.skip || SLOW_DISK_MISSING;

const PANEL = '[data-source-review-actions]';
const STATUS = '[data-submission-status]';
const ledgerEvents = (type, workId) => readFileSync(join(d.stateRoot, 'ledger', 'events.jsonl'), 'utf8').split('\n').filter(Boolean)
  .map((l) => JSON.parse(l)).filter((e) => e.event_type === type && JSON.stringify(e.payload).includes(workId));


test('"Approve and run once" given up on is said in its own words under Submit until a read shows the grant recorded', { skip, timeout: 900000 }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  const file = sourceFile(session.aside, 'notes.txt', 'The registry lists six runtimes.\n');
  await p.attach([file]);
  await p.review(file);
  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  await p.type('[data-work-input-owner="initial"]', 'Review the notes on a slow disk');
  assert.equal(await p.prepare(), 'PREPARED');
  disk.slow(800);
  await p.submitPreparedReview();
  const workId = await p.text('[data-active-work]');

  await p.clickText(`${PANEL} button`, 'Approve and run once');
  await p.wait(`return ['RECONCILIATION_REQUIRED', 'RETURNED'].includes(document.querySelector('${PANEL}').dataset.sourceReviewPhase)`, 120000);
  assert.equal(await p.driver.executeScript(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase`), 'RECONCILIATION_REQUIRED',
    'the grant took longer to be written than the window waits');
  const said = await p.text(STATUS);
  assert.ok(said.startsWith('Approve and run once · outcome unknown · LOCAL_OPERATION_FAILED · Vandr Engine took the request'), said);
  assert.doesNotMatch(said, /this submission|holds no record of work-/);
  await p.shootSizes('1-grant-given-up-on', STATUS);

  // Read again until the grant is recorded: each read's line says what it
  // holds of the grant, in the grant's words, and agrees with the work's
  // stage beside it.
  await p.refreshUntil('the grant recorded', `const said = document.querySelector('${STATUS}').textContent;
    (window.__seen = window.__seen || []).push(said);
    return !said.includes('outcome unknown');`, 240000);
  const seen = await p.driver.executeScript('const seen = window.__seen; window.__seen = []; return seen;');
  for (const line of seen.filter((l) => l.includes('outcome unknown'))) {
    assert.doesNotMatch(line, /this submission|holds no record of work-/, line);
    const held = / Vandr Engine holds (\S+) as (\S+) \(read at [^)]+\): the grant is not recorded yet, and it may still be recording it\./.exec(line);
    if (held) assert.deepEqual([held[1], held[2]], [workId, 'APPROVAL_PENDING'], line);
  }
  await p.shootSizes('2-grant-recorded', PANEL);
  assert.equal(ledgerEvents('ApprovalGranted', workId).length, 1);
  assert.doesNotMatch(await p.text(STATUS), /outcome unknown|holds no record/);
  assert.match(await p.text(PANEL), /Recorded by Vandr Engine · (ADMISSION_ALLOWED|EXECUTION_RESERVED|EXECUTING|AWAITING_HUMAN_ACCEPTANCE)/);
  disk.slow(0);
});

const APPROVALS = '[data-business-approval-list]';
const TOAST = '[data-page-toast-text]';
// What a step the window gave up on wrote, which a later answer redraws.
const FAILED_STEP = /read again after its step failed|will not be retried|response is unconfirmed/;
// Sends the person to decide an approval the service may be recording the decision of.
const TO_DECIDE = /decide it on Approvals|Grant runs the one call/;

// The approval of `workId` and its state, as the window's latest read holds it.
const approvalRead = (workId) => p.driver.executeScript(`const a = [...window.VandrEngineReads.maps().approvals.values()]
  .find((x) => x.work_id === arguments[0]); return a ? [a.approval_id, a.state] : [null, null];`, workId);

// A review of one file submitted while the disk is quick, whose service
// writes at 800 ms a fsync from then on; answers its work.
async function submittedBeforeTheDiskSlowed(name) {
  disk.slow(0);
  const file = sourceFile(session.aside, `${name}.txt`, 'The registry lists six runtimes.\n');
  const workId = await p.submitReview([file], `Review the ${name} notes on a disk that turns slow`);
  disk.slow(800);
  return workId;
}

// Presses the panel's `control` and waits until the window gave up on it
// and said so once it read the service again.
async function givenUp(control) {
  await p.driver.executeScript(`document.querySelector('${TOAST}').textContent = ''`);
  await p.clickText(`${PANEL} button`, control);
  await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase !== 'APPROVAL_PENDING'
    && document.querySelector('${TOAST}').textContent !== ''`, 120000);
  assert.equal(await p.driver.executeScript(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase`), 'RECONCILIATION_REQUIRED',
    `${control} took longer to be written than the window waits`);
}

test('a grant the panel gave up on is said as perhaps still being recorded, a Reject on Approvals as meeting it, and each later answer redraws what the failure wrote', { skip, timeout: 900000 }, async () => {
  const workId = await submittedBeforeTheDiskSlowed('grant');
  await givenUp('Approve and run once');
  // The read the window took at once came while the grant was being
  // written, unless a loaded machine held the window back past its writes.
  const [approvalId, read] = await approvalRead(workId);
  let panel = await p.text(PANEL);
  assert.doesNotMatch(panel, TO_DECIDE);
  if (read === 'PENDING') {
    assert.match(panel, /^Vandr Engine holds this approval as PENDING \(read at [^)]+\): it may still be recording the grant that went unanswered\. Refresh again in a moment; Approve and run once again takes up that same decision, which Vandr Engine records once\./, panel);
    await p.shootSizes('3-grant-perhaps-recording', PANEL);

    // On Approvals its row says the same; its Reject, once the grant's
    // writes are done (the disk quick again), meets the grant.
    await p.surface('business_approval');
    const row = `${APPROVALS} li[data-decision-key="${approvalId}"]`;
    assert.match(await p.text(row), /it may still be recording the grant that went unanswered\. Refresh again in a moment; Grant again takes up that same decision/);
    await p.shootSizes('4-approvals-row-perhaps-recording', row);
    disk.slow(0);
    await p.driver.executeScript(`document.querySelector('${TOAST}').textContent = ''`);
    await p.clickWithin(`${APPROVALS} li`, approvalId, 'Reject');
    const said = await p.wait(`const t = document.querySelector('${TOAST}').textContent;
      return /^Recording|^$/.test(t) ? null : t;`, 120000);
    assert.doesNotMatch(said, /elsewhere|another window/, said);
    assert.match(said, /^VANDR_WORK_STATE_CONFLICT · Vandr Engine holds a newer state of this work than this rejection was sent for: the grant this window sent before, which went unanswered, was recorded/, said);
    assert.match(said, /This rejection was not recorded\. Nothing more was sent\./, said);
    await p.shootSizes('4-reject-met-the-grant-on-approvals', TOAST);
    await p.surface('business_request');
  } else {
    assert.equal(read, 'GRANTED', 'the grant was recorded, or is still being written');
  }

  // Read until the grant shows: it is said as recorded, and its held call
  // is run from the panel, with no line of the failure above it.
  await p.refreshUntil('the grant recorded', `return document.querySelector('${PANEL} [data-source-review-awaiting="RUN"]')`, 240000);
  panel = await p.text(PANEL);
  assert.match(panel, /^Vandr Engine recorded the grant that went unanswered \(read at [^)]+\)\./, panel);
  assert.doesNotMatch(panel, FAILED_STEP);
  await p.shootSizes('5-grant-recorded-after-all', PANEL);
  await p.clickText(`${PANEL} button`, 'Approve and run once');
  await p.refreshUntil('the validated result', `return document.querySelector('${PANEL}').textContent.includes('AWAITING_HUMAN_ACCEPTANCE')
    && document.querySelector('${PANEL}').dataset.sourceReviewPhase !== 'EXECUTING'`, 300000);
  assert.doesNotMatch(await p.text(PANEL), FAILED_STEP);
  const pack = await p.formUserPack();
  panel = await p.text(PANEL);
  assert.match(panel, new RegExp(`User Pack ${pack} formed\\.`));
  assert.match(panel, /AWAITING_HUMAN_ACCEPTANCE/);
  assert.doesNotMatch(panel, FAILED_STEP);
  await p.shootSizes('6-pack-formed', PANEL);
  assert.deepEqual([ledgerEvents('ApprovalGranted', workId).length, ledgerEvents('ApprovalRejected', workId).length,
    ledgerEvents('UserPackFormed', workId).length], [1, 0, 1], 'one grant, no rejection, one pack');
  disk.slow(0);
});

// Every draw of the line under Submit, the review panel and the Approvals
// list from now on, beside what the window then holds of the work, its
// approval and its execution's call, kept in the page until `drawn()`
// reads them.
const watchDraws = (workId) => p.driver.executeScript(`window.__draws = [];
  const take = () => {
    const maps = window.VandrEngineReads.maps();
    const approval = [...maps.approvals.values()].find((a) => a.work_id === arguments[0]);
    const work = maps.works.get(arguments[0]);
    const execution = work && work.current_execution_id ? maps.executions.get(work.current_execution_id) : null;
    window.__draws.push({ status: document.querySelector('${STATUS}').textContent,
      rows: document.querySelector('${APPROVALS}')?.textContent ?? '', phase: document.querySelector('${PANEL}').dataset.sourceReviewPhase,
      panel: document.querySelector('${PANEL}').textContent,
      approval: approval ? approval.state : null, work: work ? work.state : null,
      call: execution && execution.executor_call ? execution.executor_call.call_state : null,
      toast: document.querySelector('[data-page-toast]').classList.contains('hidden') ? '' : document.querySelector('${TOAST}').textContent });
  };
  new MutationObserver(take).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true,
    attributeFilter: ['data-source-review-phase'] });
  take();`, workId);
const drawn = () => p.driver.executeScript('return window.__draws');

test('"Approve and run once" given up on and pressed again says, from the moment the window holds the grant, nothing of the first press that the grant belies', { skip, timeout: 900000 }, async () => {
  const workId = await submittedBeforeTheDiskSlowed('pressed-again');
  await givenUp('Approve and run once');
  await p.find(`${PANEL} button`);
  assert.doesNotMatch(await p.text(PANEL), TO_DECIDE);
  await p.shootSizes('15-grant-given-up-on-before-pressing-again', STATUS);

  // Pressed again while the disk is still slow: it takes up the same grant,
  // and its one call runs (the service writes each of its steps at 800 ms
  // a fsync). Every draw until it comes back is judged by what the window
  // holds then: once that is the grant, nothing says it is not recorded.
  await watchDraws(workId);
  await p.clickText(`${PANEL} button`, 'Approve and run once');
  await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'EXECUTING'`, 120000);
  await p.shootSizes('16-pressed-again-call-under-way', STATUS);
  await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase !== 'EXECUTING'`, 300000);
  const draws = await drawn();
  const holdsGrant = (x) => x.approval === 'GRANTED' || (x.work !== null && x.work !== 'APPROVAL_PENDING');
  assert.ok(draws.some((x) => x.phase === 'EXECUTING' && holdsGrant(x)), JSON.stringify(draws.slice(-3)));
  for (const x of draws.filter(holdsGrant)) {
    assert.doesNotMatch(x.status, /the grant is not recorded yet|holds \S+ as APPROVAL_PENDING/, JSON.stringify(x));
    assert.doesNotMatch(x.rows, /holds this approval as PENDING|The grant was not recorded/, JSON.stringify(x));
    assert.doesNotMatch(x.toast, /Approve and run once again takes up that same request/, JSON.stringify(x));
  }
  for (const x of draws.filter((d) => d.phase === 'EXECUTING')) {
    assert.doesNotMatch(x.status, /Approve and run once · outcome unknown/, JSON.stringify(x));
  }
  // Its call came back, or was given up on in turn: whichever, the line
  // says the step now taken, never the grant the first press left unknown.
  assert.doesNotMatch(await p.text(STATUS), /the grant is not recorded yet/);
  await p.shootSizes('17-pressed-again-came-back', PANEL);
  assert.equal(ledgerEvents('ApprovalGranted', workId).length, 1);
  disk.slow(0);
});

// A grant given up on and taken again, on the panel or on its Approvals
// row, with Refresh pressed a moment apart through the whole call it runs:
// the reads come to hold that call in flight (this press's own, never one of
// the first press, which sent none), and at no draw does the line under
// Submit say again what the first press left unknown, the grant the window
// now holds. Until the read after the first press came back, the panel said
// Vandr Engine did not answer in time and that its control takes the
// request up, never that it is unavailable or that the request is never
// taken again: the service was slow, not gone.
for (const road of ['the panel', 'Approvals']) {
  test(`"Approve and run once" given up on and taken up on ${road} leaves the line under Submit empty at every Refresh of its call`, { skip, timeout: 900000 }, async () => {
    const shot = road === 'the panel' ? 'panel' : 'approvals';
    const workId = await submittedBeforeTheDiskSlowed(`refreshed-on-${shot}`);
    const calls = session.modelCalls().length;
    await watchDraws(workId);
    await givenUp('Approve and run once');
    const givenUpDraws = (await drawn()).filter((x) => x.phase === 'RECONCILIATION_REQUIRED');
    assert.ok(givenUpDraws.some((x) => /^The response is unconfirmed: Vandr Engine took the request at \S+ but did not answer in time\. Refresh \(in the Vandr Engine details\) reads what Vandr Engine recorded, and then Approve and run once takes up that same request, which Vandr Engine records once; nothing is sent again on its own\.Vandr Engine did not answer in time: LOCAL_OPERATION_FAILED\. /.test(x.panel)),
      JSON.stringify(givenUpDraws.map((x) => x.panel)));
    for (const x of givenUpDraws) assert.doesNotMatch(x.panel, /Vandr Engine is unavailable|will not be retried/, x.panel);

    // Taken again once a read holds the review.
    await p.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"', 120000);
    const [approvalId] = await approvalRead(workId);
    if (road === 'the panel') {
      await p.clickText(`${PANEL} button`, 'Approve and run once');
    } else {
      await p.surface('business_approval');
      await p.clickWithin(`${APPROVALS} li`, approvalId, 'Grant');
      await p.surface('business_request');
    }
    await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'EXECUTING'`, 120000);
    const calling = `return document.querySelector('${PANEL}').dataset.sourceReviewPhase !== 'EXECUTING' && 'ENDED'
      || window.VandrEngineReads.maps().executions.get(window.VandrEngineReads.maps().works.get(arguments[0])?.current_execution_id)
        ?.executor_call?.call_state === 'IN_FLIGHT' && 'IN_FLIGHT'`;
    if (await p.refreshUntil('the call in flight', calling, 240000, workId) === 'IN_FLIGHT') {
      await p.shootSizes(`18-taken-up-on-${shot}-refreshed-in-flight`, PANEL);
    }
    await p.refreshUntil('the call come back', `return document.querySelector('${PANEL}').dataset.sourceReviewPhase !== 'EXECUTING'`, 240000);
    const during = (await drawn()).filter((x) => x.phase === 'EXECUTING');
    assert.ok(during.some((x) => x.call === 'IN_FLIGHT'), 'a Refresh read the call in flight');
    for (const x of during) {
      assert.doesNotMatch(x.status, /outcome unknown|not recorded yet/, JSON.stringify(x));
      assert.doesNotMatch(x.panel, /went unanswered|will not be retried/, JSON.stringify(x));
    }
    await p.refreshUntil('the validated result', `return document.querySelector('${PANEL}').textContent.includes('AWAITING_HUMAN_ACCEPTANCE')`, 240000);
    assert.equal(await p.text(STATUS), '');
    await p.shootSizes(`19-taken-up-on-${shot}-came-back`, PANEL);
    assert.equal(ledgerEvents('ApprovalGranted', workId).length, 1);
    assert.equal(session.modelCalls().length, calls + 1, 'one model call');
    disk.slow(0);
  });
}

test('a Reject the panel gave up on is said as perhaps still being recorded, never as an approval to decide, until the rejection shows', { skip, timeout: 900000 }, async () => {
  const workId = await submittedBeforeTheDiskSlowed('reject');
  await givenUp('Reject');
  let panel = await p.text(PANEL);
  assert.doesNotMatch(panel, TO_DECIDE);
  // Read while the rejection was being written, unless a loaded machine
  // held the window back past its writes.
  if ((await approvalRead(workId))[1] === 'PENDING') {
    assert.match(panel, /^Vandr Engine holds this approval as PENDING \(read at [^)]+\): it may still be recording the rejection that went unanswered\. Refresh again in a moment; Reject again takes up that same decision/, panel);
    await p.shootSizes('7-reject-perhaps-recording', PANEL);
  }
  await p.refreshUntil('the rejection recorded', `const panel = document.querySelector('${PANEL}').textContent;
    (window.__seen = window.__seen || []).push(panel);
    return panel.includes('REJECTED');`, 240000);
  const seen = await p.driver.executeScript('const seen = window.__seen; window.__seen = []; return seen;');
  for (const line of seen) assert.doesNotMatch(line, TO_DECIDE, line);
  panel = await p.text(PANEL);
  assert.match(panel, /^Vandr Engine recorded the rejection that went unanswered \(read at [^)]+\)\./, panel);
  assert.doesNotMatch(panel, FAILED_STEP);
  // Nothing is left to decide: the one way on is the next review.
  assert.deepEqual(await p.driver.executeScript(`return [...document.querySelectorAll('${PANEL} button')].map((b) => b.textContent)`), ['New Work']);
  await p.shootSizes('8-rejection-recorded', PANEL);
  assert.deepEqual([ledgerEvents('ApprovalRejected', workId).length, ledgerEvents('ApprovalGranted', workId).length], [1, 0]);
  disk.slow(0);
});

test('a preparation taken up on a disk of 1500 ms a write redraws the notice and the indicator from what was recorded, with no Refresh', { skip, timeout: 900000 }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  await p.type('[data-work-input-owner="initial"]', 'Inspect the runtime registry on a disk of 1500 ms a write');
  disk.slow(1500);
  const first = await p.prepare();
  assert.match(first, /did not answer in time\. Whether it was recorded is not known: press Prepare Work again/, 'the preparation outlasted the window\'s wait');
  assert.match(await p.text('[data-engine-away-text]'), /press Prepare Work again/);
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-headless-control-plane]").dataset.state'), 'UNAVAILABLE');
  await p.shootSizes('9-prepare-given-up-on', '[data-initial-request-status]');
  for (let press = 0; press < 12 && await p.prepare() !== 'PREPARED'; press += 1);
  // Taken up: nothing the failure wrote stays, with no Refresh pressed.
  await p.wait(`return document.querySelector('[data-headless-control-plane]').dataset.state === 'AVAILABLE'
    && document.querySelector('[data-engine-away]').classList.contains('hidden')`, 60000);
  assert.doesNotMatch(await p.text('[data-headless-control-plane]'), /Not connected|Unavailable/);
  await p.shootSizes('10-prepare-taken-up', '[data-work-request-summary]');
  disk.slow(0);
});

// A work on the built-in runtime whose reserved execution an executor's
// validated result holds, awaiting the review of that result: the service
// has no road of its own there (an executor's validation is another
// program's step), so it is recorded into its store while it is stopped
// (VANDR_HELD_EXECUTION), and the window reads it as a person meets it.
// Answers its work and execution; the disk is slow from then on.
const HELD_EXECUTION = process.env.VANDR_HELD_EXECUTION;
const HELD_MISSING = !HELD_EXECUTION || !existsSync(HELD_EXECUTION) ? 'missing: vandr-test-held-execution (VANDR_HELD_EXECUTION)' : false;
async function awaitingReview(request) {
  disk.slow(0);
  const submitted = await d.invoke('headless_control_plane_submit_intent', { request: { raw_request: request,
    runtime_id: 'vandr.local.deterministic', actor_id: `local-user:${process.geteuid()}`, requested_capabilities: ['INSPECT_RUNTIME'] } });
  assert.ok(submitted.ok, JSON.stringify(submitted));
  const workId = submitted.ok.work_id;
  const reserved = await d.invoke('headless_control_plane_reserve_execution', { workId });
  assert.ok(reserved.ok, JSON.stringify(reserved));
  const executionId = reserved.ok.execution_id;
  await d.stopService('SIGTERM');
  execFileSync(HELD_EXECUTION, [d.stateRoot, workId, executionId, 'REVIEW_PENDING'], { stdio: ['ignore', 'pipe', 'pipe'] });
  await d.startService();
  assert.equal(await p.refresh(), 'batch');
  await p.engineDetails(false);
  disk.slow(800);
  return { workId, executionId };
}

const REVIEWS = '[data-business-review-list]';

test('an "Accept for receipt" given up on is said beside its row as perhaps still being recorded, pressed again as meeting it, never as another window\'s', { skip: skip || HELD_MISSING, timeout: 900000 }, async () => {
  const { workId, executionId } = await awaitingReview('Summarize the runtime registry for a reviewer on a slow disk');
  await p.surface('business_review');
  const row = `${REVIEWS} li[data-decision-key="${executionId}"]`;
  await p.find(row);
  await p.driver.executeScript(`document.querySelector('${TOAST}').textContent = ''`);
  await p.clickWithin(`${REVIEWS} li`, executionId, 'Accept for receipt');
  const said = await p.wait(`const t = document.querySelector('${TOAST}').textContent; return t === '' ? null : t;`, 120000);
  assert.match(said, /^Accept for receipt · outcome unknown · LOCAL_OPERATION_FAILED · Vandr Engine took the request at .* but did not answer in time\. Whether it was recorded is not known: press Refresh, and then Accept for receipt on its row again, which takes up this same review: Vandr Engine records it once/, said);
  assert.doesNotMatch(said, /will not be retried/, said);
  await p.shootSizes('11-acceptance-given-up-on', TOAST);

  // Read while the acceptance was being written, unless a loaded machine
  // held the window back past its writes: its row says so, never that it
  // simply awaits a decision. (The window said Vandr Engine was not
  // answering until that read came back.)
  await p.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"', 120000);
  const held = await p.driver.executeScript('return window.VandrEngineReads.maps().works.get(arguments[0])?.state', workId);
  if (held === 'REVIEW_PENDING') {
    const beside = await p.text(row);
    assert.match(beside, new RegExp(`Vandr Engine holds ${workId} as REVIEW_PENDING \\(read at [^)]+\\): the acceptance for receipt is not recorded yet, and it may still be recording it\\. Refresh again in a moment; this window shows the acceptance for receipt once it is recorded\\. Accept for receipt again takes up that same step, which Vandr Engine records once\\.`), beside);
    await p.shootSizes('12-acceptance-perhaps-recording', row);

    // Pressed again once the disk is quick: the service holds the review,
    // and the refusal says it is the window's own acceptance that was
    // recorded, not another window's.
    disk.slow(0);
    await p.driver.executeScript(`document.querySelector('${TOAST}').textContent = ''`);
    await p.clickWithin(`${REVIEWS} li`, executionId, 'Accept for receipt');
    const met = await p.wait(`const t = document.querySelector('${TOAST}').textContent; return t === '' ? null : t;`, 120000);
    assert.doesNotMatch(met, /elsewhere|another window/, met);
    assert.match(met, /^VANDR_WORK_STATE_CONFLICT · Vandr Engine holds a newer state of this work than this acceptance for receipt was sent for: the acceptance for receipt this window sent before, which went unanswered, was recorded/, met);
    assert.match(met, /Nothing more was sent\./, met);
    await p.shootSizes('13-acceptance-met-again', TOAST);
  } else {
    assert.equal(held, 'AWAITING_HUMAN_ACCEPTANCE', 'the acceptance was recorded, or is still being written');
  }

  // Read until the acceptance shows: the row leaves Review, and the message
  // that said its outcome is unknown gives way to what was recorded.
  await p.refreshUntil('the acceptance recorded', `return !document.querySelector('${row}')`, 240000);
  const recorded = await p.text(TOAST);
  assert.doesNotMatch(recorded, /not known|will not be retried|elsewhere/, recorded);
  assert.match(recorded, /the acceptance for receipt (this window sent before, which went unanswered, was recorded|that went unanswered)/, recorded);
  assert.equal(await p.driver.executeScript('return window.VandrEngineReads.maps().works.get(arguments[0])?.state', workId),
    'AWAITING_HUMAN_ACCEPTANCE');
  await p.shootSizes('14-acceptance-recorded', TOAST);
  assert.deepEqual([ledgerEvents('ExecutorReviewAccepted', workId).length, ledgerEvents('ExecutorReviewRejected', workId).length], [1, 0]);
  disk.slow(0);
});
