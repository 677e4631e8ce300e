// A step of a source review given up on while the service was halted
// (SIGSTOP: it takes the request and answers nothing), then the service
// killed and started again on the same state root, in the real vandr-desktop
// against the real vandr-control-plane and the stand-in local model runtime:
// the one answering is another instance, which holds the review short of
// that step and never records it. Once read, every line says so, what it
// holds (as `vandrctl work show` on the same socket says it) and that the
// same control takes the step, once, which it then does; while halted, no
// line names a control the window does not show. And both programs killed
// between a grant and its one call: the work's own surfaces lead to the
// grant held, which runs its call once. The shots land in
// SHOT_DIR/restarted-steps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { socketRelay } from './peers.mjs';
import { waitUntil } from './session.mjs';
import { HEADER_CANDIDATE, HEADER_MODE, Person, sourceFile } from './person.mjs';

let d;
let p;
let relay;
const { skip, aside, modelCalls } = mainWindowSession('restarted-steps', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
}, {
  // Every exchange passes on at once, but one the test holds back.
  relay: async (desktop) => (relay = await socketRelay(join(desktop.dir, 'relay.sock'), desktop.socket)).path,
  closing: async () => { if (relay) await relay.close(); },
});

const PANEL = '[data-source-review-actions]';
const STATUS = '[data-submission-status]';
const TOAST = '[data-page-toast-text]';
const shots = () => join(process.env.SHOT_DIR || '.', 'restarted-steps');
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
// The instance the service names itself in its health: its process.
const instance = () => `control-plane-${d.service.pid}`;
const phase = () => p.driver.executeScript(`return document.querySelector('${PANEL}')?.dataset.sourceReviewPhase`);

// What the service holds of `workId`, as its operator's command line shows
// it; null where it holds no such work.
function held(workId) {
  let shown;
  try {
    shown = JSON.parse(execFileSync(join(process.env.VANDR_BIN_DIR, 'vandrctl'), ['--socket', d.socket, 'work', 'show', workId],
      { stdio: ['ignore', 'pipe', 'pipe'] }));
  } catch (error) {
    if (/NOT_FOUND/.test(String(error.stderr) + String(error.stdout))) return null;
    throw error;
  }
  const execution = shown.executions[0];
  return { work: shown.works[0]?.state ?? null, approval: shown.approvals[0]?.state ?? null,
    call: execution?.executor_call?.call_state ?? null, pack: shown.source_reviews[0]?.user_pack_id ?? null };
}
const ledgerEvents = (type, workId) => readFileSync(join(d.stateRoot, 'ledger', 'events.jsonl'), 'utf8').split('\n').filter(Boolean)
  .map((l) => JSON.parse(l)).filter((e) => e.event_type === type && JSON.stringify(e.payload).includes(workId)).length;

// The labels of the controls a person sees.
const shownControls = () => p.driver.executeScript(`return [...document.querySelectorAll('button')]
  .filter((b) => b.offsetParent !== null).map((b) => b.textContent.trim())`);

// A review of one file on the pinned local runtime, prepared on Request.
async function prepareReview(name, request) {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  const file = sourceFile(aside, name, 'The registry lists four runtimes.\n');
  await p.attach([file]);
  await p.review(file);
  await p.choose(HEADER_MODE, 'PIN');
  await p.choose(HEADER_CANDIDATE, 'Ollama');
  await p.type('[data-work-input-owner="initial"]', request);
  assert.equal(await p.prepare(), 'PREPARED');
}

// The steps a window gives up on, each from where it is taken: how the
// review is brought there (answers its work), the control (a selector, or
// a button of the panel by its text), what the service holds once started
// again (`vandrctl work show`), where the window says it, the sentence,
// and what the control records once pressed again.
const STEPS = [
  { step: 'Submit', control: '#workComposer .send', where: STATUS,
    // The work the plan names is known once the line names it.
    ready: async (n) => { await prepareReview(`${n}.txt`, `Review the notes submitted (${n})`); return null; },
    holds: null,
    says: (workId, from, to) => new RegExp(`^Submission not recorded · LOCAL_OPERATION_FAILED · Vandr Engine took the request at \\S+ but did `
      + `not answer in time\\. Vandr Engine started again after this submission went unanswered \\(instance ${to} answers now, where this `
      + `window had read ${from}\\): it holds no record of ${workId ? escaped(workId) : 'work-\\S+'} \\(read at [^)]+\\), so no work of this `
      + 'submission was recorded\\. Submit again runs it once while its plan holds \\(until [^)]+\\)\\.$'),
    again: 'APPROVAL_PENDING',
    once: (workId) => {
      assert.deepEqual(held(workId), { work: 'APPROVAL_PENDING', approval: 'PENDING', call: null, pack: null });
      assert.equal(ledgerEvents('WorkCreated', workId), 1, 'one work');
    } },
  { step: 'Approve and run once', of: 'the grant', where: `${PANEL} [data-source-review-not-recorded]`,
    ready: (n) => p.submitReview([sourceFile(aside, `${n}.txt`, 'The registry lists five runtimes.\n')], `Review the notes granted (${n})`),
    holds: { work: 'APPROVAL_PENDING', approval: 'PENDING', call: null, pack: null },
    says: (workId, from, to) => new RegExp(`^Vandr Engine started again after the grant went unanswered \\(instance ${to} answers now, where `
      + `this window had read ${from}\\): it holds this approval as PENDING \\(read at [^)]+\\), so nothing was granted\\. Approve and run `
      + 'once grants it once and runs its one call once\\.$'),
    again: 'RETURNED',
    once: (workId, calls) => {
      assert.equal(ledgerEvents('ApprovalGranted', workId), 1, 'one grant');
      assert.equal(modelCalls().length, calls + 1, 'one call');
      assert.equal(held(workId).work, 'AWAITING_HUMAN_ACCEPTANCE');
    } },
  { step: 'Reject', of: 'the rejection', where: `${PANEL} [data-source-review-not-recorded]`,
    ready: (n) => p.submitReview([sourceFile(aside, `${n}.txt`, 'The registry lists six runtimes.\n')], `Review the notes rejected (${n})`),
    holds: { work: 'APPROVAL_PENDING', approval: 'PENDING', call: null, pack: null },
    says: (workId, from, to) => new RegExp(`^Vandr Engine started again after the rejection went unanswered \\(instance ${to} answers now, `
      + `where this window had read ${from}\\): it holds this approval as PENDING \\(read at [^)]+\\), so nothing was rejected\\. Reject `
      + 'rejects it once\\.$'),
    again: 'REJECTED',
    once: (workId, calls) => {
      assert.deepEqual(held(workId), { work: 'REJECTED', approval: 'REJECTED', call: null, pack: null });
      assert.equal(modelCalls().length, calls, 'no call');
    } },
  { step: 'Form User Pack from this result', where: `${PANEL} [data-source-review-not-recorded]`,
    ready: async (n) => {
      const workId = await p.submitReview([sourceFile(aside, `${n}.txt`, 'The registry lists seven runtimes.\n')], `Review the notes formed (${n})`);
      await p.clickText(`${PANEL} button`, 'Approve and run once');
      await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'RETURNED'`, 120000);
      return workId;
    },
    holds: { work: 'AWAITING_HUMAN_ACCEPTANCE', approval: 'GRANTED', call: 'SUCCEEDED', pack: null },
    says: (workId, from, to) => new RegExp(`^Vandr Engine started again after the formation went unanswered \\(instance ${to} answers now, `
      + `where this window had read ${from}\\): it holds no user pack formed from this result \\(read at [^)]+\\), so nothing was formed\\. `
      + 'Form User Pack from this result forms it once\\.$'),
    again: 'USER_PACK_FORMED',
    once: (workId) => {
      assert.match(held(workId).pack ?? '', /^pack:user-/);
      assert.equal(ledgerEvents('UserPackFormed', workId), 1, 'one pack');
    } },
];

for (const [i, s] of STEPS.entries()) {
  test(`${s.step} given up on, then the service started again: said as not recorded by the one answering, and taken once by the same control`,
    { skip, timeout: 600000 }, async () => {
      const name = `step-${i + 1}`;
      let workId = await s.ready(name);
      const calls = modelCalls().length;
      const before = instance();
      const press = () => (s.control ? p.click(s.control) : p.clickText(`${PANEL} button`, s.step));

      // Halted: the step goes unanswered, and every line the window writes
      // names only controls it shows, Refresh first where the step's own
      // control comes back only once a read holds the work.
      d.pauseService();
      try {
        await p.driver.executeScript(`document.querySelector('${TOAST}').textContent = ''`);
        await press();
        await p.wait(`return /did not answer in time/.test(document.querySelector('${STATUS}').textContent)`, 120000);
        const controls = await shownControls();
        for (const where of [PANEL, STATUS, TOAST]) {
          const line = (await p.text(where)) ?? '';
          for (const named of ['Approve and run once', 'Reject', 'Form User Pack from this result', 'Submit', 'Grant']) {
            if (controls.includes(named)) continue;
            assert.doesNotMatch(line, new RegExp(`(^|[.;:·] )${escaped(named)} (again )?(takes up|runs|grants)`), `${where}: ${line}`);
          }
        }
        assert.ok(controls.includes('Refresh'), 'Refresh is offered while the service does not answer');
        await p.shootSizes(`${name}-1-halted`, s.step === 'Submit' ? STATUS : PANEL);
      } finally {
        // Killed where it stands, and started again on the same state root.
        await d.stopService('SIGKILL');
        await d.startService();
      }
      const after = instance();
      assert.notEqual(after, before);

      // Read again: the one answering holds the review short of the step.
      assert.equal(await p.refresh(), 'batch');
      await p.engineDetails(false);
      if (!workId) workId = (/no record of (work-\S+) \(read at/.exec(await p.text(STATUS)) ?? [])[1];
      assert.match(workId ?? '', /^work-/, await p.text(STATUS));
      const line = await p.wait(`const e = document.querySelector(arguments[0]); return e && e.offsetParent !== null ? e.textContent : null`,
        30000, s.where);
      assert.match(line, s.says(workId, before, after), line);
      assert.deepEqual(held(workId), s.holds);
      // Nothing said of the moment it went unanswered is kept: the step is
      // known not recorded, and its control is there.
      const page = await p.driver.executeScript('return document.body.innerText');
      assert.doesNotMatch(page, /may still be recording|Refresh again in a moment|Whether it was recorded is not known|outcome unknown/i);
      assert.ok((await shownControls()).includes(s.control ? 'Submit' : s.step), `${s.step} is offered`);
      await p.shootSizes(`${name}-2-started-again`, s.step === 'Submit' ? STATUS : PANEL);

      // As the line says: the same control takes the step, once.
      await press();
      await p.wait(`return document.querySelector('${PANEL}')?.dataset.sourceReviewPhase === arguments[0]`, 180000, s.again);
      assert.equal(await p.text('[data-active-work]'), workId);
      s.once(workId, calls);
      assert.doesNotMatch(await p.text(PANEL), /started again after/);
      await p.shootSizes(`${name}-3-taken-once`, PANEL);
    });
}

test('both programs killed between a grant and its one call: Request, Home and My Work lead to the grant held, which runs the call once', { skip, timeout: 600000 }, async () => {
  const request = 'Review the notes whose call never went out';
  const workId = await p.submitReview([sourceFile(aside, 'reserved.txt', 'The registry lists eight runtimes.\n')], request);
  const calls = modelCalls().length;
  // The grant is recorded; the call it reserved waits at the relay, and
  // both programs are killed before it goes on.
  relay.hold((command) => command === 'local.work.execute');
  await p.clickText(`${PANEL} button`, 'Approve and run once');
  await waitUntil('the call at the relay', () => relay.held(), 60000);
  await d.killProgram();
  await d.stopService('SIGKILL');
  await d.startService();
  await d.startProgram();
  p = await Person.at(d, shots());
  assert.deepEqual(held(workId), { work: 'EXECUTION_RESERVED', approval: 'GRANTED', call: 'READY', pack: null });

  const sentence = 'Vandr Engine holds the grant and its one call has not run: Approvals runs it once (Grant).';
  // The blank Request names the work and what it holds.
  await p.surface('business_request');
  // (An earlier review left awaiting its decision is counted after it.)
  const notice = await p.text('[data-request-awaiting-text]');
  assert.ok(notice.startsWith(`${workId} (“${request}”): ${sentence}`), notice);
  await p.shootSizes('held-1-request', '[data-request-awaiting]');
  // Home and My Work say it of the work they show, with the way to Approvals.
  const pointer = '[data-recorded-pack-form="current_work"] [data-source-review-awaiting="RUN"]';
  await p.surface('business_home');
  assert.equal(await p.text('[data-active-work]'), workId);
  assert.equal(await p.text(pointer), `${sentence} Open Approvals`);
  const experience = (field) => p.text(`[data-workspace-state-experience="business"] [data-workspace-state-field="${field}"]`);
  assert.equal(await experience('next_transition'), sentence);
  assert.match(await experience('available_actions'), /^Open Approvals · /);
  await p.shootSizes('held-2-home', pointer);
  await p.surface('business_my_work');
  assert.equal(await p.text(pointer), `${sentence} Open Approvals`);
  await p.shootSizes('held-3-my-work', pointer);

  // As it says: Approvals, Grant, and the one call runs, once.
  await p.clickText(`${pointer} button`, 'Open Approvals');
  await p.wait('return document.body.dataset.activeSurface === "business_approval"');
  await p.clickWithin('[data-business-approval-list] li', 'GRANTED · the approved call has not run', 'Grant');
  await p.wait(`return document.querySelector('${TOAST}').textContent.startsWith('Source review · AWAITING_HUMAN_ACCEPTANCE')`, 180000);
  assert.equal(modelCalls().length, calls + 1, 'the one call, once');
  assert.equal(ledgerEvents('ExecutorCallReserved', workId), 1);
  assert.equal(held(workId).work, 'AWAITING_HUMAN_ACCEPTANCE');
  // Taken, it is led to no more.
  await p.surface('business_my_work');
  assert.equal(await p.driver.executeScript(`return document.querySelector('${pointer}')`), null);
  await p.shoot('held-4-run');
});

test('a Refresh given up on, then the service started again: the next Refresh shows what the one answering holds, and nothing of the read that went unanswered', { skip, timeout: 300000 }, async () => {
  const before = instance();
  d.pauseService();
  try {
    assert.equal(await p.refresh(), 'none');
    assert.match(await p.text('[data-engine-away-text]'), /did not answer in time/);
  } finally {
    await d.stopService('SIGKILL');
    await d.startService();
  }
  assert.notEqual(instance(), before);
  assert.equal(await p.refresh(), 'batch');
  await p.engineDetails(false);
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-engine-away]").classList.contains("hidden")'), true);
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-headless-control-plane]").dataset.state'), 'AVAILABLE');
  assert.doesNotMatch(await p.driver.executeScript('return document.body.innerText'), /did not answer in time|not known/);
  await p.shoot('refresh-started-again');
});
