// The steps of a source review after its Submit, refused by the real
// vandr-control-plane because the disk under its state root is full, as a
// person meets them in the real vandr-desktop beside the stand-in local
// model runtime: a grant whose approval line was kept though the step
// stopped after it (the work left with its grant and no call), a rejection
// and a user pack's formation refused outright, and a grant refused on an
// Approvals row while another draft waits on Request. Each names its own
// control and way on; the held grant runs once, after freeing space,
// Refresh and a restart of the service. The shots land in
// SHOT_DIR/refused-steps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOT_ROOT } from './session.mjs';
import { sourceFile } from './person.mjs';
import { mainWindowSession, onServiceSmallDisk } from './main-window-session.mjs';

let d;
let p;
const { skip: missing, aside, modelCalls } = mainWindowSession('refused-steps', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
});
const skip = missing || NOT_ROOT;

const PANEL = '[data-source-review-actions]';
const ledgerEvents = () => readFileSync(join(d.stateRoot, 'ledger', 'events.jsonl'), 'utf8').split('\n').filter(Boolean)
  .map((l) => JSON.parse(l));
const eventsOf = (workId, type) => ledgerEvents().filter((e) => e.event_type === type && JSON.stringify(e.payload).includes(workId));
const phase = () => p.driver.executeScript(`return document.querySelector('${PANEL}')?.dataset.sourceReviewPhase`);
const panelButtons = () => p.driver.executeScript(`return [...document.querySelectorAll('${PANEL} > button')].map((b) => b.textContent)`);
// The approval the service lists for the review of `workId`.
async function approvalOf(workId) {
  const batch = await d.invoke('headless_control_plane_query_local_work', { workId: null, reportRevision: null });
  return batch.ok.source_reviews.find((r) => r.work_id === workId).approval_id;
}
const approvalRows = () => p.driver.executeScript(`return [...document.querySelectorAll('[data-business-approval-list] li')]
  .map((li) => li.textContent)`);

// Runs `body(disk)` with the service's state root on a small disk of its
// own; the service on its state root is read again afterwards.
async function onSmallDisk(body) {
  try {
    await onServiceSmallDisk(d, p, body);
  } finally {
    assert.equal(await p.refresh(), 'batch');
    await p.engineDetails(false);
  }
}

// Refresh, as a person reads the service again, then back on Request.
async function readAgainOnRequest() {
  assert.equal(await p.refresh(), 'batch');
  await p.engineDetails(false);
  await p.surface('business_request');
}

// The way on a full disk's refusal gives, for the step taken with `step`.
const wayOn = (step) => `Free space on the disk that holds its state root ${d.stateRoot}, then ${step} again`;

const ROW_NOTE = '[data-business-approval-list] [data-approval-outcome]';

// Takes the step `take` with only one block free, again as its way on says
// until the ledger keeps the step's line (`kept()`): a line the service
// writes meanwhile (a slow disk moves when) may take that block first, and
// the step then stops at its reservation. Answers once the window says the
// refusal (`step`) on its message line, or that it was recorded all the same.
async function cutShort(disk, take, step, kept) {
  for (let attempt = 1; ; attempt += 1) {
    disk.fill(1);
    await p.driver.executeScript('document.querySelector("[data-page-toast-text]").textContent = ""');
    await take();
    await p.wait(`const said = document.querySelector("[data-page-toast-text]").textContent;
      return [' was refused · ', ' was answered with a refusal · '].some((how) => said.startsWith(arguments[0] + how));`, 60000, step);
    if (kept()) return;
    assert.ok(attempt < 4, `no ledger line of ${step} was kept`);
    disk.free();
  }
}

// Granted while only one block is free: the approval's line fits, the
// snapshot after it does not, so the step stops with the grant recorded
// and no call reserved. The refusal is said where the grant was given:
// in the panel, or beside its Approvals row, which leaves the draft's
// panel as it was, drawn from what the service recorded.
async function grantCutShort(disk, grant, step, workId, fromRow) {
  await cutShort(disk, () => grant(workId), step, () => eventsOf(workId, 'ApprovalGranted').length === 1);
  if (fromRow) {
    await p.wait(`return /is-failure|is-attention/.test(document.querySelector('${ROW_NOTE}')?.dataset.approvalOutcome || '')`, 60000);
    const said = await p.text(ROW_NOTE);
    assert.ok(said.startsWith(`${step} was refused · VANDR_CONTROL_PLANE_REQUEST_FAILED · `), said);
    assert.ok(said.includes(wayOn(step)), said);
    await p.surface('business_request');
    await p.wait(`return document.querySelector('${PANEL} [data-source-review-awaiting="RUN"]')`, 60000);
    const text = await p.text(PANEL);
    assert.doesNotMatch(text, /was refused|unconfirmed/, 'the row\'s refusal is not the draft\'s');
    assert.equal(await phase(), 'APPROVAL_PENDING');
    return text;
  }
  await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'RECONCILIATION_REQUIRED'`, 60000);
  await p.wait(`return document.querySelector('${PANEL}').textContent.includes('Recorded by Vandr Engine')`, 60000);
  const text = await p.text(PANEL);
  assert.ok(text.startsWith(`${step} was refused · VANDR_CONTROL_PLANE_REQUEST_FAILED · `), text);
  assert.ok(text.includes(wayOn(step)), text);
  assert.doesNotMatch(text, /unconfirmed/);
  assert.match(text, /Recorded by Vandr Engine · ADMISSION_ALLOWED/);
  return text;
}

const grantOnItsRow = async (workId) => {
  await p.surface('business_approval');
  await p.clickWithin('[data-business-approval-list] li', await approvalOf(workId), 'Grant');
};

// Granted from the review panel, or from its row on Approvals; the held
// grant then runs from where it was refused, or from Approvals.
const ROADS = [
  { road: 'the panel', step: 'Approve and run once', grant: () => p.clickText(`${PANEL} button`, 'Approve and run once'), runFrom: 'the panel' },
  { road: 'Approvals', step: 'Grant', grant: grantOnItsRow, fromRow: true, runFrom: 'Approvals' },
  { road: 'the panel', step: 'Approve and run once', grant: () => p.clickText(`${PANEL} button`, 'Approve and run once'), runFrom: 'Approvals' },
];

for (const [i, { road, step, grant, fromRow, runFrom }] of ROADS.entries()) {
  test(`a grant from ${road} cut short by a full disk leaves the grant held, and the window runs it once from ${runFrom} after freeing space, Refresh and a restart`,
    { skip, timeout: 900000 }, async () => {
      await onSmallDisk(async (disk) => {
        const workId = await p.submitReview([sourceFile(aside, `held-${i}.txt`, 'The registry lists six runtimes.\n')],
          `Review the notes granted on a full disk from ${road}`);
        const calls = modelCalls().length;
        await grantCutShort(disk, grant, step, workId, fromRow);
        await p.shootSizes(`held-${i}-1-refused`, PANEL);
        // What the service recorded: the grant, and no call reserved.
        assert.equal(eventsOf(workId, 'ApprovalGranted').length, 1);
        // Never the review's Submit.
        assert.doesNotMatch(await p.text('[data-submission-status]'), /Submission blocked|Submit again/);

        disk.free();
        assert.equal(await p.refresh(), 'batch');
        await p.engineDetails(false);
        await d.stopService('SIGTERM');
        await d.startService();
        await readAgainOnRequest();
        // What the record allows: the grant run once, said as recorded.
        const pointer = `${PANEL} [data-source-review-awaiting="RUN"]`;
        await p.find(pointer);
        assert.match(await p.text(pointer), /^Vandr Engine holds the grant and its one call has not run: Approvals runs it once \(Grant\)\./);
        assert.doesNotMatch(await p.text(PANEL), /PENDING/);
        assert.deepEqual(await panelButtons(), ['Approve and run once']);
        await p.shootSizes(`held-${i}-2-panel-after-restart`, PANEL);
        await p.surface('business_approval');
        const approval = await approvalOf(workId);
        const rows = await approvalRows();
        assert.equal(rows.filter((r) => r.startsWith(approval) && r.includes('GRANTED · the approved call has not run')).length, 1,
          JSON.stringify(rows));
        assert.equal(await p.driver.executeScript('return document.querySelector("[data-awaiting-none=approval]").classList.contains("hidden")'), true);
        await p.shootSizes(`held-${i}-3-approvals-after-restart`, '[data-business-approval-list]');
        assert.equal(modelCalls().length, calls, 'nothing ran meanwhile');

        // Run once, from where it was refused or from Approvals.
        if (runFrom === 'Approvals') {
          await p.clickWithin('[data-business-approval-list] li', approval, 'Grant');
          await p.wait('return document.querySelector("[data-page-toast-text]").textContent.startsWith("Source review · AWAITING_HUMAN_ACCEPTANCE")', 120000);
        } else {
          await p.surface('business_request');
          await p.clickText(`${PANEL} button`, 'Approve and run once');
          await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'RETURNED'`, 120000);
        }
        await p.surface('business_request');
        await p.shoot(`held-${i}-4-ran-once`);
        assert.equal(modelCalls().length, calls + 1, 'the one call, once');
        assert.equal(eventsOf(workId, 'ApprovalGranted').length, 1, 'one grant recorded');
        // The panel shows the result the call brought, under no refusal and
        // no word of a step that will not be retried.
        const panel = await p.text(PANEL);
        assert.match(panel, /Source review · AWAITING_HUMAN_ACCEPTANCE/);
        assert.doesNotMatch(panel, /was refused| again\.|read again after its step failed|will not be retried/, panel);
        assert.deepEqual(await panelButtons(), ['Form User Pack from this result']);
        await p.surface('business_approval');
        assert.deepEqual((await approvalRows()).filter((r) => r.startsWith(approval)), []);
      });
    });
}

// Presses the panel's Form User Pack until the press reaches the page, that
// is until `reached` (a script) holds: a press that lands as a read draws the
// panel again is lost, the control then still offered and free a while
// after, as Person.formUserPack finds it too (a slow disk makes those reads
// come late).
async function pressForm(reached) {
  for (;;) {
    await p.clickText(`${PANEL} button`, 'Form User Pack from this result');
    const pressed = Date.now();
    const seen = await p.wait(`if ((() => { ${reached} })()) return 'REACHED';
      const offered = [...document.querySelectorAll(arguments[0] + ' button')]
        .find((b) => b.textContent === 'Form User Pack from this result' && !b.disabled && b.offsetParent !== null);
      return offered && Date.now() - arguments[1] > 10000 ? 'NOT_PRESSED' : null;`, 120000, PANEL, pressed);
    if (seen === 'REACHED') return;
  }
}

test('a rejection and a user pack refused by a full disk each name their own control and way on, never Submit', { skip, timeout: 900000 }, async () => {
  await onSmallDisk(async (disk) => {
    // Reject, refused outright: the approval stays to be decided. A full
    // disk still takes a line that fits in the room left in the ledger's
    // last page, and then records the rejection (the next test's case): a
    // new review is rejected then, until the disk refuses the line.
    let rejected;
    for (let attempt = 1; ; attempt += 1) {
      rejected = await p.submitReview([sourceFile(aside, `rejected-${attempt}.txt`, 'One runtime is remote.\n')],
        `Review the notes rejected on a full disk, ${attempt}`);
      disk.fill();
      await p.clickText(`${PANEL} button`, 'Reject');
      await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'RECONCILIATION_REQUIRED'`, 60000);
      await p.wait(`return document.querySelector('${PANEL}').textContent.includes('Recorded by Vandr Engine')`, 60000);
      if (eventsOf(rejected, 'ApprovalRejected').length === 0) break;
      assert.ok(attempt < 5, 'the full disk took every rejection\'s line');
      disk.free();
    }
    let text = await p.text(PANEL);
    assert.ok(text.startsWith('Reject was refused · VANDR_CONTROL_PLANE_REQUEST_FAILED · '), text);
    assert.ok(text.includes(wayOn('Reject')), text);
    assert.doesNotMatch(text, /unconfirmed/);
    assert.match(text, /Recorded by Vandr Engine · APPROVAL_PENDING/);
    const status = await p.text('[data-submission-status]');
    assert.ok(status.startsWith('Reject was refused · ') && !/Submission blocked|Submit again/.test(status), status);
    await p.shootSizes('reject-1-refused', PANEL);
    disk.free();
    await readAgainOnRequest();
    // As the line says: decided again here, once.
    assert.deepEqual(await panelButtons(), ['Approve and run once', 'Reject']);
    await p.clickText(`${PANEL} button`, 'Reject');
    await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'REJECTED'`, 60000);
    assert.equal(eventsOf(rejected, 'ApprovalRejected').length, 1);

    // Form User Pack, refused outright: the control stays for the same step.
    await p.submitReview([sourceFile(aside, 'formed.txt', 'Two runtimes are local.\n')], 'Review the notes formed on a full disk');
    await p.clickText(`${PANEL} button`, 'Approve and run once');
    await p.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'RETURNED'`, 120000);
    await p.findByText(`${PANEL} button`, 'Form User Pack from this result');
    disk.fill();
    await pressForm(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'RECONCILIATION_REQUIRED'`);
    await p.wait(`return document.querySelector('${PANEL}').textContent.includes('Recorded by Vandr Engine')`, 60000);
    text = await p.text(PANEL);
    assert.ok(text.startsWith('Form User Pack from this result was refused · VANDR_CONTROL_PLANE_REQUEST_FAILED · '), text);
    assert.ok(text.includes(wayOn('Form User Pack from this result')), text);
    assert.doesNotMatch(text, /unconfirmed/);
    assert.doesNotMatch(await p.text('[data-submission-status]'), /Submission blocked|Submit again/);
    await p.shootSizes('form-1-refused', PANEL);
    disk.free();
    await readAgainOnRequest();
    await pressForm('return document.querySelector("[data-page-toast-text]").textContent.startsWith("User Pack pack:")');
    await p.shoot('form-2-formed');
  });
});

test('a rejection its ledger kept on a full disk is shown recorded, with no refusal or Reject left, through Refresh and a restart', { skip, timeout: 900000 }, async () => {
  await onSmallDisk(async (disk) => {
    const workId = await p.submitReview([sourceFile(aside, 'rejected-kept.txt', 'Four runtimes are listed.\n')],
      'Review the notes rejected while one block is free');
    // One block free: the rejection's line fits, the snapshot after it does not.
    await cutShort(disk, () => p.clickText(`${PANEL} button`, 'Reject'), 'Reject', () => eventsOf(workId, 'ApprovalRejected').length === 1);
    await p.wait(`return document.querySelector('${PANEL}').textContent.includes('Recorded by Vandr Engine · REJECTED')`, 60000);
    assert.equal(eventsOf(workId, 'ApprovalRejected').length, 1, 'the rejection is in the ledger');
    const shown = async (when) => {
      const text = await p.text(PANEL);
      assert.match(text, /Recorded by Vandr Engine · REJECTED/, `${when}: ${text}`);
      assert.doesNotMatch(text, /was refused|Reject again|then .* again\.|unconfirmed/, `${when}: ${text}`);
      assert.deepEqual(await panelButtons(), [], `${when}: nothing is offered again`);
      assert.doesNotMatch(await p.text('[data-submission-status]'), /was refused|Submission blocked/, when);
    };
    await shown('the read after the refusal');
    await p.shootSizes('reject-kept-1-recorded', PANEL);
    disk.free();
    await readAgainOnRequest();
    await shown('Refresh');
    await d.stopService('SIGTERM');
    await d.startService();
    await readAgainOnRequest();
    await shown('a restart and Refresh');
    await p.shootSizes('reject-kept-2-after-restart', PANEL);
    assert.equal(eventsOf(workId, 'ApprovalRejected').length, 1);
  });
});

test('a grant refused on an Approvals row is said beside that row, and not under the Submit of the draft on Request', { skip, timeout: 900000 }, async () => {
  await onSmallDisk(async (disk) => {
    const listed = await p.submitReview([sourceFile(aside, 'listed.txt', 'Three runtimes are local.\n')], 'Review the notes granted from their row');
    // Another draft on Request, prepared and not yet submitted.
    await p.click('[data-canonical-new-work]');
    await p.type('[data-work-input-owner="initial"]', 'Audit the recorded evidence while the disk is full');
    assert.equal(await p.prepare(), 'PREPARED');
    disk.fill();
    await p.surface('business_approval');
    await p.clickWithin('[data-business-approval-list] li', await approvalOf(listed), 'Grant');
    const note = '[data-business-approval-list] [data-approval-outcome]';
    await p.wait(`return /is-failure|is-attention/.test(document.querySelector('${note}')?.dataset.approvalOutcome || '')`, 60000);
    const said = await p.text(note);
    assert.ok(said.startsWith('Grant was refused · VANDR_CONTROL_PLANE_REQUEST_FAILED · '), said);
    assert.ok(said.includes(wayOn('Grant')), said);
    await p.shootSizes('row-1-refused', '[data-business-approval-list]');
    await p.surface('business_request');
    assert.equal(await p.text('[data-submission-status]'), '', 'the draft on Request was not submitted');
    assert.equal(await p.driver.executeScript('return document.querySelector("#workComposer .send").disabled'), false);
    await p.shoot('row-2-request-untouched');
    disk.free();
    assert.equal(eventsOf(listed, 'ApprovalGranted').length, 0);
  });
});
