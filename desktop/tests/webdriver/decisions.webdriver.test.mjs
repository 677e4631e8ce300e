// What the real vandr-desktop says about decisions and files it did not see
// coming, against the real vandr-control-plane and the stand-in local model
// runtime: an approval decided elsewhere (another program on the same
// service) before the person decides it here, a grant that failed with the
// service gone and the service read again, and chosen files that cannot be
// reviewed. The shots land in SHOT_DIR/decisions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { sourceFile } from './person.mjs';
import { standInMode } from './peers.mjs';
import { mainWindowSession } from './main-window-session.mjs';

let d;
let p;
const { skip, aside, modelCalls } = mainWindowSession('decisions', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
});

const message = () => p.text('[data-page-toast-text]');
const pageText = () => p.driver.executeScript('return document.body.innerText');
const approvalRows = () => p.driver.executeScript(`return [...document.querySelectorAll('[data-business-approval-list] li')]
  .map((li) => li.textContent);`);

// Another program on the same service decides the approval of `workId`
// (what a second window does), through the service's own commands: a
// session of its own, then the decision for the plan the service lists.
async function decideElsewhere(workId, decision) {
  const batch = await d.invoke('headless_control_plane_query_local_work', { workId: null, reportRevision: null });
  const step = batch.ok.source_reviews.find((r) => r.work_id === workId);
  assert.ok(step, `the service lists no review step for ${workId}`);
  const session = await d.invoke('local_source_review_open_session', { idempotencyKey: `elsewhere-${Date.now()}` });
  const decided = await d.invoke('local_source_review_approval_decide', { request: {
    invocation: { ...session.ok, plan_ref: step.plan_id, idempotency_key: `elsewhere-approval-${Date.now()}` },
    work_id: workId, approval_id: step.approval_id, plan_digest: step.plan_digest, decision,
    actor_contract: 'INTERACTIVE_VERIFIED_LOCAL_USER', explicit_action: true } });
  assert.ok(decided.ok, JSON.stringify(decided));
}

// Decided from the review panel on Request, or from its row on Approvals.
const ROADS = [
  { road: 'panel', decide: () => p.clickText('[data-source-review-actions] button', 'Approve and run once') },
  { road: 'approvals', decide: async () => {
    await p.surface('business_approval');
    await p.clickWithin('[data-business-approval-list] li', 'Grant', 'Grant');
  } },
];

for (const [i, { road, decide }] of ROADS.entries()) {
  test(`an approval rejected elsewhere and then granted from the ${road} is said to be decided elsewhere, with what was recorded`,
    { skip }, async () => {
      const file = sourceFile(aside, `elsewhere-${i}.txt`, 'Two runtimes are local.\n');
      const work = await p.submitReview([file], 'Check these notes');
      await p.surface(road === 'panel' ? 'business_request' : 'business_approval');
      await decideElsewhere(work, 'REJECT');
      const calls = modelCalls().length;
      await p.shoot(`elsewhere-${road}-1-still-offered`);

      await p.driver.executeScript('document.querySelector("[data-page-toast-text]").textContent = ""');
      await decide();
      await p.wait(`const t = document.querySelector('[data-page-toast-text]').textContent;
        return t.includes('decided elsewhere') ? t : null;`, 60000);
      const said = await message();
      assert.match(said, /^VANDR_WORK_STATE_CONFLICT · This was already decided elsewhere .*Vandr Engine records approval REJECTED/);
      assert.ok(!said.includes('inspect the Work'), said);
      assert.equal(await p.driver.executeScript('return document.querySelector("[data-page-toast]").dataset.tone'), 'is-attention');
      // Read again at once: nothing of this work awaits a decision any more.
      await p.surface('business_approval');
      assert.ok(!(await approvalRows()).some((r) => r.includes('Grant')), 'the rejected approval is still offered');
      assert.equal(modelCalls().length, calls, 'a model call was sent');
      await p.shoot(`elsewhere-${road}-2-said`);
    });
}

test('a grant that failed with the service gone leaves no failure note once a read shows it still pending', { skip }, async () => {
  const file = sourceFile(aside, 'gone.txt', 'One runtime is remote.\n');
  const work = await p.submitReview([file], 'Check this note');
  await p.surface('business_approval');
  await d.stopService('SIGKILL');
  await p.clickWithin('[data-business-approval-list] li', 'Grant', 'Grant');
  // While the service is away its approvals are not listed; the message line says why the grant failed.
  await p.wait(`const t = document.querySelector('[data-page-toast]');
    return t.dataset.tone === 'is-failure' && t.textContent.includes('Vandr Engine is not answering')`, 60000);
  await p.shoot('gone-1-grant-failed');

  await d.startService();
  assert.equal(await p.refresh(), 'batch');
  await p.surface('business_approval');
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-approval-outcome=\\"is-failure\\"]")'), null,
    'the failure note stays beside a row the service still holds as pending');
  const rows = (await approvalRows()).filter((r) => r.includes('Grant'));
  assert.equal(rows.length, 1, JSON.stringify(rows));
  assert.match(rows[0], /The grant was not recorded: Vandr Engine holds this approval as PENDING \(read at \d\d:\d\d:\d\d (?:UTC|GMT(?:[+-]\d{1,2}(?::\d\d)?)?|[A-Z]{3,5})\)\. It may be given again\./);
  await p.shoot('gone-2-read-again');
  assert.match(work, /^work-/);
});

test('a chosen file deleted before Review, or not text, is named beside it', { skip }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  const gone = sourceFile(aside, 'deleted-notes.txt', 'Soon gone.\n');
  const binary = { name: 'picture.bin', path: join(aside, 'picture.bin') };
  writeFileSync(binary.path, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x00, 0xff, 0xfe, 0x01]));
  await p.attach([gone, binary]);
  unlinkSync(gone.path);
  for (const [file, words] of [[gone, '“deleted-notes.txt” could not be read'],
    [binary, 'LOCAL_INPUT_NOT_UTF8_TEXT · “picture.bin” is not UTF-8 text']]) {
    await p.clickWithin('[data-input-material-candidates] li', file.name, 'Review');
    await p.wait(`return [...document.querySelectorAll('[data-input-material-candidates] li')]
      .some((li) => li.textContent.includes(arguments[0]))`, 30000, words);
  }
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-input-material-preview]").open'), false);
  assert.ok((await pageText()).includes('Remove it and choose the file again'));
  await p.shoot('files-1-named');
});

const focused = () => p.driver.executeScript(`const e = document.activeElement;
  return e === document.body || !e ? 'nothing' : (e.dataset.workInputOwner ? 'request' : e.textContent.trim());`);

test('the focus goes on to the next step after Mark reviewed and after Submit', { skip }, async () => {
  await p.surface('business_request');
  await p.click('[data-canonical-new-work]');
  const files = [sourceFile(aside, 'focus-a.txt', 'First.\n'), sourceFile(aside, 'focus-b.txt', 'Second.\n')];
  await p.attach(files);
  await p.review(files[0]);
  assert.equal(await focused(), 'Review', 'the next file to review');
  await p.review(files[1]);
  assert.equal(await focused(), 'request', 'with every file reviewed and no request yet');
  await p.choose('[data-workspace-header-row="surface_actions"] [data-runtime-selection-mode]', 'PIN');
  await p.choose('[data-workspace-header-row="surface_actions"] [data-runtime-selection-candidate]', 'Ollama');
  await p.type('[data-work-input-owner="initial"]', 'Check both notes');
  assert.equal(await p.prepare(), 'PREPARED');
  await p.click('#workComposer .send');
  await p.wait('return document.querySelector("[data-source-review-actions]")?.dataset.sourceReviewPhase === "APPROVAL_PENDING"');
  await p.wait(`return document.activeElement && document.activeElement.textContent === 'Approve and run once'`, 30000);
  await p.shoot('focus-1-approve');
});

test('the window opened again on a work awaiting approval says so on Request and leads to Approvals', { skip }, async () => {
  const work = await p.text('[data-active-work]');
  assert.match(work, /^work-/);
  await d.restartProgram();
  await p.size(1600, 1000);
  await p.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"');
  await p.surface('business_request');
  await p.wait('return !document.querySelector("[data-request-awaiting]").classList.contains("hidden")', 30000);
  const said = await p.text('[data-request-awaiting-text]');
  assert.ok(said.startsWith(`${work} (“Check both notes”) awaits your approval.`), said);
  await p.shoot('reopened-1-request');
  await p.click('[data-request-awaiting-open]');
  await p.wait('return document.body.dataset.activeSurface === "business_approval"');
  assert.ok((await approvalRows()).some((r) => r.includes('Grant')));
  await p.shoot('reopened-2-approvals');
});

// [the runtime's mode, what the review panel says, the shot]
const CALL_FAILURES = [
  // It answered (404): it does not hold the model, never "did not take the call".
  ['missing', /Model call · MODEL_UNAVAILABLE · The model runtime at http:\/\/127\.0\.0\.1:11434 answered the call: it does not hold the bound model (\S+)\. Pull the model there \(ollama pull \1\), or bind one it holds in Vandr Settings/,
    'runtime-1-model-unavailable'],
  // Held past the service's wait: a code of one word, as the service recorded it, and what it means.
  ['timeout', /Model call · TIMEOUT · The model runtime gave no whole answer within the call's time \(the computer may have slept through it/,
    'runtime-2-timeout'],
];

test('a runtime that does not give the approved call a result is named, with what its record holds and what to do, beside the code', { skip }, async () => {
  for (const [mode, said, shot] of CALL_FAILURES) {
    await standInMode(mode);
    try {
      const file = sourceFile(aside, `runtime-${mode}.txt`, 'The runtime lists no model.\n');
      await p.submitReview([file], 'Check this note once more');
      await p.clickText('[data-source-review-actions] button', 'Approve and run once');
      const text = await p.reviewReturned();
      assert.match(text, said);
      await p.shoot(shot);
    } finally {
      await standInMode('good');
    }
  }
});
