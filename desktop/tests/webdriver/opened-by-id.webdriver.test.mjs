// A work opened by its id in the real vandr-desktop, against the real
// vandr-control-plane and the stand-in local model runtime, in a window whose
// last read predates that work: a second program on the same home made and
// ran it. Opening it brings in everything that work's read holds, as a
// Refresh would: the result it can form a user pack from on every surface
// that shows it, Home's counts, the works listed, its report entry and the
// Engineering surface. The shots land in SHOT_DIR/opened-by-id.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { Person, sourceFile } from './person.mjs';

let d;
let p;
const { skip, aside, modelCalls } = mainWindowSession('opened-by-id', async (desktop, person) => {
  d = desktop;
  p = person;
  await p.bindLocalRuntime();
});

const PANEL = '[data-source-review-actions]';
const FORM = 'Form User Pack from this result';
const SHOTS = join(process.env.SHOT_DIR || '.', 'opened-by-id');
const count = (name) => p.text(`[data-workspace-count="${name}"]`);
// How many Form User Pack buttons are on show.
const FORMING_OFFERED = `return [...document.querySelectorAll('button')]
  .filter((b) => b.offsetParent !== null && b.textContent === arguments[0]).length`;
const offersForming = (person) => person.driver.executeScript(FORMING_OFFERED, FORM);

test('a work another window made and ran since this one last read it is opened by its id with all its read holds', { skip }, async () => {
  // This window read the service while it held no work.
  await p.business();
  await p.surface('business_home');
  assert.deepEqual([await count('works'), await count('executions')], ['0', '0']);

  const other = await d.beside();
  let workId;
  try {
    const there = await Person.at(other, join(SHOTS, 'beside'));
    workId = await there.submitReview([sourceFile(aside, 'elsewhere.txt', 'The registry lists seven runtimes.\n')],
      'Review the notes made in the other window');
    await there.clickText(`${PANEL} button`, 'Approve and run once');
    await there.wait(`return document.querySelector('${PANEL}').dataset.sourceReviewPhase === 'RETURNED'`, 120000);
    assert.equal(modelCalls().length, 1);
    await there.shoot('ran-elsewhere');
    // The grant cleared the work's pending approval: Home and Results say
    // the approval the service recorded, not that there is none.
    await there.surface('business_home');
    assert.equal(await there.text('[data-workspace-home="approval"]'), 'GRANTED');
    assert.equal(await there.text('[data-workspace-lifecycle="human_review"]'), 'GRANTED');
    await there.shoot('ran-elsewhere-home');
  } finally {
    await other.close();
  }

  // Nothing read since: this window still shows none; opened by its id, the
  // work comes in with everything its read holds.
  assert.equal(await count('works'), '0');
  await p.surface('business_my_work');
  await p.type('[data-work-open-id]', workId);
  await p.click('[data-work-open] button[type="submit"]');
  await p.wait(`return document.querySelector('[data-active-work]').textContent === arguments[0]
    && document.querySelector('[data-work-open-status]').textContent === ''`, 30000, workId);
  await p.findByText('[data-recorded-pack-form] button', FORM);
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-work-shown]").classList.contains("hidden")'), true,
    'every work the service holds is listed');
  await p.shootSizes('opened-my-work', '[data-recorded-pack-form="current_work"]');

  await p.surface('business_home');
  assert.deepEqual([await count('works'), await count('executions'), await count('receipts')], ['1', '1', '1']);
  assert.equal(await p.text('[data-workspace-home="approval"]'), 'GRANTED');
  await p.findByText('[data-recorded-pack-form] button', FORM);
  await p.shoot('opened-home');
  await p.surface('business_results');
  await p.findByText('[data-recorded-pack-form] button', FORM);
  assert.equal(await p.text('[data-final-report-field="work_id"]'), workId);
  assert.equal(await p.text('[data-final-report-field="approval_state"]'), 'GRANTED');
  // The receipt shows the evidence set it binds, as the service stored it.
  const state = JSON.parse(readFileSync(join(d.stateRoot, 'canonical-state.json'), 'utf8'));
  const receipt = state.receipts[state.works[workId].receipt_id];
  assert.match(receipt.evidence_set_digest, /^sha256:[0-9a-f]{64}$/);
  for (const [field, member] of [['receipt_id', 'receipt_id'], ['receipt_validation_id', 'validation_id'],
    ['receipt_evidence_set_id', 'evidence_set_id'], ['receipt_evidence_set_digest', 'evidence_set_digest']])
    assert.equal(await p.text(`[data-final-report-field="${field}"]`), receipt[member], field);
  await p.driver.executeScript('document.querySelector(\'[data-final-report-section="receipt"]\').scrollIntoView()');
  await p.shoot('opened-results-receipt');
  // Its report entry is the one its read holds.
  assert.match(await p.driver.executeScript('return document.querySelector("[data-headless-final-reports]").textContent'),
    new RegExp(`${workId} · revision \\d+`));
  await p.engineDetails(true);
  assert.match(await p.text('[data-headless-metric="works"]'), /^1$/);
  await p.shoot('opened-engine-details');
  await p.engineDetails(false);
  await p.module('quenvale_ide');
  await p.findByText('[data-recorded-pack-form="engineering"] button', FORM);
  assert.equal(await p.driver.executeScript('return document.querySelector("[data-engineering-work-select]").value'), workId);
  await p.shoot('opened-engineering');

  // Formed from here, once; offered nowhere again.
  await p.clickText('[data-recorded-pack-form="engineering"] button', FORM);
  await p.wait('return document.querySelector("[data-page-toast-text]").textContent.startsWith("User Pack pack:")', 60000);
  // Offered no more once the window has read the pack the service recorded,
  // which a slow disk may hold back a while after the answer.
  await p.wait(`return (() => { ${FORMING_OFFERED} })() === 0`, 120000, FORM);
  await p.business();
  await p.surface('business_my_work');
  assert.equal(await offersForming(p), 0);
  assert.equal(modelCalls().length, 1, 'no call ran again');
  await p.shoot('formed');
});
